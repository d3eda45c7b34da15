/*
 * Turns each input row into the rows of its matching relationships, or of its matching walks, one
 * row per pull. Both cursors work as resumable loops: the pairs of the node being expanded and the
 * position among them are kept in members, so a pull that returns a row leaves the next one to go
 * on at the following pair. Input is pulled again only once the current row's pairs, or its whole
 * walk, are used up. Expansions joined in a chain also share a set of held relationships, which
 * each one updates as its yielded row comes and goes.
 */
#include "executor/pull/expand/expand.hpp"

#include <algorithm>

#include "executor/read/match/bindings.hpp"
#include "executor/read/match/expand.hpp"

namespace zelk::executor {

ExpandSource::ExpandSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                           SharedParams params, const compiler::ExpandExec& op, bool in_place)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      op_(op),
      filter_(graph.type_filter(op.types)),
      in_place_(in_place) {}

// Must come before the first pull: next_row registers a relationship with the chain only when
// chain_ is set, and releases it through the same pointer.
void ExpandSource::join_chain(ChainRels& chain, std::unique_ptr<ChainRels> owned) noexcept {
  chain_ = &chain;
  owned_chain_ = std::move(owned);
  chain.join(op_);
}

PullResult ExpandSource::next_row(Row& out) {
  const store::InMemoryGraph& graph = env_.eval.store;
  // The row yielded last is done with: its relationship leaves the chain's
  // set before this expansion tests or pulls anything.
  if (holding_) {
    chain_->release(*holding_);
    holding_.reset();
  }
  // In place, the caller's row is also the working row, so successive pulls must pass the same
  // row; otherwise matches are built from current_ and out is only written when a match is found.
  Row& row = in_place_ ? out : current_;
  for (;;) {
    if (!has_current_) {
      // Only the slots this expansion filled are emptied, judged by the flags of the previous
      // input row, so these lines must run before the flags are set anew. Left filled, the old
      // target would look like one bound by the input and would filter the next row's pairs.
      if (bound_here_) {
        if (!dst_bound_) row.empty_slot(op_.dst);
        if (op_.rel && !rel_bound_) row.empty_slot(*op_.rel);
        bound_here_ = false;
      }
      PullResult r = input_->next_row(row);
      if (!r || !*r) return r;
      auto src = node_binding(row, op_.src);
      if (!src) return std::unexpected(std::move(src.error()));
      if (src->state != SlotState::Bound) continue;
      if (filter_.kind() == store::TypeFilter::Kind::Nothing) continue;
      // An id with no stored node behind it gives no rows rather than an error.
      if (graph.node_blob(src->id) == nullptr) continue;
      // A null pointer means an empty slot, which this expansion may fill; a stored Null is a
      // value that nothing can match, so the row is dropped.
      const ZelkValue* dst_value = row.get(op_.dst);
      const ZelkValue* rel_value = op_.rel ? row.get(*op_.rel) : nullptr;
      if ((dst_value != nullptr && dst_value->is_null()) ||
          (rel_value != nullptr && rel_value->is_null())) {
        continue;
      }
      dst_bound_ = dst_value != nullptr;
      rel_bound_ = rel_value != nullptr;
      pairs_.clear();
      at_ = 0;
      // The callback receives neighbour then relationship, but the pair is stored relationship
      // first, the order in which it is unpacked below.
      graph.try_expand(src->id, to_store_direction(op_.direction), filter_,
                       [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
                         pairs_.emplace_back(rel, neighbour);
                         return std::nullopt;
                       });
      required_.reset();
      has_current_ = true;
    }
    while (at_ < pairs_.size()) {
      const auto [rel_id, neighbour] = pairs_[at_++];
      // Ticks for rejected pairs as well, so a node with many relationships and no match still
      // meets the deadline.
      if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
      if (op_.rel_properties) {
        // Evaluated at the first pair, before this expansion has bound anything in the row, then
        // kept for the rest. A row without pairs never evaluates the map and so cannot fail on it.
        if (!required_) {
          auto v = eval_expr_result(*op_.rel_properties, row, env_.eval);
          if (!v) return std::unexpected(from_eval(std::move(v.error())));
          if (!v->is_map()) {
            return std::unexpected(ExecutorError::with_found(
                ExecutorError::Kind::ExpectedPropertyMap, value_kind(*v)));
          }
          required_ = std::move(*v);
        }
        if (!relationship_matches_properties(graph, rel_id, std::as_const(*required_).as_map())) continue;
      }
      // The slots this expansion binds are read only when the input row
      // bound them (in place they may hold this expansion's last match).
      const ZelkValue* dst_value = dst_bound_ ? row.get(op_.dst) : nullptr;
      // With the target already bound to node 3, the pairs (7, 2) and (8, 3) give one row, for
      // relationship 8.
      if (dst_value != nullptr) {
        if (!dst_value->is_node()) return std::unexpected(expected_node_error(op_.dst, *dst_value));
        if (dst_value->node_id() != neighbour) continue;
      }
      const ZelkValue* rel_value = rel_bound_ ? row.get(*op_.rel) : nullptr;
      if (rel_value != nullptr) {
        if (!rel_value->is_relationship()) {
          return std::unexpected(expected_relationship_error(*op_.rel, *rel_value));
        }
        if (rel_value->rel_id() != rel_id) continue;
      }
      if (op_.unique.any() && !rel_id_unique_in_chain(row, op_.unique, chain_, rel_id)) continue;
      if (in_place_) {
        // Set even when the input had bound both variables; the clean-up looks at dst_bound_ and
        // rel_bound_ before it empties a slot.
        bound_here_ = true;
      } else if (at_ == pairs_.size()) {
        // The last pair of the row takes the row itself: a chain of
        // expansions over single matches copies no row, where a copy per
        // level would cost the square of the chain's length.
        out = std::move(current_);
        // With three matching pairs the first two copy the row and the third moves it, so the next
        // pull goes straight to the input. If the third is rejected instead, the loop runs out and
        // the row is dropped below.
        has_current_ = false;
      } else {
        out = current_;
      }
      if (!dst_bound_) bind_node(out, op_.dst, neighbour);
      if (op_.rel && !rel_bound_) bind_relationship(out, *op_.rel, rel_id);
      // Held until the next pull, so that the other expansions of the chain can see this
      // relationship in use while they work from the yielded row.
      if (chain_ != nullptr) {
        chain_->hold(rel_id);
        holding_ = rel_id;
      }
      return true;
    }
    has_current_ = false;
    if (!in_place_) current_ = Row();
    pairs_.clear();
    required_.reset();
  }
}

// Without a range the walks have 1 to 100 hops, and a range with only a start of 2 gives 2 to 100.
// For a range of 5 to 3 walks are extended to depth 3, but none reaches the minimum, so no row
// comes out.
VariableLengthExpandSource::VariableLengthExpandSource(RowSourcePtr input,
                                                       const store::InMemoryGraph& graph,
                                                       SharedParams params,
                                                       const compiler::ExpandExec& op)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      eval_{graph, *env_.params},
      graph_(graph),
      op_(op),
      filter_(graph.type_filter(op.types)),
      bound_sink_(env_.ctx, op, bound_rows_) {
  if (op.range) {
    if (op.range->start) min_ = *op.range->start;
    if (op.range->end) max_ = *op.range->end;
  }
}

VariableLengthExpandSource::~VariableLengthExpandSource() = default;

// Brings the walk back to depth 1 with empty frontiers, as the next input row expects when it
// pushes the root. The tree is left alone, since it is reset when that row's source is known.
void VariableLengthExpandSource::clear_current_row() {
  has_current_ = false;
  current_ = Row();
  required_.reset();
  target_.reset();
  frontier_.clear();
  frontier_at_ = 0;
  next_.clear();
  depth_ = 1;
  expanding_ = false;
  pairs_.clear();
  pair_at_ = 0;
}

// The last hop is passed apart from the tree because a walk at the maximum depth is emitted
// without being added to it. The row is copied, as further walks may start from the same input
// row.
void VariableLengthExpandSource::row_for_walk(Row& out, std::uint64_t end, std::size_t at,
                                              std::optional<std::uint64_t> rel) {
  out = current_;
  if (current_.get(op_.dst) == nullptr) out.insert(op_.dst, ZelkValue::node(end));
  if (op_.rel) bind_walk(out, op_, tree_, WalkEnd{at, rel, end}, rels_);
}

PullResult VariableLengthExpandSource::next_row(Row& out) {
  for (;;) {
    if (bound_rows_.pop(out)) return true;
    if (!has_current_) {
      PullResult r = input_->next_row(current_);
      if (!r || !*r) return r;
      auto src = node_binding(current_, op_.src);
      if (!src) return std::unexpected(std::move(src.error()));
      if (src->state != SlotState::Bound || graph_.node_blob(src->id) == nullptr) continue;
      auto dst = node_binding(current_, op_.dst);
      if (!dst) return std::unexpected(std::move(dst.error()));
      if (dst->state == SlotState::Null) continue;
      if (op_.rel && current_.get(*op_.rel) != nullptr) {
        if (bound_sink_.push(current_) == Step::Stop) return std::unexpected(env_.take_error());
        continue;
      }
      target_ = dst->state == SlotState::Bound ? std::optional<std::uint64_t>(dst->id)
                                                : std::nullopt;
      has_earlier_ = op_.unique.any();
      // A refused row still yields its zero-hop match, which uses no relationship; longer walks
      // are followed but not emitted.
      refused_ = has_earlier_ && !earlier_.take(current_, op_.unique);
      has_current_ = true;
      tree_.reset(src->id);
      frontier_.push_back(WalkTree::kRoot);
      if (min_ == 0 && (!target_ || *target_ == src->id)) {
        row_for_walk(out, src->id, WalkTree::kRoot, std::nullopt);
        // The row is built before the state is cleared, because row_for_walk reads current_.
        // Clearing here makes the next pull take a new input row, since no longer walk is
        // possible.
        if (max_ == 0 || filter_.kind() == store::TypeFilter::Kind::Nothing) clear_current_row();
        return true;
      }
      if (max_ == 0 || filter_.kind() == store::TypeFilter::Kind::Nothing) {
        clear_current_row();
        continue;
      }
    }
    if (!expanding_) {
      if (frontier_at_ >= frontier_.size()) {
        // For a source with relationships to b and c, and one from b to d, a maximum of 2 runs
        // thus: depth 1 expands the root, emits b and c and queues both; the swap makes them the
        // frontier at depth 2, where d is emitted but not queued, and the walk ends.
        if (depth_ >= max_ || next_.empty()) {
          clear_current_row();
          continue;
        }
        frontier_.swap(next_);
        next_.clear();
        frontier_at_ = 0;
        ++depth_;
        continue;
      }
      step_ = frontier_[frontier_at_++];
      pairs_.clear();
      pair_at_ = 0;
      graph_.try_expand(tree_.node(step_), to_store_direction(op_.direction), filter_,
                        [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
                          pairs_.emplace_back(rel, neighbour);
                          return std::nullopt;
                        });
      expanding_ = true;
    }
    while (pair_at_ < pairs_.size()) {
      const auto [rel, neighbour] = pairs_[pair_at_++];
      if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
      if (tree_.uses(step_, rel)) continue;
      if (op_.rel_properties) {
        if (!required_) {
          auto v = eval_expr_result(*op_.rel_properties, current_, eval_);
          if (!v) return std::unexpected(from_eval(std::move(v.error())));
          if (!v->is_map()) {
            return std::unexpected(ExecutorError::with_found(
                ExecutorError::Kind::ExpectedPropertyMap, value_kind(*v)));
          }
          required_ = std::move(*v);
        }
        if (!relationship_matches_properties(graph_, rel, std::as_const(*required_).as_map())) continue;
      }
      if (has_earlier_ && !refused_ && earlier_.uses(rel)) continue;
      const bool emit = depth_ >= min_ && (!target_ || *target_ == neighbour) && !refused_;
      // Queued before the row is returned, or the emitted walk would never be extended. A walk
      // that is too short or ends away from the target is queued too, since a longer one through
      // it may still match.
      if (depth_ < max_) next_.push_back(tree_.add(step_, rel, neighbour));
      if (emit) {
        row_for_walk(out, neighbour, step_, rel);
        return true;
      }
    }
    expanding_ = false;
  }
}

}  // namespace zelk::executor
