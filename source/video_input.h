// The demuxing side of the frame source: opens the file, chooses the video stream, measures its
// picture geometry and its range of times, reads its packets, seeks and looks up key frames.
// Times are in the stream's time base on one timeline: a file whose clock jumps has each run of
// its clock placed after the one before.
//
// Included by the frame source's .cpp files only: it holds FFmpeg types.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/media_time.h"
#include "source/ffmpeg_owners.h"
#include "source/media_file.h"
#include "source/media_format.h"
#include "source/packet_join.h"

inline constexpr AVRational kMediaTimeBase = {1, static_cast<int>(kMediaTimePerSecond)};

// A duration in a time base as media time, never negative; INT64_MAX when it does not fit.
int64_t ToMediaTime(int64_t ticks, AVRational timeBase);

// A key frame's packet: where it lies in the file and when it is shown.
struct KeyPacket {
  int64_t position = 0;
  int64_t time = 0;
};

// What the open measured of the video stream, fixed once the open is done: every reader of the
// file shares it (facts = primary.facts), and other threads may read it while one grabs.
struct StreamFacts {
  int stream = -1;
  AVRational timeBase = {1, 1};
  int64_t firstPts = 0;    // the first frame's time stamp, in timeBase
  int64_t frameTicks = 1;  // one frame's duration, for frames without a time stamp
  int64_t latest = 0;      // media time
  // Where the last frame's showing ends, in timeBase on the timeline, when the range was
  // measured to it (from the packets) rather than taken from a stated duration; else none.
  int64_t endPts = AV_NOPTS_VALUE;
  // How far the index's time stamps run ahead of the frames' shown times at a key frame: an
  // index that counts in decoding time (MP4) gives a key frame's time before it is shown.
  int64_t indexLead = 0;  // in timeBase
  bool countTimes = false;  // the stream carries no time stamps: frames are counted from the start
  // A file whose clock jumps (recordings joined end to end) is read as one timeline: each run of
  // the clock is placed right after the one before, its times shifted by the run's shift. The
  // runs are told apart by where their packets lie in the file. None when the clock runs on
  // through the file: its times are taken as they are.
  struct ClockRun {
    int64_t start = 0;  // the byte position of the run's first packet
    int64_t shift = 0;  // in timeBase
  };
  std::vector<ClockRun> runs;
  // The key frames by their time on the timeline, found by reading every packet: with runs,
  // and in a transport or program stream of one run. Seeks go to their places in the file.
  std::vector<KeyPacket> keys;

  int32_t codedWidth = 0;   // the decoder's picture size at open
  int32_t codedHeight = 0;
  int32_t scaledWidth = 0;  // codedWidth with the sample aspect ratio applied
  int32_t shownWidth = 0;
  int32_t shownHeight = 0;
  int rotation = 0;  // counterclockwise degrees: 0, 90, 180, 270
  bool mirrored = false;  // the picture is flipped left to right before it is turned
  // The file's header names every stream and the stream's packets carry their own times, so
  // another reader of the file needs no probing of its packets to follow this one.
  bool headerTellsAll = false;
  // Every packet of the video, read through at the open, carried its own presentation time, and
  // key frames are sought by their places in the file: what a reader gets after a seek does not
  // depend on what probing the packets would have found (the codec's delay, the frame rate),
  // so another reader needs no probing to follow this one (ReadUpToStream).
  bool packetsTimed = false;
  // Frames are shown in the order they are decoded (the stream's measured reorder delay is
  // none): a walk from one frame to a later one decodes every frame between them anyway.
  bool inDecodingOrder = false;
};

// One reader of the file: its place in the container, and the facts it follows.
struct VideoInput {
  std::shared_ptr<const MediaFile> file;  // shared by every reader of the run
  const std::atomic<bool>* interrupt = nullptr;
  FileReader reader;     // before format, which reads through it
  FormatContext format;
  std::string refusal;  // why the last Open refused the file for what it is; empty if it did not
  Packet packet;  // the packet read last

  StreamFacts facts;
  size_t currentRun = 0;        // with runs: the run of the packet read last
  // Nothing was read from the input or sought in it since it was opened: it stands at its first
  // packet (those that probing read are handed out again).
  bool untouched = false;

  bool Interrupted() const { return interrupt != nullptr && interrupt->load(); }

  // Opens file into format and, when probe is set, reads packets for the stream information the
  // header may lack; an FFmpeg error code or 0 (refusal tells a file refused for what it is).
  int Open(bool probe = true);
  // Takes the video stream that VideoStreamCandidates puts at place choice (0: the preferred);
  // every other stream is discarded. False when there is none there.
  bool ChooseStream(size_t choice);
  // Reads from the first packet on up to the first one of stream, as probing does: a container
  // without a header makes its streams from their first packets, and the demuxer takes where
  // the clock wraps from the first time stamp read. False when none of stream comes soon.
  bool ReadUpToStream(int stream);
  // Takes the facts of primary, an open input of the same file whose decoder was opened with
  // codec: false when this reader's container differs.
  bool AdoptStreamOf(const VideoInput& primary, int codec);
  void MeasureGeometry();
  // Finds the first time stamp and the range, reading the packets to the end (readThrough)
  // when the file does not state them. untimedTail receives the packets from the last key frame
  // on when some of them carry no time stamp: only decoding them times the last frames, and the
  // caller does that and extends the range. False when the stream has no packet.
  bool MeasureRange(std::deque<Packet>& untimedTail, bool& readThrough);
  // Extends the range to end, a time in timeBase that a frame lasts up to.
  void ExtendRangeTo(int64_t end);
  // Counts positions from the first frame that can be shown, at firstShown, when it lies after
  // the first time stamp; a range measured to its end shrinks by as much.
  void StartAtFirstShown(int64_t firstShown);
  // Back to the first packet; false when the file can be read no more (format is then empty).
  bool Rewind();
  // To the key frame at or before ts, as far as the demuxer finds it.
  bool SeekToKeyFrameBefore(int64_t ts);
  // Reads the next packet of any stream into packet: an FFmpeg error code or 0.
  int ReadPacket();
  // Moves the packet read last to the end of list; without the memory to keep it, it is lost
  // as a damaged packet would be.
  void MovePacketTo(std::deque<Packet>& list);

  // The shown time of the key frame at or before target by the file's index, where a seek to
  // target lands; none when the index does not reach target.
  std::optional<int64_t> IndexedKeyFrame(int64_t target) const;
  // Takes the lead of the index over the shown times from the first frame, shown at firstShown.
  void MeasureIndexLead(int64_t firstShown);
  // A time stamp of the packet at a byte position (-1: not known, the run of the packet read
  // last) placed on the timeline.
  int64_t OnTimeline(int64_t ts, int64_t position) const;
  // The last time stamp shown at position (media time from the first frame).
  int64_t TargetOf(int64_t position) const;

 private:
  // What one read of every packet found of the video: each run of the clock, where it starts in
  // the file and the times it spans; the key frames; the packets after the last timed key frame.
  struct PacketScan {
    struct Run {
      int64_t start = 0;
      int64_t first = AV_NOPTS_VALUE;
      int64_t end = AV_NOPTS_VALUE;
    };
    std::vector<Run> found = std::vector<Run>(1);
    std::vector<KeyPacket> keyPackets;  // in file order, in the times of their run
    std::vector<size_t> keyRuns;
    // The packets from the last key frame that carries its time on, for the times of frames that
    // carry none: a key frame without one (sharing a packet of the file with the frame before)
    // is timed only after the frames before it.
    std::deque<Packet> tail;
    bool untimed = false;
    int64_t counted = 0;  // end of the packets read, by their durations
    int64_t packets = 0;
    bool everyTimed = true;  // every packet carried its presentation time
    int64_t lastOrder = AV_NOPTS_VALUE;  // the decoding time of the packet before
  };
  static PacketRecord RecordOf(const AVPacket& p) {
    return {p.pos, p.pts, p.dts, p.duration, (p.flags & AV_PKT_FLAG_KEY) != 0};
  }
  // Counts one packet of the video into scan: its run of the clock, its times, a key frame.
  void Account(PacketScan& scan, const PacketRecord& record, bool clockMayJump);
  // Reads a large file of many clocks in parts on threads of their own, each through a reader
  // of its own, and accounts their packets into scan as one reading through would: false,
  // with scan untouched, when the file is small, a part ends in damage, the parts do not meet
  // at a key frame that both read alike, a packet carries no time or a part finds a stream the
  // open did not (then the file is read through).
  bool ScanInParts(PacketScan& scan);
  // One part: the packets of the video from byte from on (0: from the first packet) up to the
  // first key frame at or past until and one packet more, or to the end of the file. False
  // when the part cannot be read as the reading through would read it.
  bool ReadPart(int64_t from, int64_t until, std::vector<PacketRecord>& records) const;
  // The duration the file states for the video, in timeBase (AV_NOPTS_VALUE: none), and whether
  // the video's stream states it itself (own).
  int64_t StatedDuration(bool& own) const;
  // Reads every packet to the end of the file into scan; with clockMayJump, tells the runs of
  // the clock apart and keeps the key frames and the last packets.
  void ScanPackets(PacketScan& scan, bool clockMayJump);
  // Places the runs of scan on one timeline (facts.runs, facts.keys): the end of the last
  // run's times on it.
  int64_t JoinRuns(const PacketScan& scan);
  // The end (time stamp and duration, in timeBase) of the video's last packet, learned by
  // seeking back from statedEnd and reading to the end of the file, further back each time
  // nothing of the video follows, else from the start. None when no packet of it has a time.
  std::optional<int64_t> LearnEnd(int64_t statedEnd);
  // The latest end of a video packet read from where the input stands to the end of the file.
  std::optional<int64_t> ReadVideoEnd();
  // Whether an index whose last entry is lastIndexed holds every key frame up to indexed.
  bool IndexReachesEnd(int64_t lastIndexed, int64_t indexed) const;
  size_t RunAt(int64_t position) const;
  const KeyPacket* KeyBefore(int64_t ts) const;
  // Key frames are sought by their places in the file (facts.keys), not through the demuxer.
  bool KeysByPlace() const { return !facts.runs.empty() || !facts.keys.empty(); }
  void DiscardOtherStreams();
};
