/*
 * Checks how a raw command line is split into options and values, and how an argument array is
 * joined into such a line. Most rules sit in one table, where each row is a line and one question
 * that Ask puts to CommandLine, with the answer as text. The later tests cover the program path,
 * which is walked like the rest of the line, and the round trip from BuildRawCommandLine back
 * through the parser.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Query { String, Int, Has };

// One line and one question about it. Answers are compared as text, so an Int row expects the
// decimal digits; intDefault is read by Int rows alone.
struct TokenCase {
  const char* rest;  // what follows the program path and one space
  Query query;
  const char* name;
  const char* expected;  // String: the value, or nullptr for "not found"; Has: "1"/"0"; Int: decimal
  int32_t intDefault;
};

// The value GetString leaves when the option has none.
constexpr const char* kDefault = "<default>";

// Asks FindOption first and falls back to GetString only when it fails. That way a missing value
// shows as kDefault and stays distinct from an empty one, which shows as "".
std::string Ask(const CommandLine& line, const TokenCase& c) {
  switch (c.query) {
    case Query::Has:
      return line.HasOption(c.name) ? "1" : "0";
    case Query::Int:
      return std::to_string(line.GetInt(c.name, c.intDefault));
    case Query::String:
      break;
  }
  TextBuffer value;
  // A marker to prove that a failed FindOption leaves the caller's buffer alone.
  value.Assign("untouched");
  const bool found = line.FindOption(c.name, &value);
  if (!found) {
    EXPECT_STREQ(value.c_str(), "untouched") << "written although not found";
    line.GetString(c.name, value, kDefault);
  }
  return value.c_str();
}

}  // namespace

TEST(CommandLine, TokenRules) {
  // A following token is the value unless it starts with the option character and has more after
  // it. The end of the line matters: "-s" has no value, but "-s " has an empty one. Names match
  // whole and by case, only a space separates, and options inside quotes do not count. For numbers
  // the default stands in for a missing option, while a value that is no number gives 0: "-q x"
  // yields 0, not 85.
  const TokenCase cases[] = {
      {"-s clip.avi -c 4", Query::String, "s", "clip.avi", 0},
      {"-s clip.avi -c 4", Query::Int, "c", "4", 5},
      {"-s clip.avi -c 4", Query::Int, "r", "3", 3},
      {"-s \"my clip.avi\" -f png", Query::String, "s", "my clip.avi", 0},
      {"-s \"my clip.avi\" -f png", Query::String, "f", "png", 0},
      {"-s \"my clip.avi", Query::String, "s", "my clip.avi", 0},  // runs to the end
      {"-s", Query::String, "s", kDefault, 0},
      {"-s ", Query::String, "s", "", 0},
      {"-s    ", Query::String, "s", "", 0},
      {"-s \"\" -c 2", Query::String, "s", "", 0},
      {"-m -w 50", Query::Has, "m", "1", 0},
      {"-m -w 50", Query::String, "m", kDefault, 0},
      {"-m -w 50", Query::Int, "w", "50", 0},
      {"-m", Query::Has, "m", "1", 0},
      {"-s a.avi -s b.avi", Query::String, "s", "a.avi", 0},
      {"-s -x -s b.avi", Query::String, "s", kDefault, 0},  // the first occurrence decides
      {"-S a.avi", Query::String, "s", kDefault, 0},
      {"-st 0:1:0", Query::Has, "s", "0", 0},
      {"-st 0:1:0", Query::String, "st", "0:1:0", 0},
      {"-o -s x.avi", Query::String, "o", kDefault, 0},
      {"-o -s x.avi", Query::String, "s", "x.avi", 0},
      {"-o - -c 2", Query::String, "o", "-", 0},  // a lone option character is a value
      {"-o -", Query::String, "o", "-", 0},
      {"-o - -c 2", Query::Int, "c", "2", 0},
      {"-q    90", Query::Int, "q", "90", 0},
      {"-s\tclip.avi", Query::String, "s", kDefault, 0},
      {"\"unterminated -s x.avi", Query::String, "s", kDefault, 0},
      {"-q x", Query::Int, "q", "0", 85},
      {"-q ", Query::Int, "q", "0", 85},
      {"-o a\"b", Query::String, "o", "a\"b", 0},
      {"-font \"a -b\" -c 2", Query::Has, "b", "0", 0},
      {"-font \"a -b\" -c 2", Query::Int, "c", "2", 0},
      {"-font a -b", Query::Has, "b", "1", 0},
      {"\"x\"-s v.avi", Query::String, "s", "v.avi", 0},  // a quoted token touching an option
      {"x -c \"-3 \"", Query::Int, "c", "-3", 5},
  };
  for (const TokenCase& c : cases) {
    // This path has no space, quote or leading '-', so it adds no option of its own and each row's
    // answer depends on rest alone.
    const std::string raw = std::string("C:\\prog\\framesheet.exe ") + c.rest;
    const CommandLine line(raw.c_str(), '-');
    EXPECT_EQ(Ask(line, c), c.expected) << "line: " << c.rest << "  option: " << c.name;
  }
}

TEST(CommandLine, ProgramPathTakesPartInTheWalk) {
  // Quoted, the path is skipped whole; unquoted, a piece beginning with '-' is an option.
  const CommandLine quoted("\"/opt/my -s tools/framesheet\" -c 7", '-');
  // The same "-s" is hidden inside the quotes here but becomes a real option in the bare line
  // below, where the second half of the path is its value.
  EXPECT_FALSE(quoted.HasOption("s"));
  EXPECT_EQ(quoted.GetInt("c", 0), 7);
  const CommandLine bare("/opt/my -s tools/framesheet -c 7", '-');
  TextBuffer value;
  bare.GetString("s", value, "");
  EXPECT_STREQ(value.c_str(), "tools/framesheet");
}

// Quotes go round arguments that contain a space or are empty; the others stay bare. Without them
// the path would split in two, and the empty argument would vanish, leaving -m followed directly
// by -c and so without a value.
TEST(CommandLine, BuildRawLineQuotesSpacesAndEmpty) {
  std::vector<std::string> args = {"/usr/bin/frame sheet", "-s", "my clip.avi", "-m", "", "-c", "4"};
  std::vector<char*> argv;
  // argv points into the strings of args, which must therefore stay alive and unchanged until the
  // line is built.
  for (auto& a : args) argv.push_back(a.data());
  TextBuffer line;
  BuildRawCommandLine(static_cast<int>(argv.size()), argv.data(), line);
  EXPECT_STREQ(line.c_str(), "\"/usr/bin/frame sheet\" -s \"my clip.avi\" -m \"\" -c 4");

  const CommandLine parsed(line.c_str(), '-');
  TextBuffer value;
  parsed.GetString("s", value, "");
  EXPECT_STREQ(value.c_str(), "my clip.avi");
  // Found with an empty value, which differs from an option that has none: the quoted pair
  // survives the round trip.
  EXPECT_TRUE(parsed.FindOption("m", &value));
  EXPECT_STREQ(value.c_str(), "");
  EXPECT_EQ(parsed.GetInt("c", 0), 4);
}

TEST(CommandLine, LongLineGrowsTheBuffer) {
  // Long enough that a fixed or truncated buffer would show, both when the line is built and when
  // the value is read back.
  std::string path(3000, 'p');
  std::vector<std::string> args = {"fs", "-s", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  TextBuffer line;
  BuildRawCommandLine(3, argv.data(), line);
  const CommandLine parsed(line.c_str(), '-');
  TextBuffer value;
  parsed.GetString("s", value, "");
  // One side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(value.c_str(), path);
}
