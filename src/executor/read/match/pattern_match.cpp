#include "executor/read/match/bindings.hpp"
#include "executor/read/match/pattern_match.hpp"

#include <new>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "compiler/planner/pattern_planner.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/eval_failure.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/match/var_expand.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

namespace {

using analyzer::ResolvedChain;
using analyzer::ResolvedExpr;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;

bool properties_match(const store::PropsRef& props, const std::optional<ResolvedExpr>& expr,
                      const Row& row, const EvalContext& ctx) {
  if (!expr) return true;
  const ZelkValue required = eval_expr(*expr, row, ctx);
  if (!required.is_map()) return true;
  for (const auto& [key, value] : required.as_map()) {
    auto stored = props.get(key);
    if (!stored || !value_matches_property_value(value, *stored)) return false;
  }
  return true;
}

// One node pattern as the matcher reads it: a part's head (a chain's, a
// lone node's) or the node a step reaches.
struct NodeSpec {
  std::optional<VarId> var;
  const LabelGroups* labels = nullptr;
  const std::optional<ResolvedExpr>* properties = nullptr;
};

NodeSpec spec_of(const ResolvedNode& n) noexcept { return {n.var, &n.labels, &n.properties}; }

// The relationships the match holds: those of the steps matched so far and
// of the walk of a variable-length step in progress, each once. A short
// list is searched in place; past kIndexFrom entries a hash set mirrors it,
// so that a step of a long pattern costs a constant, not the number of
// steps before it.
class UsedRels {
 public:
  bool contains(std::uint64_t rel) const {
    if (indexed_) return index_.contains(rel);
    return std::find(held_.begin(), held_.end(), rel) != held_.end();
  }
  // The relationship must not be held yet.
  void push(std::uint64_t rel) {
    held_.push_back(rel);
    if (indexed_) {
      index_.insert(rel);
    } else if (held_.size() > kIndexFrom) {
      index_.insert(held_.begin(), held_.end());
      indexed_ = true;
    }
  }
  // Releases the relationship pushed last.
  void pop() {
    if (indexed_) index_.erase(held_.back());
    held_.pop_back();
  }
  // Holds none, keeping the list's room for the next match.
  void clear() {
    held_.clear();
    if (indexed_) {
      index_ = {};
      indexed_ = false;
    }
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  std::vector<std::uint64_t> held_;
  std::unordered_set<std::uint64_t> index_;
  bool indexed_ = false;
};

// The adjacency entries InMemoryGraph::try_expand visits, one per call:
// nothing for a missing node or a filter that accepts nothing; the outgoing
// list unless Left, then the incoming list unless Right (without
// self-loops when undirected). The graph and the filter must outlive it.
class AdjCursor {
 public:
  void start(const store::InMemoryGraph& graph, std::uint64_t node, store::Direction direction,
             const store::TypeFilter& filter) {
    graph_ = &graph;
    node_ = node;
    filter_ = &filter;
    any_ = filter.kind() == store::TypeFilter::Kind::Any;
    direction_ = direction;
    side_ = Side::Done;
    if (graph.node_blob(node) == nullptr || filter.kind() == store::TypeFilter::Kind::Nothing) return;
    if (direction != store::Direction::Left) {
      if (const store::AdjList* out = graph.adjacency(node, store::AdjacencySide::Outgoing)) {
        it_ = out->iter();
        side_ = Side::Outgoing;
        return;
      }
    }
    open_incoming();
  }

  // The next entry's neighbour and relationship; false at the end.
  bool next(std::uint64_t& neighbour, std::uint64_t& rel) {
    while (side_ != Side::Done) {
      if (it_ == std::default_sentinel) {
        if (side_ == Side::Outgoing) {
          open_incoming();
        } else {
          side_ = Side::Done;
        }
        continue;
      }
      const store::AdjEntry e = *it_;
      ++it_;
      if (side_ == Side::Incoming && direction_ == store::Direction::Undirected && e.neighbour == node_) {
        continue;
      }
      if (!any_ && !filter_->matches(e.type_id)) continue;
      neighbour = e.neighbour;
      rel = e.relationship;
      return true;
    }
    return false;
  }

 private:
  enum class Side : std::uint8_t { Outgoing, Incoming, Done };

  void open_incoming() {
    side_ = Side::Done;
    if (direction_ == store::Direction::Right) return;
    if (const store::AdjList* in = graph_->adjacency(node_, store::AdjacencySide::Incoming)) {
      it_ = in->iter();
      side_ = Side::Incoming;
    }
  }

  const store::InMemoryGraph* graph_ = nullptr;
  const store::TypeFilter* filter_ = nullptr;
  std::uint64_t node_ = 0;
  store::AdjIter it_;
  store::Direction direction_ = store::Direction::Right;
  Side side_ = Side::Done;
  bool any_ = true;
};

// The candidates of an unbound node pattern, one per call, in the order
// NodeIdList::for_each gives them; read a few at a time from an indexable
// list, or slot by slot for every node.
class NodeCursor {
 public:
  void start(const store::InMemoryGraph& graph, NodeIdList ids) {
    graph_ = &graph;
    all_ = !ids.indexable() && ids.size() != 0;
    ids_ = std::move(ids);
    pos_ = 0;
    end_ = all_ ? graph.node_slot_count() : ids_.size();
    buffer_.clear();
    at_ = 0;
  }

  // Lets go of the list (and what it owns).
  void clear() {
    ids_ = NodeIdList::none();
    all_ = false;
    pos_ = end_ = 0;
    buffer_.clear();
    at_ = 0;
  }

  bool next(std::uint64_t& id) {
    if (all_) {
      while (pos_ < end_) {
        const std::uint64_t candidate = pos_++;
        if (graph_->node_blob(candidate) != nullptr) {
          id = candidate;
          return true;
        }
      }
      return false;
    }
    if (at_ == buffer_.size()) {
      if (pos_ >= end_) return false;
      buffer_.clear();
      at_ = 0;
      const std::uint64_t upto = std::min(end_, pos_ + kBatch);
      ids_.for_each_span_in(pos_, upto, [&](std::span<const std::uint64_t> span) {
        buffer_.insert(buffer_.end(), span.begin(), span.end());
      });
      pos_ = upto;
      if (buffer_.empty()) return false;
    }
    id = buffer_[at_++];
    return true;
  }

 private:
  static constexpr std::uint64_t kBatch = 64;
  const store::InMemoryGraph* graph_ = nullptr;
  NodeIdList ids_ = NodeIdList::none();
  bool all_ = false;
  std::uint64_t pos_ = 0;
  std::uint64_t end_ = 0;
  std::vector<std::uint64_t> buffer_;
  std::size_t at_ = 0;
};

class Matcher {
 public:
  // `any_order`: the caller only asks whether a match exists, so matches
  // may come in any order: a chain may then be walked from whichever end
  // has fewer candidates. `readers`: the expressions evaluated on the
  // matches (the condition, the collected expression).
  Matcher(const EvalContext& ctx, const std::vector<ResolvedPatternPart>& parts, bool any_order,
          std::initializer_list<const ResolvedExpr*> readers)
      : ctx_(ctx),
        graph_(ctx.store),
        parts_(parts),
        any_order_(any_order),
        scratch_(take_scratch()),
        shapes_(scratch_->shapes),
        levels_(scratch_->levels),
        used_(scratch_->used) {
    std::size_t count = 0;
    bool named = false;
    for (const ResolvedPatternPart& part : parts) {
      count += 1 + forward(part.element).steps->size();
      named = named || part.binding.has_value();
    }
    named_ = named;
    if (levels_.size() < count) levels_.resize(count);
    if (shapes_.size() < parts.size()) shapes_.resize(parts.size());
    count_ = count;
    std::size_t at = 0;
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
      const Shape shape = forward(parts[p].element);
      for (std::uint32_t k = 0; k <= shape.steps->size(); ++k, ++at) {
        levels_[at].part = p;
        levels_[at].k = k;
      }
      if (count_ <= kShortPattern) continue;
      note_var(parts[p].binding);
      note_var(shape.head.var);
      for (const ResolvedChain& step : *shape.steps) {
        note_var(step.rel.var);
        note_var(step.node.var);
      }
    }
    if (named) {
      for (std::size_t l = 0; l < count_; ++l) {
        const Level& level = levels_[l];
        const bool last = l + 1 == count_ || levels_[l + 1].part != level.part;
        levels_[l].path = last ? parts[level.part].binding : std::nullopt;
      }
    }
    note_unread_walks(readers);
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher() { give_back(std::move(scratch_)); }

  // Calls on_match(row) -> bool (true to go on) for each match, in order,
  // with `row` binding the pattern's variables; on return `row` may hold
  // some of them still.
  template <class OnMatch>
  void run(Row& row, OnMatch&& on_match) {
    if (named_) {
      run_levels<true>(row, on_match);
    } else {
      run_levels<false>(row, on_match);
    }
  }

 private:
  enum class Step : std::uint8_t { Found, Done, Stop };

  // The match loop; `Named` when some part has a path variable, whose path
  // is bound as the part's last level finds a match and emptied as it goes
  // on (a pattern without one pays nothing for it).
  template <bool Named, class OnMatch>
  void run_levels(Row& row, OnMatch& on_match) {
    if (count_ == 0) {
      on_match(row);
      return;
    }
    // Every slot a long match binds exists from the start: binding and
    // emptying them then never moves the row's slots (a short one moves
    // them a few times at most).
    if (lowest_var_ <= highest_var_) {
      row.ensure_slot(VarId(lowest_var_));
      row.ensure_slot(VarId(highest_var_));
    }
    std::size_t at = 0;
    if (!enter(at, row)) return;
    while (true) {
      if constexpr (Named) {
        if (levels_[at].path) row.empty_slot(*levels_[at].path);
      }
      switch (advance(at, row)) {
        case Step::Stop:
          return;
        case Step::Done:
          if (at == 0) return;
          --at;
          break;
        case Step::Found:
          if constexpr (Named) {
            if (levels_[at].path) bind_path(levels_[at], row);
          }
          if (at + 1 == count_) {
            if (!on_match(row)) return;
          } else {
            ++at;
            if (!enter(at, row)) return;
          }
          break;
      }
    }
  }

  // A part as it is walked: its first node and the steps from it.
  struct Shape {
    NodeSpec head;
    const std::vector<ResolvedChain>* steps = nullptr;
  };

  // A variable-length step being walked: the nodes of the walk so far, each
  // with its adjacency cursor, and the walk's relationships.
  struct Walk {
    struct At {
      std::uint64_t node = 0;
      // 0: the walk to here is still to be offered; 1: the walk goes on
      // from here unless it may not; 2: the cursor runs.
      std::uint8_t phase = 0;
      AdjCursor adjacent;
    };
    std::uint64_t min = 1;
    std::uint64_t max = 100;
    store::Direction direction = store::Direction::Right;
    std::optional<std::vector<std::uint64_t>> bound_rels;
    std::vector<std::uint64_t> path;
    std::vector<At> stack;
    // A walk bound as a path: the walk to each node of `stack`, each one
    // step longer than the one before it and sharing its ids.
    bool as_path = false;
    std::vector<ZelkPath> paths;
  };

  // The state of one node or step of the pattern.
  struct Level {
    std::uint32_t part = 0;
    // 0 for the part's first node, k for its k-th step.
    std::uint32_t k = 0;
    // Nothing (more) to try.
    bool empty = false;
    // Whether the step binds its relationship / node variable (empty when
    // the level was entered), and whether a match's bindings are in place.
    bool binds_rel = false;
    bool binds_node = false;
    bool holds = false;
    // The last level of a part with a path variable: the variable, bound to
    // the part's path while the level holds a match and empty otherwise.
    // Set for every level of a pattern with a path variable, and read only
    // then.
    std::optional<VarId> path;
    // A first node bound by the row: the one candidate; else the
    // candidates.
    std::optional<std::uint64_t> bound;
    std::unique_ptr<NodeCursor> nodes;
    // A step: its type filter, cursor and constraints.
    store::TypeFilter filter = store::TypeFilter::any();
    AdjCursor adjacent;
    std::optional<std::uint64_t> target;
    std::optional<std::uint64_t> only_rel;
    std::unique_ptr<Walk> walk;
  };

  // What a match works in: one state per node and step of the pattern, the
  // shape of each part, the relationships in use. Kept per thread for the
  // next match, so that a match per row allocates nothing; a match inside
  // another's property map or condition takes one of its own.
  struct Scratch {
    std::vector<Level> levels;
    std::vector<Shape> shapes;
    UsedRels used;
  };
  // Patterns of at most this many nodes and steps bind their slots as they
  // come; those whose scratch is kept for the next match.
  static constexpr std::size_t kShortPattern = 8;
  static constexpr std::size_t kKeptScratches = 4;
  static constexpr std::size_t kKeptWalk = 256;
  static thread_local std::vector<std::unique_ptr<Scratch>> kept_;

  static std::unique_ptr<Scratch> take_scratch() {
    if (kept_.empty()) return std::make_unique<Scratch>();
    std::unique_ptr<Scratch> scratch = std::move(kept_.back());
    kept_.pop_back();
    return scratch;
  }
  static void give_back(std::unique_ptr<Scratch> scratch) {
    if (scratch->levels.size() > kShortPattern || kept_.size() >= kKeptScratches) return;
    scratch->used.clear();
    for (Level& level : scratch->levels) {
      if (level.nodes) level.nodes->clear();
      if (level.walk && level.walk->stack.capacity() > kKeptWalk) level.walk.reset();
    }
    try {
      kept_.push_back(std::move(scratch));
    } catch (const std::bad_alloc&) {
      // No room to keep it (a matcher's destructor gives it back): freed.
    }
  }

  static Shape forward(const ResolvedPatternElement& e) {
    static const std::vector<ResolvedChain> kNoSteps;
    if (const auto* n = e.get_if<ResolvedPatternElement::Node>()) {
      return Shape{NodeSpec{n->var, &n->labels, &n->properties}, &kNoSteps};
    }
    if (const auto* c = e.get_if<ResolvedPatternElement::NodeChain>()) {
      return Shape{spec_of(c->head), &c->chain};
    }
    const auto& s = *e.get_if<ResolvedPatternElement::ShortestPath>();
    return Shape{spec_of(s.head), &s.chain};
  }

  void note_var(const std::optional<VarId>& var) noexcept {
    if (!var) return;
    lowest_var_ = std::min(lowest_var_, var->value);
    highest_var_ = std::max(highest_var_, var->value);
  }

  // Notes the variable-length steps whose relationship variable nothing
  // but its part's path reads: no reader, no property map of the pattern
  // and no other element of it names the variable (an anonymous step's, the
  // one of COUNT { (a)-[:R*]->() }). Such a walk binds no list, which would
  // cost every match the walk's length: in an unnamed part it binds nothing,
  // in a named one the walk as a path, which shares the path one step
  // shorter; the walk itself is extended a step at a time.
  void note_unread_walks(std::initializer_list<const ResolvedExpr*> readers) {
    std::vector<std::pair<VarId, bool>> walks;
    for (const ResolvedPatternPart& part : parts_) {
      for (const ResolvedChain& step : *forward(part.element).steps) {
        if (step.rel.range && step.rel.var) walks.emplace_back(*step.rel.var, part.binding.has_value());
      }
    }
    if (walks.empty()) return;
    std::map<VarId, std::uint32_t> named;
    std::set<VarId> read;
    const auto name = [&](const std::optional<VarId>& var) {
      if (var) ++named[*var];
    };
    const auto node = [&](const auto& n) {
      name(n.var);
      if (n.properties) n.properties->collect_vars(read);
    };
    for (const ResolvedPatternPart& part : parts_) {
      name(part.binding);
      const Shape shape = forward(part.element);
      if (const auto* n = part.element.get_if<ResolvedPatternElement::Node>()) {
        node(*n);
        continue;
      }
      const auto* c = part.element.get_if<ResolvedPatternElement::NodeChain>();
      const auto* sp = part.element.get_if<ResolvedPatternElement::ShortestPath>();
      node(c != nullptr ? c->head : sp->head);
      for (const ResolvedChain& step : *shape.steps) {
        name(step.rel.var);
        if (step.rel.properties) step.rel.properties->collect_vars(read);
        node(step.node);
      }
    }
    for (const ResolvedExpr* reader : readers) {
      if (reader != nullptr) reader->collect_vars(read);
    }
    for (const auto& [v, in_named_part] : walks) {
      if (named[v] == 1 && !read.contains(v)) (in_named_part ? path_walks_ : unread_walks_).push_back(v);
    }
  }
  bool unread_walk(VarId v) const {
    return std::find(unread_walks_.begin(), unread_walks_.end(), v) != unread_walks_.end();
  }
  bool path_walk(VarId v) const { return std::find(path_walks_.begin(), path_walks_.end(), v) != path_walks_.end(); }

  const ResolvedChain& step_of(const Level& level) const {
    return (*shapes_[level.part].steps)[level.k - 1];
  }
  // The variable of the node the level's step starts from.
  std::optional<VarId> prev_of(const Level& level) const {
    const Shape& shape = shapes_[level.part];
    return level.k == 1 ? shape.head.var : (*shape.steps)[level.k - 2].node.var;
  }

  // Sets the level up for the row as the levels before it left it; false
  // to stop the match.
  bool enter(std::size_t at, Row& row) {
    Level& level = levels_[at];
    level.empty = false;
    level.holds = false;
    level.binds_rel = false;
    level.binds_node = false;
    if (level.k == 0) {
      if (!eval_tick()) return false;
      choose_shape(level.part, row);
      enter_node(level, row);
    } else if (step_of(level).rel.range) {
      enter_walk(level, row);
    } else {
      enter_hop(level, row);
    }
    return true;
  }

  // Finds the level's next match and binds it; Done when there is none
  // (its bindings then undone), Stop to stop the match.
  Step advance(std::size_t at, Row& row) {
    Level& level = levels_[at];
    if (level.holds) release(level, row);
    if (level.empty) return Step::Done;
    if (level.k == 0) return next_node(level, row);
    if (step_of(level).rel.range) return next_walk(level, row);
    return next_hop(level, row);
  }

  // Binds the path of the level's part, which the level completes: its
  // nodes and relationships as the part's variables hold them, in written
  // order whichever way the part was walked (a named part binds every
  // relationship, those written without brackets too).
  void bind_path(const Level& level, Row& row) {
    const Shape written = forward(parts_[level.part].element);
    ZelkPath path;
    const ZelkValue* head = written.head.var ? row.get(*written.head.var) : nullptr;
    if (head == nullptr || !head->is_node()) return;
    path.nodes.push_back(head->node_id());
    for (const ResolvedChain& step : *written.steps) {
      if (!step.rel.var || !step.node.var ||
          !append_path_step(path, row.get(*step.rel.var), row.get(*step.node.var), graph_)) {
        return;
      }
    }
    row.insert(*level.path, ZelkValue(std::move(path)));
  }

  // Empties the slots the level's current match bound and frees its
  // relationship.
  void release(Level& level, Row& row) {
    level.holds = false;
    if (level.k == 0) {
      if (level.binds_node) row.empty_slot(*shapes_[level.part].head.var);
      return;
    }
    const ResolvedChain& step = step_of(level);
    if (level.binds_rel) row.empty_slot(*step.rel.var);
    if (level.binds_node) row.empty_slot(*step.node.var);
    if (!step.rel.range) used_.pop();
  }

  // The shape the part is walked in for this row: from its last node when
  // the caller takes any order and that end is better.
  void choose_shape(std::uint32_t p, const Row& row) {
    const ResolvedPatternElement& e = parts_[p].element;
    shapes_[p] = forward(e);
    if (!any_order_) return;
    const auto* c = e.get_if<ResolvedPatternElement::NodeChain>();
    if (c == nullptr || !better_from_tail(c->head, c->chain, row)) return;
    if (reversed_.empty()) reversed_.resize(parts_.size());
    if (!reversed_[p]) {
      reversed_[p] = std::make_unique<Reversed>(compiler::reverse_chain(c->head, c->chain));
    }
    shapes_[p] = Shape{spec_of(reversed_[p]->first), &reversed_[p]->second};
  }

  // Whether a chain of single hops is better walked from its last node: that
  // node has fewer candidates than the head (a bound node counts one, a
  // labelled one its label lists, an unlabelled one every node), the head
  // has no property map (which may narrow it through an index), and no
  // property map of the chain can record an error, so that the order in
  // which they are tried cannot change the answer. The same relationships
  // and nodes match either way round.
  bool better_from_tail(const ResolvedNode& head, const std::vector<ResolvedChain>& steps,
                        const Row& row) const {
    if (steps.empty() || head.properties) return false;
    for (const ResolvedChain& step : steps) {
      if (step.rel.range || !evaluation_cannot_fail(step.rel.properties) ||
          !evaluation_cannot_fail(step.node.properties)) {
        return false;
      }
    }
    return candidate_estimate(steps.back().node, row) < candidate_estimate(head, row);
  }

  // How many nodes the node pattern would start from.
  std::uint64_t candidate_estimate(const ResolvedNode& pattern, const Row& row) const {
    if (pattern.var) {
      if (const ZelkValue* bound = row.get(*pattern.var)) {
        if (bound->is_null()) return 0;
        if (bound->is_node()) return 1;
      }
    }
    for (const auto& group : pattern.labels) {
      if (group.empty()) continue;
      std::uint64_t n = 0;
      for (const std::string& label : group) {
        auto it = graph_.nodes_by_label().find(label);
        if (it != graph_.nodes_by_label().end()) n += it->second.len();
      }
      return n;
    }
    return graph_.node_count();
  }

  // Whether evaluating the optional property map can record no error: it is
  // absent, a parameter, or a map literal of literals and parameters.
  static bool evaluation_cannot_fail(const std::optional<ResolvedExpr>& expr) {
    if (!expr) return true;
    const auto plain = [](const ResolvedExpr& e) {
      return e.get_if<ResolvedExpr::Literal>() != nullptr ||
             e.get_if<ResolvedExpr::Parameter>() != nullptr;
    };
    if (plain(*expr)) return true;
    const auto* map = expr->get_if<ResolvedExpr::Map>();
    return map != nullptr && std::all_of(map->entries.begin(), map->entries.end(),
                                         [&](const auto& entry) { return plain(entry.second); });
  }

  bool node_fits(std::uint64_t id, const LabelGroups& labels,
                 const std::optional<ResolvedExpr>& properties, const Row& row) {
    auto fits = graph_.with_node(id, [&](const store::NodeRef& n) {
      return node_matches_label_groups(n.labels(), labels) &&
             properties_match(n.properties(), properties, row, ctx_);
    });
    return fits.value_or(false);
  }

  bool rel_fits(std::uint64_t rel, const ResolvedChain& step, const Row& row) {
    if (!step.rel.properties) return true;
    auto r = graph_.rel_at(rel);
    return r && properties_match(r->properties(), step.rel.properties, row, ctx_);
  }

  // What the row holds at a node variable of the step: nothing to match
  // (Null, or another kind, whose error is recorded), a node to reach, or
  // nothing bound (the level binds the variable).
  enum class Slot : std::uint8_t { Unbound, Bound, Refused };
  Slot node_slot(const std::optional<VarId>& var, const Row& row, std::optional<std::uint64_t>& id) {
    if (!var) return Slot::Unbound;
    const ZelkValue* v = row.get(*var);
    if (v == nullptr) return Slot::Unbound;
    if (v->is_node()) {
      id = v->node_id();
      return Slot::Bound;
    }
    if (!v->is_null()) set_eval_failure(expected_node_error(*var, *v));
    return Slot::Refused;
  }

  // The node the step starts from; nothing when the row holds no live node.
  std::optional<std::uint64_t> source(std::optional<VarId> prev, const Row& row) const {
    if (!prev) return std::nullopt;
    const ZelkValue* v = row.get(*prev);
    if (v == nullptr || !v->is_node() || graph_.node_blob(v->node_id()) == nullptr) return std::nullopt;
    return v->node_id();
  }

  void enter_node(Level& level, const Row& row) {
    const NodeSpec& pattern = shapes_[level.part].head;
    level.bound.reset();
    switch (node_slot(pattern.var, row, level.bound)) {
      case Slot::Refused:
        level.empty = true;
        return;
      case Slot::Bound:
        return;
      case Slot::Unbound:
        break;
    }
    level.binds_node = pattern.var.has_value();
    std::optional<ZelkValue> props;
    if (*pattern.properties) props = eval_expr(**pattern.properties, row, ctx_);
    if (!level.nodes) level.nodes = std::make_unique<NodeCursor>();
    if (props && props->is_map() && !std::as_const(*props).as_map().empty()) {
      const auto& first = *std::as_const(*props).as_map().begin();
      level.nodes->start(graph_, indexed_node_property_candidates(graph_, *pattern.labels, first.first,
                                                                  first.second).ids);
      return;
    }
    const LabelGroups& labels = *pattern.labels;
    auto group = std::find_if(labels.begin(), labels.end(), [](const auto& g) { return !g.empty(); });
    level.nodes->start(graph_, group != labels.end() ? group_candidates(graph_, *group)
                                                     : NodeIdList::all(graph_));
  }

  Step next_node(Level& level, Row& row) {
    const NodeSpec& pattern = shapes_[level.part].head;
    if (level.bound) {
      level.empty = true;
      return node_fits(*level.bound, *pattern.labels, *pattern.properties, row) ? Step::Found : Step::Done;
    }
    std::uint64_t id = 0;
    while (level.nodes->next(id)) {
      if (!eval_tick()) return Step::Stop;
      if (!node_fits(id, *pattern.labels, *pattern.properties, row)) continue;
      if (level.binds_node) bind_node(row, *pattern.var, id);
      level.holds = true;
      return Step::Found;
    }
    level.empty = true;
    return Step::Done;
  }

  // Reads the step's source and the row's bindings of its variables; false
  // when the step can match nothing.
  bool enter_step(Level& level, const Row& row, std::optional<std::uint64_t>& src) {
    const ResolvedChain& step = step_of(level);
    src = source(prev_of(level), row);
    if (!src) return false;
    level.target.reset();
    switch (node_slot(step.node.var, row, level.target)) {
      case Slot::Refused: return false;
      case Slot::Bound: break;
      case Slot::Unbound: level.binds_node = step.node.var.has_value(); break;
    }
    level.filter = graph_.type_filter(step.rel.types);
    return true;
  }

  void enter_hop(Level& level, const Row& row) {
    const ResolvedChain& step = step_of(level);
    std::optional<std::uint64_t> src;
    level.empty = !enter_step(level, row, src);
    if (level.empty) return;
    level.only_rel.reset();
    if (const ZelkValue* v = step.rel.var ? row.get(*step.rel.var) : nullptr) {
      if (v->is_relationship()) {
        level.only_rel = v->rel_id();
      } else {
        // Null, or the list a variable-length step of this pattern bound.
        if (!v->is_null()) set_eval_failure(expected_relationship_error(*step.rel.var, *v));
        level.empty = true;
        return;
      }
    } else {
      level.binds_rel = step.rel.var.has_value();
    }
    level.adjacent.start(graph_, *src, to_store_direction(step.rel.direction), level.filter);
  }

  Step next_hop(Level& level, Row& row) {
    const ResolvedChain& step = step_of(level);
    std::uint64_t neighbour = 0;
    std::uint64_t rel = 0;
    while (level.adjacent.next(neighbour, rel)) {
      if (!eval_tick()) return Step::Stop;
      if (level.target && *level.target != neighbour) continue;
      if (level.only_rel && *level.only_rel != rel) continue;
      if (used_.contains(rel)) continue;
      if (!node_fits(neighbour, step.node.labels, step.node.properties, row) || !rel_fits(rel, step, row)) {
        continue;
      }
      if (level.binds_rel) bind_relationship(row, *step.rel.var, rel);
      if (level.binds_node) bind_node(row, *step.node.var, neighbour);
      used_.push(rel);
      level.holds = true;
      return Step::Found;
    }
    level.empty = true;
    return Step::Done;
  }

  void enter_walk(Level& level, const Row& row) {
    const ResolvedChain& step = step_of(level);
    std::optional<std::uint64_t> src;
    level.empty = !enter_step(level, row, src);
    if (level.empty) return;
    if (!level.walk) level.walk = std::make_unique<Walk>();
    Walk& walk = *level.walk;
    walk.bound_rels.reset();
    walk.as_path = false;
    if (const ZelkValue* v = step.rel.var ? row.get(*step.rel.var) : nullptr) {
      if (!v->is_list()) {
        // Null, or the relationship a single step of this pattern bound.
        if (!v->is_null()) set_eval_failure(expected_relationship_error(*step.rel.var, *v));
        level.empty = true;
        return;
      }
      // A list is the one walk it spells out; a list holding anything but
      // relationships spells out none.
      walk.bound_rels.emplace();
      for (const ZelkValue& x : v->as_list()) {
        if (!x.is_relationship()) {
          level.empty = true;
          return;
        }
        walk.bound_rels->push_back(x.rel_id());
      }
    } else {
      level.binds_rel = step.rel.var.has_value() && !unread_walk(*step.rel.var);
      walk.as_path = level.binds_rel && path_walk(*step.rel.var);
    }
    walk.min = step.rel.range->start.value_or(1);
    walk.max = step.rel.range->end.value_or(100);
    walk.direction = to_store_direction(step.rel.direction);
    walk.path.clear();
    walk.stack.clear();
    walk.stack.push_back(Walk::At{*src, 0, {}});
    walk.paths.clear();
    if (walk.as_path) {
      walk.paths.emplace_back();
      walk.paths.back().nodes.push_back(*src);
    }
  }

  // Leaves the walk's last node, and the relationship that led there.
  void walk_back(Walk& walk) {
    walk.stack.pop_back();
    if (walk.as_path) walk.paths.pop_back();
    if (!walk.stack.empty()) {
      walk.path.pop_back();
      used_.pop();
    }
  }

  // The walks of the step depth-first in pre-order: a walk is offered
  // before its extensions, siblings in adjacency order. Relationships are
  // unique within the walk and against the match's other steps; nodes may
  // repeat.
  Step next_walk(Level& level, Row& row) {
    const ResolvedChain& step = step_of(level);
    Walk& walk = *level.walk;
    while (!walk.stack.empty()) {
      Walk::At& top = walk.stack.back();
      if (top.phase == 0) {
        top.phase = 1;
        if (walk.path.size() >= walk.min && walk_fits(level, top.node, row)) {
          if (walk.as_path) {
            // Sealed: the walk goes on extending its ids in place.
            row.insert(*step.rel.var, ZelkValue(walk.paths.back().sealed()));
          } else if (level.binds_rel) {
            ZelkValue::List rels;
            rels.reserve(walk.path.size());
            for (std::uint64_t r : walk.path) rels.push_back(ZelkValue::relationship(r));
            row.insert(*step.rel.var, ZelkValue(std::move(rels)));
          }
          if (level.binds_node) bind_node(row, *step.node.var, top.node);
          level.holds = true;
          return Step::Found;
        }
        continue;
      }
      if (top.phase == 1) {
        if (walk.path.size() >= walk.max || eval_tripped()) {
          if (eval_tripped()) return Step::Stop;
          walk_back(walk);
          continue;
        }
        if (!eval_tick()) return Step::Stop;
        // A walk that must equal a bound list only follows that list.
        if (graph_.node_blob(top.node) == nullptr ||
            level.filter.kind() == store::TypeFilter::Kind::Nothing ||
            (walk.bound_rels && walk.path.size() >= walk.bound_rels->size())) {
          walk_back(walk);
          continue;
        }
        top.adjacent.start(graph_, top.node, walk.direction, level.filter);
        top.phase = 2;
      }
      std::uint64_t neighbour = 0;
      std::uint64_t rel = 0;
      bool deeper = false;
      while (top.adjacent.next(neighbour, rel)) {
        if (used_.contains(rel)) continue;
        if (walk.bound_rels && (*walk.bound_rels)[walk.path.size()] != rel) continue;
        if (!rel_fits(rel, step, row)) continue;
        walk.path.push_back(rel);
        used_.push(rel);
        deeper = true;
        break;
      }
      if (deeper) {
        walk.stack.push_back(Walk::At{neighbour, 0, {}});
        if (walk.as_path) {
          ZelkPath longer = walk.paths.back();
          longer.rels.push_back(rel);
          longer.nodes.push_back(neighbour);
          walk.paths.push_back(std::move(longer));
        }
      } else {
        walk_back(walk);
      }
    }
    level.empty = true;
    return Step::Done;
  }

  // Whether the walk so far, ending at `end`, is one the step admits.
  bool walk_fits(const Level& level, std::uint64_t end, const Row& row) {
    const ResolvedChain& step = step_of(level);
    const Walk& walk = *level.walk;
    if (level.target && *level.target != end) return false;
    if (walk.bound_rels && *walk.bound_rels != walk.path) return false;
    return node_fits(end, step.node.labels, step.node.properties, row);
  }

  using Reversed = std::pair<ResolvedNode, std::vector<ResolvedChain>>;

  const EvalContext& ctx_;
  const store::InMemoryGraph& graph_;
  const std::vector<ResolvedPatternPart>& parts_;
  bool any_order_ = false;
  // Some part has a path variable.
  bool named_ = false;
  std::unique_ptr<Scratch> scratch_;
  // Per part, the shape it is walked in for the current row, and its
  // reversed chain once one was needed.
  std::vector<Shape>& shapes_;
  std::vector<std::unique_ptr<Reversed>> reversed_;
  // The first count_ are this pattern's.
  std::vector<Level>& levels_;
  std::size_t count_ = 0;
  UsedRels& used_;
  std::uint32_t lowest_var_ = ~std::uint32_t{0};
  std::uint32_t highest_var_ = 0;
  std::vector<VarId> unread_walks_;
  std::vector<VarId> path_walks_;
};

thread_local std::vector<std::unique_ptr<Matcher::Scratch>> Matcher::kept_;

// Whether every variable of the pattern that the row already binds holds a
// value of its kind: a node variable a node, a single-hop relationship
// variable a relationship, a variable-length one a list, or any of them
// Null (which matches nothing). The row binds only what the subquery reads
// from the outer row, and a value of another kind there is the error the
// same pattern raises in a MATCH; it is recorded in the evaluation error
// slot and the match does not run.
bool outer_bindings_fit(const analyzer::ResolvedPattern& pattern, const Row& row) {
  const auto node_fits = [&](const std::optional<VarId>& var) {
    const ZelkValue* v = var ? row.get(*var) : nullptr;
    if (v == nullptr || v->is_node() || v->is_null()) return true;
    set_eval_failure(expected_node_error(*var, *v));
    return false;
  };
  const auto chain_fits = [&](const ResolvedNode& head, const std::vector<ResolvedChain>& steps) {
    if (!node_fits(head.var)) return false;
    for (const ResolvedChain& step : steps) {
      if (const ZelkValue* v = step.rel.var ? row.get(*step.rel.var) : nullptr) {
        const bool fits = v->is_null() || (step.rel.range ? v->is_list() : v->is_relationship());
        if (!fits) {
          set_eval_failure(expected_relationship_error(*step.rel.var, *v));
          return false;
        }
      }
      if (!node_fits(step.node.var)) return false;
    }
    return true;
  };
  for (const ResolvedPatternPart& part : pattern.parts) {
    const ResolvedPatternElement& e = part.element;
    bool fits = true;
    if (const auto* n = e.get_if<ResolvedPatternElement::Node>()) {
      fits = node_fits(n->var);
    } else if (const auto* c = e.get_if<ResolvedPatternElement::NodeChain>()) {
      fits = chain_fits(c->head, c->chain);
    } else {
      const auto& p = *e.get_if<ResolvedPatternElement::ShortestPath>();
      fits = chain_fits(p.head, p.chain);
    }
    if (!fits) return false;
  }
  return true;
}

// A comprehension of a shortest path collects, as MATCH returns them, the
// shortest of the matches its condition keeps for each pair of end nodes
// (the first found, or all of that length), in the order their pairs were
// first found; the part's path variable holds the path they are judged by.
[[gnu::noinline]] ZelkValue collect_shortest(const ResolvedExpr::PatternComprehension& e, const Row& row,
                                             const EvalContext& ctx) {
  Row start = scoped_row(row, e.reads);
  if (!outer_bindings_fit(e.pattern, start)) return ZelkValue();
  PairShortestSink shortest(*e.pattern.parts.front().binding, *e.shortest_all);
  Matcher matcher(ctx, e.pattern.parts, false, {e.where_ ? &*e.where_ : nullptr, &*e.map_expr});
  matcher.run(start, [&](const Row& r) {
    if (e.where_) {
      if (!eval_tick()) return false;
      if (!eval_expr(*e.where_, r, ctx).is_truthy()) return true;
    }
    shortest.offer(r);
    return true;
  });
  ZelkValue::List out;
  if (!eval_tripped()) {
    FunctionSink collect([&](Row& r) {
      if (!eval_tick()) return Step::Stop;
      out.push_back(eval_expr(*e.map_expr, r, ctx));
      return Step::Kept;
    });
    shortest.finish(collect);
  }
  if (eval_tripped()) return ZelkValue();
  return ZelkValue(std::move(out));
}

}  // namespace

ZelkValue match_exists_subquery(const ResolvedExpr::ExistsSubquery& e, const Row& row,
                                const EvalContext& ctx) {
  if (e.pattern.parts.empty()) {
    if (!e.where_) return ZelkValue(true);
    if (!eval_tick()) return ZelkValue(false);
    const ZelkValue v = eval_expr(*e.where_, row, ctx);
    return ZelkValue(v.is_bool() ? v.as_bool() : !v.is_null());
  }
  Row start = scoped_row(row, e.reads);
  if (!outer_bindings_fit(e.pattern, start)) return ZelkValue();
  bool found = false;
  // Without a condition only whether some match exists counts.
  Matcher matcher(ctx, e.pattern.parts, !e.where_, {e.where_ ? &*e.where_ : nullptr});
  matcher.run(start, [&](const Row& r) {
    if (!e.where_) {
      found = true;
      return false;
    }
    if (!eval_tick()) return false;
    if (eval_expr(*e.where_, r, ctx).is_truthy()) {
      found = true;
      return false;
    }
    return true;
  });
  if (eval_tripped()) return ZelkValue();
  return ZelkValue(found);
}

ZelkValue match_pattern_comprehension(const ResolvedExpr::PatternComprehension& e, const Row& row,
                                      const EvalContext& ctx) {
  if (e.shortest_all) [[unlikely]] return collect_shortest(e, row, ctx);
  Row start = scoped_row(row, e.reads);
  if (!outer_bindings_fit(e.pattern, start)) return ZelkValue();
  ZelkValue::List out;
  Matcher matcher(ctx, e.pattern.parts, false, {e.where_ ? &*e.where_ : nullptr, &*e.map_expr});
  matcher.run(start, [&](const Row& r) {
    if (e.where_) {
      if (!eval_tick()) return false;
      if (!eval_expr(*e.where_, r, ctx).is_truthy()) return true;
    }
    if (!eval_tick()) return false;
    out.push_back(eval_expr(*e.map_expr, r, ctx));
    return true;
  });
  if (eval_tripped()) return ZelkValue();
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor
