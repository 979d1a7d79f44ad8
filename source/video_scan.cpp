// Reading a large transport or program stream through in parts, side by side: each part is
// read by a reader of its own from a byte position on, and the parts are joined (JoinParts)
// where two of them read the same key frame and the packets after it alike. A reader that
// starts in the middle of the file meets a few packets it cannot read whole before it finds its
// footing; those lie before the key frame where it is joined to the part before.
#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "imaging/processor.h"
#include "source/video_input.h"

namespace {

// Parts are read side by side only in files of two parts at least, each this large.
constexpr int64_t kPartBytes = int64_t{32} << 20;
constexpr int kMaxParts = 8;
constexpr int kMaxReadErrors = 64;  // failures in a row that end a reading through

}  // namespace

bool VideoInput::ReadPart(int64_t from, int64_t until, std::vector<PacketRecord>& records) const {
  VideoInput part;
  part.file = file;
  part.interrupt = interrupt;
  // Probed as the open was, so that the demuxer times the packets alike.
  if (part.Open(true) != 0 || part.format->nb_streams != format->nb_streams) return false;
  part.facts.stream = facts.stream;
  part.DiscardOtherStreams();
  if (from > 0 &&
      avformat_seek_file(part.format.get(), -1, from, from, from, AVSEEK_FLAG_BYTE) < 0) {
    return false;
  }
  int errors = 0;
  bool past = false;
  for (;;) {
    const int result = part.ReadPacket();
    if (result < 0) {
      if (result == AVERROR_EOF) break;
      // The reading through would end here: only it tells what comes of that.
      if (++errors > kMaxReadErrors) return false;
      continue;
    }
    errors = 0;
    const bool video = part.packet->stream_index == facts.stream;
    if (video) records.push_back(RecordOf(*part.packet));
    av_packet_unref(part.packet.get());
    if (!video) continue;
    if (past) break;
    past = records.back().key && records.back().position >= until;
  }
  // A stream that only a reading through meets would be told of in the file's description.
  return part.format->nb_streams == format->nb_streams;
}

bool VideoInput::ScanInParts(PacketScan& scan) {
  const int64_t size = file->Size();
  const int parts = static_cast<int>(
      std::min<int64_t>({kMaxParts, UsableCores(), size > 0 ? size / kPartBytes : 0}));
  if (parts < 2) return false;
  std::vector<int64_t> starts(parts);
  for (int k = 0; k < parts; ++k) starts[k] = size / parts * k;
  std::vector<std::vector<PacketRecord>> records(parts);
  std::vector<char> read(parts, 0);
  const auto readPart = [&](int k) {
    try {
      const int64_t until = k + 1 < parts ? starts[k + 1] : INT64_MAX;
      read[k] = ReadPart(starts[k], until, records[k]) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      read[k] = 0;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int k = 1; k < parts; ++k) threads.emplace_back(readPart, k);
  } catch (const std::system_error&) {
    for (std::thread& t : threads) t.join();
    return false;
  }
  readPart(0);
  for (std::thread& t : threads) t.join();
  if (std::find(read.begin(), read.end(), 0) != read.end()) return false;

  std::vector<PacketRecord> joined;
  if (!JoinParts(records, starts, joined)) return false;
  // Packets without a time are timed by what decoding them finds: only the reading through
  // keeps them for that.
  if (joined.empty() || std::any_of(joined.begin(), joined.end(), [](const PacketRecord& r) {
        return r.pts == AV_NOPTS_VALUE;
      })) {
    return false;
  }
  for (const PacketRecord& record : joined) Account(scan, record, true);
  // The reader stands where a reading through would have left it: not at its first packet.
  untouched = false;
  return true;
}
