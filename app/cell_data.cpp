/*
 * Describes a run as JSON text put together by plain string appending. CellDataJson joins the
 * video's facts, the grid and one object per record; these are built with JsonObject, which takes
 * values that are JSON already, so text first goes through JsonString and media times through
 * JsonSeconds. WriteCellData saves the result and reports a failure.
 */
#include "app/cell_data.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/console.h"
#include "app/sprite_track.h"
#include "imaging/utf8.h"
#include "writers/text_file.h"

namespace {

// The longer forms put the high bits in the lead byte and six bits in each byte after it: U+00E9
// gives 0xC3 0xA9. A stray input byte that JsonString takes as the character of its own value
// therefore leaves as well-formed UTF-8.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Number(int64_t value) { return std::to_string(value); }

// "name": value pairs of one object, in order.
class JsonObject {
 public:
  // value goes in as it stands, so it must be finished JSON, and name is not escaped either. An
  // empty text_ marks the first pair, which opens the brace.
  JsonObject& Add(const char* name, const std::string& value) {
    text_ += text_.empty() ? "{" : ", ";
    text_.append("\"").append(name).append("\": ").append(value);
    return *this;
  }
  // Without a pair no brace was opened, so both are supplied here.
  std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string VideoFacts(const HeaderFacts& facts) {
  const MediaInfo& media = facts.media;
  std::string audio = "[";
  for (const AudioStreamInfo& stream : media.audio) {
    // The opening bracket alone has size 1, so anything longer already holds a stream.
    if (audio.size() > 1) audio += ", ";
    audio += JsonObject()
                 .Add("codec", JsonString(stream.codec))
                 .Add("channels", Number(stream.channels))
                 .Add("sample_rate", Number(stream.sampleRate))
                 .Add("language", JsonString(stream.language))
                 .Close();
  }
  audio += "]";
  const std::string frameRate =
      media.frameRateDen > 0
          ? JsonObject().Add("num", Number(media.frameRateNum)).Add("den", Number(media.frameRateDen)).Close()
          : "null";
  return JsonObject()
      .Add("file", JsonString(facts.fileName))
      .Add("bytes", Number(media.fileBytes))
      .Add("duration", JsonSeconds(facts.duration))
      .Add("bit_rate", Number(media.bitRate))
      .Add("codec", JsonString(media.videoCodec))
      .Add("profile", JsonString(media.profile))
      .Add("bit_depth", Number(media.bitDepth))
      .Add("width", Number(facts.width))
      .Add("height", Number(facts.height))
      .Add("pixel_aspect", JsonObject().Add("num", Number(media.aspectNum)).Add("den", Number(media.aspectDen)).Close())
      .Add("frame_rate", frameRate)
      .Add("dynamic_range", JsonString(media.dynamicRange))
      .Add("audio", audio)
      .Close();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    // The loop runs by length, not to the terminator, so text after an embedded NUL is kept.
    if (*p == '\0') {  // a NUL inside the text
      out += "\\u0000";
      ++p;
      continue;
    }
    const char32_t c = NextCodePoint(p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

std::string JsonSeconds(int64_t time) {
  const bool negative = time < 0;
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(time) : static_cast<uint64_t>(time);
  char text[40];
  // The sign is printed apart because the whole part can be 0: -5000000 units become -0.5000000,
  // then -0.5. Stripping zeros stops at the point, so 100000000 ends as 10, not 1.
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%07" PRIu64, negative ? "-" : "",
                magnitude / 10000000, magnitude % 10000000);
  std::string value = text;
  while (value.back() == '0') value.pop_back();
  if (value.back() == '.') value.pop_back();
  return value;
}

std::string CellDataJson(const HeaderFacts& facts, const CapturePlan& plan,
                         const std::vector<CellRecord>& records, const std::string& path) {
  std::map<std::string, std::string> names;  // a few files, many cells
  std::string cells;
  for (const CellRecord& record : records) {
    // The path is worked out and escaped only when its file first appears; later cells reuse the
    // stored text.
    auto [name, added] = names.try_emplace(record.place.file);
    if (added) name->second = JsonString(RelativePath(path, record.place.file));
    cells += cells.empty() ? "\n    " : ",\n    ";
    // frame_time is null for a missing cell, so the -1 that stands for no picture is not written
    // as a time.
    cells += JsonObject()
                 .Add("index", Number(record.cell.index))
                 .Add("row", Number(record.cell.row))
                 .Add("column", Number(record.cell.column))
                 .Add("position", JsonSeconds(record.cell.position))
                 .Add("frame_time", record.missing ? "null" : JsonSeconds(record.shownTime))
                 .Add("missing", record.missing ? "true" : "false")
                 .Add("file", name->second)
                 .Add("x", Number(record.place.x))
                 .Add("y", Number(record.place.y))
                 .Add("width", Number(record.place.width))
                 .Add("height", Number(record.place.height))
                 .Close();
  }
  const std::string grid = JsonObject()
                               .Add("columns", Number(plan.columns))
                               .Add("rows", Number(plan.rowCount))
                               .Add("cell_width", Number(plan.cellPixelWidth))
                               .Add("cell_height", Number(plan.cellPixelHeight))
                               .Add("start", JsonSeconds(plan.start))
                               .Add("end", JsonSeconds(plan.end))
                               .Close();
  std::string document = "{\n  \"format\": \"framesheet cells\",\n  \"version\": ";
  document += Number(kCellDataVersion) + ",\n  \"video\": " + VideoFacts(facts);
  document += ",\n  \"grid\": " + grid + ",\n  \"cells\": [" + cells;
  // With no records the bracket closes at once, giving an empty array without a line break inside
  // it.
  document += cells.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return document;
}

bool WriteCellData(const HeaderFacts& facts, const CapturePlan& plan,
                   const std::vector<CellRecord>& records, const std::string& path) {
  // Cleared so that an older error is not reported; a failure that leaves errno at 0 is told as
  // EIO.
  errno = 0;
  if (SaveTextFile(CellDataJson(facts, plan, records, path), path.c_str())) return true;
  ReportProblem(path.c_str(), Tr("cannot write: %s"), std::strerror(errno != 0 ? errno : EIO));
  return false;
}
