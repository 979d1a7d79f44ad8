/*
 * Checks that hard links, symbolic links, other spellings of a path and an open descriptor all
 * count as the same file, while an equal copy, a missing name and an unfollowed link do not.
 */
#include "writers/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

TEST(FileIdentity, SameFileAcrossNamesLinksAndDescriptors) {
  TempFolder dir;
  const std::string clip = dir.File("clip.avi");
  WriteFile(clip, "video");
  // Same bytes as the clip, so a comparison by content would fail here.
  WriteFile(dir.File("other"), "video");
  ASSERT_EQ(link(clip.c_str(), dir.File("hard.png").c_str()), 0);
  ASSERT_EQ(symlink(clip.c_str(), dir.File("soft.png").c_str()), 0);
  const struct {
    std::string name;
    bool same;
  } cases[] = {
      {"hard.png", true}, {"soft.png", true}, {"./clip.avi", true}, {"other", false}, {"none", false},
  };
  for (const auto& c : cases) {
    // "none" is never created: a missing path must compare as different.
    EXPECT_EQ(SameFile(clip.c_str(), dir.File(c.name).c_str()), c.same) << c.name;
  }

  // The link itself is another file than the one it points at.
  FileIdentity target;
  FileIdentity soft;
  ASSERT_TRUE(IdentifyPath(clip.c_str(), target));
  // The false keeps the link from being followed.
  ASSERT_TRUE(IdentifyPath(dir.File("soft.png").c_str(), soft, false));
  EXPECT_TRUE(target.regular);
  EXPECT_FALSE(soft.regular);
  EXPECT_FALSE(SameFile(target, soft));

  const int fd = open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileIdentity opened;
  EXPECT_TRUE(IdentifyDescriptor(fd, opened));
  close(fd);
  // Compared after the close, so an identity must outlast its descriptor.
  EXPECT_TRUE(SameFile(opened, target));
}
