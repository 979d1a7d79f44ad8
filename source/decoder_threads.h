// How many threads a decoder may use for pictures of a given size: frame threads each keep a
// picture of their own under way besides the references, so a decoder of huge pictures given
// a thread a core holds many of them at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Pictures a frame thread holds: the one it decodes, and its share of those waiting to be
// returned and of the references (measured: about 2.5 a thread for H.264).
inline constexpr size_t kPicturesPerDecoderThread = 3;

// What one decoder's pictures may hold.
inline constexpr size_t kDecoderMemoryBudget = size_t{1} << 30;

// The thread count for a decoder of pictures of pictureBytes each (its own sample format):
// requested (0: the decoder's own choice, about one a core of cores) as long as about three
// pictures a thread fit kDecoderMemoryBudget, and under a limit of the process's own
// (addressRoom, the headroom under it; 0: none) as long as half of that room holds them and what
// each thread reserves; else as many as fit, at least 1. The result is 0 only when requested is
// 0 and a thread a core fits.
int DecoderThreadsWithin(int requested, int cores, size_t pictureBytes, uint64_t addressRoom = 0);
