// ORDER BY: rows sorted by their sort keys, optionally cut to the first k.
//
// Keys are evaluated once per row. Two rows compare item by item: Null keys
// sort after every value ascending and before every value descending;
// other keys by the total order of values (compare_values_total, a strict
// weak order: 1 and 1.0 are equal, NaN after every number), reversed for
// DESC. Rows with equal keys keep their arrival order, so the result is
// fully determined. An evaluation error of a key fails the sort with that
// error.
//
// With a bound k (the planner's top_k, or LIMIT plus SKIP when they are
// Ints), only the k best rows are kept: the buffer is cut to k whenever it
// reaches max(2k, 64) rows, and a row that cannot enter the k best (not
// strictly before the k-th best at the last cut) is dropped on arrival; the
// result equals sorting everything and keeping the first k.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

using analyzer::ResolvedSortItem;

// The most rows the sort must keep: with a LIMIT that is an Int (negative
// counts as 0), LIMIT plus SKIP (an Int SKIP, 0 otherwise), bounded by
// top_k; otherwise top_k. Evaluation errors here are left to the Limit
// operator that follows the sort.
std::optional<std::size_t> sort_row_bound(std::optional<std::size_t> top_k,
                                          const std::optional<compiler::SortLimit>& limit,
                                          const EvalContext& ctx);

class SortSink;

// The tightest cut-off that the sinks of one bounded sort, each given a
// part of the rows, have reached: the k-th best key of some part. A row
// strictly after it is after k rows of that part, so it cannot be among the
// k best of all parts together, whatever part it belongs to; a row equal to
// it may still win on arrival order and is not dropped by it. It only ever
// tightens. Sinks on several threads offer and read it: a read is one
// atomic load unless the cut-off changed since the reader's last copy.
class SharedCutoff {
 public:
  // Keeps `keys` (one per sort item, compared as `by` compares them) when
  // strictly before the current cut-off or when there is none yet.
  void offer(const SortSink& by, const std::vector<ZelkValue>& keys);
  // Copies the cut-off into `out` when it changed since `seen` (updated);
  // true when it did.
  bool refresh(std::uint64_t& seen, std::vector<ZelkValue>& out) const {
    if (version_.load(std::memory_order_acquire) == seen) return false;
    copy(seen, out);
    return true;
  }

 private:
  void copy(std::uint64_t& seen, std::vector<ZelkValue>& out) const;

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> version_{0};
  std::vector<ZelkValue> keys_;
};

class SortSink final : public RowSink {
 public:
  SortSink(PipelineContext& ctx, const std::vector<ResolvedSortItem>& items,
           std::optional<std::size_t> bound);
  ~SortSink() override;
  Step push(Row& row) override;
  // Pushes the kept rows in sorted order.
  Step finish(RowSink& out);
  // Takes over the rows kept by a sink of the same items and bound that was
  // given the rows that followed this sink's rows, as if this sink had been
  // given them all (ties keep arrival order).
  void absorb(SortSink& later);
  // What drops rows on arrival now: nothing, every row (bound 0), or keys
  // not before the cut-off (compared item by item; equal keys are dropped
  // too); cutoff_key is the cut-off's key of one item, for the last case
  // only.
  enum class Cutoff : std::uint8_t { None, All, Keys };
  Cutoff cutoff_state() const noexcept;
  const ZelkValue& cutoff_key(std::size_t item) const;
  // Whether sort item `item` is DESC.
  bool descending(std::size_t item) const noexcept;
  // <0, 0, >0 for two keys of sort item `item`, as the sort orders them.
  int compare_item(std::size_t item, const ZelkValue& a, const ZelkValue& b) const;
  // The same for a stored value `a`, converted into `scratch` only when the
  // kinds are not both Int or both String.
  int compare_stored(std::size_t item, const store::ValueRef& a, const ZelkValue& b,
                     ZelkValue& scratch) const;
  // Offers every cut-off this sink reaches to `shared` from now on.
  void share_cutoffs(SharedCutoff* shared) noexcept { shared_ = shared; }
  SharedCutoff* shared_cutoff() const noexcept { return shared_; }
  // Counts the cut-offs this sink reached: it changes whenever cutoff_key
  // may answer differently.
  std::uint64_t cutoff_version() const noexcept { return cutoff_version_; }

 private:
  struct Buffer;
  PipelineContext& ctx_;
  const std::vector<ResolvedSortItem>& items_;
  std::optional<std::size_t> bound_;
  std::unique_ptr<Buffer> buffer_;
  SharedCutoff* shared_ = nullptr;
  std::uint64_t cutoff_version_ = 0;
};

// Drops, below a projection, the rows that the bounded sort above the
// projection would drop on arrival, so that they are never projected.
// Built only where that changes nothing observable (top_k_gate_keys): every
// projected item is a precompiled form (no item can fail), and each sort
// key is a projected item (or, for a projection keeping the input row, an
// input variable), so the gate computes the very keys the sort would.
class TopKGate final : public RowSink, private NodeInput {
 public:
  TopKGate(PipelineContext& ctx, const SortSink& sort, std::vector<FastValue> keys, RowSink& down)
      : ctx_(ctx), sort_(sort), keys_(std::move(keys)), down_(down) {}
  Step push(Row& row) override;
  // Takes nodes when every key is a property of `var`: a node's keys are
  // read off its record in one walk, and a row binding the node is built
  // only for a node the gate lets through.
  NodeInput* node_input(VarId var) override;
  ~TopKGate() override;
  TopKGate(const TopKGate&) = delete;
  TopKGate& operator=(const TopKGate&) = delete;

  // The gate behind `nodes` when it is the one this thread handed out as a
  // NodeInput since forget_run_road() and its first key comes from a
  // column of Ints held in 32 bits; otherwise null. A scan then gives it
  // runs of ids. The scan calls forget_run_road(), asks its first sink for
  // a NodeInput, then calls this (which forgets the gate again), while the
  // gate lives.
  static void forget_run_road() noexcept;
  static TopKGate* run_road(NodeInput* nodes) noexcept;
  // What push_node of each id in turn answers (Stop at the first Stop):
  // a node whose first key, read from the column in a chunk of slots the
  // column read, falls strictly after a cut-off already known is dropped
  // in a tight loop; every other node goes through push_node. Cut-offs
  // only tighten, so one known at the start of the run drops nothing that
  // push_node would keep.
  Step push_nodes(std::span<const std::uint64_t> ids);

 private:
  Step push_node(std::uint64_t id) override;
  // Takes a changed cut-off of this sink or of the shared one into
  // own_first_ and shared_first_.
  void refresh_firsts();
  // Whether the row is strictly after the cut-off shared with the other
  // parts of the sort, if any; `compare(i, cut)` compares the row's key of
  // sort item i with `cut` (nothing: the key has no precompiled value).
  template <class Compare>
  bool after_shared_cutoff(Compare&& compare);
  // Takes a changed shared cut-off into shared_copy_ and shared_first_.
  void refresh_shared(SharedCutoff& shared) {
    if (shared.refresh(shared_seen_, shared_copy_)) take_shared_first();
  }
  void take_shared_first() noexcept;
  // Whether a first sort key `key` is strictly after the cut-off's first
  // key `cut` (as the sort compares two Ints).
  bool int_after(std::int64_t key, std::int64_t cut) const noexcept {
    return desc_first_ ? key < cut : key > cut;
  }

  PipelineContext& ctx_;
  const SortSink& sort_;
  std::vector<FastValue> keys_;
  RowSink& down_;
  ZelkValue scratch_;
  // The last copy of the shared cut-off (empty: none yet) and its version.
  std::vector<ZelkValue> shared_copy_;
  std::uint64_t shared_seen_ = 0;
  // The first key of the shared and of the sort's own cut-off when it is
  // an Int (own_first_ as of the sort's cut-off version own_seen_): a node
  // whose first key is an Int strictly after either is dropped once that
  // key alone is read, without the general comparisons.
  std::optional<std::int64_t> shared_first_;
  std::optional<std::int64_t> own_first_;
  std::uint64_t own_seen_ = 0;
  bool desc_first_ = false;
  // Taking nodes: the variable, the keys as fields and their values.
  struct NodeRoad {
    VarId var;
    NodeFields fields;
    std::vector<store::ValueRef> values;
  };
  std::optional<NodeRoad> node_road_;
};

// The sort keys of a TopKGate for sorting `items` over the rows of `proj`
// (evaluated on the projection's input row), or nothing when the gate
// would not be exact.
std::optional<std::vector<FastValue>> top_k_gate_keys(const compiler::ProjectionExec& proj,
                                                      const std::vector<ResolvedSortItem>& items,
                                                      const store::InMemoryGraph& graph);

ExecResult<std::vector<Row>> sort_rows_with_top_k(std::vector<Row> rows,
                                                  const std::vector<ResolvedSortItem>& items,
                                                  const EvalContext& ctx,
                                                  std::optional<std::size_t> bound);

}  // namespace zelk::executor
