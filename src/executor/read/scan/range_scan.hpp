// Range scans: nodes (NodeByPropertyRangeScan) and relationships
// (RelByPropertyRangeScan) whose property lies between bounds, through a
// RANGE index where one covers the label (type) and key, else over the label
// (type) candidates; every candidate is tested again, so index answers may
// be loose and adding an index never changes a result.
//
// The range test orders a value against a bound with range_comparison: Ints
// and Floats exactly against each other, Strings by bytes, temporal values of
// the bound's kind, Durations by their length; anything else (and a Null
// lower bound) is outside every range. An upper bound that evaluates to Null
// is no bound.
//
// So that the Filter the planner keeps above the scan can report comparing
// temporal values of different kinds (as it would after a label scan), a
// scan with temporal bounds also yields, before its range rows, every node
// (relationship) whose property holds a temporal value of another kind than
// a bound, in ascending id order.
//
// With an order (ASC or DESC), a node scan yields its rows in the order of
// the property (equal values by ascending id, descending for DESC): through
// the index in chunks of 64 growing to 4096 ids for String bounds or
// temporal bounds of one kind on a single label, otherwise by sorting the
// matching candidates with the total order of values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

// The bounds of one input row.
struct RangeBounds {
  std::optional<ZelkValue> lo;
  bool lo_inclusive = false;
  std::optional<ZelkValue> hi;
  bool hi_inclusive = false;
  // The values in a range of these bounds.
  bool contains(const ZelkValue& value) const;
};

// The bounds of one row: `lo` as it evaluates (Null included), `hi` left
// out when it evaluates to Null. False with the context's error set when an
// evaluation fails.
bool eval_range_bounds(PipelineContext& ctx, const std::optional<ResolvedExpr>& lo,
                       bool lo_inclusive, const std::optional<ResolvedExpr>& hi,
                       bool hi_inclusive, const Row& row, RangeBounds& out);

bool node_matches_range_filter(const store::InMemoryGraph& graph, std::uint64_t id,
                               const LabelMatcher& labels, const std::string& key,
                               const RangeBounds& bounds);

// Yields the ids of a range in the order of the property.
class OrderedRangeCursor {
 public:
  OrderedRangeCursor(const store::InMemoryGraph& graph, const LabelGroups& labels,
                     const std::string& key, RangeBounds bounds, bool descending);
  std::optional<std::uint64_t> next_id();
  // Whether the cursor reads the index in chunks (tests).
  bool chunked() const noexcept { return chunked_; }

 private:
  bool fetch();

  const store::InMemoryGraph& graph_;
  LabelMatcher labels_;
  std::string key_;
  RangeBounds bounds_;
  bool descending_;
  bool chunked_ = false;
  std::string label_;
  std::optional<store::PropertyValue> lo_stored_;
  std::optional<store::PropertyValue> hi_stored_;
  std::vector<std::uint64_t> ids_;
  std::size_t at_ = 0;
  std::optional<store::PropertyValue> resume_key_;
  std::uint64_t resume_id_ = 0;
  std::size_t limit_ = 64;
  bool exhausted_ = false;
};

class NodeRangeScanSink final : public RowSink {
 public:
  NodeRangeScanSink(PipelineContext& ctx, const compiler::NodeByPropertyRangeScanExec& op,
                    RowSink& down);
  ~NodeRangeScanSink() override;
  Step push(Row& row) override;
  // The nodes the scan yields for these bounds before the range's own rows:
  // those of the label groups whose property holds a temporal value of
  // another kind than a bound, ascending id.
  std::vector<std::uint64_t> other_kind_ids(const RangeBounds& bounds);

 private:
  PipelineContext& ctx_;
  const compiler::NodeByPropertyRangeScanExec& op_;
  RowSink& down_;
  LabelMatcher labels_;
  // (id, kind) of the candidates holding a temporal value, built once.
  std::optional<std::vector<std::pair<std::uint64_t, ZelkValue::Kind>>> temporal_cache_;
};

class RelRangeScanSink final : public RowSink {
 public:
  RelRangeScanSink(PipelineContext& ctx, const compiler::RelByPropertyRangeScanExec& op,
                   RowSink& down) noexcept
      : ctx_(ctx), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::RelByPropertyRangeScanExec& op_;
  RowSink& down_;
  std::optional<std::vector<std::pair<std::uint64_t, ZelkValue::Kind>>> temporal_cache_;
};

ExecResult<std::vector<Row>> node_by_property_range_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::NodeByPropertyRangeScanExec& op, std::optional<Deadline> deadline);
ExecResult<std::vector<Row>> rel_by_property_range_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::RelByPropertyRangeScanExec& op, std::optional<Deadline> deadline);

// The relationship ids of `types` (each type's list in the store, types in
// order, each id once), or every relationship without types.
std::vector<std::uint64_t> relationship_candidates_of_types(const store::InMemoryGraph& graph,
                                                            const std::vector<std::string>& types);
// Whether the relationship's type is one of `types` (any type when empty).
bool relationship_type_in(const store::RelRef& rel, const std::vector<std::string>& types);

}  // namespace zelk::executor
