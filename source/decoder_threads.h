// How many threads a decoder may use for pictures of a given size: frame threads each keep a
// picture of their own under way besides the references, so a decoder of huge pictures given
// a thread a core holds many of them at once.
#pragma once

#include <cstddef>

// What one decoder's pictures may hold.
inline constexpr size_t kDecoderMemoryBudget = size_t{1} << 30;

// The thread count for a decoder of pictures of pictureBytes each (its own sample format):
// requested (0: the decoder's own choice, about one a core of cores) as long as about three
// pictures a thread fit kDecoderMemoryBudget, else as many as fit, at least 1. The result is 0
// only when requested is 0 and a thread a core fits.
int DecoderThreadsWithin(int requested, int cores, size_t pictureBytes);
