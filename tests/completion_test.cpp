// The completions, tried the way users meet them: bash completes on a terminal as Tab is typed,
// and what the shell then runs shows each word as the program would get it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/completion.h"
#include "app/option_values.h"
#include "support/files.h"
#include "support/shell_terminal.h"

namespace {

class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    for (const char* name : {"my clip.mkv", "my other.mp4", "it's here.avi", "at 10:30 take.mkv", "x=1.mp4"}) {
      WriteFile(folder_.File(name), "");
    }
    std::filesystem::create_directory(folder_.File("sub dir"));
    WriteFile(folder_.File("completion.bash"), BashCompletionText());
    ASSERT_TRUE(shell_.Started());
    // In place of the program, a function that writes the words it was given, one a line.
    shell_.Type("source completion.bash; framesheet() { printf '%s\\n' \"$@\" >words.out; echo \"end\"\"ed\"; }\n");
    ASSERT_TRUE(shell_.WaitFor("$ "));
  }

  // The lines of words.out once the marker was shown; words.out is emptied for the next run.
  std::vector<std::string> Written(const char* marker) {
    std::vector<std::string> lines;
    if (!shell_.WaitFor(marker, 20000)) {
      shell_.Type("\x03");  // Ctrl-C: a line left open (an unclosed quote) is dropped
      return {"(no end seen)"};
    }
    std::ifstream in(folder_.File("words.out"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(folder_.File("words.out"));
    return lines;
  }

  // Types the line (Tab where the test wants completion), runs it and gives the words the
  // program would get.
  std::vector<std::string> Words(const std::string& typed) {
    shell_.Type(typed + "\n");
    return Written("ended");
  }

  // The replies of the completion function for the words, the last one being completed.
  std::vector<std::string> Replies(const std::string& words) {
    shell_.Type("COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _framesheet; "
                "printf '%s\\n' \"${COMPREPLY[@]}\" | grep -v '^$' >words.out; echo \"rep\"\"lied\"\n");
    return Written("replied");
  }

  TempFolder folder_;
  ShellOnTerminal shell_{folder_.path(), ShellOnTerminal::Kind::BashEditing};
};

using WordList = std::vector<std::string>;

TEST_F(BashCompletion, NamesWithSpacesAndQuotesStayOneWord) {
  const struct {
    std::string typed;
    WordList words;
  } cases[] = {
      {"framesheet -s my\\ c\t", {"-s", "my clip.mkv"}},
      {"framesheet -s \"my c\t", {"-s", "my clip.mkv"}},
      {"framesheet -s 'my o\t", {"-s", "my other.mp4"}},
      {"framesheet -s it\t", {"-s", "it's here.avi"}},
      {"framesheet -d su\t", {"-d", "sub dir/"}},
      {"framesheet -s my\\ c\t -o su\t", {"-s", "my clip.mkv", "-o", "sub dir/"}},
      {"framesheet -c 4 -skipb\t", {"-c", "4", "-skipblank"}},
      {"framesheet -f p\t", {"-f", "png"}},
      {"framesheet -deint of\t", {"-deint", "off"}},
      {"framesheet -fcolbk \t", {"-fcolbk", "tp"}},
      // bash parts words at ':' and '=' as well: the name is completed whole all the same.
      {"framesheet -s at\\ 10:3\t", {"-s", "at 10:30 take.mkv"}},
      {"framesheet -s at\\ 10:\t", {"-s", "at 10:30 take.mkv"}},
      {"framesheet -s \"at 10:3\t", {"-s", "at 10:30 take.mkv"}},
      {"framesheet -s x=\t -o x\t", {"-s", "x=1.mp4", "-o", "x=1.mp4"}},
      {"framesheet -s x=1.mp4 -d su\t", {"-s", "x=1.mp4", "-d", "sub dir/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Words(c.typed), c.words) << c.typed;
}

TEST_F(BashCompletion, ValuesAfterValueOptionsNotOptionNames) {
  const struct {
    std::string words;
    WordList replies;
  } cases[] = {
      {"framesheet -deint ''", {"auto", "on", "off"}},
      {"framesheet -c ''", {}},
      {"framesheet -t ''", {}},
      {"framesheet -fcol -", {}},
      {"framesheet -q", {"-q", "-quiet"}},
      {"framesheet -m -sk", {"-skipblank"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Replies(c.words), c.replies) << c.words;
  WordList formats;
  for (const OutputFormat format : kWrittenFormats) formats.push_back(ExtensionOf(format));
  EXPECT_EQ(Replies("framesheet -f ''"), formats);
  // The faces offered after -font are names, never options.
  for (const std::string& face : Replies("framesheet -font ''")) EXPECT_NE(face.rfind("-", 0), 0u) << face;
}

// zsh's completion system, loaded from a folder holding the _framesheet file alone.
TEST(ZshCompletion, CompletesNamesValuesAndOptions) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ShellOnTerminal shell(folder.path(), ShellOnTerminal::Kind::Zsh);
  if (!shell.Started()) GTEST_SKIP() << "zsh is not installed";
  WriteFile(folder.File("my clip.mkv"), "");
  std::filesystem::create_directory(folder.File("sub dir"));
  std::filesystem::create_directory(folder.File("functions"));
  WriteFile(folder.File("functions/_framesheet"), ZshCompletionText());
  shell.Type("fpath=($PWD/functions $fpath); autoload -U compinit; compinit -u -D; "
             "framesheet() { printf '%s\\n' \"$@\" >words.out; echo \"end\"\"ed\" }\n");
  const struct {
    std::string typed;
    std::vector<std::string> words;
  } cases[] = {
      {"framesheet -s my\\ c\t", {"-s", "my clip.mkv"}},
      {"framesheet -d su\t", {"-d", "sub dir"}},
      {"framesheet -deint of\t", {"-deint", "off"}},
      {"framesheet -f pn\t", {"-f", "png"}},
      {"framesheet -c 4 -skipb\t", {"-c", "4", "-skipblank"}},
  };
  for (const auto& c : cases) {
    shell.Type(c.typed + "\n");
    ASSERT_TRUE(shell.WaitFor("ended", 20000)) << c.typed << shell.Shown();
    std::vector<std::string> words;
    std::ifstream in(folder.File("words.out"));
    for (std::string line; std::getline(in, line);) words.push_back(line);
    EXPECT_EQ(words, c.words) << c.typed;
  }
}

}  // namespace
