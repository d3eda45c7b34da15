#include "executor/read/match/var_expand.hpp"

#include "executor/read/match/rel_uniqueness.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "executor/read/match/bindings.hpp"

namespace zelk::executor {

namespace {

ZelkValue rel_list(const std::vector<std::uint64_t>& rels) {
  ZelkValue::List items;
  items.reserve(rels.size());
  for (std::uint64_t r : rels) items.push_back(ZelkValue::relationship(r));
  return ZelkValue(std::move(items));
}

// Binds the list of a walk's relationships, refilling the list the working
// row kept from the previous walk while nobody took the row instead of
// allocating one again.
void bind_rel_list(Row& r, VarId var, const std::vector<std::uint64_t>& rels) {
  ZelkValue* held = r.inline_value(var);
  if (held != nullptr && held->is_list()) {
    ZelkValue::List& items = held->as_list();
    items.clear();
    for (std::uint64_t rel : rels) items.push_back(ZelkValue::relationship(rel));
  } else {
    r.insert_inline(var, rel_list(rels));
  }
}

// The form a walk of `length` relationships is bound in: a walk bound for
// the uniqueness tests alone is a list while short, a path past that.
compiler::WalkBinding walk_form(compiler::WalkBinding asked, std::size_t length) {
  if (asked != compiler::WalkBinding::Uniqueness) return asked;
  return length <= kListedWalk ? compiler::WalkBinding::List : compiler::WalkBinding::Path;
}

}  // namespace

void bind_walk(Row& r, const compiler::ExpandExec& op, WalkTree& tree, const WalkEnd& walk,
               std::vector<std::uint64_t>& scratch) {
  switch (walk_form(op.walk_binding, tree.depth(walk.at) + (walk.rel ? 1 : 0))) {
    case compiler::WalkBinding::List:
      tree.rels(walk.at, scratch);
      if (walk.rel) scratch.push_back(*walk.rel);
      bind_rel_list(r, *op.rel, scratch);
      break;
    case compiler::WalkBinding::Path:
      r.insert(*op.rel, ZelkValue(tree.walk_path(walk.at, walk.rel, walk.end)));
      break;
    case compiler::WalkBinding::Uniqueness:
    case compiler::WalkBinding::Nothing: break;
  }
}

ZelkPath path_of_rels(const store::InMemoryGraph& graph, std::uint64_t start,
                      const std::vector<std::uint64_t>& rels) {
  ZelkPath path = WalkTree::start_path(start);
  std::uint64_t at = start;
  for (std::uint64_t rel : rels) {
    auto ends = graph.relationship_endpoints(rel);
    if (!ends) continue;
    at = ends->first == at ? ends->second : ends->first;
    path.rels.push_back(rel);
    path.nodes.push_back(at);
  }
  return path;
}

VarExpandSink::VarExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op, RowSink& down,
                             std::optional<bool> shortest, AcceptedSink* accepted)
    : ctx_(ctx),
      op_(op),
      down_(down),
      shortest_(shortest),
      accepted_(shortest ? accepted : nullptr),
      filter_(ctx.graph.type_filter(op.types)) {
  if (op.range) {
    if (op.range->start) min_ = *op.range->start;
    if (op.range->end) max_ = *op.range->end;
  }
}

template <class Bind>
Step VarExpandSink::emit(Row& row, WorkingRow& work, std::uint64_t end, Bind&& bind_walk) {
  Row& r = work.get();
  if (row.get(op_.dst) == nullptr) bind_node(r, op_.dst, end);
  if (op_.rel && row.get(*op_.rel) == nullptr) bind_walk(r);
  const Step s = down_.push(r);
  if (s == Step::Stop) return Step::Stop;
  work.after(s);
  return Step::Kept;
}

Step VarExpandSink::emit_rels(Row& row, WorkingRow& work, std::uint64_t start, std::uint64_t end,
                              const std::vector<std::uint64_t>& rels) {
  const compiler::WalkBinding binding = walk_form(op_.walk_binding, rels.size());
  return emit(row, work, end, [&](Row& r) {
    switch (binding) {
      case compiler::WalkBinding::List: bind_rel_list(r, *op_.rel, rels); break;
      case compiler::WalkBinding::Path: r.insert(*op_.rel, ZelkValue(path_of_rels(ctx_.graph, start, rels))); break;
      case compiler::WalkBinding::Uniqueness:
      case compiler::WalkBinding::Nothing: break;
    }
  });
}

bool VarExpandSink::take_earlier(const Row& row) {
  refused_ = false;
  has_earlier_ = !shortest_ && op_.unique.any();
  if (!has_earlier_) return true;
  refused_ = !earlier_.take(row, op_.unique);
  return !refused_;
}

std::optional<bool> VarExpandSink::rel_ok(const Row& row, std::uint64_t rel) {
  if (!op_.rel_properties) return true;
  if (!required_) {
    required_ = ctx_.eval_checked(*op_.rel_properties, row);
    if (!required_) return std::nullopt;
    if (!required_->is_map()) {
      ctx_.fail(ExecutorError::with_found(ExecutorError::Kind::ExpectedPropertyMap,
                                          value_kind(*required_)));
      return std::nullopt;
    }
  }
  return relationship_matches_properties(ctx_.graph, rel, std::as_const(*required_).as_map());
}

Step VarExpandSink::push(Row& row) {
  required_.reset();
  auto src = node_binding(row, op_.src);
  if (!src) return ctx_.fail(std::move(src.error()));
  if (src->state != SlotState::Bound) return Step::Kept;
  if (ctx_.graph.node_blob(src->id) == nullptr) return Step::Kept;
  auto dst = node_binding(row, op_.dst);
  if (!dst) return ctx_.fail(std::move(dst.error()));
  if (dst->state == SlotState::Null) return Step::Kept;
  const std::optional<std::uint64_t> target =
      dst->state == SlotState::Bound ? std::optional<std::uint64_t>(dst->id) : std::nullopt;
  take_earlier(row);
  if (op_.rel) {
    if (const ZelkValue* bound = row.get(*op_.rel)) {
      if (bound->is_null()) return Step::Kept;
      if (!bound->is_list()) return ctx_.fail(expected_relationship_error(*op_.rel, *bound));
      return push_bound_list(row, src->id, bound->as_list(), target);
    }
  }
  if (shortest_ && accepted_ == nullptr) return push_shortest(row, src->id, target);
  return push_all_walks(row, src->id, target);
}

Step VarExpandSink::push_bound_list(Row& row, std::uint64_t src, const ZelkValue::List& rels,
                                    std::optional<std::uint64_t> target) {
  if (rels.size() < min_ || rels.size() > max_) return Step::Kept;
  std::unordered_set<std::uint64_t> used;
  std::uint64_t at = src;
  for (const ZelkValue& item : rels) {
    if (!item.is_relationship() || !used.insert(item.rel_id()).second) return Step::Kept;
    auto rel = ctx_.graph.rel_at(item.rel_id());
    if (!rel) return Step::Kept;
    auto ok = rel_ok(row, item.rel_id());
    if (!ok) return Step::Stop;
    if (!*ok) return Step::Kept;
    if (!op_.types.empty()) {
      const store::Name type = rel->rel_type();
      if (std::none_of(op_.types.begin(), op_.types.end(),
                       [&](const std::string& t) { return type.view() == t; })) {
        return Step::Kept;
      }
    }
    const std::uint64_t s = rel->src();
    const std::uint64_t t = rel->dst();
    if (op_.direction != Direction::Left && s == at) {
      at = t;
    } else if (op_.direction != Direction::Right && t == at) {
      at = s;
    } else {
      return Step::Kept;
    }
  }
  if (target && *target != at) return Step::Kept;
  if ((refused_ && !used.empty()) ||
      std::any_of(used.begin(), used.end(), [&](std::uint64_t r) { return earlier_uses(r); })) {
    return Step::Kept;
  }
  WorkingRow work(row);
  return emit(row, work, at, [](Row&) {});
}

Step VarExpandSink::push_all_walks(Row& row, std::uint64_t src,
                                   std::optional<std::uint64_t> target) {
  WorkingRow work(row);
  std::vector<std::uint64_t> rels;
  WalkTree& tree = tree_;
  tree.reset(src);
  // Choosing the shortest satisfying walks: the least length at which a
  // walk to each end node satisfied the conditions.
  std::unordered_map<std::uint64_t, std::uint64_t> satisfied;
  const bool all = shortest_.value_or(true);
  if (accepted_ != nullptr) accepted_->take();
  // Emits the walk to `at` then over `rel` to `end` (the walk to `at`
  // itself when `rel` is absent) unless its end was satisfied by a shorter
  // walk (or, for a single shortest walk, already at this length); notes it
  // when accepted.
  auto offer = [&](std::size_t at, std::optional<std::uint64_t> rel, std::uint64_t end,
                   std::uint64_t depth) -> Step {
    // A walk of a step or more fails the row's uniqueness test.
    if (refused_ && rel) return Step::Kept;
    if (accepted_ != nullptr) {
      auto it = satisfied.find(end);
      if (it != satisfied.end() && !(all && it->second == depth)) return Step::Kept;
    }
    const Step s = emit(row, work, end, [&](Row& r) {
      bind_walk(r, op_, tree, WalkEnd{at, rel, end}, rels);
    });
    if (s == Step::Stop) return Step::Stop;
    if (accepted_ != nullptr && accepted_->take()) satisfied.try_emplace(end, depth);
    return Step::Kept;
  };
  if (min_ == 0 && (!target || *target == src)) {
    if (offer(WalkTree::kRoot, std::nullopt, src, 0) == Step::Stop) return Step::Stop;
    if (target && satisfied.contains(*target)) return Step::Kept;
  }
  if (max_ == 0 || filter_.kind() == store::TypeFilter::Kind::Nothing) return Step::Kept;
  std::vector<std::size_t> frontier{WalkTree::kRoot};
  std::vector<std::size_t> next;
  const store::InMemoryGraph& graph = ctx_.graph;
  const bool outgoing = op_.direction != Direction::Left;
  const bool incoming = op_.direction != Direction::Right;
  // The lists of a node `ahead` places further in the frontier start
  // loading now, so that the loads of lists scattered over the heap
  // overlap: the list objects twice as far ahead, their bytes once.
  constexpr std::size_t kAhead = 8;
  auto prefetch = [&](std::size_t i) {
    if (i + 2 * kAhead < frontier.size()) {
      const std::uint64_t far = tree.node(frontier[i + 2 * kAhead]);
      if (outgoing) __builtin_prefetch(graph.adjacency(far, store::AdjacencySide::Outgoing));
      if (incoming) __builtin_prefetch(graph.adjacency(far, store::AdjacencySide::Incoming));
    }
    if (i + kAhead < frontier.size()) {
      const std::uint64_t near = tree.node(frontier[i + kAhead]);
      if (outgoing) graph.prefetch_adjacency(near, store::AdjacencySide::Outgoing);
      if (incoming) graph.prefetch_adjacency(near, store::AdjacencySide::Incoming);
    }
  };
  // Every node of the walk is live (the source was checked, the others
  // are ends of relationships), so its lists are walked without reading
  // its record again: the outgoing list, then the incoming one (without
  // self-loops when undirected, so that one is met once).
  auto walk = [&](std::uint64_t node, auto&& cb) {
    if (outgoing) {
      if (const store::AdjList* out = graph.adjacency(node, store::AdjacencySide::Outgoing)) {
        if (graph.try_for_each_adjacent_entry(node, filter_, *out, false, cb)) return;
      }
    }
    if (incoming) {
      if (const store::AdjList* in = graph.adjacency(node, store::AdjacencySide::Incoming)) {
        graph.try_for_each_adjacent_entry(node, filter_, *in, outgoing, cb);
      }
    }
  };
  bool stopped = false;
  for (std::uint64_t depth = 1; depth <= max_ && !frontier.empty() && !stopped; ++depth) {
    next.clear();
    for (std::size_t i = 0; i < frontier.size(); ++i) {
      prefetch(i);
      const std::size_t at = frontier[i];
      walk(
          tree.node(at),
          [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
            if (ctx_.walk_tick()) {
              stopped = true;
              return true;
            }
            if (tree.uses(at, rel)) return std::nullopt;
            auto ok = rel_ok(row, rel);
            if (!ok) {
              stopped = true;
              return true;
            }
            if (!*ok || earlier_uses(rel)) return std::nullopt;
            if (depth < max_) next.push_back(tree.add(at, rel, neighbour));
            if (depth >= min_ && (!target || *target == neighbour)) {
              if (offer(at, rel, neighbour, depth) == Step::Stop) {
                stopped = true;
                return true;
              }
            }
            return std::nullopt;
          });
      if (stopped) break;
    }
    // A bound target satisfied at this length has its shortest walks.
    if (target && satisfied.contains(*target)) break;
    frontier.swap(next);
  }
  return stopped ? Step::Stop : Step::Kept;
}

Step VarExpandSink::push_shortest(Row& row, std::uint64_t src,
                                  std::optional<std::uint64_t> target) {
  const bool all = *shortest_;
  WorkingRow work(row);
  std::vector<std::uint64_t> rels;
  if (min_ == 0) {
    if (!target || *target == src) {
      if (emit_rels(row, work, src, src, rels) == Step::Stop) return Step::Stop;
    }
    if (target && *target == src) return Step::Kept;
  }
  if (max_ == 0 || filter_.kind() == store::TypeFilter::Kind::Nothing) return Step::Kept;

  struct Reached {
    std::uint64_t depth;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> preds;  // (node, relationship)
  };
  std::unordered_map<std::uint64_t, Reached> reached;
  reached.emplace(src, Reached{0, {}});
  // The walks back to the start node (with a minimum of 1).
  std::optional<std::uint64_t> cycle_depth;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cycle_preds;

  std::vector<std::uint64_t> path;
  bool emitted_any = false;
  // Walks from `node` back to the start along every chain of predecessors,
  // depth-first in predecessor order, building `path` in reverse; calls
  // `leaf` at the start. Returns false to stop. A walk as long as the path
  // keeps one entry per node on a stack of its own, not a native frame.
  struct Back {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>* preds;
    std::size_t next;
  };
  std::vector<Back> stack;
  auto back = [&](std::uint64_t node, auto&& leaf) -> bool {
    if (node == src) return leaf();
    stack.assign(1, Back{&reached.at(node).preds, 0});
    while (!stack.empty()) {
      Back& top = stack.back();
      if (top.next == top.preds->size()) {
        stack.pop_back();
        if (stack.empty()) break;
        path.pop_back();
        if (!all && emitted_any) return true;
        continue;
      }
      const auto [pred, rel] = (*top.preds)[top.next++];
      path.push_back(rel);
      if (pred != src) {
        stack.push_back(Back{&reached.at(pred).preds, 0});
        continue;
      }
      const bool go = leaf();
      path.pop_back();
      if (!go) return false;
      if (!all && emitted_any) return true;
    }
    return true;
  };
  // Emits the shortest walks to `end` through `preds` (only the first with a
  // single shortest path); false when the sink stopped.
  // The single shortest walk to a node other than the start, bound as a
  // path: the walk to its predecessor and one step. The walk to a node is
  // kept once a walk goes on from it, made from its predecessor's (in place
  // for the first to go on), so that the walks share their prefixes as the
  // search tree does, as the walk tree's do.
  std::unordered_map<std::uint64_t, ZelkPath> kept;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> down;
  auto kept_walk = [&](std::uint64_t node) -> const ZelkPath& {
    if (kept.empty()) kept.emplace(src, WalkTree::start_path(src));
    down.clear();
    std::uint64_t at = node;
    while (!kept.contains(at)) {
      const auto [pred, rel] = reached.at(at).preds.front();
      down.emplace_back(at, rel);
      at = pred;
    }
    ZelkPath walk = kept.at(at);
    for (std::size_t k = down.size(); k-- > 0;) {
      walk.rels.push_back(down[k].second);
      walk.nodes.push_back(down[k].first);
      kept.emplace(down[k].first, walk);
    }
    return kept.at(node);
  };
  auto emit_walks = [&](std::uint64_t end, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& preds) {
    emitted_any = false;
    if (!all && end != src && op_.walk_binding == compiler::WalkBinding::Path) {
      const auto [pred, rel] = preds.front();
      ZelkPath walk = kept_walk(pred).sealed();
      walk.rels.push_back(rel);
      walk.nodes.push_back(end);
      return emit(row, work, end, [&](Row& r) { r.insert(*op_.rel, ZelkValue(std::move(walk))); }) != Step::Stop;
    }
    for (const auto& [pred, rel] : preds) {
      path.assign(1, rel);
      const bool go = back(pred, [&]() -> bool {
        rels.assign(path.rbegin(), path.rend());
        // Relationships are unique within a walk: a shortest walk to another
        // node passes no node twice, but one back to the start could reuse
        // the relationship it left by.
        if (end == src) {
          std::vector<std::uint64_t> sorted = rels;
          std::sort(sorted.begin(), sorted.end());
          if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return true;
        }
        emitted_any = true;
        return emit_rels(row, work, src, end, rels) != Step::Stop;
      });
      if (!go) return false;
      if (!all && emitted_any) return true;
    }
    return true;
  };

  std::vector<std::uint64_t> frontier{src};
  std::vector<std::uint64_t> next;
  std::vector<std::uint64_t> found;
  const store::Direction direction = to_store_direction(op_.direction);
  bool stopped = false;
  bool done = false;
  for (std::uint64_t depth = 1; depth <= max_ && !frontier.empty() && !done; ++depth) {
    next.clear();
    found.clear();
    bool cycle_here = false;
    for (std::uint64_t node : frontier) {
      ctx_.graph.try_expand(
          node, direction, filter_,
          [&](std::uint64_t neighbour, std::uint64_t rel) -> std::optional<bool> {
            if (ctx_.walk_tick()) {
              stopped = true;
              return true;
            }
            auto ok = rel_ok(row, rel);
            if (!ok) {
              stopped = true;
              return true;
            }
            if (!*ok) return std::nullopt;
            if (neighbour == src) {
              if (min_ == 0) return std::nullopt;
              if (!cycle_depth) {
                cycle_depth = depth;
                cycle_here = true;
              }
              if (*cycle_depth == depth) cycle_preds.emplace_back(node, rel);
              return std::nullopt;
            }
            auto it = reached.find(neighbour);
            if (it == reached.end()) {
              reached.emplace(neighbour, Reached{depth, {{node, rel}}});
              next.push_back(neighbour);
              found.push_back(neighbour);
            } else if (all && it->second.depth == depth) {
              it->second.preds.emplace_back(node, rel);
            }
            return std::nullopt;
          });
      if (stopped) return Step::Stop;
    }
    if (cycle_here && (!target || *target == src)) {
      if (!emit_walks(src, cycle_preds)) return Step::Stop;
      if (target) done = true;
    }
    for (std::uint64_t end : found) {
      if (target && *target != end) continue;
      if (!emit_walks(end, reached.at(end).preds)) return Step::Stop;
      if (target) done = true;
    }
    frontier.swap(next);
  }
  return Step::Kept;
}

bool append_path_step(ZelkPath& path, const ZelkValue* rel, const ZelkValue* next,
                      const store::InMemoryGraph& graph) {
  if (path.nodes.empty() || rel == nullptr || next == nullptr || !next->is_node()) return false;
  if (rel->is_relationship()) {
    path.rels.push_back(rel->rel_id());
    path.nodes.push_back(next->node_id());
    return true;
  }
  if (const ZelkPath* walk = rel->get_if<ZelkPath>()) {
    // A walk bound as a path from the path's last node: one that opens the
    // path is the path so far, shared whole; a later one is appended.
    if (walk->nodes.empty() || walk->nodes.front() != path.nodes.back()) return false;
    if (path.rels.empty()) {
      path = *walk;
    } else {
      path.nodes.append(walk->nodes, 1);
      path.rels.append(walk->rels);
    }
    return true;
  }
  if (!rel->is_list()) return false;
  std::uint64_t at = path.nodes.back();
  for (const ZelkValue& item : rel->as_list()) {
    if (!item.is_relationship()) return false;
    auto ends = graph.relationship_endpoints(item.rel_id());
    if (!ends) return false;
    at = ends->first == at ? ends->second : ends->first;
    path.rels.push_back(item.rel_id());
    path.nodes.push_back(at);
  }
  return true;
}

ZelkValue build_path_value(const Row& row, const std::vector<VarId>& node_vars,
                           const std::vector<VarId>& rel_vars, const store::InMemoryGraph& graph) {
  ZelkPath path;
  if (!node_vars.empty() && node_vars.size() == rel_vars.size() + 1) {
    const ZelkValue* first = row.get(node_vars[0]);
    if (first == nullptr || !first->is_node()) return ZelkValue();
    path.nodes.push_back(first->node_id());
    for (std::size_t i = 0; i < rel_vars.size(); ++i) {
      if (!append_path_step(path, row.get(rel_vars[i]), row.get(node_vars[i + 1]), graph)) return ZelkValue();
    }
    return ZelkValue(std::move(path));
  }
  // A shape other than node (step node)*: the ids as the variables hold them.
  bool rel_list_seen = false;
  for (VarId v : node_vars) {
    const ZelkValue* value = row.get(v);
    if (value == nullptr) continue;
    if (value->is_node()) path.nodes.push_back(value->node_id());
    if (value->is_list()) {
      for (const ZelkValue& item : value->as_list()) {
        if (item.is_node()) path.nodes.push_back(item.node_id());
      }
    }
  }
  for (VarId v : rel_vars) {
    const ZelkValue* value = row.get(v);
    if (value == nullptr) continue;
    if (value->is_relationship()) path.rels.push_back(value->rel_id());
    if (value->is_list()) {
      rel_list_seen = true;
      for (const ZelkValue& item : value->as_list()) {
        if (item.is_relationship()) path.rels.push_back(item.rel_id());
      }
    }
    // A walk bound as a path counts as the list of its relationships.
    if (const ZelkPath* walk = value->get_if<ZelkPath>()) {
      rel_list_seen = true;
      walk->rels.for_each([&](std::uint64_t id) { path.rels.push_back(id); });
    }
  }
  if (rel_list_seen && !path.rels.empty() && path.nodes.size() == 2) {
    std::vector<std::uint64_t> nodes{path.nodes.front()};
    path.rels.for_each([&](std::uint64_t rel) {
      auto ends = graph.relationship_endpoints(rel);
      if (!ends) return;
      nodes.push_back(ends->first == nodes.back() ? ends->second : ends->first);
    });
    path.nodes = nodes;
  }
  return ZelkValue(std::move(path));
}

Step PathBuildSink::push(Row& row) {
  row.insert(op_.output, build_path_value(row, op_.node_vars, op_.rel_vars, ctx_.graph));
  return down_.push(row) == Step::Stop ? Step::Stop : Step::Taken;
}

std::vector<Row>* PairShortestSink::keeps(const Row& row) {
  const ZelkValue* v = row.get(var_);
  if (v == nullptr || v->kind() != ZelkValue::Kind::Path || v->as_path().nodes.empty()) return nullptr;
  const ZelkPath& p = v->as_path();
  const std::pair<std::uint64_t, std::uint64_t> key{p.nodes.front(), p.nodes.back()};
  const std::uint64_t length = p.rels.size();
  auto it = index_.find(key);
  if (it == index_.end()) {
    index_.emplace(key, groups_.size());
    groups_.push_back(Group{length, {}});
    return &groups_.back().rows;
  }
  Group& g = groups_[it->second];
  if (length < g.length) {
    g.length = length;
    g.rows.clear();
  } else if (length > g.length || !all_) {
    return nullptr;
  }
  return &g.rows;
}

Step PairShortestSink::push(Row& row) {
  std::vector<Row>* rows = keeps(row);
  if (rows == nullptr) return Step::Kept;
  rows->push_back(std::move(row));
  return Step::Taken;
}

void PairShortestSink::offer(const Row& row) {
  if (std::vector<Row>* rows = keeps(row)) rows->push_back(row);
}

Step PairShortestSink::finish(RowSink& out) {
  for (Group& g : groups_) {
    for (Row& row : g.rows) {
      if (out.push(row) == Step::Stop) return Step::Stop;
    }
  }
  groups_.clear();
  return Step::Kept;
}

ExecResult<std::vector<Row>> expand_var_len_rows(const store::InMemoryGraph& graph,
                                                 std::vector<Row> rows,
                                                 const compiler::ExpandExec& op) {
  const ParamMap no_params;
  PipelineContext ctx(graph, no_params);
  std::vector<Row> out;
  VectorSink collect(out);
  VarExpandSink expand(ctx, op, collect);
  if (push_all(rows, expand) == Step::Stop) return std::unexpected(std::move(*ctx.error));
  return out;
}

}  // namespace zelk::executor
