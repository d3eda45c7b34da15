// Bump allocation for bursts of small buffers made on one thread: the rows
// of a parameter list converted for one statement (a hundred thousand maps,
// each one small vector) would otherwise cost one malloc and one free each,
// between the long-lived allocations of the store, where the general
// allocator sorts out a fragmented heap and new statements fault in fresh
// pages.
//
// While an ArenaScope is open on a thread, ArenaAllocator hands out memory
// from large regions by moving a cursor; with no scope open it calls
// operator new, as std::allocator does. Memory given out by a region may be
// freed on any thread and may outlive the scope (a value moved into a
// result, a transaction or the store): each region counts what it still
// holds, and is handed out again only when that count reaches zero. So no
// buffer is reused while anything holds it, whatever holds it.
//
// The regions lie in one reservation of address space, so telling a region
// buffer from a heap buffer takes one range compare. Freed regions are kept
// committed for the next burst up to kIdleBytes, and during a run of bursts
// up to kRunIdleBytes for a short while; past that their pages go back to
// the system. Cold regions are faulted in ahead on a thread of the
// arena's own while a scope fills the current one. When the reservation
// cannot be made (an address-space limit, strict overcommit) or is used up,
// allocation falls back to operator new. Under AddressSanitizer scopes do nothing, so every buffer goes
// through the sanitizer's own allocator, which sees every leak and every use
// after free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace zelk::util {

class ArenaScope;

namespace arena_detail {

inline constexpr std::size_t kRegionBits = 21;  // 2 MiB regions
inline constexpr std::size_t kRegionBytes = std::size_t{1} << kRegionBits;
// Larger buffers go to operator new: at most 1/32 of a region is wasted at
// its end.
inline constexpr std::size_t kMaxArenaBuffer = 64 * 1024;

// The scope open on this thread, or null.
extern constinit thread_local ArenaScope* active_scope;
// The reservation: [base, base + span); both 0 until it is made.
extern std::atomic<std::uintptr_t> reserved_base;
extern std::atomic<std::uintptr_t> reserved_span;

// Drops one buffer of the region holding `p`.
void release(void* p) noexcept;

}  // namespace arena_detail

// Opens bump allocation on this thread until destroyed. Scopes nest: an
// inner scope takes its own regions and the outer one resumes after it.
class ArenaScope {
 public:
  ArenaScope() noexcept;
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

  // `bytes` (a multiple of `align`, a power of two of at most 16) from the
  // current region, or null when no region can be had.
  void* allocate(std::size_t bytes, std::size_t align) noexcept {
    const std::uintptr_t at = (cursor_ + (align - 1)) & ~std::uintptr_t(align - 1);
    if (at + bytes <= end_) {
      cursor_ = at + bytes;
      ++made_;
      return reinterpret_cast<void*>(at);
    }
    return refill(bytes, align);
  }

 private:
  void* refill(std::size_t bytes, std::size_t align) noexcept;
  // Hands the current region back: from now on only its buffers' frees
  // count it down.
  void close_region() noexcept;

 public:
  // Bytes this scope has taken from its regions so far, alignment padding
  // and the unused ends of full regions included.
  std::size_t bytes_taken() const noexcept {
    return closed_bytes_ + (has_region_ ? cursor_ - (end_ - arena_detail::kRegionBytes) : 0);
  }

 private:

  ArenaScope* outer_ = nullptr;
  std::uintptr_t cursor_ = 0;
  std::uintptr_t end_ = 0;
  std::uint32_t region_ = 0;
  bool has_region_ = false;
  bool exhausted_ = false;  // no region could be had: the heap serves the rest
  std::uint64_t made_ = 0;  // buffers given out from the current region
  std::size_t closed_bytes_ = 0;  // bytes taken from regions already closed
};

// Whether `p` lies in the arena's reservation.
inline bool in_arena(const void* p) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return at - arena_detail::reserved_base.load(std::memory_order_relaxed) <
         arena_detail::reserved_span.load(std::memory_order_relaxed);
}

inline void* arena_allocate(std::size_t bytes, std::size_t align) {
  ArenaScope* scope = arena_detail::active_scope;
  if (scope != nullptr && bytes <= arena_detail::kMaxArenaBuffer) {
    if (void* p = scope->allocate(bytes, align)) return p;
  }
  return ::operator new(bytes);
}

inline void arena_deallocate(void* p, std::size_t bytes) noexcept {
  if (in_arena(p)) {
    arena_detail::release(p);
    return;
  }
  ::operator delete(p, bytes);
}

// Regions in use and kept idle, and whether the reservation exists (tests
// and benchmarks).
struct ArenaStats {
  bool reserved = false;
  std::size_t regions_in_use = 0;  // handed out and not yet wholly freed
  std::size_t regions_idle = 0;    // freed and kept committed (warmed ones among them)
  std::size_t regions_warming = 0; // asked of the warming thread and not yet in the idle list
  std::size_t regions_warmed = 0;  // faulted in ahead by the warming thread, in all
};
ArenaStats arena_stats() noexcept;
// Waits until the warming thread has done what it was asked (tests).
void arena_wait_warmed() noexcept;
// The most bytes of freed regions kept committed for the next burst at rest.
inline constexpr std::size_t kIdleBytes = 24u << 20;
// While bursts follow one another (a load in batches, each statement
// converting its rows into regions the one before it freed), freed regions
// past kIdleBytes are kept as well, up to this many bytes, so the next
// burst finds them committed rather than faulting in fresh pages for each.
// The arena's thread gives those back once no region has been taken for
// kRunKeepMillis, and arena_trim() gives them back at once.
inline constexpr std::size_t kRunIdleBytes = 128u << 20;
inline constexpr unsigned kRunKeepMillis = 1000;

// Gives back, now, the pages of the freed regions kept past kIdleBytes
// (a run of bursts has ended, or the program wants its memory back).
void arena_trim() noexcept;

// Bytes taken so far by the scope open on this thread; 0 with none open.
inline std::size_t arena_bytes_taken() noexcept {
  const ArenaScope* scope = arena_detail::active_scope;
  return scope != nullptr ? scope->bytes_taken() : 0;
}

// Asks the warming thread to have regions for `bytes` more of a burst
// faulted in ahead (as many as fit the idle bound, counting the idle ones
// ready already). A burst that knows its size early (a long list, after its
// first rows) then meets few cold regions on its own thread.
void arena_warm_for(std::size_t bytes) noexcept;

// Faults in the pages of one large heap buffer on the arena's warming
// thread, from the buffer's end backwards, while its owner writes it from
// the start: the pages are zeroed and mapped off the writing thread, and
// nothing is written to them. Only one buffer at a time process-wide: a
// second asks for nothing. The buffer must stay allocated until this object
// is destroyed; destruction stops the faulting and waits until the thread
// is off the buffer. Nothing happens where the arena has no warming (a
// sanitized build, a forked child, a kernel without the advice).
class PrefaultAhead {
 public:
  PrefaultAhead(void* buffer, std::size_t bytes) noexcept;
  ~PrefaultAhead();
  PrefaultAhead(const PrefaultAhead&) = delete;
  PrefaultAhead& operator=(const PrefaultAhead&) = delete;

 private:
  bool asked_ = false;
};

// A stateless allocator: from the open scope's regions, else operator new.
// Any instance frees what any other allocated.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  ArenaAllocator() noexcept = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 16, "the arena aligns to at most 16 bytes");
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    constexpr std::size_t align = alignof(T) < 8 ? 8 : alignof(T);
    const std::size_t bytes = (n * sizeof(T) + (align - 1)) & ~(align - 1);
    return static_cast<T*>(arena_allocate(bytes, align));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    constexpr std::size_t align = alignof(T) < 8 ? 8 : alignof(T);
    arena_deallocate(p, (n * sizeof(T) + (align - 1)) & ~(align - 1));
  }

  template <class U>
  friend bool operator==(const ArenaAllocator&, const ArenaAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace zelk::util
