#include "util/scoped_arena.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <mutex>
#include <vector>

#include "util/fork_guard.hpp"

namespace zelk::util {

namespace arena_detail {

constinit thread_local ArenaScope* active_scope = nullptr;
std::atomic<std::uintptr_t> reserved_base{0};
std::atomic<std::uintptr_t> reserved_span{0};

}  // namespace arena_detail

namespace {

using arena_detail::kRegionBits;
using arena_detail::kRegionBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kArenaOn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kArenaOn = false;
#else
constexpr bool kArenaOn = true;
#endif
#else
constexpr bool kArenaOn = true;
#endif

// 8 GiB of address space: 4,096 regions. Only touched pages take memory.
constexpr std::size_t kRegionCount = 4096;
constexpr std::size_t kIdleRegions = kIdleBytes / kRegionBytes;
// An open region's count starts this high, so frees made while its scope
// still allocates from it never bring it to zero; closing the region takes
// the bias off again less the buffers given out.
constexpr std::uint64_t kOpenBias = std::uint64_t{1} << 62;

struct Regions {
  std::atomic<std::uint64_t> live[kRegionCount] = {};
  std::mutex mu;
  std::vector<std::uint32_t> idle;      // free and committed, last freed on top (warm)
  std::vector<std::uint32_t> released;  // free, pages given back
  std::uint32_t fresh = 0;              // regions below this have been handed out before
  std::size_t in_use = 0;
  bool tried = false;
};

Regions& regions() {
  static Regions* const r = [] {
    auto* made = new Regions();  // never destroyed: frees may come at exit
    fork_guard::hold_across_fork(fork_guard::Order::Arena, "arena", made->mu);
    return made;
  }();
  return *r;
}

// Makes the reservation once (under the lock). A process with an address
// space or data limit (the reservation counts against both) keeps them for
// other uses: no arena there.
void reserve(Regions& r) {
  if (r.tried) return;
  r.tried = true;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  }
  const std::size_t span = kRegionCount * kRegionBytes;
  void* raw = mmap(nullptr, span + kRegionBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return;
  // Freeing never allocates: the free lists have room for every region.
  r.idle.reserve(kIdleRegions);
  r.released.reserve(kRegionCount);
  // Regions aligned to their size; the unaligned head and tail go back.
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t base = (start + kRegionBytes - 1) & ~std::uintptr_t(kRegionBytes - 1);
  if (base > start) munmap(raw, base - start);
  const std::uintptr_t tail = start + span + kRegionBytes - (base + span);
  if (tail > 0) munmap(reinterpret_cast<void*>(base + span), tail);
  arena_detail::reserved_span.store(span, std::memory_order_relaxed);
  arena_detail::reserved_base.store(base, std::memory_order_release);
}

// A free region with its count set open; false when none can be had.
bool take_region(std::uint32_t& out) {
  Regions& r = regions();
  std::lock_guard lock(r.mu);
  reserve(r);
  if (arena_detail::reserved_span.load(std::memory_order_relaxed) == 0) return false;
  if (!r.idle.empty()) {
    out = r.idle.back();
    r.idle.pop_back();
  } else if (!r.released.empty()) {
    out = r.released.back();
    r.released.pop_back();
  } else if (r.fresh < kRegionCount) {
    out = r.fresh++;
  } else {
    return false;
  }
  ++r.in_use;
  r.live[out].store(kOpenBias, std::memory_order_relaxed);
  return true;
}

// A region whose every buffer is freed and whose scope is done with it.
void recycle(std::uint32_t region) noexcept {
  Regions& r = regions();
  std::lock_guard lock(r.mu);
  --r.in_use;
  if (r.idle.size() < kIdleRegions) {
    r.idle.push_back(region);
    return;
  }
  const std::uintptr_t at =
      arena_detail::reserved_base.load(std::memory_order_relaxed) + (std::uintptr_t{region} << kRegionBits);
  madvise(reinterpret_cast<void*>(at), kRegionBytes, MADV_DONTNEED);
  r.released.push_back(region);
}

void drop(std::uint32_t region, std::uint64_t count) noexcept {
  if (regions().live[region].fetch_sub(count, std::memory_order_acq_rel) == count) recycle(region);
}

}  // namespace

void arena_detail::release(void* p) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(p) - reserved_base.load(std::memory_order_relaxed);
  drop(static_cast<std::uint32_t>(at >> kRegionBits), 1);
}

ArenaScope::ArenaScope() noexcept {
  if constexpr (kArenaOn) {
    outer_ = arena_detail::active_scope;
    arena_detail::active_scope = this;
  }
}

ArenaScope::~ArenaScope() {
  if constexpr (kArenaOn) {
    close_region();
    arena_detail::active_scope = outer_;
  }
}

void ArenaScope::close_region() noexcept {
  if (!has_region_) return;
  has_region_ = false;
  cursor_ = end_ = 0;
  drop(region_, kOpenBias - made_);
  made_ = 0;
}

void* ArenaScope::refill(std::size_t bytes, std::size_t align) noexcept {
  if (exhausted_) return nullptr;
  close_region();
  std::uint32_t region = 0;
  if (!take_region(region)) {
    exhausted_ = true;
    return nullptr;
  }
  region_ = region;
  has_region_ = true;
  cursor_ = arena_detail::reserved_base.load(std::memory_order_relaxed) + (std::uintptr_t{region} << kRegionBits);
  end_ = cursor_ + kRegionBytes;
  (void)align;  // regions start aligned to their size
  cursor_ += bytes;
  ++made_;
  return reinterpret_cast<void*>(cursor_ - bytes);
}

ArenaStats arena_stats() noexcept {
  Regions& r = regions();
  std::lock_guard lock(r.mu);
  ArenaStats s;
  s.reserved = arena_detail::reserved_span.load(std::memory_order_relaxed) != 0;
  s.regions_in_use = r.in_use;
  s.regions_idle = r.idle.size();
  return s;
}

}  // namespace zelk::util
