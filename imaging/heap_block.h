// Owner of at most one block of heap memory: the one place that calls malloc, calloc, realloc
// and free, for pictures, tables, texts and the PNG writer's buffers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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

  // Trades blocks with other; nothing is copied or freed.
  void Swap(HeapBlock& other) noexcept { std::swap(address_, other.address_); }

  bool IsEmpty() const { return address_ == nullptr; }
  uint8_t* Address() const { return address_; }

 private:
  uint8_t* address_ = nullptr;
};

// An array of count elements of a trivially copyable T in one HeapBlock.
template <typename T>
class HeapArray {
 public:
  // Frees any array held, then holds count uninitialised (or zeroed) elements. Null, holding
  // nothing, for a count of 0 or less, a size past half the address space, or lack of memory.
  T* Allocate(int64_t count, bool zeroFill = false) {
    block_.Free();
    if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T) / 2) return nullptr;
    return reinterpret_cast<T*>(block_.Allocate(static_cast<size_t>(count) * sizeof(T), zeroFill));
  }
  void Free() { block_.Free(); }

  T* get() const { return reinterpret_cast<T*>(block_.Address()); }
  T& operator[](ptrdiff_t i) const { return get()[i]; }
  explicit operator bool() const { return !block_.IsEmpty(); }

 private:
  HeapBlock block_;
};
