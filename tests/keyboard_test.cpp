// The keyboard of a run started from an interactive shell with job control: a job in the
// background runs to its end without touching the terminal, and the keyboard follows the job
// into and out of the foreground.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/shell_terminal.h"

namespace {

class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_TRUE(shell_.Started());
  }

  // A command line running the program on the fixture clip into NAME.bmp, its transcript into
  // NAME.log. So many cells take a few seconds, long enough to be stopped and moved around.
  std::string Run(const std::string& name, int side) const {
    const std::string clip = std::string(std::getenv("FRAMESHEET_FIXTURES")) + "/plain.mkv";
    const std::string cells = std::to_string(side);
    return "\"$FRAMESHEET\" -s '" + clip + "' -f bmp -o " + name + ".bmp -c " + cells + " -r " + cells +
           " -w 4 -h 4 -j 1 -maxcells " + std::to_string(side * side) + " >" + name + ".log 2>&1";
  }

  bool Made(const std::string& name) const { return std::filesystem::exists(folder_.File(name + ".bmp")); }

  TempFolder folder_;
  ShellOnTerminal shell_{folder_.path()};
};

// The words are split so that the typed line, which the terminal echoes, does not hold the text
// waited for.
constexpr const char* kStatus = "; echo \"st\"\"atus=$?\"\n";

TEST_F(JobControl, JobStartedInTheBackgroundRunsToItsEnd) {
  shell_.Type(Run("a", 2) + " & wait $!" + kStatus);
  EXPECT_EQ(shell_.WaitForLine("status="), "0") << shell_.Shown();
  EXPECT_TRUE(Made("a"));
  EXPECT_TRUE(shell_.WaitForMode(false));
}

TEST_F(JobControl, JobStoppedAndContinuedInTheBackgroundRunsToItsEnd) {
  shell_.Type(Run("b", 200) + "\n");
  ASSERT_TRUE(shell_.WaitForMode(true)) << shell_.Shown();
  shell_.Type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(shell_.WaitFor("Stopped")) << shell_.Shown();
  EXPECT_TRUE(shell_.WaitForMode(false));
  shell_.Type(std::string("bg; wait %1") + kStatus);
  // Typed while the job runs in the background: for the shell, not for the job.
  shell_.Type("echo \"ty\"\"ped=yes\"\n");
  EXPECT_EQ(shell_.WaitForLine("status="), "0") << shell_.Shown();
  EXPECT_TRUE(shell_.WaitFor("typed=yes")) << shell_.Shown();
  EXPECT_TRUE(Made("b"));
  EXPECT_TRUE(shell_.WaitForMode(false));
}

// A background run whose decoding process is ended by force (here SIGKILL) fails, and the
// terminal, which the run never took, is not touched on the way out.
TEST_F(JobControl, BackgroundJobWhoseDecoderIsKilledEndsWithoutStopping) {
  shell_.Type(Run("d", 400) + " & sleep 1; kill -9 $(cat /proc/$!/task/$!/children); wait $!" + kStatus);
  EXPECT_EQ(shell_.WaitForLine("status="), "1") << shell_.Shown();
  EXPECT_TRUE(shell_.WaitForMode(false));
}

TEST_F(JobControl, JobBroughtToTheForegroundTakesTheKeyboard) {
  shell_.Type(Run("c", 400) + " &\n");
  ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Shown();
  shell_.Type(std::string("fg") + kStatus);
  ASSERT_TRUE(shell_.WaitForMode(true)) << shell_.Shown();
  shell_.Type(" ");
  EXPECT_EQ(shell_.WaitForLine("status="), "3") << shell_.Shown();
  EXPECT_FALSE(Made("c"));
  EXPECT_TRUE(shell_.WaitForMode(false));
}

}  // namespace
