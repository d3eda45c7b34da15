// The index scan and seek cursors.
//
// BufferedIndexScanSource: the id seeks (NodeByIdSeek, RelByIdSeek), the
// text and point scans of nodes and relationships, the relationship range
// scan and the node range scan without an order run the read executor's
// operator on one input row at a time and hand out its rows (one input row
// gives the matches of one seek or index lookup).
//
// OrderedRangeScanSource: a node range scan with an order yields its ids
// lazily, one per pull, in the order of the property (through the RANGE
// index in growing chunks where it can), after the nodes whose property
// holds a temporal value of another kind than a bound (which the Filter the
// planner keeps above the scan reports). A row that already binds the
// variable is tested by the read executor's operator. Bounds that fail to
// evaluate fail the statement; a Null upper bound is no bound, a Null lower
// bound matches nothing of the range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/scan/range_scan.hpp"

namespace zelk::executor {

// The buffered cursor of an index scan or seek operator (kinds 3, 5 without
// an order, 6 to 11); null for any other operator.
RowSourcePtr make_buffered_index_scan(RowSourcePtr input, const store::InMemoryGraph& graph,
                                      SharedParams params, const compiler::PhysicalOp& op);

class OrderedRangeScanSource final : public RowSource {
 public:
  OrderedRangeScanSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                         const compiler::NodeByPropertyRangeScanExec& op);
  ~OrderedRangeScanSource() override;
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  SinkEnv env_;
  const compiler::NodeByPropertyRangeScanExec& op_;
  RowBuffer bound_rows_;
  NodeRangeScanSink sink_;

  Row current_;
  bool has_current_ = false;
  std::vector<std::uint64_t> other_;
  std::size_t other_at_ = 0;
  std::unique_ptr<OrderedRangeCursor> cursor_;
};

}  // namespace zelk::executor
