/*
 * Builds the text band above a sheet's grid and paints it. HeaderLines turns the facts into four
 * lines through the small formatters; Layout wraps them with WrapText, measuring in the same
 * context and font that Draw later writes with, so a line that fitted when measured fits when
 * drawn. Either Prepare method settles the font first and then runs Layout, which fixes the lines,
 * margin, line height and band height that Draw reads. One of them must therefore run before
 * height() is used to place a grid.
 */
#include "app/sheet_header.h"

#include <algorithm>
#include <cstdio>

#include "imaging/media_time.h"
#include "imaging/utf8.h"

namespace {

// 1234567 as "1,234,567".
std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567, before
    // index 1 (6 left) and index 4 (3 left). The test i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A duration as h:mm:ss.mmm.
std::string Clock(int64_t duration) {
  // A negative duration is shown as zero, which also keeps the remainders below from being
  // negative.
  const int64_t ms = std::max<int64_t>(duration, 0) / kMediaTimePerMillisecond;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

// A rate such as 30000/1001 as "29.97", with no trailing zeros.
std::string Rate(int32_t num, int32_t den) {
  // Three decimals always leave a '.' in the text, so the trimming of zeros stops there and cannot
  // eat into the whole part: 30.000 becomes "30." and then "30".
  std::string text = Format("%.3f", static_cast<double>(num) / den);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Euclid's algorithm: 1920 and 1080 leave 840, 240, 120 and then 0, so the result is 120. Two
// zeros give 0, which callers must not divide by.
int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The shape of the shown picture: "16:9" where small whole numbers say it, else "2.39:1".
std::string DisplayAspect(int32_t width, int32_t height) {
  const int64_t g = Gcd(width, height);
  // 1920x1080 divides by 120 to 16:9. 1920x804 divides by 12 to 160:67, which is past the limit of
  // 32 and so becomes "2.39:1". The test g > 0 comes first because the divisions after it need it.
  if (g > 0 && width / g <= 32 && height / g <= 32) {
    return std::to_string(width / g) + ":" + std::to_string(height / g);
  }
  return Format("%.2f", static_cast<double>(width) / height) + ":1";
}

std::string VideoLine(const HeaderFacts& facts) {
  const MediaInfo& m = facts.media;
  std::string line = "Video: " + m.videoCodec;
  if (!m.profile.empty()) line += " (" + m.profile + ")";
  if (m.bitDepth > 0) line += ", " + std::to_string(m.bitDepth) + "-bit";
  line += ", " + std::to_string(facts.width) + "x" + std::to_string(facts.height);
  // The shape is told when aspectNum and aspectDen differ, since otherwise the width and height
  // just written already show it. The positive sizes keep DisplayAspect from dividing by zero.
  if (m.aspectNum != m.aspectDen && facts.width > 0 && facts.height > 0) {
    line += " (display " + DisplayAspect(facts.width, facts.height) + ")";
  }
  if (m.frameRateNum > 0 && m.frameRateDen > 0) {
    line += ", " + Rate(m.frameRateNum, m.frameRateDen) + " fps";
  }
  if (!m.dynamicRange.empty()) line += ", " + m.dynamicRange;
  return line;
}

std::string AudioLine(const MediaInfo& m) {
  if (m.audio.empty()) return "Audio: none";
  std::string line = "Audio: ";
  for (size_t i = 0; i < m.audio.size(); ++i) {
    const AudioStreamInfo& a = m.audio[i];
    if (i > 0) line += "; ";
    line += a.codec;
    if (a.channels > 0) line += ", " + std::to_string(a.channels) + " ch";
    if (a.sampleRate > 0) line += ", " + std::to_string(a.sampleRate) + " Hz";
    if (!a.language.empty()) line += ", " + a.language;
  }
  return line;
}

// Where each character of text starts, and its end.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  const char* begin = text.c_str();
  for (const char* p = begin; *p != '\0';) {
    starts.push_back(static_cast<size_t>(p - begin));
    NextCodePoint(p);
  }
  // The closing entry makes n characters give n + 1 offsets, so character k spans starts[k] to
  // starts[k + 1] without a special case for the last one.
  starts.push_back(text.size());
  return starts;
}

// Appends the pieces of one word too wide for a line, each as many characters as fit (at least
// one, so a character wider than the line still moves on). The last piece is left in `rest`.
void BreakWord(const std::string& word, int64_t maxWidth, const TextMeasure& measure,
               std::vector<std::string>& pieces, std::string& rest) {
  // With one unit a character and a width of 3, "abcdefgh" puts "abc" and "def" in pieces and
  // leaves "gh" in rest. An empty word has a single offset, so the loop is skipped and rest stays
  // as the caller set it.
  const std::vector<size_t> starts = CharacterStarts(word);
  size_t from = 0;  // index into starts
  while (from + 1 < starts.size()) {
    size_t to = from + 1;
    while (to + 1 < starts.size() &&
           measure(word.substr(starts[from], starts[to + 1] - starts[from])) <= maxWidth) {
      ++to;
    }
    std::string piece = word.substr(starts[from], starts[to] - starts[from]);
    // The tail is handed back instead of pushed, so that WrapText can go on filling that line with
    // the next words.
    if (to + 1 == starts.size()) {
      rest = std::move(piece);
      return;
    }
    pieces.push_back(std::move(piece));
    from = to;
  }
}

}  // namespace

std::vector<std::string> HeaderLines(const HeaderFacts& facts) {
  const MediaInfo& m = facts.media;
  std::vector<std::string> lines;
  lines.push_back("File: " + facts.fileName);
  std::string size = "Size: " + Format("%.2f", static_cast<double>(m.fileBytes) / (1024.0 * 1024.0)) +
                     " MiB (" + Grouped(m.fileBytes) + " bytes), duration " +
                     Clock(facts.duration);
  // Adding 500 rounds to the nearest thousand: 1234567 is shown as "1,235 kb/s". A rate of zero or
  // less is left out.
  if (m.bitRate > 0) size += ", bit rate " + Grouped((m.bitRate + 500) / 1000) + " kb/s";
  lines.push_back(std::move(size));
  lines.push_back(VideoLine(facts));
  lines.push_back(AudioLine(m));
  return lines;
}

std::vector<std::string> WrapText(const std::string& line, int64_t maxWidth,
                                  const TextMeasure& measure) {
  std::vector<std::string> pieces;
  std::string current;
  size_t i = 0;
  // Fills each line greedily: "aa bbb c" at a width of 5 units gives "aa" and "bbb c". The bound
  // includes line.size() so that an empty line, or the empty word after a trailing space, still
  // takes one pass; setting i to space + 1 then ends the loop.
  while (i <= line.size()) {
    const size_t space = std::min(line.find(' ', i), line.size());
    const std::string word = line.substr(i, space - i);
    const std::string joined = current.empty() ? word : current + " " + word;
    if (measure(joined) <= maxWidth) {
      current = joined;
    } else {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
      if (measure(word) <= maxWidth) {
        current = word;
      } else {
        BreakWord(word, maxWidth, measure, pieces, current);
      }
    }
    i = space + 1;
  }
  // An empty line yields one empty piece, so the result has at least one entry.
  if (!current.empty() || pieces.empty()) pieces.push_back(current);
  return pieces;
}

int32_t HeaderEmPixels(int64_t sheetWidth) {
  // One 64th of the sheet's width, held between 12 and 48: 1920 gives 30, 640 gives 12 instead of
  // 10, and 4096 gives 48 instead of 64.
  return static_cast<int32_t>(std::clamp<int64_t>(sheetWidth / 64, 12, 48));
}

SheetHeader::~SheetHeader() {
  // Puts the earlier font back while both members are still alive; after this body context_ is
  // destroyed before font_.
  if (selected_) context_.Select(previous_);
}

void SheetHeader::Prepare(const HeaderFacts& facts, int64_t sheetWidth, const char* faceName,
                          uint32_t textColour, uint32_t backColour) {
  const int32_t em = HeaderEmPixels(sheetWidth);
  // The font is requested with the whole header text, so the choice can take account of the
  // characters in it, such as those of a file name in another script.
  std::string allText;
  for (const std::string& line : HeaderLines(facts)) allText += line;
  font_.CreateForText(-em, faceName, allText.c_str());
  Layout(facts, sheetWidth, em, textColour, backColour);
}

void SheetHeader::PrepareWithBuiltinFont(const HeaderFacts& facts, int64_t sheetWidth,
                                         uint32_t textColour, uint32_t backColour) {
  // With font_ released, Layout finds it empty and selects nothing, so the context keeps the font
  // it starts with.
  font_.Release();
  Layout(facts, sheetWidth, HeaderEmPixels(sheetWidth), textColour, backColour);
}

void SheetHeader::Layout(const HeaderFacts& facts, int64_t sheetWidth, int32_t em,
                         uint32_t textColour, uint32_t backColour) {
  // A repeated layout first undoes the selection made in the old context, because previous_
  // belongs to that context and Create is about to replace it. The flag is then cleared so that
  // the destructor restores a font only if one is selected below.
  if (selected_) context_.Select(previous_);
  context_.Create();
  selected_ = false;
  if (!font_.IsEmpty()) {
    previous_ = context_.Select(&font_);
    selected_ = true;
  }
  context_.SetTextColour(textColour);
  context_.SetTransparent(1);
  backColour_ = backColour;

  int32_t width = 0;
  // Measured after the font is selected, since the extent depends on it. "Ag" has both a tall
  // letter and one that reaches below the baseline; its width is not used.
  context_.TextExtent("Ag", width, lineHeight_);
  margin_ = std::max(4, em / 2);
  const TextMeasure measure = [this](const std::string& text) {
    int32_t w = 0, h = 0;
    context_.TextExtent(text.c_str(), w, h);
    return int64_t{w};
  };
  lines_.clear();
  // On a 1920-pixel sheet em is 30 and the margin 15, which leaves 1890 pixels for text. The floor
  // of 1 keeps the width positive on a sheet narrower than its margins.
  const int64_t room = std::max<int64_t>(sheetWidth - 2 * int64_t{margin_}, 1);
  for (const std::string& line : HeaderLines(facts)) {
    for (std::string& piece : WrapText(line, room, measure)) lines_.push_back(std::move(piece));
  }
  // Summed in 64 bits and then capped, so that very many wrapped lines cannot wrap height_ round
  // to a negative number.
  const int64_t height = 2 * int64_t{margin_} + int64_t{lineHeight_} * lines_.size();
  height_ = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
}

void SheetHeader::Draw(Surface& sheet) const {
  // Before a Prepare call height_ is 0, and nothing is touched.
  if (height_ <= 0) return;
  sheet.FillRect(0, 0, sheet.width(), height_, backColour_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    context_.TextOut(sheet, margin_, margin_ + static_cast<int64_t>(i) * lineHeight_,
                     lines_[i].c_str());
  }
}
