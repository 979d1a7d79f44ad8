// A folder tree as a batch of videos: the files it holds, which of them may be videos, and where
// the pictures of each go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/output_names.h"
#include "app/settings.h"

// Something the walk could not look into, and why.
struct WalkProblem {
  std::string path;
  std::string reason;
};

// The regular files under root (a folder), as paths relative to it, sorted by their bytes.
// Symbolic links are never followed: one that stays inside the tree leads to what the walk finds
// anyway, and one that leads out of it or back up would take the batch elsewhere or round in a
// loop. A folder reached twice (a bind mount of its own parent) is walked once. Hidden entries
// (names starting with '.') are left out. A folder that cannot be read is added to problems and
// the walk goes on; returns false when root itself cannot be read.
bool ListTree(const std::string& root, std::vector<std::string>& files,
              std::vector<WalkProblem>& problems);

// What a file's extension (case ignored) tells: plainly no video (pictures, sound, text,
// subtitles, archives), the usual video containers, or nothing either way.
enum class ExtensionKind { NotVideo, Video, Unknown };
ExtensionKind KindOfExtension(const std::string& fileName);

// Where the pictures of one video of the batch go.
struct BatchOutput {
  std::string input;   // the video: root, separator, relative path
  std::string folder;  // the video's folder, or its mirror under the output folder
  // The sheet's name without extension and the frame files' prefix without '_': the file name
  // without its extension, or the whole file name when another video of the same folder has the
  // same name before its extension, so that no two videos share their pictures.
  std::string stem;
  std::string base;  // the folder the tree starts at: the root, or the output folder
};

// The outputs of videos given relative to root; with outputRoot not empty, the tree under root
// is mirrored under it. root and outputRoot may end with separators.
std::vector<BatchOutput> PlanBatchOutputs(const std::string& root, const std::string& outputRoot,
                                          const std::vector<std::string>& videos);

// Gives each output its stem: the file name without its extension, or the whole file name when
// another video going into the same folder has the same name before its extension.
void NameApart(std::vector<BatchOutput>& outputs);

// Fills the input and output names of settings for one video: the sheet folder/stem.ext, or in
// single-frame mode the frame files folder/stem_0000.ext and on.
void ApplyBatchOutput(const BatchOutput& output, CaptureSettings& settings);

// The number of frame files the options give without looking at the video: -c x -r; -1 with
// an interval (the count follows from the video's length) or a grid beyond a count.
int32_t FrameFilesOfGrid(const Options& options);

// The files a run of the video leaves when it ends whole: the sheet (with -vtt the first of the
// set), or in single-frame mode its frameFiles frame files; and the track and the cells' data
// where they are asked for. Empty in single-frame mode when frameFiles is below 1.
std::vector<std::string> OutputsOfVideo(const CaptureSettings& settings, int32_t frameFiles);

// True when there are outputs and every one of them was modified after input and carries the
// record of recipe: a run of another -t, grid or set of files leaves at least one that does not
// (rewritten without the record or with another, or missing), and the video is made again.
bool MadeWholeAfter(const std::vector<std::string>& outputs, const std::string& input,
                    const std::string& recipe);

// True when output exists and was modified after input: its pictures are up to date.
bool IsNewerThan(const std::string& output, const std::string& input);

// Creates folder and every missing folder above it. False with the reason when one cannot be made,
// or when a folder on the way below within (the tree's top) is a symbolic link: the pictures of a
// batch stay in the tree they are meant for.
bool MakeFolders(const std::string& folder, std::string& reason, const std::string& within = {});
