// The look into the headers of a batch's files, which parses what anyone may have put there.
#pragma once

#include <string>
#include <vector>

#include "app/batch_videos.h"
#include "source/video_probe.h"

// ProbeVideo of every path, on the batch's cores. With options.contained the looks are made in
// a child process (sandboxed unless options.sandbox is false), so that a header that crashes or
// stalls the library ends that child alone: the files it had not told are looked into again,
// one at a time in a new child, and a file that ends such a child counts as a video, whose
// capture then fails and tells why. Call while the process has one thread.
std::vector<ProbeResult> ProbeFiles(const std::vector<std::string>& paths, const BatchOptions& options);
