// ChunkPool: the memory of the chunks of per-id storage (ChunkedVec), in
// blocks of 4 KiB to 64 KiB (powers of two) carved from huge-page regions
// (store/huge_region.hpp). A freed block goes on its size's free list and
// serves the next chunk of that size: a graph copy that rewrites chunks
// frees the old ones as it makes new ones. Requests of more than half the
// smallest block take a pooled block of the next power of two (the last
// chunk of a vector copied before it was full); smaller or larger requests
// take the general allocator. Blocks are kept for the life of the pool.
//
// A pool whose pooling is off (the process pool in builds with
// AddressSanitizer) passes every request to the general allocator, and
// when a region cannot be carved the general allocator serves the block,
// which then joins the pool's lists like any other.
//
// Thread-safe: a block may be allocated and freed on any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <mutex>

#include "store/huge_region.hpp"

namespace zelk::store {

class ChunkPool {
 public:
  static constexpr std::size_t kMinBlock = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlock = std::size_t{64} << 10;
  static constexpr std::size_t kClasses = 5;  // 4, 8, 16, 32, 64 KiB

  // Whether a request of `bytes` takes a pooled block, and which size.
  static constexpr bool pooled(std::size_t bytes) noexcept { return bytes > kMinBlock / 2 && bytes <= kMaxBlock; }
  static constexpr std::size_t block_bytes(std::size_t bytes) noexcept {
    return std::bit_ceil(bytes < kMinBlock ? kMinBlock : bytes);
  }

  explicit ChunkPool(HugeRegions& regions, bool pooling = true) noexcept : regions_(regions), pooling_(pooling) {}
  // Frees the blocks on its lists that the general allocator served; the
  // regions' blocks go with the regions.
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // At least `bytes` bytes, aligned for any fundamental type; throws
  // std::bad_alloc when memory is exhausted.
  void* allocate(std::size_t bytes);
  // Gives back a block from allocate; `bytes` is the size it was asked with.
  void deallocate(void* block, std::size_t bytes) noexcept;

  // Bytes of pooled blocks on the free lists.
  std::size_t idle_bytes() const noexcept;
  // Bytes of pooled blocks the general allocator served (no region could).
  std::size_t fallback_bytes() const noexcept;

  // The pool of every ChunkedVec, on HugeRegions::process().
  static ChunkPool& process() noexcept;

 private:
  static std::size_t class_of(std::size_t block) noexcept {
    return static_cast<std::size_t>(std::countr_zero(block) - std::countr_zero(kMinBlock));
  }

  mutable std::mutex lock_;
  HugeRegions& regions_;
  const bool pooling_;
  void* free_[kClasses] = {};
  std::size_t idle_ = 0;
  std::size_t fallback_ = 0;
};

// The allocator of ChunkedVec chunks: ChunkPool::process().
template <class T>
struct ChunkAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  ChunkAllocator() noexcept = default;
  template <class U>
  ChunkAllocator(const ChunkAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return static_cast<T*>(ChunkPool::process().allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { ChunkPool::process().deallocate(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const ChunkAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace zelk::store
