#include "source/video_probe.h"

#include <cstring>
#include <memory>
#include <string>

#include "source/ffmpeg_owners.h"
#include "source/media_file.h"
#include "source/media_format.h"

ProbeResult ProbeVideo(const char* path) {
  av_log_set_level(AV_LOG_QUIET);
  std::string reason;
  const std::shared_ptr<const MediaFile> file = MediaFile::Open(path, reason);
  if (!file) return ProbeResult::Unreadable;
  FileReader reader;
  FormatContext format;
  // A file refused for what it is (a playlist) is unreadable as media: named as a video, it
  // stays in a folder's run, whose open tells why it is refused.
  if (OpenMediaFormat(*file, nullptr, false, reader, format, reason) < 0) {
    return ProbeResult::Unreadable;
  }
  // Still pictures and text turned into pictures are not videos.
  if (IsPictureFormat(format->iformat->name) || std::strcmp(format->iformat->name, "tty") == 0) {
    return ProbeResult::NotVideo;
  }
  if (!VideoStreamCandidates(*format).empty()) return ProbeResult::Video;
  // Some containers announce their streams only in the packets that follow the header.
  if ((format->nb_streams == 0 || (format->ctx_flags & AVFMTCTX_NOHEADER)) &&
      avformat_find_stream_info(format.get(), nullptr) >= 0 &&
      !VideoStreamCandidates(*format).empty()) {
    return ProbeResult::Video;
  }
  return ProbeResult::NotVideo;
}
