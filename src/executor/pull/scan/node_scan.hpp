// The whole-graph and label scan cursors (NodeScan, NodeByLabelScan), and
// the property equality scan cursor (NodeByPropertyScan).
//
// For every input row a scan emits that row once per matching node, the
// scan variable bound to it. A row that already binds the variable is
// tested instead of scanned: a live node that passes the scan's test gives
// the row itself once; a Null (an OPTIONAL MATCH that found nothing) gives
// nothing; any other value fails with ExpectedNodeForExpand.
//
// The last node of an input row takes the row itself: a chain of scans
// over single matches (comma-separated parts) copies no row. Built in place
// (a nested plan run in a lent row, source.hpp), NodeScanSource binds its
// variable in the row it is pulled into and empties it again before it
// pulls its input.
//
// NodeScanSource serves both NodeScan (no label groups) and NodeByLabelScan.
// Built over a stable store, a whole-graph scan walks the node slots and a
// scan of exactly one label walks that label's id list, 1024 ids at a time,
// so a statement that stops early never reads the rest. Otherwise the
// candidates of one input row are taken at once: every live node, or the
// candidates of the label groups (checked against every group when there
// are two or more). Ids come in the order of the read executor: ascending
// slots for the whole graph, the label's id list order for a label.
//
// NodeByPropertyScanSource evaluates the value once per input row (an
// evaluation error fails the statement), takes the candidates of the
// property lookup and checks those not known to match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/scan/label_scan.hpp"

namespace zelk::executor {

class NodeScanSource final : public RowSource {
 public:
  static constexpr std::size_t kBatch = 1024;

  // `labels` null for a whole-graph scan; borrowed from the plan.
  NodeScanSource(RowSourcePtr input, const store::InMemoryGraph& graph, VarId var,
                 const LabelGroups* labels, bool stable, bool in_place = false);
  PullResult next_row(Row& out) override;
  // Ended, it holds no input row and no binding of its variable; its label
  // test reads the store as the caller's (stable) store stands.
  bool restart() noexcept override { return !has_current_ && !bound_here_ && input_->restart(); }

  // How often the id buffer was filled, and how many ids it holds now
  // (tests).
  std::uint64_t refills() const noexcept { return refills_; }
  std::size_t buffered() const noexcept { return ids_.size(); }

 private:
  void refill();

  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  VarId var_;
  const LabelGroups* labels_;
  LabelMatcher matcher_;
  bool check_each_;
  // Read lazily from the store: the whole graph, or the one label.
  bool lazy_;
  std::optional<std::string> single_label_;
  bool in_place_;

  Row current_;
  bool has_current_ = false;
  // In place: the variable is bound in the row by this scan.
  bool bound_here_ = false;
  std::vector<std::uint64_t> ids_;
  std::size_t at_ = 0;
  std::uint64_t cursor_ = 0;
  bool exhausted_ = false;
  std::uint64_t refills_ = 0;
};

class NodeByPropertyScanSource final : public RowSource {
 public:
  NodeByPropertyScanSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                           SharedParams params, const compiler::NodeByPropertyScanExec& op)
      : input_(std::move(input)), env_(graph, std::move(params)), op_(op) {}
  PullResult next_row(Row& out) override;

 private:
  void clear_current();

  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::NodeByPropertyScanExec& op_;

  Row current_;
  bool has_current_ = false;
  ZelkValue value_;
  std::vector<std::uint64_t> ids_;
  std::size_t at_ = 0;
  bool exact_ = false;
};

}  // namespace zelk::executor
