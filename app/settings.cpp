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
    PrintFailure(*refusal);
    return SettingsResult::Refused;
  }
  PrintWarnings(parsed.warnings);
  return SettingsResult::Accepted;
}
