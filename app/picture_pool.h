// Spent cell pictures, handed back by the capture loop once the sink has them, for the next
// cells to be made in: a dense grid then neither allocates nor zeroes fresh memory for each cell.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "imaging/surface.h"

// The workers and the loop share it, so a mutex guards it; it holds a few pictures at most
// (16, and 4 MB in all), and none of a size that would weigh on memory.
class PicturePool {
 public:
  // For pictures of about pictureBytes each.
  explicit PicturePool(size_t pictureBytes);

  // Takes the picture, leaving it empty; it is freed when there is no room for it.
  void Give(Surface& picture);

  // Puts a spent picture into the empty picture, when one waits.
  void TakeInto(Surface& picture);

  // The pictures the pool holds at most.
  size_t Room() const { return spare_.size(); }

 private:
  std::mutex mutex_;
  std::vector<Surface> spare_;
  size_t count_ = 0;  // the spare pictures held: spare_[0 .. count_ - 1]
};
