// The settings of one run, read from the command line, and the output names derived from them.
#pragma once

#include <cstdint>
#include <string>

#include "app/text_buffer.h"
#include "source/deinterlace_mode.h"

enum class OutputFormat : int32_t { Bmp = 0, Jpeg = 1, Png = 2 };

// "bmp", "jpg" or "png".
const char* ExtensionOf(OutputFormat format);

// The separator put between a directory and a name when output names are joined.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The background colour that means "no background".
inline constexpr uint32_t kTransparentColour = 0xFFFFFFFFu;

struct CaptureSettings {
  TextBuffer inputPath;
  // The sheet file; in single-frame mode the start of every frame-file name (directory, separator,
  // prefix), to which the loop appends "%04d.%s".
  TextBuffer outputPath;
  TextBuffer outputDir;
  TextBuffer prefix;
  // The time-stamp font face, in UTF-8.
  TextBuffer fontFace;
  OutputFormat format = OutputFormat::Jpeg;
  int32_t quality = 0;
  bool progressive = false;
  int32_t cellWidth = 0;   // pixels, or percent of the frame width
  int32_t cellHeight = 0;  // pixels, or percent of the frame height
  bool cellWidthPercent = false;
  bool cellHeightPercent = false;
  int32_t columns = 0;
  int32_t rows = 0;  // with an interval the plan works out the row count instead
  bool keepAspect = false;
  bool singleFrames = false;
  bool drawTime = false;
  int32_t fontSize = 0;  // points
  int32_t startMs = 0;
  int32_t endMs = 0;       // 0: the end of the video
  int32_t intervalMs = 0;  // 0: the cells spread evenly over the range
  // Red in bits 0-7, green in 8-15, blue in 16-23.
  uint32_t textColour = 0;
  uint32_t backColour = 0;  // kTransparentColour: no background
  // Threads that decode frames ahead of the walk: 0 chooses from the cores, 1 decodes each frame
  // when its cell is reached.
  int32_t workers = 0;
  // The sheet: an information header above the grid, pixels between the cells and around the
  // grid, and the colour of what no picture covers (0x00BBGGRR like the stamp's colours).
  bool infoHeader = false;
  int32_t gap = 0;
  uint32_t sheetColour = 0;
  // A blank cell shows the first frame after it that is not blank, up to the next cell.
  bool skipBlank = false;
  DeinterlaceMode deinterlace = DeinterlaceMode::Auto;
  // A folder as the input: every video of its tree gets its pictures. force redoes the videos
  // whose pictures are up to date; quiet leaves out the line of each file done or skipped.
  bool folderInput = false;
  bool force = false;
  bool quiet = false;
};

enum class SettingsResult { Accepted, Refused };

// Reads every option of the raw command line into settings and derives the output names. Refused,
// after a message, for: no input, an input that does not exist, a grid of more cells than a
// signed 32-bit count holds, a sheet name that is the input file itself, or a folder as the
// input with one output name (-o, or a frame-file prefix with -m). Values it cannot use as
// written are warned about on standard error, once each, and the run goes on.
SettingsResult ReadSettings(const char* rawLine, CaptureSettings& settings);

// A time in milliseconds written the way the options take it: h:mm:ss:mmm.
std::string TimeText(int64_t ms);

// Tells that no input was given, with a pointer to the usage.
void ReportNoInput();

// Milliseconds of a time written hours first: h, h:m, h:m:s or h:m:s:ms. Each field is read by
// the atoi rules; an empty field ends the reading. The text is split in place. The sum wraps
// modulo 2^32.
int32_t ParseTime(TextBuffer& text);

// A colour written as hexadecimal RRGGBB, read the way the %x scan conversion reads a number:
// leading white space, an optional sign, an optional 0x, hexadecimal digits. Bits above the low
// 24 are dropped. A text that does not begin with a hexadecimal number gives black (0).
uint32_t ReadHexColour(const char* text);

// "-" as an output name: standard output.
inline bool IsStandardOutputName(const char* path) { return path[0] == '-' && path[1] == '\0'; }
// The path to open for an output name: standard output's for "-", else the name itself.
inline const char* OpenablePath(const char* path) { return IsStandardOutputName(path) ? "/dev/stdout" : path; }

// True when the path exists (a directory counts).
bool FileExists(const char* path);

// True when the path names a folder (or a link to one).
bool IsFolder(const char* path);

// Puts the format's extension on a derived sheet name: the part after the last '.' is replaced
// when that '.' lies in the file name; a name without one (or whose only '.' is in a directory
// name) gets '.' and the extension appended, so the name never stays the input's own.
void SetSheetExtension(TextBuffer& path, OutputFormat format);
