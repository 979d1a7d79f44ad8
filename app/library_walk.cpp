/*
 * Walks a folder tree for files, classes file names by extension, plans where each video's outputs
 * go, and tells whether outputs are already made. ListTree gives paths relative to the root, the
 * form PlanBatchOutputs joins to the root and to the output root. ApplyBatchOutput writes one
 * planned entry into the settings, and OutputsOfVideo reads its paths back from settings, so it
 * has to come after. The list it returns is what MadeWholeAfter checks against the input and the
 * recipe. Nothing is kept between calls: the only data at file scope are the constant extension
 * tables.
 */
#include "app/library_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "app/console.h"
#include "app/output_names.h"
#include "app/picture_record.h"

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }

// A folder name without the separators that end it ("/" stays "/").
std::string WithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Reads the entries of one folder: regular files into files, folders into folders, both as paths
// relative to the root. A folder whose (device, inode) was seen before is not listed again.
bool ReadFolder(const std::string& path, const std::string& relative,
                std::set<std::pair<dev_t, ino_t>>& seen, std::vector<std::string>& files,
                std::vector<std::string>& folders, std::string& reason) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so a folder swapped
  // for a link after it was listed is not entered.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // From here the stream owns fd, and closedir closes it too. Only when fdopendir fails is fd
  // still ours to close, and the reason is taken first because close may change errno.
  Directory directory(fdopendir(fd));
  if (!directory) {
    reason = std::strerror(errno);
    close(fd);
    return false;
  }
  struct stat self;
  // Needed for the root, which no parent listing has recorded. Folders below it were already
  // inserted when their parent was read, so here the insert changes nothing for them.
  if (fstat(fd, &self) == 0) seen.insert({self.st_dev, self.st_ino});
  while (const dirent* entry = readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    struct stat info;
    // Links are looked at themselves, so they count neither as regular files nor as folders and
    // drop out of the walk.
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string name = relative.empty() ? entry->d_name : Join(relative, entry->d_name);
    if (S_ISREG(info.st_mode)) {
      files.push_back(name);
    } else if (S_ISDIR(info.st_mode) && seen.insert({info.st_dev, info.st_ino}).second) {
      folders.push_back(name);
    }
  }
  return true;
}

const char* const kVideoExtensions[] = {
    "3g2", "3gp",  "asf", "avi", "divx", "dv",  "f4v",  "flv", "h264", "h265", "hevc",
    "m2t", "m2ts", "m2v", "m4v", "mkv",  "mov", "mp4",  "mpe", "mpeg", "mpg",  "mts",
    "mxf", "nut",  "ogm", "ogv", "qt",   "rm",  "rmvb", "ts",  "vob",  "webm", "wmv",
    "wtv", "y4m"};

const char* const kNotVideoExtensions[] = {
    // pictures, among them the sheets and frame files written next to the videos
    "bmp", "jpg", "jpeg", "png", "gif", "tif", "tiff", "webp", "heic", "heif", "avif", "ico",
    "svg", "psd", "dng", "cr2", "nef",
    // sound
    "mp3", "m4a", "aac", "flac", "wav", "opus", "oga", "wma", "ac3", "dts", "ape", "aif",
    "aiff", "mka", "mid", "midi",
    // subtitles, text, playlists and notes kept beside videos
    "srt", "ass", "ssa", "sub", "idx", "vtt", "sup", "txt", "nfo", "md", "json", "xml", "html",
    "htm", "csv", "log", "ini", "cfg", "yaml", "yml", "xmp", "thm", "cue", "m3u", "m3u8", "pls",
    "sfv", "md5", "sha1", "sha256", "par2", "url", "lnk",
    // documents, archives and partial downloads
    "pdf", "doc", "docx", "odt", "rtf", "epub", "zip", "rar", "7z", "tar", "gz", "bz2", "xz",
    "zst", "iso", "torrent", "part", "crdownload", "db", "exe"};

// Compares the whole extension without regard to case: "MP4" matches "mp4", while "ts" does not
// match "mts". The tables hold extensions without the dot.
bool Listed(const std::string& extension, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* known) {
    return strcasecmp(known, extension.c_str()) == 0;
  });
}


}  // namespace

// Returns false only when the root itself cannot be read. A folder further down that fails is
// added to problems and the walk goes on, so true can come with new problems. files is cleared
// first, problems is only appended to.
bool ListTree(const std::string& root, std::vector<std::string>& files,
              std::vector<WalkProblem>& problems) {
  files.clear();
  const std::string top = WithoutTrailingSeparators(root);
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> pending;
  std::string reason;
  // The root is read through "root/.", so that a root given as a link opens the folder it names.
  if (!ReadFolder(Join(top, "."), "", seen, files, pending, reason)) {
    problems.push_back({top, reason});
    return false;
  }
  while (!pending.empty()) {
    // Copied before pop_back, which destroys the element, and because ReadFolder appends to
    // pending while it still uses this name.
    const std::string relative = pending.back();
    pending.pop_back();
    const std::string path = Join(top, relative);
    if (!ReadFolder(path, relative, seen, files, pending, reason)) {
      problems.push_back({path, reason});
    }
  }
  // readdir promises no order, so sorting is what makes the list the same from run to run.
  std::sort(files.begin(), files.end());
  return true;
}

// Only the part after the last dot counts: "clip.mkv.part" is judged by "part" and is NotVideo. A
// name without a dot, or ending in one, is Unknown.
ExtensionKind KindOfExtension(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot + 1 == fileName.size()) return ExtensionKind::Unknown;
  const std::string extension = fileName.substr(dot + 1);
  if (Listed(extension, std::begin(kNotVideoExtensions), std::end(kNotVideoExtensions))) {
    return ExtensionKind::NotVideo;
  }
  if (Listed(extension, std::begin(kVideoExtensions), std::end(kVideoExtensions))) {
    return ExtensionKind::Video;
  }
  return ExtensionKind::Unknown;
}

std::vector<BatchOutput> PlanBatchOutputs(const std::string& root, const std::string& outputRoot,
                                          const std::vector<std::string>& videos) {
  const std::string top = WithoutTrailingSeparators(root);
  const std::string mirror = WithoutTrailingSeparators(outputRoot);
  std::vector<BatchOutput> outputs;
  outputs.reserve(videos.size());
  for (const std::string& video : videos) {
    const std::string folder = FolderOfPath(video);
    BatchOutput output;
    output.input = Join(top, video);
    // An empty outputRoot puts the outputs beside the videos. Otherwise the tree is mirrored: with
    // root "/v" and output root "/out", the video "a/x.mp4" gets the folder "/out/a".
    const std::string& base = mirror.empty() ? top : mirror;
    output.base = base;
    output.folder = folder.empty() ? base : Join(base, folder);
    outputs.push_back(std::move(output));
  }
  NameApart(outputs);
  return outputs;
}

// Reads input and folder of each entry, so both must be filled in before. All stems are counted
// before one is changed, so every video of a clashing group gets its full file name, the first
// included: "x.mp4" and "x.mkv" in one folder, both with stem "x", become "x.mp4" and "x.mkv".
void NameApart(std::vector<BatchOutput>& outputs) {
  // How many videos of each output folder have each stem.
  std::map<std::pair<std::string, std::string>, int> stems;
  for (const BatchOutput& output : outputs) ++stems[{output.folder, StemOf(FileNameOfPath(output.input))}];
  for (BatchOutput& output : outputs) {
    const std::string name = FileNameOfPath(output.input);
    output.stem = StemOf(name);
    if (stems[{output.folder, output.stem}] > 1) output.stem = name;
  }
}

void ApplyBatchOutput(const BatchOutput& output, CaptureSettings& settings) {
  // Worked out before the assignments below, while settings still holds the values the names are
  // derived from.
  const OutputNames names = NamesForBatchVideo(settings, output.folder, output.stem);
  settings.inputPath.Assign(output.input.c_str());
  settings.outputDir.Assign(names.folder.c_str());
  settings.prefix.Assign(names.prefix.c_str());
  settings.outputPath.Assign(settings.singleFrames ? names.frameBase.c_str() : names.sheet.c_str());
  settings.trackPath = names.track;
  settings.cellDataPath = names.cellData;
}

// Returns -1 when the grid does not give a usable count. The product is taken in 64 bits: 50000
// columns by 50000 rows make 2500000000, above INT32_MAX, which gives -1 instead of overflowing.
int32_t FrameFilesOfGrid(const Options& options) {
  if (HasInterval(options)) return -1;
  const int64_t cells = static_cast<int64_t>(options.columns) * options.rows;
  return cells <= 0 || cells > INT32_MAX ? -1 : static_cast<int32_t>(cells);
}

std::vector<std::string> OutputsOfVideo(const CaptureSettings& settings, int32_t frameFiles) {
  std::vector<std::string> outputs;
  if (!settings.singleFrames) {
    outputs.push_back(settings.outputPath.c_str());
  } else {
    // With an unknown count the file names cannot be listed. The empty result makes MadeWholeAfter
    // answer false, so the video does not pass as done.
    if (frameFiles < 1) return {};
    outputs.reserve(static_cast<size_t>(frameFiles) + 2);
    for (int32_t i = 0; i < frameFiles; ++i) {
      outputs.push_back(FrameFileName(settings.outputPath.c_str(), i, settings.format));
    }
  }
  for (const std::string& other : {settings.trackPath, settings.cellDataPath}) {
    if (!other.empty()) outputs.push_back(other);
  }
  return outputs;
}

// One output that is missing, not newer than the input or not made with this recipe is enough for
// false.
bool MadeWholeAfter(const std::vector<std::string>& outputs, const std::string& input,
                    const std::string& recipe) {
  if (outputs.empty()) return false;
  for (const std::string& output : outputs) {
    if (!IsNewerThan(output, input) || !MadeWholeWith(output, recipe)) return false;
  }
  return true;
}

// False when either file cannot be read by stat, and also when both times are equal. Nanoseconds
// decide only within the same second.
bool IsNewerThan(const std::string& output, const std::string& input) {
  struct stat out;
  struct stat in;
  if (stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return false;
  if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
  return out.st_mtim.tv_nsec > in.st_mtim.tv_nsec;
}

// Creates the missing folders from the top down by calling itself for the parent first. within is
// handed on unchanged, so each level is tested against the same top. With an empty within, links
// are followed at every level.
bool MakeFolders(const std::string& folder, std::string& reason, const std::string& within) {
  const std::string top = WithoutTrailingSeparators(within);
  const std::string here = WithoutTrailingSeparators(folder);
  // "" is the current folder (a video named without a folder), which is there to take files.
  if (here.empty()) return true;
  // Below within, a folder on the way is looked at itself: a link there is not followed.
  const bool inside = !top.empty() && here.size() > top.size() &&
                      here.compare(0, top.size(), top) == 0 &&
                      (top.back() == '/' || here[top.size()] == '/');
  struct stat info;
  // The top folder itself may be a link, since only longer paths count as inside. The separator
  // test keeps "/output" from counting as inside "/out". When the look fails for whatever reason,
  // the code goes on to create the folder, and mkdir supplies the reason if that fails.
  if ((inside ? lstat(here.c_str(), &info) : stat(here.c_str(), &info)) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    reason = S_ISLNK(info.st_mode)
                 ? here + ": " + Tr("a symbolic link, not followed out of the output folder")
                 : std::strerror(ENOTDIR);
    return false;
  }
  // A cut at 0 means the parent is "/", and no cut means a name in the current folder. Neither
  // needs a parent made.
  const size_t cut = here.rfind('/');
  if (cut != std::string::npos && cut > 0 && !MakeFolders(here.substr(0, cut), reason, within)) {
    return false;
  }
  // EEXIST is no failure, because another process may have made the folder since the look above.
  if (mkdir(here.c_str(), 0777) != 0 && errno != EEXIST) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}
