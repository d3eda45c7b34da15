// The search for the matches of a MERGE chain pattern for one row.
//
// The search from the head (ChainWalk::from_head) takes the head's
// candidates in candidate order and walks the chain depth first from each
// along the store's adjacency order. Its order defines the order of the
// matches: the first one is the row MERGE keeps, the others follow it.
//
// A head the row does not bind, ahead of a node it does bind, makes that
// search cost all the head's candidates and all their relationships of the
// first step: `MERGE (p:Port {port: 80})<-[:EXPOSES]-(i)` for each of n
// interfaces walks the one Port's growing list of n relationships, or the
// n Ports 80 the earlier rows made. So the search may start at a bound
// node of the chain instead (the pivot: of those, the one with the fewest
// relationship bytes on the side its step leads back to), when that walk
// is the cheaper: when the head's candidates, estimated from their label's
// count and the distinct values of the looked-up key, would cost more
// than it, or, looked up, hold more relationship bytes on their side; or,
// for a bound head, when its lists hold more bytes. The search then walks
// the steps back to the head (ChainWalk::from_pivot), then on from the
// pivot to the chain's end as the search from the head does, and puts the
// matches in the order the search from the head finds them (MatchOrder).
// Both searches test the same nodes and relationships with the same tests,
// so they find the same matches; only the walk differs. The walk from the
// pivot needs the property maps before it binds the variables they might
// read, so a pattern whose map reads one of its own unbound variables
// (`(a)-[:R]->(b {k: a.k})`) is searched from the head.
#include "executor/write/merge_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "executor/read/match/expand.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"

namespace zelk::executor {

using compiler::LabelGroups;
using analyzer::ResolvedChain;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;

namespace {

constexpr double kTwoTo53 = 9007199254740992.0;

// What one head candidate costs the search from the head besides its
// relationships (a node read and a walk), counted as bytes of adjacency.
constexpr std::uint64_t kCandidateCost = 16;

// The key and the stored values a node candidate lookup probes: the first
// entry of the map, in key order, whose value can be looked up (a number
// under its integer and its float form).
struct Probe {
  std::string_view key;
  std::array<store::PropertyValue, 2> values;
  std::size_t count = 0;
  void add(store::PropertyValue v) { values[count++] = std::move(v); }
  std::span<const store::PropertyValue> forms() const { return {values.data(), count}; }
};

std::optional<Probe> first_probe(const PatternMap& properties) {
  if (!properties || !properties->is_map()) return std::nullopt;
  for (const auto& [key, value] : properties->as_map()) {
    Probe probe{key, {}, 0};
    if (value.is_bool()) {
      probe.add(store::PropertyValue(value.as_bool()));
    } else if (value.is_int()) {
      probe.add(store::PropertyValue(value.as_int()));
      probe.add(store::PropertyValue(static_cast<double>(value.as_int())));
    } else if (value.is_float()) {
      const double f = value.as_float();
      if (!std::isfinite(f) || std::fabs(f) >= kTwoTo53) continue;
      probe.add(store::PropertyValue(f));
      if (std::trunc(f) == f) probe.add(store::PropertyValue(static_cast<std::int64_t>(f)));
    } else if (value.is_string()) {
      probe.add(store::PropertyValue(value.as_string()));
    } else {
      continue;
    }
    return probe;
  }
  return std::nullopt;
}

// The key of the first Null entry of an evaluated property map (in the
// order a map literal writes its keys), or nothing.
std::optional<std::string_view> first_null_key(const std::optional<ResolvedExpr>& expr,
                                               const PatternMap& props) {
  if (!props || !props->is_map()) return std::nullopt;
  const ValueMap& map = props->as_map();
  if (const auto* literal = expr ? expr->get_if<ResolvedExpr::Map>() : nullptr) {
    for (const auto& entry : literal->entries) {
      const ZelkValue* v = map.find(entry.first);
      if (v != nullptr && v->is_null()) return std::string_view(entry.first);
    }
    return std::nullopt;
  }
  for (const auto& [key, value] : map) {
    if (value.is_null()) return std::string_view(key);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> bound_node(const Row& row, const std::optional<VarId>& var) {
  if (!var) return std::nullopt;
  const ZelkValue* v = row.get(*var);
  if (v == nullptr || !v->is_node()) return std::nullopt;
  return v->node_id();
}

std::optional<std::uint64_t> bound_rel(const Row& row, const std::optional<VarId>& var) {
  if (!var) return std::nullopt;
  const ZelkValue* v = row.get(*var);
  if (v == nullptr || !v->is_relationship()) return std::nullopt;
  return v->rel_id();
}

analyzer::Direction reversed(analyzer::Direction d) noexcept {
  switch (d) {
    case analyzer::Direction::Left: return analyzer::Direction::Right;
    case analyzer::Direction::Right: return analyzer::Direction::Left;
    case analyzer::Direction::Undirected: break;
  }
  return analyzer::Direction::Undirected;
}

// The bytes of the adjacency lists an expansion from the node in the
// direction walks (every type): what the walk costs, read without walking.
std::uint64_t side_bytes(const store::InMemoryGraph& graph, std::uint64_t node,
                         analyzer::Direction d) {
  std::uint64_t bytes = 0;
  if (d != analyzer::Direction::Left) {
    if (const store::AdjList* out = graph.adjacency(node, store::AdjacencySide::Outgoing)) {
      bytes += out->size_bytes();
    }
  }
  if (d != analyzer::Direction::Right) {
    if (const store::AdjList* in = graph.adjacency(node, store::AdjacencySide::Incoming)) {
      bytes += in->size_bytes();
    }
  }
  return bytes;
}

// The evaluated maps of one step: its node's and its relationship's.
struct StepMaps {
  PatternMap node;
  PatternMap rel;
};

// The maps of one step for the row; a Null is refused in the map of a node
// or relationship the row does not bind.
WriteResult eval_step_maps(const ResolvedChain& link, const Row& row, const EvalContext& ctx,
                           StepMaps& out) {
  auto node = bound_node(row, link.node.var)
                  ? eval_pattern_map(link.node.properties, row, ctx)
                  : eval_node_map(link.node.labels, link.node.properties, row, ctx);
  if (!node) return std::unexpected(std::move(node.error()));
  auto rel = eval_pattern_map(link.rel.properties, row, ctx);
  if (!rel) return std::unexpected(std::move(rel.error()));
  if (!bound_rel(row, link.rel.var)) {
    if (auto key = first_null_key(link.rel.properties, *rel)) {
      return std::unexpected(merge_null_property_error(link.rel, *key));
    }
  }
  out.node = std::move(*node);
  out.rel = std::move(*rel);
  return {};
}

// Whether the relationship passes the step's property map (a map that is
// absent or no map puts no condition on it).
bool rel_passes(const store::InMemoryGraph& graph, std::uint64_t rel, const PatternMap& map) {
  return !map || !map->is_map() || relationship_matches_properties(graph, rel, std::as_const(*map).as_map());
}

using Pair = std::pair<std::uint64_t, std::uint64_t>;  // (relationship, node) of one step

// The head-to-pivot part of a match found from a pivot: the head, the
// (relationship, node) of each step up to the pivot's, and where each
// relationship stood in the walk at its step's node.
struct Prefix {
  std::uint64_t head = 0;
  std::vector<Pair> pairs;
  std::vector<std::uint32_t> walk;
};

// A depth-first walk of the chain's steps without recursion (a pattern is
// as long as its statement), on one working row: each step binds what the
// row does not bind yet and unbinds it when it moves on, so the row after
// the walk is the row before it.
//
// The walk from the head takes steps 0, 1, ... forward from a head
// candidate, each step's maps evaluated against the row as far as it is
// bound. The walk from a pivot (the bound node of step `pivot`) takes
// steps pivot, ..., 0 back to the head, against each step's direction,
// then steps pivot + 1, ... forward from the pivot, with every map
// evaluated beforehand. Every test is the same either way: the
// restrictions by bound variables, a relationship used once per pattern,
// the node and relationship maps, and the head's candidates.
//
// Its levels, pairs and taken relationships live in a scratch space the
// thread keeps from walk to walk, so that a MERGE row allocates nothing
// for them once the thread has walked a chain as long.
class ChainWalk {
 public:
  struct Level {
    std::size_t link = 0;
    bool back = false;  // walked from the link's node to the node before it
    std::uint64_t from = 0;
    std::vector<Pair> steps;  // the expansion from `from`
    std::size_t next = 0;
    std::optional<std::uint64_t> only_rel;
    std::optional<std::uint64_t> only_node;
    StepMaps evaluated;  // the step's maps, when evaluated at the step
    bool taken = false;  // a candidate is bound
    bool bound_rel = false;
    bool bound_node = false;
  };
  struct Scratch {
    bool busy = false;
    std::vector<Level> levels;  // levels[0, depth) are in use
    std::vector<Pair> pairs;
    std::vector<std::uint64_t> used;
    std::unordered_set<std::uint64_t> used_set;
    std::vector<std::uint32_t> walks;
  };

  ChainWalk(const store::InMemoryGraph& graph, const EvalContext& ctx, const ResolvedNode& head,
            const std::vector<ResolvedChain>& links, const std::optional<VarId>& binding)
      : graph_(graph), ctx_(ctx), head_node_(head), links_(links), binding_(binding), s_(claim()) {
    s_.pairs.assign(links.size(), Pair{});
  }
  ~ChainWalk() {
    if (&s_ != &thread_scratch()) return;
    // What a long pattern or a node with many relationships took is given
    // back; the room of an everyday walk is kept.
    if (s_.levels.size() > kKeptLevels) s_.levels.resize(kKeptLevels);
    for (Level& level : s_.levels) {
      if (level.steps.capacity() > kKeptSteps) std::vector<Pair>().swap(level.steps);
      level.evaluated = StepMaps{};
    }
    if (s_.pairs.capacity() > kKeptLevels) std::vector<Pair>().swap(s_.pairs);
    if (s_.used.capacity() > kKeptLevels) std::vector<std::uint64_t>().swap(s_.used);
    if (s_.used_set.bucket_count() > kKeptLevels) std::unordered_set<std::uint64_t>().swap(s_.used_set);
    if (s_.walks.capacity() > kKeptLevels) std::vector<std::uint32_t>().swap(s_.walks);
    s_.busy = false;
  }
  ChainWalk(const ChainWalk&) = delete;
  ChainWalk& operator=(const ChainWalk&) = delete;

  // Appends to `found` every match from the head candidate, in walk order.
  WriteResult from_head(Row& row, std::uint64_t head, std::vector<Row>& found) {
    head_ = head;
    const bool bind = head_node_.var && row.get(*head_node_.var) == nullptr;
    if (bind) row.insert(*head_node_.var, ZelkValue::node(head));
    WriteResult done = walk(row, head, found);
    if (bind) row.empty_slot(*head_node_.var);
    return done;
  }

  // Appends to `found` every match through the pivot, with its prefix in
  // `prefixes` (by index, in `prefix_of`). `maps`: every step's maps; the
  // head passes by `heads` (ascending) when given, else by its labels and
  // `head_map`, and is taken as it is when the row binds it.
  WriteResult from_pivot(Row& row, std::size_t pivot, std::uint64_t pivot_node,
                         const std::vector<StepMaps>& maps, const PatternMap& head_map,
                         const std::vector<std::uint64_t>* heads, bool head_bound, std::vector<Row>& found) {
    maps_ = &maps;
    head_map_ = &head_map;
    heads_ = heads;
    head_bound_ = head_bound;
    from_pivot_ = true;
    pivot_ = pivot;
    pivot_node_ = pivot_node;
    s_.walks.assign(pivot + 1, 0);
    if (!merge_node_matches(graph_, pivot_node, links_[pivot].node.labels, maps[pivot].node)) return {};
    return walk(row, pivot_node, found);
  }

  std::vector<Prefix> prefixes;
  std::vector<std::uint32_t> prefix_of;

 private:
  // Held behind a pointer: a loaded module has little static room for
  // thread-local objects.
  static Scratch& thread_scratch() {
    thread_local std::unique_ptr<Scratch> scratch;
    if (!scratch) scratch = std::make_unique<Scratch>();
    return *scratch;
  }
  // The thread's scratch, or (for a walk started while another runs) one
  // of this walk's own.
  Scratch& claim() {
    Scratch& shared = thread_scratch();
    if (!shared.busy) {
      shared.busy = true;
      return shared;
    }
    own_ = std::make_unique<Scratch>();
    return *own_;
  }

  // The step taken at depth k: the link and whether it is walked back.
  std::pair<std::size_t, bool> plan(std::size_t k) const {
    if (!from_pivot_) return {k, false};
    return k <= pivot_ ? std::pair<std::size_t, bool>{pivot_ - k, true} : std::pair<std::size_t, bool>{k, false};
  }

  // The node a step leads to.
  const ResolvedNode& target(std::size_t link, bool back) const {
    if (!back) return links_[link].node;
    return link == 0 ? head_node_ : links_[link - 1].node;
  }
  const StepMaps& maps_of(const Level& level, std::size_t link) const {
    return maps_ != nullptr ? (*maps_)[link] : level.evaluated;
  }

  WriteResult enter(const Row& row, std::uint64_t from) {
    if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
    const auto [link_at, back] = plan(depth_);
    const ResolvedChain& link = links_[link_at];
    if (s_.levels.size() == depth_) s_.levels.emplace_back();
    Level& level = s_.levels[depth_];
    level.link = link_at;
    level.back = back;
    level.from = from;
    level.next = 0;
    level.taken = level.bound_rel = level.bound_node = false;
    level.only_rel = bound_rel(row, link.rel.var);
    level.only_node = bound_node(row, target(link_at, back).var);
    level.evaluated = StepMaps{};
    if (maps_ == nullptr && (link.node.properties || link.rel.properties)) {
      if (auto ok = eval_step_maps(link, row, ctx_, level.evaluated); !ok) return ok;
    }
    // The expansion, into the level's own list (which keeps its room).
    level.steps.clear();
    const analyzer::Direction d = back ? reversed(link.rel.direction) : link.rel.direction;
    if (graph_.node_blob(from) != nullptr) {
      const store::TypeFilter filter = graph_.type_filter(link.rel.types);
      graph_.try_expand(from, to_store_direction(d), filter, [&](std::uint64_t neighbour, std::uint64_t rel) {
        level.steps.emplace_back(rel, neighbour);
        return store::WalkStep<bool>();
      });
    }
    ++depth_;
    return {};
  }

  // Unbinds what the level's current candidate bound.
  void release(Row& row, Level& level) {
    if (!level.taken) return;
    if (level.bound_rel) row.empty_slot(*links_[level.link].rel.var);
    if (level.bound_node) row.empty_slot(*target(level.link, level.back).var);
    untake();
    level.taken = level.bound_rel = level.bound_node = false;
  }

  // Whether an earlier step took the relationship: a scan of the few
  // taken, or for a long pattern a look-up in a set of them.
  bool used(std::uint64_t rel) const {
    if (links_.size() > kScannedSteps) return s_.used_set.contains(rel);
    return std::find(s_.used.begin(), s_.used.end(), rel) != s_.used.end();
  }
  void take(std::uint64_t rel) {
    s_.used.push_back(rel);
    if (links_.size() > kScannedSteps) s_.used_set.insert(rel);
  }
  void untake() {
    if (links_.size() > kScannedSteps) s_.used_set.erase(s_.used.back());
    s_.used.pop_back();
  }
  static constexpr std::size_t kScannedSteps = 32;
  static constexpr std::size_t kKeptLevels = 64;
  static constexpr std::size_t kKeptSteps = 1024;

  // Whether the neighbour passes the node test of the level's step.
  bool node_passes(const Level& level, std::uint64_t neighbour) const {
    const ResolvedNode& node = target(level.link, level.back);
    if (level.back && level.link == 0) {
      // A bound head is taken as it is, as the walk from the head takes it.
      if (head_bound_) return true;
      if (heads_ != nullptr) return std::binary_search(heads_->begin(), heads_->end(), neighbour);
      return merge_node_matches(graph_, neighbour, node.labels, *head_map_);
    }
    const PatternMap& map = level.back ? (*maps_)[level.link - 1].node : maps_of(level, level.link).node;
    return merge_node_matches(graph_, neighbour, node.labels, map);
  }

  WriteResult walk(Row& row, std::uint64_t start, std::vector<Row>& found) {
    depth_ = 0;
    s_.used.clear();
    s_.used_set.clear();
    if (links_.empty()) {
      emit(row, found);
      return {};
    }
    if (auto ok = enter(row, start); !ok) return ok;
    while (depth_ > 0) {
      Level& level = s_.levels[depth_ - 1];
      release(row, level);
      const ResolvedChain& link = links_[level.link];
      std::optional<Pair> taken;
      while (level.next < level.steps.size()) {
        const std::size_t j = level.next++;
        const auto [rel, neighbour] = level.steps[j];
        if (level.only_rel && *level.only_rel != rel) continue;
        if (level.only_node && *level.only_node != neighbour) continue;
        if (used(rel)) continue;
        if (!node_passes(level, neighbour)) continue;
        if (!rel_passes(graph_, rel, maps_of(level, level.link).rel)) continue;
        if (link.rel.var && row.get(*link.rel.var) == nullptr) {
          row.insert(*link.rel.var, ZelkValue::relationship(rel));
          level.bound_rel = true;
        }
        if (const std::optional<VarId>& var = target(level.link, level.back).var; var && row.get(*var) == nullptr) {
          row.insert(*var, ZelkValue::node(neighbour));
          level.bound_node = true;
        }
        level.taken = true;
        take(rel);
        s_.pairs[level.link] = level.back ? Pair{rel, level.from} : Pair{rel, neighbour};
        if (level.back) {
          s_.walks[level.link] = static_cast<std::uint32_t>(j);
          if (level.link == 0) head_ = neighbour;
        }
        taken = Pair{rel, neighbour};
        break;
      }
      if (!taken) {
        --depth_;
        continue;
      }
      if (depth_ == links_.size()) {
        emit(row, found);
        continue;
      }
      // After the step back to the head the walk goes on from the pivot.
      const std::uint64_t from = level.back && level.link == 0 ? pivot_node_ : taken->second;
      if (auto ok = enter(row, from); !ok) {
        // Leave the row as it was.
        while (depth_ > 0) release(row, s_.levels[--depth_]);
        return ok;
      }
    }
    return {};
  }

  void emit(const Row& row, std::vector<Row>& found) {
    found.push_back(row);
    const std::vector<Pair>& pairs = s_.pairs;
    if (binding_) {
      ZelkPath path;
      path.nodes.reserve(pairs.size() + 1);
      path.rels.reserve(pairs.size());
      path.nodes.push_back(head_);
      for (const auto& [rel, node] : pairs) {
        path.rels.push_back(rel);
        path.nodes.push_back(node);
      }
      found.back().insert(*binding_, ZelkValue(std::move(path)));
    }
    if (!from_pivot_) return;
    // Matches of one prefix come one after another.
    const auto end = pairs.begin() + static_cast<std::ptrdiff_t>(pivot_ + 1);
    const bool same = !prefixes.empty() && prefixes.back().head == head_ &&
                      std::equal(pairs.begin(), end, prefixes.back().pairs.begin());
    if (!same) prefixes.push_back(Prefix{head_, {pairs.begin(), end}, s_.walks});
    prefix_of.push_back(static_cast<std::uint32_t>(prefixes.size() - 1));
  }

  const store::InMemoryGraph& graph_;
  const EvalContext& ctx_;
  const ResolvedNode& head_node_;
  const std::vector<ResolvedChain>& links_;
  const std::optional<VarId>& binding_;
  std::unique_ptr<Scratch> own_;
  Scratch& s_;
  const std::vector<StepMaps>* maps_ = nullptr;
  const PatternMap* head_map_ = nullptr;
  const std::vector<std::uint64_t>* heads_ = nullptr;
  bool head_bound_ = false;
  bool from_pivot_ = false;
  std::size_t pivot_ = 0;
  std::uint64_t pivot_node_ = 0;
  std::size_t depth_ = 0;
  std::uint64_t head_ = 0;
};

// Puts the matches of a backward search in the order of the search from
// the head: by head candidate order, then step by step by where each
// relationship stands in the walk from the node before it; matches that
// share the prefix up to the pivot keep the forward order in which the
// rest of the chain found them.
//
// Where two relationships of one step also share the node after them,
// their order in the walk from that node (on the same side of the node
// before them) is their order in the walk from the node before them: every
// adjacency list holds its relationships in the order they were attached,
// and a relationship is attached to both its lists at once. Otherwise the
// walk from the node before them is taken (only for such ties).
class MatchOrder {
 public:
  MatchOrder(const store::InMemoryGraph& graph, const ResolvedNode& head, const PatternMap& head_map,
             bool heads_ascending, const std::vector<ResolvedChain>& links, const std::vector<Prefix>& prefixes)
      : graph_(graph), head_(head), head_map_(head_map), heads_ascending_(heads_ascending), links_(links),
        prefixes_(prefixes) {}

  bool before(const Prefix& a, const Prefix& b) {
    if (a.head != b.head) return head_rank(a.head) < head_rank(b.head);
    for (std::size_t i = 0; i < a.pairs.size(); ++i) {
      const auto [ra, na] = a.pairs[i];
      const auto [rb, nb] = b.pairs[i];
      if (ra == rb) continue;
      const std::uint64_t from = i == 0 ? a.head : a.pairs[i - 1].second;
      if (na == nb) {
        const int sa = side(i, ra, from);
        const int sb = side(i, rb, from);
        if (sa != sb) return sa < sb;
        return a.walk[i] < b.walk[i];
      }
      return walk_position(i, from, ra) < walk_position(i, from, rb);
    }
    return false;
  }

 private:
  // The head's place in its candidate order: its id when the candidates
  // are ascending, else its position in the label lists' order.
  std::uint64_t head_rank(std::uint64_t head) {
    if (heads_ascending_) return head;
    if (ranks_.empty()) {
      std::set<std::uint64_t> wanted;
      for (const Prefix& p : prefixes_) wanted.insert(p.head);
      const std::vector<std::uint64_t> order = merge_node_candidates(graph_, head_.labels, head_map_);
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (wanted.contains(order[i])) ranks_.emplace_back(order[i], i);
      }
      std::sort(ranks_.begin(), ranks_.end());
    }
    auto it = std::lower_bound(ranks_.begin(), ranks_.end(), std::pair<std::uint64_t, std::size_t>(head, 0));
    return it != ranks_.end() && it->first == head ? it->second : ~std::uint64_t{0};
  }

  // 0 when the walk from `from` along step i meets the relationship in the
  // outgoing list, 1 in the incoming list.
  int side(std::size_t i, std::uint64_t rel, std::uint64_t from) const {
    switch (links_[i].rel.direction) {
      case analyzer::Direction::Right: return 0;
      case analyzer::Direction::Left: return 1;
      case analyzer::Direction::Undirected: break;
    }
    auto ends = graph_.relationship_endpoints(rel);
    return ends && ends->first == from ? 0 : 1;
  }

  std::size_t walk_position(std::size_t i, std::uint64_t from, std::uint64_t rel) {
    auto it = std::find_if(walks_.begin(), walks_.end(),
                           [&](const Walk& w) { return w.step == i && w.from == from; });
    if (it == walks_.end()) {
      const ResolvedChain& link = links_[i];
      Walk w{i, from, {}};
      for (const auto& [r, n] : graph_.expand_ids(from, to_store_direction(link.rel.direction), link.rel.types)) {
        w.rels.push_back(r);
      }
      walks_.push_back(std::move(w));
      it = std::prev(walks_.end());
    }
    return static_cast<std::size_t>(std::find(it->rels.begin(), it->rels.end(), rel) - it->rels.begin());
  }

  struct Walk {
    std::size_t step;
    std::uint64_t from;
    std::vector<std::uint64_t> rels;
  };

  const store::InMemoryGraph& graph_;
  const ResolvedNode& head_;
  const PatternMap& head_map_;
  bool heads_ascending_;
  const std::vector<ResolvedChain>& links_;
  const std::vector<Prefix>& prefixes_;
  std::vector<std::pair<std::uint64_t, std::size_t>> ranks_;
  std::vector<Walk> walks_;
};

// Whether a property map of the pattern reads a variable the pattern binds
// and the row does not bind yet.
bool maps_read_own_variables(const Row& row, const ResolvedPatternPart& part,
                             const ResolvedPatternElement::NodeChain& chain) {
  std::set<VarId> read;
  if (chain.head.properties) chain.head.properties->collect_vars(read);
  for (const ResolvedChain& link : chain.chain) {
    if (link.node.properties) link.node.properties->collect_vars(read);
    if (link.rel.properties) link.rel.properties->collect_vars(read);
  }
  if (read.empty()) return false;
  auto unbound_read = [&](const std::optional<VarId>& var) {
    return var && row.get(*var) == nullptr && read.contains(*var);
  };
  if (unbound_read(part.binding) || unbound_read(chain.head.var)) return true;
  return std::any_of(chain.chain.begin(), chain.chain.end(), [&](const ResolvedChain& link) {
    return unbound_read(link.node.var) || unbound_read(link.rel.var);
  });
}

// The number of nodes the head's label scan yields, at most (every node
// without labels).
std::uint64_t label_scan_estimate(const store::InMemoryGraph& graph, const LabelGroups& labels) {
  if (labels.empty()) return graph.node_count();
  std::uint64_t best = graph.node_count();
  for (const auto& group : labels) {
    std::uint64_t n = 0;
    for (const std::string& label : group) n += graph.node_count_by_label(label);
    best = std::min(best, n);
  }
  return best;
}

// The number of candidates the head's lookup would yield, estimated
// without making it: by property, the label's nodes over the distinct
// values its key takes (every node when the lookup has no label); else the
// label scan's.
std::uint64_t estimated_candidates(const store::InMemoryGraph& graph, const LabelGroups& labels,
                                   const PatternMap& properties) {
  std::optional<Probe> probe = first_probe(properties);
  if (!probe) return label_scan_estimate(graph, labels);
  if (labels.size() != 1 || labels.front().size() != 1) return graph.node_count();
  const std::string& label = labels.front().front();
  const std::uint64_t count = graph.node_count_by_label(label);
  std::uint64_t distinct = 1;
  if (const store::DistinctSketch* sketch = graph.node_distinct().sketch(label, probe->key)) {
    distinct = std::max<std::uint64_t>(sketch->estimate(), 1);
  }
  return count / distinct + (count % distinct != 0 ? 1 : 0);
}

}  // namespace

WriteValue<PatternMap> eval_pattern_map(const std::optional<ResolvedExpr>& expr, const Row& row,
                                        const EvalContext& ctx) {
  if (!expr) return PatternMap();
  auto v = eval_checked(*expr, row, ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  return PatternMap(std::move(*v));
}

WriteValue<PatternMap> eval_node_map(const LabelGroups& labels,
                                     const std::optional<ResolvedExpr>& properties, const Row& row,
                                     const EvalContext& ctx) {
  auto props = eval_pattern_map(properties, row, ctx);
  if (!props) return props;
  if (auto key = first_null_key(properties, *props)) {
    return std::unexpected(merge_null_property_error(labels, *key));
  }
  return props;
}

std::vector<std::uint64_t> merge_node_candidates(const store::InMemoryGraph& graph,
                                                 const LabelGroups& labels,
                                                 const PatternMap& properties) {
  if (std::optional<Probe> probe = first_probe(properties)) {
    std::optional<std::string_view> probe_label;
    if (labels.size() == 1 && labels.front().size() == 1) probe_label = labels.front().front();
    // Each form's ids ascending, an id met again left out: ascending
    // throughout once sorted.
    std::vector<std::uint64_t> ids = graph.find_node_ids_by_property_forms(probe_label, probe->key, probe->forms());
    if (probe->count > 1) std::sort(ids.begin(), ids.end());
    return ids;
  }
  if (!labels.empty()) return scan_node_ids_for_label_groups(graph, labels);
  return graph.all_node_ids();
}

bool merge_node_matches(const store::InMemoryGraph& graph, std::uint64_t id, const LabelGroups& labels,
                        const PatternMap& properties) {
  auto verdict = graph.with_node(id, [&](const store::NodeRef& node) {
    if (!node_matches_label_groups(node.labels(), labels)) return false;
    if (!properties || !properties->is_map()) return true;
    const store::PropsRef props = node.properties();
    for (const auto& [key, value] : properties->as_map()) {
      auto stored = props.get(key);
      if (!stored || !value_matches_property_value(value, *stored)) return false;
    }
    return true;
  });
  return verdict.value_or(false);
}

WriteResult find_merge_chain_matches(const store::InMemoryGraph& graph, const EvalContext& ctx,
                                     const Row& row, const ResolvedPatternPart& part,
                                     const ResolvedPatternElement::NodeChain& chain,
                                     std::vector<Row>& found) {
  const ResolvedNode& head = chain.head;
  const std::vector<ResolvedChain>& links = chain.chain;
  const std::optional<std::uint64_t> head_bound = bound_node(row, head.var);
  // The bound node of a step with the fewest bytes on the side its step
  // leads back from: where a backward search would start.
  std::optional<std::size_t> pivot;
  std::uint64_t pivot_cost = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (auto id = bound_node(row, links[i].node.var)) {
      const std::uint64_t cost = side_bytes(graph, *id, reversed(links[i].rel.direction));
      if (!pivot || cost < pivot_cost) {
        pivot = i;
        pivot_cost = cost;
      }
    }
  }

  PatternMap head_map;
  // The head's candidates, once looked up (a bound head is its only one).
  std::optional<std::vector<std::uint64_t>> heads;
  if (!head_bound) {
    auto props = eval_node_map(head.labels, head.properties, row, ctx);
    if (!props) return std::unexpected(std::move(props.error()));
    head_map = std::move(*props);
  }
  bool backward = false;
  if (pivot) {
    if (head_bound) {
      // One walk of the bound head's lists against one of the pivot's.
      backward = pivot_cost < side_bytes(graph, *head_bound, links.front().rel.direction);
    } else if (pivot_cost < estimated_candidates(graph, head.labels, head_map) * kCandidateCost) {
      // The head's candidates alone would cost more than the pivot's walk:
      // they are not looked up.
      backward = true;
    } else if (first_probe(head_map)) {
      // Few candidates expected: looked up (the search from the head needs
      // them anyway), and their lists weighed against the pivot's.
      heads = merge_node_candidates(graph, head.labels, head_map);
      std::erase_if(*heads, [&](std::uint64_t id) { return !merge_node_matches(graph, id, head.labels, head_map); });
      std::uint64_t head_cost = 0;
      for (std::uint64_t h : *heads) {
        head_cost += kCandidateCost + side_bytes(graph, h, links.front().rel.direction);
      }
      backward = pivot_cost < head_cost;
    }
    backward = backward && !maps_read_own_variables(row, part, chain);
  }

  if (!backward) {
    if (!heads && !head_bound) {
      heads = merge_node_candidates(graph, head.labels, head_map);
      std::erase_if(*heads, [&](std::uint64_t id) { return !merge_node_matches(graph, id, head.labels, head_map); });
    }
    const std::span<const std::uint64_t> candidates =
        head_bound ? std::span<const std::uint64_t>(&*head_bound, 1) : std::span<const std::uint64_t>(*heads);
    if (candidates.empty()) return {};
    Row work = row;
    ChainWalk walk(graph, ctx, head, links, part.binding);
    for (std::uint64_t candidate : candidates) {
      if (auto done = walk.from_head(work, candidate, found); !done) return done;
    }
    return {};
  }

  // Every map of the pattern, in pattern order (the head's above), as the
  // search from the head and the creation meet them: the first Null of an
  // entity the row does not bind is the one refused.
  std::vector<StepMaps> maps(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (auto ok = eval_step_maps(links[i], row, ctx, maps[i]); !ok) return ok;
  }
  const std::size_t first = found.size();
  Row work = row;
  ChainWalk walk(graph, ctx, head, links, part.binding);
  if (auto done = walk.from_pivot(work, *pivot, *bound_node(row, links[*pivot].node.var), maps, head_map,
                                  heads ? &*heads : nullptr, head_bound.has_value(), found);
      !done) {
    return done;
  }
  const std::size_t n = found.size() - first;
  if (n < 2 || walk.prefixes.size() < 2) return {};
  // Heads looked up by property, a bound head, or every node come in
  // ascending order; a label scan's order is its lists'.
  const bool heads_ascending =
      head_bound || heads.has_value() || head.labels.empty() || first_probe(head_map).has_value();
  MatchOrder order(graph, head, head_map, heads_ascending, links, walk.prefixes);
  std::vector<std::uint32_t> index(n);
  for (std::uint32_t i = 0; i < n; ++i) index[i] = i;
  std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t pa = walk.prefix_of[a];
    const std::uint32_t pb = walk.prefix_of[b];
    return pa != pb && order.before(walk.prefixes[pa], walk.prefixes[pb]);
  });
  std::vector<Row> sorted;
  sorted.reserve(n);
  for (std::uint32_t i : index) sorted.push_back(std::move(found[first + i]));
  std::move(sorted.begin(), sorted.end(), found.begin() + static_cast<std::ptrdiff_t>(first));
  return {};
}

}  // namespace zelk::executor
