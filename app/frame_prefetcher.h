// Decodes the frames of a capture ahead of the capture loop, on worker threads, and makes each
// into the picture the loop shows.
//
// The positions are known before the walk begins. They are cut into chunks of neighbouring
// positions, and each worker takes a chunk whenever it is free, so that it decodes forward
// through close positions instead of seeking, while all workers stay busy on the next cells the
// loop will ask for. Where the file's index tells how long each decode takes, the long ones
// are started first, so that no worker is left alone with one at the end. Each worker opens the
// video with a frame source of its own. The pictures that wait for the loop are bounded in
// number and bytes, so memory does not grow with the grid. What is decided (the chunks, the
// workers, their threads) is app/decode_schedule; this is the threads that carry it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/decode_schedule.h"
#include "imaging/surface.h"

class FrameSource;

// Makes the picture the loop takes out of a decoded frame (32 bits); runs on a worker's thread,
// for several frames at once, so it must not touch anything shared.
using PictureMaker = std::function<void(const Surface& frame, Surface& picture)>;

// Grabs what a planned position's picture is made of with a worker's source, into frame (of the
// video's size), and makes the picture; frameTime receives the time of the
// frame shown, moved whether it stands in for the one at the position (the stamp then tells its
// time). False when the position's frame could not be had. Runs on a worker's thread.
using CellGrabber = std::function<bool(FrameSource& source, Surface& frame, int64_t position,
                                       int64_t nextPosition, Surface& picture,
                                       int64_t& frameTime, bool& moved)>;

// Makes the picture the loop takes straight from the frame a worker's source found
// (FrameSource::FindFrame, with FoundFitsBands), a band of rows at a time, so that the worker
// never holds the whole 32-bit frame; runs on a worker's thread like a PictureMaker. Made: the
// picture is made, or left empty when memory ran short; Failed: the frame could not be
// converted; Whole: the picture cannot be made so, and the worker writes the whole frame for
// the PictureMaker (nothing of the found frame has been used).
enum class BandMade { Made, Failed, Whole };
using BandPictureMaker = std::function<BandMade(FrameSource& source, Surface& picture)>;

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

  // Before Start: the workers grab each position's picture through grabber instead of grabbing
  // the frame at the position and making it with makePicture.
  void SetGrabber(CellGrabber grabber) { grabber_ = std::move(grabber); }

  // Before Start: without a grabber, each frame that fits bands is made into its picture by
  // maker; a worker then makes its whole frame only for the first frame that does not.
  void SetBandMaker(BandPictureMaker maker) { bandMaker_ = std::move(maker); }

  // What the worker's source told after its grab: its FrameSource::DecodableEnd and
  // ShownFrameTime (or the grabber's frame time), and whether the grabber moved the cell.
  struct GrabFacts {
    int64_t decodableEnd = -1;
    int64_t shownTime = -1;
    bool moved = false;
  };

  enum class Taken {
    Picture,     // the picture was swapped into picture
    Failed,      // the worker's grab failed
    NotPlanned,  // not the next planned position, or no worker has it: the caller grabs it
  };
  // Hands out the picture for the next planned position, waiting for it if needed. picture is
  // left as it was unless Taken::Picture is returned. facts, when given, receives what the
  // worker's source told after the grab.
  Taken Take(int64_t position, Surface& picture, GrabFacts* facts = nullptr);

  // Stops every worker at once: grabs under way are abandoned.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
  CellGrabber grabber_;
  BandPictureMaker bandMaker_;
};

