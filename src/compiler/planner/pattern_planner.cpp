/*
 * Turns the parts of one graph pattern and its WHERE into linked plan operators, with conditions
 * filtered as soon as the variables they read are bound. plan_pattern_with_where splits the WHERE,
 * queues in pending_ the conjuncts that can sit inside the pattern, then plans the parts in the
 * order planning_order gives. Scans and expansions announce new variables through bind, and the
 * attach_ready that follows turns the conjuncts this frees into a Filter. The cost methods read
 * the same queue to choose the end a chain starts from, so the queue must be filled before
 * planning begins. Conditions still unplaced at the end go back to the caller.
 */
#include "compiler/planner/pattern_planner.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/planner/expr_build.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler {
namespace {

using analyzer::BinaryOp;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedRel;

constexpr const char* kNodeWithoutVar = "analyzer assigns a VarId to every node pattern";

// The positions of the conditions made from property maps, after every
// WHERE conjunct's.
constexpr std::size_t kMentionPositions = std::size_t{1} << 40;

// The check comes first because dereferencing an empty optional is undefined. Relationships may
// have no variable, so their `var` is tested where it is used and does not go through here.
VarId node_var(const std::optional<VarId>& var) {
  check_invariant(var.has_value(), kNodeWithoutVar);
  return *var;
}

// The result is a new object with its own labels and properties, so a caller that wants to keep a
// pointer to it has to store it first, as gather_mentions does in `singles`.
ResolvedNode as_node(const ResolvedPatternElement::Node& n) {
  return ResolvedNode{n.var, n.labels, n.properties};
}

// A chain planned from its far end must turn its arrows too, or the expansion would follow
// relationships the wrong way; an undirected step reads the same from both ends.
Direction flipped(Direction d) {
  switch (d) {
    case Direction::Left:
      return Direction::Right;
    case Direction::Right:
      return Direction::Left;
    case Direction::Undirected:
      return Direction::Undirected;
  }
  return d;
}

// Calls `visit(var, properties)` for every node and relationship of the
// part, in written order.
template <class Visit>
void for_each_entity(const ResolvedPatternPart& part, Visit&& visit) {
  std::visit(
      [&](const auto& el) {
        using T = std::decay_t<decltype(el)>;
        // Chains and shortest paths share the other branch, so an element kind without `head` and
        // `chain` would not compile here.
        if constexpr (std::is_same_v<T, ResolvedPatternElement::Node>) {
          visit(el.var, el.properties);
        } else {
          visit(el.head.var, el.head.properties);
          for (const auto& step : el.chain) {
            visit(step.rel.var, step.rel.properties);
            visit(step.node.var, step.node.properties);
          }
        }
      },
      part.element.node);
}

// The relationship steps of a part; empty for a single node.
const std::vector<ResolvedChain>& rel_steps(const ResolvedPatternPart& part) {
  // A static empty list gives the single-node case something to refer to after the call returns.
  // Otherwise the reference points into `part`, which has to outlive it.
  static const std::vector<ResolvedChain> kNone;
  if (const auto* c = part.element.get_if<ResolvedPatternElement::NodeChain>()) return c->chain;
  if (const auto* sp = part.element.get_if<ResolvedPatternElement::ShortestPath>()) {
    return sp->chain;
  }
  return kNone;
}

// Whether a relationship of one list of steps may be a relationship of the
// other: a step without types takes any, two typed steps one of the types
// they share.
bool may_share_relationship(const std::vector<ResolvedChain>& a,
                            const std::vector<ResolvedChain>& b) {
  // [:A|B] against [:B] answers true through B, while [:A] against [:C] moves on to the next pair.
  // An empty list on either side, as rel_steps gives for a single node, runs no pair and answers
  // false. Direction and length are not compared, so true means only that a shared relationship
  // cannot be ruled out.
  for (const ResolvedChain& x : a) {
    for (const ResolvedChain& y : b) {
      if (x.rel.types.empty() || y.rel.types.empty()) return true;
      for (const std::string& type : x.rel.types) {
        if (std::find(y.rel.types.begin(), y.rel.types.end(), type) != y.rel.types.end()) {
          return true;
        }
      }
    }
  }
  return false;
}

// The path variable counts as a pattern variable too, so a conjunct on it waits in pending_ until
// the path is built instead of going straight to the unattached list.
void add_pattern_vars(const ResolvedPatternPart& part, std::set<VarId>& out) {
  if (part.binding) out.insert(*part.binding);
  for_each_entity(part, [&out](const std::optional<VarId>& v, const auto&) {
    if (v) out.insert(*v);
  });
}

// Adds to `out` the variables the property maps of the part's nodes and
// relationships read.
void add_property_map_reads(const ResolvedPatternPart& part, std::set<VarId>& out) {
  for_each_entity(part, [&out](const auto&, const std::optional<ResolvedExpr>& properties) {
    if (properties) properties->collect_vars(out);
  });
}

}  // namespace

// Gathers the variables a conjunct reads and tells whether it can be filtered inside the pattern.
// On false the walk stops at once, and `out` holds only what was reached before that point.
bool collect_expr_vars(const ResolvedExpr& conjunct, std::set<VarId>& out) {
  // An explicit stack of pointers into the tree stands in for recursion, so deep nesting uses heap
  // and not call stack. The order of visits does not matter, since `out` is a set.
  std::vector<const ResolvedExpr*> stack{&conjunct};
  while (!stack.empty()) {
    const ResolvedExpr* e = stack.back();
    stack.pop_back();
    bool ok = std::visit(
        [&](const auto& n) -> bool {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ResolvedExpr::Variable>) {
            // The iteration variable of a list predicate lands here as well when its body reads
            // it; callers keep only the pattern's variables, which drops it again.
            out.insert(n.id);
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Property>) {
            stack.push_back(n.expr.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Binary>) {
            stack.push_back(n.lhs.get());
            stack.push_back(n.rhs.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Unary>) {
            stack.push_back(n.expr.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Function>) {
            // An aggregate has a value only over a group of rows, so it cannot be tested row by
            // row. One deep inside, as in 1 + count(x) > 3, rules out the whole conjunct.
            if (n.function.is_aggregate()) return false;
            for (const auto& a : n.args) stack.push_back(&a);
          } else if constexpr (std::is_same_v<T, ResolvedExpr::List>) {
            for (const auto& a : n.items) stack.push_back(&a);
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Map>) {
            for (const auto& entry : n.entries) stack.push_back(&entry.second);
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Case>) {
            if (n.input) stack.push_back(n.input.get());
            for (const auto& alt : n.alternatives) {
              stack.push_back(&alt.first);
              stack.push_back(&alt.second);
            }
            if (n.else_expr) stack.push_back(n.else_expr.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::ListPredicate>) {
            stack.push_back(n.list.get());
            stack.push_back(n.predicate.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::ListComprehension>) {
            stack.push_back(n.list.get());
            if (n.filter) stack.push_back(n.filter.get());
            if (n.map_expr) stack.push_back(n.map_expr.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Reduce>) {
            stack.push_back(n.init.get());
            stack.push_back(n.list.get());
            stack.push_back(n.expr.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::MapProjection>) {
            stack.push_back(n.base.get());
            for (const auto& sel : n.selectors) {
              if (const auto* lit = sel.template get_if<analyzer::ResolvedMapSelector::Literal>()) {
                stack.push_back(lit->value.get());
              }
            }
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Index>) {
            stack.push_back(n.expr.get());
            stack.push_back(n.index.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::Slice>) {
            stack.push_back(n.expr.get());
            if (n.from) stack.push_back(n.from.get());
            if (n.to) stack.push_back(n.to.get());
          } else if constexpr (std::is_same_v<T, ResolvedExpr::ExistsSubquery> ||
                               std::is_same_v<T, ResolvedExpr::PatternComprehension>) {
            // Such a conjunct ends up above the whole pattern, unless take_unattached_reading
            // pulls it down onto a shortest path.
            return false;
          }
          // Kinds without a branch above add no variables and do not stop the walk.
          return true;
        },
        e->node);
    if (!ok) return false;
  }
  return true;
}

// Describes the same pattern from its other end: (a)-[r]->(b)<-[s]-(c) becomes
// (c)-[s]->(b)<-[r]-(a).
std::pair<ResolvedNode, std::vector<ResolvedChain>> reverse_chain(
    const ResolvedNode& head, const std::vector<ResolvedChain>& chain) {
  // The code below takes chain.back(), which needs at least one step.
  if (chain.empty()) return {head, {}};
  ResolvedNode new_head = chain.back().node;
  std::vector<ResolvedChain> steps;
  steps.reserve(chain.size());
  // Old step i led from `before` to chain[i].node, so walked backwards it ends at `before`. In the
  // example, i = 1 emits s turned to Right and ending at b, then i = 0 emits r turned to Left and
  // ending at the old head a. Testing i before the decrement lets the unsigned index stop at 0.
  for (std::size_t i = chain.size(); i-- > 0;) {
    ResolvedRel rel = chain[i].rel;
    rel.direction = flipped(rel.direction);
    const ResolvedNode& before = i == 0 ? head : chain[i - 1].node;
    steps.push_back(ResolvedChain{std::move(rel), before});
  }
  return {std::move(new_head), std::move(steps)};
}

// Each part after the first takes the rows of the part planned before it as input, so variables
// they share are already bound. The rows of the returned root satisfy only the conditions placed
// along the way; the caller still has to apply those in `unattached`.
PatternPlan PatternPlanner::plan_pattern_with_where(bool has_input, OpIndex input,
                                                    const std::vector<ResolvedPatternPart>& parts,
                                                    const std::optional<ResolvedExpr>& where) {
  std::set<VarId> pattern_vars;
  for (const auto& part : parts) add_pattern_vars(part, pattern_vars);

  // Conjuncts leave by different routes, so each keeps its position in the WHERE and the sort at
  // the end puts the leftovers back in written order.
  std::vector<std::pair<std::size_t, ResolvedExpr>> unattached;
  if (where) {
    std::vector<ResolvedExpr> conjuncts = split_conjuncts(*where);
    // With a.x = 1 AND $p > 3 AND a.y = b.y, position 0 waits for {a} and position 2 for {a, b},
    // while position 1 reads no pattern variable and goes straight to `unattached`.
    for (std::size_t position = 0; position < conjuncts.size(); ++position) {
      std::set<VarId> read;
      if (!collect_expr_vars(conjuncts[position], read)) {
        unattached.emplace_back(position, std::move(conjuncts[position]));
        continue;
      }
      std::set<VarId> vars;
      // Variables from outside the pattern stay out of the wait set: no part binds them, so a
      // conjunct counting them would never become ready.
      for (VarId v : read) {
        if (pattern_vars.contains(v)) vars.insert(v);
      }
      if (vars.empty()) {
        unattached.emplace_back(position, std::move(conjuncts[position]));
        continue;
      }
      pending_.push_back(PendingConjunct{std::move(conjuncts[position]), position, std::move(vars)});
    }
  }
  // The repeated mentions' property maps join the pending conjuncts before
  // they are indexed by the variables they wait for.
  gather_mentions(parts, pattern_vars);
  // Has to run before the first part is planned, because attach_ready finds conjuncts only through
  // this index.
  index_pending();

  // Counted over all parts in advance, since the first step must already know whether later ones
  // will be compared with it.
  pattern_rel_steps_ = 0;
  for (const auto& part : parts) {
    if (const auto* c = part.element.get_if<ResolvedPatternElement::NodeChain>()) {
      pattern_rel_steps_ += c->chain.size();
    } else if (const auto* sp = part.element.get_if<ResolvedPatternElement::ShortestPath>()) {
      pattern_rel_steps_ += sp->chain.size();
    }
  }

  OpIndex root = input;
  bool part_has_input = has_input;
  for (const std::size_t index : planning_order(parts, pattern_vars, unattached)) {
    const ResolvedPatternPart& part = parts[index];
    const ResolvedPatternElement& element = part.element;
    // The rows the part starts from: a shortest path is chosen for each.
    const std::optional<OpIndex> part_input =
        part_has_input ? std::optional<OpIndex>(root) : std::nullopt;
    std::vector<VarId> node_vars;
    std::vector<VarId> rel_vars;
    std::optional<bool> shortest_all;
    if (const auto* n = element.get_if<ResolvedPatternElement::Node>()) {
      root = plan_node(part_has_input, root, as_node(*n));
      node_vars.push_back(node_var(n->var));
    } else {
      const ResolvedNode* head = nullptr;
      const std::vector<ResolvedChain>* chain = nullptr;
      bool reversible = false;
      if (const auto* c = element.get_if<ResolvedPatternElement::NodeChain>()) {
        head = &c->head;
        chain = &c->chain;
        // Only a chain without a path variable and without variable-length steps may start at its
        // far end: a path has to list its elements in written order, and a step with a range
        // matches a list, not one relationship.
        reversible = !part.binding && !c->chain.empty() &&
                     std::none_of(c->chain.begin(), c->chain.end(),
                                  [](const ResolvedChain& s) { return s.rel.range.has_value(); });
      } else {
        const auto& sp = *element.get_if<ResolvedPatternElement::ShortestPath>();
        head = &sp.head;
        chain = &sp.chain;
        shortest_all = sp.all;
      }
      bool reverse = false;
      if (reversible) {
        std::uint64_t head_cost = chain_end_cost(*head, chain->front().rel);
        std::uint64_t tail_cost = chain_end_cost(chain->back().node, chain->back().rel);
        // Strictly less, so a tie, such as two bound ends at 0 and 0, keeps the written direction.
        reverse = tail_cost < head_cost;
      }
      if (reverse) {
        auto [new_head, new_chain] = reverse_chain(*head, *chain);
        root = plan_node_chain(part_has_input, root, new_head, new_chain);
      } else {
        root = plan_node_chain(part_has_input, root, *head, *chain,
                               part.binding.has_value() || shortest_all.has_value());
      }
      node_vars.push_back(node_var(head->var));
      for (const auto& step : *chain) {
        if (step.rel.var) rel_vars.push_back(*step.rel.var);
        node_vars.push_back(node_var(step.node.var));
      }
    }
    // A shortest path is selected by its path build, so one without a path
    // variable gets a hidden one rather than returning every walk.
    std::optional<VarId> output = part.binding;
    if (!output && shortest_all) output = planner_.take_hidden_var();
    if (output) {
      // Comes before the readiness test below, so that conjuncts on the path variable count as
      // ready there.
      bind(*output);
      // Conditions on a shortest path's variable choose among the walks: the
      // path of every walk is built and filtered first, and the shortest are
      // chosen among the walks left. A condition that holds a subquery
      // (placed above the whole pattern otherwise) joins them when every
      // pattern variable it reads is bound by then.
      std::vector<ResolvedExpr> on_path;
      if (shortest_all) on_path = take_unattached_reading(unattached, *output, pattern_vars);
      // Suppose walks of 2 and 3 steps exist and the condition rejects the shorter. Choosing first
      // would keep the 2-step walk and then lose it to the filter; filtering first leaves the
      // 3-step walk to be chosen.
      if (shortest_all && (path_conjunct_ready() || !on_path.empty())) {
        // This build makes no choice, as its last argument is empty. The variable lists are copied
        // because the second build needs them again.
        root = planner_.push(
            LogicalOp::PathBuild{root, *output, node_vars, rel_vars, std::nullopt});
        root = attach_ready(root, {});
        if (auto predicate = and_all(std::move(on_path))) {
          root = planner_.push(LogicalOp::Filter{root, std::move(*predicate)});
        }
      }
      root = planner_.push(LogicalOp::PathBuild{root, *output, std::move(node_vars),
                                                std::move(rel_vars), shortest_all,
                                                shortest_all ? part_input : std::nullopt});
      root = attach_ready(root, {});
    }
    part_has_input = true;
  }

  // Without parts and without input nothing has given `root` an operator, so one is pushed for the
  // result to point to.
  if (parts.empty()) {
    if (!has_input) root = planner_.push(LogicalOp::Argument{});
  }

  // Conjuncts still waiting have not been filtered anywhere and are handed over, not dropped.
  // Placed ones have had their expression moved out and must be skipped.
  for (auto& p : pending_) {
    if (!p.placed) unattached.emplace_back(p.position, std::move(p.conjunct));
  }
  pending_.clear();
  waiting_on_.clear();
  newly_bound_.clear();
  placed_count_ = 0;
  std::stable_sort(unattached.begin(), unattached.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  PatternPlan out;
  out.root = root;
  for (auto& [position, conjunct] : unattached) out.unattached.push_back(std::move(conjunct));
  return out;
}

// Returns indexes into `parts`. The written order stands unless a shortest path has to wait for a
// part written after it. With part 0 a shortest path and part 1 an untyped chain, waits_for[0] is
// {1} and the result is 1, 0.
std::vector<std::size_t> PatternPlanner::planning_order(
    const std::vector<ResolvedPatternPart>& parts, const std::set<VarId>& pattern_vars,
    const std::vector<std::pair<std::size_t, ResolvedExpr>>& unattached) const {
  const std::size_t n = parts.size();
  std::vector<std::size_t> written(n);
  for (std::size_t i = 0; i < n; ++i) written[i] = i;

  std::vector<std::set<VarId>> part_vars(n);
  for (std::size_t i = 0; i < n; ++i) add_pattern_vars(parts[i], part_vars[i]);
  auto bound_before = [&](VarId v) { return bound_.contains(v) || planner_.bound().contains(v); };
  // waits_for[i]: the parts planned before part i, by written index: for
  // each variable part i needs bound, the first part written, other than
  // part i, that binds it.
  std::vector<std::set<std::size_t>> waits_for(n);
  auto wait_for = [&](std::size_t part, const std::set<VarId>& read) {
    for (VarId v : read) {
      // No wait arises for a variable this pattern does not bind, one the part binds itself, or
      // one bound before planning started.
      if (!pattern_vars.contains(v) || part_vars[part].contains(v) || bound_before(v)) continue;
      for (std::size_t j = 0; j < n; ++j) {
        if (j != part && part_vars[j].contains(v)) {
          waits_for[part].insert(j);
          break;
        }
      }
    }
  };
  // A shortest path waits for the parts whose variables the conditions on
  // its walk (its path variable, its relationship variables) read, and for
  // the parts whose relationships it may not reuse (one pattern matches
  // pairwise different relationships): the walks are chosen among those
  // that keep clear of them.
  bool reordered = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* sp = parts[i].element.get_if<ResolvedPatternElement::ShortestPath>();
    if (sp == nullptr) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i && may_share_relationship(sp->chain, rel_steps(parts[j]))) waits_for[i].insert(j);
    }
    std::set<VarId> walk;
    if (parts[i].binding) walk.insert(*parts[i].binding);
    for (const auto& step : sp->chain) {
      if (step.rel.var) walk.insert(*step.rel.var);
    }
    auto on_walk = [&](const std::set<VarId>& read) {
      return std::any_of(read.begin(), read.end(), [&](VarId v) { return walk.contains(v); });
    };
    for (const PendingConjunct& c : pending_) {
      if (!c.placed && on_walk(c.vars)) wait_for(i, c.vars);
    }
    for (const auto& entry : unattached) {
      std::set<VarId> read;
      entry.second.collect_vars(read);
      if (on_walk(read)) wait_for(i, read);
    }
    // The written order already meets a wait for an earlier part; only a wait for a later one (j >
    // i) calls for a new order.
    reordered = reordered || std::any_of(waits_for[i].begin(), waits_for[i].end(),
                                         [i](std::size_t j) { return j > i; });
  }
  if (!reordered) return written;
  // A part's property maps read the parts written before it: it waits for
  // them too, wherever it moves.
  for (std::size_t i = 0; i < n; ++i) {
    std::set<VarId> read;
    add_property_map_reads(parts[i], read);
    wait_for(i, read);
  }

  // Each part in written order, the parts it waits for (and theirs) just
  // before it. Waits that go round in a circle keep the written order.
  enum class State : std::uint8_t { Left, Waiting, Placed };
  // The walk is depth-first: Left is not yet opened, Waiting is opened with its waits unfinished,
  // Placed is in `order`. An opened part is pushed again beneath its waits with the flag set, so
  // it resurfaces only once they are placed.
  std::vector<State> state(n, State::Left);
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::pair<std::size_t, bool>> stack;  // (part, its waits pushed)
  for (std::size_t i = 0; i < n; ++i) {
    stack.emplace_back(i, false);
    while (!stack.empty()) {
      const auto [part, expanded] = stack.back();
      stack.pop_back();
      if (expanded) {
        state[part] = State::Placed;
        order.push_back(part);
        continue;
      }
      // A part several others wait for can be on the stack more than once; the first copy to be
      // opened leads to its placement.
      if (state[part] == State::Placed) continue;
      if (state[part] == State::Waiting) return written;
      state[part] = State::Waiting;
      stack.emplace_back(part, true);
      // Pushed from the highest index down, so the lowest is popped first and waits keep their
      // written order among themselves.
      for (auto j = waits_for[part].rbegin(); j != waits_for[part].rend(); ++j) {
        // A part still Waiting depends on this one, directly or through others, so no order
        // satisfies both. Two shortest paths that may share a relationship do this; the partial
        // `order` is then thrown away.
        if (state[*j] == State::Waiting) return written;
        if (state[*j] == State::Left) stack.emplace_back(*j, false);
      }
    }
  }
  return order;
}

// A node variable written several times, like a in (a:X {k: 1})-->(b), (a:Y), is one node that
// must meet the conditions of all its mentions. Their labels are merged into repeated_, from which
// labels_at hands them out, and their property conditions join pending_. A node mentioned once is
// left to the methods that plan it.
void PatternPlanner::gather_mentions(const std::vector<ResolvedPatternPart>& parts,
                                     const std::set<VarId>& pattern_vars) {
  std::map<VarId, std::vector<const ResolvedNode*>> mentions;
  std::vector<ResolvedNode> singles;  // single-node parts, as nodes
  // A part adds at most one node, so this room is enough to prevent reallocation, which would
  // leave the pointers kept in `mentions` dangling.
  singles.reserve(parts.size());
  for (const ResolvedPatternPart& part : parts) {
    std::visit(
        [&](const auto& el) {
          using T = std::decay_t<decltype(el)>;
          if constexpr (std::is_same_v<T, ResolvedPatternElement::Node>) {
            singles.push_back(as_node(el));
            mentions[node_var(el.var)].push_back(&singles.back());
          } else {
            mentions[node_var(el.head.var)].push_back(&el.head);
            for (const ResolvedChain& step : el.chain) {
              mentions[node_var(step.node.var)].push_back(&step.node);
            }
          }
        },
        part.element.node);
  }
  std::size_t position = pending_.size();
  for (const auto& [var, nodes] : mentions) {
    if (nodes.size() < 2) continue;
    // The entry is created even if no mention has labels, because its presence tells
    // mention_property_predicate and start_cost that the variable's maps are dealt with here.
    LabelGroups& labels = repeated_[var];
    for (const ResolvedNode* node : nodes) {
      for (const auto& group : node->labels) {
        if (std::find(labels.begin(), labels.end(), group) == labels.end()) labels.push_back(group);
      }
      auto predicate = property_predicate(var, node->properties);
      if (!predicate) continue;
      for (ResolvedExpr& conjunct : split_conjuncts(*predicate)) {
        std::set<VarId> read;
        collect_expr_vars(conjunct, read);
        // Starting from the node's own variable gives each conjunct something to wait for. The `m
        // IS NOT NULL` made from a parameter map reads no pattern variable and would otherwise
        // have nothing to release it.
        std::set<VarId> vars{var};
        for (VarId v : read) {
          if (pattern_vars.contains(v)) vars.insert(v);
        }
        // After the WHERE conjuncts, should one be left unplaced.
        pending_.push_back(
            PendingConjunct{std::move(conjunct), kMentionPositions + position++, std::move(vars)});
      }
    }
  }
}

// Gives the labels that the operator being built must test, and changes state in doing so. For a
// repeated variable the first call returns the merged groups of all mentions and later calls
// return none. Call it only where the result is really turned into a test; an extra call would use
// the labels up.
const LabelGroups& PatternPlanner::labels_at(const ResolvedNode& node) {
  static const LabelGroups kNone;
  const VarId var = node_var(node.var);
  const auto it = repeated_.find(var);
  if (it == repeated_.end()) return node.labels;
  return labels_tested_.insert(var).second ? it->second : kNone;
}

// Leaves labels_tested_ alone, so start_cost can weigh the labels without using up the single
// hand-out of labels_at.
const LabelGroups& PatternPlanner::known_labels(const ResolvedNode& node) const {
  const auto it = repeated_.find(node_var(node.var));
  return it == repeated_.end() ? node.labels : it->second;
}

// The maps of a repeated variable already wait in pending_, so building them here as well would
// test them twice.
std::optional<ResolvedExpr> PatternPlanner::mention_property_predicate(const ResolvedNode& node) {
  const VarId var = node_var(node.var);
  if (repeated_.contains(var)) return std::nullopt;
  return property_predicate(var, node.properties);
}

std::optional<ResolvedExpr> PatternPlanner::property_predicate(
    VarId v, const std::optional<ResolvedExpr>& props) {
  if (!props) return std::nullopt;
  // A map literal becomes one comparison per entry and iterates over nothing, so no hidden
  // variable is taken for it.
  if (props->is<ResolvedExpr::Map>()) return build_property_predicate(v, *props, VarId());
  return build_property_predicate(v, *props, planner_.take_hidden_var());
}

OpIndex PatternPlanner::plan_node(bool has_input, OpIndex input, const ResolvedNode& node) {
  VarId var = node_var(node.var);
  // Read before bind below, which would make the answer true for any variable.
  const bool already_bound = bound_.contains(var) || planner_.bound().contains(var);
  std::optional<OpIndex> scan_input;
  if (has_input) scan_input = input;
  OpIndex scan = planner_.push(LogicalOp::NodeScan{scan_input, var, labels_at(node)});
  if (already_bound) planner_.mark_bound_scan(scan);
  bind(var);
  std::vector<ResolvedExpr> extra;
  if (auto p = mention_property_predicate(node)) extra.push_back(std::move(*p));
  return attach_ready(scan, std::move(extra));
}

// Stacks one Expand per step on the head's scan, the end node of a step being the source of the
// next. A step's conditions are filtered directly above its Expand, so rows that fail them do not
// reach later expansions.
OpIndex PatternPlanner::plan_node_chain(bool has_input, OpIndex input, const ResolvedNode& head,
                                        const std::vector<ResolvedChain>& chain, bool builds_path) {
  OpIndex root = plan_node(has_input, input, head);
  VarId src = node_var(head.var);
  // With a single relationship in the pattern there is nothing to compare, and an unnamed step
  // stays without a variable. From two on, an unnamed step takes a hidden one so that other steps
  // can be tested against it.
  const bool compares_rels =
      std::max(pattern_rel_steps_, expanded_rels_->size() + chain.size()) > 1;
  for (const auto& step : chain) {
    VarId dst = node_var(step.node.var);
    std::optional<VarId> rel = step.rel.var;
    if (!rel && compares_rels) rel = planner_.take_hidden_var();
    OpIndex expand = planner_.push(LogicalOp::Expand{root, src, rel, dst, step.rel.types,
                                                     step.rel.direction, step.rel.properties,
                                                     step.rel.range});
    // A variable-length step's walk is bound as a list only for a statement
    // that reads its variable; for the path build it is bound as a path,
    // made from the walk before it in a constant; for the uniqueness tests
    // alone in the cheaper form for its length; nothing reading it, it is
    // not bound.
    if (rel && step.rel.range &&
        (!step.rel.var || planner_.census().is_unnamed_element(*step.rel.var))) {
      planner_.arena()[expand].get_if<LogicalOp::Expand>()->walk_binding =
          builds_path    ? WalkBinding::Path
          : compares_rels ? WalkBinding::Uniqueness
                          : WalkBinding::Nothing;
    }
    // Binding has to precede attach_ready, which looks only at newly bound variables. A hidden
    // relationship variable is not bound, since no conjunct can read it.
    if (step.rel.var) bind(*step.rel.var);
    bind(dst);
    if (rel) {
      // The expansion itself keeps only relationships its pattern has not
      // expanded before: one shared list for the whole pattern, so the test
      // costs the plan a constant per step however long the pattern.
      if (!expanded_rels_->empty()) {
        // The size fixes how much of the shared list this step compares with: the third step
        // records 2, though the list grows later. It is taken before the push_back below, which
        // would otherwise make the step compare with itself.
        planner_.arena()[expand].get_if<LogicalOp::Expand>()->unique =
            RelUniqueness{expanded_rels_, static_cast<std::uint32_t>(expanded_rels_->size())};
      }
      expanded_rels_->push_back(PatternRel{*rel, step.rel.range.has_value()});
    }
    std::vector<ResolvedExpr> extra;
    if (auto l = build_label_predicate(dst, labels_at(step.node))) extra.push_back(std::move(*l));
    if (auto p = mention_property_predicate(step.node)) extra.push_back(std::move(*p));
    root = attach_ready(expand, std::move(extra));
    src = dst;
  }
  return root;
}

// Tests the variables directly instead of reading `missing`, because that count is lowered only in
// attach_ready and still includes a path variable bound just before this call.
bool PatternPlanner::path_conjunct_ready() const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const PendingConjunct& c) {
    return !c.placed &&
           std::all_of(c.vars.begin(), c.vars.end(), [&](VarId v) { return bound_.contains(v); });
  });
}

// Takes out the conditions that read `path` and wait for no other pattern variable; variables from
// outside the pattern count as bound. The others stay in order with their positions, while the
// taken ones lose theirs because they are filtered at once.
std::vector<ResolvedExpr> PatternPlanner::take_unattached_reading(
    std::vector<std::pair<std::size_t, ResolvedExpr>>& unattached, VarId path,
    const std::set<VarId>& pattern_vars) const {
  std::vector<ResolvedExpr> taken;
  std::vector<std::pair<std::size_t, ResolvedExpr>> left;
  for (auto& entry : unattached) {
    std::set<VarId> vars;
    entry.second.collect_vars(vars);
    const bool reads_path = vars.contains(path);
    const bool bound = std::all_of(vars.begin(), vars.end(), [&](VarId v) {
      return !pattern_vars.contains(v) || bound_.contains(v);
    });
    if (reads_path && bound) {
      taken.push_back(std::move(entry.second));
    } else {
      left.push_back(std::move(entry));
    }
  }
  unattached = std::move(left);
  return taken;
}

// Treats v as if it were bound already, so a start can be costed before its scan exists.
bool PatternPlanner::conjunct_local_to(const PendingConjunct& c, VarId v) const {
  return std::all_of(c.vars.begin(), c.vars.end(),
                     [&](VarId x) { return x == v || bound_.contains(x); });
}

// An equality counts with the id call on either side, IN only with it on the left. When the other
// operand reads a second pattern variable, the conjunct counts only once that variable is bound.
bool PatternPlanner::has_pending_id_seek(VarId v, std::string_view name_a,
                                         std::string_view name_b) const {
  for (const auto& c : pending_) {
    // The placed test also guards the code below, since a placed conjunct's expression has been
    // moved out.
    if (c.placed || !conjunct_local_to(c, v)) continue;
    const auto* bin = c.conjunct.get_if<ResolvedExpr::Binary>();
    if (bin == nullptr) continue;
    if (bin->op == BinaryOp::Eq &&
        (is_id_call_of(*bin->lhs, v, name_a, name_b) || is_id_call_of(*bin->rhs, v, name_a, name_b))) {
      return true;
    }
    if (bin->op == BinaryOp::In && is_id_call_of(*bin->lhs, v, name_a, name_b)) return true;
  }
  return false;
}

// Yields a number for comparing starts: 0 for a bound node, 2 for an id lookup, otherwise the
// estimated row count plus 1. A label with 1000 nodes costs 1001, or 5 if an equality on one of
// its properties is estimated at 4 rows.
std::uint64_t PatternPlanner::start_cost(const ResolvedNode& node) const {
  VarId var = node_var(node.var);
  if (bound_.contains(var) || planner_.bound().contains(var)) return 0;
  if (has_pending_id_seek(var, "value.id", "node.id")) return 2;
  const StatsView& stats = planner_.stats();
  const LabelGroups& labels = known_labels(node);
  // The label count is used only when the first group is exactly one label; a choice such as A|B
  // falls through to the count of all nodes.
  if (!labels.empty() && labels.front().size() == 1) {
    const std::string& label = labels.front().front();
    std::uint64_t estimate = stats.label_count(label).value_or(0);
    std::vector<std::string> keys;
    // A repeated variable's maps are among the pending conjuncts.
    if (node.properties && !repeated_.contains(var)) {
      if (const auto* map = node.properties->get_if<ResolvedExpr::Map>()) {
        for (const auto& entry : map->entries) keys.push_back(entry.first);
      }
    }
    for (const auto& c : pending_) {
      if (c.placed || !conjunct_local_to(c, var)) continue;
      const auto* bin = c.conjunct.get_if<ResolvedExpr::Binary>();
      if (bin == nullptr) continue;
      if (bin->op == BinaryOp::Eq) {
        if (auto key = property_key_of(*bin->lhs, var)) {
          keys.push_back(*key);
        } else if (auto key2 = property_key_of(*bin->rhs, var)) {
          keys.push_back(*key2);
        }
      } else if (bin->op == BinaryOp::In) {
        if (auto key = property_key_of(*bin->lhs, var)) keys.push_back(*key);
      }
    }
    for (const std::string& key : keys) {
      // Keys without distinct-value statistics leave the estimate alone. The smallest single
      // estimate wins and they are not multiplied: keys at 50 and 8 rows give 8.
      if (!stats.has_node_distinct_values(label, key)) continue;
      auto eq = stats.estimate_node_property_equality(label, key);
      if (eq && *eq < estimate) estimate = *eq;
    }
    // Adding 1 keeps even an empty label above the 0 of a bound node, and saturating stops the
    // largest count from wrapping round to 0.
    return saturating_add(estimate, 1);
  }
  return saturating_add(stats.node_count(), 1);
}

// An id condition on the relationship at this end makes the start as cheap as a node id lookup,
// and the minimum keeps the 0 of a bound node. A range, or a property map on the relationship or
// the end node, rules this out.
std::uint64_t PatternPlanner::chain_end_cost(const ResolvedNode& end,
                                             const analyzer::ResolvedRel& rel) const {
  std::uint64_t cost = start_cost(end);
  if (rel.var && !rel.range && !rel.properties && !end.properties &&
      has_pending_id_seek(*rel.var, "value.id", "edge.id")) {
    cost = std::min<std::uint64_t>(cost, 2);
  }
  return cost;
}

// A variable bound before is not announced again: its waiting conjuncts were counted down the
// first time.
void PatternPlanner::bind(VarId v) {
  if (bound_.insert(v).second) newly_bound_.push_back(v);
}

// Recounts each conjunct's unbound variables and lists, per variable, the conjuncts waiting for
// it. The lists hold positions in pending_, so after entries are removed or moved the index must
// be rebuilt before attach_ready uses it.
void PatternPlanner::index_pending() {
  waiting_on_.clear();
  newly_bound_.clear();
  placed_count_ = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    PendingConjunct& c = pending_[i];
    c.missing = 0;
    for (VarId v : c.vars) {
      if (bound_.contains(v)) continue;
      ++c.missing;
      waiting_on_[v.value].push_back(i);
    }
  }
}

// Puts one Filter above `index`, the `extra` conditions first and the freed conjuncts after them.
// With neither it returns `index` itself and adds no operator.
OpIndex PatternPlanner::attach_ready(OpIndex index, std::vector<ResolvedExpr> extra) {
  std::vector<ResolvedExpr> predicates = std::move(extra);
  // A conjunct is ready once every one of its variables is bound: only the
  // conjuncts waiting for a variable bound since the last call can be.
  std::vector<std::size_t> ready;
  for (VarId v : newly_bound_) {
    auto waiting = waiting_on_.find(v.value);
    if (waiting == waiting_on_.end()) continue;
    for (std::size_t i : waiting->second) {
      // A conjunct on {a, b} starts with 2 missing; binding a leaves 1, binding b leaves 0 and
      // makes it ready. Its variables form a set, so it reaches 0 exactly once.
      if (--pending_[i].missing == 0) ready.push_back(i);
    }
    waiting_on_.erase(waiting);
  }
  newly_bound_.clear();
  // Ready conjuncts leave in their pending order; the others keep theirs.
  std::sort(ready.begin(), ready.end());
  for (std::size_t i : ready) {
    predicates.push_back(std::move(pending_[i].conjunct));
    pending_[i].placed = true;
  }
  placed_count_ += ready.size();
  // Placed entries are cleared out only when they exceed half, which keeps rebuilds rare: of 5
  // entries, 2 placed may stay (4 > 5 fails) and the third triggers the cleanup (6 > 5). Erasing
  // shifts positions, hence the new index; newly_bound_ is already empty, so resetting it there
  // loses nothing.
  if (placed_count_ * 2 > pending_.size()) {
    std::erase_if(pending_, [](const PendingConjunct& c) { return c.placed; });
    index_pending();
  }
  auto predicate = and_all(std::move(predicates));
  if (!predicate) return index;
  return planner_.push(LogicalOp::Filter{index, std::move(*predicate)});
}

}  // namespace zelk::compiler
