#include "app/settings.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/console.h"
#include "app/output_names.h"
#include "writers/file_identity.h"

namespace {

void DeriveOutputNames(CaptureSettings& s, const Options& o) {
  const OutputNames names = NamesForInput(o, s.inputPath.c_str());
  s.outputPath.Reserve(500);
  s.outputPath.Assign(o.singleFrames ? names.frameBase.c_str() : names.sheet.c_str());
  s.outputDir.Reserve(500);
  s.outputDir.Assign(names.folder.c_str());
  s.prefix.Reserve(255);
  s.prefix.Assign(names.prefix.c_str());
  s.trackPath = names.track;
  s.cellDataPath = names.cellData;
}

// A regular file, or a name not taken yet: what a sheet of a sprite set must be.
bool IsRegularOrNew(const char* path) {
  if (IsStandardOutputName(path)) return false;
  struct stat info;
  return stat(path, &info) != 0 || S_ISREG(info.st_mode);
}

Failure NoSuchFile(const char* path) {
  if (JapaneseMessages()) return {ConsoleText(Tr("%s does not exist\n"), path), {}, {}};
  return {{}, path, ConsoleText(Tr("no such file"))};
}

// The loop counts cells in 32 bits; a grid that passes that count cannot be walked or made.
std::optional<Failure> GridFailure(const Options& o) {
  if (static_cast<int64_t>(o.columns) * o.rows <= INT32_MAX) return std::nullopt;
  return Failure{{}, {}, ConsoleText(Tr("the grid %d x %d is too large"), o.columns, o.rows)};
}

// The track and the cells' data need names of their own, and the track sheets in files.
std::optional<Failure> RefuseDescriptions(const Options& o, const char* input, bool batch) {
  if (o.spriteTrack && o.singleFrames) {
    return Failure{{}, "-vtt", ConsoleText(Tr("a sprite track points into sheets, and -m writes frame files; refused"))};
  }
  if (o.spriteTrack && !o.sheetName.empty() && !IsRegularOrNew(o.sheetName.c_str())) {
    return Failure{{}, "-vtt",
                   ConsoleText(Tr("a sprite track points into sheet files, and %s is none; refused"),
                               o.sheetName.c_str())};
  }
  if (o.cellData && o.cellDataName.empty() && IsStandardOutputName(o.sheetName.c_str())) {
    return Failure{{}, "-json", ConsoleText(Tr("the sheet goes to standard output: give the cells' data a FILE; refused"))};
  }
  if (batch && (!o.trackName.empty() || !o.cellDataName.empty())) {
    return Failure{{}, input,
                   ConsoleText(Tr("a batch: each of its videos gets files of its own, so -vtt and -json "
                                  "cannot name one; refused"))};
  }
  return std::nullopt;
}

}  // namespace

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<Failure> MakeSettings(const Options& o, CaptureSettings& s) {
  // Several inputs are one batch: each video gets pictures of its own, named after it.
  if (o.inputs.size() > 1) {
    s.batch = true;
    if (!o.singleFrames && !o.sheetName.empty()) {
      return Failure{{}, "-o",
                     ConsoleText(Tr("several inputs: each of them gets a sheet of its own, so -o cannot name one; "
                                    "refused (-d chooses where the sheets go)"))};
    }
    if (o.singleFrames && !o.framePrefix.empty()) {
      return Failure{{}, "-m",
                     ConsoleText(Tr("several inputs: the frame files of each of them are named after it, so -m "
                                    "cannot give them one prefix; refused"))};
    }
    if (std::optional<Failure> refusal = RefuseDescriptions(o, "-s", true)) return refusal;
    return GridFailure(o);
  }
  const char* input = o.inputs.empty() ? "" : o.inputs[0].c_str();
  if (!FileExists(input)) return NoSuchFile(input);
  s.inputPath.Reserve(500);
  s.inputPath.Assign(input);

  // A folder's videos each get pictures of their own, named after them.
  s.batch = IsFolder(input);
  if (s.batch && !o.singleFrames && !o.sheetName.empty()) {
    return Failure{{}, input,
                   ConsoleText(Tr("a folder: each of its videos gets a sheet of its own, so -o cannot name one; "
                                  "refused (-d chooses where the sheets go)"))};
  }
  if (s.batch && o.singleFrames && !o.framePrefix.empty()) {
    return Failure{{}, input,
                   ConsoleText(Tr("a folder: the frame files of each of its videos are named after it, so -m "
                                  "cannot give them one prefix; refused"))};
  }
  if (std::optional<Failure> refusal = RefuseDescriptions(o, input, s.batch)) return refusal;
  DeriveOutputNames(s, o);
  // Frame files carry a number, so only the sheet can be named exactly like the input.
  if (!o.singleFrames && SameFile(OpenablePath(s.outputPath.c_str()), input)) {
    return Failure{{}, s.outputPath.c_str(), ConsoleText(Tr("the output is the input file; refused"))};
  }
  if (std::optional<Failure> grid = GridFailure(o)) return grid;
  static_cast<Options&>(s) = o;
  return std::nullopt;
}

SettingsResult ReadSettings(const ParsedOptions& parsed, CaptureSettings& settings) {
  std::optional<Failure> refusal = parsed.refusal;
  if (!refusal) refusal = MakeSettings(parsed.options, settings);
  if (refusal) {
    PrintConsoleFailure(*refusal);
    return SettingsResult::Refused;
  }
  PrintWarnings(parsed.warnings);
  return SettingsResult::Accepted;
}
