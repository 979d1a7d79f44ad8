// Runs the program on a folder tree and checks the pictures, the lines and the statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/printable_name.h"
#include "support/files.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

class BatchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    const fs::path fixtures = std::getenv("FRAMESHEET_FIXTURES");
    const struct {
      const char* fixture;
      const char* name;
    } files[] = {
        {"plain.mkv", "top clip.mkv"},
        {"h264.mp4", "a/clip.mp4"},
        {"h264.mp4", "b/clip.mp4"},  // the same name in another folder
        {"vp9.webm", "b/深い/動画.webm"},
        {"notes.txt", "b/notes.txt"},
        {"notes.txt", "b/README"},        // no extension: looked into, no video
        {"song.m4a", "b/song.mp4"},       // sound and a cover picture, named as a video
        {"tone.m4a", "voice.mp4"},        // sound alone, named as a video
        {"truncated.mp4", "broken.mp4"},  // a damaged video
    };
    for (const auto& f : files) {
      fs::create_directories((dir_ / "lib" / f.name).parent_path());
      fs::copy_file(fixtures / f.fixture, dir_ / "lib" / f.name);
    }
    fs::create_directory_symlink("..", dir_ / "lib" / "b" / "loop");
    fs::create_directory_symlink(fixtures, dir_ / "lib" / "elsewhere");
  }
  ProcessResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-s", "lib", "-c", "2", "-r", "1", "-w", "40", "-h", "30"});
    return RunProgram(arguments, dir_.string(), kEnglishUtf8);
  }
  // The pictures written under folder, relative to it, sorted.
  std::string Pictures(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".jpg" || extension == ".png") {
        found.push_back(fs::relative(entry.path(), dir_ / folder).string());
      }
    }
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& name : found) text += name + "\n";
    return text;
  }
  // The line of the transcript that names path, without its "[k/N] " counter.
  static std::string LineOf(const std::string& transcript, const std::string& path) {
    const size_t at = transcript.find("] " + path + ": ");
    if (at == std::string::npos) return {};
    const size_t end = transcript.find('\n', at);
    return transcript.substr(at + 2, end - at - 2);
  }
  static void SetModified(const fs::path& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempFolder scratch_;
  const fs::path dir_ = scratch_.path();
};

const char kSheets[] = "a/clip.jpg\nb/clip.jpg\nb/深い/動画.jpg\ntop clip.jpg\n";

}  // namespace

TEST_F(BatchProgram, EveryVideoOfTheTreeGetsItsSheet) {
  const ProcessResult run = Run({});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(Pictures("lib"), kSheets);
  for (const char* video : {"lib/a/clip.mp4", "lib/b/clip.mp4", "lib/b/深い/動画.webm", "lib/top clip.mkv"}) {
    EXPECT_EQ(LineOf(run.out, video).rfind(std::string(video) + ": done in ", 0), 0u) << run.out;
  }
  // The damaged video is reported with its reason on standard error; the others are no videos.
  EXPECT_NE(run.err.find("/5] lib/broken.mp4: failed: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("broken"), std::string::npos);
  for (const char* other : {"notes", "README", "song", "voice", "elsewhere", "loop"}) {
    EXPECT_EQ(run.out.find(other), std::string::npos) << other;
    EXPECT_EQ(run.err.find(other), std::string::npos) << other;
  }
  EXPECT_NE(run.out.find("\n5 videos: 4 done, 0 skipped, 1 failed in "), std::string::npos) << run.out;
}

TEST_F(BatchProgram, ARunAgainRedoesOnlyWhatChanged) {
  ASSERT_EQ(Run({}).status, 1);
  // In turn: nothing changed, one video changed, -force, other options (twice: the second run
  // finds the sheets made with them), and the first options again.
  const struct {
    const char* touched;  // modified after its sheet before the run
    std::vector<std::string> arguments;
    const char* summary;
    bool otherRedone;  // lib/b/clip.mp4, which is not touched
  } cases[] = {
      {nullptr, {}, "5 videos: 0 done, 4 skipped, 1 failed in ", false},
      {"a/clip.mp4", {}, "5 videos: 1 done, 3 skipped, 1 failed in ", false},
      {nullptr, {"-force"}, "5 videos: 4 done, 0 skipped, 1 failed in ", true},
      {nullptr, {"-gap", "4"}, "5 videos: 4 done, 0 skipped, 1 failed in ", true},
      {nullptr, {"-gap", "4"}, "5 videos: 0 done, 4 skipped, 1 failed in ", false},
      {nullptr, {}, "5 videos: 4 done, 0 skipped, 1 failed in ", true},
  };
  const time_t now = std::time(nullptr);
  for (const auto& c : cases) {
    // Each video is older than its sheet, unless it is the one touched after it.
    for (const char* video : {"a/clip.mp4", "b/clip.mp4", "b/深い/動画.webm", "top clip.mkv"}) {
      SetModified(dir_ / "lib" / video, now - 100);
    }
    for (const char* sheet : {"a/clip.jpg", "b/clip.jpg", "b/深い/動画.jpg", "top clip.jpg"}) {
      SetModified(dir_ / "lib" / sheet, now - 50);
    }
    if (c.touched != nullptr) SetModified(dir_ / "lib" / c.touched, now);
    const ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.status, 1) << c.summary;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    const std::string line = LineOf(run.out, "lib/a/clip.mp4");
    const bool redone = c.touched != nullptr || c.otherRedone;
    EXPECT_EQ(line.find(": done in ") != std::string::npos, redone) << line;
    EXPECT_EQ(LineOf(run.out, "lib/b/clip.mp4").find(": done in ") != std::string::npos, c.otherRedone)
        << c.summary;
  }
  EXPECT_EQ(Pictures("lib"), kSheets);
}

TEST_F(BatchProgram, AVideoWhoseSheetIsIncompleteIsRedoneAndFailsAgain) {
  // The first half of a video whose index lies at its front: it opens, and its second half
  // has no frames. Its partial sheet is written, newer than the video.
  fs::create_directory(dir_ / "cut");
  const std::string whole = ReadText(std::string(std::getenv("FRAMESHEET_FIXTURES")) + "/faststart.mp4");
  WriteFile((dir_ / "cut" / "half.mp4").string(), whole.substr(0, whole.size() / 2));
  for (int round = 0; round < 2; ++round) {
    const ProcessResult run = RunProgram({"-s", "cut"}, dir_.string(), kEnglishUtf8);
    EXPECT_EQ(run.status, 1) << round << run.out << run.err;
    EXPECT_NE(run.err.find("cut/half.mp4: failed: "), std::string::npos) << round << run.err;
    EXPECT_NE(run.out.find("1 video: 0 done, 0 skipped, 1 failed"), std::string::npos)
        << round << run.out;
    EXPECT_TRUE(fs::exists(dir_ / "cut" / "half.jpg"));
  }
}

TEST_F(BatchProgram, OutputFolderMirrorsTheTree) {
  const ProcessResult run = Run({"-d", "out/sheets", "-f", "png", "-quiet", "-zz"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Pictures("out/sheets"), "a/clip.png\nb/clip.png\nb/深い/動画.png\ntop clip.png\n");
  EXPECT_EQ(Pictures("lib"), "");
  // Quiet: the summary alone on standard output (no input, key or line for a file done), the
  // failure still told.
  EXPECT_EQ(run.out.rfind("5 videos: 4 done, 0 skipped, 1 failed in ", 0), 0u) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_NE(run.err.find("lib/broken.mp4: failed: "), std::string::npos);
  // The settings are read again for every video, but a warning is told once.
  size_t warnings = 0;
  for (size_t at = run.err.find("-zz"); at != std::string::npos; at = run.err.find("-zz", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << run.err;
}

TEST_F(BatchProgram, FrameFilesOfEachVideoGoBesideIt) {
  fs::remove(dir_ / "lib" / "broken.mp4");
  const ProcessResult run = Run({"-m"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Pictures("lib"),
            "a/clip_0000.jpg\na/clip_0001.jpg\nb/clip_0000.jpg\nb/clip_0001.jpg\n"
            "b/深い/動画_0000.jpg\nb/深い/動画_0001.jpg\ntop clip_0000.jpg\ntop clip_0001.jpg\n");
  // The same options skip; other ones (an interval) make the frames again, and then skip.
  // With an interval the frames to check follow from each video's length. A run with fewer
  // frame files rewrites the first ones only, so the frames of the run before are no longer
  // whole though its last file still carries their record; a file more to write (-json) is
  // made too.
  const struct {
    std::vector<std::string> arguments;
    const char* summary;
  } reruns[] = {
      {{"-m"}, "4 videos: 0 done, 4 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:3"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:3"}, "4 videos: 0 done, 4 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:1"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:3"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:1"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:1", "-json"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
      {{"-m", "-t", "0:0:1", "-json"}, "4 videos: 0 done, 4 skipped, 0 failed in "},
      {{"-m"}, "4 videos: 4 done, 0 skipped, 0 failed in "},
  };
  for (const auto& rerun : reruns) {
    const ProcessResult again = Run(rerun.arguments);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(rerun.summary), std::string::npos)
        << rerun.arguments.size() << again.out;
  }
}

TEST_F(BatchProgram, RefusedWithOneOutputNameForAFolder) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "sheet.jpg"}, {"-m", "shot"}}) {
    const ProcessResult run = Run(arguments);
    EXPECT_EQ(run.status, 2) << arguments[0];
    EXPECT_NE((run.out + run.err).find("lib"), std::string::npos) << run.out;
    EXPECT_EQ(Pictures("lib"), "");
  }
}

TEST_F(BatchProgram, SpaceCancelsTheBatch) {
  for (int k = 0; k < 12; ++k) {
    fs::copy_file(dir_ / "lib" / "top clip.mkv", dir_ / "lib" / ("more" + std::to_string(k) + ".mkv"));
  }
  bool restored = false;
  const ProcessResult run =
      RunOnTerminal({"-s", (dir_ / "lib").string(), "-c", "20", "-r", "20", "-j", "2"}, {{"input: ", " "}}, &restored);
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_TRUE(restored);
  EXPECT_NE(run.out.find("cancel\n"), std::string::npos) << run.out;
  // The files under way when the key came stopped without a sheet; none started after.
  const std::string sheets = Pictures("lib");
  EXPECT_LE(std::count(sheets.begin(), sheets.end(), '\n'), 4) << sheets;
}

TEST_F(BatchProgram, AnEndedBatchLeavesNoPartOfASheetAndARunAgainFinishesIt) {
  for (int k = 0; k < 12; ++k) {
    fs::copy_file(dir_ / "lib" / "top clip.mkv", dir_ / "lib" / ("more" + std::to_string(k) + ".mkv"));
  }
  bool restored = false;
  const ProcessResult ended = RunOnTerminal({"-s", (dir_ / "lib").string(), "-c", "20", "-r", "20", "-j", "2"},
                                            {{"[1/", ""}}, &restored, SIGTERM);
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.out << ended.err;
  EXPECT_TRUE(restored);
  // Every sheet there is whole; no temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "lib")) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << name;
    if (entry.path().extension() == ".jpg") {
      const std::string bytes = ReadText(entry.path().string());
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name;
    }
  }
  const ProcessResult again = Run({});
  EXPECT_EQ(again.status, 1) << again.err;  // the damaged video fails again
  size_t videos = 0, done = 0, skipped = 0, failed = 0;
  const size_t at = again.out.find(" videos: ");
  ASSERT_NE(at, std::string::npos) << again.out;
  ASSERT_EQ(std::sscanf(again.out.c_str() + again.out.rfind('\n', at) + 1, "%zu videos: %zu done, %zu skipped, %zu failed",
                        &videos, &done, &skipped, &failed),
            4)
      << again.out;
  EXPECT_EQ(videos, 17u);
  EXPECT_EQ(failed, 1u);
  EXPECT_GE(done, 1u) << "the run was ended before it finished";
  EXPECT_EQ(done + skipped, 16u);
}

// Names that a terminal would act on are shown escaped in every line that names them (the
// transcript, the line of each video, a failure), while the files keep their names.
TEST(BatchNames, ControlCharactersAndBytesThatAreNotTextAreShownEscaped) {
  TempFolder scratch;
  const fs::path dir = scratch.path();
  const fs::path fixtures = std::getenv("FRAMESHEET_FIXTURES");
  const fs::path root = dir / "in\x1b[7m";
  const struct {
    const char* fixture;
    std::string name;
    std::string shown;
  } files[] = {
      {"plain.mkv", "esc\x1b]0;PWNED\a\x1b[31m.mkv", "esc\\e]0;PWNED\\a\\e[31m.mkv"},
      {"plain.mkv", "new\nline.mkv", "new\\nline.mkv"},
      {"plain.mkv", "csi\x9b" "2J.mkv", "csi\\x9b2J.mkv"},
      {"truncated.mp4", "bad\x1b[2J.mp4", "bad\\e[2J.mp4"},
  };
  fs::create_directories(root);
  for (const auto& f : files) fs::copy_file(fixtures / f.fixture, root / f.name);
  const ProcessResult run = RunProgram({"-s", root.string(), "-c", "2", "-r", "1", "-w", "40", "-h", "30"},
                                       dir.string(), kEnglishUtf8);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const std::string& text : {run.out, run.err}) {
    for (const char raw : {'\x1b', '\a', '\x9b'}) EXPECT_EQ(text.find(raw), std::string::npos) << text;
  }
  const std::string shownRoot = PrintableName(root.string());
  EXPECT_NE(run.out.find("input: " + shownRoot + "\n"), std::string::npos) << run.out;
  for (const auto& f : files) {
    const std::string line = shownRoot + "/" + f.shown + ": ";
    EXPECT_NE((f.fixture[0] == 't' ? run.err : run.out).find(line), std::string::npos) << line << run.out << run.err;
    if (f.fixture[0] == 'p') {
      EXPECT_TRUE(fs::exists(root / (f.name.substr(0, f.name.size() - 4) + ".jpg"))) << f.shown;
    }
  }
  // The failure line's reason does not name the video again.
  const size_t failure = run.err.find(shownRoot + "/bad\\e[2J.mp4: failed: ");
  ASSERT_NE(failure, std::string::npos) << run.err;
  const std::string reason = run.err.substr(failure, run.err.find('\n', failure) - failure);
  EXPECT_EQ(reason.find("bad", 6 + shownRoot.size()), std::string::npos) << reason;
}

// Several inputs (a glob, several -s) are one batch with a folder's rules: a picture each, whole
// names where base names meet, the summary and its status; -o cannot name their one sheet.
TEST_F(BatchProgram, SeveralInputsAreOneBatch) {
  const fs::path fixtures = std::getenv("FRAMESHEET_FIXTURES");
  fs::create_directories(dir_ / "x");
  fs::copy_file(fixtures / "plain.mkv", dir_ / "x" / "clip.mkv");
  fs::copy_file(fixtures / "h264.mp4", dir_ / "x" / "clip.mp4");
  const std::vector<std::string> small = {"-c", "2", "-r", "1", "-w", "40", "-h", "30"};
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), small.begin(), small.end());
    return RunProgram(arguments, dir_.string(), kEnglishUtf8);
  };

  ProcessResult three = run({"-s", "x/clip.mkv", "x/clip.mp4", "-s", "lib/top clip.mkv"});
  EXPECT_EQ(three.status, 0) << three.out << three.err;
  EXPECT_EQ(Pictures("x"), "clip.mkv.jpg\nclip.mp4.jpg\n");
  EXPECT_TRUE(fs::exists(dir_ / "lib" / "top clip.jpg"));
  EXPECT_NE(three.out.find("input: x/clip.mkv\ninput: x/clip.mp4\ninput: lib/top clip.mkv\n"), std::string::npos)
      << three.out;
  EXPECT_NE(three.out.find("3 videos: 3 done, 0 skipped, 0 failed in "), std::string::npos) << three.out;
  three = run({"x/clip.mkv", "x/clip.mp4", "lib/top clip.mkv"});
  EXPECT_NE(three.out.find("3 videos: 0 done, 3 skipped, 0 failed in "), std::string::npos) << three.out;

  const ProcessResult into = run({"lib/a/clip.mp4", "lib/b/clip.mp4", "missing.mkv", "-d", "out"});
  EXPECT_EQ(into.status, 1) << into.out << into.err;
  EXPECT_EQ(Pictures("out"), "clip.mp4.jpg\n");
  EXPECT_EQ(LineOf(into.err, "lib/b/clip.mp4"), "lib/b/clip.mp4: failed: its pictures would replace those of lib/a/clip.mp4");
  EXPECT_EQ(LineOf(into.err, "missing.mkv"), "missing.mkv: failed: no such file");

  // Names without a folder, as a glob in the current folder gives them: the pictures go beside them.
  const std::vector<std::string> bare = {"clip.mkv", "clip.mp4", "-force", "-c", "2", "-r", "1", "-w", "40", "-h", "30"};
  const ProcessResult here = RunProgram(bare, (dir_ / "x").string(), kEnglishUtf8);
  EXPECT_EQ(here.status, 0) << here.out << here.err;
  EXPECT_NE(here.out.find("2 videos: 2 done, 0 skipped, 0 failed in "), std::string::npos) << here.out << here.err;

  const ProcessResult named = run({"x/clip.mkv", "x/clip.mp4", "-o", "one.jpg"});
  EXPECT_EQ(named.status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "one.jpg"));
}

// The shell's glob of a folder after a run names the run's pictures too: they are left out, so
// the videos are found up to date and named as before, and no sheet of a sheet is made. A
// picture that is no video's stays an input.
TEST_F(BatchProgram, PicturesOfTheVideosGivenAreNoInputs) {
  const fs::path fixtures = std::getenv("FRAMESHEET_FIXTURES");
  const fs::path x = dir_ / "x";
  fs::create_directories(x);
  fs::copy_file(fixtures / "plain.mkv", x / "clip.mkv");
  fs::copy_file(fixtures / "plain.mkv", x / "clip.mp4");
  fs::copy_file(fixtures / "h264.mp4", x / "other.mkv");
  const auto glob = [&](const std::vector<std::string>& options) {
    std::vector<std::string> arguments;
    for (const auto& entry : fs::directory_iterator(x)) arguments.push_back(entry.path().filename().string());
    std::sort(arguments.begin(), arguments.end());
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, x.string(), kEnglishUtf8);
  };
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-c", "2", "-r", "1", "-w", "40", "-h", "30", "-vtt", "-json"},
        {"-m", "-c", "2", "-r", "1", "-w", "40", "-h", "30"}}) {
    ProcessResult run = glob(options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("3 videos: 3 done, 0 skipped, 0 failed in "), std::string::npos) << run.out;
    const std::string made = Pictures("x");
    run = glob(options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("3 videos: 0 done, 3 skipped, 0 failed in "), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Pictures("x"), made);
  }
  EXPECT_EQ(Pictures("x"),
            "clip.mkv.jpg\nclip.mkv_0000.jpg\nclip.mkv_0001.jpg\nclip.mp4.jpg\nclip.mp4_0000.jpg\nclip.mp4_0001.jpg\n"
            "other.jpg\nother_0000.jpg\nother_0001.jpg\n");
  // Given with a video of another name, a picture is an input as before.
  fs::copy_file(x / "other.jpg", x / "still.jpg");
  const ProcessResult still = RunProgram({"other.mkv", "still.jpg", "-c", "2", "-r", "1"}, x.string(), kEnglishUtf8);
  EXPECT_NE(still.out.find("2 videos: "), std::string::npos) << still.out << still.err;
}

// A link planted where a picture goes is never written through: not to another video of the
// tree, not to a file outside it, and a folder on the way out of the output tree is not taken.
// The video whose picture would go there fails with the reason; the others are done.
TEST_F(BatchProgram, PlantedLinksAreNeverWrittenThrough) {
  fs::create_directories(dir_ / "planted" / "sub");
  fs::create_directories(dir_ / "elsewhere");
  fs::copy_file(dir_ / "lib" / "a" / "clip.mp4", dir_ / "planted" / "a.mp4");
  fs::copy_file(dir_ / "lib" / "a" / "clip.mp4", dir_ / "planted" / "b.mp4");
  fs::copy_file(dir_ / "lib" / "a" / "clip.mp4", dir_ / "planted" / "sub" / "c.mp4");
  WriteFile((dir_ / "secret").string(), "key");
  const std::string video = ReadText((dir_ / "planted" / "b.mp4").string());
  fs::create_symlink("b.mp4", dir_ / "planted" / "a.jpg");
  fs::create_symlink("../../secret", dir_ / "planted" / "sub" / "c_0000.bmp");
  fs::create_directories(dir_ / "out");
  fs::create_directory_symlink("../elsewhere", dir_ / "out" / "sub");
  const struct {
    std::vector<std::string> arguments;
    const char* failed;  // the video that fails
    const char* reason;
  } cases[] = {
      {{}, "planted/a.mp4", "symbolic link"},
      {{"-m", "-f", "bmp"}, "planted/sub/c.mp4", "symbolic link"},
      {{"-d", "out", "-force"}, "planted/sub/c.mp4", "not followed out of the output folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"-s", "planted", "-c", "2", "-r", "1", "-w", "40", "-h", "30"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult run = RunProgram(arguments, dir_.string(), kEnglishUtf8);
    EXPECT_EQ(run.status, 1) << c.failed << run.out << run.err;
    const size_t line = run.err.find(std::string("] ") + c.failed + ": failed: ");
    ASSERT_NE(line, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason, line), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("3 videos: 2 done, 0 skipped, 1 failed"), std::string::npos) << run.out;
    EXPECT_EQ(ReadText((dir_ / "planted" / "b.mp4").string()), video);
    EXPECT_EQ(ReadText((dir_ / "secret").string()), "key");
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  }
}

// The recipes of the README's library section, as written there: with the folder given by its
// full path, the pictures go beside each video or into the mirror, never into the folder's
// parent.
TEST_F(BatchProgram, ReadmeLibraryRecipesAsWritten) {
  fs::remove(dir_ / "lib" / "broken.mp4");
  const std::string library = (dir_ / "lib").string();
  const std::string sheets = (dir_ / "sheets").string();
  const struct {
    std::vector<std::string> arguments;
    const char* folder;  // where the pictures are, below dir_
    const char* pictures;
  } cases[] = {
      {{"-s", library}, "lib", kSheets},
      {{"-s", library, "-d", sheets}, "sheets", kSheets},
      {{"-s", library, "-m", "-t", "0:1:0", "-force"}, "lib",
       "a/clip.jpg\na/clip_0000.jpg\nb/clip.jpg\nb/clip_0000.jpg\nb/深い/動画.jpg\n"
       "b/深い/動画_0000.jpg\ntop clip.jpg\ntop clip_0000.jpg\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunProgram(c.arguments, dir_.string(), kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << c.folder << run.err;
    EXPECT_EQ(Pictures(c.folder), c.pictures) << c.arguments.size();
    for (const char* stray : {"a", "b", "top clip_0000.jpg"}) EXPECT_FALSE(fs::exists(dir_ / stray)) << stray;
  }
}

// -n keeps every picture that exists: the video is skipped, alone or in a batch, and clip.mkv
// and clip.ts given one by one no longer overwrite each other's clip.jpg.
TEST_F(BatchProgram, NoClobberKeepsExistingPictures) {
  const fs::path fixtures = std::getenv("FRAMESHEET_FIXTURES");
  fs::create_directories(dir_ / "x");
  fs::copy_file(fixtures / "plain.mkv", dir_ / "x" / "clip.mkv");
  fs::copy_file(fixtures / "offset.ts", dir_ / "x" / "clip.ts");
  const auto run = [&](std::vector<std::string> arguments) {
    for (const char* a : {"-c", "2", "-r", "1", "-w", "40", "-h", "30"}) arguments.push_back(a);
    return RunProgram(arguments, dir_.string(), kEnglishUtf8);
  };
  const auto bytes = [&](const char* name) {
    std::ifstream in(dir_ / "x" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(run({"-s", "x/clip.mkv", "-n"}).status, 0);
  const std::string first = bytes("clip.jpg");
  ASSERT_FALSE(first.empty());
  const ProcessResult second = run({"-s", "x/clip.ts", "-n"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("skipped: x/clip.jpg exists (-n)\n"), std::string::npos) << second.out;
  EXPECT_EQ(bytes("clip.jpg"), first);

  std::ofstream(dir_ / "x" / "clip_0000.jpg") << "mine";
  const ProcessResult frames = run({"-s", "x/clip.ts", "-m", "-n"});
  EXPECT_EQ(frames.status, 0);
  EXPECT_EQ(bytes("clip_0000.jpg"), "mine");
  EXPECT_FALSE(fs::exists(dir_ / "x" / "clip_0001.jpg"));

  std::ofstream(dir_ / "x" / "clip.ts.jpg") << "mine";
  const ProcessResult batch = run({"x/clip.mkv", "x/clip.ts", "-n", "-force"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(LineOf(batch.out, "x/clip.ts"), "x/clip.ts: skipped, its picture exists (-n)");
  EXPECT_EQ(LineOf(batch.out, "x/clip.mkv").substr(0, 16), "x/clip.mkv: done");
  EXPECT_EQ(bytes("clip.ts.jpg"), "mine");
  EXPECT_TRUE(fs::exists(dir_ / "x" / "clip.mkv.jpg"));
}

// A -m prefix is a path like -o's, for one file: an absolute one names its own folder, a
// relative one is taken from the current folder, or from the -d folder when one is given.
TEST_F(BatchProgram, FramePrefixIsTakenLikeAnOutputName) {
  fs::create_directories(dir_ / "shots");
  fs::create_directories(dir_ / "d");
  const std::vector<std::string> small = {"-c", "2", "-r", "1", "-w", "40", "-h", "30"};
  const struct {
    std::string prefix;
    std::vector<std::string> more;
    fs::path first;
  } cases[] = {
      {(dir_ / "shots" / "s_").string(), {}, dir_ / "shots" / "s_0000.jpg"},
      {(dir_ / "shots" / "t_").string(), {"-d", "d"}, dir_ / "shots" / "t_0000.jpg"},
      {"here_", {}, dir_ / "here_0000.jpg"},
      {"in_", {"-d", "d"}, dir_ / "d" / "in_0000.jpg"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"-s", "lib/top clip.mkv", "-m", c.prefix};
    arguments.insert(arguments.end(), small.begin(), small.end());
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ProcessResult run = RunProgram(arguments, dir_.string(), kEnglishUtf8);
    EXPECT_EQ(run.status, 0) << c.prefix << run.err;
    EXPECT_TRUE(fs::exists(c.first)) << c.first;
  }
}
