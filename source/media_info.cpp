/*
 * Reads a file's MediaInfo from its path alone, opening and closing its own FFmpeg context on the
 * way. ReadMediaInfo checks that the path is a regular file, opens it, has packets probed for
 * missing stream facts, and describes the stream VideoStream picks along with each sound stream.
 * The result is built in a local, so info changes only when true is returned.
 */
#include "source/media_info.h"

#include <sys/stat.h>

#include "source/ffmpeg_owners.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// media_format.cpp has its own function of this name with the same labels; a change to one does
// not reach the other.
const char* DynamicRangeOf(const AVStream& stream) {
  // A Dolby Vision configuration record marks the stream whatever its base layer carries.
  if (av_stream_get_side_data(&stream, AV_PKT_DATA_DOVI_CONF, nullptr) != nullptr) {
    return "Dolby Vision";
  }
  switch (stream.codecpar->color_trc) {
    case AVCOL_TRC_SMPTE2084:
      return "HDR10";
    case AVCOL_TRC_ARIB_STD_B67:
      return "HLG";
    default:
      return "SDR";
  }
}

int32_t BitDepthOf(const AVCodecParameters& parameters) {
  const AVPixFmtDescriptor* descriptor =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
  if (descriptor != nullptr && descriptor->nb_components > 0) return descriptor->comp[0].depth;
  return parameters.bits_per_raw_sample > 0 ? parameters.bits_per_raw_sample : 0;
}

// The video stream shown: the best one that is not an attached cover picture.
const AVStream* VideoStream(const AVFormatContext& format) {
  const AVStream* best = nullptr;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    // The strict comparison keeps the earlier of two streams with equal area. A missing decoder
    // does not rule a stream out here.
    if (best == nullptr ||
        int64_t{stream->codecpar->width} * stream->codecpar->height >
            int64_t{best->codecpar->width} * best->codecpar->height) {
      best = stream;
    }
  }
  return best;
}

}  // namespace

bool ReadMediaInfo(const char* path, MediaInfo& info) {
  struct stat status {};
  // Null is tested before stat uses the path. stat follows symbolic links, so a link to a regular
  // file passes while a folder or pipe does not.
  if (path == nullptr || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  Dictionary options;
  // A video file must not reach out to the network or run other programs through its content.
  options.Set("protocol_whitelist", "file,crypto,data");
  AVFormatContext* context = nullptr;
  // The explicit prefix makes FFmpeg take the rest as a file name; otherwise a name such as
  // "a:b.mp4" could be read as protocol "a".
  const std::string url = std::string("file:") + path;
  // On failure FFmpeg frees the context itself, so there is nothing to close.
  if (avformat_open_input(&context, url.c_str(), nullptr, options.get()) < 0) return false;
  // Takes ownership right away, so the early returns below close the file as well.
  const FormatContext format(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return false;
  const AVStream* video = VideoStream(*context);
  if (video == nullptr) return false;

  MediaInfo result;
  result.fileBytes = status.st_size;
  const AVCodecParameters& parameters = *video->codecpar;
  result.videoCodec = avcodec_get_name(parameters.codec_id);
  const char* profile = avcodec_profile_name(parameters.codec_id, parameters.profile);
  if (profile != nullptr) result.profile = profile;
  result.bitDepth = BitDepthOf(parameters);
  result.dynamicRange = DynamicRangeOf(*video);
  AVRational rate = video->avg_frame_rate;
  // A stream without a usable average falls back to FFmpeg's guessed base rate.
  if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    result.frameRateNum = rate.num;
    result.frameRateDen = rate.den;
  }
  AVRational aspect = video->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = parameters.sample_aspect_ratio;
  if (aspect.num > 0 && aspect.den > 0) {
    av_reduce(&result.aspectNum, &result.aspectDen, aspect.num, aspect.den, INT32_MAX);
  }
  result.bitRate = context->bit_rate > 0 ? context->bit_rate : 0;
  if (result.bitRate == 0 && context->duration > 0) {
    // Used when the container states no rate: 3000000 bytes over 12000000 microseconds give
    // 2000000 bits per second, sound and container overhead included.
    result.bitRate = av_rescale(status.st_size, int64_t{8} * AV_TIME_BASE, context->duration);
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AudioStreamInfo audio;
    audio.codec = avcodec_get_name(stream->codecpar->codec_id);
    audio.channels = stream->codecpar->ch_layout.nb_channels;
    audio.sampleRate = stream->codecpar->sample_rate;
    const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
    if (language != nullptr && language->value != nullptr &&
        std::string(language->value) != "und") {
      audio.language = language->value;
    }
    result.audio.push_back(std::move(audio));
  }
  info = std::move(result);
  return true;
}
