/*
 * Times each pull of a wrapped cursor and adds it, under a mutex, to per-operator counters that a
 * snapshot copies out. The thread's collector is consulted only when a cursor is built; afterwards
 * the cursor's own reference decides where its pulls count. Once an entry cannot be allocated the
 * collector stays poisoned: later updates are dropped and snapshots come back empty.
 */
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

// Whole nanoseconds from start to end; none when the clock went back.
std::uint64_t nanoseconds_between(std::chrono::steady_clock::time_point start,
                                  std::chrono::steady_clock::time_point end) noexcept {
  if (!(end > start)) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

}  // namespace

void MetricsCollector::record(std::uint64_t op_index, std::uint64_t elapsed_ns,
                              bool returned_row) noexcept {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    // The first pull of an operator inserts a zeroed entry; that allocation can throw, which must
    // not escape a noexcept function.
    OperatorProfile& p = ops_[op_index];
    p.elapsed_ns = saturating_add(p.elapsed_ns, elapsed_ns);
    p.calls += 1;
    if (returned_row) p.rows += 1;
  } catch (const std::bad_alloc&) {
    // Counters that can no longer be trusted are not reported.
    poisoned_ = true;
  }
}

void MetricsCollector::record_run(std::uint64_t op_index,
                                  std::chrono::steady_clock::time_point start,
                                  std::uint64_t rows) noexcept {
  // Read before taking the lock, so waiting for another thread's update is not charged to the
  // operator.
  const std::uint64_t elapsed = nanoseconds_between(start, std::chrono::steady_clock::now());
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    OperatorProfile& p = ops_[op_index];
    p.elapsed_ns = saturating_add(p.elapsed_ns, elapsed);
    // A run of 3 rows adds 4 calls, an empty run 1; both additions stop at the maximum instead of
    // wrapping.
    p.calls = saturating_add(p.calls, saturating_add(rows, 1));
    p.rows = saturating_add(p.rows, rows);
  } catch (const std::bad_alloc&) {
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
  const std::uint64_t elapsed = nanoseconds_between(start, std::chrono::steady_clock::now());
  // An error has no value and the end holds false, so neither adds a row.
  collector_->record(op_index_, elapsed, r.has_value() && *r);
  return r;
}

RowSourcePtr wrap_metered(std::size_t op_index, RowSourcePtr cursor) {
  if (!current) return cursor;
  return std::make_unique<MeteredSource>(std::move(cursor), current, op_index);
}

}  // namespace zelk::executor
