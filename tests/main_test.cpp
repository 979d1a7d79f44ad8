// Runs the built program and checks what it prints and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/usage.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the program in directory with the arguments, in the C locale, standard input closed.
RunResult RunProgram(const std::vector<std::string>& arguments, const fs::path& directory) {
  RunResult run;
  const char* binary = std::getenv("FRAMESHEET_BINARY");
  if (binary == nullptr) {
    ADD_FAILURE() << "FRAMESHEET_BINARY is not set";
    return run;
  }
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(out[0]);
    close(err[0]);
    if (chdir(directory.c_str()) != 0) _exit(120);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("LC_ALL", "C", 1);
    execv(binary, argv.data());
    _exit(121);
  }
  close(out[1]);
  close(err[1]);
  // Both pipes hold a few lines at most, so reading one after the other cannot block the child.
  run.out = ReadAll(out[0]);
  run.err = ReadAll(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/framesheet_main_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "v");
    std::ofstream(dir_ / "v" / "clip.avi") << "not really a video";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

}  // namespace

TEST_F(ProgramTest, RefusedSettingsEndWithStatusTwo) {
  const std::string clip = (dir_ / "v" / "clip.avi").string();
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{}, "入力ファイル名を指定してください\n"},
      {{"-c", "4"}, "入力ファイル名を指定してください\n"},
      {{"-s", "x.avi"}, "x.avi が存在しません\n"},
      {{"-s", "v/clip.avi", "-o", clip}, "the output " + clip + " is the input file\n"},
      {{"-s", "v/clip.avi", "-c", "50000", "-r", "50000"}, "the grid 50000 x 50000 is too large\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(c.arguments, dir_);
    EXPECT_EQ(run.status, 2) << c.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ProgramTest, PrintsInputAndOutputNames) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"-s", "v/clip.avi"}, "input: v/clip.avi\noutput: v/clip.jpg\n\n"},
      {{"-s", "v/clip.avi", "-f", "png", "-d", "out dir"}, "input: v/clip.avi\noutput: out dir/clip.png\n\n"},
      {{"-s", "v/clip.avi", "-m"}, "input: v/clip.avi\noutput dir: v\n\n"},
      {{"-s", "v/clip.avi", "-m", "-d", "/tmp"}, "input: v/clip.avi\noutput dir: /tmp\n\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(c.arguments, dir_);
    EXPECT_EQ(run.status, 0) << c.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // An input in the current directory: frame files go there, and the directory printed is empty.
  const RunResult run = RunProgram({"-s", "clip.avi", "-m"}, dir_ / "v");
  EXPECT_EQ(run.out, "input: clip.avi\noutput dir: \n\n");
}

TEST_F(ProgramTest, HelpAndVersionComeFirst) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-s", "missing.avi", "--help"}, {"--help", "--version"}}) {
    const RunResult run = RunProgram(arguments, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, UsageText());
    EXPECT_EQ(run.err, "");
  }
  const RunResult run = RunProgram({"--version"}, dir_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("framesheet ") + FRAMESHEET_VERSION + "\n");
}

TEST(Usage, NamesEveryOption) {
  const std::string text = UsageText();
  for (const char* option : {"-s ", "-f ", "-o ", "-d ", "-m ", "-w ", "-h ", "-c ", "-r ", "-a ", "-q ", "-p ",
                             "-st ", "-ed ", "-t ", "-time ", "-font ", "-fsize ", "-fcol ", "-fcolbk ", "--help ",
                             "--version "}) {
    EXPECT_NE(text.find(std::string("\n  ") + option), std::string::npos) << option;
  }
}
