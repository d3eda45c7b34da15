/*
 * Emits each input row once per matching node, keeping the row, a buffer of ids and a position
 * between pulls. Both cursors repeat one cycle: pull a row, settle it at once if its variable is
 * already bound, otherwise gather ids and bind one per pull, then drop the row and pull the next.
 * The label scan may fill its buffer in several batches, while the property scan takes its
 * candidates in one go.
 */
#include "executor/pull/scan/node_scan.hpp"

#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

namespace {

// Both levels must hold a single entry, since a group may list several labels.
bool one_label(const LabelGroups* labels) {
  return labels != nullptr && labels->size() == 1 && labels->front().size() == 1;
}

}  // namespace

NodeScanSource::NodeScanSource(RowSourcePtr input, const store::InMemoryGraph& graph, VarId var,
                               const LabelGroups* labels, bool stable, bool in_place)
    : input_(std::move(input)),
      graph_(graph),
      var_(var),
      labels_(labels),
      matcher_(graph, labels != nullptr ? *labels : LabelGroups{}),
      check_each_(labels != nullptr && labels->size() >= 2),
      lazy_(stable && (labels == nullptr || labels->empty() || one_label(labels))),
      in_place_(in_place) {
  if (lazy_ && one_label(labels)) single_label_ = labels->front().front();
}

// Lazy refills resume at cursor_, and a false result from the store means nothing follows this
// batch; an eager refill takes all ids at once.
void NodeScanSource::refill() {
  ids_.clear();
  at_ = 0;
  ++refills_;
  if (lazy_) {
    const std::optional<std::string_view> label =
        single_label_ ? std::optional<std::string_view>(*single_label_) : std::nullopt;
    exhausted_ = !graph_.scan_node_ids(label, cursor_, ids_);
    return;
  }
  ids_ = labels_ != nullptr ? node_candidates(graph_, *labels_).to_vector() : graph_.all_node_ids();
  exhausted_ = true;
}

PullResult NodeScanSource::next_row(Row& out) {
  Row& row = in_place_ ? out : current_;
  for (;;) {
    if (!has_current_) {
      // In place, the scan's own binding must go first, or the row handed to the input would still
      // carry the old node.
      if (bound_here_) {
        row.empty_slot(var_);
        bound_here_ = false;
      }
      PullResult r = input_->next_row(row);
      if (!r || !*r) return r;
      auto bound = node_binding(row, var_);
      if (!bound) return std::unexpected(std::move(bound.error()));
      if (bound->state == SlotState::Null) continue;
      if (bound->state == SlotState::Bound) {
        if (!matcher_.matches(bound->id)) continue;
        if (!in_place_) out = std::move(current_);
        return true;
      }
      // An empty buffer with exhausted_ false sends the code below to refill for this row.
      has_current_ = true;
      ids_.clear();
      at_ = 0;
      cursor_ = 0;
      exhausted_ = false;
    }
    while (at_ < ids_.size()) {
      const std::uint64_t id = ids_[at_++];
      // Rejected ids loop without returning, so the deadline is tested on them here.
      if (check_each_ && !matcher_.matches(id)) {
        if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
        continue;
      }
      if (in_place_) {
        bound_here_ = true;
      } else if (exhausted_ && at_ == ids_.size()) {
        // The last node of the row takes the row itself.
        out = std::move(current_);
        has_current_ = false;
      } else {
        // A copy is also made for the last id of a batch while exhausted_ is false, as more nodes
        // may follow.
        out = current_;
      }
      bind_node(out, var_, id);
      return true;
    }
    if (exhausted_) {
      has_current_ = false;
      if (!in_place_) current_ = Row();
      continue;
    }
    refill();
  }
}

void NodeByPropertyScanSource::clear_current() {
  has_current_ = false;
  current_ = Row();
  value_ = ZelkValue();
  ids_.clear();
  at_ = 0;
  exact_ = false;
}

PullResult NodeByPropertyScanSource::next_row(Row& out) {
  const store::InMemoryGraph& graph = env_.eval.store;
  for (;;) {
    if (!has_current_) {
      PullResult r = input_->next_row(current_);
      if (!r || !*r) return r;
      auto value = eval_expr_result(op_.value, current_, env_.eval);
      if (!value) return std::unexpected(from_eval(std::move(value.error())));
      auto bound = node_binding(current_, op_.var);
      if (!bound) return std::unexpected(std::move(bound.error()));
      if (bound->state == SlotState::Null) continue;
      if (bound->state == SlotState::Bound) {
        if (!property_scan_matches(graph, bound->id, op_.labels, op_.key, *value, op_.in_list)) {
          continue;
        }
        out = std::move(current_);
        return true;
      }
      PropertyCandidates c =
          property_scan_candidates(graph, op_.labels, op_.key, *value, op_.in_list);
      ids_ = c.ids.to_vector();
      exact_ = c.exact;
      at_ = 0;
      // Moved only now, because the candidate lookup above still reads it.
      value_ = std::move(*value);
      has_current_ = true;
    }
    while (at_ < ids_.size()) {
      const std::uint64_t id = ids_[at_++];
      if (!exact_ && !node_matches_property_filter(graph, id, op_.labels, op_.key, value_)) {
        if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
        continue;
      }
      // For candidates {4, 8}, 4 gets a copy and 8 the row itself. If 8 is rejected, the row is
      // dropped after the loop.
      if (at_ == ids_.size()) {
        // The last node of the row takes the row itself.
        out = std::move(current_);
        // Must follow the move, since it empties current_.
        clear_current();
      } else {
        out = current_;
      }
      bind_node(out, op_.var, id);
      return true;
    }
    clear_current();
  }
}

}  // namespace zelk::executor
