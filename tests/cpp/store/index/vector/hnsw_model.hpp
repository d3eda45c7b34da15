// A literal, unoptimised HNSW over entity ids (ordered maps, no slots, no
// batching, no records of callers: they are found by walking every node,
// graph scores summed one coordinate at a time into eight lanes, exact
// scores from the reference similarity functions), used to check the real
// backend state for state after arbitrary sequences of insertions and
// removals, the upkeep that keeps every node reachable included.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "store/index/hnsw.hpp"

namespace zelk::store::testing {

class HnswModel {
 public:
  HnswModel(VectorSimilarity similarity, HnswParams params, std::uint64_t seed)
      : sim_(similarity), params_(params), rng_(seed) {
    params_.m = std::max<std::uint64_t>(params_.m, 2);
    mult_ = 1.0 / std::log(static_cast<double>(params_.m));
  }

  void insert(std::uint64_t id, const ZelkVector& vector) {
    if (nodes_.contains(id)) remove(id);
    ZelkVector v = vector;
    if (params_.quantization == HnswQuantization::Int8) {
      auto q = quantize_to_int8(v);
      if (!q) return;
      v = *q;
    }
    rng_ = rng_ * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
    double u = static_cast<double>((rng_ >> 11) + 1) / 9007199254740992.0;
    double x = -std::log(u) * mult_;
    std::uint64_t level = x > 0 ? static_cast<std::uint64_t>(std::floor(x)) : 0;
    nodes_[id] = Node{level, v, std::vector<std::vector<std::uint64_t>>(level + 1)};
    // A node the graph cannot score (against its entry point, or against
    // itself while the graph links no node) is a stray: level 0, no links.
    const bool linked_graph = entry_ && nodes_.at(*entry_).joined;
    const bool scorable = linked_graph ? graph_score(nodes_.at(*entry_).vector, v).has_value()
                                       : graph_score(v, v).has_value();
    if (!scorable) {
      Node& stray = nodes_.at(id);
      stray.joined = false;
      stray.level = 0;
      stray.neighbors.resize(1);
      if (!entry_) {
        entry_ = id;
        max_level_ = 0;
      }
      return;
    }
    if (!linked_graph) {
      entry_ = id;
      max_level_ = level;
      return;
    }
    std::uint64_t ep = *entry_;
    std::uint64_t top = max_level_;
    for (std::uint64_t lc = top; lc > level; --lc) {
      auto r = layer_search(v, ep, lc, 1);
      if (!r.empty()) ep = r[0].id;
    }
    for (std::uint64_t lc = std::min(top, level) + 1; lc-- > 0;) {
      auto results = layer_search(v, ep, lc, params_.ef_construction);
      std::erase_if(results, [&](const Candidate& c) { return c.id == id; });
      std::uint64_t max_conn = cap(lc);
      std::uint64_t own = lc == 0 ? std::min(max_conn, params_.m + params_.m / 3) : params_.m;
      auto chosen = select(id, results, own, params_.m);
      set_list(id, lc, chosen);
      for (auto& chosen_one : chosen) {
        std::uint64_t n = chosen_one.id;
        auto it = nodes_.find(n);
        if (it == nodes_.end() || it->second.level < lc) continue;
        const std::vector<std::uint64_t> was = it->second.neighbors[lc];
        std::vector<Candidate> cands = scored_list(n, lc, id);
        auto mine = graph_score(nodes_[id].vector, it->second.vector);
        if (mine) cands.push_back({-*mine, id});
        set_list(n, lc, select(n, cands, max_conn, max_conn));
        keep_dropped_reachable(n, lc, was);
      }
      if (!chosen.empty() && callers(id, lc).empty()) attach(id, chosen.front().id, lc);
      if (!results.empty()) ep = results[0].id;
    }
    if (level > top) {
      entry_ = id;
      max_level_ = level;
    }
  }

  void remove(std::uint64_t id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    Node node = std::move(it->second);
    nodes_.erase(it);
    for (std::uint64_t j = 0; j <= node.level; ++j) {
      // Every node whose list names the removed one, in id order, re-selects
      // that list from its other members and the removed node's list,
      // keeping a way to each member it drops.
      const std::vector<std::uint64_t> named_by = callers(id, j);
      for (std::uint64_t oid : named_by) {
        Node& o = nodes_.at(oid);
        std::vector<std::uint64_t> old;
        for (std::uint64_t c : o.neighbors[j]) {
          if (c != id) old.push_back(c);
        }
        std::vector<std::uint64_t> pool;
        for (const auto* from : {&o.neighbors[j], &node.neighbors[j]}) {
          for (std::uint64_t c : *from) {
            if (c == oid || c == id || !nodes_.contains(c)) continue;
            if (std::find(pool.begin(), pool.end(), c) == pool.end()) pool.push_back(c);
          }
        }
        std::vector<Candidate> cands;
        for (std::uint64_t c : pool) {
          auto sc = graph_score(o.vector, nodes_.at(c).vector);
          if (sc) cands.push_back({-*sc, c});
        }
        set_list(oid, j, select(oid, cands, cap(j), cap(j)));
        keep_dropped_reachable(oid, j, old);
      }
      // The paths through it go round it: the callers reach its nearest
      // live neighbour, which reaches the others.
      std::optional<std::uint64_t> hub;
      for (std::uint64_t c : node.neighbors[j]) {
        auto ct = nodes_.find(c);
        if (ct != nodes_.end() && ct->second.level >= j) {
          hub = c;
          break;
        }
      }
      if (!hub) continue;
      for (std::uint64_t oid : named_by) attach(*hub, oid, j);
      // Which of the others the hub reaches is asked of the graph as it
      // stands before any of them is attached.
      std::vector<bool> found;
      for (std::uint64_t c : node.neighbors[j]) found.push_back(reaches(*hub, j, c, kBudget));
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) attach(node.neighbors[j][i], *hub, j);
      }
    }
    if (entry_ == id) {
      // The highest level, then the highest id, a linked node before a
      // stray.
      entry_.reset();
      max_level_ = 0;
      for (auto& [nid, n] : nodes_) {
        const bool joined = entry_ && nodes_.at(*entry_).joined;
        if (!entry_ || (n.joined && !joined) || (n.joined == joined && n.level >= max_level_)) {
          entry_ = nid;
          max_level_ = n.level;
        }
      }
    }
  }

  // The layer search. A neighbour whose key equals that of the node it was
  // reached from rides along, while fewer than ef have: it joins the
  // results without taking one of the ef places.
  std::vector<Candidate> layer_search(const ZelkVector& q, std::uint64_t entry,
                                      std::uint64_t layer, std::uint64_t ef) const {
    auto it = nodes_.find(entry);
    if (it == nodes_.end()) return {};
    auto s = graph_score(it->second.vector, q);
    if (!s) return {};
    struct Found {
      Candidate c;
      bool rider;
    };
    std::vector<Candidate> frontier{{-*s, entry}};
    std::vector<Found> results{{{-*s, entry}, false}};
    std::set<std::uint64_t> visited{entry};
    std::uint64_t riders = 0;  // admitted so far
    auto worst = [&] {
      return std::max_element(results.begin(), results.end(), [](const Found& a, const Found& b) {
        return candidate_less(a.c, b.c);
      });
    };
    auto counted = [&] {
      return static_cast<std::uint64_t>(
          std::count_if(results.begin(), results.end(), [](const Found& f) { return !f.rider; }));
    };
    while (!frontier.empty()) {
      auto best = std::min_element(frontier.begin(), frontier.end(), candidate_less);
      Candidate c = *best;
      frontier.erase(best);
      if (counted() >= ef && c.key > worst()->c.key) break;
      auto ct = nodes_.find(c.id);
      if (ct == nodes_.end() || ct->second.neighbors.size() <= layer) continue;
      for (std::uint64_t n : ct->second.neighbors[layer]) {
        if (!visited.insert(n).second) continue;
        auto nt = nodes_.find(n);
        if (nt == nodes_.end()) continue;
        auto sn = graph_score(nt->second.vector, q);
        if (!sn) continue;
        Candidate cn{-*sn, n};
        const bool rider = cn.key == c.key && riders < ef;
        riders += rider;
        if (!rider && counted() >= ef && !(cn.key < worst()->c.key)) continue;
        frontier.push_back(cn);
        results.push_back({cn, rider});
        while (counted() > ef) results.erase(worst());
      }
    }
    std::vector<Candidate> out;
    for (const Found& f : results) out.push_back(f.c);
    std::sort(out.begin(), out.end(), candidate_less);
    if (out.size() > ef) out.resize(ef);
    return out;
  }

  std::vector<VectorHit> search(const ZelkVector& q, std::uint64_t k,
                                const EntityIdSet* restriction) const {
    if (k == 0 || !entry_ || nodes_.empty()) return {};
    ZelkVector query = q;
    if (params_.quantization == HnswQuantization::Int8) {
      auto qq = quantize_to_int8(q);
      if (!qq) return {};
      query = *qq;
    }
    // Every permitted vector asked for, or a search that ran dry before it
    // met every node: the exact answer.
    auto exact_answer = [&] {
      std::vector<VectorHit> hits;
      for (const auto& [id, n] : nodes_) {
        if (restriction && !restriction->contains(id)) continue;
        if (auto s = sim_.score(n.vector, query)) hits.push_back({id, *s});
      }
      rank_vector_hits(hits, k);
      return hits;
    };
    std::size_t permitted = nodes_.size();
    if (restriction) permitted = std::min(permitted, restriction->size());
    if (k >= permitted) return exact_answer();
    std::uint64_t ep = *entry_;
    for (std::uint64_t layer = max_level_; layer >= 1; --layer) {
      auto r = layer_search(query, ep, layer, 1);
      if (!r.empty()) ep = r[0].id;
    }
    const std::uint64_t ef = bottom_layer_ef(k, params_.ef_search, restriction);
    auto found = layer_search(query, ep, 0, ef);
    if (found.size() < ef && found.size() < nodes_.size()) return exact_answer();
    // Every node holding the query's point is found, whether the walk met it
    // or not.
    for (const auto& [id, n] : nodes_) {
      if (!same_point(n.vector, query)) continue;
      if (std::none_of(found.begin(), found.end(), [&](const Candidate& c) { return c.id == id; })) {
        found.push_back({0, id});
      }
    }
    // What is returned carries the exact scores, in their order.
    std::vector<Candidate> r;
    for (auto& c : found) {
      if (auto exact = sim_.score(nodes_.at(c.id).vector, query)) r.push_back({-*exact, c.id});
    }
    std::sort(r.begin(), r.end(), candidate_less);
    std::vector<VectorHit> hits;
    for (auto& c : r) {
      if (restriction && !restriction->contains(c.id)) continue;
      if (hits.size() == k) break;
      hits.push_back({c.id, -c.key});
    }
    return hits;
  }

  HnswSnapshot snapshot() const {
    HnswSnapshot s{sim_, params_, entry_, max_level_, rng_, {}};
    for (auto& [id, n] : nodes_) s.nodes.push_back({id, n.level, n.vector, n.neighbors});
    return s;
  }

  // The coordinates of a vector as 32-bit floats.
  static std::vector<float> floats(const ZelkVector& v) {
    std::vector<float> out;
    std::visit([&](const auto& values) {
      for (auto c : values) out.push_back(static_cast<float>(c));
    }, v.values.storage());
    return out;
  }

  // One point to the graph: one dimension, equal coordinates as 32-bit
  // floats.
  static bool same_point(const ZelkVector& a, const ZelkVector& b) {
    return a.dimension == b.dimension && floats(a) == floats(b);
  }

  // The graph score of two vectors: coordinates as 32-bit floats; lane i % 8
  // adds coordinate i's term in order; the lanes added as
  // ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)); then the similarity's formula
  // with each norm summed in order. Absent where VectorSimilarity::score is.
  std::optional<double> graph_score(const ZelkVector& a, const ZelkVector& b) const {
    const std::vector<float> x = floats(a);
    const std::vector<float> y = floats(b);
    if (a.dimension != b.dimension || x.size() != a.dimension || y.size() != b.dimension) {
      return std::nullopt;
    }
    float lanes[8] = {};
    float nx = 0;
    float ny = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      float& l = lanes[i % 8];
      if (sim_ == VectorSimilarity::Euclidean) {
        float d = x[i] - y[i];
        l = l + d * d;
      } else if (sim_ == VectorSimilarity::Manhattan) {
        l = l + std::fabs(x[i] - y[i]);
      } else {
        l = l + x[i] * y[i];
      }
      nx = nx + x[i] * x[i];
      ny = ny + y[i] * y[i];
    }
    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                      ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    switch (sim_) {
      case VectorSimilarity::Cosine: {
        if (nx == 0 || ny == 0) return std::nullopt;
        const float denominator = std::sqrt(nx) * std::sqrt(ny);
        if (denominator == 0) return std::nullopt;
        return std::clamp((static_cast<double>(sum / denominator) + 1.0) * 0.5, 0.0, 1.0);
      }
      case VectorSimilarity::Dot:
        return static_cast<double>(sum);
      case VectorSimilarity::Euclidean:
      case VectorSimilarity::Manhattan:
        return 1.0 / (1.0 + static_cast<double>(sum));
    }
    return std::nullopt;
  }

 private:
  static std::uint64_t id_gap(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

  std::uint64_t cap(std::uint64_t layer) const { return layer == 0 ? 2 * params_.m : params_.m; }

  // The diversity heuristic over candidates keyed by their negated graph
  // scores against node `self`: walked by key, equal keys nearest id first,
  // a candidate is kept when no kept one scores higher against it than the
  // node does (nor, for a candidate lying where the node lies, as high with
  // an id nearer to the candidate's than the node's), until `max` are kept;
  // passed-over ones fill up to `fill_to`, those passed over for a kept one
  // lying where they lie last; the result best first.
  std::vector<Candidate> select(std::uint64_t self, std::vector<Candidate> cands, std::size_t max,
                                std::size_t fill_to) const {
    if (cands.size() <= std::min(max, fill_to)) {
      std::sort(cands.begin(), cands.end(), candidate_less);
      return cands;
    }
    std::sort(cands.begin(), cands.end(), [&](const Candidate& a, const Candidate& b) {
      if (a.key != b.key) return a.key < b.key;
      if (id_gap(a.id, self) != id_gap(b.id, self)) return id_gap(a.id, self) < id_gap(b.id, self);
      return a.id < b.id;
    });
    std::vector<Candidate> kept;
    std::vector<Candidate> passed;
    std::vector<Candidate> copies;
    for (const Candidate& c : cands) {
      if (kept.size() >= max) break;
      const ZelkVector& cv = nodes_.at(c.id).vector;
      const auto own = graph_score(cv, cv);
      bool diverse = true;
      bool copy = false;
      for (const Candidate& k : kept) {
        auto s = graph_score(cv, nodes_.at(k.id).vector);
        if (!s || -*s > c.key) continue;
        if (-*s == c.key && !(own && -*own == c.key && id_gap(c.id, k.id) < id_gap(c.id, self))) {
          continue;
        }
        diverse = false;
        copy = c.key == k.key && own && *s >= *own;
        break;
      }
      (diverse ? kept : copy ? copies : passed).push_back(c);
    }
    for (const auto* pool : {&passed, &copies}) {
      for (const Candidate& c : *pool) {
        if (kept.size() < std::min(max, fill_to)) kept.push_back(c);
      }
    }
    std::sort(kept.begin(), kept.end(), candidate_less);
    return kept;
  }

  // The members of `id`'s list at `layer` other than `skip`, keyed by their
  // graph scores against it; members without a score are left out.
  std::vector<Candidate> scored_list(std::uint64_t id, std::uint64_t layer,
                                     std::optional<std::uint64_t> skip = std::nullopt) const {
    const Node& n = nodes_.at(id);
    std::vector<Candidate> out;
    for (std::uint64_t s : n.neighbors[layer]) {
      if (s == skip || !nodes_.contains(s)) continue;
      if (auto sc = graph_score(n.vector, nodes_.at(s).vector)) out.push_back({-*sc, s});
    }
    return out;
  }

  void set_list(std::uint64_t id, std::uint64_t layer, const std::vector<Candidate>& list) {
    auto& l = nodes_.at(id).neighbors[layer];
    l.clear();
    for (const Candidate& c : list) l.push_back(c.id);
  }

  bool names(std::uint64_t id, std::uint64_t layer, std::uint64_t other) const {
    const auto& l = nodes_.at(id).neighbors[layer];
    return std::find(l.begin(), l.end(), other) != l.end();
  }

  bool on_layer(std::uint64_t id, std::uint64_t layer) const {
    auto it = nodes_.find(id);
    return it != nodes_.end() && it->second.level >= layer;
  }

  // The nodes whose list at `layer` names `id`, in id order.
  std::vector<std::uint64_t> callers(std::uint64_t id, std::uint64_t layer) const {
    std::vector<std::uint64_t> out;
    for (const auto& [oid, o] : nodes_) {
      if (o.level >= layer && std::find(o.neighbors[layer].begin(), o.neighbors[layer].end(), id) !=
                                  o.neighbors[layer].end()) {
        out.push_back(oid);
      }
    }
    return out;
  }

  static constexpr std::size_t kBudget = 200;
  static constexpr std::size_t kNear = 64;
  static constexpr std::size_t kAll = ~std::size_t{0};

  // Breadth-first from `from` over at most `budget` lists: true when it
  // meets `target` or a node naming it.
  bool reaches(std::uint64_t from, std::uint64_t layer, std::uint64_t target,
               std::size_t budget) const {
    if (from == target || !on_layer(target, layer)) return true;
    std::set<std::uint64_t> wanted{target};
    for (std::uint64_t c : callers(target, layer)) {
      if (c == from) return true;
      wanted.insert(c);
    }
    std::set<std::uint64_t> seen{from};
    std::vector<std::uint64_t> queue{from};
    std::size_t expanded = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      if (!on_layer(queue[head], layer)) continue;
      if (expanded++ == budget) return false;
      for (std::uint64_t o : nodes_.at(queue[head]).neighbors[layer]) {
        if (!seen.insert(o).second) continue;
        if (wanted.contains(o)) return true;
        queue.push_back(o);
      }
    }
    return false;
  }

  std::vector<std::uint64_t> walk_order(std::uint64_t from, std::uint64_t layer,
                                        std::size_t limit) const {
    std::set<std::uint64_t> seen{from};
    std::vector<std::uint64_t> order{from};
    for (std::size_t head = 0; head < order.size() && order.size() < limit; ++head) {
      if (!on_layer(order[head], layer)) continue;
      for (std::uint64_t o : nodes_.at(order[head]).neighbors[layer]) {
        if (order.size() == limit) break;
        if (seen.insert(o).second) order.push_back(o);
      }
    }
    return order;
  }

  // Each old member the list dropped that a walk from the node does not
  // find (all asked before any is placed) is taken in by the first of the
  // list's members, nearest to it first, that can take it, or else lodged.
  void keep_dropped_reachable(std::uint64_t id, std::uint64_t layer,
                              const std::vector<std::uint64_t>& old) {
    std::vector<std::uint64_t> lost;
    for (std::uint64_t o : old) {
      if (o == id || names(id, layer, o) || !on_layer(o, layer)) continue;
      if (!reaches(id, layer, o, kBudget)) lost.push_back(o);
    }
    for (std::uint64_t o : lost) {
      std::vector<Candidate> members;
      for (std::uint64_t c : nodes_.at(id).neighbors[layer]) {
        if (!on_layer(c, layer)) continue;
        if (auto sc = graph_score(nodes_.at(c).vector, nodes_.at(o).vector)) members.push_back({-*sc, c});
      }
      std::sort(members.begin(), members.end(), candidate_less);
      bool taken = false;
      for (const Candidate& c : members) {
        if (take_in(c.id, o, layer, kBudget)) {
          taken = true;
          break;
        }
      }
      if (!taken) lodge(o, id, layer);
    }
  }

  bool take_in(std::uint64_t host, std::uint64_t target, std::uint64_t layer, std::size_t budget) {
    if (host == target || !on_layer(host, layer) || names(host, layer, target)) return false;
    auto sc = graph_score(nodes_.at(host).vector, nodes_.at(target).vector);
    if (!sc) return false;
    std::vector<Candidate> members = scored_list(host, layer);
    std::sort(members.begin(), members.end(), candidate_less);
    auto with = [&](std::size_t without) {
      std::vector<Candidate> list;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != without) list.push_back(members[i]);
      }
      list.push_back({-*sc, target});
      std::sort(list.begin(), list.end(), candidate_less);
      return list;
    };
    if (members.size() < cap(layer)) {
      set_list(host, layer, with(members.size()));
      return true;
    }
    for (std::size_t i = members.size(); i-- > 0;) {
      set_list(host, layer, with(i));
      if (reaches(host, layer, members[i].id, budget)) return true;
      set_list(host, layer, members);
    }
    return false;
  }

  bool attach(std::uint64_t target, std::uint64_t source, std::uint64_t layer) {
    return reaches(source, layer, target, kBudget) || lodge(target, source, layer);
  }

  bool lodge(std::uint64_t target, std::uint64_t source, std::uint64_t layer) {
    for (std::uint64_t h : walk_order(source, layer, kNear)) {
      if (take_in(h, target, layer, kBudget)) return true;
    }
    for (std::uint64_t h : walk_order(source, layer, kAll)) {
      if (take_in(h, target, layer, kAll)) return true;
    }
    return false;
  }

  struct Node {
    std::uint64_t level = 0;
    ZelkVector vector;
    std::vector<std::vector<std::uint64_t>> neighbors;
    bool joined = true;
  };
  VectorSimilarity sim_;
  HnswParams params_;
  double mult_;
  std::uint64_t rng_;
  std::optional<std::uint64_t> entry_;
  std::uint64_t max_level_ = 0;
  std::map<std::uint64_t, Node> nodes_;
};

}  // namespace zelk::store::testing
