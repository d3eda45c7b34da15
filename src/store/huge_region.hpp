// HugeRegions: memory for the store's bulk data (record block slabs and the
// chunks of per-id storage) carved from large anonymous mappings, away from
// the general allocator.
//
// Why: a graph of a million nodes keeps its slots and adjacency lists in
// thousands of 4 KiB chunks and its records in hundreds of slabs; spread
// over the general heap they make the general allocator sort its free lists
// around them, and a scan walks memory that other allocations interleave.
// Carved side by side from 2 MiB-aligned regions, they lie in few mappings
// and are read in memory order.
//
// The regions are not advised for transparent huge pages. The first write
// to a 2 MiB page faults in and zeroes all of it on the writing thread; on
// virtual machines whose host backs fresh guest memory lazily (or takes
// back free 2 MiB blocks), that fault took 2.5-30 ms, and a bulk load's
// threads waited on it far longer than huge pages saved on later reads.
// Where the system backs every anonymous mapping with huge pages
// (transparent huge pages "always"), the kernel still does so.
//
// A region is reserved address space first (MAP_NORESERVE): a page takes
// memory only when first written. Carves are handed out from the front of
// the current region, 4 KiB aligned, and are never given back (the pools
// built on top recycle them). When a region cannot be mapped, carve answers
// null and the caller takes the general allocator instead.
//
// The process's regions fault their pages in ahead of the carves on a
// thread of their own (populate_ahead): once a large share of memory has
// been carved (a bulk load), the next few 2 MiB spans past the current one
// are faulted in there, so that the threads writing the graph do not spend
// their time in the kernel zeroing pages. How far ahead grows with what was
// carved (a thirty-second of it, at most kMaxAhead), so a small graph holds no
// more than before and a large one at most kMaxAhead more resident bytes;
// those count as idle.
//
// Builds with AddressSanitizer use no regions at all (the process instance
// refuses every carve), so that the sanitizer and its leak checker see
// every block through the general allocator, as before.
//
// Thread-safe: carve may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::store {

class HugeRegions {
 public:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kPage = std::size_t{4} << 10;
  // Address space reserved per region: small enough that a refused
  // reservation is rare, large enough that regions are few.
  static constexpr std::size_t kDefaultRegionBytes = std::size_t{64} << 20;

  // Maps `bytes` (a multiple of kHugePage) of address space aligned to
  // kHugePage and answers it, or null when it cannot.
  using MapFn = void* (*)(std::size_t bytes) noexcept;

  // The default mapping: anonymous, 2 MiB aligned.
  static void* map_huge(std::size_t bytes) noexcept;
  // Whether this build may use regions at all (false under AddressSanitizer).
  static constexpr bool enabled_in_build() noexcept;

  // Pages are faulted in ahead of the carves only from this many bytes
  // carved on, and at most this far past the current huge page.
  static constexpr std::size_t kAheadFrom = std::size_t{32} << 20;
  static constexpr std::size_t kMaxAhead = std::size_t{8} << 20;

  // Faults in [at, at + bytes) for writing without changing a byte; false
  // when it cannot (then nothing is faulted in ahead any more).
  using PopulateFn = bool (*)(void* at, std::size_t bytes) noexcept;
  static bool populate_for_writing(void* at, std::size_t bytes) noexcept;

  // With `populate` set, pages are faulted in ahead of the carves on a
  // thread started on first need (see above).
  explicit HugeRegions(std::size_t region_bytes = kDefaultRegionBytes, MapFn map = &map_huge,
                       PopulateFn populate = nullptr) noexcept;
  // Unmaps every region (the process instance is never destroyed).
  ~HugeRegions();
  HugeRegions(const HugeRegions&) = delete;
  HugeRegions& operator=(const HugeRegions&) = delete;

  // `bytes` bytes (rounded up to kPage), kPage aligned, or null when no
  // region can hold them (more than a region, or a new region refused).
  void* carve(std::size_t bytes) noexcept;

  // Bytes handed out by carve so far.
  std::size_t carved_bytes() const noexcept;
  // Bytes of the huge pages carves have begun that no carve holds: the rest
  // of the current region's last begun page and of every abandoned
  // region's. Counted as resident (an upper bound when the kernel backed
  // them with small pages).
  std::size_t idle_bytes() const noexcept;
  // Whether `p` lies in one of the regions.
  bool contains(const void* p) const noexcept;
  // Regions mapped so far.
  std::size_t region_count() const noexcept;
  // Bytes faulted in ahead so far (requested by carves; for tests, after
  // wait_populated).
  std::size_t populated_bytes() const noexcept;
  // Waits until every range asked to be faulted in ahead so far is done.
  void wait_populated() const noexcept;

  // The process's regions (record slabs and chunks); they carve nothing in
  // builds where enabled_in_build() is false.
  static HugeRegions& process() noexcept;

 private:
  std::size_t idle_locked() const noexcept;
  void populate_ahead_locked() noexcept;
  void populate_loop() noexcept;

  mutable std::mutex lock_;
  const std::size_t region_bytes_;
  const MapFn map_;
  std::vector<void*> regions_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t carved_ = 0;
  std::size_t abandoned_idle_ = 0;
  bool refused_ = false;  // a mapping failed: carve answers null from then on

  // Faulting in ahead: `ahead_` is where the range asked for in the current
  // region ends (never inside the huge page carves have begun). Requests
  // go to the populating thread through `queue_`, under `queue_lock_`
  // (taken inside lock_, never the other way round).
  const PopulateFn populate_;
  char* ahead_ = nullptr;
  bool populate_off_ = false;  // no thread could start, or populating failed
  struct Range {
    char* at;
    std::size_t bytes;
  };
  mutable std::mutex queue_lock_;
  mutable std::condition_variable queue_changed_;
  std::vector<Range> queue_;
  std::size_t requested_ = 0;  // bytes asked to be faulted in, under queue_lock_
  std::size_t done_ = 0;       // of those, faulted in or given up, under queue_lock_
  std::size_t populated_ = 0;  // of those, faulted in, under queue_lock_
  bool failed_ = false;        // under queue_lock_
  bool stop_ = false;          // under queue_lock_: the destructor waits for the thread
  std::thread populator_;
};

constexpr bool HugeRegions::enabled_in_build() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace zelk::store
