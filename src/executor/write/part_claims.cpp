#include "executor/write/part_claims.hpp"

#include <sched.h>

#include <memory>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "util/sanitizer.hpp"

namespace zelk::executor {

namespace {

std::atomic<detail::PartOrder> g_order{detail::PartOrder::AsTheyCome};

}  // namespace

void PartClaims::wait_all() noexcept {
  // About 20 microseconds of pauses, then up to a few hundred yields: the
  // last parts usually end within either, and a yield hands this processor
  // to a reader waiting for one. Past them, sleep.
  constexpr int kSpins = 1024;
  constexpr int kYields = 256;
  for (int i = 0; i < kSpins + kYields; ++i) {
    if (ended_.load(std::memory_order_acquire) == parts_) return;
    if (i < kSpins) {
      __builtin_ia32_pause();
    } else {
      sched_yield();
    }
  }
  for (std::uint32_t seen = ended_.load(std::memory_order_acquire); seen != parts_;
       seen = ended_.load(std::memory_order_acquire)) {
    ended_.wait(seen, std::memory_order_acquire);
  }
}

void read_claimed_parts(std::size_t parts, std::size_t readers, std::function<void(PartClaims&)> reader) {
  // Shared with the helpers, which may start after this returns.
  auto claims = std::make_shared<PartClaims>(parts);
  // The helpers take the work over on the claims' address, which lives
  // until the last of them ends; their parts come back through the claims.
  const auto start_helpers = [&] {
    util::sanitizer::handed_over(claims.get());
    for (std::size_t h = 1; h < readers; ++h) {
      tbb::this_task_arena::enqueue([claims, reader]() noexcept {
        util::sanitizer::taken_over(claims.get());
        reader(*claims);
      });
    }
  };
  switch (detail::part_order()) {
    case detail::PartOrder::AsTheyCome:
      start_helpers();
      reader(*claims);
      break;
    case detail::PartOrder::CallerFirst:
      reader(*claims);
      start_helpers();
      break;
    case detail::PartOrder::HelpersFirst:
      start_helpers();
      if (readers > 1) claims->wait_all();
      reader(*claims);
      break;
  }
  claims->wait_all();
  claims->rethrow();
}

namespace detail {

void set_part_order(PartOrder order) noexcept { g_order.store(order, std::memory_order_relaxed); }
PartOrder part_order() noexcept { return g_order.load(std::memory_order_relaxed); }

}  // namespace detail

}  // namespace zelk::executor
