#include "util/scoped_arena.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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
constexpr std::size_t kRunIdleRegions = kRunIdleBytes / kRegionBytes;
static_assert(kIdleRegions <= kRunIdleRegions);
constexpr std::chrono::milliseconds kRunKeep{kRunKeepMillis};

using Clock = std::chrono::steady_clock;
// Cold regions (never touched, or their pages given back) are faulted in
// this many ahead, on the warming thread, while a scope fills the current
// one: a statement converting a hundred thousand rows fills about fifteen
// regions, and faulting their 4 KiB pages in on the converting thread was
// about half of its time in a fresh process. Warmed regions wait in the
// idle list, so they count against the idle bound. One is enough: the
// thread faults a region in several times faster than a conversion fills
// one, and a region warmed after a statement's last one is faulted in for
// nothing when the statement's own regions then fill the idle list.
constexpr std::size_t kWarmAhead = 1;
static_assert(kWarmAhead <= kIdleRegions);
// An open region's count starts this high, so frees made while its scope
// still allocates from it never bring it to zero; closing the region takes
// the bias off again less the buffers given out.
constexpr std::uint64_t kOpenBias = std::uint64_t{1} << 62;

struct Regions {
  std::atomic<std::uint64_t> live[kRegionCount] = {};
  std::mutex mu;
  // Free and committed, last freed on top (warm). Past kIdleRegions only
  // while the arena's thread runs to give the rest back (`run_kept`).
  std::vector<std::uint32_t> idle;
  std::vector<std::uint32_t> released;  // free, pages given back
  std::uint32_t fresh = 0;              // regions below this have been handed out before
  std::size_t in_use = 0;
  bool tried = false;
  // The warming thread: `warm_asked` regions still to fault in, `warming`
  // being faulted in now (in no list meanwhile). Off when no thread could
  // be started, the kernel refused, or in a forked child (which has no
  // such thread).
  std::condition_variable warm_wanted;
  std::size_t warm_asked = 0;
  std::size_t warming = 0;
  std::size_t warmed = 0;  // regions faulted in ahead so far
  bool warmer_started = false;
  bool warmer_off = false;
  // The thread runs (it may have warming off): it gives back the regions
  // idle past kIdleRegions once none has been taken for kRunKeep, so only
  // then are they kept. Off in a forked child.
  bool run_kept = false;
  Clock::time_point last_taken{};
  // The one heap buffer asked to be faulted in (PrefaultAhead): `pending`
  // until the thread takes it up, `running` while it faults it in, `stop`
  // once its owner is done with it.
  std::uintptr_t prefault_begin = 0;
  std::uintptr_t prefault_end = 0;
  bool prefault_pending = false;
  bool prefault_running = false;
  std::atomic<bool> prefault_stop{false};
  std::condition_variable prefault_done;
};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14 on; older kernels refuse it (EINVAL)
#endif

std::uintptr_t region_address(std::uint32_t region) noexcept {
  return arena_detail::reserved_base.load(std::memory_order_relaxed) + (std::uintptr_t{region} << kRegionBits);
}

Regions& regions() {
  static Regions* const r = [] {
    auto* made = new Regions();  // never destroyed: frees may come at exit
    // The child has no warming thread: its lock and condition are made anew
    // (the thread may have held the one or waited on the other), a region
    // it was faulting in is left out of every list, and the child faults
    // its pages in where they are first written.
    fork_guard::hold_across_fork(
        fork_guard::Order::Arena, "arena",
        fork_guard::Hooks{.prepare = [](void* o) noexcept { static_cast<Regions*>(o)->mu.lock(); },
                          .parent = [](void* o) noexcept { static_cast<Regions*>(o)->mu.unlock(); },
                          .child =
                              [](void* o) noexcept {
                                auto* r = static_cast<Regions*>(o);
                                new (&r->mu) std::mutex();
                                new (&r->warm_wanted) std::condition_variable();
                                new (&r->prefault_done) std::condition_variable();
                                r->prefault_pending = false;
                                r->prefault_running = false;
                                r->warm_asked = 0;
                                r->warming = 0;
                                r->warmer_off = true;
                                r->run_kept = false;
                              },
                          .object = made});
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
  r.idle.reserve(kRunIdleRegions);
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

// The warming thread: faults in the cold regions asked for, one at a time,
// outside the lock, and puts each under the warm ones of the idle list (a
// region last freed is warmer still in the caches). Faulting in writes no
// byte. A refusal turns warming off; the region is used as it is.
// A buffer is faulted in in steps of this many bytes, from its end back,
// looking between steps whether its owner still wants it.
constexpr std::uintptr_t kPrefaultStep = 256 * 1024;

// Faults in the buffer asked for (under the lock on entry and on return).
void prefault_buffer(Regions& r, std::unique_lock<std::mutex>& lock) noexcept {
  r.prefault_pending = false;
  r.prefault_running = true;
  const std::uintptr_t begin = r.prefault_begin;
  std::uintptr_t end = r.prefault_end;
  lock.unlock();
  while (end > begin && !r.prefault_stop.load(std::memory_order_acquire)) {
    const std::uintptr_t from = end - begin > kPrefaultStep ? end - kPrefaultStep : begin;
    if (madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE) != 0) break;
    end = from;
  }
  lock.lock();
  r.prefault_running = false;
  r.prefault_done.notify_all();
}

// Gives back the pages of the regions idle past kIdleRegions, the coldest
// (idle longest) first. Under the lock on entry and on return; it is let go
// while the pages go back, so a scope taking a region meanwhile finds the
// warm ones still in the idle list.
void trim_idle(Regions& r, std::unique_lock<std::mutex>& lock) noexcept {
  if (r.idle.size() <= kIdleRegions) return;
  std::array<std::uint32_t, kRunIdleRegions> out;
  const std::size_t n = r.idle.size() - kIdleRegions;
  std::copy_n(r.idle.begin(), n, out.begin());
  r.idle.erase(r.idle.begin(), r.idle.begin() + static_cast<std::ptrdiff_t>(n));
  lock.unlock();
  for (std::size_t i = 0; i < n; ++i) {
    madvise(reinterpret_cast<void*>(region_address(out[i])), kRegionBytes, MADV_DONTNEED);
  }
  lock.lock();
  for (std::size_t i = 0; i < n; ++i) r.released.push_back(out[i]);  // room reserved for every region
}

// Waits until there is warming or faulting ahead to do; meanwhile gives
// back the regions idle past kIdleRegions once no region has been taken
// for kRunKeep (the run of bursts they were kept for is over).
void wait_for_work(Regions& r, std::unique_lock<std::mutex>& lock) noexcept {
  while (r.warm_asked == 0 && !r.prefault_pending) {
    if (r.idle.size() <= kIdleRegions) {
      r.warm_wanted.wait(lock);
      continue;
    }
    const Clock::time_point due = r.last_taken + kRunKeep;
    if (Clock::now() < due) {
      r.warm_wanted.wait_until(lock, due);
      continue;
    }
    trim_idle(r, lock);
  }
}

void warm_loop(Regions& r) noexcept {
  std::unique_lock lock(r.mu);
  for (;;) {
    wait_for_work(r, lock);
    // A buffer first: its owner writes it from its first row on, while a
    // region is taken only once the current one is full.
    if (r.prefault_pending) {
      prefault_buffer(r, lock);
      continue;
    }
    std::uint32_t region = 0;
    if (r.warmer_off) {
      r.warm_asked = 0;
      continue;
    }
    if (!r.released.empty()) {
      region = r.released.back();
      r.released.pop_back();
    } else if (r.fresh < kRegionCount) {
      region = r.fresh++;
    } else {
      r.warm_asked = 0;
      continue;
    }
    --r.warm_asked;
    ++r.warming;
    lock.unlock();
    const bool ok = madvise(reinterpret_cast<void*>(region_address(region)), kRegionBytes, MADV_POPULATE_WRITE) == 0;
    lock.lock();
    --r.warming;
    if (!ok) {
      r.warmer_off = true;
      r.warm_asked = 0;
    } else {
      ++r.warmed;
    }
    if (r.idle.size() < kIdleRegions) {
      r.idle.insert(r.idle.begin(), region);
    } else {
      // Frees filled the idle list meanwhile: the bound holds.
      madvise(reinterpret_cast<void*>(region_address(region)), kRegionBytes, MADV_DONTNEED);
      r.released.push_back(region);
    }
  }
}

// Starts the warming thread the first time; false when warming is off.
// Under the lock.
bool start_warmer(Regions& r) noexcept {
  if (r.warmer_off) return false;
  if (!r.warmer_started) {
    r.warmer_started = true;
    try {
      std::thread([&r] { warm_loop(r); }).detach();
      r.run_kept = true;
    } catch (...) {
      r.warmer_off = true;  // no thread: pages are faulted in where first written
      return false;
    }
  }
  return true;
}

// Asks the warming thread for enough cold regions that `ahead` free ones
// are ready or on the way. Under the lock.
void ask_warming(Regions& r, std::size_t ahead = kWarmAhead) noexcept {
  if (r.warmer_off) return;
  const std::size_t ready = r.idle.size() + r.warming + r.warm_asked;
  if (ready >= ahead || !start_warmer(r)) return;
  r.warm_asked += ahead - ready;
  r.warm_wanted.notify_one();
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
  r.last_taken = Clock::now();
  ask_warming(r);
  return true;
}

// A region whose every buffer is freed and whose scope is done with it.
void recycle(std::uint32_t region) noexcept {
  Regions& r = regions();
  std::lock_guard lock(r.mu);
  --r.in_use;
  if (r.idle.size() < (r.run_kept ? kRunIdleRegions : kIdleRegions)) {
    r.idle.push_back(region);
    // Past the bound at rest: the arena's thread keeps the time.
    if (r.idle.size() == kIdleRegions + 1) r.warm_wanted.notify_one();
    return;
  }
  madvise(reinterpret_cast<void*>(region_address(region)), kRegionBytes, MADV_DONTNEED);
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
  closed_bytes_ += cursor_ - (end_ - kRegionBytes);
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

void arena_warm_for(std::size_t bytes) noexcept {
  if constexpr (kArenaOn) {
    if (bytes == 0) return;
    Regions& r = regions();
    std::lock_guard lock(r.mu);
    if (arena_detail::reserved_span.load(std::memory_order_relaxed) == 0) return;
    const std::size_t wanted = (bytes + kRegionBytes - 1) / kRegionBytes;
    ask_warming(r, wanted < kIdleRegions ? wanted : kIdleRegions);
  }
}

void arena_trim() noexcept {
  if constexpr (kArenaOn) {
    Regions& r = regions();
    std::unique_lock lock(r.mu);
    trim_idle(r, lock);
  }
}

PrefaultAhead::PrefaultAhead(void* buffer, std::size_t bytes) noexcept {
  if constexpr (kArenaOn) {
    constexpr std::uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(buffer);
    // Whole pages inside the buffer only: its neighbours are not its own.
    const std::uintptr_t begin = (at + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (at + bytes) & ~(kPage - 1);
    if (buffer == nullptr || end <= begin) return;
    Regions& r = regions();
    std::lock_guard lock(r.mu);
    if (r.prefault_pending || r.prefault_running || !start_warmer(r)) return;
    r.prefault_begin = begin;
    r.prefault_end = end;
    r.prefault_stop.store(false, std::memory_order_relaxed);
    r.prefault_pending = true;
    asked_ = true;
    r.warm_wanted.notify_one();
  }
}

PrefaultAhead::~PrefaultAhead() {
  if (!asked_) return;
  Regions& r = regions();
  r.prefault_stop.store(true, std::memory_order_release);
  std::unique_lock lock(r.mu);
  // Not taken up yet: it never will be. Taken up: the thread looks at the
  // stop between steps, so this waits one step at most.
  r.prefault_pending = false;
  r.prefault_done.wait(lock, [&] { return !r.prefault_running; });
}

ArenaStats arena_stats() noexcept {
  Regions& r = regions();
  std::lock_guard lock(r.mu);
  ArenaStats s;
  s.reserved = arena_detail::reserved_span.load(std::memory_order_relaxed) != 0;
  s.regions_in_use = r.in_use;
  s.regions_idle = r.idle.size();
  s.regions_warming = r.warming + r.warm_asked;
  s.regions_warmed = r.warmed;
  return s;
}

void arena_wait_warmed() noexcept {
  Regions& r = regions();
  for (;;) {
    {
      std::lock_guard lock(r.mu);
      if (r.warming + r.warm_asked == 0 || r.warmer_off) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace zelk::util
