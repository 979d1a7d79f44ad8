// What a video file holds, for a sheet's information header: the shown video stream's codec and
// format, the sound streams, and the file's size and bit rate. Told by the frame source that has
// the file open (FrameSource::Describe), of the stream whose frames it gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AudioStreamInfo {
  std::string codec;     // the codec's short name, such as "aac"
  int32_t channels = 0;  // 0 when unknown
  int32_t sampleRate = 0;
  std::string language;  // the stream's language tag, empty when untagged
};

struct MediaInfo {
  int64_t fileBytes = 0;
  int64_t bitRate = 0;         // bits per second over the whole file; 0 when unknown
  std::string videoCodec;      // such as "h264"
  std::string profile;         // such as "High"; empty when the codec names none
  int32_t bitDepth = 0;        // bits per luma sample; 0 when unknown
  std::string dynamicRange;    // "SDR", "HDR10", "HLG" or "Dolby Vision"
  int32_t frameRateNum = 0;    // frames per second as a fraction; 0/0 when unknown
  int32_t frameRateDen = 0;
  int32_t aspectNum = 1;       // the shape of one pixel (sample aspect ratio)
  int32_t aspectDen = 1;
  std::vector<AudioStreamInfo> audio;
};
