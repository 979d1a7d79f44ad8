/*
 * Checks the library walk and the naming of batch outputs. The fixture's tests build small trees
 * in a scratch folder, run ListTree, IsNewerThan or MakeFolders on them and compare the answers
 * with literal text. The BatchOutputs tests need no files: PlanBatchOutputs turns a root, an
 * output root and relative names of the form ListTree gives into BatchOutput values, and
 * ApplyBatchOutput carries one of those into the CaptureSettings of a run.
 */
#include "app/library_walk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

class LibraryWalk : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty root_, the relative paths
  // below would land in the current directory.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
  }
  // A test may lock a folder; the scratch folder is removed after this.
  void TearDown() override {
    // Tests without a locked folder come through here too, so the overload taking an error_code is
    // used: it stores the failure instead of throwing. The owner's rights must be back before
    // scratch_ is destroyed, which happens after TearDown.
    std::error_code ignored;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
  }
  void Touch(const fs::path& relative) {
    // An ofstream creates no folders, so the parents come first; for a top-level name the parent
    // is root_, and an existing folder is no error.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }

  TempFolder scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path root_ = scratch_.path();
};

// Puts one item on each line, so a single comparison covers names, order and count. An empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

}  // namespace

TEST_F(LibraryWalk, ListsRegularFilesSortedWithoutFollowingLinks) {
  Touch("b.mkv");
  // The names pin down byte order: a space (0x20) sorts before a hyphen (0x2D), so "a dir/"
  // precedes "a-c.mp4", and the ASCII "with" precedes the UTF-8 name, whose first byte is above
  // 0x7F.
  Touch("a dir/with space.mp4");
  Touch("a dir/深い/動画.mp4");
  Touch("a-c.mp4");
  Touch(".hidden.mp4");
  Touch(".cache/inside.mp4");
  TempFolder outsideFolder;
  const fs::path outside = outsideFolder.path();
  std::ofstream(outside / "elsewhere.mp4") << "x";
  // Following this link would lead back into the tree again and again; following the next one
  // would bring in elsewhere.mp4.
  fs::create_directory_symlink("..", root_ / "a dir" / "loop");
  fs::create_directory_symlink(outside, root_ / "out");
  fs::create_symlink(root_ / "b.mkv", root_ / "link.mkv");
  // Its extension is that of a video, so only the file type can keep the pipe out of the list.
  ASSERT_EQ(mkfifo((root_ / "pipe.mp4").c_str(), 0600), 0);

  std::vector<std::string> files;
  std::vector<WalkProblem> problems;
  // The root may be given with a separator at its end, and as a link to the folder.
  fs::create_directory_symlink(root_, outside / "root link");
  // The same vectors serve all three calls, so the equal text each time also shows that ListTree
  // replaces the list instead of appending to it.
  for (const std::string& root : {root_.string(), root_.string() + "/", (outside / "root link").string()}) {
    ASSERT_TRUE(ListTree(root, files, problems)) << root;
    EXPECT_EQ(Joined(files), "a dir/with space.mp4\na dir/深い/動画.mp4\na-c.mp4\nb.mkv\n") << root;
    EXPECT_TRUE(problems.empty()) << root;
  }
  // remove_all deletes the root link itself and not the folder it points to, so root_ is left for
  // the fixture.
  fs::remove_all(outside);
}

TEST_F(LibraryWalk, ReportsWhatCannotBeReadAndGoesOn) {
  std::vector<std::string> files;
  std::vector<WalkProblem> problems;
  EXPECT_FALSE(ListTree((root_ / "missing").string(), files, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, (root_ / "missing").string());
  EXPECT_EQ(problems[0].reason, std::strerror(ENOENT));

  if (geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
  Touch("locked/hidden.mp4");
  Touch("open.mp4");
  // The rights are taken away only after Touch has put a file inside.
  fs::permissions(root_ / "locked", fs::perms::none);
  problems.clear();
  // An unreadable folder below the root is a reported problem and the walk still succeeds; a
  // missing root, as above, makes it return false.
  ASSERT_TRUE(ListTree(root_.string(), files, problems));
  EXPECT_EQ(Joined(files), "open.mp4\n");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, (root_ / "locked").string());
  EXPECT_EQ(problems[0].reason, std::strerror(EACCES));
}

// Case does not matter, and the last extension decides: a.b.webm is judged by webm. No extension,
// an empty one or an unfamiliar one gives Unknown, not NotVideo.
TEST(LibraryExtensions, TellWhatPlainlyIsNoVideo) {
  const struct {
    const char* name;
    ExtensionKind kind;
  } cases[] = {
      {"clip.mp4", ExtensionKind::Video},    {"CLIP.MKV", ExtensionKind::Video},
      {"a.b.webm", ExtensionKind::Video},    {"clip.jpg", ExtensionKind::NotVideo},
      {"clip.PNG", ExtensionKind::NotVideo}, {"clip_0001.bmp", ExtensionKind::NotVideo},
      {"tone.m4a", ExtensionKind::NotVideo}, {"notes.txt", ExtensionKind::NotVideo},
      {"film.srt", ExtensionKind::NotVideo}, {"README", ExtensionKind::Unknown},
      {"clip.", ExtensionKind::Unknown},     {"capture.dat", ExtensionKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfExtension(c.name), c.kind) << c.name;
}

TEST(BatchOutputs, StayNextToTheInputOrMirrorTheTree) {
  const std::vector<std::string> videos = {"a/clip.mp4", "b/clip.mp4", "clip.avi", "clip.mp4",
                                           "x/plain", "x/tv.show.mkv"};
  // An empty output root means beside the input. The separator ending "lib/" or "/out/" must not
  // be doubled in the results.
  const std::vector<BatchOutput> beside = PlanBatchOutputs("lib/", "", videos);
  const std::vector<BatchOutput> mirrored = PlanBatchOutputs("lib", "/out/", videos);
  ASSERT_EQ(beside.size(), videos.size());
  ASSERT_EQ(mirrored.size(), videos.size());
  const struct {
    const char* input;
    const char* folder;
    const char* mirror;
    const char* stem;
  } expected[] = {
      {"lib/a/clip.mp4", "lib/a", "/out/a", "clip"},
      {"lib/b/clip.mp4", "lib/b", "/out/b", "clip"},
      // Two videos of one folder with one name before the extension keep their whole names.
      {"lib/clip.avi", "lib", "/out", "clip.avi"},
      {"lib/clip.mp4", "lib", "/out", "clip.mp4"},
      {"lib/x/plain", "lib/x", "/out/x", "plain"},
      {"lib/x/tv.show.mkv", "lib/x", "/out/x", "tv.show"},
  };
  for (size_t i = 0; i < videos.size(); ++i) {
    EXPECT_EQ(beside[i].input, expected[i].input);
    EXPECT_EQ(beside[i].folder, expected[i].folder) << videos[i];
    EXPECT_EQ(beside[i].stem, expected[i].stem) << videos[i];
    EXPECT_EQ(mirrored[i].input, expected[i].input);
    EXPECT_EQ(mirrored[i].folder, expected[i].mirror) << videos[i];
    EXPECT_EQ(mirrored[i].stem, expected[i].stem) << videos[i];
  }
}

TEST(BatchOutputs, NameTheSheetOrTheFrameFiles) {
  const BatchOutput output{"lib/a/clip.mp4", "out/a", "clip", "out"};
  CaptureSettings settings;
  settings.format = OutputFormat::Png;
  ApplyBatchOutput(output, settings);
  EXPECT_STREQ(settings.inputPath.c_str(), "lib/a/clip.mp4");
  EXPECT_STREQ(settings.outputPath.c_str(), "out/a/clip.png");

  // The same settings are used again, so the second call has to replace the sheet's path with a
  // prefix for frame files. FrameFileName pads the number to four digits, 14 becoming 0014, and
  // keeps longer ones such as 12345 whole.
  settings.singleFrames = true;
  ApplyBatchOutput(output, settings);
  EXPECT_STREQ(settings.outputDir.c_str(), "out/a");
  EXPECT_STREQ(settings.outputPath.c_str(), "out/a/clip_");
  EXPECT_EQ(FrameFileName(settings.outputPath.c_str(), 14, settings.format), "out/a/clip_0014.png");
  EXPECT_EQ(FrameFileName("p", 12345, OutputFormat::Jpeg), "p12345.jpg");
}

TEST_F(LibraryWalk, OutputIsUpToDateOnlyWhenModifiedAfterTheInput) {
  Touch("clip.mp4");
  Touch("clip.jpg");
  const std::string video = (root_ / "clip.mp4").string();
  const std::string sheet = (root_ / "clip.jpg").string();
  const auto setTime = [](const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const struct {
    time_t sheetSeconds;
    long sheetNanoseconds;
    bool newer;
  } cases[] = {{1000, 0, false}, {1000, 1, true}, {999, 999999999, false}, {1001, 0, true}};
  // Equal times do not count as newer, one nanosecond more does. 999 s with 999999999 ns is still
  // older, so the seconds must be compared before the nanoseconds.
  for (const auto& c : cases) {
    setTime(video, 1000, 0);
    setTime(sheet, c.sheetSeconds, c.sheetNanoseconds);
    EXPECT_EQ(IsNewerThan(sheet, video), c.newer) << c.sheetSeconds << "." << c.sheetNanoseconds;
  }
  EXPECT_FALSE(IsNewerThan((root_ / "missing.jpg").string(), video));
}

TEST_F(LibraryWalk, MakesEveryMissingFolder) {
  std::string reason;
  EXPECT_TRUE(MakeFolders((root_ / "a" / "b c" / "d").string(), reason));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b c" / "d"));
  // A folder that already exists is a success, also with a separator at its end.
  EXPECT_TRUE(MakeFolders((root_ / "a").string() + "/", reason));
  Touch("file");
  EXPECT_FALSE(MakeFolders((root_ / "file" / "sub").string(), reason));
  EXPECT_EQ(reason, std::strerror(ENOTDIR));
}
