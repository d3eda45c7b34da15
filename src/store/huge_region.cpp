#include "store/huge_region.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "util/fork_guard.hpp"

namespace zelk::store {

namespace {

std::uintptr_t align_up(std::uintptr_t at, std::size_t to) noexcept { return (at + to - 1) & ~(std::uintptr_t{to} - 1); }

}  // namespace

// Maps a region and one huge page more, then unmaps the misaligned head and
// the tail, so that the region starts on a 2 MiB boundary. It is not
// advised for huge pages (see huge_region.hpp).
void* HugeRegions::map_huge(std::size_t bytes) noexcept {
  const std::size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = align_up(start, kHugePage);
  if (aligned != start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  if (const std::uintptr_t end = start + span; end != tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  return reinterpret_cast<void*>(aligned);
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14 on; older kernels refuse it (EINVAL)
#endif

// Faults the range in as writes would, without writing: safe while other
// threads write to pages in it.
bool HugeRegions::populate_for_writing(void* at, std::size_t bytes) noexcept {
  return ::madvise(at, bytes, MADV_POPULATE_WRITE) == 0;
}

HugeRegions::HugeRegions(std::size_t region_bytes, MapFn map, PopulateFn populate) noexcept
    : region_bytes_(static_cast<std::size_t>(align_up(region_bytes, kHugePage))), map_(map), populate_(populate) {}

HugeRegions::~HugeRegions() {
  if (populator_.joinable()) {
    {
      std::lock_guard<std::mutex> q(queue_lock_);
      stop_ = true;
    }
    queue_changed_.notify_all();
    populator_.join();
  }
  for (void* region : regions_) ::munmap(region, region_bytes_);
}

void* HugeRegions::carve(std::size_t bytes) noexcept {
  bytes = static_cast<std::size_t>(align_up(bytes, kPage));
  if (bytes == 0 || bytes > region_bytes_) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    if (refused_) return nullptr;
    void* region = map_(region_bytes_);
    if (region == nullptr) {
      refused_ = true;
      return nullptr;
    }
    try {
      regions_.push_back(region);
    } catch (...) {
      ::munmap(region, region_bytes_);
      refused_ = true;
      return nullptr;
    }
    // The rest of the old region's last begun huge page stays idle for good.
    abandoned_idle_ += idle_locked();
    next_ = static_cast<char*>(region);
    end_ = next_ + region_bytes_;
    ahead_ = next_;
  }
  void* out = next_;
  next_ += bytes;
  carved_ += bytes;
  if (populate_ != nullptr && !populate_off_ && carved_ >= kAheadFrom) populate_ahead_locked();
  return out;
}

// Asks the populating thread (started here the first time) for the whole
// huge pages between what was asked before (or the end of the page carves
// have begun) and as far ahead of it as the bytes carved so far allow.
void HugeRegions::populate_ahead_locked() noexcept {
  const std::size_t want = std::min(kMaxAhead, (carved_ / 32) & ~(kHugePage - 1));
  char* const begun_end = reinterpret_cast<char*>(align_up(reinterpret_cast<std::uintptr_t>(next_), kHugePage));
  char* const from = std::max(ahead_, begun_end);
  char* const to = std::min(begun_end + want, end_);
  if (to < from + kHugePage) return;
  {
    std::lock_guard<std::mutex> q(queue_lock_);
    if (failed_) {
      populate_off_ = true;
      return;
    }
    try {
      queue_.push_back({from, static_cast<std::size_t>(to - from)});
    } catch (...) {
      populate_off_ = true;
      return;
    }
    requested_ += static_cast<std::size_t>(to - from);
  }
  if (!populator_.joinable()) {
    try {
      populator_ = std::thread([this] { populate_loop(); });
    } catch (...) {
      // No thread: the pages are faulted in where they are first written.
      std::lock_guard<std::mutex> q(queue_lock_);
      queue_.clear();
      failed_ = true;
      done_ = requested_;
      populate_off_ = true;
      return;
    }
  }
  queue_changed_.notify_all();
  ahead_ = to;
}

// The populating thread: faults in each range asked for, in order; after a
// refusal it only marks the rest done.
void HugeRegions::populate_loop() noexcept {
  std::unique_lock<std::mutex> q(queue_lock_);
  for (;;) {
    queue_changed_.wait(q, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const Range range = queue_.front();
    queue_.erase(queue_.begin());
    const bool skip = failed_;
    q.unlock();
    const bool ok = skip || populate_(range.at, range.bytes);
    q.lock();
    if (!ok) failed_ = true;
    if (ok && !skip) populated_ += range.bytes;
    done_ += range.bytes;
    queue_changed_.notify_all();
  }
}

std::size_t HugeRegions::populated_bytes() const noexcept {
  std::lock_guard<std::mutex> q(queue_lock_);
  return populated_;
}

void HugeRegions::wait_populated() const noexcept {
  std::unique_lock<std::mutex> q(queue_lock_);
  queue_changed_.wait(q, [this] { return done_ == requested_; });
}

// The rest of the huge page carves have begun, and the pages asked to be
// faulted in ahead of it.
std::size_t HugeRegions::idle_locked() const noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(next_);
  const std::uintptr_t begun_end = align_up(at, kHugePage);
  const auto ahead = reinterpret_cast<std::uintptr_t>(ahead_);
  return static_cast<std::size_t>(std::max(begun_end, ahead) - at);
}

std::size_t HugeRegions::carved_bytes() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return carved_;
}

std::size_t HugeRegions::idle_bytes() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return abandoned_idle_ + idle_locked();
}

bool HugeRegions::contains(const void* p) const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (void* region : regions_) {
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    if (at >= start && at - start < region_bytes_) return true;
  }
  return false;
}

std::size_t HugeRegions::region_count() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return regions_.size();
}

// Never destroyed: pools built on it outlive static destructors. Under
// AddressSanitizer its mapping always fails, so every caller falls back.
HugeRegions& HugeRegions::process() noexcept {
  static HugeRegions* const regions = [] {
    auto* made =
        new HugeRegions(kDefaultRegionBytes,
                        enabled_in_build() ? &map_huge : [](std::size_t) noexcept -> void* { return nullptr; },
                        &populate_for_writing);
    util::fork_guard::hold_across_fork(util::fork_guard::Order::HugeRegions, "huge regions", made->lock_);
    // The populating thread's queue: its lock is taken inside lock_. The
    // child has no populating thread, so it faults pages in where they are
    // first written; its queue, lock and condition are made anew, since the
    // parent's thread may have held the lock or waited on the condition.
    util::fork_guard::hold_across_fork(
        util::fork_guard::Order::HugeRegionQueue, "huge region queue",
        util::fork_guard::Hooks{
            .prepare = [](void* o) noexcept { static_cast<HugeRegions*>(o)->queue_lock_.lock(); },
            .parent = [](void* o) noexcept { static_cast<HugeRegions*>(o)->queue_lock_.unlock(); },
            .child =
                [](void* o) noexcept {
                  auto* r = static_cast<HugeRegions*>(o);
                  new (&r->queue_lock_) std::mutex();
                  new (&r->queue_changed_) std::condition_variable();
                  r->queue_.clear();
                  r->done_ = r->requested_;
                  r->failed_ = true;
                  r->populate_off_ = true;
                },
            .object = made});
    return made;
  }();
  return *regions;
}

}  // namespace zelk::store
