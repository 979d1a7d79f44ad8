// Owner of at most one block of heap memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class HeapBlock {
 public:
  HeapBlock() = default;
  ~HeapBlock() { Free(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  // Frees any block held, then allocates size bytes (at least one, so that a successful
  // allocation is never null), zero-filled when asked. Returns null and stays empty on failure.
  uint8_t* Allocate(size_t size, bool zeroFill) {
    Free();
    const size_t bytes = size == 0 ? 1 : size;
    address_ = static_cast<uint8_t*>(zeroFill ? std::calloc(bytes, 1) : std::malloc(bytes));
    return address_;
  }

  // Grows or shrinks the block to size bytes keeping its contents up to the smaller size. On
  // failure the block held so far stays as it was and the result is null.
  uint8_t* Reallocate(size_t size) {
    void* moved = std::realloc(address_, size == 0 ? 1 : size);
    if (moved == nullptr) return nullptr;
    address_ = static_cast<uint8_t*>(moved);
    return address_;
  }

  void Free() {
    std::free(address_);
    address_ = nullptr;
  }

  bool IsEmpty() const { return address_ == nullptr; }
  uint8_t* Address() const { return address_; }

 private:
  uint8_t* address_ = nullptr;
};
