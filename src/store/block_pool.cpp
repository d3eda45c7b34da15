#include "store/block_pool.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace zelk::store::block_pool {

namespace {

constexpr std::size_t kGrain = kAlignment;
constexpr std::size_t kClasses = kMaxPooledBytes / kGrain;
// A free block holds the link to the next one, so none is smaller.
constexpr std::size_t kMinBlock = sizeof(void*);
// The shortest rest of a larger free block that is split off and kept.
constexpr std::size_t kSplitMin = 16;
constexpr std::size_t kMaskWords = (kClasses + 63) / 64;
// Slabs are carved from the front; a slab is large enough that carving is
// rare and small enough that a small graph does not hold much idle memory.
// A slab is a little under 256 KiB so that, with the general allocator's
// own header, it still fits in 64 pages when that allocator maps it on its
// own (asking for exactly 256 KiB would map a 65th page for a few bytes).
constexpr std::size_t kSlabBytes = (std::size_t{256} << 10) - 64;

// A free block's first bytes hold the next free block of its class (or
// null). Blocks are only 4-byte aligned, so the link is copied, not loaded.
void* next_of(void* block) noexcept {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}
void set_next(void* block, void* next) noexcept { std::memcpy(block, &next, sizeof next); }

// The size class (1 .. kClasses) of a request for `bytes` pooled bytes.
std::size_t class_of(std::size_t bytes) noexcept {
  return (std::max(bytes, kMinBlock) + kGrain - 1) / kGrain;
}

class Pool {
 public:
  void* allocate(std::size_t bytes) {
    Guard guard(lock_);
    return allocate_locked(class_of(bytes));
  }

  void deallocate(void* block, std::size_t bytes) noexcept {
    const std::size_t cls = class_of(bytes);
    Guard guard(lock_);
    idle_ += cls * kGrain;
    push(block, cls);
  }

  std::size_t idle_bytes() noexcept {
    Guard guard(lock_);
    return idle_;
  }

  // Up to `count` blocks of class cls (at least one), linked through their
  // first bytes after `*list`, taken as that many allocate calls would take
  // them, under one acquisition of the lock.
  void allocate_into(std::size_t cls, std::size_t count, void*& list) {
    Guard guard(lock_);
    for (std::size_t i = 0; i < count; ++i) {
      void* block;
      try {
        block = allocate_locked(cls);
      } catch (...) {
        if (i == 0) throw;
        return;
      }
      set_next(block, list);
      list = block;
    }
  }

  // Blocks of class cls linked through their first bytes, back on the free
  // list, under one acquisition of the lock.
  void deallocate_list(std::size_t cls, void* list) noexcept {
    Guard guard(lock_);
    while (list != nullptr) {
      void* next = next_of(list);
      idle_ += cls * kGrain;
      push(list, cls);
      list = next;
    }
  }

 private:
  void* allocate_locked(std::size_t cls) {
    const std::size_t size = cls * kGrain;
    idle_ -= size;
    if (void* block = pop(cls)) return block;
    // Else the smallest free block larger than asked serves, before new
    // slab bytes are carved: blocks freed by lists that grew past their
    // size would otherwise stay idle for good. Its rest goes to the free
    // list of the rest's size when that is kSplitMin bytes or more; a
    // shorter rest stays with the block, unused, and goes back with it to
    // the list of the size it was asked with.
    if (const std::size_t larger = first_free_from(cls + 1); larger != 0) {
      void* block = pop(larger);
      const std::size_t rest = (larger - cls) * kGrain;
      if (rest >= kSplitMin) {
        push(static_cast<std::uint8_t*>(block) + size, larger - cls);
      } else {
        idle_ -= rest;
      }
      return block;
    }
    if (static_cast<std::size_t>(end_ - next_) < size) {
      // The rest of the current slab is too short for this block: it goes
      // to the free list of its own size so nothing is lost.
      if (const std::size_t rest = static_cast<std::size_t>(end_ - next_); rest >= kMinBlock) {
        push(next_, rest / kGrain);
      }
      next_ = end_;  // the rest is on a free list now, even if the next slab is refused
      try {
        next_ = static_cast<std::uint8_t*>(::operator new(kSlabBytes));
      } catch (...) {
        idle_ += size;
        throw;
      }
      idle_ += kSlabBytes;
      end_ = next_ + kSlabBytes;
    }
    void* block = next_;
    next_ += size;
    return block;
  }


 private:
  class Guard {
   public:
    explicit Guard(std::atomic<bool>& lock) noexcept : lock_(lock) {
      while (lock_.exchange(true, std::memory_order_acquire)) {
        while (lock_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }
    ~Guard() { lock_.store(false, std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic<bool>& lock_;
  };

  void push(void* block, std::size_t cls) noexcept {
    set_next(block, free_[cls - 1]);
    free_[cls - 1] = block;
    nonempty_[(cls - 1) / 64] |= std::uint64_t{1} << ((cls - 1) % 64);
  }
  void* pop(std::size_t cls) noexcept {
    void* block = free_[cls - 1];
    if (block == nullptr) return nullptr;
    free_[cls - 1] = next_of(block);
    if (free_[cls - 1] == nullptr) nonempty_[(cls - 1) / 64] &= ~(std::uint64_t{1} << ((cls - 1) % 64));
    return block;
  }
  // The smallest class from `cls` on with a free block, or 0.
  std::size_t first_free_from(std::size_t cls) const noexcept {
    for (std::size_t i = cls - 1; i < kClasses;) {
      const std::size_t word = i / 64;
      const std::uint64_t bits = nonempty_[word] >> (i % 64);
      if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits)) + 1;
      i = (word + 1) * 64;
    }
    return 0;
  }

  std::atomic<bool> lock_{false};
  void* free_[kClasses] = {};
  // Bit i set when class i + 1 has a free block.
  std::uint64_t nonempty_[kMaskWords] = {};
  std::uint8_t* next_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::size_t idle_ = 0;
};

// Never destroyed: blocks may be freed by static destructors that run after
// this file's would have.
Pool& pool() {
  static Pool* const p = new Pool();
  return *p;
}

// The LocalCache alive on this thread, if any.
thread_local LocalCache* t_cache = nullptr;

// How many blocks a LocalCache takes from the pool when it has none of a size.
constexpr std::size_t kCacheRefill = 32;

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > kMaxPooledBytes) return ::operator new(bytes);
  if (LocalCache* cache = t_cache) return cache->allocate(bytes);
  return pool().allocate(bytes);
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (bytes == 0 || bytes > kMaxPooledBytes) {
    ::operator delete(block);
    return;
  }
  if (LocalCache* cache = t_cache) {
    cache->deallocate(block, bytes);
    return;
  }
  pool().deallocate(block, bytes);
}

LocalCache::LocalCache() noexcept : previous_(t_cache) { t_cache = this; }

LocalCache::~LocalCache() {
  t_cache = previous_;
  for (std::size_t i = 0; i < kClasses; ++i) {
    if (free_[i] != nullptr) pool().deallocate_list(i + 1, free_[i]);
  }
}

void* LocalCache::allocate(std::size_t bytes) {
  const std::size_t cls = class_of(bytes);
  void*& list = free_[cls - 1];
  if (list == nullptr) {
    pool().allocate_into(cls, kCacheRefill, list);
    count_[cls - 1] = 0;
    for (void* block = list; block != nullptr; block = next_of(block)) ++count_[cls - 1];
  }
  void* block = list;
  list = next_of(block);
  --count_[cls - 1];
  return block;
}

// A class's list past twice the refill gives the refill's worth back, so
// that blocks this thread frees and does not reuse serve other threads
// soon, as they would without the cache, instead of lying idle until it
// ends.
void LocalCache::deallocate(void* block, std::size_t bytes) noexcept {
  const std::size_t cls = class_of(bytes);
  void*& list = free_[cls - 1];
  set_next(block, list);
  list = block;
  if (++count_[cls - 1] <= 2 * kCacheRefill) return;
  void* last = list;
  for (std::size_t i = 1; i < kCacheRefill; ++i) last = next_of(last);
  void* given = list;
  list = next_of(last);
  set_next(last, nullptr);
  count_[cls - 1] -= kCacheRefill;
  pool().deallocate_list(cls, given);
}

std::size_t idle_bytes() noexcept { return pool().idle_bytes(); }

}  // namespace zelk::store::block_pool
