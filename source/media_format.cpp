/*
 * Opens a media file for FFmpeg through callbacks on its shared descriptor, and tells what the
 * opened container holds. OpenMediaFormat first probes the file with a short-lived reader to turn
 * away containers made of references, then opens it through a second reader that the caller keeps.
 * FFmpeg pulls bytes through ReadBytes and SeekBytes, whose Reader state hangs off the AVIOContext
 * until ReaderCloser frees both. On the open context, VideoStreamCandidates orders the showable
 * video streams and DescribeMedia fills a MediaInfo for the one chosen.
 */
#include "source/media_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/error_report.h"
#include "imaging/media_time.h"
#include "source/read_progress.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

constexpr int kReadBufferBytes = 32768;

// One reader's place in the shared file: each reader reads at its own offset (pread), so the
// readers of one descriptor never move one another.
struct Reader {
  int descriptor = -1;
  int64_t offset = 0;
  // Borrowed from the caller and may be null; the flag must outlive the reader.
  const std::atomic<bool>* interrupt = nullptr;
  // The bytes this reader may still read as progress; none for a file of no known size.
  int64_t progressLeft = 0;
};

int ReadBytes(void* opaque, uint8_t* buffer, int size) {
  Reader& reader = *static_cast<Reader*>(opaque);
  // Lets a stop request end a read at once.
  if (reader.interrupt != nullptr && reader.interrupt->load()) return AVERROR_EXIT;
  for (;;) {
    ssize_t got = pread(reader.descriptor, buffer, static_cast<size_t>(size), reader.offset);
    // A pipe has no offsets, so pread fails with ESPIPE; plain read then advances the descriptor's
    // own position, which its readers share.
    if (got < 0 && errno == ESPIPE) got = read(reader.descriptor, buffer, static_cast<size_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    // End of file needs its own code, as FFmpeg does not take 0 from a read callback for it.
    if (got == 0) return AVERROR_EOF;
    reader.offset += got;
    if (reader.progressLeft > 0) {
      // The read that takes the budget to zero or below is still told; later ones are silent.
      reader.progressLeft -= got;
      TellReadProgress();
    }
    return static_cast<int>(got);
  }
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
  Reader& reader = *static_cast<Reader*>(opaque);
  // FFmpeg may add this flag to whence; left in, it would keep the switch from matching any case.
  whence &= ~AVSEEK_FORCE;
  int64_t size = -1;
  struct stat info {};
  if (fstat(reader.descriptor, &info) == 0 && S_ISREG(info.st_mode)) size = info.st_size;
  // Something other than a regular file, such as a block device, has no usable st_size, so its end
  // is found by seeking. That moves the descriptor's position but not a pread reader, which uses
  // its own offset. On a pipe lseek fails and the error is returned.
  if (size < 0 && (whence == AVSEEK_SIZE || whence == SEEK_END)) {
    size = lseek(reader.descriptor, 0, SEEK_END);
    if (size < 0) return AVERROR(errno);
  }
  int64_t to = 0;
  switch (whence) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_CUR:
      to = SaturatingAdd(reader.offset, offset);
      break;
    case SEEK_END:
      to = SaturatingAdd(size, offset);
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Checked before the offset is stored, so a refused seek, say to -50, leaves the reader where it
  // was. A target past the end is accepted, and the next pread there reports the end of the file.
  if (to < 0) return AVERROR(EINVAL);
  reader.offset = to;
  return to;
}

// Any other file or URL the container names is refused: the only bytes read are the file's.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Containers made of references to other files or addresses, told by what they are.
const char* ReferenceFormatName(const char* format) {
  static const struct {
    const char* format;
    const char* what;
  } kinds[] = {
      {"hls", N_("an HLS playlist")},
      {"dash", N_("a DASH manifest")},
      {"webm_dash_manifest", N_("a WebM DASH manifest")},
      {"concat", N_("a concat list")},
      {"imf", N_("an IMF composition playlist")},
      {"vobsub", N_("a VobSub index")},
      {"sdp", N_("a session description (SDP)")},
      {"rtsp", N_("an RTSP session")},
      {"rtp", N_("an RTP stream description")},
      {"sap", N_("a SAP announcement")},
      {"ffmetadata", N_("an FFmpeg metadata file")},
  };
  for (const auto& kind : kinds) {
    if (std::strcmp(format, kind.format) == 0) return kind.what;
  }
  return nullptr;
}

std::string RefusalText(const char* what) {
  return ReasonText("not a media file but %s, which names other files or addresses: such inputs are not read",
                    MessageText(what).c_str());
}

FileReader MakeReader(const MediaFile& file, const std::atomic<bool>* interrupt) {
  // FFmpeg may free or replace this buffer, so it has to come from av_malloc.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferBytes));
  if (buffer == nullptr) return nullptr;
  const int64_t size = file.Size();
  // The division keeps the product from overflowing. A file of 1000 bytes gives a budget of 4000;
  // an unknown (-1) or empty size gives 0, so such a reader tells no progress. The budget belongs
  // to one reader, so the probe and the open each get their own.
  const int64_t progress = size > 0 && size <= INT64_MAX / kReadProgressShare ? size * kReadProgressShare : 0;
  auto* reader = new Reader{file.descriptor(), 0, interrupt, progress};
  AVIOContext* context =
      avio_alloc_context(buffer, kReadBufferBytes, 0, reader, ReadBytes, nullptr, SeekBytes);
  // Nothing has taken ownership of the two allocations yet, so both are released here and the
  // result is a null FileReader.
  if (context == nullptr) {
    av_free(buffer);
    delete reader;
  }
  return FileReader(context);
}

AVFormatContext* NewContext(AVIOContext* reader, const std::atomic<bool>* interrupt) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return nullptr;
  // A pb set before avformat_open_input makes FFmpeg use it as custom I/O: it does not open the
  // name itself, and closing the context leaves pb to its owner.
  context->pb = reader;
  context->io_open = RefuseNestedOpen;
  // Lets a stop request end a read that is waiting on the file.
  context->interrupt_callback.callback = [](void* opaque) {
    const auto* flag = static_cast<const std::atomic<bool>*>(opaque);
    return flag != nullptr && flag->load() ? 1 : 0;
  };
  // The cast only fits the void* field; the callback just loads the flag.
  context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
  return context;
}

// What the file is when its container is refused; empty when it is read. The same probe as the
// open's own, with the file's name as the hint.
std::string RefusalOf(const MediaFile& file, const std::atomic<bool>* interrupt) {
  // A reader of its own, gone on return, so the probe does not move the one used for the open.
  const FileReader reader = MakeReader(file, interrupt);
  if (!reader) return {};
  const AVInputFormat* format = nullptr;
  // A failed probe is no refusal: the open that follows then reports the error code.
  if (av_probe_input_buffer2(reader.get(), &format, file.path().c_str(), nullptr, 0, 0) < 0 ||
      format == nullptr) {
    return {};
  }
  const char* what = ReferenceFormatName(format->name);
  return what == nullptr ? std::string() : RefusalText(what);
}

}  // namespace

void ReaderCloser::operator()(AVIOContext* context) const {
  if (context == nullptr) return;
  // The Reader is reachable only through the context, so it goes first. The buffer is freed by the
  // context's current pointer, since FFmpeg may have swapped the one MakeReader allocated.
  delete static_cast<Reader*>(context->opaque);
  av_freep(&context->buffer);
  avio_context_free(&context);
}

int OpenMediaFormat(const MediaFile& file, const std::atomic<bool>* interrupt, bool probe,
                    FileReader& reader, FormatContext& format, std::string& refusal) {
  // The old context still points at the old reader, so it must be closed first.
  format.reset();
  reader.reset();
  refusal = RefusalOf(file, interrupt);
  if (!refusal.empty()) return AVERROR(EPERM);
  reader = MakeReader(file, interrupt);
  if (!reader) return AVERROR(ENOMEM);
  AVFormatContext* context = NewContext(reader.get(), interrupt);
  if (context == nullptr) return AVERROR(ENOMEM);
  Dictionary options;
  // Every byte comes through the reader; a protocol named by the file, or by a container that
  // opens files of its own, finds none allowed.
  options.Set("protocol_whitelist", "none");
  // A name is the file itself, never a pattern of numbered pictures.
  options.Set("pattern_type", "none");
  // Keeps the MOV demuxer from following data references to tracks kept in other files.
  options.Set("enable_drefs", "0");
  int result = avformat_open_input(&context, file.path().c_str(), nullptr, options.get());
  if (result < 0) return result;  // the context is freed by the call, the reader is ours
  format.reset(context);
  // Checked again on the format really opened, which covers a probe that failed or chose
  // otherwise.
  if (const char* what = ReferenceFormatName(context->iformat->name)) {
    refusal = RefusalText(what);
    format.reset();
    return AVERROR(EPERM);
  }
  if (!probe) return 0;
  // Failure here leaves format and reader set, with refusal empty; a non-negative result is
  // flattened to 0.
  result = avformat_find_stream_info(context, nullptr);
  return result < 0 ? result : 0;
}

bool IsPictureFormat(const char* name) {
  // Matches "image2" or a name that ends in "_pipe" with something before it: "png_pipe" has 8
  // characters, more than 5, and its tail from index 3 is "_pipe".
  const size_t length = std::strlen(name);
  const char pipe[] = "_pipe";
  return std::strcmp(name, "image2") == 0 ||
         (length > sizeof pipe - 1 && std::strcmp(name + length - (sizeof pipe - 1), pipe) == 0);
}

std::vector<int> VideoStreamCandidates(const AVFormatContext& format) {
  const auto showable = [&](int i) {
    const AVStream* stream = format.streams[i];
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
           avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
  };
  std::vector<int> candidates;
  const int best = av_find_best_stream(const_cast<AVFormatContext*>(&format), AVMEDIA_TYPE_VIDEO,
                                       -1, -1, nullptr, 0);
  // FFmpeg's choice is tested too: it may be a cover picture or lack a decoder, and it is negative
  // when there is no video stream.
  if (best >= 0 && showable(best)) candidates.push_back(best);
  std::vector<int> others;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (static_cast<int>(i) != best && showable(static_cast<int>(i))) {
      others.push_back(static_cast<int>(i));
    }
  }
  const auto area = [&](int i) {
    // Widened before multiplying, because damaged dimensions could overflow an int.
    return int64_t{format.streams[i]->codecpar->width} * format.streams[i]->codecpar->height;
  };
  // Stable, so streams of equal area keep the file's order. With best 0 and others 1 (1280x720)
  // and 2 (1920x1080), the areas 921600 and 2073600 give the result 0, 2, 1.
  std::stable_sort(others.begin(), others.end(),
                   [&](int a, int b) { return area(a) > area(b); });
  candidates.insert(candidates.end(), others.begin(), others.end());
  return candidates;
}

namespace {

const char* DynamicRangeOf(const AVStream& stream) {
  // A Dolby Vision configuration record marks the stream whatever its base layer carries.
  if (av_stream_get_side_data(&stream, AV_PKT_DATA_DOVI_CONF, nullptr) != nullptr) {
    return "Dolby Vision";
  }
  // Decided by the transfer tag alone; an untagged stream counts as SDR.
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
  // The pixel format's first component gives the depth, 10 for yuv420p10. When the format is
  // unknown, the codec's raw sample size is the fallback, then 0.
  if (descriptor != nullptr && descriptor->nb_components > 0) return descriptor->comp[0].depth;
  return parameters.bits_per_raw_sample > 0 ? parameters.bits_per_raw_sample : 0;
}

AudioStreamInfo AudioOf(const AVStream& stream) {
  AudioStreamInfo audio;
  audio.codec = avcodec_get_name(stream.codecpar->codec_id);
  audio.channels = stream.codecpar->ch_layout.nb_channels;
  audio.sampleRate = stream.codecpar->sample_rate;
  const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
  // "und" is the ISO 639 code for an undetermined language, so it is treated like a missing tag.
  if (language != nullptr && language->value != nullptr && std::string(language->value) != "und") {
    audio.language = language->value;
  }
  return audio;
}

}  // namespace

// stream must be a valid index into format.streams; it is not checked. The facts are gathered in a
// local and moved to info at the end, so nothing from an earlier description stays behind.
void DescribeMedia(const AVFormatContext& format, int stream, int64_t fileBytes,
                   MediaInfo& info) {
  MediaInfo result;
  result.fileBytes = fileBytes > 0 ? fileBytes : 0;
  const AVStream& video = *format.streams[stream];
  const AVCodecParameters& parameters = *video.codecpar;
  result.videoCodec = avcodec_get_name(parameters.codec_id);
  const char* profile = avcodec_profile_name(parameters.codec_id, parameters.profile);
  if (profile != nullptr) result.profile = profile;
  result.bitDepth = BitDepthOf(parameters);
  result.dynamicRange = DynamicRangeOf(video);
  AVRational rate = video.avg_frame_rate;
  // The average rate is preferred; if neither rate is positive, the fields stay 0/0 for unknown.
  if (rate.num <= 0 || rate.den <= 0) rate = video.r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    result.frameRateNum = rate.num;
    result.frameRateDen = rate.den;
  }
  AVRational aspect = video.sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = parameters.sample_aspect_ratio;
  if (aspect.num > 0 && aspect.den > 0) {
    // Reduced to lowest terms within 32 bits, so 32:24 becomes 4:3; without a usable ratio the
    // default 1:1 stands.
    av_reduce(&result.aspectNum, &result.aspectDen, aspect.num, aspect.den, INT32_MAX);
  }
  result.bitRate = format.bit_rate > 0 ? format.bit_rate : 0;
  if (result.bitRate == 0 && format.duration > 0) {
    // The duration is in microseconds, hence the AV_TIME_BASE factor: 1000000 bytes over 10 s is
    // 1000000 * 8000000 / 10000000 = 800000 bits per second. av_rescale keeps the intermediate
    // product from overflowing.
    result.bitRate = av_rescale(result.fileBytes, int64_t{8} * AV_TIME_BASE, format.duration);
  }
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      result.audio.push_back(AudioOf(*format.streams[i]));
    }
  }
  info = std::move(result);
}
