// HashAggregation: one output row per group of input rows, holding the
// grouping values and the aggregate values.
//
// Rows are grouped by the grouping keys (group_key.hpp) of their grouping
// items' values; groups come out ordered by their grouping values under the
// total order of values (compare_values_total), keys breaking ties. Without
// grouping items the whole input is one group, so an empty input still gives
// one row (count 0, sum 0, avg, min and max Null, collect []); with grouping
// items an empty input gives none. The grouping values of an output row are
// its grouping expressions evaluated again against the group's first row.
//
// Two roads: when every aggregate is a plain count, sum, avg, min or max
// (agg_state.hpp), each group keeps one folded state per aggregate and its
// first row; otherwise each group keeps one CollectedAggregate per item
// (aggregate_functions.hpp). Count of rows alone counts without evaluating.
//
// count_all_scan_aggregation_rows answers count(*) (and count(n) of the
// scan's own variable) over a plain NodeScan or NodeByLabelScan from the
// store's counts, without running the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/aggregate/agg_state.hpp"
#include "executor/read/aggregate/aggregate_functions.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

// The groups of a String grouping key, found by the key's bytes: an open
// addressing table (power-of-two size, linear probing, at most a quarter
// full, so a lookup mostly reads one slot) of 8-byte slots, each holding
// part of a text's hash and the text's entry, which keeps the text and the
// group's index. A lookup hashes the bytes in place and builds no string,
// so a row whose key names a group already made allocates nothing.
class TextGroupIndex {
 public:
  // The group's index, or nothing for a text not inserted yet.
  std::optional<std::size_t> find(std::string_view text) const noexcept;
  // Files a text that find() does not know. Past 2^32 - 2 texts a text is
  // not filed (find answers nothing for it).
  void insert(std::string_view text, std::size_t group);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::string text;
    std::size_t group = 0;
  };
  static std::uint64_t hash(std::string_view text) noexcept;
  // Fills a free slot for entry number `entry` (its index plus one) of a
  // text of hash `h`.
  void place(std::uint64_t h, std::size_t entry);
  void grow();

  // 0: empty; else the high 32 bits of the text's hash over the entry's
  // index plus one.
  std::vector<std::uint64_t> slots_;
  std::vector<Entry> entries_;
};

class AggregationSink final : public RowSink, private NodeInput {
 public:
  AggregationSink(PipelineContext& ctx, const compiler::HashAggregationExec& op);
  ~AggregationSink() override;
  Step push(Row& row) override;
  // Takes nodes when the aggregates are folded and every grouping item and
  // folded argument is a property of `var` (or there is none): a node's
  // values are then read off its record in one walk, and a row is built
  // only for a group's first node.
  NodeInput* node_input(VarId var) override;
  // After the last input row: pushes the output rows, in group order.
  Step finish(RowSink& out);
  // Declares that every row given to push binds `var` to a value that is
  // not null (the target of an expansion): count(var) then counts rows
  // without reading the value. Call before the first push.
  void assume_bound(VarId var);

  // Whether absorb can join partial runs: every aggregate is folded (count,
  // sum, avg, min, max without DISTINCT).
  bool mergeable() const noexcept { return specs_.has_value(); }
  // Takes over the groups of a sink of the same operator that was given the
  // rows that followed this sink's rows, as if this sink had been given
  // them all; false (this sink unspecified) when a state cannot be joined
  // exactly (AggState::absorb).
  bool absorb(AggregationSink& later);

 private:
  struct Group;

  // The row's group, made on first sight; null on an evaluation error.
  Group* group_for(const Row& row);
  // The same through the grouping key index alone.
  Group* keyed_group_for(const Row& row);
  Step push_node(std::uint64_t id) override;
  // Folds the values of one row into its group's states (folding road);
  // arg(i) gives the value of spec i's argument, or nothing when it must
  // be evaluated against `row`.
  template <class Arg>
  Step fold_row(Group& g, const Row& row, Arg&& arg);

  PipelineContext& ctx_;
  const compiler::HashAggregationExec& op_;
  std::optional<std::vector<StreamableAggSpec>> specs_;
  bool count_only_ = false;
  std::uint64_t rows_ = 0;
  GroupKeyList scratch_;
  std::unordered_map<GroupKeyList, std::size_t, GroupKeyListHash> index_;
  std::vector<std::unique_ptr<Group>> groups_;
  // The precompiled forms of the grouping keys and of the folded arguments.
  std::vector<std::optional<FastValue>> fast_keys_;
  std::vector<std::optional<FastValue>> fast_args_;
  // One grouping key read from the store: the groups already made for a
  // String or Int key, found without building the key.
  TextGroupIndex text_groups_;
  std::unordered_map<std::int64_t, std::size_t> int_groups_;
  // Taking nodes (node_input): the variable, the fields read per node (the
  // grouping keys, then each folded argument), the field of each spec's
  // argument, and the row built for a node that needs one.
  struct NodeRoad {
    VarId var;
    NodeFields fields;
    std::vector<std::size_t> arg_field;  // one per aggregate; unused for count()
    std::vector<store::ValueRef> values;
    Row row;
  };
  std::optional<NodeRoad> node_road_;
};

// The one output row of an aggregation of plain counts without grouping
// (count(*), or count(v) of a variable every row binds) over `rows` rows.
Row count_only_row(const compiler::HashAggregationExec& op, std::uint64_t rows);
// Whether the aggregation is that: no grouping, and every aggregate is
// count(*) or count(bound) without DISTINCT.
bool counts_rows_of(const compiler::HashAggregationExec& op, VarId bound);

ExecResult<std::vector<Row>> aggregate_rows(std::vector<Row> rows,
                                            const std::vector<analyzer::ResolvedProjection>& group_by,
                                            const std::vector<analyzer::ResolvedProjection>& aggregates,
                                            const EvalContext& ctx);

// One output row, or nothing when the fast path does not apply.
std::optional<std::vector<Row>> count_all_scan_aggregation_rows(
    const store::InMemoryGraph& graph, std::span<const compiler::PhysicalOp> ops,
    const compiler::HashAggregationExec& op);

}  // namespace zelk::executor
