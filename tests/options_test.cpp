#include "app/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

ParsedOptions Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "framesheet");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

std::string Warnings(const ParsedOptions& parsed) {
  std::string text;
  for (const OptionWarning& warning : parsed.warnings) text += warning.subject + ": " + warning.text + "\n";
  return text;
}

}  // namespace

// The walk over arguments the shell has split: an option's value is the next argument unless
// that one names an option; a lone - is a value; the first occurrence decides.
TEST(ParseOptions, TokenRules) {
  const struct {
    std::vector<std::string> words;
    std::string input, sheet, prefix;
    bool frames;
    int32_t columns;
  } cases[] = {
      {{"-s", "clip.avi", "-c", "4"}, "clip.avi", "", "", false, 4},
      {{"-s", "my clip.avi", "-o", "a \"b\" c.jpg"}, "my clip.avi", "a \"b\" c.jpg", "", false, 5},
      {{"-s", "", "-c", "2"}, "", "", "", false, 2},
      {{"-s", "-c", "3"}, "", "", "", false, 3},  // -c is the next option, not -s's value
      {{"-m", "-c", "6"}, "", "", "", true, 6},
      {{"-m", "shot", "-s", "x"}, "x", "", "shot", true, 5},
      {{"-o", "-", "-c", "2"}, "", "-", "", false, 2},  // a lone - is a value
      {{"-o", "-s", "x.avi"}, "x.avi", "", "", false, 5},
      {{"-c", "7", "-c", "9"}, "", "", "", false, 7},
      {{"-c", " -3"}, "", "", "", false, 1},  // the atoi rules; at least one column
      {{"-c", "4x"}, "", "", "", false, 4},
      {{"-S", "a.avi"}, "", "", "", false, 5},  // names are case-sensitive
      {{"-st", "0:1:0"}, "", "", "", false, 5},  // -st is not -s
      {{"-zz", "-c", "3"}, "", "", "", false, 3},
      {{"-zz", "8", "-c", "3"}, "", "", "", false, 3},  // the unknown option's value goes with it
      {{"-font", "a -b", "-c", "2"}, "", "", "", false, 2},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = Parse(c.words);
    const Options& o = parsed.options;
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    EXPECT_EQ(o.inputs.empty() ? "" : o.inputs[0], c.input) << line;
    EXPECT_EQ(o.sheetName, c.sheet) << line;
    EXPECT_EQ(o.framePrefix, c.prefix) << line;
    EXPECT_EQ(o.singleFrames, c.frames) << line;
    EXPECT_EQ(o.columns, c.columns) << line;
  }
}

TEST(ParseOptions, EveryDashSAndEveryFreeWordIsAnInput) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> inputs;
  } cases[] = {
      {{"a.mkv"}, {"a.mkv"}},
      {{"a.mkv", "-s", "b.mkv", "c.mkv", "-time", "d.mkv", "-c", "3", "e.mkv"}, {"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"}},
      {{"-s", "a.mkv", "-s", "b.mkv"}, {"a.mkv", "b.mkv"}},
      {{"-s", "-c", "3", "a b.mkv"}, {"a b.mkv"}},
      {{"-s", "", "", "b.mkv"}, {"b.mkv"}},  // empty words are left out
      {{"-m", "a.mkv", "b.mkv"}, {"b.mkv"}},  // a word after -m is its prefix
      {{"-zz", "a.mkv", "b.mkv"}, {"b.mkv"}},  // and after an unknown option its value
      {{"-o", "-", "a.mkv"}, {"a.mkv"}},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = Parse(c.words);
    EXPECT_EQ(parsed.options.inputs, c.inputs) << c.words.size();
    EXPECT_FALSE(parsed.refusal.has_value());
  }
  for (const std::vector<std::string>& none : std::vector<std::vector<std::string>>{{}, {"-s"}, {"-s", "-c", "3"}, {""}}) {
    EXPECT_TRUE(Parse(none).refusal.has_value()) << none.size();
  }
  // A refusal carries no warnings: they would only follow an accepted reading.
  EXPECT_TRUE(Parse({"-zz", "-c", "x"}).warnings.empty());
}

TEST(ParseOptions, WarnsOnceUnknownOptionsFirst) {
  const ParsedOptions parsed = Parse({"-s", "a.avi", "-c", "x", "-zz", "-r", "0", "-q", "-zz", "-f", "gif"});
  EXPECT_EQ(Warnings(parsed),
            "-zz: unknown option, ignored\n"
            "-f: \"gif\" is not a format framesheet writes (jpg, png, bmp, webp); JPEG is written\n"
            "-c: \"x\" is not a number; 1 is used\n"
            "-r: 0 is out of range (at least 1); 1 is used\n"
            "-q: no value (a value may not begin with -); the default is used\n");
}

// The table is the one list of options: every name once, and what --help shows about the
// value agrees with how the walk reads it.
TEST(OptionTable, NamesAreUniqueAndLabelsMatchTheArgumentKind) {
  std::set<std::string> names;
  for (const OptionSpec& row : OptionTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_NE(row.read, nullptr) << row.name;
    EXPECT_EQ(row.argument == ArgumentKind::None, row.label[0] == '\0') << row.name;
    EXPECT_EQ(row.argument == ArgumentKind::Optional, row.label[0] == '[') << row.name;
    if (row.argument != ArgumentKind::Required) {
      EXPECT_EQ(row.check, nullptr) << row.name;
    }
  }
}
