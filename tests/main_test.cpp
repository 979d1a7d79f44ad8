// Runs the built program and checks what it prints and how it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/completion.h"
#include "app/manual_page.h"
#include "app/sandbox.h"
#include "app/usage.h"
#include "support/files.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// Runs the program in directory with the arguments.
ProcessResult RunIn(const std::vector<std::string>& arguments, const fs::path& directory) {
  // Leaves the locale to RunProgram's default; tests that compare localized text call RunProgram
  // themselves.
  return RunProgram(arguments, directory.string());
}

// Gives each test a scratch folder with v/clip.avi, a text file under a video's name. It exists,
// so the checks on the settings accept it as an input, but opening it as a video fails.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    fs::create_directories(dir_ / "v");
    std::ofstream(dir_ / "v" / "clip.avi") << "not really a video";
  }

  TempFolder folder_;
  // Initialised from folder_, so it must stay declared after it.
  const fs::path dir_ = folder_.path();
};

}  // namespace

TEST_F(ProgramTest, RefusedSettingsEndWithStatusTwo) {
  // The absolute path of the file the case below passes as v/clip.avi: the two spellings differ,
  // so the refusal cannot come from comparing the words as typed.
  const std::string clip = (dir_ / "v" / "clip.avi").string();
  const std::string hintJa =
      "framesheet: 入力動画が指定されていません。使い方: framesheet -s 動画 [オプション]、詳しくは framesheet --help\n";
  const std::string hintEn =
      "framesheet: no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help\n";
  // In Japanese locales the classic transcript's line stays on standard output; in English
  // every refusal is one line on standard error.
  const struct {
    std::vector<std::string> arguments;
    std::string outJa, errJa, errEn;
  } cases[] = {
      {{}, "入力ファイル名を指定してください\n", hintJa, hintEn},
      {{"-c", "4"}, "入力ファイル名を指定してください\n", hintJa, hintEn},
      // -h is the cell height; alone it is told so, with the way to --help.
      {{"-h"}, "入力ファイル名を指定してください\n",
       "framesheet: -h はセルの高さで、値をとります (-h 180)。使い方: framesheet -s 動画 [オプション]、詳しくは framesheet --help\n",
       "framesheet: -h is the cell height and takes a value (-h 180); usage: framesheet -s VIDEO [options]; see framesheet --help\n"},
      {{"x.avi"}, "x.avi が存在しません\n", "", "framesheet: x.avi: no such file\n"},  // a word is an input
      {{"-s", "x.avi"}, "x.avi が存在しません\n", "", "framesheet: x.avi: no such file\n"},
      {{"-s", "v/clip.avi", "-o", clip}, "", "framesheet: " + clip + ": 出力が入力ファイルと同じです。書き込みません\n",
       "framesheet: " + clip + ": the output is the input file; refused\n"},
      {{"-s", "v/clip.avi", "-c", "50000", "-r", "50000"}, "", "framesheet: 50000 x 50000 のグリッドは大きすぎます\n",
       "framesheet: the grid 50000 x 50000 is too large\n"},
  };
  // Each case runs in three Japanese and three other locales, all ending with status 2. The grid
  // of 50000 x 50000 would be 2,500,000,000 cells, more than a signed 32-bit integer holds.
  for (const auto& c : cases) {
    for (const char* locale : {kJapaneseUtf8, kJapaneseShiftJis, kJapaneseEucJp}) {
      const ProcessResult run = RunProgram(c.arguments, dir_.string(), locale);
      EXPECT_EQ(run.status, 2) << locale << c.errEn;
      // The expected text is written in UTF-8 here and converted to the encoding of the locale
      // under test before the bytes are compared.
      EXPECT_EQ(run.out, Encoded(c.outJa, locale)) << locale;
      EXPECT_EQ(run.err, Encoded(c.errJa, locale)) << locale;
    }
    for (const char* locale : {kEnglishUtf8, "C", "POSIX"}) {
      const ProcessResult run = RunProgram(c.arguments, dir_.string(), locale);
      EXPECT_EQ(run.status, 2) << locale << c.errEn;
      EXPECT_EQ(run.out, "") << locale;
      EXPECT_EQ(run.err, c.errEn) << locale;
    }
  }
}

TEST_F(ProgramTest, PrintsInputAndOutputNames) {
  // Without -o the sheet takes the input's name with the extension of the format, jpg unless -f
  // says otherwise, and -d replaces the folder. With -m a folder is printed instead of a file.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"-s", "v/clip.avi"}, "input: v/clip.avi\noutput: v/clip.jpg\n\n"},
      {{"-s", "v/clip.avi", "-f", "png", "-d", "out dir"}, "input: v/clip.avi\noutput: out dir/clip.png\n\n"},
      {{"-s", "v/clip.avi", "-m"}, "input: v/clip.avi\noutput dir: v\n\n"},
      {{"-s", "v/clip.avi", "-m", "-d", "/tmp"}, "input: v/clip.avi\noutput dir: /tmp\n\n"},
  };
  // The names come first; then the run starts and cannot open the stand-in video.
  const std::string failedOpen = "ready...\nDirectShow error\n";
  for (const auto& c : cases) {
    const ProcessResult run = RunIn(c.arguments, dir_);
    // Status 1 is a run that started and failed, as opposed to status 2 for settings that were
    // refused.
    EXPECT_EQ(run.status, 1) << c.out;
    EXPECT_EQ(run.out, c.out + failedOpen);
  }
  // An input in the current directory: frame files go there, and the directory printed is empty.
  const ProcessResult run = RunIn({"-s", "clip.avi", "-m"}, dir_ / "v");
  EXPECT_EQ(run.out, "input: clip.avi\noutput dir: \n\n" + failedOpen);
}

TEST_F(ProgramTest, HelpAndVersionComeFirst) {
  // --help wins over an input that does not exist and over a --version after it, and ends with
  // status 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-s", "missing.avi", "--help"}, {"--help", "--version"}}) {
    // In English, the text this process makes (in Japanese, see HelpInTheLocalesLanguage).
    const ProcessResult run = RunProgram(arguments, dir_.string(), kEnglishUtf8);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, UsageText());
    EXPECT_EQ(run.err, "");
  }
  // The version, and whether the decoding is sandboxed: what of it this kernel offers.
  const SandboxSupport support = ProbeSandboxSupport();
  const std::string version = std::string("framesheet ") + FRAMESHEET_VERSION + "\n";
  // The sandbox line is built from a probe made in this test process, so the expectation follows
  // the kernel the test runs on. With --no-sandbox the line is fixed.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"--version"},
       version + "sandbox: " + DescribeSandbox(support.noNewPrivileges, support.landlockAbi, support.seccomp) +
           (support.landlockAbi == 0 ? "; not offered by this kernel: Landlock" : "") + "\n"},
      {{"--no-sandbox", "--version"}, version + "sandbox: off (--no-sandbox)\n"},
  };
  // Under valgrind, which knows neither Landlock nor seccomp, the program has neither.
  const bool underValgrind = std::getenv("FRAMESHEET_REAL_BINARY") != nullptr;
  for (const auto& c : cases) {
    const ProcessResult run = RunIn(c.arguments, dir_);
    EXPECT_EQ(run.status, 0);
    if (underValgrind) {
      // rfind with position 0 can match only at the start, so this checks a prefix; what follows
      // "sandbox: " is left open here.
      EXPECT_EQ(run.out.rfind(version + "sandbox: ", 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST(Usage, NamesEveryOption) {
  const std::string text = UsageText();
  for (const char* option : {"-s ", "-f ", "-o ", "-d ", "-m ", "-w ", "-h ", "-c ", "-r ", "-a ", "-q ", "-p ",
                             "-st ", "-ed ", "-t ", "-time ", "-font ", "-fsize ", "-fcol ", "-fcolbk ", "-j ", "-force ", "-quiet ", "--help ",
                             "--version "}) {
    // The line break and two spaces tie the match to the start of a row, and the space ending each
    // name keeps "-s " from being satisfied by "-st ".
    EXPECT_NE(text.find(std::string("\n  ") + option), std::string::npos) << option;
  }
}

// --help speaks the locale's language, in its encoding, and still fits 80 columns (a Japanese
// character takes two, a half-width kana one); the option names and labels stay as typed.
TEST_F(ProgramTest, HelpInTheLocalesLanguage) {
  const ProcessResult english = RunProgram({"--help"}, dir_.string(), kEnglishUtf8);
  for (const char* locale : {kJapaneseUtf8, kJapaneseShiftJis, kJapaneseEucJp}) {
    const ProcessResult run = RunProgram({"--help"}, dir_.string(), locale);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(Encoded("使い方: framesheet -s 動画 [オプション]\n", locale), 0), 0u) << locale;
    EXPECT_NE(run.out.find(Encoded("  -c N           列数 (既定: 5)\n", locale)), std::string::npos) << locale;
    // Takes the option names from the English help. For a row "-c N", at is the line break, at + 3
    // is the hyphen and the next space ends the name, so option holds the line break, the indent
    // and "-c". These characters have the same bytes in all three encodings and need no
    // conversion.
    for (size_t at = 0; (at = english.out.find("\n  -", at)) != std::string::npos; ++at) {
      const std::string option = english.out.substr(at, english.out.find(' ', at + 3) - at);
      EXPECT_NE(run.out.find(option + " "), std::string::npos) << locale << option;
    }
  }
  // The widths are measured on the UTF-8 output alone, because the count below reads UTF-8 lead
  // bytes.
  const ProcessResult run = RunProgram({"--help"}, dir_.string(), kJapaneseUtf8);
  for (size_t start = 0, end; start < run.out.size(); start = end + 1) {
    end = run.out.find('\n', start);
    const std::string line = run.out.substr(start, end - start);
    size_t columns = 0;
    // Counts characters by their first byte: ASCII adds one column, a lead byte from 0xC0 up adds
    // two or one, and continuation bytes (0x80 to 0xBF) add nothing. So 列数, six bytes with two
    // lead bytes, counts as four columns.
    for (size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      if (byte < 0x80) {
        ++columns;
      } else if (byte >= 0xC0) {
        // U+FF61 to U+FF9F, half-width katakana, are EF BD A1 to EF BE 9F.
        const bool halfWidth = byte == 0xEF && i + 1 < line.size() &&
                               (static_cast<unsigned char>(line[i + 1]) == 0xBE ||
                                (static_cast<unsigned char>(line[i + 1]) == 0xBD && static_cast<unsigned char>(line[i + 2]) >= 0xA1));
        // After EF BD the third byte decides: from A1 up it is half-width, while EF BD 9E, a
        // full-width tilde, still takes two columns.
        columns += halfWidth ? 1 : 2;
      }
    }
    EXPECT_LE(columns, 80u) << line;
  }
}

TEST(Usage, FitsEightyColumnsWithTheCommonOptionsFirst) {
  const std::string text = UsageText();
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
  }
  // Bytes can stand for columns here because the last check of this test holds the English text to
  // ASCII.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  // Fatal, since the lines up to index 21 are read next.
  ASSERT_GE(lines.size(), 22u);
  EXPECT_EQ(lines[0], "usage: framesheet -s VIDEO [options]");
  std::string top;
  // The line breaks are put back so that the search for a row's start works on these 22 lines as
  // it does on the whole text.
  for (size_t i = 0; i < 22; ++i) top += lines[i] + "\n";
  for (const char* option : {"-s ", "-o ", "-f ", "-c ", "-r ", "-w ", "-h ", "-st ", "-ed ", "-t ", "-time ", "-m ", "--help "}) {
    EXPECT_NE(top.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(Usage, ManPageAndCompletionComeFromTheSameTable) {
  const std::string page = ManPageText();
  const std::string completion = BashCompletionText();
  // The names stand without their hyphen, as IsKnownOption takes them; each search below adds the
  // hyphen in the form its text uses.
  for (const char* option : {"s", "f", "o", "d", "m", "w", "h", "c", "r", "a", "q", "p", "st", "ed", "t", "time", "font",
                             "fsize", "fcol", "fcolbk", "j"}) {
    EXPECT_TRUE(IsKnownOption(option)) << option;
    // The page may set an option in either of two ways: .B with the name alone on the line, or .BI
    // with the name and a space in quotes, followed by more. In roff, \- is a minus sign.
    const bool inPage = page.find(std::string("\n.B \\-") + option + "\n") != std::string::npos ||
                        page.find(std::string("\n.BI \"\\-") + option + " \"") != std::string::npos;
    EXPECT_TRUE(inPage) << option;
    EXPECT_NE(completion.find(std::string("-") + option + " "), std::string::npos) << option;
  }
  EXPECT_FALSE(IsKnownOption("zz"));
  // Each option has one row.
  const std::string usage = UsageText();
  // Picks each word that begins with a hyphen out of the completion script, ending it at a space
  // or a single quote. The first and last match in the usage text are then the same position
  // unless the option has two rows.
  for (size_t at = 0; (at = completion.find(" -", at)) != std::string::npos; ++at) {
    const std::string option = completion.substr(at + 1, completion.find_first_of(" '", at + 1) - at - 1);
    EXPECT_EQ(usage.find("\n  " + option + " "), usage.rfind("\n  " + option + " ")) << option;
  }
  // The title line has to be the very first thing in the page, so this too is a match at position
  // 0.
  EXPECT_EQ(page.rfind(".TH FRAMESHEET 1", 0), 0u);
}
