#include "executor/profile.hpp"

#include <chrono>
#include <new>

namespace zelk::executor {

namespace {

thread_local SharedCollector current;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

}  // namespace

void MetricsCollector::record(std::uint64_t op_index, std::uint64_t elapsed_ns,
                              bool returned_row) noexcept {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    OperatorProfile& p = ops_[op_index];
    p.elapsed_ns = saturating_add(p.elapsed_ns, elapsed_ns);
    p.calls += 1;
    if (returned_row) p.rows += 1;
  } catch (const std::bad_alloc&) {
    // Counters that can no longer be trusted are not reported.
    poisoned_ = true;
  }
}

MetricsCollector::Snapshot MetricsCollector::snapshot() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return {};
  return ops_;
}

SharedCollector current_collector() noexcept { return current; }

CollectorGuard::CollectorGuard(SharedCollector collector) noexcept {
  current = std::move(collector);
}

CollectorGuard::~CollectorGuard() { current.reset(); }

PullResult MeteredSource::next_row(Row& out) {
  const auto start = std::chrono::steady_clock::now();
  PullResult r = inner_->next_row(out);
  const auto end = std::chrono::steady_clock::now();
  std::uint64_t elapsed = 0;
  if (end > start) {
    elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  }
  collector_->record(op_index_, elapsed, r.has_value() && *r);
  return r;
}

RowSourcePtr wrap_metered(std::size_t op_index, RowSourcePtr cursor) {
  if (!current) return cursor;
  return std::make_unique<MeteredSource>(std::move(cursor), current, op_index);
}

}  // namespace zelk::executor
