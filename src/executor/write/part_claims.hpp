// The parts of a relationship load by key, read side by side by the calling
// thread and pool tasks. Each reader takes the next part nobody has taken
// yet, so the parts a helper has not started on are read by the calling
// thread, and a helper that starts late finds fewer parts, or none, left:
// the load waits on a late helper only for the one part it holds. Once no
// part is left to take, the calling thread waits for the parts others are
// still reading, spinning a short while (a part takes about a millisecond),
// then yielding its processor (to the reader it may be waiting on), then
// sleeping until the last part ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace zelk::executor {

class PartClaims {
 public:
  explicit PartClaims(std::size_t parts) noexcept : parts_(static_cast<std::uint32_t>(parts)) {}
  PartClaims(const PartClaims&) = delete;
  PartClaims& operator=(const PartClaims&) = delete;

  // Runs read(p) for each part p this thread takes, until none is left.
  // Once a read answers false or throws, the parts taken after it are left
  // unread (taken, so counted as ended); the first exception is kept for
  // rethrow().
  template <class Read>
  void take(Read&& read) noexcept {
    for (std::uint32_t p = next_.fetch_add(1); p < parts_; p = next_.fetch_add(1)) {
      if (!failed_.load(std::memory_order_relaxed)) {
        try {
          if (!read(static_cast<std::size_t>(p))) failed_.store(true, std::memory_order_relaxed);
        } catch (...) {
          if (!thrown_.exchange(true)) error_ = std::current_exception();
          failed_.store(true, std::memory_order_relaxed);
        }
      }
      end_one();
    }
  }
  // Waits until every part has been taken and has ended.
  void wait_all() noexcept;
  // After wait_all: throws what a read threw, if one did.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void end_one() noexcept {
    if (ended_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts_) ended_.notify_all();
  }

  const std::uint32_t parts_;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> ended_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> thrown_{false};
  std::exception_ptr error_;
};

// Reads parts 0 .. parts - 1 with `reader` (which calls take on the claims
// it is given) on this thread and on readers - 1 pool tasks. Returns once
// every part has ended, never waiting for a helper that took none or has
// ended its last one; throws what a read threw. A helper's `reader` runs
// after this returns when the helper starts late: it must touch what this
// thread owns only within the parts it takes.
void read_claimed_parts(std::size_t parts, std::size_t readers, std::function<void(PartClaims&)> reader);

namespace detail {

// Which reader takes the parts of a load first, for tests: as they come
// (the calling thread and the helpers together), the calling thread before
// any helper starts (it reads every part), or the helpers before the
// calling thread looks (the pool reads every part it gets to first).
enum class PartOrder : std::uint8_t { AsTheyCome, CallerFirst, HelpersFirst };
void set_part_order(PartOrder order) noexcept;
PartOrder part_order() noexcept;

}  // namespace detail

}  // namespace zelk::executor
