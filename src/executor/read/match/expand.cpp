#include "executor/read/match/expand.hpp"

#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/property_match.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

ExpandSink::ExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op, RowSink& down)
    : ctx_(ctx), op_(op), down_(down), filter_(ctx.graph.type_filter(op.types)) {}

ExpandSink::ExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op,
                       std::uint64_t& counted)
    : ExpandSink(ctx, op, discard_) {
  counted_ = &counted;
}

bool relationship_matches_properties(const store::InMemoryGraph& graph, std::uint64_t rel_id,
                                     const ValueMap& required) {
  if (required.empty()) return graph.rel_blob(rel_id) != nullptr;
  auto rel = graph.rel_at(rel_id);
  if (!rel) return false;
  const store::PropsRef props = rel->properties();
  for (const auto& [key, value] : required) {
    auto stored = props.get(key);
    if (!stored || !value_matches_property_value(value, *stored)) return false;
  }
  return true;
}

Step ExpandSink::push(Row& row) {
  auto src = node_binding(row, op_.src);
  if (!src) return ctx_.fail(std::move(src.error()));
  if (src->state != SlotState::Bound) return Step::Kept;
  if (filter_.kind() == store::TypeFilter::Kind::Nothing) return Step::Kept;
  // The walk's lists start loading while the node's slot is read: the two
  // loads from scattered addresses overlap instead of waiting in turn.
  if (op_.direction != Direction::Left) {
    ctx_.graph.prefetch_adjacency(src->id, store::AdjacencySide::Outgoing);
  }
  if (op_.direction != Direction::Right) {
    ctx_.graph.prefetch_adjacency(src->id, store::AdjacencySide::Incoming);
  }
  if (ctx_.graph.node_blob(src->id) == nullptr) return Step::Kept;

  // The row's own bindings of the target and the relationship, read once.
  const ZelkValue* dst_value = row.get(op_.dst);
  const ZelkValue* rel_value = op_.rel ? row.get(*op_.rel) : nullptr;
  if ((dst_value != nullptr && dst_value->is_null()) ||
      (rel_value != nullptr && rel_value->is_null())) {
    return Step::Kept;
  }
  if (counted_ != nullptr && !op_.rel_properties && dst_value == nullptr && rel_value == nullptr &&
      !op_.unique.any()) {
    return count_walk(src->id);
  }
  std::optional<ZelkValue> required;  // rel_properties, evaluated on first use

  // Each match is pushed once the next one is found, in a copy of the row;
  // the last one is pushed in the row itself. A chain of expansions over
  // single matches then copies no row, where a copy per level would cost
  // the square of the chain's length.
  WorkingRow work(row);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending;  // (neighbour, rel_id)
  const auto emit = [&](Row& r, std::uint64_t neighbour, std::uint64_t rel_id) {
    if (dst_value == nullptr) bind_node(r, op_.dst, neighbour);
    if (op_.rel && rel_value == nullptr) bind_relationship(r, *op_.rel, rel_id);
    if (chain_ == nullptr) return down_.push(r);
    // Held while the row climbs the chain.
    chain_->hold(rel_id);
    const Step s = down_.push(r);
    chain_->release(rel_id);
    return s;
  };
  Step result = Step::Kept;
  ctx_.graph.try_expand(
      src->id, to_store_direction(op_.direction), filter_,
      [&](std::uint64_t neighbour, std::uint64_t rel_id) -> std::optional<bool> {
        if (ctx_.walk_tick()) {
          result = Step::Stop;
          return true;
        }
        if (op_.rel_properties) {
          if (!required) {
            required = ctx_.eval_checked(*op_.rel_properties, row);
            if (!required) {
              result = Step::Stop;
              return true;
            }
            if (!required->is_map()) {
              ctx_.fail(ExecutorError::with_found(ExecutorError::Kind::ExpectedPropertyMap,
                                                  value_kind(*required)));
              result = Step::Stop;
              return true;
            }
          }
          if (!relationship_matches_properties(ctx_.graph, rel_id, std::as_const(*required).as_map())) {
            return std::nullopt;
          }
        }
        if (dst_value != nullptr) {
          if (!dst_value->is_node()) {
            ctx_.fail(expected_node_error(op_.dst, *dst_value));
            result = Step::Stop;
            return true;
          }
          if (dst_value->node_id() != neighbour) return std::nullopt;
        }
        if (rel_value != nullptr) {
          if (!rel_value->is_relationship()) {
            ctx_.fail(expected_relationship_error(*op_.rel, *rel_value));
            result = Step::Stop;
            return true;
          }
          if (rel_value->rel_id() != rel_id) return std::nullopt;
        }
        if (op_.unique.any() && !rel_id_unique_in_chain(row, op_.unique, chain_, rel_id)) {
          return std::nullopt;
        }
        if (counted_ != nullptr) {
          ++*counted_;
          return std::nullopt;
        }
        if (pending) {
          const Step s = emit(work.get(), pending->first, pending->second);
          if (s == Step::Stop) {
            result = Step::Stop;
            return true;
          }
          work.after(s);
        }
        pending.emplace(neighbour, rel_id);
        return std::nullopt;
      });
  if (result == Step::Stop || !pending) return result;
  // The row's bindings were read for the last time above.
  const Step last = emit(row, pending->first, pending->second);
  return last == Step::Stop ? Step::Stop : Step::Taken;
}

void ExpandSink::join_chain(ChainRels& chain) noexcept {
  chain_ = &chain;
  chain.join(op_);
}

Step ExpandSink::count_walk(std::uint64_t src) {
  // Every relationship of the walk is a row. One direction reads one list:
  // its accepted entries are counted from their headers, then ticked one by
  // one as the walk below ticks them (the same clock reads, the same stop).
  if (op_.direction != Direction::Undirected) {
    const store::AdjList* list = ctx_.graph.adjacency(
        src, op_.direction == Direction::Right ? store::AdjacencySide::Outgoing
                                               : store::AdjacencySide::Incoming);
    if (list == nullptr) return Step::Kept;
    const std::size_t n = store::count_matching_entries(*list, filter_);
    for (std::size_t i = 0; i < n; ++i) {
      if (ctx_.walk_tick()) return Step::Stop;
    }
    *counted_ += n;
    return Step::Kept;
  }
  // Both directions: a self-loop is met once, on the outgoing side.
  Step result = Step::Kept;
  ctx_.graph.try_expand(src, to_store_direction(op_.direction), filter_,
                        [&](std::uint64_t, std::uint64_t) -> std::optional<bool> {
                          if (ctx_.walk_tick()) {
                            result = Step::Stop;
                            return true;
                          }
                          ++*counted_;
                          return std::nullopt;
                        });
  return result;
}

bool ExpandSink::start_count(std::uint64_t src) {
  check_invariant(counted_ != nullptr && !op_.rel_properties,
                  "a count from a node on a counting expansion without relationship properties");
  if (filter_.kind() == store::TypeFilter::Kind::Nothing) return false;
  // Both lines of the list's first bytes start loading together.
  if (op_.direction != Direction::Left) {
    ctx_.graph.prefetch_adjacency(src, store::AdjacencySide::Outgoing);
  }
  if (op_.direction != Direction::Right) {
    ctx_.graph.prefetch_adjacency(src, store::AdjacencySide::Incoming);
  }
  return true;
}

Step ExpandSink::count_from(std::uint64_t src) {
  if (!start_count(src) || ctx_.graph.node_blob(src) == nullptr) return Step::Kept;
  return count_walk(src);
}

Step ExpandSink::count_from_live(std::uint64_t src) {
  if (!start_count(src)) return Step::Kept;
  return count_walk(src);
}

namespace {

// Binds `id` at `var`: true when bound (or already bound to that node);
// false when the row holds another node or Null; an error for another kind.
std::expected<bool, ExecutorError> bind_node_value(Row& row, VarId var, std::uint64_t id) {
  const ZelkValue* v = row.get(var);
  if (v == nullptr) {
    bind_node(row, var, id);
    return true;
  }
  if (v->is_node()) return v->node_id() == id;
  if (v->is_null()) return false;
  return std::unexpected(expected_node_error(var, *v));
}

// One orientation: Kept when the row did not agree, Stop on an error or a
// stopping sink.
Step emit_one_rel_row(PipelineContext& ctx, VarId src, VarId rel, VarId dst, std::uint64_t s,
                      std::uint64_t rel_id, std::uint64_t t, const Row& row, RowSink& down) {
  Row copy = row;
  auto a = bind_node_value(copy, src, s);
  if (!a) return ctx.fail(std::move(a.error()));
  if (!*a) return Step::Kept;
  if (const ZelkValue* v = copy.get(rel)) {
    if (v->is_null()) return Step::Kept;
    if (!v->is_relationship()) return ctx.fail(expected_relationship_error(rel, *v));
    if (v->rel_id() != rel_id) return Step::Kept;
  } else {
    bind_relationship(copy, rel, rel_id);
  }
  auto b = bind_node_value(copy, dst, t);
  if (!b) return ctx.fail(std::move(b.error()));
  if (!*b) return Step::Kept;
  return down.push(copy) == Step::Stop ? Step::Stop : Step::Kept;
}

}  // namespace

Step emit_rel_rows(PipelineContext& ctx, Direction direction, VarId src, VarId rel, VarId dst,
                   std::uint64_t rel_id, std::uint64_t s, std::uint64_t t, const Row& row,
                   RowSink& down) {
  switch (direction) {
    case Direction::Right: return emit_one_rel_row(ctx, src, rel, dst, s, rel_id, t, row, down);
    case Direction::Left: return emit_one_rel_row(ctx, src, rel, dst, t, rel_id, s, row, down);
    case Direction::Undirected: {
      if (emit_one_rel_row(ctx, src, rel, dst, s, rel_id, t, row, down) == Step::Stop) {
        return Step::Stop;
      }
      if (s == t) return Step::Kept;
      return emit_one_rel_row(ctx, src, rel, dst, t, rel_id, s, row, down);
    }
  }
  return Step::Kept;
}

ExecResult<std::vector<Row>> expand_rows(const store::InMemoryGraph& graph,
                                         const ParamMap& params, std::vector<Row> rows,
                                         const compiler::ExpandExec& op) {
  PipelineContext ctx(graph, params);
  std::vector<Row> out;
  out.reserve(rows.size());
  VectorSink collect(out);
  ExpandSink expand(ctx, op, collect);
  if (push_all(rows, expand) == Step::Stop) return std::unexpected(std::move(*ctx.error));
  return out;
}

}  // namespace zelk::executor
