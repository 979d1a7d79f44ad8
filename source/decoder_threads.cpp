/*
 * Turns memory limits into a cap on decoder threads, leaving a request that fits unchanged.
 */
#include "source/decoder_threads.h"

#include <algorithm>

#include "source/address_limit.h"

int DecoderThreadsWithin(int requested, int cores, size_t pictureBytes, uint64_t addressRoom) {
  const size_t perThread = std::max<size_t>(1, pictureBytes * kPicturesPerDecoderThread);
  size_t fit = kDecoderMemoryBudget / perThread;
  if (addressRoom > 0) {
    fit = std::min<uint64_t>(fit, addressRoom / 2 / (perThread + kThreadAddressBytes));
  }
  // Pictures of 100 MiB cost 300 MiB a thread, so the 1 GiB budget fits 3; a fit of 0 becomes 1.
  const int most = static_cast<int>(std::clamp<size_t>(fit, 1, 1024));
  // The decoder's own choice is a thread a core and one more.
  const int wanted = requested > 0 ? requested : std::max(1, cores) + 1;
  if (wanted <= most) return requested;
  return most;
}
