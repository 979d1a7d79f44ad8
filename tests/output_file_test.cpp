#include "writers/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "writer_files.h"
#include "writers/temporary_files.h"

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
  const writer_test::DirectOutput named("/dev/full");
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

// Only a regular file, or a new name, is written, and only through a temporary file; a
// symbolic link at the name is never followed, whatever it leads to. The one path named for it
// may be a device, a FIFO, or a link to one (/dev/stdout), written directly.
TEST(OutputFile, TargetsThatAreNotPlainFiles) {
  TempFolder dir;
  const std::string target = dir.File("target");
  const std::string fifo = dir.File("fifo");
  WriteFile(target, "x");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string leadsTo;  // a link to this; empty: the name itself is what is there
    bool named;           // given to AllowDirectOutput
    int error;            // of Create; 0 when it opens
  } cases[] = {
      {"to-file", target, false, ELOOP},
      {"to-file-named", target, true, ELOOP},
      {"to-nowhere", dir.File("missing"), false, ELOOP},
      {"to-nowhere-named", dir.File("missing"), true, ELOOP},
      {"to-fifo", fifo, false, ELOOP},
      {"to-folder", dir.path(), true, EISDIR},
      {"fifo", "", false, EEXIST},
      {"null-named", "/dev/null", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.leadsTo.empty() ? fifo : dir.File(c.name);
    if (!c.leadsTo.empty()) {
      ASSERT_EQ(symlink(c.leadsTo.c_str(), path.c_str()), 0);
    }
    const writer_test::DirectOutput named(c.named ? path : "");
    EXPECT_EQ(OutputNameRefusal(path.c_str()), c.error);
    OutputFile file;
    errno = 0;
    EXPECT_EQ(file.Create(path.c_str()), c.error == 0);
    EXPECT_EQ(errno, c.error);
    if (file.IsOpen()) {
      EXPECT_EQ(file.WriteString("yz"), 2);
    }
    EXPECT_TRUE(file.Close());
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(S_ISLNK(info.st_mode), !c.leadsTo.empty());
  }
  EXPECT_EQ(ReadFile(target), std::vector<uint8_t>{'x'});
  EXPECT_FALSE(Exists(dir.File("missing")));
  {  // A folder is refused.
    OutputFile file;
    errno = 0;
    EXPECT_FALSE(file.Create(dir.path().c_str()));
    EXPECT_EQ(errno, EISDIR);
  }
  {  // A FIFO named for it is written to directly, never removed.
    const writer_test::DirectOutput named(fifo);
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

// The temporary file has the replaced file's permission bits from the moment it exists, so a
// picture kept private is never readable by others while it is written.
TEST(OutputFile, TemporaryFileIsNeverMoreOpenThanTheFileItReplaces) {
  TempFolder dir;
  const std::string path = dir.File("private");
  WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  for (const std::string& name : FolderNames(dir.path())) {
    struct stat info;
    ASSERT_EQ(stat(dir.File(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_TRUE(file.Close());
}

// Temporary files left by processes that no longer exist (ended by SIGKILL) are removed by the
// next file written in their folder; those of a live process, one whose lock is held (a run on
// another machine), and names of any other form stay.
TEST(OutputFile, LeftOverTemporaryFilesOfEndedRunsAreRemoved) {
  TempFolder dir;
  const pid_t ended = fork();
  if (ended == 0) std::_Exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended);
  const std::string alive = std::to_string(getppid());
  const struct {
    std::string name;
    bool stays;
  } cases[] = {
      {".sheet.jpg." + gone + ".abcdEF12.tmp", false},
      {".clip_0003.png." + gone + ".-_-_-_-_.tmp", false},
      {".sheet.jpg." + alive + ".abcdEF12.tmp", true},
      {".locked.jpg." + gone + ".abcdEF12.tmp", true},
      {".sheet.jpg." + gone + ".abcdEF1.tmp", true},  // the random part is too short
      {".sheet.jpg.abcdEF12.tmp", true},              // no process id
      {"sheet.jpg." + gone + ".abcdEF12.tmp", true},  // not hidden
  };
  for (const auto& c : cases) WriteFile(dir.File(c.name), "partial");
  const int locked = open(dir.File(cases[3].name).c_str(), O_RDONLY);
  ASSERT_GE(locked, 0);
  // Another open file description of the same process is as good as another process's.
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  const std::string made = TemporaryName(dir.File("new.jpg"), 0);
  EXPECT_EQ(TemporaryFileOwner(made.substr(made.rfind('/') + 1)), getpid()) << made;
  OutputFile file;
  ASSERT_TRUE(file.Create(dir.File("new.jpg").c_str()));
  EXPECT_TRUE(file.Close());
  close(locked);
  for (const auto& c : cases) EXPECT_EQ(Exists(dir.File(c.name)), c.stays) << c.name;
  EXPECT_TRUE(Exists(dir.File("new.jpg")));
}

// Kept files: a name taken by the time the file is finished keeps what it holds, a free name
// gets the file, and the rule ends when it is switched off.
TEST(OutputFile, KeepingExistingFilesNeverReplacesOne) {
  TempFolder dir;
  const std::string taken = dir.File("taken");
  const std::string free = dir.File("free");
  WriteFile(taken, "old");
  SetKeepExistingOutputFiles(true);
  OutputFile late;
  ASSERT_TRUE(late.Create(free.c_str()));
  WriteFile(free, "came meanwhile");  // another run made it while this one was writing
  EXPECT_EQ(late.WriteString("new"), 3);
  errno = 0;
  EXPECT_FALSE(late.Close());
  EXPECT_EQ(errno, EEXIST);
  OutputFile first;
  ASSERT_TRUE(first.Create(dir.File("first").c_str()));
  EXPECT_EQ(first.WriteString("new"), 3);
  EXPECT_TRUE(first.Close());
  SetKeepExistingOutputFiles(false);
  EXPECT_EQ(ReadFile(free), std::vector<uint8_t>({'c', 'a', 'm', 'e', ' ', 'm', 'e', 'a', 'n', 'w', 'h', 'i', 'l', 'e'}));
  EXPECT_EQ(ReadFile(dir.File("first")), std::vector<uint8_t>({'n', 'e', 'w'}));
  OutputFile replacing;
  ASSERT_TRUE(replacing.Create(taken.c_str()));
  EXPECT_EQ(replacing.WriteString("new"), 3);
  EXPECT_TRUE(replacing.Close());
  EXPECT_EQ(ReadFile(taken), std::vector<uint8_t>({'n', 'e', 'w'}));
  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 3u);
}
