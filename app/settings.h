// The settings of one run, read from the command line, and the output names derived from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/text_buffer.h"
#include "app/option_values.h"
#include "app/options.h"

// The settings of one video's run: the options, with the input and the output names derived
// for it.
struct CaptureSettings : Options {
  TextBuffer inputPath;
  // The sheet file; in single-frame mode the start of every frame-file name (folder, separator,
  // prefix), to which FrameFileName adds the number and extension. Named by app/output_names.
  TextBuffer outputPath;
  TextBuffer outputDir;  // the folder the pictures go into; "" for the current folder
  TextBuffer prefix;
  // A folder as the input, or several inputs: every video gets its pictures in one batch.
  bool batch = false;
  // With -vtt the track, with -json the cells' data; empty otherwise.
  std::string trackPath;
  std::string cellDataPath;
};

enum class SettingsResult { Accepted, Refused };

// The settings for the input of the options: the input checked, the output names derived; or,
// for a folder or several inputs, the mark that they are a batch. Refused for an input that does
// not exist, a grid of more cells than a signed 32-bit count holds, a sheet name that is the
// input file itself, or a batch with one output name (-o, or a frame-file prefix with -m).
std::optional<Failure> MakeSettings(const Options& options, CaptureSettings& settings);

// The reading of the command line made settings: a refusal of the options or of the settings is
// printed and Refused; otherwise the warnings are printed, once each, and the run goes on with
// what they say is used.
SettingsResult ReadSettings(const ParsedOptions& parsed, CaptureSettings& settings);

// "-" as an output name: standard output.
inline bool IsStandardOutputName(const char* path) { return path[0] == '-' && path[1] == '\0'; }
// The path to open for an output name: standard output's for "-", else the name itself.
inline const char* OpenablePath(const char* path) { return IsStandardOutputName(path) ? "/dev/stdout" : path; }

// True when the path exists (a directory counts).
bool FileExists(const char* path);

// True when the path names a folder (or a link to one).
bool IsFolder(const char* path);
