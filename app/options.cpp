/*
 * Turns the command line into an Options value, driven by one table whose rows hold each option's
 * name, default, reader, check and help text. WalkArguments first records what was written,
 * without interpreting it; ParseOptions then runs every row's reader in table order, on the
 * written value or the default, and settles the output format. Only after that do the checks run,
 * in an order of their own, so that their warnings can name the values the run really uses. The
 * table's order therefore matters: readers that change other options' defaults must stand after
 * them. A command line without input ends in a refusal instead of warnings.
 */
#include "app/options.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>
#include <unordered_set>

#include "app/console.h"
#include "app/option_checks.h"
#include "app/option_values.h"
#include "app/sprite_track.h"
#include "app/usage.h"

namespace {

using W = OptionWarnings;
using V = OptionValue;
using A = ArgumentKind;

// Every option, in the order of --help and the manual page.
constexpr OptionSpec kOptionTable[] = {
    // The walk takes every -s value, and every word no option takes, as one more input.
    {"s", A::Input, "", [](const V&, Options&) {}, nullptr, "VIDEO", ValueKind::File, true,
     N_("input video (required), or a folder: every video of its tree gets its pictures, beside it "
        "or in the same subfolder of the -d folder; each further -s, and each word that is no "
        "option's value, is one more input, and several inputs are one batch"),
     "input source in i video file folder"},
    {"o", A::Required, "", [](const V& v, Options& o) { o.sheetName = v.text; }, CheckSheetName,
     "FILE", ValueKind::File, true,
     N_("sheet file, used as given; - for standard output (default: the input's name with the "
        "format's extension, in the -d folder)"),
     "output out"},
    {"f", A::Required, "", [](const V& v, Options& o) { o.format = FormatOf(v.text); }, CheckFormat,
     "FORMAT", ValueKind::Format, true, N_("format: jpg, png, bmp or webp (default: -o's extension or jpg)"), "format type"},
    {"c", A::Required, "5",
     [](const V& v, Options& o) {
       // "-c 0" gives 1 column here; the check then compares the written 0 with the lowest count,
       // 1, and tells that 1 is used.
       o.columns = AtLeastOne(TextToInt(v.text));
       // The flag follows hasValue and not present, so a bare -c counts as not given. The -vtt and
       // -thumb rows further down read it to decide whether they may put in their own column
       // count.
       o.columnsGiven = v.hasValue;
     },
     [](const char* t, const Options& o, W& w) { CheckCount("-c", t, o.columns, 1, INT32_MAX, w); },
     "N", ValueKind::Text, true, N_("columns (default: 5)"), "columns cols column"},
    {"r", A::Required, "3",
     [](const V& v, Options& o) {
       // A count below 1 becomes 1, so later code can rely on at least one row.
       o.rows = AtLeastOne(TextToInt(v.text));
       // As with the columns, only a written value protects the count from the defaults of -vtt
       // and -thumb.
       o.rowsGiven = v.hasValue;
     },
     [](const char* t, const Options& o, W& w) { CheckCount("-r", t, o.rows, 1, INT32_MAX, w); },
     "N", ValueKind::Text, true, N_("rows (default: 3; with -t as many as the interval needs)"), "rows row"},
    {"w", A::Required, "30*",
     [](const V& v, Options& o) {
       // One text fills two fields: the default "30*" gives 30 with the percent flag set, while
       // "320" gives 320 with it cleared.
       ReadCellSize(v.text, o.cellWidth, o.cellWidthPercent);
       // This keeps a written 30* apart from the default 30*, which the size and the percent flag
       // alone could not do.
       o.cellWidthGiven = v.hasValue;
     },
     [](const char* t, const Options& o, W& w) { CheckCellSize("-w", t, o.cellWidth, o.cellWidthPercent, w); },
     "N[*]", ValueKind::Text, true, N_("cell width in pixels, or N* in percent (default: 30*)"), "width"},
    {"h", A::Required, "30*",
     [](const V& v, Options& o) {
       // The same reading as for -w, into the height's own pair of fields; width and height may
       // differ in unit.
       ReadCellSize(v.text, o.cellHeight, o.cellHeightPercent);
       // A bare -h leaves this false and the height at its default; ParseOptions warns about that
       // case in words of its own.
       o.cellHeightGiven = v.hasValue;
     },
     [](const char* t, const Options& o, W& w) { CheckCellSize("-h", t, o.cellHeight, o.cellHeightPercent, w); },
     "N[*]", ValueKind::Text, true, N_("cell height in pixels, or N* in percent (default: 30*)"), "height"},
    {"st", A::Required, "0", [](const V& v, Options& o) { ReadTimeInto(v.text, o.startMs, o.startShare); },
     [](const char* t, const Options&, W& w) { CheckTime("-st", t, w); },
     "TIME", ValueKind::Text, true, N_("start (default: 0)"), "start ss from begin"},
    {"ed", A::Required, "0", [](const V& v, Options& o) { ReadLeastTimeInto(v.text, o.endMs, o.endShare); },
     [](const char* t, const Options&, W& w) { CheckTime("-ed", t, w, N_("the end of the video")); },
     "TIME", ValueKind::Text, true, N_("end, 0 for the end of the video (default: 0)"), "end to until stop"},
    {"t", A::Required, "0", [](const V& v, Options& o) { ReadLeastTimeInto(v.text, o.intervalMs, o.intervalShare); },
     [](const char* t, const Options&, W& w) { CheckTime("-t", t, w, N_("an even spread of the cells")); },
     "TIME", ValueKind::Text, true, N_("interval between cells, 0 spreads them evenly (default: 0)"),
     "interval every step"},
    {"time", A::None, "", [](const V& v, Options& o) { o.drawTime = v.present; }, nullptr,
     "", ValueKind::None, true, N_("stamp each picture with its position"), "timestamp stamp timestamps"},
    {"m", A::Optional, "",
     [](const V& v, Options& o) {
       // The option's presence alone turns the mode on. FollowSheetExtension and CheckSheetName
       // look at this flag and leave the sheet's name out of account when it is set.
       o.singleFrames = v.present;
       // Without a value this is the empty default text, by which a bare -m can be told from one
       // with a prefix.
       o.framePrefix = v.text;
     },
     nullptr, "[PREFIX]", ValueKind::Text, true,
     N_("one picture file per frame, PREFIX0000.jpg, ... (default: the input's name and _); "
        "PREFIX is a path, inside -d when relative"),
     "frames multi single"},
    {"d", A::Required, "", [](const V& v, Options& o) { o.outputFolder = v.text; }, nullptr,
     "DIR", ValueKind::Folder, false, N_("output folder (default: the input's folder)"), "dir directory folder outdir"},
    {"a", A::None, "", [](const V& v, Options& o) { o.keepAspect = v.present; }, nullptr,
     "", ValueKind::None, false, N_("keep the video's aspect ratio inside each cell"), "aspect keep-aspect"},
    {"q", A::Required, "85",
     [](const V& v, Options& o) { o.quality = std::min(TextToInt(v.text) == 0 ? 1 : TextToInt(v.text), 100); },
     [](const char* t, const Options& o, W& w) { CheckCount("-q", t, std::max(o.quality, 1), 1, 100, w); },
     "N", ValueKind::Text, false, N_("JPEG and WebP quality, 1 to 100; a WebP at 100 is lossless (default: 85)"), "quality"},
    {"p", A::None, "", [](const V& v, Options& o) { o.progressive = v.present; }, nullptr,
     "", ValueKind::None, false, N_("progressive JPEG"), "progressive"},
    {"font", A::Required, "ＭＳ Ｐゴシック", [](const V& v, Options& o) { o.fontFace = FontFaceOf(v); }, nullptr,
     "NAME", ValueKind::Font, false,
     N_("time stamp font face; the nearest installed match is used (default: MS PGothic)"), "typeface face"},
    {"fsize", A::Required, "9",
     [](const V& v, Options& o) {
       // The word is tested before any number is read, since "auto" has no digits to give a size.
       o.fontSizeAuto = EqualNoCase(v.text, "auto");
       // With auto the size is still set, to the same 9 as the default, so the field does not hold
       // a number read from a word.
       o.fontSize = o.fontSizeAuto ? 9 : TextToInt(v.text);
     },
     [](const char* t, const Options& o, W& w) {
       // The word auto would fail the number test, so it is left out. The range is the whole of
       // int32_t, so the check can only object to a text that is not a number.
       if (!o.fontSizeAuto) CheckCount("-fsize", t, o.fontSize, INT32_MIN, INT32_MAX, w);
     },
     "N", ValueKind::Text, false,
     N_("time stamp font size in points, or auto: about a twelfth of the cell's height, at least 8 "
        "pixels (default: 9)"),
     "font-size fontsize size"},
    // A colour that does not begin with a hexadecimal number keeps the default, so that a
    // mistyped value never gives black text on the black default box.
    {"fcol", A::Required, "ffffff",
     [](const V& v, Options& o) { o.textColour = ReadHexColour(StartsWithHexNumber(v.text) ? v.text : "ffffff"); },
     [](const char* t, const Options& o, W& w) { CheckColour("-fcol", t, o.textColour, w); },
     "RRGGBB", ValueKind::Text, false, N_("time stamp text colour, hexadecimal (default: ffffff, white)"),
     "color colour fg text-colour font-colour"},
    {"fcolbk", A::Required, "0",
     [](const V& v, Options& o) {
       // The word tp is caught first, because as a colour it has no hexadecimal digit and would be
       // read as black. Other texts without a number do give black, which is also the default.
       o.backColour = EqualNoCase(v.text, "tp") ? kTransparentColour : ReadHexColour(v.text);
       // This follows present, unlike the column and row flags: a bare -fcolbk counts as given,
       // with the default black.
       o.backColourGiven = v.present;
     },
     CheckBackColour, "RRGGBB", ValueKind::Text, false,
     N_("time stamp background colour, hexadecimal, or tp for none (default: 0, black)"), "background back-colour"},
    {"fstyle", A::Required, "",
     [](const V& v, Options& o) { o.stampStyle = static_cast<StampStyle>(WordIndex(v.text, kStyleWords) + 1); },
     [](const char* t, const Options&, W& w) { CheckWord("-fstyle", t, kStyleWords, "box", w); },
     "STYLE", ValueKind::Text, false,
     N_("time stamp style: box (the text on a box of -fcolbk), outline or shadow (around the "
        "glyphs, in -fcolbk's colour when given, else black, or white behind dark text), or plain "
        "glyphs (default: box; plain with -fcolbk tp)"),
     "stamp-style"},
    {"fpos", A::Required, "br",
     [](const V& v, Options& o) {
       // An unknown word has the index -1, which the maximum turns into 0, the first corner in the
       // list. The index is cast straight to the enum, so the words in kCornerWords and the enum's
       // values must stay in the same order.
       o.stampCorner = static_cast<StampCorner>(std::max(0, WordIndex(v.text, kCornerWords)));
     },
     [](const char* t, const Options&, W& w) { CheckWord("-fpos", t, kCornerWords, "br", w); },
     "CORNER", ValueKind::Text, false,
     N_("time stamp corner: br, bl, tr or tl (bottom right, bottom left, top right, top left; "
        "default: br)"),
     "stamp-position position corner"},
    {"info", A::None, "", [](const V& v, Options& o) { o.infoHeader = v.present; }, nullptr,
     "", ValueKind::None, false, N_("draw a header with the file's facts above the grid"), "header facts"},
    {"hcol", A::Required, "",
     [](const V& v, Options& o) { o.headerTextColour = HeaderColour(v); },
     [](const char* t, const Options& o, W& w) { CheckColour("-hcol", t, HeaderTextColour(o), w); },
     "RRGGBB", ValueKind::Text, false,
     N_("header text colour, hexadecimal (default: white, or black on a light header background)"),
     "header-colour"},
    {"hcolbk", A::Required, "",
     [](const V& v, Options& o) { o.headerBackColour = HeaderColour(v); },
     [](const char* t, const Options& o, W& w) { CheckColour("-hcolbk", t, HeaderBackColour(o), w); },
     "RRGGBB", ValueKind::Text, false,
     N_("header background colour, hexadecimal (default: the sheet colour of -bg)"),
     "header-background"},
    {"W", A::Required, "0", [](const V& v, Options& o) { o.sheetWidth = std::max(TextToInt(v.text), 0); },
     [](const char* t, const Options& o, W& w) { CheckCount("-W", t, o.sheetWidth, 0, INT32_MAX, w); },
     "PIXELS", ValueKind::Text, false,
     N_("the sheet's whole width in pixels: the cells fill it at the picture's aspect ratio, gaps "
        "and header included, in -c columns; -w and -h are then not used (default: 0, the cells' "
        "own size)"),
     "sheet-width total-width"},
    {"gap", A::Required, "0", [](const V& v, Options& o) { o.gap = std::max(TextToInt(v.text), 0); },
     [](const char* t, const Options& o, W& w) { CheckCount("-gap", t, o.gap, 0, INT32_MAX, w); },
     "N", ValueKind::Text, false, N_("pixels between the cells and around the grid (default: 0)"), "spacing margin"},
    {"bg", A::Required, "0", [](const V& v, Options& o) { o.sheetColour = ReadHexColour(v.text); },
     [](const char* t, const Options& o, W& w) { CheckColour("-bg", t, o.sheetColour, w); },
     "RRGGBB", ValueKind::Text, false, N_("sheet colour where no picture lies, hexadecimal (default: 0, black)"),
     "sheet-colour"},
    {"skipblank", A::None, "", [](const V& v, Options& o) { o.skipBlank = v.present; }, nullptr,
     "", ValueKind::None, false,
     N_("a blank cell (flat, dark or fading, by the frame score) shows the first frame after it "
        "that is none of these, up to the next cell"),
     "skip-blank noblank"},
    {"pick", A::Required, "exact",
     [](const V& v, Options& o) { o.pick = WordIndex(v.text, kPickWords) == 1 ? FramePick::Best : FramePick::Exact; },
     [](const char* t, const Options&, W& w) { CheckWord("-pick", t, kPickWords, "exact", w); },
     "HOW", ValueKind::Text, false,
     N_("exact: each cell shows the frame at its position; best: the best frame shown from its "
        "position up to 2 s on (at most a third of the way to the next cell): not blank, dark or "
        "washed out, sharp, not fading or blended between shots; the stamp shows its time "
        "(default: exact)"),
     "best-frame choose"},
    {"deint", A::Required, "auto", [](const V& v, Options& o) { o.deinterlace = DeinterlaceOf(v.text); },
     CheckDeinterlace, "MODE", ValueKind::Text, false,
     N_("deinterlace: auto for frames marked interlaced, on for every frame, off (default: auto)"),
     "deinterlace yadif"},
    // Decoding workers: 0 lets the run choose from the cores; a negative count acts like 0.
    // At most kMaxJobs: every thread costs its stack and every file under way its descriptors.
    {"j", A::Required, "0",
     [](const V& v, Options& o) { o.workers = std::clamp(TextToInt(v.text), 0, kMaxJobs); },
     [](const char* t, const Options& o, W& w) { CheckCount("-j", t, o.workers, 0, kMaxJobs, w); },
     "N", ValueKind::Text, false,
     N_("frames decoded ahead by N workers; 1 decodes each frame when its cell is reached "
        "(default: one a core, at most 16); with a folder, the threads the whole run keeps busy "
        "(default: one a core); at most 256"),
     "jobs threads workers"},
    {"force", A::None, "", [](const V& v, Options& o) { o.force = v.present; }, nullptr,
     "", ValueKind::None, false, N_("with a folder: redo the videos whose pictures are newer than them"),
     "redo overwrite rebuild"},
    {"n", A::None, "", [](const V& v, Options& o) { o.noClobber = v.present; }, nullptr,
     "", ValueKind::None, false,
     N_("keep existing pictures: a video whose sheet (with -m: its first frame file) exists is "
        "skipped, and no picture is replaced, even with -force"),
     "no-clobber noclobber keep"},
    // After -c and -r, whose defaults a sprite set changes when they are not given.
    {"vtt", A::Optional, "",
     [](const V& v, Options& o) {
       // The reader also runs when -vtt is absent, so this stores false as well as true.
       o.spriteTrack = v.present;
       o.trackName = v.text;
       // Without this return every run would get the sprite set's grid instead of the ordinary
       // default of 5 by 3.
       if (!v.present) return;
       // Columns and rows are replaced separately: with -c 4 and no -r the 4 stays and only the
       // rows change. If -thumb is given too, its row comes later and its own defaults replace
       // these.
       if (!o.columnsGiven) o.columns = kSpriteColumns;
       if (!o.rowsGiven) o.rows = kSpriteRows;
     },
     nullptr, "[FILE]", ValueKind::File, false,
     N_("a WebVTT track for a web player's seek-bar previews, one cue a cell pointing into the "
        "sheet (default FILE: the sheet's name with .vtt); cells beyond one sheet of -c x -r "
        "(default here 10 x 10) go on into further sheets NAME-001.jpg, ..."),
     "webvtt sprites sprite track thumbnails-vtt"},
    {"json", A::Optional, "",
     [](const V& v, Options& o) {
       // The name is stored apart from the flag, so a bare -json still asks for the data, with an
       // empty name standing for the default file.
       o.cellData = v.present;
       o.cellDataName = v.text;
     },
     nullptr, "[FILE]", ValueKind::File, false,
     N_("the cells (row, column, position, frame time, rectangle) and the video's facts as JSON "
        "(default FILE: the sheet's name with .json; with -m the prefix and cells.json)"),
     "cells metadata data"},
    // After -c, -r, -st, -ed, -t and -skipblank, whose defaults a thumbnail changes.
    {"thumb", A::Required, "0", ReadThumbnail,
     [](const char* t, const Options& o, W& w) { CheckCount("-thumb", t, o.thumbSize, 1, kMaxThumbnailSize, w); },
     "SIZE", ValueKind::Text, false,
     N_("one thumbnail that fits in SIZE x SIZE pixels at the picture's shape, as PNG unless -f "
        "says otherwise: a frame near a tenth of the video (not a blank one), or with -c and -r "
        "a small sheet of that size; for desktop thumbnailers"),
     "thumbnail thumbnailer size"},
    {"quiet", A::None, "", [](const V& v, Options& o) { o.quiet = v.present; }, nullptr,
     "", ValueKind::None, false,
     N_("no progress on standard output: nothing for one video, no line for each video done or "
        "skipped in a folder; failures and warnings are still told"),
     "silent"},
    {"maxcells", A::Required, "100000",
     [](const V& v, Options& o) { o.maxCells = std::max(TextToInt(v.text), 1); },
     [](const char* t, const Options& o, W& w) { CheckCount("-maxcells", t, o.maxCells, 1, INT32_MAX, w); },
     "N", ValueKind::Text, false,
     N_("refuse a run of more than N cells (with -m: frame files) before anything is written "
        "(default: 100000)"),
     "limit cap maximum"},
    {"stall", A::Required, "120", [](const V& v, Options& o) { o.stallSeconds = std::max(TextToInt(v.text), 0); },
     [](const char* t, const Options& o, W& w) { CheckCount("-stall", t, o.stallSeconds, 0, INT32_MAX, w); },
     "SECONDS", ValueKind::Text, false,
     N_("end a video's decoding when for SECONDS it finishes no cell and reads nothing of the "
        "video; the video fails and the rest goes on (default: 120; 0: no bound)"),
     "timeout hang watchdog"},
    {"-no-sandbox", A::None, "", [](const V& v, Options& o) { o.sandbox = !v.present; }, nullptr,
     "", ValueKind::None, false,
     N_("decode without the sandbox that otherwise keeps the decoding process from files other "
        "than its input and outputs, from sockets and from running programs"),
     "nosandbox unsafe unconfined"},
    {"v", A::None, "", [](const V& v, Options& o) { o.verbose = v.present; }, nullptr,
     "", ValueKind::None, false, N_("tell what the sandbox holds and what this kernel lacks of it"),
     "verbose"},
};

// The values are checked in this order, the options not named here after them in the order of
// the table, so that the lines of warnings come out as they always have.
constexpr const char* kCheckedFirst[] = {"f",  "o",     "d",    "w",      "h", "c",   "r",
                                         "q",  "st",    "ed",   "t",      "font", "fsize",
                                         "fcol", "fcolbk", "j", "gap", "bg", "deint"};

// The rows of the table in the order their values are checked.
std::vector<size_t> CheckOrder() {
  // The result holds positions in kOptionTable, each row once. Rows are found by name, so moving a
  // row in the table does not disturb the part of the order that is fixed.
  std::vector<size_t> order;
  for (const char* name : kCheckedFirst) {
    for (size_t k = 0; k < std::size(kOptionTable); ++k) {
      // A listed name that no row bears would add nothing and raise no error, so a renamed option
      // must be renamed in the list as well.
      if (std::strcmp(kOptionTable[k].name, name) == 0) order.push_back(k);
    }
  }
  // The rows not yet placed follow in table order; a new option is thus checked without being
  // added to the list.
  for (size_t k = 0; k < std::size(kOptionTable); ++k) {
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  }
  return order;
}

// A lone "-" is an ordinary word, which lets "-o -" name standard output. Anything longer with a
// leading dash counts as an option, negative numbers included: in "-gap -5" the -5 is not taken as
// the value of -gap.
bool NamesOption(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

// The name comes without its first dash, and case counts, since -w and -W are different options.
// The pointer returned points into the table, so callers subtract kOptionTable from it to get the
// row's index; null means an unknown name.
const OptionSpec* Find(const char* name) {
  for (const OptionSpec& row : kOptionTable) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// One dash is put back, so the row named "-no-sandbox" is shown as --no-sandbox.
std::string OptionName(const std::string& name) { return "-" + name; }

// An option the table does not hold, with the nearest known one.
void WarnAboutUnknown(const std::string& token, OptionWarnings& warnings) {
  // The token still has its dash while the nearest name has none, hence the offsets of 1 below. An
  // empty answer means that there is nothing to suggest.
  const std::string nearest = NearestOption(token.c_str());
  if (nearest.empty()) {
    Warn(warnings, token, ConsoleText(Tr("unknown option, ignored")));
  } else if (token.size() > nearest.size() + 1 && token.compare(1, nearest.size(), nearest) == 0 &&
             IsWholeNumber(token.c_str() + 1 + nearest.size(), false)) {
    // A number run into its option (-c4).
    const std::string meant = OptionName(nearest) + " " + token.substr(1 + nearest.size());
    // For "-c4" with c as the nearest name, the token is longer than 2 characters, has c at
    // position 1, and leaves "4", a whole number: the suggestion is "-c 4". It is only a
    // suggestion; the token stays ignored.
    Warn(warnings, token, ConsoleText(Tr("unknown option, ignored; did you mean %s?"), meant.c_str()));
  } else {
    Warn(warnings, token,
         ConsoleText(Tr("unknown option, ignored; did you mean %s?"), OptionName(nearest).c_str()));
  }
}

// Without -f the sheet is written in the format its name's extension names (sheet.png: PNG), as
// every picture tool reads the name; with -f, or an extension of a format not written, -f's
// format stands and a name that says otherwise is warned about. -o plays no part with -m.
void FollowSheetExtension(bool formatGiven, Options& options) {
  // The empty name is the default text of -o, so there is no extension to follow and the format
  // read from -f's row stands.
  if (formatGiven || options.singleFrames || options.sheetName.empty()) return;
  // sheet.jpeg selects JPEG. sheet.gif names a format that is not written, so the format is left
  // alone and CheckSheetName warns about the name later. A lone "-" has no extension and changes
  // nothing either.
  if (const auto named = WrittenFormatNamedBy(FileExtension(options.sheetName.c_str()))) options.format = *named;
}

// No input. -h is the cell height, while many tools take it for help: given without a value
// (framesheet -h) it is told so, with the way to the usage summary.
Failure NoInput(bool bareCellHeight) {
  // The transcript is filled only when messages are in Japanese; the reason is filled in every
  // case.
  Failure failure;
  if (JapaneseMessages()) failure.transcript = ConsoleText(Tr("Give the input file name.\n"));
  failure.reason =
      bareCellHeight
          ? ConsoleText(Tr("-h is the cell height and takes a value (-h 180); usage: framesheet -s VIDEO [options]; "
                           "see framesheet --help"))
          : ConsoleText(Tr("no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help"));
  return failure;
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and may be
// kept.
std::span<const OptionSpec> OptionTable() { return kOptionTable; }

namespace {

// What one walk of argv found: the first occurrence of every option, the inputs in their order,
// and the options the table does not hold.
struct Walk {
  // Element k belongs to row k of kOptionTable. The texts are pointers, into argv here and into
  // the table once ParseOptions fills in defaults, so nothing is to be freed.
  OptionValue found[std::size(kOptionTable)];
  std::vector<std::string> inputs;
  // These warnings are collected during the walk, in the order of the command line, and become the
  // first of the parsed warnings.
  OptionWarnings unknown;
};

// For "-s a.mkv b.mkv -c 4 -c 6" the inputs are a.mkv and b.mkv and -c holds 4: the first
// occurrence counts, and the 6 is passed over without becoming an input.
void WalkArguments(int argc, const char* const* argv, Walk& walk) {
  std::unordered_set<std::string> unknownSeen;
  for (int i = 1; i < argc; ++i) {
    if (!NamesOption(argv[i])) {  // a word no option took: one more input
      // An empty word is dropped, so an empty shell variable in quotes does not become an input
      // without a name.
      if (argv[i][0] != '\0') walk.inputs.emplace_back(argv[i]);
      continue;
    }
    // The word after an option, if there is one and it is not an option itself; null otherwise.
    // Whether it is used depends on the row found below.
    const char* next = i + 1 < argc && !NamesOption(argv[i + 1]) ? argv[i + 1] : nullptr;
    const OptionSpec* row = Find(argv[i] + 1);
    if (row == nullptr) {
      // The insertion succeeds only the first time, so a repeated unknown option is warned about
      // once. Different spellings are warned about separately.
      if (unknownSeen.insert(argv[i]).second) WarnAboutUnknown(argv[i], walk.unknown);
      // The word after an unknown option is taken for its value and skipped. In "-foo 5 a.mkv" the
      // 5 therefore does not turn up as an input file.
      if (next != nullptr) ++i;
      continue;
    }
    // An option without an argument leaves the next word alone, so in "-time a.mkv" the word is an
    // input. An optional argument is taken whenever a word follows: "-m a.mkv" makes a.mkv the
    // prefix, not the input.
    const bool takesValue = row->argument != ArgumentKind::None && next != nullptr;
    OptionValue& value = walk.found[static_cast<size_t>(row - kOptionTable)];
    // The first occurrence settles both the value and whether there is one. In "-c -c 4" the first
    // -c has none, so the default number of columns is used.
    if (!value.present) {
      value.present = true;
      value.hasValue = takesValue;
      if (takesValue) value.text = next;
    }
    // This stands outside the test for the first occurrence, because a repeated option's value
    // must be stepped over too.
    if (takesValue) ++i;
    // Every -s adds its value, not just the first, and in the same list as the loose words, so the
    // inputs keep the order in which they were written.
    if (takesValue && row->argument == ArgumentKind::Input && next[0] != '\0') walk.inputs.emplace_back(next);
  }
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  Walk walk;
  WalkArguments(argc, argv, walk);
  ParsedOptions parsed;
  // Every reader runs, whether its option was written or not, so the table is the source of the
  // defaults. The order carries meaning: with -vtt and no -c the columns go from 5 to
  // kSpriteColumns, because the row of -c has already run.
  for (size_t k = 0; k < std::size(kOptionTable); ++k) {
    OptionValue& value = walk.found[k];
    // Only the text is replaced. hasValue stays false, by which readers and the steps below still
    // tell a default from a written value.
    if (!value.hasValue) value.text = kOptionTable[k].defaultText;
    kOptionTable[k].read(value, parsed.options);
  }
  // The result of Find is used without a null test, so the table must keep a row named "f"; the
  // same holds for "h" below.
  const OptionValue& format = walk.found[static_cast<size_t>(Find("f") - kOptionTable)];
  // This needs the sheet name and the -m flag from the loop above, and must come before the
  // checks, as CheckSheetName compares the name with the final format.
  FollowSheetExtension(format.hasValue, parsed.options);
  const OptionSpec* const cellHeight = Find("h");
  const OptionValue& height = walk.found[static_cast<size_t>(cellHeight - kOptionTable)];
  // True for "framesheet -h", where the user probably wants help. It only chooses the wording of
  // the refusal.
  const bool bareCellHeight = height.present && !height.hasValue;
  // Thumbnails are PNG, as desktops keep them, whatever the output's name.
  if (parsed.options.thumbSize > 0 && !format.hasValue) parsed.options.format = OutputFormat::Png;
  parsed.options.inputs = std::move(walk.inputs);
  // The refusal returns before any warning is stored, so a run without input reports that alone,
  // even if it also held unknown options.
  if (parsed.options.inputs.empty()) {
    parsed.refusal = NoInput(bareCellHeight);
    return parsed;
  }

  // Unknown options come first in the list, ahead of the warnings about values.
  parsed.warnings = std::move(walk.unknown);
  // The order depends only on the constant table, so it is worked out at the first call and kept
  // for later ones.
  static const std::vector<size_t> order = CheckOrder();
  for (const size_t k : order) {
    const OptionSpec& row = kOptionTable[k];
    const OptionValue& value = walk.found[k];
    // There is nothing to check for an option that was not written or takes no value, and one with
    // an optional argument may stand bare. The rows left are those for which a missing value
    // deserves a warning.
    if (!value.present || row.argument == ArgumentKind::None || row.argument == ArgumentKind::Optional) continue;
    // Rows are compared by address, which works because both pointers lead into the same table.
    // This case comes before the general one, which would say nothing about the help that -h often
    // means elsewhere.
    if (!value.hasValue && &row == cellHeight) {
      Warn(parsed.warnings, OptionName(row.name),
           ConsoleText(Tr("the cell height takes a value (-h 180); the default is used; for the usage summary "
                          "see framesheet --help")));
    } else if (!value.hasValue) {
      Warn(parsed.warnings, OptionName(row.name),
           ConsoleText(Tr("no value (a value may not begin with -); the default is used")));
    } else if (row.check != nullptr) {
      // The check gets the text as written along with the finished options, so it can set one
      // against the other: "-j 999" was clamped to kMaxJobs by the reader, and the warning names
      // both numbers.
      row.check(value.text, parsed.options, parsed.warnings);
    }
  }
  return parsed;
}

// Each text goes through "%s" and not as the format itself, since it may hold a percent sign, as
// in the message that lists 7% among the time forms.
void PrintWarnings(const OptionWarnings& warnings) {
  for (const OptionWarning& warning : warnings) ReportProblem(warning.subject.c_str(), "%s", warning.text.c_str());
}
