#include "store/huge_region.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "util/fork_guard.hpp"

namespace zelk::store {

namespace {

std::uintptr_t align_up(std::uintptr_t at, std::size_t to) noexcept { return (at + to - 1) & ~(std::uintptr_t{to} - 1); }

}  // namespace

// Maps a region and one huge page more, then unmaps the misaligned head and
// the tail, so that the region starts on a 2 MiB boundary. The huge-page
// advice may be refused (no transparent huge pages in this kernel): the
// region is used all the same.
void* HugeRegions::map_huge(std::size_t bytes) noexcept {
  const std::size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = align_up(start, kHugePage);
  if (aligned != start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  if (const std::uintptr_t end = start + span; end != tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

HugeRegions::HugeRegions(std::size_t region_bytes, MapFn map) noexcept
    : region_bytes_(static_cast<std::size_t>(align_up(region_bytes, kHugePage))), map_(map) {}

HugeRegions::~HugeRegions() {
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
  }
  void* out = next_;
  next_ += bytes;
  carved_ += bytes;
  return out;
}

std::size_t HugeRegions::idle_locked() const noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(next_);
  return static_cast<std::size_t>(align_up(at, kHugePage) - at);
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
        new HugeRegions(kDefaultRegionBytes, enabled_in_build() ? &map_huge : [](std::size_t) noexcept -> void* {
          return nullptr;
        });
    util::fork_guard::hold_across_fork(util::fork_guard::Order::HugeRegions, "huge regions", made->lock_);
    return made;
  }();
  return *regions;
}

}  // namespace zelk::store
