#include "app/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "app/command_line.h"
#include "app/console.h"
#include "writers/file_identity.h"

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

}  // namespace

void ReportNoInput() {
  if (JapaneseMessages()) ConsolePrint(Tr("Give the input file name.\n"));
  ReportProgramProblem(Tr("no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help"));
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

  line.GetString("fcol", scratch, "ffffff");
  s.textColour = ReadHexColour(scratch.c_str());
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
  return SettingsResult::Accepted;
}
