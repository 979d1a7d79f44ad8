#include "writers/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "writer_files.h"

using writer_test::Exists;

TEST(OutputFile, TruncatesWritesTellsAndPatches) {
  TempFolder dir;
  const std::string path = dir.File("out");
  WriteFile(path, "a much longer file than the new one");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  EXPECT_TRUE(file.CanSeek());
  EXPECT_EQ(file.WriteString("abcdefgh"), 8);
  EXPECT_EQ(file.Tell(), 8);
  EXPECT_EQ(file.Seek(0, OutputFile::kBegin), 0);
  EXPECT_EQ(file.Write("WXYZ", 4), 4);
  EXPECT_EQ(file.Tell(), 4);
  EXPECT_TRUE(file.Close());
  const std::vector<uint8_t> expected = {'W', 'X', 'Y', 'Z', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(ReadFile(path), expected);
  // Closing again, and destroying a closed file, do nothing.
  EXPECT_TRUE(file.Close());
}

TEST(OutputFile, FailuresLeaveItEmptyWithErrno) {
  TempFolder dir;
  OutputFile file;
  errno = 0;
  EXPECT_FALSE(file.Create(dir.File("missing/out").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Write("x", 1), 0);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(file.Tell(), -1);

  if (!Exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  ASSERT_TRUE(file.Create("/dev/full"));
  EXPECT_FALSE(file.CanSeek());
  errno = 0;
  EXPECT_EQ(file.Write("x", 1), 0);
  EXPECT_EQ(errno, ENOSPC);
  file.Discard("/dev/full");
  EXPECT_EQ(errno, ENOSPC) << "Discard keeps the caller's errno";
  EXPECT_TRUE(Exists("/dev/full"));
}

TEST(OutputFile, ReplacesTheTargetOnlyWhenClosed) {
  TempFolder dir;
  const std::string path = dir.File("out");
  WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const std::vector<uint8_t> fresh = {'n', 'e', 'w'};

  {  // Until Close the old file is what a reader finds; then the new one, with its mode.
    OutputFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    EXPECT_EQ(file.WriteString("new"), 3);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FolderNames(dir.path()).size(), 2u) << "the temporary file sits beside the target";
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFile(path), fresh);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
  }
  // Given up by Discard, by destruction, or by a signal handler's clean-up: the target stays
  // as it was and the temporary file goes.
  const std::function<void(OutputFile&)> endings[] = {
      [&](OutputFile& file) { file.Discard(path.c_str()); },
      [](OutputFile&) {},
      [](OutputFile& file) {
        RemoveUnfinishedOutputFiles();
        errno = 0;
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(errno, ENOENT);
      },
  };
  for (const auto& end : endings) {
    {
      OutputFile file;
      ASSERT_TRUE(file.Create(path.c_str()));
      EXPECT_EQ(file.WriteString("partial"), 7);
      end(file);
    }
    EXPECT_EQ(ReadFile(path), fresh);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"out"});
  }
  {  // A file put at the path by someone else meanwhile is not touched by a discard.
    OutputFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    WriteFile(path, "theirs");
    file.Discard(path.c_str());
    const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    EXPECT_EQ(ReadFile(path), theirs);
  }
}

// A replaced file keeps its mode (set-group bit included) and, where the process may set them,
// its owner and group; a hard link to the old file keeps the old bytes.
TEST(OutputFile, ReplacementKeepsModeOwnerAndGroup) {
  TempFolder dir;
  const std::string path = dir.File("out");
  const std::string other = dir.File("other-link");
  WriteFile(path, "old");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  const gid_t group = root ? 8765 : getegid();
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 02640), 0);
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  EXPECT_EQ(file.WriteString("new"), 3);
  ASSERT_TRUE(file.Close());
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 02640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(ReadFile(other), (std::vector<uint8_t>{'o', 'l', 'd'}));
  if (!root) GTEST_SKIP() << "another owner can be shown only when run as root";
}

// Once a handler of an ending signal has begun, no temporary file is made, so none can appear
// after its clean-up. Run in a child process: the mark lasts as long as the process.
TEST(OutputFileDeathTest, NoTemporaryFileIsMadeOnceTheProcessEnds) {
  TempFolder dir;
  const std::string path = dir.File("out");
  EXPECT_EXIT(
      {
        StopMakingOutputFiles();
        OutputFile file;
        const bool made = file.Create(path.c_str());
        std::_Exit(!made && errno == EINTR ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(OutputFile, TargetsThatAreNotPlainFiles) {
  TempFolder dir;
  {  // A symbolic link stays a link; the file it names is replaced.
    const std::string target = dir.File("target");
    const std::string link = dir.File("link");
    WriteFile(target, "x");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    OutputFile file;
    ASSERT_TRUE(file.Create(link.c_str()));
    EXPECT_EQ(file.WriteString("yz"), 2);
    EXPECT_TRUE(file.Close());
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'y', 'z'}));
    ASSERT_TRUE(file.Create(link.c_str()));
    file.Discard(link.c_str());
    EXPECT_TRUE(Exists(link));
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'y', 'z'}));
  }
  {  // A folder is refused.
    OutputFile file;
    errno = 0;
    EXPECT_FALSE(file.Create(dir.path().c_str()));
    EXPECT_EQ(errno, EISDIR);
  }
  {  // A FIFO is written to directly, never removed.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] { ReadFile(fifo); });
    OutputFile file;
    ASSERT_TRUE(file.Create(fifo.c_str()));
    EXPECT_FALSE(file.CanSeek());
    EXPECT_EQ(file.Write("data", 4), 4);
    file.Discard(fifo.c_str());
    reader.join();
    struct stat info;
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}
