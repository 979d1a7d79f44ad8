/*
 * A mutex-guarded stack of spare surfaces, swapped in and out, so the last one given is reused
 * first.
 */
#include "app/picture_pool.h"

#include <algorithm>

namespace {

constexpr size_t kMaxSpare = 16;
constexpr size_t kSpareBytes = size_t{4} << 20;

}  // namespace

// Pictures of 1 MB get 4 slots, those above 4 MB none.
PicturePool::PicturePool(size_t pictureBytes)
    : spare_(std::min(kMaxSpare, kSpareBytes / std::max<size_t>(1, pictureBytes))) {}

void PicturePool::Give(Surface& picture) {
  if (picture.IsEmpty()) return;
  {
    std::lock_guard lock(mutex_);
    if (count_ < spare_.size()) {
      spare_[count_++].Swap(picture);
      return;
    }
  }
  picture.Release();
}

void PicturePool::TakeInto(Surface& picture) {
  std::lock_guard lock(mutex_);
  if (count_ > 0 && picture.IsEmpty()) picture.Swap(spare_[--count_]);
}
