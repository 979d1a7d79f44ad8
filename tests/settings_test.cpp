/*
 * Runs whole command lines through ParseOptions and ReadSettings and checks the settings they
 * give, the warnings on standard error and the result. The fixture splits a line into words,
 * passes them on as argv and keeps what was printed in printed_ and warned_, while ReadSettings
 * fills settings_. These members describe the latest read only, so a test must check or copy them
 * before it reads again. The tests without the fixture call the functions for colours, times,
 * extensions and picture names directly.
 */
#include "app/settings.h"

#include "app/output_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder holding a few empty stand-ins for videos.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder path the names below would be created relative to the current folder. A
    // fatal failure in SetUp also keeps the test body from running.
    ASSERT_FALSE(folder_.path().empty());
    // The names differ in what the name rules must tell apart: an extension, none, a dot in the
    // folder only, an input that is already .jpg, a space, and a backslash inside a file name.
    for (const char* name : {"v/clip.avi", "v/clip", "my.dir/clip", "v/clip.jpg", "v/shot 1.avi", "v/a\\b.avi"}) {
      // An output stream creates a file but not its folders. Folders that already exist are no
      // error, so v may come up repeatedly.
      fs::create_directories((dir_ / name).parent_path());
      std::ofstream(dir_ / name) << "x";
    }
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Lets a path with a space pass through SplitWords as one word. A double quote inside the text
  // is not escaped and would end the stretch early.
  static std::string Quoted(const std::string& text) {
    std::string out(1, '"');
    out.append(text);
    out.push_back('"');
    return out;
  }

  // The words of a line as a shell splits them: at spaces, a double-quoted stretch kept whole.
  static std::vector<std::string> SplitWords(const std::string& line) {
    // Two flags carry the state from character to character: inWord says whether the last word is
    // still open, quoted whether a space belongs to it. Quotes are dropped and may sit in the
    // middle of a word, so a"b c"d gives the single word ab cd. A quote left open takes in the
    // rest of the line.
    std::vector<std::string> words;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') {
        quoted = !quoted;
        // A quote opens a word before any character follows, so "" gives an empty word. Cases such
        // as -w "" and -s "" depend on this to pass an empty value.
        if (!inWord) words.emplace_back();
        inWord = true;
      } else if (c == ' ' && !quoted) {
        // Only closes the word; the next one is added when its first character comes. Runs of
        // spaces and a trailing space therefore give no empty words.
        inWord = false;
      } else {
        if (!inWord) words.emplace_back();
        inWord = true;
        words.back().push_back(c);
      }
    }
    return words;
  }

  // Reads settings from the options after "framesheet -s <input>", keeping what was printed on
  // standard output and on standard error (the messages are English in the tests' C locale).
  SettingsResult Read(const std::string& input, const std::string& rest) {
    // The input is put into the line unquoted, so a path with a space must go through Quoted
    // first. An empty rest leaves just a trailing space, which adds no word.
    return ReadLine("framesheet -s " + input + " " + rest);
  }
  SettingsResult ReadLine(const std::string& raw) {
    const std::vector<std::string> words = SplitWords(raw);
    // Holds pointers into the strings of words, which must stay alive and unchanged until
    // ReadSettings has returned. There is no null entry at the end; the count passed along marks
    // it.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // GoogleTest allows one capture per stream at a time, so both must be fetched below before the
    // next read starts its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SettingsResult result = ReadSettings(ParseOptions(static_cast<int>(argv.size()), argv.data()), settings_);
    warned_ = testing::internal::GetCapturedStderr();
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }

  // Must stay declared before dir_, whose initialiser calls folder_.path(): members are
  // initialised in the order of declaration.
  TempFolder folder_;
  const fs::path dir_ = folder_.path();
  // Kept between reads of one test and never reset by ReadLine, so after a refusal it may still
  // hold values of an earlier read. Each test starts with a fresh one, because GoogleTest builds a
  // new fixture object per test.
  CaptureSettings settings_;
  std::string printed_;
  std::string warned_;
};

}  // namespace

TEST_F(SettingsTest, NoInputIsRefusedWithAHint) {
  const std::string hint =
      "framesheet: no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help\n";
  // An -s gives no input when the line ends, when its value is empty, or when the next word begins
  // with a dash, as in -s -c 3. The last case has a program path with a space: it counts as the
  // program's name, not as an input, and the message still says framesheet.
  const struct {
    std::string raw;
    std::string err;
  } cases[] = {
      {"framesheet", hint},
      {"framesheet -s", hint},
      {"framesheet -s \"\"", hint},
      {"framesheet -s -c 3", hint},
      {"framesheet -s \"\" \"\"", hint},
      {"\"/my bin/framesheet\" -c 3", hint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadLine(c.raw), SettingsResult::Refused) << c.raw;
    EXPECT_EQ(printed_, "") << c.raw;
    EXPECT_EQ(warned_, c.err) << c.raw;
    // A refusal for want of an input comes before an output name is derived.
    EXPECT_TRUE(settings_.outputPath.IsEmpty());
  }
}

// Every word that is no option's value, and every -s, is one more input; one input is a run of
// its own, several are one batch, which takes no single output name.
TEST_F(SettingsTest, WordsAreInputsAndSeveralAreOneBatch) {
  const std::string clip = Path("v/clip.avi");
  // The batch column is checked for refused lines too: naming the same clip twice already makes a
  // batch, and -o is then refused because of it. A missing file among several inputs does not
  // refuse the run, while a single missing one does. A bare -m sets no common prefix and leaves -o
  // without a part to play, so the last line is accepted.
  const struct {
    std::string raw;
    SettingsResult result;
    bool batch;
    std::string err;
  } cases[] = {
      {"framesheet " + clip, SettingsResult::Accepted, false, ""},
      {"framesheet -c 2 " + clip + " -time", SettingsResult::Accepted, false, ""},
      {"framesheet " + clip + " -s " + Path("v/clip"), SettingsResult::Accepted, true, ""},
      {"framesheet -s " + clip + " -s " + Path("v/none.avi"), SettingsResult::Accepted, true, ""},
      {"framesheet clip.avi", SettingsResult::Refused, false, "framesheet: clip.avi: no such file\n"},
      {"framesheet " + clip + " " + clip + " -o a.jpg", SettingsResult::Refused, true,
       "framesheet: -o: several inputs: each of them gets a sheet of its own, so -o cannot name one; refused "
       "(-d chooses where the sheets go)\n"},
      {"framesheet " + clip + " " + clip + " -m shot", SettingsResult::Refused, true,
       "framesheet: -m: several inputs: the frame files of each of them are named after it, so -m cannot give "
       "them one prefix; refused\n"},
      {"framesheet " + clip + " " + clip + " -m -o a.jpg", SettingsResult::Accepted, true, ""},
  };
  for (const auto& c : cases) {
    // The flag would otherwise carry over from the case before: the refused clip.avi, which
    // expects false, comes right after a batch.
    settings_.batch = false;
    EXPECT_EQ(ReadLine(c.raw), c.result) << c.raw;
    EXPECT_EQ(settings_.batch, c.batch) << c.raw;
    EXPECT_EQ(warned_, c.err) << c.raw;
  }
}

TEST_F(SettingsTest, MissingInputIsRefused) {
  EXPECT_EQ(Read("x.avi", "-c 2"), SettingsResult::Refused);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(warned_, "framesheet: x.avi: no such file\n");
  // Still the initial value of the fixture's fresh settings_; had -c been read, this would be 2.
  EXPECT_EQ(settings_.columns, 0);  // nothing else was read
}

TEST_F(SettingsTest, DirectoryCountsAsExisting) {
  EXPECT_TRUE(FileExists(dir_.c_str()));
  EXPECT_TRUE(FileExists(Path("v/clip").c_str()));
  EXPECT_FALSE(FileExists(Path("v/none").c_str()));
}

TEST_F(SettingsTest, Defaults) {
  ASSERT_EQ(Read(Path("v/clip.avi"), ""), SettingsResult::Accepted);
  EXPECT_EQ(printed_, "");
  const CaptureSettings& s = settings_;
  EXPECT_EQ(s.format, OutputFormat::Jpeg);
  EXPECT_EQ(s.quality, 85);
  EXPECT_FALSE(s.progressive);
  // The default cell is 30 percent rather than 30 pixels: the number and its percent flag only
  // have a meaning together.
  EXPECT_EQ(s.cellWidth, 30);
  EXPECT_TRUE(s.cellWidthPercent);
  EXPECT_EQ(s.cellHeight, 30);
  EXPECT_TRUE(s.cellHeightPercent);
  EXPECT_EQ(s.columns, 5);
  EXPECT_EQ(s.rows, 3);
  EXPECT_FALSE(s.keepAspect);
  EXPECT_FALSE(s.singleFrames);
  EXPECT_FALSE(s.drawTime);
  // Zero is a setting of its own for two of these: an end of 0 is the end of the video, and an
  // interval of 0 spreads the cells evenly.
  EXPECT_EQ(s.startMs, 0);
  EXPECT_EQ(s.endMs, 0);
  EXPECT_EQ(s.intervalMs, 0);
  EXPECT_STREQ(s.fontFace.c_str(), "ＭＳ Ｐゴシック");
  EXPECT_EQ(s.fontSize, 9);
  EXPECT_EQ(s.textColour, 0xFFFFFFu);
  EXPECT_EQ(s.backColour, 0u);
  // Lower bounds only, so larger buffers pass as well.
  EXPECT_GE(s.inputPath.capacity(), 511);
  EXPECT_GE(s.prefix.capacity(), 255);
}

TEST_F(SettingsTest, OptionValuesAndLimits) {
  // Each row names the field it checks through a pointer to member. The quoted values start with a
  // space because a word that begins with a dash is not taken as a value. A bare time counts
  // hours: -t 10 is 10 * 3600000 = 36000000 ms, while 0:1:30 is 60000 + 30000 = 90000.
  const struct {
    const char* options;
    int32_t CaptureSettings::*field;
    int32_t expected;
  } ints[] = {
      {"-c 0", &CaptureSettings::columns, 1},      {"-c \" -4\"", &CaptureSettings::columns, 1},
      {"-c 8", &CaptureSettings::columns, 8},      {"-r 0", &CaptureSettings::rows, 1},
      {"-r \" -2\"", &CaptureSettings::rows, 1},   {"-r x", &CaptureSettings::rows, 1},
      {"-q 0", &CaptureSettings::quality, 1},      {"-q 250", &CaptureSettings::quality, 100},
      {"-q x", &CaptureSettings::quality, 1},      {"-q 100", &CaptureSettings::quality, 100},
      {"-q \" -5\"", &CaptureSettings::quality, -5},  // passed on as it stands
      {"-w 160", &CaptureSettings::cellWidth, 160}, {"-w 25*", &CaptureSettings::cellWidth, 25},
      {"-w *", &CaptureSettings::cellWidth, 0},    {"-w 50%", &CaptureSettings::cellWidth, 50},
      {"-w \"\"", &CaptureSettings::cellWidth, 0}, {"-h 72*", &CaptureSettings::cellHeight, 72},
      {"-fsize 14", &CaptureSettings::fontSize, 14},
      {"-st 0:1:30", &CaptureSettings::startMs, 90000}, {"-ed 0:2", &CaptureSettings::endMs, 120000},
      {"-t 0:0:10", &CaptureSettings::intervalMs, 10000}, {"-t 10", &CaptureSettings::intervalMs, 36000000},
      {"-c 65535 -r 32768", &CaptureSettings::rows, 32768},  // 2147450880 cells still count
  };
  for (const auto& c : ints) {
    // Stops at the first line that is not accepted, since the field compared next could then be
    // left from an earlier case.
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(settings_.*c.field, c.expected) << c.options;
  }
  // A star marks a percentage and a percent sign does not: 25* sets the flag, 50% leaves 50 as
  // pixels. An empty width also clears the flag, although it is set by default.
  const struct {
    const char* options;
    bool CaptureSettings::*field;
    bool expected;
  } flags[] = {
      {"-w 160", &CaptureSettings::cellWidthPercent, false}, {"-w 25*", &CaptureSettings::cellWidthPercent, true},
      {"-w *", &CaptureSettings::cellWidthPercent, true},    {"-w 50%", &CaptureSettings::cellWidthPercent, false},
      {"-w \"\"", &CaptureSettings::cellWidthPercent, false}, {"-h 9", &CaptureSettings::cellHeightPercent, false},
      {"-a", &CaptureSettings::keepAspect, true},            {"-p", &CaptureSettings::progressive, true},
      {"-time", &CaptureSettings::drawTime, true},           {"-t 1", &CaptureSettings::drawTime, false},
      {"-m", &CaptureSettings::singleFrames, true},
  };
  // settings_ is shared by the cases, so the order adds to the check: -t 1 follows -time and
  // expects drawTime to be false again.
  for (const auto& c : flags) {
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(settings_.*c.field, c.expected) << c.options;
  }
}

TEST_F(SettingsTest, FormatNames) {
  // Format names are read without regard to case, and an unknown one falls back to JPEG. An -f
  // without a value counts as not given, so in -f -o x.png the name decides. With -m the name
  // after -o is left out of it, hence JPEG for the last case.
  const struct {
    const char* options;
    OutputFormat format;
  } cases[] = {{"-f BMP", OutputFormat::Bmp}, {"-f Png", OutputFormat::Png}, {"-f jpeg", OutputFormat::Jpeg},
               {"-f gif", OutputFormat::Jpeg}, {"", OutputFormat::Jpeg},     {"-f", OutputFormat::Jpeg},
               // Without -f the sheet's name decides, as every picture tool reads it.
               {"-o x.png", OutputFormat::Png},         {"-o x.BMP", OutputFormat::Bmp},
               {"-o x.jpeg", OutputFormat::Jpeg},       {"-o x.webp", OutputFormat::Webp},
               {"-o x.dib", OutputFormat::Bmp},         {"-o x.gif", OutputFormat::Jpeg},
               {"-o x", OutputFormat::Jpeg},            {"-o -", OutputFormat::Jpeg},
               {"-f bmp -o x.png", OutputFormat::Bmp},  {"-f -o x.png", OutputFormat::Png},
               {"-m -o x.png", OutputFormat::Jpeg}};
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(settings_.format, c.format) << c.options;
  }
  // The extension comes without its dot, and JPEG is always written as jpg, even where the user
  // said jpeg.
  EXPECT_STREQ(ExtensionOf(OutputFormat::Bmp), "bmp");
  EXPECT_STREQ(ExtensionOf(OutputFormat::Jpeg), "jpg");
  EXPECT_STREQ(ExtensionOf(OutputFormat::Png), "png");
}

TEST_F(SettingsTest, GridBeyondThirtyTwoBitsIsRefused) {
  // The product of columns and rows must fit a signed 32-bit number. 46341 * 46341 is 2147488281
  // and 65536 * 32768 is 2147483648, just one above the largest value, 2147483647.
  for (const char* options : {"-c 46341 -r 46341", "-c 2147483647 -r 2", "-c 65536 -r 32768"}) {
    EXPECT_EQ(Read(Path("v/clip.avi"), options), SettingsResult::Refused) << options;
  }
  // Each read replaces warned_, so this is the message for the last pair only.
  EXPECT_EQ(warned_, "framesheet: the grid 65536 x 32768 is too large\n");
}

TEST_F(SettingsTest, Colours) {
  // Colours are written RRGGBB but kept with red in the lowest byte: ff0000 becomes 0x0000FF and
  // 000080 becomes 0x800000. When no number can be read each option has its own default, white for
  // the text and black for the background. The word tp, in either case, gives the background a
  // value of its own.
  const struct {
    const char* options;
    uint32_t text, back;
  } cases[] = {
      {"-fcol 00ff00", 0x00FF00, 0},
      {"-fcol ff0000 -fcolbk 000080", 0x0000FF, 0x800000},
      {"-fcolbk TP", 0xFFFFFF, kTransparentColour},
      {"-fcolbk tp", 0xFFFFFF, kTransparentColour},
      {"-fcol zz -fcolbk ffffffff", 0xFFFFFF, 0xFFFFFF},  // no number: the default
      {"-fcol \"\" -fcolbk zz", 0xFFFFFF, 0},
      {"-fcol 00ff00zz", 0x00FF00, 0},  // the leading number counts
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(settings_.textColour, c.text) << c.options;
    EXPECT_EQ(settings_.backColour, c.back) << c.options;
  }
}

TEST(HexColour, ReadsLikeHexScan) {
  // The leading hexadecimal digits make a number, its low 24 bits are kept, and the first and
  // third bytes change places: 123456 becomes 0x563412. A short number is filled with zeros on the
  // left, so ff is 0000ff and gives 0xFF0000. Reading stops at the first other character, as at
  // the g of abcdefg. The word tp means nothing here and reads as 0.
  const struct {
    const char* text;
    uint32_t colour;
  } cases[] = {
      {"ffffff", 0xFFFFFF}, {"ff0000", 0x0000FF}, {"00ff00", 0x00FF00}, {"0000ff", 0xFF0000},
      {"123456", 0x563412}, {"0x123456", 0x563412}, {"  0X1a2B3c", 0x3C2B1A}, {"0", 0},
      {"ff", 0xFF0000},     {"abcdefg", 0xEFCDAB}, {"1234567890abcdef", 0xEFCDAB},  // only the low 24 bits
      {"-1", 0xFFFFFF},     {"0xg", 0},           {"", 0},           {"g12", 0},   {"tp", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadHexColour(c.text), c.colour) << c.text;
}

TEST(ParseTime, FieldsHoursFirst) {
  // Fields are hours, minutes, seconds and milliseconds, and a fifth is ignored. An empty field
  // ends the reading, so 1::30 is one hour and the 30 is lost; a fraction is dropped.
  // 596:31:23:647 adds up to 2145600000 + 1860000 + 23000 + 647 = 2147483647, the largest value,
  // and one more millisecond wraps to the smallest.
  const struct {
    const char* text;
    int32_t ms;
  } cases[] = {
      {"10", 36000000},      {"1:30", 5400000},    {"0:1:30", 90000}, {"0:0:0:500", 500},
      {"1::30", 3600000},    {":30", 0},           {"0:0:1.5", 1000}, {"0", 0},
      {"", 0},               {"0:0:1:2:3", 1002},  {"x", 0},          {"0:0:0:-5", -5},
      {"596:31:23:647", INT32_MAX},
      {"596:31:23:648", INT32_MIN},  // the sum wraps modulo 2^32
      {"99999999999", static_cast<int32_t>(static_cast<uint32_t>(TextToInt("99999999999")) * 3600000u)},
  };
  for (const auto& c : cases) {
    TextBuffer t;
    t.Assign(c.text);
    EXPECT_EQ(ParseTime(t), c.ms) << c.text;
  }
}

// Times as people write them, beside the clock form: a unit, seconds with a fraction, a share
// of the video's length. A bare number stays hours, the clock form's first field.
TEST(ReadTime, FormsAndWhatTheyMean) {
  // A share counts ten-thousandths of a percent, so 12.5% is 125000, and -1 means that no share
  // was given. A fraction in the last of two or three fields makes that field seconds: 1:30.5 is a
  // minute and 30.5 seconds, 90500 ms, while 1:30 is an hour and a half. Past the millisecond
  // digits are cut off, not rounded: 1.2345s is 1234.
  const struct {
    const char* text;
    int32_t ms;
    int32_t share;
    TimeForm form;
  } cases[] = {
      {"90s", 90000, -1, TimeForm::WithUnit},        {"1.5m", 90000, -1, TimeForm::WithUnit},
      {"1.5min", 90000, -1, TimeForm::WithUnit},     {"2h", 7200000, -1, TimeForm::WithUnit},
      {"250ms", 250, -1, TimeForm::WithUnit},        {"0.0005s", 0, -1, TimeForm::WithUnit},
      {"1.2345s", 1234, -1, TimeForm::WithUnit},     {"0:0:30.5", 30500, -1, TimeForm::Clock},
      {"1:30.5", 90500, -1, TimeForm::Clock},        {"1:0:0.25", 3600250, -1, TimeForm::Clock},
      {"0:1:30", 90000, -1, TimeForm::Clock},        {"1:30", 5400000, -1, TimeForm::Clock},
      {"0:0:0:500", 500, -1, TimeForm::Clock},       {"7%", 0, 70000, TimeForm::Share},
      {"12.5%", 0, 125000, TimeForm::Share},         {"100%", 0, 1000000, TimeForm::Share},
      {"0%", 0, 0, TimeForm::Share},                 {"10", 36000000, -1, TimeForm::Bare},
      {"1.5", 3600000, -1, TimeForm::Bare},          {"0", 0, -1, TimeForm::Bare},
      {"1:2:3:4.5", 3723004, -1, TimeForm::NotATime},  {"30.5:1", 108060000, -1, TimeForm::NotATime},
      {"1001%", static_cast<int32_t>(3603600000u), -1, TimeForm::NotATime},
      {"5x", 18000000, -1, TimeForm::NotATime},      {"s", 0, -1, TimeForm::NotATime},
      {"1.s", 3600000, -1, TimeForm::NotATime},      {"", 0, -1, TimeForm::NotATime},
      // A unit's milliseconds wrap modulo 2^32 as the clock form's do.
      {"4294968s", 704, -1, TimeForm::WithUnit},
  };
  for (const auto& c : cases) {
    const TimeValue value = ReadTime(c.text);
    // Also checked for text that is not a time, where ms holds the value used instead, read as the
    // clock form: 5x is five hours, 18000000.
    EXPECT_EQ(value.ms, c.ms) << c.text;
    EXPECT_EQ(value.share, c.share) << c.text;
    EXPECT_EQ(value.form, c.form) << c.text;
  }
}

TEST_F(SettingsTest, SheetNames) {
  const std::string v = Path("v");
  // Without -o the sheet takes the input's stem and the format's extension, in the input's folder
  // or the one given by -d. A dot in a folder name does not count as an extension, so my.dir/clip
  // becomes my.dir/clip.jpg, and a slash at the end of -d is not doubled. With -o the name stands
  // and -d has no effect.
  const struct {
    std::string input, options, output;
  } cases[] = {
      {Path("v/clip.avi"), "", v + "/clip.jpg"},
      {Path("v/clip.avi"), "-f png", v + "/clip.png"},
      {Path("v/clip.avi"), "-d /out -f bmp", "/out/clip.bmp"},
      {Path("v/clip.avi"), "-o a.png", "a.png"},  // used as given
      {Path("v/clip.avi"), "-o a.png -d /out", "a.png"},
      {Path("v/clip"), "", v + "/clip.jpg"},  // no extension: one is appended
      {Path("my.dir/clip"), "", Path("my.dir/clip") + ".jpg"},
      {Path("v/clip"), "-d /o.d", "/o.d/clip.jpg"},
      {Path("v/clip"), "-d /o/", "/o/clip.jpg"},
      // Only '/' separates folders: a '\\' is part of the file name.
      {Path("v/a\\b.avi"), "", v + "/a\\b.jpg"},
      {Path("v/a\\b.avi"), "-d /out", "/out/a\\b.jpg"},
      {Quoted(Path("v/shot 1.avi")), "", v + "/shot 1.jpg"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(c.input, c.options), SettingsResult::Accepted) << c.input << " " << c.options;
    EXPECT_STREQ(settings_.outputPath.c_str(), c.output.c_str()) << c.input << " " << c.options;
  }
}

TEST_F(SettingsTest, FrameNames) {
  const std::string v = Path("v");
  // outputPath is outputDir and prefix joined by a slash, with none added when the folder is empty
  // or is the root: / and s_ give /s_. Folders inside a prefix move to outputDir, so sub/s_ under
  // /out becomes /out/sub and s_. A bare -m uses the video's folder and its stem with an
  // underscore.
  const struct {
    std::string input, options, outputDir, prefix, outputPath;
  } cases[] = {
      {Path("v/clip.avi"), "-m", v, "clip_", v + "/clip_"},
      {Path("v/clip.avi"), "-m -d /out", "/out", "clip_", "/out/clip_"},
      {Path("my.dir/clip"), "-m", Path("my.dir"), "clip_", Path("my.dir/clip_")},
      // A prefix is taken like -o: from the current folder, or the -d folder; an absolute one
      // names its own folder.
      {Path("v/clip.avi"), "-m shot", "", "shot", "shot"},
      {Path("v/clip.avi"), "-m x -o a.png", "", "x", "x"},  // -o is ignored
      {Path("v/clip.avi"), "-m shot -d /out", "/out", "shot", "/out/shot"},
      {Path("v/clip.avi"), "-m sub/s_ -d /out", "/out/sub", "s_", "/out/sub/s_"},
      {Path("v/clip.avi"), "-m /data/shots/s_ -d /out", "/data/shots", "s_", "/data/shots/s_"},
      {Path("v/clip.avi"), "-m /s_", "/", "s_", "/s_"},
      // Only '/' separates folders: a '\\' is part of the file name.
      {Path("v/a\\b.avi"), "-m", v, "a\\b_", v + "/a\\b_"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(c.input, c.options), SettingsResult::Accepted) << c.options;
    EXPECT_STREQ(settings_.outputDir.c_str(), c.outputDir.c_str()) << c.options;
    EXPECT_STREQ(settings_.prefix.c_str(), c.prefix.c_str()) << c.options;
    EXPECT_STREQ(settings_.outputPath.c_str(), c.outputPath.c_str()) << c.options;
  }
}

TEST_F(SettingsTest, InputWithoutDirectory) {
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the function at once and later tests would run in the wrong
  // folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir_ / "v");
  const SettingsResult sheet = Read("clip.avi", "");
  // Copied, since the next read writes its own name into settings_.
  const std::string sheetName = settings_.outputPath.c_str();
  const SettingsResult frames = Read("clip.avi", "-m");
  fs::current_path(saved);
  ASSERT_EQ(sheet, SettingsResult::Accepted);
  EXPECT_EQ(sheetName, "clip.jpg");
  ASSERT_EQ(frames, SettingsResult::Accepted);
  EXPECT_STREQ(settings_.outputDir.c_str(), "");
  EXPECT_STREQ(settings_.outputPath.c_str(), "clip_");
}

TEST_F(SettingsTest, SheetThatIsTheInputIsRefused) {
  const std::string input = Path("v/clip.jpg");
  EXPECT_EQ(Read(input, ""), SettingsResult::Refused);  // the derived name is the input's own
  EXPECT_EQ(warned_, "framesheet: " + input + ": the output is the input file; refused\n");
  // Another spelling of the same file, so comparing the two paths as text would not find it.
  EXPECT_EQ(Read(Path("v/clip.avi"), "-o " + Path("v/../v/clip.avi")), SettingsResult::Refused);
  // A hard link has a path of its own even once it is resolved; only the identity of the file on
  // disk shows that writing it would overwrite the video.
  fs::create_hard_link(Path("v/clip.avi"), Path("v/link.png"));
  EXPECT_EQ(Read(Path("v/clip.avi"), "-o " + Path("v/link.png")), SettingsResult::Refused);
  EXPECT_EQ(Read(input, "-f png"), SettingsResult::Accepted);
  EXPECT_EQ(Read(input, "-m"), SettingsResult::Accepted);  // frame files carry a number
}

TEST(SheetExtension, NeverKeepsTheNameAsItIs) {
  // Only the part after the last slash is searched for a dot, and what follows its last dot is
  // replaced. Because a backslash does not separate folders, a\my.dir\clip is a single name that
  // is cut at my. A name that ends in a dot gets the extension without a second dot.
  const struct {
    const char* path;
    const char* named;
  } cases[] = {{"clip.avi", "clip.jpg"}, {"clip", "clip.jpg"}, {"a/my.dir/clip", "a/my.dir/clip.jpg"},
               {"a\\my.dir\\clip", "a\\my.jpg"}, {"a\\b.c/d", "a\\b.c/d.jpg"},  // '\\' is part of a name
               {"clip.", "clip.jpg"}, {"a.b/.avi", "a.b/.jpg"}};
  for (const auto& c : cases) EXPECT_EQ(WithSheetExtension(c.path, OutputFormat::Jpeg), c.named) << c.path;
}

// The names a batch gives a video's pictures, read back to the stems they may belong to.
TEST(PictureNames, TellTheStemsTheyMayBelongTo) {
  // The whole name before the extension comes first, then what is left without a frame number, a
  // sprite number or _cells. clip_0012.webp may belong to a video clip_0012 or be a frame of clip,
  // so both are listed. For _0001.jpg nothing would remain in front of the number, so only the
  // full stem counts.
  const struct {
    const char* name;
    std::vector<std::string> stems;
  } cases[] = {
      {"clip.jpg", {"clip"}},
      {"clip.mp4.png", {"clip.mp4"}},
      {"clip_0012.webp", {"clip_0012", "clip"}},
      {"clip-003.bmp", {"clip-003", "clip"}},
      {"clip.vtt", {"clip"}},
      {"clip_cells.json", {"clip_cells", "clip"}},
      {"clip_012.jpg", {"clip_012"}},    // a frame file's number has four digits or more
      {"clip-12.jpg", {"clip-12"}},      // a sprite sheet's three or more
      {"_0001.jpg", {"_0001"}},
      {"clip.JPG", {}},  // written in lower case only
      {"clip.gif", {}},
      {"clip.mp4", {}},
      {"clip", {}},
      {".jpg", {}},
  };
  // Vectors are compared element by element, so the order of the stems is part of the check.
  for (const auto& c : cases) EXPECT_EQ(StemsPictureMayBeOf(c.name), c.stems) << c.name;
}

// A time finer than the least there is reads as 0; where 0 means something else than a short
// time (-t: an even spread, -ed: the end of the video) the least is used, with a warning. A
// start of 0 is as short a start as any.
TEST_F(SettingsTest, ATimeBelowTheLeastIsNotTakenForZero) {
  // The least share is 1, which is 0.0001%; 0.00001% is a tenth of that and would read as 0, so it
  // is raised to 1. A value above the least is only cut, as 1.5ms to 1, without a warning. Zeros
  // written as zeros, such as 0ms and 0.000s, keep their special meaning and are not warned about
  // either.
  const struct {
    std::string options;
    int32_t intervalMs, intervalShare, endMs, endShare, startMs;
    std::string warning;
  } cases[] = {
      {"-t 0.0001ms", 1, -1, 0, -1, 0, "-t: 0.0001ms is less than 1ms, and 0 is an even spread of the cells; 1ms is used"},
      {"-t 0:0:0.0004", 1, -1, 0, -1, 0, "-t: 0:0:0.0004 is less than 1ms, and 0 is an even spread of the cells; 1ms is used"},
      {"-t 0.00001%", 0, 1, 0, -1, 0, "-t: 0.00001% is less than 0.0001%, and 0 is an even spread of the cells; 0.0001% is used"},
      {"-ed 0.5ms", 0, -1, 1, -1, 0, "-ed: 0.5ms is less than 1ms, and 0 is the end of the video; 1ms is used"},
      {"-t 1.5ms -ed 0.0001%", 1, -1, 0, 1, 0, ""},
      {"-t 0ms -ed 0.000s -st 0.5ms", 0, -1, 0, -1, 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(settings_.intervalMs, c.intervalMs) << c.options;
    EXPECT_EQ(settings_.intervalShare, c.intervalShare) << c.options;
    EXPECT_EQ(settings_.endMs, c.endMs) << c.options;
    EXPECT_EQ(settings_.endShare, c.endShare) << c.options;
    EXPECT_EQ(settings_.startMs, c.startMs) << c.options;
    EXPECT_EQ(warned_, c.warning.empty() ? "" : "framesheet: " + c.warning + "\n") << c.options;
  }
}

// Values the run takes otherwise than written are warned about, once each, on standard error;
// the run goes on with what the warning says is used.
TEST_F(SettingsTest, WarnsAboutValuesItCannotUseAsWritten) {
  // Has no extension, so each case adds the one it needs; the full path then appears again in the
  // expected message.
  const std::string out = Path("v/out");
  // A bare number is taken as hours, and the warning offers the seconds that may have been meant:
  // -t 10 is used as 10:00:00:000. Zero is the same in any unit, so 0, 00 and 0.0 pass in silence,
  // whereas 0.5 loses its fraction, becomes 0 and is warned about. -h sets the cell height and
  // does not ask for help, which is why its message points to --help.
  const struct {
    std::string options;
    std::string warning;  // empty: none
  } cases[] = {
      {"-c 4 -r 2 -q 90 -st 0:1:30 -ed 1:0:0:500 -w 25* -h 100 -fcol 00ff00 -fcolbk tp -f PNG -j 2", ""},
      {"-a -p -time -info -skipblank -quiet -force -m shot -gap 2 -bg 202020 -deint on", ""},
      {"-o " + out + ".jpg -f jpeg", ""},
      {"-o " + out + ".PNG -f png", ""},
      {"-o " + out + ".tmp", ""},  // no picture format named
      {"-m -o " + out + ".png", ""},  // -o plays no part with -m
      {"--columns 4", "--columns: unknown option, ignored; did you mean -c?"},
      {"-zz 3", "-zz: unknown option, ignored"},
      {"-c4", "-c4: unknown option, ignored; did you mean -c 4?"},
      {"-fsise 12", "-fsise: unknown option, ignored; did you mean -fsize?"},
      {"-zz 1 -zz 2", "-zz: unknown option, ignored"},  // once
      {"-c abc", "-c: \"abc\" is not a number; 1 is used"},
      {"-r 3x", "-r: \"3x\" is not a number; 3 is used"},
      {"-c 0", "-c: 0 is out of range (at least 1); 1 is used"},
      {"-q 500", "-q: 500 is out of range (1 to 100); 100 is used"},
      {"-q 0", "-q: 0 is out of range (1 to 100); 1 is used"},
      {"-q \" -5\"", "-q: \" -5\" is not a number; 1 is used"},
      {"-w 50%", "-w: \"50%\" is not a size (N pixels or N* percent); 50 is used"},
      {"-st 0:0:1.5 -ed 1:30.5 -t 90s", ""},
      {"-st 7% -ed 250ms -t 1.5m", ""},
      {"-st 1.5x", "-st: \"1.5x\" is not a time (h:m:s:ms, h:m:s.f, 90s, 1.5m, 250ms, 7%); 1:00:00:000 is used"},
      {"-t 1:2:3:4:5", "-t: \"1:2:3:4:5\" is not a time (h:m:s:ms, h:m:s.f, 90s, 1.5m, 250ms, 7%); 1:02:03:004 is used"},
      {"-t 10", "-t: 10 is 10:00:00:000; for 10 seconds write 10s"},
      {"-ed 2.5", "-ed: 2.5 is 2:00:00:000; for 2.5 seconds write 2.5s"},
      {"-t 0.5", "-t: 0.5 is 0:00:00:000; for 0.5 seconds write 0.5s"},  // read as 0, yet not written as 0
      {"-st 0 -ed 0 -t 0", ""},
      {"-st 00 -ed 0.0 -t 0.000", ""},
      {"-fcol zzz", "-fcol: \"zzz\" is not a colour (RRGGBB, hexadecimal); ffffff is used"},
      {"-fcolbk red", "-fcolbk: \"red\" is not a colour (RRGGBB, hexadecimal); 000000 is used"},
      // The header's colours keep their defaults, the sheet's colour and one that stands out on it.
      {"-hcol zz", "-hcol: \"zz\" is not a colour (RRGGBB, hexadecimal); ffffff is used"},
      {"-hcol zz -bg eeeeee", "-hcol: \"zz\" is not a colour (RRGGBB, hexadecimal); 000000 is used"},
      {"-hcol zz -hcolbk ffff00", "-hcol: \"zz\" is not a colour (RRGGBB, hexadecimal); 000000 is used"},
      {"-hcolbk tp -bg 202020", "-hcolbk: \"tp\" is not a colour (RRGGBB, hexadecimal); 202020 is used"},
      {"-f gif", "-f: \"gif\" is not a format framesheet writes (jpg, png, bmp, webp); JPEG is written"},
      {"-f webp -o " + out + ".jpg", out + ".jpg: the name's extension is for JPEG, but WebP is written"},
      {"-o " + out + ".png", ""},  // written as PNG
      {"-f jpg -o " + out + ".png", out + ".png: the name's extension is for PNG, but JPEG is written"},
      {"-f bmp -o " + out + ".gif", out + ".gif: the name's extension is for GIF, but BMP is written"},
      {"-ed -c 2", "-ed: no value (a value may not begin with -); the default is used"},
      {"-c 2 -h", "-h: the cell height takes a value (-h 180); the default is used; for the usage summary see framesheet --help"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Path("v/clip.avi"), c.options), SettingsResult::Accepted) << c.options;
    EXPECT_EQ(printed_, "") << c.options;
    // Compares the whole of standard error, so a second or repeated warning fails the case as much
    // as a missing one.
    EXPECT_EQ(warned_, c.warning.empty() ? "" : "framesheet: " + c.warning + "\n") << c.options;
  }
}
