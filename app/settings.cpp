#include "app/settings.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/console.h"
#include "writers/file_identity.h"

namespace {

void JoinPath(TextBuffer& path, const TextBuffer& directory, const char* name) {
  path.Assign(directory.c_str());
  path.AppendChar(kPathSeparator);
  path.Append(name);
}

void DeriveOutputNames(CaptureSettings& s, const Options& o) {
  TextBuffer scratch(255);
  s.outputPath.Reserve(500);
  s.outputPath.Assign(o.sheetName.c_str());
  s.outputDir.Reserve(500);
  s.outputDir.Assign(o.outputFolder.c_str());
  s.prefix.Reserve(255);
  s.prefix.Assign(o.framePrefix.c_str());
  if (o.singleFrames) {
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
  SetSheetExtension(s.outputPath, o.format);
}

Failure NoSuchFile(const char* path) {
  if (JapaneseMessages()) return {ConsoleText(Tr("%s does not exist\n"), path), {}, {}};
  return {{}, path, ConsoleText(Tr("no such file"))};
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

void SetSheetExtension(TextBuffer& path, OutputFormat format) {
  const int32_t dot = path.FindLast('.');
  if (dot > path.FindLast('\\') && dot > path.FindLast('/')) {
    path.ReplaceExtension(ExtensionOf(format));
  } else {
    path.AppendChar('.');
    path.Append(ExtensionOf(format));
  }
}

std::optional<Failure> MakeSettings(const Options& o, CaptureSettings& s) {
  const char* input = o.inputs.empty() ? "" : o.inputs[0].c_str();
  if (!FileExists(input)) return NoSuchFile(input);
  s.inputPath.Reserve(500);
  s.inputPath.Assign(input);

  // A folder's videos each get pictures of their own, named after them.
  s.folderInput = IsFolder(input);
  if (s.folderInput && !o.singleFrames && !o.sheetName.empty()) {
    return Failure{{}, input,
                   ConsoleText(Tr("a folder: each of its videos gets a sheet of its own, so -o cannot name one; "
                                  "refused (-d chooses where the sheets go)"))};
  }
  if (s.folderInput && o.singleFrames && !o.framePrefix.empty()) {
    return Failure{{}, input,
                   ConsoleText(Tr("a folder: the frame files of each of its videos are named after it, so -m "
                                  "cannot give them one prefix; refused"))};
  }
  DeriveOutputNames(s, o);
  // Frame files carry a number, so only the sheet can be named exactly like the input.
  if (!o.singleFrames && SameFile(OpenablePath(s.outputPath.c_str()), input)) {
    return Failure{{}, s.outputPath.c_str(), ConsoleText(Tr("the output is the input file; refused"))};
  }
  // The loop counts cells in 32 bits; a grid that passes that count cannot be walked or made.
  if (static_cast<int64_t>(o.columns) * o.rows > INT32_MAX) {
    return Failure{{}, {}, ConsoleText(Tr("the grid %d x %d is too large"), o.columns, o.rows)};
  }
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
