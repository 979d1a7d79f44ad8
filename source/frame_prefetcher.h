// Decodes the frames of a capture ahead of the capture loop, on worker threads, and makes each
// into the picture the loop shows.
//
// The positions are known before the walk begins. They are cut into chunks of neighbouring
// positions, and each worker takes a chunk whenever it is free, so that it decodes forward
// through close positions instead of seeking, while all workers stay busy on the next cells the
// loop will ask for. Where the file's index tells how long each decode takes, the long ones
// are started first, so that no worker is left alone with one at the end. Each worker opens the
// video with a frame source of its own. The pictures that wait for the loop are bounded in
// number and bytes, so memory does not grow with the grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/surface.h"

class FrameSource;

// Makes the picture the loop takes out of a decoded frame (32 bits); runs on a worker's thread,
// for several frames at once, so it must not touch anything shared.
using PictureMaker = std::function<void(const Surface& frame, Surface& picture)>;

// How many workers and decoder threads a run uses: `requested` workers (at most 64), or when it
// is 0 one a core, at most 16 and as many as fit a memory budget for their decoders' frames
// (decodedFrameBytes each, the stream's own) and their converted frames (frameBytes); never
// more than there are positions; decoder threads so that workers x threads fits the cores.
struct WorkerPlan {
  int workers = 1;
  int threadsPerWorker = 0;
  int cores = 1;  // the cores they share
  bool heldByMemory = false;  // the budget allowed fewer workers than cores
};
WorkerPlan PlanWorkers(int requested, int cores, size_t positions, size_t frameBytes,
                       size_t decodedFrameBytes);

// How many workers start for chunks: plan.workers, or fewer when there are fewer chunks. When
// the memory held the plan below a worker a core, only as many start as end the chunks in as
// many rounds of one chunk a worker as plan.workers would, each with more decoder threads:
// six chunks take two rounds on four workers or on three, and three hold less.
size_t WorkersForChunks(const WorkerPlan& plan, size_t chunks);

class FramePrefetcher {
 public:
  FramePrefetcher();
  ~FramePrefetcher();  // stops the workers
  FramePrefetcher(const FramePrefetcher&) = delete;
  FramePrefetcher& operator=(const FramePrefetcher&) = delete;

  // Starts plan.workers threads over the video of primary, an open source whose frames are
  // width x height; primary must stay open while the workers run. Each worker's decoder gets
  // plan.threadsPerWorker threads (0: the decoder's own choice), or more of plan.cores for the
  // last chunks when cores fall idle, and each frame it grabs becomes a picture of about
  // pictureBytes through makePicture. Fewer workers start when the system gives fewer threads.
  // Returns false when there is nothing to do or no thread could be started; Take then leaves
  // every frame to the caller.
  bool Start(const FrameSource& primary, const std::vector<int64_t>& positions,
             const WorkerPlan& plan, int32_t width, int32_t height, PictureMaker makePicture,
             size_t pictureBytes);

  // Hands out the picture for the next planned position, waiting for it if needed: 1 when it was
  // swapped into picture, 0 when its grab failed, -1 when the position is not the next planned
  // one (the caller then grabs it itself). picture is left as it was unless 1 is returned.
  // decodableEnd, when given, receives the worker's FrameSource::DecodableEnd after its grab.
  int Take(int64_t position, Surface& picture, int64_t* decodableEnd = nullptr);

  // Stops every worker at once: grabs under way are abandoned.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};


// Cuts positions into chunks for the workers. Where the key frame before position i is known
// (keyDistances[i], its distance from that key frame; -1 or no entry when not known), i joins
// the chunk of the position before it exactly when no key frame lies between the two: decoding
// on then costs less than the seek, and a chunk split there decodes no sooner, since its second
// part decodes from the same key frame. Elsewhere a new chunk starts where the gap to the
// previous position exceeds closeGap, or when a chunk holds maxChunk positions. A position
// before the one it follows always starts a chunk. Returns the index of each chunk's first
// position.
std::vector<size_t> ChunkPositions(const std::vector<int64_t>& positions,
                                   const std::vector<int64_t>& keyDistances, int64_t closeGap,
                                   size_t maxChunk);
