// Removal from the HNSW graph, and the upkeep that keeps every node of it
// reachable.
//
// The rule: on every layer the links form one strongly connected piece,
// so a search that starts anywhere on a layer can reach every node of it.
// Each change keeps the set of node pairs joined by a path (the closure)
// or adds to it, because a link leaves a list only in one of these ways:
//
// - A list selected anew (a neighbour taking in a new node, a caller of a
//   removed node, a node a batch round chose) drops an old member; a walk
//   from the list's node then looks for the member by another way, and a
//   member it does not find is taken in by the list's member nearest to it,
//   or lodged (keep_dropped_reachable).
// - A node taking in a node it must lead to gives up a member only when a
//   walk from it still finds that member without the link (take_in).
// - A node that reaches every node through a link it gains gives up its
//   worst member for it (link_out).
// - A removed node's links go with it: its callers then reach its nearest
//   neighbour (the hub), and the hub reaches each of its other neighbours,
//   so every path that went through it can go round it.
// A new node links to the nodes it chose, and one of them, or a node one of
// them reaches, names it (attach).
//
// Each check looks first at the nodes whose links changed: a dropped member
// that a member of the list names, and a caller that names the hub or names
// a node that does, keep their way by two links, which the callers' records
// tell without a walk. Only the rest are walked for, so a change pays for
// the few ways it may have cut, not for the graph around it.
//
// A walk reads at most kReachExpansions lists; one that finds nothing
// counts as a miss, which only ever keeps or adds a link that could have
// gone. Lodging a node tries the nodes a walk from the source meets; should
// none take it, it walks all the source reaches, where a place always
// exists: the nodes reached from the source hold a group that reaches
// nothing outside itself and in which each reaches each; if none of them
// has room, each holds a full list of at least two links into the group,
// more than such a group needs, so one of them can go.
#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "store/index/hnsw.hpp"
#include "store/index/hnsw_node.hpp"

namespace zelk::store {

namespace {

using namespace hnsw_internal;

// Lists a bounded reachability walk reads. In high-dimensional data the way
// round a dropped link can run through a few hundred nodes, and a walk that
// gives up sooner keeps links the heuristic meant to drop, which costs
// recall: on 20,000 uniform 64-dimensional vectors at m 8, recall@10 is
// 0.541 with walks of 48 lists and 0.565 with 200 (0.567 without the upkeep,
// which lost nodes); with 200 fewer walks give up, and building takes no
// longer.
constexpr std::size_t kReachExpansions = 200;
// Tombstones are reclaimed once there are more of them than live nodes and
// at least this many, so each reclaiming walk is paid for by as many
// removals as it visits nodes.
constexpr std::size_t kReclaimFloor = 1024;

// A walk without bound.
constexpr std::size_t kWholeLayer = std::numeric_limits<std::size_t>::max();
// Nodes a placement tries, in walk order from its source, before it walks
// the whole layer.
constexpr std::size_t kNearHosts = 64;

bool names(const std::vector<std::uint32_t>& list, std::uint32_t slot) {
  return std::find(list.begin(), list.end(), slot) != list.end();
}

// Breadth-first from `from` along the lists at `layer` (or, backwards,
// along the callers' records), reading at most `budget` of them: `meet` is
// told of each node the walk meets, the first time, and stops the walk by
// returning true. True when it was stopped so.
template <class NodeAt, class Meet>
bool walk(const NodeAt& node_at, VisitMarks& seen, std::vector<std::uint32_t>& queue,
          std::size_t slots, std::uint32_t from, std::uint32_t layer, bool backwards,
          std::size_t budget, const Meet& meet) {
  seen.begin(slots);
  seen.visit(from);
  queue.assign(1, from);
  std::size_t expanded = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const HnswNode* n = node_at(queue[head]);
    if (n == nullptr || n->level < layer) continue;
    if (expanded++ == budget) return false;
    for (std::uint32_t o : backwards ? n->incoming[layer] : n->neighbors[layer]) {
      if (!seen.visit(o)) continue;
      queue.push_back(o);
      if (meet(o)) return true;
    }
  }
  return false;
}

struct ReachScratch {
  VisitMarks seen;
  VisitMarks wanted;
  VisitMarks targets;
  std::vector<std::uint32_t> position;  // of a marked target among the targets
  std::vector<std::uint32_t> queue;
};

}  // namespace

// The lists a repair works on. A removal repairs one list per caller of the
// removed node, and no repair runs inside another on the same thread.
struct HnswBackend::RepairScratch {
  GraphScoreQuery query;
  std::vector<std::uint32_t> old;
  std::vector<std::uint32_t> pool;
  std::vector<const ScoreTarget*> targets;
  std::vector<std::optional<double>> scores;
  std::vector<Cand> cands;
  std::vector<std::uint32_t> lost;
  std::vector<std::uint8_t> found;
};

// ---------------------------------------------------------------- walks

void HnswBackend::reach_many(std::uint32_t from, std::uint32_t layer,
                             std::span<const std::uint32_t> targets, std::size_t budget,
                             std::vector<std::uint8_t>& found) const {
  found.assign(targets.size(), 0);
  ReachScratch& s = per_thread<ReachScratch>();
  s.targets.begin(slot_count_);
  if (s.position.size() < slot_count_) s.position.resize(slot_count_);
  std::size_t open = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const HnswNode* t = node_at(targets[i]);
    if (targets[i] == from || t == nullptr || t->level < layer || !s.targets.visit(targets[i])) {
      found[i] = 1;  // nothing to reach (or a repeat)
      continue;
    }
    // A node no list names is reached from nowhere: no walk can find it.
    if (t->incoming[layer].empty()) continue;
    s.position[targets[i]] = static_cast<std::uint32_t>(i);
    ++open;
  }
  // The targets a node names are reached with it.
  auto reach_named_by = [&](const HnswNode& n) {
    for (std::uint32_t o : n.neighbors[layer]) {
      if (s.targets.marked(o) && found[s.position[o]] == 0) {
        found[s.position[o]] = 1;
        --open;
      }
    }
  };
  const HnswNode* start = node_at(from);
  if (start == nullptr || start->level < layer) return;
  reach_named_by(*start);
  if (open == 0) return;
  // Meeting a target, or a node that names one, reaches it: such nodes are
  // marked wanted.
  s.wanted.begin(slot_count_);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (found[i] != 0) continue;
    s.wanted.visit(targets[i]);
    for (std::uint32_t c : node_at(targets[i])->incoming[layer]) s.wanted.visit(c);
  }
  const auto at = [this](std::uint32_t slot) { return node_at(slot); };
  walk(at, s.seen, s.queue, slot_count_, from, layer, false, budget, [&](std::uint32_t o) {
    if (!s.wanted.marked(o)) return false;
    if (s.targets.marked(o) && found[s.position[o]] == 0) {
      found[s.position[o]] = 1;
      --open;
    }
    const HnswNode* on = node_at(o);
    if (on != nullptr && on->level >= layer) reach_named_by(*on);
    return open == 0;
  });
}

bool HnswBackend::reaches(std::uint32_t from, std::uint32_t layer, std::uint32_t target,
                          std::size_t budget) const {
  struct Scratch {
    std::vector<std::uint8_t> found;
  };
  auto& found = per_thread<Scratch>().found;
  reach_many(from, layer, std::span(&target, 1), budget, found);
  return found[0] != 0;
}

bool HnswBackend::finds_outside(std::uint32_t from, std::uint32_t layer, bool backwards,
                                const std::vector<std::uint8_t>& inside) const {
  ReachScratch& s = per_thread<ReachScratch>();
  const auto at = [this](std::uint32_t slot) { return node_at(slot); };
  return walk(at, s.seen, s.queue, slot_count_, from, layer, backwards, kReachExpansions,
              [&](std::uint32_t o) {
                const HnswNode* on = node_at(o);
                return on != nullptr && on->level >= layer && inside[o] == 0;
              });
}

std::vector<std::uint32_t> HnswBackend::walk_order(std::uint32_t from, std::uint32_t layer,
                                                   std::size_t limit) const {
  ReachScratch& s = per_thread<ReachScratch>();
  s.seen.begin(slot_count_);
  s.seen.visit(from);
  std::vector<std::uint32_t> order{from};
  for (std::size_t head = 0; head < order.size() && order.size() < limit; ++head) {
    const HnswNode* n = node_at(order[head]);
    if (n == nullptr || n->level < layer) continue;
    for (std::uint32_t o : n->neighbors[layer]) {
      if (order.size() == limit) break;
      if (s.seen.visit(o)) order.push_back(o);
    }
  }
  return order;
}

// ---------------------------------------------------------------- keeping links

void HnswBackend::lost_members(std::uint32_t slot, std::uint32_t layer,
                               std::span<const std::uint32_t> old,
                               std::vector<std::uint32_t>& out) const {
  out.clear();
  const HnswNode* n = node_at(slot);
  if (n == nullptr || n->level < layer) return;
  // No walk runs while these marks are read.
  VisitMarks& members = per_thread<ReachScratch>().wanted;
  members.begin(slot_count_);
  for (std::uint32_t o : n->neighbors[layer]) members.visit(o);
  for (std::uint32_t o : old) {
    if (o == slot || members.marked(o)) continue;
    const HnswNode* on = node_at(o);
    if (on == nullptr || on->level < layer) continue;
    // A member of the list that names it is a way of two links, read from
    // its callers' record: most dropped members have one.
    const auto& callers = on->incoming[layer];
    if (std::none_of(callers.begin(), callers.end(),
                     [&](std::uint32_t c) { return members.marked(c); })) {
      out.push_back(o);
    }
  }
}

bool HnswBackend::keeps_dropped(std::uint32_t slot, std::uint32_t layer,
                                std::span<const std::uint32_t> old) const {
  RepairScratch& r = per_thread<RepairScratch>();
  lost_members(slot, layer, old, r.lost);
  if (r.lost.empty()) return true;
  reach_many(slot, layer, r.lost, kReachExpansions, r.found);
  auto& found = r.found;
  return std::all_of(found.begin(), found.end(), [](std::uint8_t f) { return f != 0; });
}

void HnswBackend::keep_dropped_reachable(std::uint32_t slot, std::uint32_t layer,
                                         std::span<const std::uint32_t> old) {
  auto& lost = per_thread<RepairScratch>().lost;
  lost_members(slot, layer, old, lost);
  if (lost.empty()) return;
  // The repairs below walk and change lists: they work on a copy.
  const std::vector<std::uint32_t> dropped = lost;
  std::vector<std::uint8_t> found;
  reach_many(slot, layer, dropped, kReachExpansions, found);
  // A lost member is taken in by the list's member nearest to it (as a rule
  // the one closer to it than the node, for which the heuristic dropped
  // it), or else lodged. Neither removes a link it does not make up for, so
  // what the walk found stays reachable.
  std::vector<Cand> members;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (found[i] != 0) continue;
    GraphScoreQuery q;
    q.reset(similarity_, node_at(dropped[i])->target);
    members.clear();
    for (std::uint32_t o : node_at(slot)->neighbors[layer]) {
      const HnswNode* on = node_at(o);
      if (on == nullptr || on->level < layer) continue;
      if (const auto score = q.score(on->target)) members.push_back({-*score, on->id, o});
    }
    std::sort(members.begin(), members.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
    const bool taken = std::any_of(members.begin(), members.end(), [&](const Cand& c) {
      return take_in(c.slot, dropped[i], layer, kReachExpansions);
    });
    if (!taken) lodge(dropped[i], slot, layer);
  }
}

bool HnswBackend::attach(std::uint32_t target, std::uint32_t source, std::uint32_t layer) {
  return reaches(source, layer, target, kReachExpansions) || lodge(target, source, layer);
}

bool HnswBackend::lodge(std::uint32_t target, std::uint32_t source, std::uint32_t layer) {
  for (std::uint32_t host : walk_order(source, layer, kNearHosts)) {
    if (take_in(host, target, layer, kReachExpansions)) return true;
  }
  // None of the nearby nodes could take it without losing a path: one of
  // the layer's nodes that the source reaches can (see the file comment).
  for (std::uint32_t host : walk_order(source, layer, kWholeLayer)) {
    if (take_in(host, target, layer, kWholeLayer)) return true;
  }
  return false;
}

bool HnswBackend::take_in(std::uint32_t host, std::uint32_t target, std::uint32_t layer,
                          std::size_t budget) {
  const HnswNode* h = node_at(host);
  if (host == target || h == nullptr || h->level < layer || names(h->neighbors[layer], target)) {
    return false;
  }
  GraphScoreQuery q;
  q.reset(similarity_, h->target);
  // A search steps only to neighbours it can score.
  const auto score = q.score(node_at(target)->target);
  if (!score) return false;
  const Cand joining{-*score, id_at(target), target};
  std::vector<Cand> members;
  score_list(*h, layer, kNoSlot, members);
  std::sort(members.begin(), members.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
  auto with = [&](std::size_t without) {
    std::vector<Cand> list;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != without) list.push_back(members[i]);
    }
    list.push_back(joining);
    std::sort(list.begin(), list.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
    return list;
  };
  if (members.size() < max_connections(layer)) {
    set_list(host, layer, with(members.size()));
    return true;
  }
  // Full: the worst member that the host still reaches without its link
  // makes room.
  for (std::size_t i = members.size(); i-- > 0;) {
    set_list(host, layer, with(i));
    if (reaches(host, layer, members[i].slot, budget)) return true;
    set_list(host, layer, members);
  }
  return false;
}

// ---------------------------------------------------------------- removal

void HnswBackend::remove(std::uint64_t id) {
  auto found = slots_by_id_.find(id);
  if (!found || node_at(*found) == nullptr) return;
  const std::uint32_t slot = *found;
  std::shared_ptr<HnswNode> node = std::move(mutable_chunk(slot).nodes[slot & kChunkMask]);
  points_.erase(node->point, slot);
  --live_;
  ++tombstones_;

  for (std::uint32_t j = 0; j <= node->level; ++j) {
    // The nodes it names no longer have it among their callers.
    for (std::uint32_t o : node->neighbors[j]) {
      const HnswNode* other = node_at(o);
      if (other == nullptr || other->level < j) continue;
      const auto& callers = other->incoming[j];
      if (std::find(callers.begin(), callers.end(), slot) == callers.end()) continue;
      std::erase(mutable_node(o).incoming[j], slot);
    }
    // Every node that named it re-selects its list, in ascending id order
    // (each repair sees the ones before it).
    std::vector<std::uint32_t> callers = node->incoming[j];
    std::sort(callers.begin(), callers.end(),
              [&](std::uint32_t a, std::uint32_t b) { return id_at(a) < id_at(b); });
    for (std::uint32_t o : callers) relink_after_removal(o, j, slot, node->neighbors[j]);
    // The paths that went through it go round it: its callers reach its
    // nearest neighbour, which reaches the others.
    const auto hub = std::find_if(node->neighbors[j].begin(), node->neighbors[j].end(),
                                  [&](std::uint32_t o) {
                                    const HnswNode* n = node_at(o);
                                    return n != nullptr && n->level >= j;
                                  });
    if (hub == node->neighbors[j].end()) continue;
    // Most of them name the hub or a node that names it, which the hub's
    // callers' record tells without a walk; each other one is attached.
    std::vector<std::uint8_t> found(callers.size(), 0);
    {
      // No walk runs while these marks are read.
      VisitMarks& calls_hub = per_thread<ReachScratch>().wanted;
      calls_hub.begin(slot_count_);
      for (std::uint32_t c : node_at(*hub)->incoming[j]) calls_hub.visit(c);
      for (std::size_t i = 0; i < callers.size(); ++i) {
        const HnswNode* n = node_at(callers[i]);
        if (callers[i] == *hub || n == nullptr || n->level < j || calls_hub.marked(callers[i])) {
          found[i] = 1;
          continue;
        }
        const auto& list = n->neighbors[j];
        found[i] = std::any_of(list.begin(), list.end(),
                               [&](std::uint32_t o) { return calls_hub.marked(o); });
      }
    }
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (found[i] == 0) attach(*hub, callers[i], j);
    }
    // One walk from the hub finds most of the others; each it does not
    // find is attached.
    reach_many(*hub, j, node->neighbors[j], kReachExpansions, found);
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i] == 0) attach(node->neighbors[j][i], *hub, j);
    }
  }

  if (entry_point_ == id) {
    // The highest level wins, ties going to the highest id; a linked node
    // before any stray.
    const HnswNode* best = nullptr;
    std::uint32_t best_slot = 0;
    for (std::uint32_t s = 0; s < slot_count_; ++s) {
      const HnswNode* n = node_at(s);
      if (n == nullptr) continue;
      if (best == nullptr || (n->joined && !best->joined) ||
          (n->joined == best->joined &&
           (n->level > best->level || (n->level == best->level && n->id > best->id)))) {
        best = n;
        best_slot = s;
      }
    }
    if (best == nullptr) {
      entry_point_.reset();
      entry_slot_ = 0;
      max_level_ = 0;
    } else {
      entry_point_ = best->id;
      entry_slot_ = best_slot;
      max_level_ = best->level;
    }
  }
  if (tombstones_ > kReclaimFloor && tombstones_ > live_) reclaim_tombstones();
}

// `slot` named the removed node at `layer`: its list is selected anew from
// its other members and the removed node's list, dropping no member it
// would lose its way to.
void HnswBackend::relink_after_removal(std::uint32_t slot, std::uint32_t layer,
                                       std::uint32_t removed_slot,
                                       const std::vector<std::uint32_t>& removed_list) {
  const HnswNode* n = node_at(slot);
  if (n == nullptr || n->level < layer) return;
  RepairScratch& r = per_thread<RepairScratch>();
  auto [q, old, pool, targets, scores, cands] =
      std::tie(r.query, r.old, r.pool, r.targets, r.scores, r.cands);
  q.reset(similarity_, n->target);
  old.clear();
  pool.clear();
  for (std::uint32_t o : n->neighbors[layer]) {
    if (o != removed_slot) old.push_back(o);
  }
  for (const auto* list : {&n->neighbors[layer], &removed_list}) {
    for (std::uint32_t o : *list) {
      if (o == slot || o == removed_slot || node_at(o) == nullptr) continue;
      if (std::find(pool.begin(), pool.end(), o) == pool.end()) pool.push_back(o);
    }
  }
  targets.clear();
  for (std::uint32_t o : pool) targets.push_back(&node_at(o)->target);
  scores.resize(targets.size());
  q.score_many(targets, scores);
  cands.clear();
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (scores[i]) cands.push_back({-*scores[i], id_at(pool[i]), pool[i]});
  }
  select_neighbors(n->id, cands, max_connections(layer));
  set_list(slot, layer, cands);
  keep_dropped_reachable(slot, layer, old);
}

void HnswBackend::reclaim_tombstones() {
  std::vector<bool> named(slot_count_, false);
  for (std::uint32_t s = 0; s < slot_count_; ++s) {
    const HnswNode* n = node_at(s);
    if (n == nullptr) continue;
    for (const auto& list : n->neighbors) {
      for (std::uint32_t o : list) named[o] = true;
    }
  }
  for (std::uint32_t s = 0; s < slot_count_; ++s) {
    if (named[s] || node_at(s) != nullptr) continue;
    std::uint64_t id = id_at(s);
    auto mapped = slots_by_id_.find(id);
    if (!mapped || *mapped != s) continue;  // already free
    slots_by_id_.erase(id);
    free_slots_.push_back(s);
    --tombstones_;
  }
}

// ---------------------------------------------------------------- rounds and loads

std::optional<std::uint32_t> HnswBackend::nearest_from(std::uint32_t slot, std::uint32_t layer,
                                                       std::uint32_t start,
                                                       const std::vector<std::uint8_t>& usable) const {
  GraphScoreQuery q;
  q.reset(similarity_, node_at(slot)->target);
  std::vector<Cand> found;
  search_layer(q, start, layer, params_.ef_construction, found);
  for (const Cand& c : found) {
    if (c.slot != slot && usable[c.slot] != 0) return c.slot;
  }
  return std::nullopt;
}

void HnswBackend::link_out(std::uint32_t slot, std::uint32_t layer, std::uint32_t to) {
  const HnswNode* n = node_at(slot);
  if (names(n->neighbors[layer], to)) return;
  std::vector<Cand> list;
  score_list(*n, layer, kNoSlot, list);
  GraphScoreQuery q;
  q.reset(similarity_, n->target);
  const auto score = q.score(node_at(to)->target);
  std::sort(list.begin(), list.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
  if (list.size() >= max_connections(layer)) list.pop_back();
  list.push_back({score ? -*score : std::numeric_limits<double>::infinity(), id_at(to), to});
  std::sort(list.begin(), list.end(), [](const Cand& a, const Cand& b) { return cand_less(a, b); });
  set_list(slot, layer, list);
}

void HnswBackend::join_round(std::span<const std::uint32_t> slots, std::uint32_t top,
                             std::uint32_t old_entry, const std::vector<std::uint8_t>& pending) {
  // Each step checks every (node, layer) of the round side by side, the
  // graph only read, and then repairs the ones that failed one after the
  // other, each checked again first (a repair before it may have mended
  // it). A repair never takes a path away, so what passed stays passed;
  // and the checks read one graph whatever the number of workers.
  struct Place {
    std::uint32_t slot;
    std::uint32_t layer;
  };
  std::vector<Place> places;
  for (std::uint32_t s : slots) {
    for (std::uint32_t lc = 0; lc <= std::min(top, node_at(s)->level); ++lc) places.push_back({s, lc});
  }
  auto failing = [&](bool backwards) {
    const std::vector<std::uint8_t> passed = check_in_pool(places.size(), [&](std::size_t i) {
      return finds_outside(places[i].slot, places[i].layer, backwards, pending);
    });
    std::vector<Place> out;
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (passed[i] == 0) out.push_back(places[i]);
    }
    return out;
  };
  const auto linked = [&](std::uint32_t o) { return node_at(o) != nullptr && pending[o] == 0; };
  // Reached first: a node of the round that no node outside it leads to is
  // taken in by the nearest node it named outside the round.
  for (const Place& p : failing(true)) {
    if (finds_outside(p.slot, p.layer, true, pending)) continue;
    const auto& list = node_at(p.slot)->neighbors[p.layer];
    const auto out = std::find_if(list.begin(), list.end(), linked);
    attach(p.slot, out != list.end() ? *out : old_entry, p.layer);
  }
  // Above the old top only the round's nodes live: each leads to the entry
  // point, the first of them at the highest level, and the entry point
  // reaches each.
  for (std::uint32_t s : slots) {
    const std::uint32_t level = node_at(s)->level;
    for (std::uint32_t lc = top + 1; lc <= level && s != entry_slot_; ++lc) {
      link_out(s, lc, entry_slot_);
      attach(s, entry_slot_, lc);
    }
  }
  // Then reaching: every node of the round is reached now, so a node that
  // reaches the rest only through a new link to its nearest node outside
  // the round may give up any member for it.
  const std::vector<Place> unreaching = failing(false);
  if (unreaching.empty()) return;
  std::vector<std::uint8_t> usable(slot_count_, 0);
  for (std::uint32_t s = 0; s < slot_count_; ++s) usable[s] = linked(s);
  for (const Place& p : unreaching) {
    if (finds_outside(p.slot, p.layer, false, pending)) continue;
    link_out(p.slot, p.layer, nearest_from(p.slot, p.layer, old_entry, usable).value_or(old_entry));
  }
}

void HnswBackend::restore_reachability() {
  if (!entry_point_ || !node_at(entry_slot_)->joined) return;
  std::vector<std::uint8_t> marks;
  std::vector<std::uint32_t> stack;
  // Marks what a walk from `from` meets (along lists, or backwards along
  // the callers' records) that is not marked yet.
  auto spread = [&](std::uint32_t from, std::uint32_t layer, bool backwards) {
    marks[from] = 1;
    stack.assign(1, from);
    while (!stack.empty()) {
      const HnswNode* n = node_at(stack.back());
      stack.pop_back();
      for (std::uint32_t o : backwards ? n->incoming[layer] : n->neighbors[layer]) {
        const HnswNode* on = node_at(o);
        if (on == nullptr || on->level < layer || marks[o] != 0) continue;
        marks[o] = 1;
        stack.push_back(o);
      }
    }
  };
  for (std::uint32_t layer = max_level_ + 1; layer-- > 0;) {
    // What the entry point does not reach is taken in near where a search
    // for it ends, and with it all it reaches.
    marks.assign(slot_count_, 0);
    spread(entry_slot_, layer, false);
    for (std::uint32_t s = 0; s < slot_count_; ++s) {
      const HnswNode* n = node_at(s);
      if (n == nullptr || n->level < layer || marks[s] != 0 || !n->joined) continue;
      const auto near = nearest_from(s, layer, entry_slot_, marks);
      if (near && attach(s, *near, layer)) spread(s, layer, false);
    }
    // What does not reach the entry point names the nearest node that does.
    marks.assign(slot_count_, 0);
    spread(entry_slot_, layer, true);
    for (std::uint32_t s = 0; s < slot_count_; ++s) {
      const HnswNode* n = node_at(s);
      if (n == nullptr || n->level < layer || marks[s] != 0 || !n->joined) continue;
      const auto near = nearest_from(s, layer, entry_slot_, marks);
      if (!near) continue;
      link_out(s, layer, *near);
      spread(s, layer, true);
    }
  }
}

}  // namespace zelk::store
