// Where the pictures of a video go: one set of rules for a file given on its own and for every
// video of a batch. On this system only '/' separates folders in a path; every other byte, '\'
// among them, is part of a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

// The folder part of a path without its last separator ("" when the path has none, "/" for a
// file at the root), and what follows it.
std::string FolderOfPath(const std::string& path);
std::string FileNameOfPath(const std::string& path);
// A file name without the part from its last '.'.
std::string StemOf(const std::string& fileName);
// name inside folder: the name alone for an empty folder, one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// A derived sheet name: the extension of the file name replaced by the format's, or the format's
// appended to a file name without one (a '.' of a folder name does not count), so the name never
// stays the input's own.
std::string WithSheetExtension(const std::string& path, OutputFormat format);
// The same with any extension (without its '.').
std::string WithExtension(const std::string& path, const std::string& extension);

// The name of frame file number index: base, the number in at least four digits, the extension.
std::string FrameFileName(const std::string& base, int32_t index, OutputFormat format);

struct OutputNames {
  // The folder the pictures go into; "" for the current folder.
  std::string folder;
  // Without -m: the sheet file.
  std::string sheet;
  // With -m: the start of every frame file's name (folder, separator, prefix), and the prefix.
  std::string frameBase;
  std::string prefix;
  // With -vtt: the track; with -json: the cells' data. Empty when not asked for.
  std::string track;
  std::string cellData;
};

// The names for an input given on its own. The sheet: -o as given; else the input's name with
// the format's extension, in the -d folder when one is given. The frame files: the -m prefix,
// which names its own folder when absolute, and is taken from the -d folder, else from the
// current folder, when relative; without a prefix, the input's name without its extension and
// '_', in the -d folder or else the input's. The track and the cells' data: their names as given,
// else the sheet's with .vtt and .json; with -m the cells' data is the frame files' base and
// cells.json.
OutputNames NamesForInput(const Options& options, const std::string& input);

// The picture of names that tells, with -n, whether a video's pictures exist: the sheet, or the
// first frame file; when it exists as a file (a FIFO or a device is written, never replaced), the
// path, else "".
std::string KeptPicture(const OutputNames& names, const Options& options);

// The names for a video of a batch, whose pictures go into folder under stem: the sheet
// stem.EXT, the frame files stem_0000.EXT and on, the track stem.vtt, the cells' data stem.json
// (with -m stem_cells.json).
OutputNames NamesForBatchVideo(const Options& options, const std::string& folder, const std::string& stem);

// The stems of the videos whose pictures a file of this name may be, by the names a batch gives
// them: the sheet stem.EXT (EXT the extension of a format written), the sprite sheets
// stem-NNN.EXT, the frame files stem_NNNN.EXT, the track stem.vtt, the cells' data stem.json
// and stem_cells.json. Empty for a name of another kind.
std::vector<std::string> StemsPictureMayBeOf(const std::string& fileName);
