#include "store/block_pool.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "store/huge_region.hpp"
#include "util/fork_guard.hpp"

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
// A slab carved from a huge-page region has no allocator header to leave
// room for.
constexpr std::size_t kRegionSlabBytes = std::size_t{256} << 10;
// A slab's first bytes link it to the slab carved before it.
constexpr std::size_t kSlabLink = sizeof(void*);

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

// How many times a thread waiting for the pool's lock spins before it
// yields its processor between looks: far longer than the lock is ever
// held (a refill walking a few dozen blocks not in cache), so that only a
// waiter whose lock holder has lost its processor yields; yielding sooner
// gives the waiter's processor away for long on a loaded machine.
constexpr unsigned kSpinsBeforeYield = 4096;
// How many chains given back whole a class keeps apart from its list.
constexpr std::size_t kChains = 16;

struct Chain {
  void* head;
  void* tail;
  std::size_t count;
};

struct Taken {
  std::size_t count;
  void* tail;
};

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
  // first bytes in front of `*list`: whole chains given back earlier while
  // they fit (each in one step, without walking it), then blocks one by one
  // as that many allocate calls would take them, under one acquisition of
  // the lock. Once the free blocks are used up and the rest would be carved
  // from the current slab one after another, the rest is carved in one step
  // instead (as far as the slab reaches) and linked after the lock is let
  // go: those bytes are usually touched for the first time there (cache
  // misses, page faults), which would otherwise keep every other thread's
  // refill waiting. Returns how many were taken and the first of them (the
  // one linked to the old `*list`).
  Taken allocate_into(std::size_t cls, std::size_t count, void*& list) {
    const std::size_t size = cls * kGrain;
    Taken taken{0, nullptr};
    std::uint8_t* run = nullptr;  // the blocks carved in one step, linked below
    std::size_t run_count = 0;
    {
      Guard guard(lock_);
      const std::size_t c = cls - 1;
      while (taken.count < count) {
        if (chains_[c] != 0 && chain_[c][chains_[c] - 1].count <= count - taken.count) {
          const Chain chain = chain_[c][--chains_[c]];
          clear_bit_if_empty(c);
          idle_ -= chain.count * cls * kGrain;
          set_next(chain.tail, list);
          list = chain.head;
          if (taken.count == 0) taken.tail = chain.tail;
          taken.count += chain.count;
          continue;
        }
        if (free_[c] == nullptr && chains_[c] == 0 && first_free_from(cls + 1) == 0) {
          const std::size_t room = static_cast<std::size_t>(end_ - next_) / size;
          if (room != 0) {
            run_count = std::min(room, count - taken.count);
            run = next_;
            next_ += run_count * size;
            idle_ -= run_count * size;
            break;
          }
        }
        void* block;
        try {
          block = allocate_locked(cls);
        } catch (...) {
          if (taken.count == 0) throw;
          return taken;
        }
        set_next(block, list);
        list = block;
        if (taken.count++ == 0) taken.tail = block;
      }
    }
    if (run_count != 0) {
      // In address order from the front of the list, so that the cache
      // hands them out as they lie in memory.
      std::uint8_t* const last = run + (run_count - 1) * size;
      set_next(last, list);
      for (std::uint8_t* at = run; at != last; at += size) set_next(at, at + size);
      list = run;
      if (taken.count == 0) taken.tail = last;
      taken.count += run_count;
    }
    return taken;
  }

  // `count` blocks of class cls linked through their first bytes from
  // `head` to `tail`, back to the pool under one acquisition of the lock
  // and without walking them: kept as one chain, which a cache's next
  // refill of that class takes whole, or, when the class keeps as many
  // chains as it may, joined to the front of its list.
  void deallocate_chain(std::size_t cls, void* head, void* tail, std::size_t count) noexcept {
    Guard guard(lock_);
    const std::size_t c = cls - 1;
    idle_ += count * cls * kGrain;
    if (chains_[c] < kChains) {
      chain_[c][chains_[c]++] = {head, tail, count};
    } else {
      set_next(tail, free_[c]);
      free_[c] = head;
    }
    nonempty_[c / 64] |= std::uint64_t{1} << (c % 64);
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
      // From the process's huge-page regions, side by side with the other
      // slabs; from the general allocator when no region can be had.
      std::size_t slab_bytes = kRegionSlabBytes;
      auto* slab = static_cast<std::uint8_t*>(HugeRegions::process().carve(slab_bytes));
      if (slab == nullptr) {
        slab_bytes = kSlabBytes;
        try {
          slab = static_cast<std::uint8_t*>(::operator new(kSlabBytes));
        } catch (...) {
          idle_ += size;
          throw;
        }
      }
      std::memcpy(slab, &slabs_, sizeof slabs_);
      slabs_ = slab;
      next_ = slab + kSlabLink;
      end_ = slab + slab_bytes;
      idle_ += slab_bytes - kSlabLink;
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
        // The lock is held for short steps; a holder that keeps it far
        // longer has lost its processor, so the waiter then gives its own
        // up instead of spinning out its time slice.
        for (unsigned spins = 0; lock_.load(std::memory_order_relaxed); ++spins) {
          if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          } else {
            std::this_thread::yield();
          }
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
  // A free block of class cls, or null: from its list first, else from the
  // front of the chain given back last.
  void* pop(std::size_t cls) noexcept {
    const std::size_t c = cls - 1;
    void* block = free_[c];
    if (block != nullptr) {
      free_[c] = next_of(block);
    } else if (chains_[c] != 0) {
      Chain& chain = chain_[c][chains_[c] - 1];
      block = chain.head;
      if (--chain.count == 0) {
        --chains_[c];
      } else {
        chain.head = next_of(block);
      }
    } else {
      return nullptr;
    }
    clear_bit_if_empty(c);
    return block;
  }
  void clear_bit_if_empty(std::size_t c) noexcept {
    if (free_[c] == nullptr && chains_[c] == 0) nonempty_[c / 64] &= ~(std::uint64_t{1} << (c % 64));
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

 public:
  // Held across fork() (util/fork_guard.hpp): released in both processes
  // after it, so the child never finds the lists mid-change.
  static void hold_for_fork(void* pool) noexcept {
    while (static_cast<Pool*>(pool)->lock_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  static void release_after_fork(void* pool) noexcept {
    static_cast<Pool*>(pool)->lock_.store(false, std::memory_order_release);
  }

 private:
  void* free_[kClasses] = {};
  // Chains of blocks given back whole by caches, per class, the last given
  // back last; each is counted free and is taken whole by a refill.
  Chain chain_[kClasses][kChains] = {};
  std::uint8_t chains_[kClasses] = {};
  // Bit i set when class i + 1 has a free block (on its list or in a chain).
  std::uint64_t nonempty_[kMaskWords] = {};
  // The slab carved last; each slab's first word holds the one before.
  // The pool never gives slabs back: the links keep every slab reachable
  // through aligned words, as leak checkers that scan for references
  // only there expect (the links between free blocks are 4-byte aligned).
  void* slabs_ = nullptr;
  std::uint8_t* next_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::size_t idle_ = 0;
};

// Never destroyed: blocks may be freed by static destructors that run after
// this file's would have.
Pool& pool() {
  static Pool* const p = [] {
    auto* made = new Pool();
    util::fork_guard::hold_across_fork(util::fork_guard::Order::RecordBlocks, "record blocks",
                                       {.prepare = &Pool::hold_for_fork,
                                        .parent = &Pool::release_after_fork,
                                        .child = &Pool::release_after_fork,
                                        .object = made});
    return made;
  }();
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

// Every block goes back, in chains of at most one refill, so that a later
// refill can take each whole: a list longer than that is cut at its mark
// (see deallocate) into its first blocks and its last kCacheRefill.
LocalCache::~LocalCache() {
  t_cache = previous_;
  for (std::size_t i = 0; i < kClasses; ++i) {
    if (free_[i] == nullptr) continue;
    if (count_[i] > kCacheRefill) {
      void* last = next_of(mark_[i]);
      set_next(mark_[i], nullptr);
      pool().deallocate_chain(i + 1, last, tail_[i], kCacheRefill);
      pool().deallocate_chain(i + 1, free_[i], mark_[i], count_[i] - kCacheRefill);
    } else {
      pool().deallocate_chain(i + 1, free_[i], tail_[i], count_[i]);
    }
  }
}

void* LocalCache::allocate(std::size_t bytes) {
  const std::size_t cls = class_of(bytes);
  const std::size_t c = cls - 1;
  void*& list = free_[c];
  if (list == nullptr) {
    const Taken taken = pool().allocate_into(cls, kCacheRefill, list);
    count_[c] = static_cast<std::uint32_t>(taken.count);
    tail_[c] = taken.tail;
  }
  void* block = list;
  list = next_of(block);
  --count_[c];
  return block;
}

// A class's list past twice the refill gives the refill's worth back, so
// that blocks this thread frees and does not reuse serve other threads
// soon, as they would without the cache, instead of lying idle until it
// ends. The oldest blocks go back, the ones freed last stay to be reused:
// the `mark_` of a class is the block whose successors are the last
// kCacheRefill blocks of its list whenever it holds more than that many (it
// is set when the list grows past that, and is the front block then, as
// after a give-back), so the give-back is cut off without walking the list.
void LocalCache::deallocate(void* block, std::size_t bytes) noexcept {
  const std::size_t cls = class_of(bytes);
  const std::size_t c = cls - 1;
  void*& list = free_[c];
  if (list == nullptr) tail_[c] = block;
  set_next(block, list);
  list = block;
  const std::uint32_t count = ++count_[c];
  if (count == kCacheRefill + 1) mark_[c] = block;
  if (count <= 2 * kCacheRefill) return;
  void* given = next_of(mark_[c]);
  set_next(mark_[c], nullptr);
  pool().deallocate_chain(cls, given, tail_[c], kCacheRefill);
  tail_[c] = mark_[c];
  mark_[c] = list;
  count_[c] -= kCacheRefill;
}

std::size_t idle_bytes() noexcept { return pool().idle_bytes(); }

}  // namespace zelk::store::block_pool
