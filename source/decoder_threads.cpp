#include "source/decoder_threads.h"

#include <algorithm>

namespace {

// Pictures a frame thread holds: the one it decodes, and its share of those waiting to be
// returned and of the references (measured: about 2.5 a thread for H.264).
constexpr size_t kPicturesPerThread = 3;

}  // namespace

int DecoderThreadsWithin(int requested, int cores, size_t pictureBytes) {
  const size_t fit = kDecoderMemoryBudget / std::max<size_t>(1, pictureBytes * kPicturesPerThread);
  const int most = static_cast<int>(std::clamp<size_t>(fit, 1, 1024));
  // The decoder's own choice is a thread a core and one more.
  const int wanted = requested > 0 ? requested : std::max(1, cores) + 1;
  if (wanted <= most) return requested;
  return most;
}
