// The container of a media file as FFmpeg reads it, and the one choice of its video stream.
//
// Every byte comes through the file's one descriptor: no other file, protocol or URL is ever
// opened, whatever the file names. Containers that consist of references to other files
// (playlists, manifests, lists) are refused before their header is read.
//
// Included by the source's .cpp files only: it holds FFmpeg types.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "source/ffmpeg_owners.h"
#include "source/media_file.h"
#include "source/media_info.h"

// Reads one MediaFile for one FFmpeg context; frees the context's buffer and itself.
struct ReaderCloser {
  void operator()(AVIOContext* context) const;
};
using FileReader = std::unique_ptr<AVIOContext, ReaderCloser>;

// Opens file into format through a reader of its own (kept in reader, which must outlive
// format: declare it first). When probe is set, packets are read for the stream information
// the header may lack. Returns 0 or an FFmpeg error code; refusal is set when the file was
// refused for what it is (a playlist and the like), and is then the line to show.
int OpenMediaFormat(const MediaFile& file, const std::atomic<bool>* interrupt, bool probe,
                    FileReader& reader, FormatContext& format, std::string& refusal);

// The video streams that can be shown, the preferred first: FFmpeg's best video stream, then
// the others by picture area. Cover pictures and streams without a decoder are left out.
std::vector<int> VideoStreamCandidates(const AVFormatContext& format);

// Whether the format (its short name) turns still pictures into a stream of pictures.
bool IsPictureFormat(const char* name);

// What the open container says of stream (the one shown) and of its sound, for the header.
void DescribeMedia(const AVFormatContext& format, int stream, int64_t fileBytes,
                   MediaInfo& info);
