// A literal, unoptimised HNSW over entity ids (ordered maps, no slots, no
// batching, no records of callers, graph scores summed one coordinate at a
// time into eight lanes, exact scores from the reference similarity
// functions), used to check the real backend state for state after
// arbitrary sequences of insertions and removals.
#pragma once

#include <algorithm>
#include <cmath>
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
    if (!entry_) {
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
      std::uint64_t max_conn = lc == 0 ? 2 * params_.m : params_.m;
      std::uint64_t own = lc == 0 ? std::min(max_conn, params_.m + params_.m / 3) : params_.m;
      auto chosen = select(results, own, params_.m);
      nodes_[id].neighbors[lc].clear();
      for (auto& c : chosen) nodes_[id].neighbors[lc].push_back(c.id);
      for (auto& chosen_one : chosen) {
        std::uint64_t n = chosen_one.id;
        auto it = nodes_.find(n);
        if (it == nodes_.end() || it->second.level < lc) continue;
        std::vector<Candidate> cands;
        for (std::uint64_t s : it->second.neighbors[lc]) {
          if (s == id || !nodes_.contains(s)) continue;
          auto sc = graph_score(it->second.vector, nodes_[s].vector);
          if (sc) cands.push_back({-*sc, s});
        }
        auto mine = graph_score(nodes_[id].vector, it->second.vector);
        if (mine) cands.push_back({-*mine, id});
        cands = select(cands, max_conn, max_conn);
        it->second.neighbors[lc].clear();
        for (auto& c : cands) it->second.neighbors[lc].push_back(c.id);
      }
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
    // Every node whose list names the removed one re-selects that list from
    // its other members and the removed node's list.
    for (std::uint64_t j = 0; j <= node.level; ++j) {
      for (auto& [oid, o] : nodes_) {
        if (o.level < j) continue;
        auto& list = o.neighbors[j];
        if (std::find(list.begin(), list.end(), id) == list.end()) continue;
        std::vector<std::uint64_t> pool;
        for (const auto* from : {&list, &node.neighbors[j]}) {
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
        const std::uint64_t max_conn = j == 0 ? 2 * params_.m : params_.m;
        cands = select(cands, max_conn, max_conn);
        list.clear();
        for (auto& c : cands) list.push_back(c.id);
      }
    }
    if (entry_ == id) {
      entry_.reset();
      max_level_ = 0;
      for (auto& [nid, n] : nodes_) {
        if (!entry_ || n.level >= max_level_) {
          entry_ = nid;
          max_level_ = n.level;
        }
      }
    }
  }

  std::vector<Candidate> layer_search(const ZelkVector& q, std::uint64_t entry,
                                      std::uint64_t layer, std::uint64_t ef) const {
    auto it = nodes_.find(entry);
    if (it == nodes_.end()) return {};
    auto s = graph_score(it->second.vector, q);
    if (!s) return {};
    std::vector<Candidate> frontier{{-*s, entry}};
    std::vector<Candidate> results{{-*s, entry}};
    std::set<std::uint64_t> visited{entry};
    auto worst = [&] { return *std::max_element(results.begin(), results.end(), candidate_less); };
    while (!frontier.empty()) {
      auto best = std::min_element(frontier.begin(), frontier.end(), candidate_less);
      Candidate c = *best;
      frontier.erase(best);
      if (results.size() >= ef && c.key > worst().key) break;
      auto ct = nodes_.find(c.id);
      if (ct == nodes_.end() || ct->second.neighbors.size() <= layer) continue;
      for (std::uint64_t n : ct->second.neighbors[layer]) {
        if (!visited.insert(n).second) continue;
        auto nt = nodes_.find(n);
        if (nt == nodes_.end()) continue;
        auto sn = graph_score(nt->second.vector, q);
        if (!sn) continue;
        Candidate cn{-*sn, n};
        if (results.size() < ef) {
          frontier.push_back(cn);
          results.push_back(cn);
        } else if (cn.key < worst().key) {
          frontier.push_back(cn);
          results.erase(std::max_element(results.begin(), results.end(), candidate_less));
          results.push_back(cn);
        }
      }
    }
    std::sort(results.begin(), results.end(), candidate_less);
    if (results.size() > ef) results.resize(ef);
    return results;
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
    std::uint64_t ep = *entry_;
    for (std::uint64_t layer = max_level_; layer >= 1; --layer) {
      auto r = layer_search(query, ep, layer, 1);
      if (!r.empty()) ep = r[0].id;
    }
    auto found = layer_search(query, ep, 0, bottom_layer_ef(k, params_.ef_search, restriction));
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

  // The graph score of two vectors: coordinates as 32-bit floats; lane i % 8
  // adds coordinate i's term in order; the lanes added as
  // ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)); then the similarity's formula
  // with each norm summed in order. Absent where VectorSimilarity::score is.
  std::optional<double> graph_score(const ZelkVector& a, const ZelkVector& b) const {
    auto floats = [](const ZelkVector& v) {
      std::vector<float> out;
      std::visit([&](const auto& values) {
        for (auto c : values) out.push_back(static_cast<float>(c));
      }, v.values.storage());
      return out;
    };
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
  // The diversity heuristic over candidates keyed by their negated graph
  // scores against one node: best first, a candidate is kept when no kept
  // one scores higher against it than that node does, until `max` are
  // kept; passed-over ones fill up to `fill_to`; the result best first.
  std::vector<Candidate> select(std::vector<Candidate> cands, std::size_t max,
                                std::size_t fill_to) const {
    std::sort(cands.begin(), cands.end(), candidate_less);
    if (cands.size() <= std::min(max, fill_to)) return cands;
    std::vector<Candidate> kept;
    std::vector<Candidate> passed;
    for (const Candidate& c : cands) {
      if (kept.size() >= max) break;
      bool diverse = true;
      for (const Candidate& k : kept) {
        auto s = graph_score(nodes_.at(c.id).vector, nodes_.at(k.id).vector);
        if (s && -*s < c.key) diverse = false;
      }
      (diverse ? kept : passed).push_back(c);
    }
    for (const Candidate& c : passed) {
      if (kept.size() < std::min(max, fill_to)) kept.push_back(c);
    }
    std::sort(kept.begin(), kept.end(), candidate_less);
    return kept;
  }

  struct Node {
    std::uint64_t level = 0;
    ZelkVector vector;
    std::vector<std::vector<std::uint64_t>> neighbors;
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
