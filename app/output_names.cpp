/*
 * Works out where a run writes its pictures and the files that describe them. Both NamesFor
 * functions fill an OutputNames in the same order: first the sheet path or the frame base with its
 * folder, then, through NameDescriptions, the track and the cell data, whose default names are
 * built from those. KeptPicture then asks the file system whether a picture is already there, and
 * StemsPictureMayBeOf goes the other way, from a file name back to the stems it may have come
 * from.
 */
#include "app/output_names.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/option_values.h"

// An empty result means the path names no folder; the root stays "/" so that "/clip.mp4" is not
// mistaken for that case.
std::string FolderOfPath(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return {};
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string FileNameOfPath(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Expects a bare file name, as a dot in a folder would be cut at too. Only the last extension
// goes: "a.b.mp4" gives "a.b".
std::string StemOf(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // A slash added to an empty folder would turn a relative name into one under the root.
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

std::string WithSheetExtension(const std::string& path, OutputFormat format) {
  return WithExtension(path, ExtensionOf(format));
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "my.dir/clip" with "vtt" becomes "my.dir/clip.vtt",
  // not "my.vtt".
  const bool inFileName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (inFileName ? path.substr(0, dot) : path) + '.' + extension;
}

namespace {

// The names of the files that describe the pictures, once those are named.
void NameDescriptions(const Options& options, OutputNames& names) {
  if (options.spriteTrack && !options.singleFrames) {
    names.track = options.trackName.empty() ? WithExtension(names.sheet, "vtt") : options.trackName;
  }
  if (options.cellData) {
    // A frame base "out/clip_" gives "out/clip_cells.json", the ending StemsPictureMayBeOf takes
    // off again.
    names.cellData = !options.cellDataName.empty() ? options.cellDataName
                     : options.singleFrames        ? names.frameBase + "cells.json"
                                                   : WithExtension(names.sheet, "json");
  }
}

}  // namespace

std::string FrameFileName(const std::string& base, int32_t index, OutputFormat format) {
  char number[32];
  // Four digits are the least, not the limit: index 12 gives "0012", index 10000 all five digits.
  std::snprintf(number, sizeof number, "%04d.%s", index, ExtensionOf(format));
  return base + number;
}

OutputNames NamesForInput(const Options& options, const std::string& input) {
  OutputNames names;
  if (!options.singleFrames) {
    // A given sheet name wins over the output folder, which is not put in front of it.
    if (!options.sheetName.empty()) {
      names.sheet = options.sheetName;  // used as it stands
    } else if (options.outputFolder.empty()) {
      names.sheet = WithSheetExtension(input, options.format);
    } else {
      names.sheet = WithSheetExtension(JoinPath(options.outputFolder, FileNameOfPath(input)), options.format);
    }
    names.folder = FolderOfPath(names.sheet);
    NameDescriptions(options, names);
    return names;
  }
  const std::string& prefix = options.framePrefix;
  if (prefix.empty()) {
    names.folder = options.outputFolder.empty() ? FolderOfPath(input) : options.outputFolder;
    names.prefix = StemOf(FileNameOfPath(input)) + "_";
    names.frameBase = JoinPath(names.folder, names.prefix);
    NameDescriptions(options, names);
    return names;
  }
  // The prefix is not empty here, so its first character can be read. With output folder "out",
  // "a/b_" gives the base "out/a/b_", the prefix "b_" and the folder "out/a"; an absolute prefix
  // leaves the output folder out.
  names.frameBase = prefix[0] == '/' ? prefix : JoinPath(options.outputFolder, prefix);
  names.prefix = FileNameOfPath(names.frameBase);
  // A prefix without a folder of its own leaves the files in the -d folder as it was written.
  names.folder = prefix.find('/') == std::string::npos ? options.outputFolder : FolderOfPath(names.frameBase);
  NameDescriptions(options, names);
  return names;
}

OutputNames NamesForBatchVideo(const Options& options, const std::string& folder, const std::string& stem) {
  OutputNames names;
  names.folder = folder;
  if (options.singleFrames) {
    names.prefix = stem + "_";
    names.frameBase = JoinPath(folder, names.prefix);
  } else {
    // The extension is appended rather than swapped in, since a stem "a.b" would lose its ".b" to
    // WithSheetExtension.
    names.sheet = JoinPath(folder, stem + "." + ExtensionOf(options.format));
  }
  NameDescriptions(options, names);
  return names;
}

// With single frames, frame 0 stands for the whole set.
std::string KeptPicture(const OutputNames& names, const Options& options) {
  const std::string picture = options.singleFrames ? FrameFileName(names.frameBase, 0, options.format) : names.sheet;
  struct stat info;
  // lstat does not follow links, so even a link whose target is gone counts as a picture that
  // exists.
  if (picture == "-" || lstat(picture.c_str(), &info) != 0) return {};
  // Writing to a pipe, device or socket replaces no file, so these do not count as kept.
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode)) return {};
  return picture;
}

namespace {

// The length of the digits that end text, at most its whole length.
size_t DigitsAtEnd(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] >= '0' && text[text.size() - 1 - n] <= '9') ++n;
  return n;
}

}  // namespace

// The whole stem comes first and a shorter one may follow, because the name alone cannot tell:
// "clip_0012" may be frame 12 of "clip" or the picture of a video called "clip_0012".
std::vector<std::string> StemsPictureMayBeOf(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string extension = fileName.substr(dot + 1);
  bool picture = false;
  for (const OutputFormat format : kWrittenFormats) picture = picture || extension == ExtensionOf(format);
  if (!picture && extension != "vtt" && extension != "json") return {};
  const std::string stem = fileName.substr(0, dot);
  std::vector<std::string> stems = {stem};
  if (picture) {
    // A sprite sheet numbered in three digits or more, a frame file in four or more.
    const size_t digits = DigitsAtEnd(stem);
    // At least one character must be left before the mark, so "_0001" yields no empty stem.
    if (digits >= 3 && digits + 1 < stem.size()) {
      const char mark = stem[stem.size() - digits - 1];
      // "clip-001" also gives "clip", but "clip_001" does not, as FrameFileName never writes fewer
      // than four digits.
      if (mark == '-' || (mark == '_' && digits >= 4)) {
        stems.push_back(stem.substr(0, stem.size() - digits - 1));
      }
    }
  } else if (extension == "json") {
    const std::string cells = "_cells";
    if (stem.size() > cells.size() && stem.compare(stem.size() - cells.size(), cells.size(), cells) == 0) {
      stems.push_back(stem.substr(0, stem.size() - cells.size()));
    }
  }
  return stems;
}
