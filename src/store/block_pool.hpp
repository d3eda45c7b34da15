// Memory for small record blocks (store/encoded.hpp).
//
// Every stored node and relationship is one small heap block. Taken from the
// general allocator, each would carry its allocator header and rounding
// (a 16-byte relationship block takes 32 bytes), and during a bulk load the
// records would lie between the statement's short-lived allocations, which
// the allocator then spends its time sorting out. Here blocks of up to
// kMaxPooledBytes come from large slabs, in size classes of 4 bytes (a
// 16-byte relationship block takes 16), with no header: a freed block goes
// on its class's free list and is handed out again to the next block of
// that size, or split to serve a smaller one when its own list is empty.
// Pooled blocks are therefore only 4-byte aligned: their users keep 32-bit
// words at most at aligned offsets and read wider fields byte-wise. Slabs
// are carved side by side from the process's huge-page regions
// (store/huge_region.hpp), or taken from the general allocator when no
// region can be had, and are kept for the life of the process. Larger
// blocks use the general allocator.
//
// Threads: a block is made by a writer and may be freed by any thread (the
// last holder of a graph version); a short spin lock guards the lists (a
// waiter that spins long yields its processor between looks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::store::block_pool {

// Blocks up to this many bytes are pooled.
inline constexpr std::size_t kAlignment = 4;
inline constexpr std::size_t kMaxPooledBytes = 520;

// A block of at least `bytes` bytes (rounded up to 4, and at least 8),
// 4-byte aligned. Throws std::bad_alloc when memory is exhausted.
void* allocate(std::size_t bytes);
// Gives back a block from allocate; `bytes` is the size it was asked with.
void deallocate(void* block, std::size_t bytes) noexcept;
// The slab bytes no live block holds (on the free lists, or not yet carved):
// what the pool keeps (from regions or the general allocator) beyond its
// live blocks.
// While a LocalCache is alive, the blocks it holds count as live.
std::size_t idle_bytes() noexcept;

// A thread's own supply of blocks for one stretch of work. While it is
// alive, allocate and deallocate on the thread that made it use it and take
// no lock: blocks freed there go on its own free lists and serve its next
// blocks of that size, and when it has none of a size it takes a few dozen
// from the pool at once (as that many allocate calls would). Several
// threads filling structures side by side thus do not contend for the
// pool's lock on every block. Blocks it gives back (a few dozen at a time
// while it lives, every block it holds when it ends) go back as one chain,
// without walking them, and a later refill of that size on any thread takes
// such a chain whole, so the lock is held for short steps only. Blocks it handed out may be freed on any
// thread, as any block. A cache made while another is alive on the same
// thread takes its place until it ends; it is made and ended on one thread.
class LocalCache {
 public:
  LocalCache() noexcept;
  ~LocalCache();
  LocalCache(const LocalCache&) = delete;
  LocalCache& operator=(const LocalCache&) = delete;

  void* allocate(std::size_t bytes);
  void deallocate(void* block, std::size_t bytes) noexcept;

 private:
  static constexpr std::size_t kClasses = kMaxPooledBytes / kAlignment;
  LocalCache* previous_;
  void* free_[kClasses] = {};
  void* tail_[kClasses] = {};           // the last block of each list
  void* mark_[kClasses] = {};           // see deallocate
  std::uint32_t count_[kClasses] = {};  // blocks on each list
};

}  // namespace zelk::store::block_pool
