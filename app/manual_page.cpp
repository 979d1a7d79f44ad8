/*
 * Builds the program's manual page as man(7) source and hands it back as one string. Most of the
 * prose lies in constant tables of sections and paragraphs, kept as plain text; the option list
 * comes from OptionTable, so a change in that table shows up in the page without an edit here.
 * ManPageText puts the parts in page order, AppendSection turns one section into requests and
 * text, and Roff escapes the table text on its way out. Requests such as .TP are added around the
 * escaped text and never pass through Roff themselves. Strings written straight into the page,
 * section titles among them, have to carry their own escapes.
 */
#include "app/manual_page.h"

#include <string>

#include "app/options.h"
#include "app/usage.h"

namespace {

// Text for man(7): backslashes doubled, every - an ASCII minus, no line starting with a dot.
std::string Roff(const std::string& text) {
  // Works on plain text exactly once: text that already carries escapes would be escaped again, so
  // \- would come out as \e\- and show a backslash on the page.
  std::string out;
  // Bytes other than these two characters pass unchanged, so UTF-8 text stays whole: the bytes of
  // its longer characters are all 0x80 or above and match neither.
  for (const char c : text) {
    if (c == '\\') {
      // A backslash starts an escape in roff. \e prints one, also inside a macro's argument, where
      // a pair of them can be reduced to one; a\b becomes a\eb.
      out += "\\e";
    } else if (c == '-') {
      // A bare - may be set as a typographic hyphen, and an option copied from the page would then
      // not be the one to type; -skipblank becomes \-skipblank.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A dot or an apostrophe at the start of a line makes roff read the line as a request and drop
  // it from the text. The zero-width \& in front prevents that: .NAME.XXXXXXXX.tmp becomes
  // \&.NAME.XXXXXXXX.tmp and looks the same on the page. Only the start of the whole text is
  // looked at, so in a text of several lines the later ones must not begin with either character.
  // Empty text stays empty.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// One paragraph of a section: plain text, or with a term a tagged paragraph (.TP), or with
// example set lines shown as typed (.nf).
struct Paragraph {
  // The pointer itself is tested, so an empty string is not the same as null: it would still open
  // a tagged paragraph, with nothing for its tag.
  const char* term;  // null for a plain paragraph
  // Must not be null, as a std::string is made from it. Plain text without roff escapes and
  // without a newline at its end, which AppendSection adds.
  const char* text;
  // Outside an example roff fills the lines, so a newline in the text counts as no more than a
  // space; with it each newline ends a line on the page. It may be combined with a term.
  bool example = false;
};

// Has to stay an aggregate. Brace initialization of a namespace-scope Section keeps the array
// behind its initializer_list alive as long as the Section; with a constructor that copies the
// list, the array would be gone once the initialization ends and the list would point at nothing.
struct Section {
  // Goes into the page without Roff, so a title with a hyphen or a backslash would need its
  // escapes written here.
  const char* title;
  std::initializer_list<Paragraph> paragraphs;
};

// Stands apart from the other sections because OPTIONS, which is generated, comes between them.
// The figures and defaults in these texts are plain literals that nothing here ties to the code
// they describe, so a change of behaviour needs a change of the text too. Adjacent literals are
// joined as they stand: each piece needs its own space at the end, or two words run together.
const Section kDescription = {
    "DESCRIPTION",
    {
        {nullptr,
         "framesheet makes a contact sheet of a video: columns x rows cells, each showing the frame a "
         "player shows at the cell's position (the last frame that begins at or before it), scaled with a "
         "Lanczos-3 filter, optionally stamped with its position and headed with the file's facts. With -m it "
         "writes one picture file per position instead. Pictures are JPEG, PNG, BMP or WebP. Every container and "
         "codec FFmpeg reads works; the input is always a file name, never a URL."},
        {nullptr,
         "Each option and each value is one word of the command line (quote a value with spaces for the "
         "shell). Only the first occurrence of an option counts. A word that begins with - is the next "
         "option, so the option before it has no value and keeps its default; a lone - is a value. Options "
         "the program does not know, and values it takes otherwise than written, are warned about on "
         "standard error with what is used instead, and the run goes on."},
        {nullptr,
         "Without -t the cells lie in the middle of equal shares of the range from -st to -ed; with -t they "
         "lie at the start, the start plus the interval, and so on up to the end, the rows being as many as "
         "that needs. A start or end outside the video is moved into it, with a warning."},
        {nullptr,
         "-w or -h alone sets the other side of the cells from the picture's aspect ratio as shown (-w 320 "
         "on a 4:3 video makes cells of 320 x 240); given both, or with -a (which fits the picture into its "
         "cell), each side is as given or its default, 30% of the video's. A size that makes cells under 8 "
         "pixels a side is warned about."},
        {nullptr,
         "TIME is written hours first as h, h:m, h:m:s or h:m:s:ms (0:1:30 is ninety seconds, 0:0:0:500 half "
         "a second); with a fraction of seconds as h:m:s.f or m:s.f (0:0:30.5, 1:30.5 is ninety and a half "
         "seconds); as a number with a unit, ms, s, m (or min) or h (250ms, 90s, 1.5m, 2h); or as a share of "
         "the video's length, from its first frame (7%). A bare number is hours, the first field of "
         "h:m:s:ms: -t 10 is ten hours, which is warned about with the form for seconds (10s); 0 is 0 in "
         "every form."},
        {nullptr,
         "Without -o the sheet is named after the input with the format's extension (clip.mp4 gives "
         "clip.jpg), in the input's folder or the -d folder; an input without extension gets one added, and "
         "no output ever replaces the input. A sheet named with -o and no -f is written in the format its "
         "extension names (sheet.png is PNG); with -f the format is -f's, and a name that says otherwise is "
         "warned about. Pictures are written under a temporary name beside their "
         "place and renamed when whole, so a run that is stopped leaves no half-written picture."},
        {"Names and existing pictures",
         "A -m prefix is a path like -o's: an absolute one (/data/shots/s_) names its own folder, a relative "
         "one is taken from the -d folder when given, else from the current folder; without a prefix the "
         "frame files are named after the input and _ in the -d folder or the input's. An existing picture "
         "is replaced whole; with -n no picture that exists is ever replaced, and a video whose sheet (with "
         "-m: its first frame file) exists is skipped, alone or in a batch, even with -force."},
        {"The header (-info)",
         "The file name; its size in MiB and bytes, its duration (h:mm:ss.mmm) and overall bit rate; the "
         "video's codec, profile, bit depth, size as shown (with the display aspect when the pixels are not "
         "square), frame rate and dynamic range (SDR, HDR10, HLG, Dolby Vision); each audio stream's codec, "
         "channels, sample rate and language. The text grows with the sheet and wraps a long name. It lies "
         "on the sheet's colour (-bg) in white or black, whichever stands out on it; -hcolbk and -hcol set "
         "its own colours."},
        {"The frame score",
         "Each frame is read as its luma on a grid 160 pixels wide. Besides blank, dark or fading (see "
         "-skipblank below), it is a blend when the frames before and after it differ while it lies near "
         "their average (a dissolve). Its score is the variance of the Laplacian of the grid (its "
         "sharpness) times an exposure weight that falls to 0 for frames nearly black or washed out, a "
         "quarter of that when fading or a blend; a blank frame scores 0."},
        {"Blank cells (-skipblank)",
         "A frame is poor when it is blank (at least 98% of its pixels within 10 levels of its mean luma: "
         "black, a flash, a title card's background), dark (a mean luma below 40) or fading (its mean "
         "luma moving steadily by 20 levels a second or more). Such a cell shows the first frame after it "
         "that is not poor, looked for frame by frame up to the next cell's position; when there is none, "
         "the last of them if it scores better by the frame score (the end of a fade in). The time stamp "
         "then shows when the frame used begins."},
        {"The best frame (-pick best)",
         "Each cell shows the frame of the highest score among those shown from its position up to a "
         "window after it, the smaller of 2 s and a third of the distance to the next cell: every frame "
         "of it when the video has no B-frames, else the frames at its start and at six times spread "
         "over it; a tie goes to the earliest. The time stamp shows the chosen frame's "
         "time. Every -j chooses the same frames."},
        {"Time stamps",
         "-fstyle box draws the text on a box of -fcolbk; outline and shadow draw the glyphs with a "
         "one-pixel outline or a shadow, in -fcolbk's colour when given, else black, or white behind dark "
         "text; plain draws the glyphs alone (the default with -fcolbk tp). -fpos puts the stamp in "
         "another corner, one free column and row from the cell's edges. -fsize auto makes the em a "
         "twelfth of the cell's height, or less where the cell is too narrow for that, at least 8 pixels. "
         "A stamp wider than the cells is warned about once."},
        {"The sheet's width (-W)",
         "The cells are the widest that let -c of them and their gaps fit the width, at the picture's "
         "aspect ratio; the pixels that do not divide evenly are split around the grid, and the header is "
         "laid out for the width. A width too small for the columns and their gaps gives the narrowest "
         "sheet, with a warning. -W plays no part with -m or -thumb."},
        {"Several inputs",
         "Every word that is not an option or an option's value is one more input, as is every further -s: "
         "framesheet clip.mp4 is framesheet -s clip.mp4, and framesheet -s *.mkv makes a sheet of every "
         "file. Several inputs are one batch by the rules of a folder below: pictures beside each video or "
         "in the -d folder, whole names where base names meet (clip.mkv.jpg, clip.ts.jpg), a video given "
         "twice captured once; -o and a -m prefix are refused with them. A word right after -m is its "
         "prefix."},
        {"A folder",
         "Given a folder, framesheet makes the pictures of every video in its tree, in the order of their "
         "paths: beside each video, or with -d OUT in the same subfolder of OUT. Pictures, sound, subtitles, "
         "text and archives are left out by their extension, and hidden names and symbolic links are not "
         "followed. Two videos of one folder that differ only in their extension keep their whole names: "
         "clip.mp4.jpg and clip.avi.jpg. A video whose picture (with -m, the file of its last cell) exists "
         "and is newer than the video is skipped; -force redoes it. -o and a -m prefix name one output and "
         "are refused for a folder. One line is printed for each video as it ends, then a summary; a video "
         "that fails is told with its reason and the batch goes on."},
        {"The terminal",
         "While the run is the terminal's foreground job, the space key cancels it before the next cell. A "
         "run started in the background (&), or stopped and continued there (Ctrl-Z, bg), leaves the "
         "terminal alone and is never stopped for it; fg gives it the key again."},
        {"What is printed",
         "The transcript (the names, the cell size, a * for each cell) goes to standard output, warnings and "
         "failures to standard error, one line each. -quiet leaves the transcript out. With -o - the picture "
         "goes to standard output and everything else to standard error. A reader of the transcript that "
         "goes away (| head -1) cuts the transcript short, not the run. In Japanese locales the classic "
         "Japanese transcript is printed, in the locale's encoding."},
    }};

// The sections after OPTIONS, printed in the order of this array; a new one needs only an entry
// here. The terms are tags of any kind, such as a status, a variable or a path, and get the same
// escaping as the texts.
const Section kAfterOptions[] = {
    {"EXIT STATUS",
     {
         {"0", "The pictures were made (in a folder: every video was done or skipped as up to date)."},
         {"1",
          "The run failed: the video could not be read, a picture could not be made or written, a cell's "
          "frame could not be had (in a folder: any video failed, or a folder could not be read)."},
         {"2", "The settings were refused before any frame was decoded: no input, a missing input, an unusable "
               "grid, an output that cannot be made."},
         {"3", "Cancelled with the space key."},
         {"128+N", "Ended by signal N (SIGINT, SIGTERM, SIGHUP); the terminal is restored and no partial file "
                   "is left."},
     }},
    {"ENVIRONMENT",
     {
         {"LC_ALL, LC_MESSAGES, LANG",
          "In Japanese locales (ja_JP.UTF-8, ja_JP.SJIS, ja_JP.eucJP) the messages are Japanese, written in "
          "the locale's encoding, and LANGUAGE is not looked at; in every other locale they are English."},
         {"FONTCONFIG_FILE, FONTCONFIG_PATH", "The font configuration in which the stamp's face is looked for."},
     }},
    {"FILES",
     {
         {"/usr/share/locale/ja/LC_MESSAGES/framesheet.mo",
          "The Japanese messages; a tree installed elsewhere and moved is looked into first (../share/locale "
          "beside the program's folder)."},
         {".NAME.XXXXXXXX.tmp",
          "A picture being written, beside the file NAME it becomes; renamed over it when whole."},
     }},
    {"EXAMPLES",
     {
         {nullptr,
          "framesheet -s holiday.mp4\n"
          "framesheet -s holiday.mp4 -c 4 -r 6 -w 320 -h 180 -a -time -f png\n"
          "framesheet -s holiday.mp4 -t 0:0:30 -d sheets\n"
          "framesheet -s holiday.mp4 -m shot -st 0:1:0 -ed 0:2:0\n"
          "framesheet -s film.mkv -info -gap 8 -bg 202020 -skipblank -time\n"
          "framesheet -s film.mkv -pick best -time -fstyle outline -fcolbk tp -fsize auto\n"
          "framesheet -s film.mkv -W 1280 -info\n"
          "framesheet -s /media/films -d /media/sheets -quiet\n"
          "framesheet -s holiday.mp4 -o - | display",
          true},
     }},
    {"SEE ALSO",
     {
         {nullptr, "ffmpeg(1), ffprobe(1), fc-match(1), fc-list(1)"},
     }},
};

// Adds to the end of page and relies on it ending with a newline, since a request counts only at
// the start of a line; it leaves page ending with one as well, so calls can follow each other.
void AppendSection(std::string& page, const Section& section) {
  // The words of a title such as EXIT STATUS need no quotes, as .SH joins its arguments with
  // spaces.
  page += std::string(".SH ") + section.title + "\n";
  bool first = true;
  for (const Paragraph& paragraph : section.paragraphs) {
    // .TP takes the next line as the tag and indents what follows it. The status 3, for example,
    // gives the lines .TP and .B 3, then its text.
    if (paragraph.term != nullptr) {
      page += ".TP\n.B " + Roff(paragraph.term) + "\n";
    } else if (!first) {
      // Parts a plain paragraph from the one before and ends the indent of a tagged one. The first
      // needs none, since .SH has already begun a paragraph.
      page += ".PP\n";
    }
    // .nf turns filling off, so the commands stay one to a line; .fi has to turn it on again, or
    // everything after the example would keep its source line breaks too.
    if (paragraph.example) {
      page += ".nf\n" + Roff(paragraph.text) + "\n.fi\n";
    } else {
      page += Roff(paragraph.text) + "\n";
    }
    // Set after tagged paragraphs as well, so a plain one that follows a tagged one gets its .PP.
    first = false;
  }
}

}  // namespace

// Makes the page anew on each call, in the order NAME, SYNOPSIS, DESCRIPTION, OPTIONS, then the
// sections of kAfterOptions. Each piece ends with a newline so that the next one's request starts
// a line.
std::string ManPageText() {
  // The fields are title, section, date, source and manual. The date is left empty, so the page
  // does not depend on the day it is made. FRAMESHEET_VERSION is joined at compile time and must
  // be a string literal; a double quote in it would end the field early.
  std::string page = ".TH FRAMESHEET 1 \"\" \"framesheet " FRAMESHEET_VERSION "\" \"User Commands\"\n";
  // Tools that index manual pages (whatis, apropos) read this section and expect one line of the
  // form name \- description, so the \- must stay.
  page += ".SH NAME\nframesheet \\- contact sheets and frame pictures from a video\n";
  // Requests and text are mixed here, so the escapes are written by hand. .br ends the line after
  // each form but the last; without it the forms would be filled into one paragraph. .IR sets its
  // arguments in italic and roman by turns with no space between, which puts the dots right
  // against VIDEO|FOLDER.
  page += ".SH SYNOPSIS\n"
          ".B framesheet\n\\-s\n.I VIDEO\n[options]\n.br\n"
          ".B framesheet\n\\-s\n.I FOLDER\n[options]\n.br\n"
          ".B framesheet\n[options]\n.I VIDEO\n.IR VIDEO|FOLDER ...\n.br\n"
          ".B framesheet\n\\-\\-help | \\-\\-version\n";
  AppendSection(page, kDescription);
  page += ".SH OPTIONS\n";
  // Options appear in the order of the table. Name, label and meaning are plain text there, the
  // name without its leading -, which is added here.
  for (const OptionSpec& option : OptionTable()) {
    // An empty label leaves the name alone in bold.
    if (option.label[0] == '\0') {
      page += ".TP\n.B \\-" + Roff(option.name) + "\n";
    } else {
      // .BI sets its arguments in bold and italic by turns and joins them without a space, so the
      // space between name and label has to lie inside the quotes: name x with label N gives .BI
      // "\-x " N, shown as -x N. The label is not quoted, so each word of it counts as an argument
      // of its own.
      page += ".TP\n.BI \"\\-" + Roff(option.name) + " \" " + Roff(option.label) + "\n";
    }
    page += Roff(option.meaning) + "\n";
  }
  // These two begin with two dashes, while the loop above puts one before each name, so they are
  // written out with their escapes.
  page += ".TP\n.B \\-\\-help\nshow the usage summary and exit\n";
  page += ".TP\n.B \\-\\-version\nshow the version and exit\n";
  for (const Section& section : kAfterOptions) AppendSection(page, section);
  return page;
}
