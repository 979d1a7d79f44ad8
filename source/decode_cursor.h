// The decoding side of the frame source: a decoder fed from the input, and the frames it holds
// around the last target, which a later grab can be served from without decoding again.
//
// Included by the frame source's .cpp files only: it holds FFmpeg types.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "source/ffmpeg_owners.h"
#include "source/unreferenced_packet.h"
#include "source/video_input.h"

// When the next grab seeks anyway, the decoding stops at the frame shown at the target instead
// of decoding on to the frame after it. Packets timed after the target are held back; once more
// of them follow the last one timed at or before it than reordering allows, no frame at or
// before the target is still to come: they are dropped and the decoder is drained. The frames
// after shown are then unknown, and only a grab at or before the target of the cut is served
// without a seek.
class StopAtShown {
 public:
  // A decoding towards a target begins: packets past it are held when asked and trusted.
  void Begin(bool asked) { phase_ = asked && trusted_ ? Phase::kHolding : Phase::kOff; }
  // Packets are held no longer: the held ones are decoded after all.
  void Abandon() {
    if (phase_ == Phase::kHolding) phase_ = Phase::kOff;
  }
  // The decoder was drained after the frame shown at target.
  void CutAt(int64_t target) {
    phase_ = Phase::kCut;
    target_ = target;
  }
  // A seek: what a cut knew is gone.
  void Forget() { phase_ = Phase::kOff; }
  // Once a frame is timed otherwise than by its packet, where the packets' times end says
  // nothing of where the frames' do: no cut is made from then on, and one made in the same
  // decoding is not to be trusted.
  void Distrust() { trusted_ = false; }

  bool Holding() const { return phase_ == Phase::kHolding; }
  bool Cut() const { return phase_ == Phase::kCut; }
  // A cut made while it was no longer trusted: its grab is decoded again without one.
  bool CutUntrusted() const { return phase_ == Phase::kCut && !trusted_; }
  int64_t Target() const { return target_; }

 private:
  enum class Phase { kOff, kHolding, kCut };
  Phase phase_ = Phase::kOff;
  bool trusted_ = true;
  int64_t target_ = INT64_MIN;
};

class DecodeCursor {
 public:
  explicit DecodeCursor(VideoInput& input) : input_(input) {}

  // Opens the decoder with parameters, on threads threads (0: FFmpeg's choice).
  bool OpenDecoder(const AVCodecParameters* parameters, int threads);
  // The parameters the decoder was opened with. They stay as they are until the next
  // OpenDecoder, through CloseDecoder and ReopenDecoder, so other threads may read them.
  const AVCodecParameters* Parameters() const { return parameters_.get(); }
  // Frees the decoder and every frame it gave, keeping its parameters and the stated peak: the
  // cursor then knows no frame, and Locate fails until ReopenDecoder.
  void CloseDecoder();
  // Opens the decoder again with the parameters of the last OpenDecoder, on threads threads;
  // false (the failure kept as LastError) when it cannot be had.
  bool ReopenDecoder(int threads);
  bool DecoderOpen() const { return decoder_ != nullptr; }

  // Back to the start of the input, nothing decoded: false when it can be read no more.
  bool Rewind();
  // Decodes the first frame into shown, without the one after it: a grab decodes on from there.
  bool DecodeFirst();
  // Decodes the packets of untimedTail, which start at a key frame: the end of the last frame,
  // timed as a grab times it (none when no frame comes). The cursor reads the input's facts and
  // never changes them; the opener extends the range by what this finds.
  std::optional<int64_t> TimeTail(std::deque<Packet> untimedTail);

  // Puts the frame shown at target (a time stamp on the input's timeline) into shown, decoding
  // on from the frames held or seeking, whichever reaches it sooner. With stopAtShown the
  // decoding stops at that frame (see StopAtShown). nextTarget, when not kNoNext, is where the
  // next Locate will be, decoding on from here: a frame timed after target that nothing refers
  // to is then skipped when a later one not past nextTarget is decoded, as it can be shown at
  // neither. The frame after shown is then not known; a Locate between target and such a later
  // frame seeks.
  bool Locate(int64_t target, bool stopAtShown, int64_t nextTarget = INT64_MIN);
  // The targets of the Locates to come, in ascending order (a worker's run of grabs). A frame
  // that nothing refers to is then skipped when a frame decoded after it lies later but not
  // past the first of these targets at or after its own time: no planned Locate can show it.
  // A Locate where a frame skipped so would have been shown seeks. An empty plan ends this.
  // H.264 conceals a damaged picture from the one it decoded last, which may have been skipped:
  // once damage is met after the plan skipped frames, the Locates since the last seek are made
  // again without the plan, and later plans are ignored. A packet the reader marks damaged is
  // not skipped for a plan.
  void PlanTargets(std::vector<int64_t> targets);
  // Seeks before target and decodes up to it, never decoding on from what is held.
  bool SeekAndDecode(int64_t target, bool stopAtShown, int64_t nextTarget = INT64_MIN);
  // Whether the grab after one at target seeks anyway: none follows (nextPosition kNoNext), or
  // the key frame where a seek to the next position lands lies past target.
  static constexpr int64_t kNoNext = INT64_MIN;
  bool NextGrabSeeks(int64_t target, int64_t nextPosition) const;

  bool HaveShown() const { return haveShown_; }
  // The frame in shown is the last the decoder gave: the input, or as much of it as could be
  // read and decoded, ended after it (a cut, which stops early on purpose, does not count).
  bool ShownIsLast() const { return haveShown_ && drained_ && !haveAhead_ && !cut_.Cut(); }
  // The last error (an AVERROR code) a library call gave since ClearError, 0 for none.
  int LastError() const { return lastError_; }
  void ClearError() { lastError_ = 0; }
  const AVFrame* Shown() const { return shown_.get(); }
  int64_t ShownPts() const { return shownPts_; }
  const StopAtShown& Cut() const { return cut_; }
  // The brightest the video said it holds, as the frames decoded last said it; 0 when none did.
  double StatedPeakNits() const { return statedPeakNits_; }
  void SetStatedPeakNits(double nits) { statedPeakNits_ = nits; }

 private:
  // The input moved (to its start when atStart, else to a key frame): the frames held are gone.
  void ForgetFrames(bool atStart);
  bool SeekToKeyFrameBefore(int64_t ts);
  bool ReceiveNextFrame();
  void Send(AVPacket* packet);
  // Whether no planned target can show the frame at pts, as a frame sent unskipped lies after
  // it but not past the first planned target at or after it; later is set to that frame's time.
  bool PlanSkips(int64_t pts, int64_t& later) const;
  // Whether a frame the plan skipped could be the one shown at target.
  bool PlanSkippedAt(int64_t target);
  void NoteSentUnskipped(int64_t pts);
  // A frame or packet was damaged: what the decoder conceals it from may have been skipped.
  void NoteDamage();
  bool LocateFrame(int64_t target, bool stopAtShown, int64_t nextTarget);
  void ReleaseHeld();
  int64_t ShownTimeOf(const AVFrame* frame);
  // Decodes on until shown holds the last frame at or before target and ahead the frame after
  // it (or the decoder is drained), with the stop at shown when asked. False when every frame
  // decoded lies past target.
  bool DecodeOnTo(int64_t target, bool stopAtShown, int64_t nextTarget = INT64_MIN);
  // The frames move through work, shown and ahead until ahead lies past target.
  bool AdvanceFramesTo(int64_t target);
  bool DecodeOnIsCheaper(int64_t target) const;
  // True when the decoder ran out of input more than a frame before target although the video
  // goes on past it: damage or a failed read ended the reading early, and a seek past it may
  // still find the frames the file holds there.
  bool EndedBeforeTarget(int64_t target) const;

  VideoInput& input_;
  CodecContext decoder_;
  CodecParameters parameters_;  // what the decoder was opened with; fixed once open
  NalFraming framing_;  // how its packets hold their units, where they are H.264 or HEVC
  Frame work_;   // the frame being received
  Frame shown_;  // the frame that answered the last grab
  Frame ahead_;  // the frame after it, already decoded
  double statedPeakNits_ = 0.0;

  // shown and ahead are consecutive frames in presentation order.
  bool haveShown_ = false;
  bool haveAhead_ = false;
  int64_t shownPts_ = 0;
  int64_t aheadPts_ = 0;
  bool shownIsFirst_ = false;  // no frame precedes shown
  bool drained_ = false;       // the decoder gave its last frame
  bool inputEnded_ = false;    // the end of the input was handed to the decoder
  bool waitKey_ = false;       // packets before the first key frame after a seek are dropped
  // While decoding towards a target, a packet is handed over with the decoder told to skip it if
  // nothing refers to it, when a frame that is sure to be decoded lies later but not past the
  // target: then the packet's own frame can never be the one shown at the target.
  int64_t decodeTarget_ = INT64_MIN;  // the target of the decoding under way; none outside it
  int64_t laterDecoded_ = INT64_MIN;  // latest time stamp, at most the target, not skipped
  // The target of the Locate after this one, and the latest time stamp after the target but not
  // past it that was not skipped; frames timed in (skippedFrom_, skippedTo_) may have been
  // skipped for it, so a grab there seeks.
  int64_t nextTarget_ = INT64_MIN;
  int64_t laterNext_ = INT64_MIN;
  int64_t skippedFrom_ = INT64_MAX;
  int64_t skippedTo_ = INT64_MIN;
  // The planned targets, the times of the latest packets sent unskipped (the most recent few,
  // ascending) and where the plan skipped frames: [from, to) of each, a frame at from skipped
  // for the one at to.
  std::vector<int64_t> planned_;
  std::vector<int64_t> sentUnskipped_;
  std::deque<std::pair<int64_t, int64_t>> planSkipped_;
  // Whether the plan skipped a frame since the last seek, and whether a damaged frame was
  // decoded after one was: the plan then ends for good. The seeks so far, and the Locates made
  // under a plan since the last of them (stretchSeeks_ counts the seeks at their start).
  bool planSkippedHere_ = false;
  bool damagedWhilePlanSkipping_ = false;
  uint64_t seeks_ = 0;
  uint64_t stretchSeeks_ = 0;
  struct PlannedLocate {
    int64_t target;
    bool stopAtShown;
    int64_t nextTarget;
  };
  std::vector<PlannedLocate> stretch_;
  StopAtShown cut_;
  std::deque<Packet> held_;    // read, timed after the target, not yet handed to the decoder
  std::deque<Packet> queued_;  // to be handed to the decoder before the next packet is read
  int64_t lastPts_ = AV_NOPTS_VALUE;
  bool seeked_ = false;  // the frames come from a seek, not from the start
  // After a seek, the decoding time of the latest timed packet handed over: the time given to
  // an untimed frame that comes before any timed one (the start would be far off).
  int64_t sentTime_ = AV_NOPTS_VALUE;
  // The first frame after the seek carried no time and was given sentTime_'s.
  bool guessedAfterSeek_ = false;
  int lastError_ = 0;
};
