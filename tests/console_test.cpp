/*
 * Checks which encoding and message language the console code picks for codeset and locale names,
 * and which bytes then come out. Text is compared either as the string ConsoleText returns or as
 * what gtest captured from the two standard streams. The encoding is state that outlives a call,
 * so tests that depend on one set it for a block through EncodingScope.
 */
#include "app/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restoring in the destructor puts the earlier encoding back however the block is left, so a later
// test does not inherit this one's.
class EncodingScope {
 public:
  // The old encoding is read in the initializer, before the body replaces it.
  explicit EncodingScope(ConsoleEncoding encoding) : saved_(GetConsoleEncoding()) { SetConsoleEncoding(encoding); }
  ~EncodingScope() { SetConsoleEncoding(saved_); }

 private:
  ConsoleEncoding saved_;
};

}  // namespace

// Spelling varies in case and punctuation (SHIFT_JIS, sjis), and a codeset that is neither
// Japanese one, such as ISO-8859-1, leaves text unchanged.
TEST(Console, EncodingForCodeset) {
  const struct {
    const char* codeset;
    ConsoleEncoding encoding;
  } cases[] = {{"UTF-8", ConsoleEncoding::Unchanged},     {"ANSI_X3.4-1968", ConsoleEncoding::Unchanged},
               {"ISO-8859-1", ConsoleEncoding::Unchanged}, {"SHIFT_JIS", ConsoleEncoding::ShiftJis},
               {"CP932", ConsoleEncoding::ShiftJis},       {"sjis", ConsoleEncoding::ShiftJis},
               {"EUC-JP", ConsoleEncoding::EucJp},         {"eucJP", ConsoleEncoding::EucJp}};
  for (const auto& c : cases) EXPECT_EQ(ConsoleEncodingFor(c.codeset), c.encoding) << c.codeset;
}

// Matching the first two letters is not enough: jam_JM starts with "ja" yet gets English. A null
// locale gets English too.
TEST(Console, LanguageForLocale) {
  const struct {
    const char* locale;
    MessageLanguage language;
  } cases[] = {{"ja_JP.UTF-8", MessageLanguage::Japanese}, {"ja_JP.SJIS", MessageLanguage::Japanese},
               {"ja", MessageLanguage::Japanese},          {"ja_JP@cjknarrow", MessageLanguage::Japanese},
               {"C", MessageLanguage::English},            {"C.UTF-8", MessageLanguage::English},
               {"en_US.UTF-8", MessageLanguage::English},  {"jam_JM", MessageLanguage::English},
               {nullptr, MessageLanguage::English}};
  for (const auto& c : cases) EXPECT_EQ(MessageLanguageFor(c.locale), c.language) << (c.locale ? c.locale : "null");
}

TEST(Console, ProblemsGoToStandardErrorWithTheirSubject) {
  // Both streams are captured, so the test also proves that nothing reaches standard output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReportProblem("a b.png", "cannot write: %s", "No space left on device");
  ReportProgramProblem("the grid %d x %d is too large", 3, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "framesheet: a b.png: cannot write: No space left on device\n"
            "framesheet: the grid 3 x 4 is too large\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Console, FormatIsConvertedArgumentsAreNot) {
  const char* sjisPath = "\x83\x72\x83\x66\x83\x49.avi";  // a path already in the locale's bytes
  {
    const EncodingScope scope(ConsoleEncoding::Unchanged);
    EXPECT_EQ(ConsoleText("%s が存在しません\n", "x.avi"), "x.avi が存在しません\n");
  }
  {
    const EncodingScope scope(ConsoleEncoding::ShiftJis);
    EXPECT_EQ(ConsoleText("%s が存在しません\n", sjisPath),
              std::string(sjisPath) + " \x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\n");
    // Half-width katakana take one byte each here (ｽ is BD), full-width characters two.
    EXPECT_EQ(ConsoleText("(ｽﾍﾟｰｽｷｰを押すとｷｬﾝｾﾙ)\n"),
              "(\xbd\xcd\xdf\xb0\xbd\xb7\xb0\x82\xf0\x89\x9f\x82\xb7\x82\xc6\xb7\xac\xdd\xbe\xd9)\n");
    // ASCII passes unchanged, backslash and tilde included; a repeat comes from the kept formats.
    EXPECT_EQ(ConsoleText("C:\\v~%d\n", 5), "C:\\v~5\n");
    // Same format as the first one in this block, other argument: the result must carry y, not the
    // earlier path.
    EXPECT_EQ(ConsoleText("%s が存在しません\n", "y"), "y \x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\n");
    EXPECT_EQ(ConsoleText("é%d", 1), "?1");  // not in the set: a substitute, and the rest goes on
  }
  {
    const EncodingScope scope(ConsoleEncoding::EucJp);
    // The literal is split before 7 because a hex escape would otherwise take that digit in as
    // well.
    EXPECT_EQ(ConsoleText("存在%d\n", 7), "\xc2\xb8\xba\xdf" "7\n");
  }
}

TEST(Console, LongOutputIsWhole) {
  // The whole result is 5008 bytes: 7 of prefix, the path and the newline.
  const std::string path(5000, 'p');
  EXPECT_EQ(ConsoleText("input: %s\n", path.c_str()), "input: " + path + "\n");
}

TEST(Console, PrintGoesToStandardOutput) {
  testing::internal::CaptureStdout();
  ConsolePrint("%d/", 1);
  ConsolePrint("*");
  ConsoleWrite("end\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1/*end\n");
  testing::internal::CaptureStderr();
  ErrorPrint("%s: %s\n", "a.png", "No space left on device");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.png: No space left on device\n");
  {  // Failures are printed in the console's encoding too.
    const EncodingScope scope(ConsoleEncoding::ShiftJis);
    // Reading the captured text ended the earlier capture, so a new one is started.
    testing::internal::CaptureStderr();
    ErrorPrint("%s が存在しません\n", "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "y \x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\n");
  }
}
