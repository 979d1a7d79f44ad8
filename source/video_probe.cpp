#include "source/video_probe.h"

#include <cstring>
#include <string>

#include "source/ffmpeg_owners.h"

namespace {

// Formats that turn still pictures or text into a stream of pictures: not videos.
bool IsStillFormat(const char* name) {
  const size_t length = std::strlen(name);
  const char pipe[] = "_pipe";
  return std::strcmp(name, "image2") == 0 || std::strcmp(name, "tty") == 0 ||
         (length > sizeof pipe - 1 && std::strcmp(name + length - (sizeof pipe - 1), pipe) == 0);
}

bool HasDecodableVideo(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // a cover picture
    if (avcodec_find_decoder(stream->codecpar->codec_id) != nullptr) return true;
  }
  return false;
}

}  // namespace

ProbeResult ProbeVideo(const char* path) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* context = nullptr;
  Dictionary options;
  // A file must not reach out to the network or run other programs through its content.
  options.Set("protocol_whitelist", "file,crypto,data");
  const std::string url = std::string("file:") + path;
  if (avformat_open_input(&context, url.c_str(), nullptr, options.get()) < 0) {
    return ProbeResult::Unreadable;  // the context is freed by the call
  }
  const FormatContext format(context);
  if (IsStillFormat(format->iformat->name)) return ProbeResult::NotVideo;
  if (HasDecodableVideo(format.get())) return ProbeResult::Video;
  // Some containers announce their streams only in the packets that follow the header.
  if ((format->nb_streams == 0 || (format->ctx_flags & AVFMTCTX_NOHEADER)) &&
      avformat_find_stream_info(format.get(), nullptr) >= 0 && HasDecodableVideo(format.get())) {
    return ProbeResult::Video;
  }
  return ProbeResult::NotVideo;
}
