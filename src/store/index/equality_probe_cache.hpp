// EqualityProbeCache: what one repeated equality probe (one label, one
// property) found when it last walked the node property index from the
// names down to the property's value map, kept against the stamp of the
// graph's index cell (SharedCell) it was found in.
//
// A probe that finds the cell at the same stamp reads the kept answer
// instead of looking the label and the property up again as texts: the
// stamp tells that the cell holds the very index structure of then,
// unchanged, so the value map is still where it was and the property still
// is (or is not) indexed. Any other stamp (another graph version, another
// database, an index made or dropped, any write to the index) walks down
// again and keeps the new answer.
//
// The probe's label and property belong to the owner (a cached plan), not to
// the cache: one cache serves one pair. Threads share it without a lock: a
// sequence count, odd while an answer is being kept, lets a reader tell a
// whole answer from a torn one (then it walks down itself); a keeper that
// finds another keeper at work does not keep its answer.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk::store {

class EqualityProbeCache {
 public:
  struct Answer {
    bool active = false;              // the property is indexed
    const void* value_map = nullptr;  // the (label, property) value map, or null
  };

  EqualityProbeCache() = default;
  // A copy starts empty (a plan copied for another use finds its own answers).
  EqualityProbeCache(const EqualityProbeCache&) noexcept {}
  EqualityProbeCache& operator=(const EqualityProbeCache&) noexcept {
    forget();
    return *this;
  }

  // The answer kept for `stamp`, or false when none is (or it was being
  // replaced while read).
  bool find(std::uint64_t stamp, Answer& out) const noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const std::uint64_t kept = stamp_.load(std::memory_order_relaxed);
    Answer answer{active_.load(std::memory_order_relaxed), value_map_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before || kept != stamp || stamp == 0) return false;
    out = answer;
    return true;
  }

  // Keeps `answer` for `stamp` unless another thread is keeping one.
  void keep(std::uint64_t stamp, Answer answer) noexcept {
    std::uint64_t seq = sequence_.load(std::memory_order_relaxed);
    if ((seq & 1) != 0 ||
        !sequence_.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire)) {
      return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    stamp_.store(stamp, std::memory_order_relaxed);
    active_.store(answer.active, std::memory_order_relaxed);
    value_map_.store(answer.value_map, std::memory_order_relaxed);
    sequence_.store(seq + 2, std::memory_order_release);
  }

  void forget() noexcept { keep(0, Answer{}); }

 private:
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> stamp_{0};
  std::atomic<bool> active_{false};
  std::atomic<const void*> value_map_{nullptr};
};

}  // namespace zelk::store
