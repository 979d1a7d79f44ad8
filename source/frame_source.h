// The video source: opens a video file and hands out the decoded frame shown at a position.
//
// Positions are media time (100 ns units) measured from the video stream's first time stamp.
// Every operation that can fail returns 1 for success and 0 for failure; nothing is thrown.
// Frames are delivered as width * height * 4 bytes with no gap between rows, the bottom row of
// the picture first, each pixel blue, green, red and one byte without meaning: the memory of a
// 32-bit bottom-up Surface of the frame size.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/row_runner.h"
#include "source/deinterlace_mode.h"
#include "source/media_info.h"

class MediaFile;
class Surface;
struct FrameLook;

class FrameSource {
 public:
  FrameSource();
  ~FrameSource();  // calls Release
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Opens the file at path (taken as a file name, never as a URL) and its video stream: the
  // preferred one, or the next that can be shown when it yields no frame. The file is opened
  // once: every source opened alongside reads the same one, whatever happens to the name. A
  // file that consists of references to others (a playlist) is refused. On failure one line
  // "framesheet: <path>: <reason>" goes to standard error.
  int Open(const char* path);
  // The last Open failed because the file is not one that is read at all (a pipe, a socket, a
  // playlist): its line says all there is to tell.
  bool RefusedWhatItIs() const { return refusedWhatItIs_; }

  // Opens the file of primary, an open source, for one more reader of it: the stream's facts
  // (timing, range, geometry) are primary's instead of being measured again, and no frame is decoded
  // until the first grab. Primary's timing does not change once it is open, so other threads
  // may read it while primary grabs. Nothing is printed on failure: the caller falls back on
  // primary, whose grabs meet whatever fault there is.
  int OpenAlongside(const FrameSource& primary);

  // The size of the picture as it is shown: the sample aspect ratio applied to the width and a
  // rotation of 90 or 270 degrees swapping width and height. 0 x 0 when nothing is open.
  void FrameSize(int32_t& width, int32_t& height) const;

  // Earliest 0 and latest the duration of the video; a grab at latest gives the last frame.
  // Returns 0 when a video is open, -1 (both set to 0) otherwise.
  int32_t AvailableRange(int64_t& earliest, int64_t& latest) const;

  // Writes the frame shown at position (the last frame whose presentation time is at or before
  // it; the first frame before the first, the last frame past the end) into destination, which
  // holds at least width * height * 4 bytes of FrameSize. Returns 0 when no frame could be had.
  int GrabFrame(int64_t position, uint8_t* destination);

  // As GrabFrame, told where the next grab of this source will be: nextPosition, or
  // kNoNextGrab when none follows. When that grab will seek anyway, the decoding stops at the
  // frame shown instead of decoding on to the one after it, which spares a few frames.
  static constexpr int64_t kNoNextGrab = INT64_MIN;
  int GrabFrame(int64_t position, uint8_t* destination, int64_t nextPosition);

  // GrabFrame(position, destination, nextPosition) in two steps, for a caller that can take the
  // picture a band of rows at a time instead of the whole frame: FindFrame decodes up to the
  // frame shown at position (0 when it could not be had, as GrabFrame fails); then WriteFound
  // writes it into destination as GrabFrame does, or, when FoundFitsBands, WriteFoundInBands
  // hands it to take in bands of at most bandRows rows from the top, each a 32-bit picture of
  // the frame's width whose memory row j is row firstRow + j of the frame counted from the
  // top, holding the bytes GrabFrame writes for that row. A frame fits bands unless it is to
  // be turned or its size differs from the open's. Each Write returns 0 when the frame cannot
  // be converted (or memory runs out), 1 otherwise.
  using BandTaker = std::function<void(const Surface& band, int32_t firstRow)>;
  int FindFrame(int64_t position, int64_t nextPosition);
  // The positions the grabs of this source ask for next, in ascending order (a worker's run of
  // them): the decoding then skips the frames that nothing refers to and none of them shows. A
  // grab elsewhere still gets its frame, seeking where one it shows was skipped. Kept until the
  // source is released or another plan is given; an empty one ends it.
  void PlanGrabs(const std::vector<int64_t>& positions);
  int WriteFound(uint8_t* destination);
  bool FoundFitsBands() const;
  int WriteFoundInBands(int32_t bandRows, const BandTaker& take);

  // How the frame shown at position looks (imaging/frame_score.h), read from its luma as
  // decoded, or from its conversion where the decoded samples do not show it as it is shown
  // (HDR, wide gamut, interlaced, RGB, palettes). nextPosition as for GrabFrame; when the grab
  // after this one decodes on from here, the decoding skips the frames between that nothing
  // refers to and neither grab shows. Returns 0 when no frame could be had.
  int LookAtFrame(int64_t position, int64_t nextPosition, FrameLook& look);

  // Keeps the frame that the last grab or look located in slot, by reference, with its time,
  // for a conversion later: a look tells which frame is worth converting. slot is 0 to
  // kKeptFrames - 1. False when the memory for it cannot be had.
  static constexpr int kKeptFrames = 3;
  bool KeepFrame(int slot);
  // Keeps in slot to the frame kept in slot from.
  bool CopyKept(int from, int to);
  // Writes the frame kept in slot into destination as GrabFrame writes a frame; 0 when none is
  // kept there or it cannot be converted.
  int ConvertKept(int slot, uint8_t* destination);
  // Makes the frame kept in slot the one found, for WriteFound or WriteFoundInBands; 0 when none
  // is kept there.
  int FindKept(int slot);
  // Where the frame kept in slot begins to be shown, as ShownFrameTime told; -1 when none is.
  int64_t KeptFrameTime(int slot) const;
  // Lets go of every frame kept.
  void ForgetKept();

  // How far position lies past the key frame at or before it, in media time (100 ns units), as
  // the file's index tells: what a grab there decodes after a seek. -1 when the index does not
  // reach that far or nothing is open. Reads only what the open measured, so other threads may
  // call it while no grab of this source is under way.
  int64_t KeyFrameDistance(int64_t position) const;

  // Where the frame that the last successful grab wrote begins to be shown: the least position
  // whose grab gives that frame (0 for the first frame). -1 when nothing has been grabbed.
  int64_t ShownFrameTime() const;

  // The bytes of one picture as the decoder holds it, at the stream's own sample size and
  // chroma, which is what each of its reference frames costs; 0 when nothing is open.
  size_t DecodedFrameBytes() const;

  // One frame's duration as the stream's frame rate tells it, in media time; at least 1. 0 when
  // nothing is open.
  int64_t FrameDuration() const;

  // Whether the stream shows its frames in the order they are decoded (no B-frames): then a
  // walk from one position to a later one decodes every frame between them anyway, none being
  // skipped. Measured at the first open and shared by every reader of the file; false when
  // nothing is open.
  bool ShowsInDecodingOrder() const;

  // When the frame that the last successful grab wrote is the last one the input gave (the
  // file, or as much of it as could be read and decoded, ends with it): where its showing ends,
  // by its own duration or else FrameDuration. -1 when frames follow it or are not yet known.
  int64_t DecodableEnd() const;

  // What the library reported during the last grab, as text (for example that memory could not
  // be had); empty when it reported nothing, as for a frame that is simply missing.
  std::string GrabFailure() const;

  // What the open file holds, for the header: the shown stream's codec and format, the sound,
  // the file's size and bit rate. Returns 0 (info untouched) when nothing is open.
  int Describe(MediaInfo& info) const;

  // Frees everything held; safe at any time and any number of times.
  void Release();

  // Frees the decoder, the frames it holds and the conversion's buffers, keeping what the open
  // measured: every query answers as before, sources open alongside this one as before (other
  // threads may do so while it is called), and the next grab opens the decoder again, with the
  // thread count set by then, and seeks. For a source that only measures while others grab.
  void ReleaseDecoder();

  // For the next Open: the decoder's thread count (0, the default: FFmpeg's own choice), and a
  // flag that, once set, makes reading and decoding give up at once, so that a grab under way
  // ends early and fails. The flag must outlive the source.
  void SetDecoderThreads(int threads) { decoderThreads_ = threads; }
  void SetInterruptFlag(const std::atomic<bool>* flag) { interrupt_ = flag; }
  // The runner that spreads the rendering of an HDR or wide-gamut frame's rows over as many
  // threads as the decoder has, which sit idle while its frame is converted, or cores for a
  // decoder left to choose its own count (no runner: one thread renders).
  void SetRowRunner(RowRunner runner, int cores) {
    rowRunner_ = std::move(runner);
    rowCores_ = cores;
  }
  // For the next Open: which frames are deinterlaced (Auto unless set). A source opened alongside
  // another takes that one's choice.
  void SetDeinterlacing(DeinterlaceMode mode) { deinterlacing_ = mode; }

 private:
  struct State;
  // One try at the video stream at place choice among the file's candidates: the state when
  // it can be shown, else the failure and whether a stream after it may do.
  struct Attempt {
    std::unique_ptr<State> state;
    std::string failure;
    bool nextMayDo = false;
    bool refused = false;  // the file was refused for what it is
  };
  Attempt OpenStream(const std::shared_ptr<const MediaFile>& file, size_t choice);
  // Hands the converter the runner and the threads of the decoder, before a frame is written.
  void GiveRowRunner();
  // Locates the frame shown at position for a grab followed by one at nextPosition; with
  // skipBetween, a next grab that decodes on lets the decoding skip the frames between.
  bool LocateFor(int64_t position, int64_t nextPosition, bool skipBetween);

  std::unique_ptr<State> state_;
  int decoderThreads_ = 0;
  bool refusedWhatItIs_ = false;
  const std::atomic<bool>* interrupt_ = nullptr;
  RowRunner rowRunner_;
  int rowCores_ = 1;
  DeinterlaceMode deinterlacing_ = DeinterlaceMode::Auto;
};
