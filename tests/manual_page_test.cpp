// The manual page: the sections a manual has, in their order, markup that man renders without a
// complaint, and the rules users look up there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/manual_page.h"
#include "support/files.h"

namespace {

TEST(ManualPage, HoldsTheUsualSectionsInOrder) {
  const std::string page = ManPageText();
  size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                              "EXAMPLES", "SEE ALSO"}) {
    const size_t found = page.find(std::string("\n.SH ") + section + "\n");
    ASSERT_NE(found, std::string::npos) << section;
    EXPECT_GT(found, at) << section << " out of order";
    at = found;
  }
  // The rules that are looked up in the manual.
  for (const char* rule : {"clip.mp4.jpg", "98%", "is skipped", "frame rate and dynamic range", "128+N", "LC_MESSAGES",
                           "foreground", "head \\-1", "ffmpeg(1)", "10s", "320 x 240", "sheet.png is PNG",
                           "/data/shots/s_", "with \\-n", "a mean luma below 40",
                           "too narrow for that", "\\-fstyle box", "\\-W plays no part", "window after it"}) {
    EXPECT_NE(page.find(rule), std::string::npos) << rule;
  }
}

// groff reads the page as man does and, with every warning on, has nothing to say about it.
TEST(ManualPage, RendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  WriteFile(folder.File("framesheet.1"), ManPageText());
  const std::string command =
      "groff -man -ww -z -Tutf8 '" + folder.File("framesheet.1") + "' 2>'" + folder.File("warnings") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(folder.File("warnings")), "");
}

}  // namespace
