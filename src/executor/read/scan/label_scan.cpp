/*
 * Picks the nodes a scan has to look at and pushes one row for each that fits. Candidate lists
 * come from the label index, and LabelMatcher tests single nodes by label id. NodeScanSink joins
 * the two: it fetches the list at the first row that needs it, reuses it for later rows, and runs
 * the matcher where the list may hold too much. A NodeIdList can point into the graph, so the
 * graph must outlive it and stay unchanged while it is in use. run_scan drives the sink over a
 * whole row vector.
 */
#include "executor/read/scan/label_scan.hpp"

#include <algorithm>

#include <atomic>
#include <unordered_set>

#include "executor/read/match/bindings.hpp"
#include "executor/read/row_sets.hpp"

namespace zelk::executor {

namespace {
// Relaxed access is enough, as the counter orders no other memory.
std::atomic<std::uint64_t> g_enumerations{0};
}  // namespace

std::uint64_t detail::node_scan_enumerations() noexcept {
  return g_enumerations.load(std::memory_order_relaxed);
}

NodeIdList NodeIdList::all(const store::InMemoryGraph& graph) {
  NodeIdList l;
  l.mode_ = Mode::All;
  l.graph_ = &graph;
  return l;
}

NodeIdList NodeIdList::borrowed(const store::InMemoryGraph::IdList& list) {
  NodeIdList l;
  l.mode_ = Mode::Borrowed;
  l.list_ = &list;
  return l;
}

NodeIdList NodeIdList::owned(std::vector<std::uint64_t> ids) {
  NodeIdList l;
  l.mode_ = Mode::Owned;
  l.ids_ = std::move(ids);
  return l;
}

std::uint64_t NodeIdList::size() const noexcept {
  switch (mode_) {
    case Mode::None: return 0;
    // for_each walks node_slot_count() slots and skips those without a blob, so this count is no
    // upper bound for the ids.
    case Mode::All: return graph_->node_count();
    case Mode::Borrowed: return list_->len();
    case Mode::Owned: return ids_.size();
  }
  return 0;
}

std::vector<std::uint64_t> NodeIdList::to_vector() const {
  if (mode_ == Mode::Owned) return ids_;
  std::vector<std::uint64_t> out;
  out.reserve(size());
  for_each([&](std::uint64_t id) {
    out.push_back(id);
    return true;
  });
  return out;
}

LabelMatcher::LabelMatcher(const store::InMemoryGraph& graph, const LabelGroups& groups)
    : graph_(graph) {
  const store::NameDict& dict = graph.label_names();
  groups_.reserve(groups.size());
  for (const auto& group : groups) {
    std::vector<std::uint32_t> ids;
    for (const std::string& label : group) {
      // A label the dictionary lacks is on no node and is left out. With only A known, the groups
      // [A, X] and [Y] become [id of A] and [], and the empty second one makes the whole match
      // impossible.
      if (auto id = dict.id_of(std::string_view(label))) ids.push_back(*id);
    }
    if (ids.empty()) impossible_ = true;
    groups_.push_back(std::move(ids));
  }
}

namespace {

// A node carrying more labels than this has them sorted once for the
// groups to look up, rather than scanned once per label looked up: g
// labels looked up on a node of n cost O((n + g) log n), not O(n g).
constexpr std::size_t kScannedLabels = 16;

// Whether every group has a label `holds` answers true for.
template <class Group, class Holds>
bool every_group_held(const std::vector<Group>& groups, Holds holds) {
  // all_of is true for no groups and any_of is false for an empty group, which gives both edge
  // cases of label groups without a special test.
  return std::ranges::all_of(groups, [&](const Group& group) { return std::ranges::any_of(group, holds); });
}

}  // namespace

bool LabelMatcher::matches_blob(const store::Blob& blob, std::uint64_t id) const {
  if (groups_.empty()) return true;
  if (impossible_) return false;
  const store::StoredLabels labels = store::StoredNode(blob, graph_.names(), id).labels();
  if (labels.size() <= kScannedLabels) {
    return every_group_held(groups_, [&](std::uint32_t label) { return labels.contains_id(label); });
  }
  const std::vector<std::uint32_t> sorted = labels.sorted_ids();
  return every_group_held(groups_,
                          [&](std::uint32_t label) { return std::ranges::binary_search(sorted, label); });
}

bool LabelMatcher::matches(std::uint64_t id) const {
  const store::Blob* blob = graph_.node_blob(id);
  // An id without a blob fails even when there are no groups; the id seeks rely on this to drop
  // dead ids.
  return blob != nullptr && matches_blob(*blob, id);
}

NodeIdList group_candidates(const store::InMemoryGraph& graph,
                            const std::vector<std::string>& group) {
  if (group.empty()) return NodeIdList::none();
  const auto& by_label = graph.nodes_by_label();
  if (group.size() == 1) {
    auto it = by_label.find(group.front());
    // A single label needs no merging, so its stored list is used in place and no id is copied.
    return it == by_label.end() ? NodeIdList::none() : NodeIdList::borrowed(it->second);
  }
  std::vector<std::uint64_t> ids;
  // A node with two of the labels stands in both lists and must come out once: lists 1, 2 and 2, 3
  // give 1, 2, 3.
  std::unordered_set<std::uint64_t> seen;
  for (const std::string& label : group) {
    auto it = by_label.find(label);
    if (it == by_label.end()) continue;
    it->second.for_each_leaf([&](std::span<const std::uint64_t> leaf) {
      for (std::uint64_t id : leaf) {
        if (seen.insert(id).second) ids.push_back(id);
      }
    });
  }
  return NodeIdList::owned(std::move(ids));
}

std::vector<std::uint64_t> label_group_candidate_ids(const store::InMemoryGraph& graph,
                                                     const std::vector<std::string>& group) {
  return group_candidates(graph, group).to_vector();
}

NodeIdList node_candidates(const store::InMemoryGraph& graph, const LabelGroups& groups) {
  if (groups.empty()) return NodeIdList::all(graph);
  if (groups.size() == 1) return group_candidates(graph, groups.front());
  std::optional<NodeIdList> kept;
  for (const auto& group : groups) {
    NodeIdList next = group_candidates(graph, group);
    // Groups are joined by AND, so one group without candidates rules out every node.
    if (next.size() == 0) return NodeIdList::none();
    // Only the shortest list is kept: with lists of 900, 12 and 40 ids, the 12 are walked and the
    // matcher tests the other groups.
    if (!kept || next.size() < kept->size()) kept = std::move(next);
  }
  // kept is set here: there are at least two groups, and the first either filled it or returned.
  return std::move(*kept);
}

std::vector<std::uint64_t> scan_node_ids_for_label_groups(const store::InMemoryGraph& graph,
                                                          const LabelGroups& groups) {
  return node_candidates(graph, groups).to_vector();
}

bool node_matches_label_groups(const store::LabelsRef& labels, const LabelGroups& groups) {
  if (labels.size() <= kScannedLabels) {
    return every_group_held(groups, [&](const std::string& label) { return labels.contains(label); });
  }
  // Views are sorted instead of strings, so no label text is copied.
  std::vector<std::string_view> sorted;
  sorted.reserve(labels.size());
  store::LabelNames names = labels.names();
  while (auto name = names.next()) sorted.push_back(name->view());
  std::ranges::sort(sorted);
  return every_group_held(groups, [&](const std::string& label) {
    return std::ranges::binary_search(sorted, std::string_view(label));
  });
}

std::vector<std::string> flatten_label_groups(const LabelGroups& groups) {
  std::vector<std::string> out;
  for (const auto& group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// With no group or one, the candidate list is already exact; from two groups on it is a superset
// and each id needs the matcher. labels is kept as a pointer and must outlive the sink.
NodeScanSink::NodeScanSink(PipelineContext& ctx, VarId var, const LabelGroups* labels,
                           RowSink& down)
    : ctx_(ctx),
      var_(var),
      labels_(labels),
      matcher_(ctx.graph, labels != nullptr ? *labels : LabelGroups{}),
      down_(down),
      check_each_(labels != nullptr && labels->size() >= 2) {}

Step NodeScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto bound = node_binding(row, var_);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  if (bound->state == SlotState::Bound) {
    if (!matcher_.matches(bound->id)) return Step::Kept;
    return down_.push(row);
  }
  g_enumerations.fetch_add(1, std::memory_order_relaxed);
  // Built at the first row that leaves the variable unbound, then reused; a scan whose rows all
  // bind it never builds the list.
  if (!candidates_) {
    candidates_ = labels_ != nullptr ? node_candidates(ctx_.graph, *labels_)
                                     : NodeIdList::all(ctx_.graph);
  }
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  // Each node is pushed once the next one is found, in a copy of the row;
  // the last one is pushed in the row itself. A chain of scans of one node
  // each (comma-separated parts) then copies no row, where a copy per level
  // would cost the square of the chain's length.
  WorkingRow work(row);
  // With candidates 4, 7 and 9, node 4 is pushed when 7 is found, 7 when 9 is found, and 9 after
  // the walk.
  std::optional<std::uint64_t> pending;
  Step result = Step::Kept;
  candidates_->for_each([&](std::uint64_t id) {
    // The deadline is looked at on every 256th candidate. The tick comes before the label check,
    // so a long run of nodes that do not match is interrupted too.
    if (timed && (++tick & 255) == 0 && ctx_.deadline_hit()) {
      result = Step::Stop;
      return false;
    }
    // A node that fails leaves pending alone, so pending is the latest match, not the latest
    // candidate.
    if (check_each_ && !matcher_.matches(id)) return true;
    if (pending) {
      Row& r = work.get();
      bind_node(r, var_, *pending);
      const Step s = down_.push(r);
      if (s == Step::Stop) {
        result = Step::Stop;
        return false;
      }
      work.after(s);
    }
    pending = id;
    return true;
  });
  if (result == Step::Stop || !pending) return result;
  bind_node(row, var_, *pending);
  // The row now carries a binding it did not come with, so it is reported as Taken even when down_
  // kept it.
  return down_.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

namespace {

ExecResult<std::vector<Row>> run_scan(const store::InMemoryGraph& graph, std::vector<Row> rows,
                                      VarId var, const LabelGroups* labels,
                                      std::optional<Deadline> deadline) {
  std::optional<DeadlineScope> scope;
  if (deadline) scope.emplace(deadline);
  const ParamMap no_params;
  PipelineContext ctx(graph, no_params);
  std::vector<Row> out;
  // This only sizes the output: several groups give a superset, and a row that already binds the
  // variable yields at most one row.
  const std::uint64_t per_row =
      labels != nullptr ? node_candidates(graph, *labels).size() : graph.node_count();
  std::uint64_t product = 0;
  // A wrapped product could look small, so an overflow counts as the cap. 1000 candidates for 50
  // rows reserve 50000 places; for 100 rows they reserve 65536, and the vector grows from there.
  if (__builtin_mul_overflow(per_row, static_cast<std::uint64_t>(rows.size()), &product)) {
    product = 65536;
  }
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(product, 65536)));
  VectorSink collect(out);
  NodeScanSink scan(ctx, var, labels, collect);
  if (push_all(rows, scan) == Step::Stop) {
    // Rows collected before the stop are not returned; the caller gets the error alone.
    discard_rows(std::move(out));
    return std::unexpected(std::move(*ctx.error));
  }
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> node_scan_rows(const store::InMemoryGraph& graph,
                                            std::vector<Row> rows, VarId var,
                                            std::optional<Deadline> deadline) {
  return run_scan(graph, std::move(rows), var, nullptr, deadline);
}

ExecResult<std::vector<Row>> node_by_label_scan_rows(const store::InMemoryGraph& graph,
                                                     std::vector<Row> rows,
                                                     const compiler::NodeByLabelScanExec& op,
                                                     std::optional<Deadline> deadline) {
  // When op.labels has no groups, the candidates are all nodes, as in node_scan_rows.
  return run_scan(graph, std::move(rows), op.var, &op.labels, deadline);
}

}  // namespace zelk::executor
