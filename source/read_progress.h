// Reading the video as progress, for a watcher of stalls: an open that reads a long file
// through, or a slow disk, makes progress though no cell is finished yet.
#pragma once

// Called by a reader of the video after each read that brings bytes, while the reader has read
// no more than kReadProgressShare times the file's size in all: a demuxer caught reading the
// same bytes over and over then makes no more progress. Set by the program (null, the default:
// nothing is called); it may be called from any thread that reads.
using ReadProgressHook = void (*)();
inline constexpr int kReadProgressShare = 4;
void SetReadProgressHook(ReadProgressHook hook);
void TellReadProgress();
