#include "app/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "writers/file_identity.h"
#include "app/usage.h"

namespace {

// Negative counts are taken like 0: both become 1.
int32_t AtLeastOne(int32_t count) { return count > 0 ? count : 1; }

void ReadCellSize(const CommandLine& line, const char* name, TextBuffer& scratch, int32_t& size, bool& percent) {
  line.GetString(name, scratch, "30*");
  const int32_t length = scratch.Length();
  percent = length > 0 && scratch.CharAt(length - 1) == '*';
  size = scratch.ToInt();
}

int32_t ReadTime(const CommandLine& line, const char* name, TextBuffer& scratch) {
  line.GetString(name, scratch, "0");
  return ParseTime(scratch);
}

void JoinPath(TextBuffer& path, const TextBuffer& directory, const char* name) {
  path.Assign(directory.c_str());
  path.AppendChar(kPathSeparator);
  path.Append(name);
}

void DeriveOutputNames(CaptureSettings& s, TextBuffer& scratch) {
  if (s.singleFrames) {
    if (s.outputDir.IsEmpty()) {
      s.outputDir.Assign(s.inputPath.c_str());
      s.outputDir.Directory();
    }
    if (s.prefix.IsEmpty()) {
      s.inputPath.BaseName(s.prefix);
      s.prefix.AppendChar('_');
    }
    if (s.outputDir.IsEmpty()) {
      s.outputPath.Assign(s.prefix.c_str());
    } else {
      JoinPath(s.outputPath, s.outputDir, s.prefix.c_str());
    }
    return;
  }
  if (!s.outputPath.IsEmpty()) return;  // a given sheet name is used as it stands
  if (s.outputDir.IsEmpty()) {
    s.outputPath.Assign(s.inputPath.c_str());
  } else {
    s.inputPath.FileName(scratch);
    JoinPath(s.outputPath, s.outputDir, scratch.c_str());
  }
  SetSheetExtension(s.outputPath, s.format);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first argument after the program path, up to the next space; empty when there is none.
void FirstArgument(const char* rawLine, TextBuffer& argument) {
  const char* p = rawLine;
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    p = close != nullptr ? close + 1 : p + std::strlen(p);
  }
  while (*p != '\0' && *p != ' ') ++p;
  while (*p == ' ') ++p;
  const char* end = p;
  if (*end == '"') {
    const char* close = std::strchr(end + 1, '"');
    end = close != nullptr ? close + 1 : end + std::strlen(end);
  }
  while (*end != '\0' && *end != ' ') ++end;
  argument.Assign("");
  for (; p < end; ++p) argument.AppendChar(*p);
}

// Whole-text checks of what a value was meant to be; the readers themselves take the lead of a
// text and ignore the rest, so these tell the user when that differs from what was written.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and digits; with percent, an optional '*' after them.
bool IsWholeNumber(const char* text, bool percent) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return false;
  while (IsDigit(*p)) ++p;
  if (percent && *p == '*') ++p;
  return *p == '\0';
}

// h, h:m, h:m:s or h:m:s:ms, every field digits.
bool IsWholeTime(const char* text) {
  int fields = 0;
  const char* p = text;
  for (;;) {
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
    ++fields;
    if (*p == '\0') return fields <= 4;
    if (*p != ':') return false;
    ++p;
  }
}

bool StartsWithHexNumber(const char* text) {
  bool negative = false;
  const char* p = SkipNumberLead(text, negative);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  return HexDigit(*p) >= 0;
}

bool IsWholeHexColour(const char* text) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (HexDigit(*p) < 0) return false;
  while (HexDigit(*p) >= 0) ++p;
  return *p == '\0';
}

// A stored colour written back as RRGGBB.
std::string ColourText(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06x",
                static_cast<unsigned>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF)));
  return text;
}


std::string OptionName(const char* name) { return std::string("-") + name; }

// The extension of the file name of path, lower case; empty when it has none.
std::string FileExtension(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) return {};
  std::string extension = dot + 1;
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return extension;
}

// The picture format an extension names, in capitals; empty for an extension of no known
// picture format.
std::string FormatNamedBy(const std::string& extension) {
  static constexpr const char* kNames[][2] = {
      {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jpe", "JPEG"}, {"jfif", "JPEG"}, {"png", "PNG"},
      {"bmp", "BMP"},  {"dib", "BMP"},   {"gif", "GIF"},  {"webp", "WebP"}, {"tif", "TIFF"},
      {"tiff", "TIFF"}, {"avif", "AVIF"}, {"heic", "HEIC"}, {"jxl", "JPEG XL"}, {"jp2", "JPEG 2000"},
      {"ppm", "PPM"},  {"pgm", "PGM"},   {"pnm", "PNM"},  {"tga", "TGA"},   {"ico", "ICO"},
  };
  for (const auto& entry : kNames) {
    if (extension == entry[0]) return entry[1];
  }
  return {};
}

const char* FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::Bmp:
      return "BMP";
    case OutputFormat::Png:
      return "PNG";
    case OutputFormat::Jpeg:
      break;
  }
  return "JPEG";
}

// Options that the line names but the reading never asked about, with the nearest known one.
void WarnAboutUnknownOptions(const CommandLine& line, const char* rawLine) {
  std::unordered_set<std::string> seen;
  const char* p = rawLine;
  bool first = true;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    const char* start = p;
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      p = close != nullptr ? close + 1 : p + std::strlen(p);
    }
    while (*p != '\0' && *p != ' ') ++p;
    const std::string token(start, static_cast<size_t>(p - start));
    const bool option = !first && token.size() > 1 && token[0] == '-';
    first = false;
    if (!option || line.WasAskedFor(token.c_str() + 1) || IsKnownOption(token.c_str() + 1)) continue;
    if (!seen.insert(token).second) continue;  // once per option
    const std::string nearest = NearestOption(token.c_str());
    if (nearest.empty()) {
      ReportProblem(token.c_str(), Tr("unknown option, ignored"));
    } else if (token.size() > nearest.size() + 1 && token.compare(1, nearest.size(), nearest) == 0 &&
               IsWholeNumber(token.c_str() + 1 + nearest.size(), false)) {
      const std::string meant = OptionName(nearest.c_str()) + " " + token.substr(1 + nearest.size());
      ReportProblem(token.c_str(), Tr("unknown option, ignored; did you mean %s?"), meant.c_str());
    } else {
      ReportProblem(token.c_str(), Tr("unknown option, ignored; did you mean %s?"), OptionName(nearest.c_str()).c_str());
    }
  }
}

// The value of an option that takes one; false, with a warning when the option is there
// without its value, when there is none to check.
bool ValueToCheck(const CommandLine& line, const char* name, TextBuffer& value) {
  if (line.FindOption(name, &value)) return true;
  if (line.HasOption(name)) {
    ReportProblem(OptionName(name).c_str(), Tr("no value (a value may not begin with -); the default is used"));
  }
  return false;
}

void WarnAboutCount(const CommandLine& line, const char* name, int32_t used, int32_t lowest, int32_t highest,
                    TextBuffer& value) {
  if (!ValueToCheck(line, name, value)) return;
  const std::string option = OptionName(name);
  if (!IsWholeNumber(value.c_str(), false)) {
    ReportProblem(option.c_str(), Tr("\"%s\" is not a number; %d is used"), value.c_str(), used);
    return;
  }
  const int32_t given = value.ToInt();
  if (given < lowest || given > highest) {
    if (highest == INT32_MAX) {
      ReportProblem(option.c_str(), Tr("%d is out of range (at least %d); %d is used"), given, lowest, used);
    } else {
      ReportProblem(option.c_str(), Tr("%d is out of range (%d to %d); %d is used"), given, lowest, highest, used);
    }
  }
}

void WarnAboutCellSize(const CommandLine& line, const char* name, int32_t size, bool percent, TextBuffer& value) {
  if (!ValueToCheck(line, name, value) || IsWholeNumber(value.c_str(), true)) return;
  const std::string used = std::to_string(size) + (percent ? "*" : "");
  ReportProblem(OptionName(name).c_str(), Tr("\"%s\" is not a size (N pixels or N* percent); %s is used"),
                value.c_str(), used.c_str());
}

void WarnAboutTime(const CommandLine& line, const char* name, int32_t ms, TextBuffer& value) {
  if (!ValueToCheck(line, name, value) || IsWholeTime(value.c_str())) return;
  ReportProblem(OptionName(name).c_str(), Tr("\"%s\" is not a time (h, h:m, h:m:s or h:m:s:ms); %s is used"),
                value.c_str(), TimeText(static_cast<uint32_t>(ms)).c_str());
}

void WarnAboutColour(const CommandLine& line, const char* name, uint32_t colour, TextBuffer& value) {
  if (!ValueToCheck(line, name, value) || IsWholeHexColour(value.c_str())) return;
  if (std::strcmp(name, "fcolbk") == 0 && value.CompareNoCase("tp") == 0) return;
  ReportProblem(OptionName(name).c_str(), Tr("\"%s\" is not a colour (RRGGBB, hexadecimal); %s is used"),
                value.c_str(), ColourText(colour).c_str());
}

// Warns, once each, about values the run takes otherwise than written: the run goes on with what
// each warning says is used.
void WarnAboutValues(const CommandLine& line, const char* rawLine, const CaptureSettings& s) {
  WarnAboutUnknownOptions(line, rawLine);
  TextBuffer value;
  if (ValueToCheck(line, "f", value) && value.CompareNoCase("bmp") != 0 && value.CompareNoCase("png") != 0 &&
      value.CompareNoCase("jpg") != 0 && value.CompareNoCase("jpeg") != 0) {
    ReportProblem("-f", Tr("\"%s\" is not a format framesheet writes (jpg, png, bmp); JPEG is written"), value.c_str());
  }
  if (ValueToCheck(line, "o", value) && !s.singleFrames) {
    const std::string named = FormatNamedBy(FileExtension(value.c_str()));
    const char* written = FormatName(s.format);
    if (!named.empty() && named != written) {
      ReportProblem(value.c_str(), Tr("the name's extension is for %s, but %s is written"), named.c_str(), written);
    }
  }
  ValueToCheck(line, "d", value);
  WarnAboutCellSize(line, "w", s.cellWidth, s.cellWidthPercent, value);
  WarnAboutCellSize(line, "h", s.cellHeight, s.cellHeightPercent, value);
  WarnAboutCount(line, "c", s.columns, 1, INT32_MAX, value);
  WarnAboutCount(line, "r", s.rows, 1, INT32_MAX, value);
  WarnAboutCount(line, "q", s.quality < 1 ? 1 : s.quality, 1, 100, value);
  WarnAboutTime(line, "st", s.startMs, value);
  WarnAboutTime(line, "ed", s.endMs, value);
  WarnAboutTime(line, "t", s.intervalMs, value);
  ValueToCheck(line, "font", value);
  WarnAboutCount(line, "fsize", s.fontSize, INT32_MIN, INT32_MAX, value);
  WarnAboutColour(line, "fcol", s.textColour, value);
  WarnAboutColour(line, "fcolbk", s.backColour, value);
  WarnAboutCount(line, "j", s.workers, 0, INT32_MAX, value);
  WarnAboutCount(line, "gap", s.gap, 0, INT32_MAX, value);
  WarnAboutColour(line, "bg", s.sheetColour, value);
  if (ValueToCheck(line, "deint", value) && value.CompareNoCase("auto") != 0 && value.CompareNoCase("on") != 0 &&
      value.CompareNoCase("off") != 0) {
    ReportProblem("-deint", Tr("\"%s\" is not auto, on or off; auto is used"), value.c_str());
  }
}

}  // namespace

void ReportNoInput() {
  if (JapaneseMessages()) ConsolePrint(Tr("Give the input file name.\n"));
  ReportProgramProblem(Tr("no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help"));
}


std::string TimeText(int64_t ms) {
  if (ms < 0) ms = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld:%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

const char* ExtensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Bmp:
      return "bmp";
    case OutputFormat::Png:
      return "png";
    case OutputFormat::Jpeg:
      break;
  }
  return "jpg";
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void SetSheetExtension(TextBuffer& path, OutputFormat format) {
  const int32_t dot = path.FindLast('.');
  if (dot > path.FindLast('\\') && dot > path.FindLast('/')) {
    path.ReplaceExtension(ExtensionOf(format));
  } else {
    path.AppendChar('.');
    path.Append(ExtensionOf(format));
  }
}

int32_t ParseTime(TextBuffer& text) {
  text.AppendChar(':');
  const int32_t length = text.Length();
  text.ReplaceChar(':', '\0');
  uint32_t fields[4] = {0, 0, 0, 0};
  const char* const begin = text.c_str();
  const char* field = begin;
  for (int k = 0; k < 4 && field < begin + length && *field != '\0'; ++k) {
    fields[k] = static_cast<uint32_t>(TextToInt(field));
    while (*field != '\0') ++field;
    ++field;
  }
  const uint32_t ms = ((fields[0] * 60u + fields[1]) * 60u + fields[2]) * 1000u + fields[3];
  return static_cast<int32_t>(ms);
}

uint32_t ReadHexColour(const char* text) {
  bool negative = false;
  const char* p = SkipNumberLead(text, negative);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  if (HexDigit(*p) < 0) return 0;  // no number: black
  uint32_t v = 0;
  for (; HexDigit(*p) >= 0; ++p) v = (v << 4) | static_cast<uint32_t>(HexDigit(*p));
  if (negative) v = 0u - v;
  const uint32_t red = (v >> 16) & 0xFF;
  const uint32_t green = (v >> 8) & 0xFF;
  const uint32_t blue = v & 0xFF;
  return red | green << 8 | blue << 16;
}

SettingsResult ReadSettings(const char* rawLine, CaptureSettings& s) {
  const CommandLine line(rawLine, '-');
  TextBuffer scratch(255);

  s.inputPath.Reserve(500);
  line.GetString("s", s.inputPath, "");
  // Options come first: a leading plain argument is most likely a video named without -s.
  FirstArgument(rawLine, scratch);
  if (!scratch.IsEmpty() && scratch.CharAt(0) != '-') {
    if (s.inputPath.IsEmpty()) {
      ReportNoInput();
    } else {
      ReportProblem(scratch.c_str(), Tr("not an option; usage: framesheet -s VIDEO [options]; see framesheet --help"));
    }
    return SettingsResult::Refused;
  }
  if (s.inputPath.IsEmpty()) {
    ReportNoInput();
    return SettingsResult::Refused;
  }
  if (!FileExists(s.inputPath.c_str())) {
    if (JapaneseMessages()) {
      ConsolePrint(Tr("%s does not exist\n"), s.inputPath.c_str());
    } else {
      ReportProblem(s.inputPath.c_str(), Tr("no such file"));
    }
    return SettingsResult::Refused;
  }

  line.GetString("f", scratch, "");
  if (scratch.CompareNoCase("bmp") == 0) {
    s.format = OutputFormat::Bmp;
  } else if (scratch.CompareNoCase("png") == 0) {
    s.format = OutputFormat::Png;
  } else {
    s.format = OutputFormat::Jpeg;
  }

  s.outputPath.Reserve(500);
  line.GetString("o", s.outputPath, "");
  s.outputDir.Reserve(500);
  line.GetString("d", s.outputDir, "");
  s.singleFrames = line.HasOption("m");
  s.prefix.Reserve(255);
  line.GetString("m", s.prefix, "");

  // A folder's videos each get pictures of their own, named after them.
  s.folderInput = IsFolder(s.inputPath.c_str());
  if (s.folderInput && !s.singleFrames && !s.outputPath.IsEmpty()) {
    ReportProblem(s.inputPath.c_str(),
                  Tr("a folder: each of its videos gets a sheet of its own, so -o cannot name one; "
                     "refused (-d chooses where the sheets go)"));
    return SettingsResult::Refused;
  }
  if (s.folderInput && s.singleFrames && !s.prefix.IsEmpty()) {
    ReportProblem(s.inputPath.c_str(),
                  Tr("a folder: the frame files of each of its videos are named after it, so -m "
                     "cannot give them one prefix; refused"));
    return SettingsResult::Refused;
  }
  s.force = line.HasOption("force");
  s.quiet = line.HasOption("quiet");

  DeriveOutputNames(s, scratch);
  // Frame files carry a number, so only the sheet can be named exactly like the input.
  if (!s.singleFrames && SameFile(OpenablePath(s.outputPath.c_str()), s.inputPath.c_str())) {
    ReportProblem(s.outputPath.c_str(), Tr("the output is the input file; refused"));
    return SettingsResult::Refused;
  }

  ReadCellSize(line, "w", scratch, s.cellWidth, s.cellWidthPercent);
  ReadCellSize(line, "h", scratch, s.cellHeight, s.cellHeightPercent);

  s.columns = AtLeastOne(line.GetInt("c", 5));
  s.rows = AtLeastOne(line.GetInt("r", 3));
  // The loop counts cells in 32 bits; a grid that passes that count cannot be walked or made.
  if (static_cast<int64_t>(s.columns) * s.rows > INT32_MAX) {
    ReportProgramProblem(Tr("the grid %d x %d is too large"), s.columns, s.rows);
    return SettingsResult::Refused;
  }

  s.keepAspect = line.HasOption("a");

  s.quality = line.GetInt("q", 85);
  if (s.quality == 0) s.quality = 1;
  if (s.quality > 100) s.quality = 100;
  s.progressive = line.HasOption("p");

  s.startMs = ReadTime(line, "st", scratch);
  s.endMs = ReadTime(line, "ed", scratch);
  s.intervalMs = ReadTime(line, "t", scratch);

  s.drawTime = line.HasOption("time");
  if (line.FindOption("font", &s.fontFace)) {
    LocaleTextToUtf8(s.fontFace);
  } else {
    s.fontFace.Assign("ＭＳ Ｐゴシック");
  }
  s.fontSize = line.GetInt("fsize", 9);

  // A colour that does not begin with a hexadecimal number keeps the default, so that a
  // mistyped value never gives black text on the black default box.
  line.GetString("fcol", scratch, "ffffff");
  s.textColour = ReadHexColour(StartsWithHexNumber(scratch.c_str()) ? scratch.c_str() : "ffffff");
  line.GetString("fcolbk", scratch, "0");
  s.backColour = scratch.CompareNoCase("tp") == 0 ? kTransparentColour : ReadHexColour(scratch.c_str());

  // Decoding workers: 0 lets the run choose from the cores; a negative count acts like 0.
  s.workers = line.GetInt("j", 0);
  if (s.workers < 0) s.workers = 0;

  s.infoHeader = line.HasOption("info");
  s.gap = std::max(line.GetInt("gap", 0), 0);
  line.GetString("bg", scratch, "0");
  s.sheetColour = ReadHexColour(scratch.c_str());
  s.skipBlank = line.HasOption("skipblank");
  line.GetString("deint", scratch, "auto");
  if (scratch.CompareNoCase("on") == 0) {
    s.deinterlace = DeinterlaceMode::On;
  } else if (scratch.CompareNoCase("off") == 0) {
    s.deinterlace = DeinterlaceMode::Off;
  } else {
    s.deinterlace = DeinterlaceMode::Auto;
  }

  WarnAboutValues(line, rawLine, s);
  return SettingsResult::Accepted;
}
