// Profiling: rows, calls and time per plan operator of a running statement.
//
// The profiling caller makes a MetricsCollector, installs it on the thread
// that builds and runs the statement with a CollectorGuard, runs the
// statement, drops the guard and reads snapshot():
//
//   auto collector = std::make_shared<MetricsCollector>();
//   {
//     CollectorGuard guard(collector);
//     ... build the cursor tree and drain it ...
//   }
//   auto metrics = collector->snapshot();   // operator index -> profile
//
// While a collector is installed, every cursor the pull builder makes for a
// plan operator is wrapped by wrap_metered in a MeteredSource, which counts
// the rows it returned, every pull (the one that returns the end or an
// error included) and the time spent in the wrapped pull. Time is inclusive:
// an operator's pulls contain its inputs' pulls. An operator whose cursor is
// built several times (the body of a CALL or OPTIONAL MATCH, built per outer
// row) and the operators of different UNION parts that share an index add
// into one entry. Without a collector wrap_metered returns the cursor
// itself, so unprofiled statements pay nothing per pull. The write
// executor, which materializes, adds each of its operators' whole runs with
// record_run and, while a collector is installed, runs its reading parts
// through metered cursors, so a write's profile names the same operators
// with the same counters as a read's.
//
// The collector is per thread (a statement on another thread never sees it)
// and guards do not nest: dropping a guard leaves the thread without a
// collector. A metering cursor keeps its own reference to the collector and
// counts every pull it receives, also after the guard is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "executor/pull/source.hpp"

namespace zelk::executor {

struct OperatorProfile {
  std::uint64_t rows = 0;
  std::uint64_t elapsed_ns = 0;  // saturating
  std::uint64_t calls = 0;
  friend bool operator==(const OperatorProfile&, const OperatorProfile&) = default;
};

class MetricsCollector {
 public:
  using Snapshot = std::map<std::uint64_t, OperatorProfile>;

  // Adds one pull of the operator: its time, one call, and one row when it
  // returned a row.
  void record(std::uint64_t op_index, std::uint64_t elapsed_ns, bool returned_row) noexcept;
  // Adds one whole run of an operator that materializes its rows (the
  // write executor's operators): `rows` rows and, as a cursor would have
  // been pulled for them, rows + 1 calls; the time since `start`.
  void record_run(std::uint64_t op_index, std::chrono::steady_clock::time_point start,
                  std::uint64_t rows) noexcept;
  // A copy of the counters in ascending operator order (empty once an update
  // failed half-way).
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot ops_;
  bool poisoned_ = false;
};

using SharedCollector = std::shared_ptr<MetricsCollector>;

// The thread's current collector, or null.
SharedCollector current_collector() noexcept;

class CollectorGuard {
 public:
  // Makes `collector` the thread's current one (replacing any).
  explicit CollectorGuard(SharedCollector collector) noexcept;
  // Leaves the thread without a collector.
  ~CollectorGuard();
  CollectorGuard(const CollectorGuard&) = delete;
  CollectorGuard& operator=(const CollectorGuard&) = delete;

  static CollectorGuard install(SharedCollector collector) noexcept {
    return CollectorGuard(std::move(collector));
  }
};

class MeteredSource final : public RowSource {
 public:
  MeteredSource(RowSourcePtr inner, SharedCollector collector, std::uint64_t op_index) noexcept
      : inner_(std::move(inner)), collector_(std::move(collector)), op_index_(op_index) {}
  PullResult next_row(Row& out) override;
  bool restart() noexcept override { return inner_->restart(); }

 private:
  RowSourcePtr inner_;
  SharedCollector collector_;
  std::uint64_t op_index_;
};

// The cursor itself without a current collector, else a MeteredSource
// keyed by the operator index.
RowSourcePtr wrap_metered(std::size_t op_index, RowSourcePtr cursor);

}  // namespace zelk::executor
