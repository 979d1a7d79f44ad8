#include "writers/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

TEST(OutputFile, DiscardRemovesOnlyTheFileItCreated) {
  TempFolder dir;
  const std::string path = dir.File("out");

  {  // The plain case: the file it made is gone.
    OutputFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    file.Discard(path.c_str());
    EXPECT_FALSE(Exists(path));
  }
  {  // Another file put at the path meanwhile stays.
    OutputFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    ASSERT_EQ(std::rename(path.c_str(), dir.File("moved").c_str()), 0);
    WriteFile(path, "someone else's");
    file.Discard(path.c_str());
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(Exists(dir.File("moved")));
  }
  {  // A symbolic link followed to the file is not ours to remove.
    const std::string target = dir.File("target");
    const std::string link = dir.File("link");
    WriteFile(target, "x");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    OutputFile file;
    ASSERT_TRUE(file.Create(link.c_str()));
    file.Discard(link.c_str());
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists(target));
  }
  {  // A FIFO is written to, never removed.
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
