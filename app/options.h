// The command line as a value: one table of the options the program knows, and one walk of argv
// that reads them into Options.
//
// The walk: an argument that begins with - and is longer than - alone names an option. An option
// that takes a value has the next argument as its value unless that one names an option itself
// (a lone - is a value: standard output); a value may be empty. Only the first occurrence of an
// option counts, except -s: every -s value, and every word that is no option's value, is one
// more input, in the order given (empty ones are left out). A word after an unknown option is
// taken as its value and ignored with it.
// Numbers are read by the atoi rules (leading white space, a sign, digits; anything else ends
// the number, none gives 0).
//
// Adding an option is one row of the table in options.cpp (and its field here): the parser,
// --help, the manual page, the completion and the warnings about its values all follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/failure.h"
#include "source/deinterlace_mode.h"

enum class OutputFormat : int32_t { Bmp = 0, Jpeg = 1, Png = 2, Webp = 3 };

// The largest -thumb size, as thumbnail caches go well below it.
inline constexpr int32_t kMaxThumbnailSize = 4096;

// The background colour that means "no background".
inline constexpr uint32_t kTransparentColour = 0xFFFFFFFFu;
// A colour not given: the run derives it from the others.
inline constexpr uint32_t kUnsetColour = 0xFFFFFFFEu;

// How a cell's frame is chosen: the frame shown at its position, or the best by the frame score
// among those shown in a short window from it (imaging/frame_score.h).
enum class FramePick { Exact, Best };
// How a time stamp is drawn: on a box of its background colour, with an outline or a shadow
// around the glyphs, or as plain glyphs. Auto is a box, or plain glyphs with -fcolbk tp.
enum class StampStyle { Auto, Box, Outline, Shadow, Plain };
// The corner of its rectangle a time stamp sits in.
enum class StampCorner { BottomRight, BottomLeft, TopRight, TopLeft };

// What the user asked for, read from the command line; plain and copyable, so every video of a
// batch gets its own copy of one reading. A field that shapes the pictures belongs in
// PictureRecipe (app/picture_record.cpp) too, so a folder rerun with it changed redoes them.
// The largest -j: workers of one video, or files of a batch under way at once.
inline constexpr int32_t kMaxJobs = 256;
// The cells a run may have unless -maxcells allows more.
inline constexpr int32_t kDefaultMaxCells = 100000;

struct Options {
  std::vector<std::string> inputs;  // -s and the words no option takes, in their order
  std::string sheetName;            // -o: the sheet file as given; empty when not given
  std::string outputFolder;         // -d
  bool singleFrames = false;        // -m
  std::string framePrefix;          // the value of -m
  // The time-stamp font face, in UTF-8.
  std::string fontFace;
  OutputFormat format = OutputFormat::Jpeg;
  int32_t quality = 0;
  bool progressive = false;
  int32_t cellWidth = 0;   // pixels, or percent of the frame width
  int32_t cellHeight = 0;  // pixels, or percent of the frame height
  bool cellWidthPercent = false;
  bool cellHeightPercent = false;
  // Which sides were given: one side alone, without keepAspect, sets the other from the
  // picture's aspect ratio.
  bool cellWidthGiven = false;
  bool cellHeightGiven = false;
  int32_t columns = 0;
  int32_t rows = 0;  // with an interval the plan works out the row count instead
  bool keepAspect = false;
  bool drawTime = false;
  int32_t fontSize = 0;  // points
  int32_t startMs = 0;
  int32_t endMs = 0;       // 0: the end of the video
  int32_t intervalMs = 0;  // 0: the cells spread evenly over the range
  // A time given as a share of the video's length, in millionths of it (7% is 70000), in place
  // of its milliseconds; -1 when it is given in milliseconds. A share of 0 counts as 0.
  int32_t startShare = -1;
  int32_t endShare = -1;
  int32_t intervalShare = -1;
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
  // With a folder: force redoes the videos whose pictures are up to date. quiet leaves out the
  // progress: all of a single run's, and in a folder the line of each file done or skipped.
  bool force = false;
  bool quiet = false;
  // -n: a picture that exists is never replaced; a video whose picture exists is skipped.
  bool noClobber = false;
  // The decoding process is confined (see app/sandbox.h) unless --no-sandbox; it is ended when
  // stallSeconds pass without a finished cell (0: never). verbose tells the sandbox's state.
  bool sandbox = true;
  int32_t stallSeconds = 120;
  // -maxcells: a run whose cells (with -m, its frame files) would be more is refused before
  // anything is written, since a file's claimed length can ask for millions.
  int32_t maxCells = kDefaultMaxCells;
  bool verbose = false;
  // -c and -r were given values (a sprite set's own defaults apply otherwise).
  bool columnsGiven = false;
  bool rowsGiven = false;
  // -vtt: a WebVTT sprite track, under trackName when one was given.
  bool spriteTrack = false;
  std::string trackName;
  // -thumb: one thumbnail (or small sheet) fitting in thumbSize x thumbSize pixels; 0 for none.
  int32_t thumbSize = 0;
  bool thumbOnKeyFrame = false;  // its one cell lies where it was not told: near a tenth in
  // -json: the cells' data, under cellDataName when one was given.
  bool cellData = false;
  std::string cellDataName;
  FramePick pick = FramePick::Exact;  // -pick
  // The stamp: its style and corner, its size from the cell (-fsize auto), and whether -fcolbk
  // was given (its colour is then the outline's and the shadow's).
  StampStyle stampStyle = StampStyle::Auto;
  StampCorner stampCorner = StampCorner::BottomRight;
  bool fontSizeAuto = false;
  bool backColourGiven = false;
  // The header's text and background colours; kUnsetColour: derived from the sheet colour.
  uint32_t headerTextColour = kUnsetColour;
  uint32_t headerBackColour = kUnsetColour;
  int32_t sheetWidth = 0;  // -W: the sheet's whole width in pixels; 0 as the cells make it
};

// True when the cells lie an interval apart (-t given as a time or a share other than 0).
inline bool HasInterval(const Options& options) { return options.intervalMs != 0 || options.intervalShare > 0; }

// A value the run takes otherwise than written, or an option it does not know: told on
// standard error as "framesheet: SUBJECT: text". Both are in the console's encoding.
struct OptionWarning {
  std::string subject;
  std::string text;
};
using OptionWarnings = std::vector<OptionWarning>;

// Whether an option takes a value: none (a flag), always, or when one follows (-m); or, for
// -s alone, a value at every occurrence, each one more input.
enum class ArgumentKind { None, Required, Optional, Input };
// What the completion offers for the value: nothing (a flag, or text to be typed), file or folder
// names, the formats written, the font faces installed.
enum class ValueKind { None, Text, File, Folder, Format, Font };

// What the walk found for one option.
struct OptionValue {
  bool present = false;  // the option was given
  bool hasValue = false;
  // The value given, or else the option's default (for a flag: empty).
  const char* text = "";
};

struct OptionSpec {
  const char* name;  // without the leading -
  ArgumentKind argument;
  const char* defaultText;  // read when the option or its value is missing
  // Reads the value into the options.
  void (*read)(const OptionValue& value, Options& options);
  // Adds a warning when the value as written differs from what was read; called after every
  // option was read, only for a value given. May be null.
  void (*check)(const char* written, const Options& options, OptionWarnings& warnings);
  // For --help, the manual and the completion.
  const char* label;  // as shown after the option; empty for a flag
  ValueKind completion;
  bool common;          // among the common options at the top of --help
  const char* meaning;  // one paragraph, wrapped where it is printed
  const char* aliases;  // space-separated words a user may try instead (--columns for -c)
};

// Every option, in the order of --help and the manual page.
std::span<const OptionSpec> OptionTable();

// The reading of a command line: the options with their warnings, or a refusal.
struct ParsedOptions {
  Options options;
  OptionWarnings warnings;
  std::optional<Failure> refusal;
};

// Walks argv (argv[0], the program, is not read) once.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// Prints the warnings, one line each on standard error.
void PrintWarnings(const OptionWarnings& warnings);
