// The videos of a batch: found in the trees of the folders given and among the files given,
// named apart, and marked when their pictures are up to date, before any is captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/library_walk.h"
#include "app/options.h"

struct BatchOptions {
  // The folders of videos and the videos given; a folder's tree is walked, a file is taken as
  // named.
  std::vector<std::string> inputs;
  std::string outputRoot;  // each tree is mirrored under it, files go into it; empty: pictures go beside the videos
  bool force = false;      // redo videos whose pictures are up to date
  bool quiet = false;      // no line for a file that is done or skipped
  int cores = 1;           // threads the whole batch may keep busy
  // Each video's capture, and the look into the headers of files, in child processes of their
  // own (sandboxed unless sandbox is false), ended after stallSeconds without progress.
  bool contained = false;
  bool sandbox = true;
  int stallSeconds = 120;
};

struct BatchVideo {
  BatchOutput output;
  bool upToDate = false;
  bool kept = false;  // -n: its picture exists
  uint64_t bytes = 0;
  // Why the video fails before it is opened (a file given that does not exist, a name taken by
  // another video); empty when it is to be captured.
  std::string failure;
};

// The videos of the inputs in their order, each tree's sorted. Folders that cannot be read are
// reported and counted in notRead. With several inputs, videos whose pictures would have one
// name across them keep their whole file names, as within one folder; the same video given
// twice is taken once.
std::vector<BatchVideo> GatherVideos(const BatchOptions& options, const Options& given, size_t& notRead);
