// Node scans and label groups.
//
// Label groups are a list of groups, each a list of label names: a node
// satisfies them when it carries at least one label of every group (OR
// inside a group, AND between groups). No groups match every node; an empty
// group matches none.
//
// NodeScan enumerates every live node (ascending id), NodeByLabelScan the
// nodes satisfying label groups. Candidates come from the store's per-label
// id lists, read in place: one label is the label's list in its stored
// order; several labels of one group their union in first-seen order; several
// groups the shortest group's candidates (the earlier on a tie), each checked
// against every group. For each input row the scan emits one row per
// candidate with the node bound; a row that already binds the variable is
// checked instead (see bindings.hpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using compiler::LabelGroups;

// A list of candidate node ids, borrowed from the store where it can be.
class NodeIdList {
 public:
  static NodeIdList none() { return NodeIdList(); }
  static NodeIdList all(const store::InMemoryGraph& graph);
  static NodeIdList borrowed(const store::InMemoryGraph::IdList& list);
  static NodeIdList owned(std::vector<std::uint64_t> ids);

  std::uint64_t size() const noexcept;
  // f(id) -> bool: true to go on. False when f stopped the walk.
  template <class F>
  bool for_each(F&& f) const;
  std::vector<std::uint64_t> to_vector() const;
  // Whether for_each_span_in can be used: the ids stand in a list (a
  // label's, or owned), not in a walk of every slot.
  bool indexable() const noexcept { return mode_ == Mode::Borrowed || mode_ == Mode::Owned; }
  // f(span) for the ids at positions [begin, end) of an indexable list, in
  // order, as contiguous spans; nothing for another list.
  template <class F>
  void for_each_span_in(std::uint64_t begin, std::uint64_t end, F&& f) const;

 private:
  enum class Mode : std::uint8_t { None, All, Borrowed, Owned };
  Mode mode_ = Mode::None;
  const store::InMemoryGraph* graph_ = nullptr;
  const store::InMemoryGraph::IdList* list_ = nullptr;
  std::vector<std::uint64_t> ids_;
};

// Label groups resolved against the graph's label dictionary once.
class LabelMatcher {
 public:
  LabelMatcher(const store::InMemoryGraph& graph, const LabelGroups& groups);
  bool any() const noexcept { return groups_.empty(); }
  // Whether the id names a live node satisfying the groups.
  bool matches(std::uint64_t id) const;
  // Whether a stored node satisfies the groups.
  bool matches_blob(const store::Blob& blob, std::uint64_t id) const;

 private:
  const store::InMemoryGraph& graph_;
  std::vector<std::vector<std::uint32_t>> groups_;
  bool impossible_ = false;
};

// The candidates of label groups (a superset when there are two or more
// groups).
NodeIdList node_candidates(const store::InMemoryGraph& graph, const LabelGroups& groups);
std::vector<std::uint64_t> scan_node_ids_for_label_groups(const store::InMemoryGraph& graph,
                                                          const LabelGroups& groups);
// The ids of the nodes carrying any label of the group, first-seen order.
std::vector<std::uint64_t> label_group_candidate_ids(const store::InMemoryGraph& graph,
                                                     const std::vector<std::string>& group);
NodeIdList group_candidates(const store::InMemoryGraph& graph,
                            const std::vector<std::string>& group);
bool node_matches_label_groups(const store::LabelsRef& labels, const LabelGroups& groups);
// The labels of every group, concatenated in group order.
std::vector<std::string> flatten_label_groups(const LabelGroups& groups);

// NodeScan (labels null) and NodeByLabelScan.
class NodeScanSink final : public RowSink {
 public:
  NodeScanSink(PipelineContext& ctx, VarId var, const LabelGroups* labels, RowSink& down);
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  VarId var_;
  const LabelGroups* labels_;
  LabelMatcher matcher_;
  RowSink& down_;
  std::optional<NodeIdList> candidates_;
  bool check_each_ = false;
};

namespace detail {
// How many times a node scan enumerated its candidates (tests read it to
// tell a scan that ran from one answered without running).
std::uint64_t node_scan_enumerations() noexcept;
}  // namespace detail

ExecResult<std::vector<Row>> node_scan_rows(const store::InMemoryGraph& graph,
                                            std::vector<Row> rows, VarId var,
                                            std::optional<Deadline> deadline);
ExecResult<std::vector<Row>> node_by_label_scan_rows(const store::InMemoryGraph& graph,
                                                     std::vector<Row> rows,
                                                     const compiler::NodeByLabelScanExec& op,
                                                     std::optional<Deadline> deadline);

// ---- templates ----

template <class F>
bool NodeIdList::for_each(F&& f) const {
  switch (mode_) {
    case Mode::None: return true;
    case Mode::All: {
      const std::uint64_t n = graph_->node_slot_count();
      for (std::uint64_t id = 0; id < n; ++id) {
        if (graph_->node_blob(id) != nullptr && !f(id)) return false;
      }
      return true;
    }
    case Mode::Borrowed: {
      bool go = true;
      list_->for_each_leaf([&](std::span<const std::uint64_t> leaf) {
        for (std::size_t i = 0; go && i < leaf.size(); ++i) go = f(leaf[i]);
      });
      return go;
    }
    case Mode::Owned:
      for (std::uint64_t id : ids_) {
        if (!f(id)) return false;
      }
      return true;
  }
  return true;
}

template <class F>
void NodeIdList::for_each_span_in(std::uint64_t begin, std::uint64_t end, F&& f) const {
  end = std::min(end, size());
  if (begin >= end) return;
  if (mode_ == Mode::Owned) {
    f(std::span<const std::uint64_t>(ids_.data() + begin, end - begin));
    return;
  }
  if (mode_ == Mode::Borrowed) list_->for_each_span_in(begin, end, f);
}

}  // namespace zelk::executor
