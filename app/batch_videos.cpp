#include "app/batch_videos.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/console.h"
#include "app/contained_probe.h"
#include "app/parallel_for.h"
#include "app/output_names.h"
#include "app/picture_record.h"
#include "app/settings.h"
#include "source/video_probe.h"

namespace {

// A video before its verdict: named, and whether a look at its header found it already.
struct Candidate {
  BatchOutput output;
  bool probed = false;
  std::string failure;
  bool given = false;  // named as a file, not found in a folder's tree
};

// The videos among the files of a tree: the extension rules out what plainly is none, a look at
// the header decides the rest. A file named as a video stays in here, so that its failure is
// reported if its header cannot be read.
void AddTree(const std::string& root, const std::vector<std::string>& files, const BatchOptions& options,
             std::vector<Candidate>& candidates) {
  std::vector<std::string> named;
  std::vector<std::string> unnamed;
  for (const std::string& file : files) {
    switch (KindOfExtension(FileNameOfPath(file))) {
      case ExtensionKind::Video:
        named.push_back(file);
        break;
      case ExtensionKind::Unknown:
        unnamed.push_back(file);
        break;
      case ExtensionKind::NotVideo:
        break;
    }
  }
  const std::vector<BatchOutput> unnamedOutputs = PlanBatchOutputs(root, "", unnamed);
  std::vector<std::string> unnamedPaths;
  for (const BatchOutput& output : unnamedOutputs) unnamedPaths.push_back(output.input);
  const std::vector<ProbeResult> probes = ProbeFiles(unnamedPaths, options);
  std::vector<char> unnamedVideo(unnamed.size(), 0);
  for (size_t i = 0; i < unnamed.size(); ++i) unnamedVideo[i] = probes[i] == ProbeResult::Video;
  // Sorted again with their probe marks, since the two groups interleave by path.
  std::map<std::string, bool> kept;
  for (const std::string& file : named) kept[file] = false;
  for (size_t i = 0; i < unnamed.size(); ++i) {
    if (unnamedVideo[i]) kept[unnamed[i]] = true;
  }
  std::vector<std::string> sorted;
  for (const auto& [file, probed] : kept) sorted.push_back(file);
  const std::vector<BatchOutput> outputs = PlanBatchOutputs(root, options.outputRoot, sorted);
  for (size_t i = 0; i < sorted.size(); ++i) candidates.push_back({outputs[i], kept[sorted[i]], {}});
}

// A file given by name is taken as a video; it goes beside itself or into the output folder.
void AddFile(const std::string& path, const BatchOptions& options, std::vector<Candidate>& candidates) {
  Candidate candidate;
  candidate.output.input = path;
  candidate.output.folder = options.outputRoot.empty() ? FolderOfPath(path) : options.outputRoot;
  candidate.probed = true;
  candidate.given = true;
  if (!FileExists(path.c_str())) candidate.failure = ConsoleText(Tr("no such file"));
  candidates.push_back(std::move(candidate));
}

// A file named that is a picture, track or cells' data of another video of the batch, by its
// name beside that video's pictures, is no video of the batch: the pictures of one run are not
// made into sheets when the shell gives them back to the next (framesheet * run twice), as a
// folder's pictures are left out of its tree.
void LeaveOutPicturesOfVideos(std::vector<Candidate>& candidates) {
  std::set<std::pair<std::string, std::string>> stems;  // (pictures' folder, stem) of each video
  for (const Candidate& candidate : candidates) {
    const std::string name = FileNameOfPath(candidate.output.input);
    if (!StemsPictureMayBeOf(name).empty()) continue;
    stems.insert({candidate.output.folder, StemOf(name)});
    stems.insert({candidate.output.folder, name});
  }
  const auto isPicture = [&stems](const Candidate& candidate) {
    if (!candidate.given) return false;
    const std::string folder = FolderOfPath(candidate.output.input);
    for (const std::string& stem : StemsPictureMayBeOf(FileNameOfPath(candidate.output.input))) {
      if (stems.count({folder, stem}) > 0) return true;
    }
    return false;
  };
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), isPicture), candidates.end());
}

// Across several inputs: names made apart again over all of them, the same video given twice
// taken once, and a video whose pictures would still bear another's name failed.
void NameAcrossInputs(std::vector<Candidate>& candidates) {
  std::vector<BatchOutput> outputs;
  for (const Candidate& candidate : candidates) outputs.push_back(candidate.output);
  NameApart(outputs);
  std::map<std::pair<std::string, std::string>, std::string> taken;
  std::vector<Candidate> kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate candidate = std::move(candidates[i]);
    candidate.output = outputs[i];
    const auto [at, fresh] = taken.insert({{candidate.output.folder, candidate.output.stem}, candidate.output.input});
    if (!fresh && at->second == candidate.output.input) continue;
    if (!fresh && candidate.failure.empty()) {
      candidate.failure = ConsoleText(Tr("its pictures would replace those of %s"), PrintableName(at->second).c_str());
    }
    kept.push_back(std::move(candidate));
  }
  candidates = std::move(kept);
}

}  // namespace

std::vector<BatchVideo> GatherVideos(const BatchOptions& options, const Options& given, size_t& notRead) {
  std::vector<Candidate> candidates;
  notRead = 0;
  for (const std::string& input : options.inputs) {
    if (!IsFolder(input.c_str())) {
      AddFile(input, options, candidates);
      continue;
    }
    std::vector<std::string> files;
    std::vector<WalkProblem> problems;
    ListTree(input, files, problems);
    for (const WalkProblem& problem : problems) ReportProblem(problem.path.c_str(), "%s", problem.reason.c_str());
    notRead += problems.size();
    AddTree(input, files, options, candidates);
  }
  if (options.inputs.size() > 1) {
    LeaveOutPicturesOfVideos(candidates);
    NameAcrossInputs(candidates);
  }

  // One whose pictures are up to date is not looked into.
  const std::string recipe = PictureRecipe(given);
  enum : char { kDrop, kDo, kSkip, kKept };
  std::vector<char> verdict(candidates.size(), kDo);
  ParallelFor(candidates.size(), options.cores, [&](size_t i) {
    const Candidate& c = candidates[i];
    if (!c.failure.empty()) return;
    if (given.noClobber && !KeptPicture(NamesForBatchVideo(given, c.output.folder, c.output.stem), given).empty()) {
      verdict[i] = kKept;
      return;
    }
    // With an interval the frame files to check follow from the video: its run checks them.
    if (options.force || (given.singleFrames && HasInterval(given))) return;
    CaptureSettings settings;
    static_cast<Options&>(settings) = given;
    ApplyBatchOutput(c.output, settings);
    if (MadeWholeAfter(OutputsOfVideo(settings, FrameFilesOfGrid(given)), c.output.input, recipe)) {
      verdict[i] = kSkip;
    }
  });
  // The rest is looked into, all at once.
  std::vector<size_t> toProbe;
  std::vector<std::string> probePaths;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (verdict[i] == kDo && candidates[i].failure.empty() && !candidates[i].probed) {
      toProbe.push_back(i);
      probePaths.push_back(candidates[i].output.input);
    }
  }
  const std::vector<ProbeResult> probes = ProbeFiles(probePaths, options);
  for (size_t k = 0; k < toProbe.size(); ++k) {
    if (probes[k] == ProbeResult::NotVideo) verdict[toProbe[k]] = kDrop;
  }
  std::vector<BatchVideo> videos;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (verdict[i] == kDrop) continue;
    struct stat info;
    const std::string& input = candidates[i].output.input;
    const uint64_t bytes = stat(input.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    videos.push_back({candidates[i].output, verdict[i] == kSkip, verdict[i] == kKept, bytes, candidates[i].failure});
  }
  return videos;
}
