#include "executor/read/match/walk_tree.hpp"

#include <algorithm>

namespace zelk::executor {

namespace {

std::size_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

}  // namespace

void WalkTree::reset(std::uint64_t src) {
  steps_.clear();
  lanes_.clear();
  paths_.clear();
  kept_.clear();
  kept_from_ = 0;
  steps_.push_back(Step{src, 0, kRoot, 0, kNoLane});
}

std::size_t WalkTree::add(std::size_t parent, std::uint64_t rel, std::uint64_t node) {
  if (steps_[parent].lane == kPending) place(parent);
  const std::uint32_t depth = steps_[parent].depth + 1;
  steps_.push_back(Step{node, rel, parent, depth, depth > kShallow ? kPending : kNoLane});
  return steps_.size() - 1;
}

void WalkTree::place(std::size_t at) {
  const std::size_t parent = steps_[at].parent;
  std::uint32_t lane = steps_[parent].lane;
  if (lane == kNoLane || lanes_[lane].last != parent) {
    lane = static_cast<std::uint32_t>(lanes_.size());
    lanes_.emplace_back();
    lanes_.back().branch = parent;
  }
  steps_[at].lane = lane;
  Lane& l = lanes_[lane];
  l.last = at;
  ++l.size;
  if (!l.slots.empty()) {
    index(l, steps_[at].rel, steps_[at].depth);
  } else if (l.size > kScannedLane) {
    for (std::size_t q = at; q != l.branch; q = steps_[q].parent) index(l, steps_[q].rel, steps_[q].depth);
  }
}

void WalkTree::index(Lane& lane, std::uint64_t rel, std::uint32_t depth) {
  if ((lane.filled + 1) * 2 > lane.slots.size()) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old(
        std::max<std::size_t>(32, lane.slots.size() * 2), {kFree, 0});
    old.swap(lane.slots);
    const std::size_t mask = lane.slots.size() - 1;
    for (const auto& entry : old) {
      if (entry.first == kFree) continue;
      std::size_t i = mix(entry.first) & mask;
      while (lane.slots[i].first != kFree) i = (i + 1) & mask;
      lane.slots[i] = entry;
    }
  }
  const std::size_t mask = lane.slots.size() - 1;
  std::size_t i = mix(rel) & mask;
  while (lane.slots[i].first != kFree) i = (i + 1) & mask;
  lane.slots[i] = {rel, depth};
  ++lane.filled;
}

bool WalkTree::lane_uses(const Lane& lane, std::size_t at, std::uint64_t rel) const {
  if (lane.slots.empty()) {
    for (std::size_t q = at; q != lane.branch; q = steps_[q].parent) {
      if (steps_[q].rel == rel) return true;
    }
    return false;
  }
  // The lane is one line of steps: a relationship on it is on the walk to
  // `at` when its step is not deeper than `at`.
  const std::size_t mask = lane.slots.size() - 1;
  for (std::size_t i = mix(rel) & mask; lane.slots[i].first != kFree; i = (i + 1) & mask) {
    if (lane.slots[i].first == rel && lane.slots[i].second <= steps_[at].depth) return true;
  }
  return false;
}

bool WalkTree::uses(std::size_t at, std::uint64_t rel) const {
  std::size_t p = at;
  // A deep step without children yet is in no lane: only its own
  // relationship is not in its parent's.
  if (steps_[p].lane == kPending) {
    if (steps_[p].rel == rel) return true;
    p = steps_[p].parent;
  }
  while (steps_[p].lane != kNoLane) {
    const Lane& lane = lanes_[steps_[p].lane];
    if (lane_uses(lane, p, rel)) return true;
    p = lane.branch;
  }
  for (; p != kRoot; p = steps_[p].parent) {
    if (steps_[p].rel == rel) return true;
  }
  return false;
}

void WalkTree::rels(std::size_t at, std::vector<std::uint64_t>& out) const {
  out.clear();
  for (std::size_t p = at; p != kRoot; p = steps_[p].parent) out.push_back(steps_[p].rel);
  std::reverse(out.begin(), out.end());
}

const ZelkPath& WalkTree::kept(std::size_t at) {
  if (paths_.size() < steps_.size()) paths_.resize(steps_.size());
  if (!paths_[at].nodes.empty()) return paths_[at];
  // The paths kept for steps two depths above this one are no longer
  // asked for: the walk goes on from this depth.
  const std::uint32_t depth = steps_[at].depth;
  while (kept_from_ < kept_.size() && steps_[kept_[kept_from_]].depth + 1 < depth) {
    paths_[kept_[kept_from_++]] = ZelkPath();
  }
  // From the nearest kept path above (or the source) down to `at`: a line
  // whose paths are kept goes on in place.
  scratch_.clear();
  std::size_t p = at;
  while (p != kRoot && paths_[p].nodes.empty()) {
    scratch_.push_back(p);
    p = steps_[p].parent;
  }
  ZelkPath path = !paths_[p].nodes.empty() ? paths_[p] : start_path(steps_[kRoot].node);
  for (std::size_t k = scratch_.size(); k-- > 0;) {
    const Step& s = steps_[scratch_[k]];
    path.rels.push_back(s.rel);
    path.nodes.push_back(s.node);
  }
  paths_[at] = std::move(path);
  kept_.push_back(at);
  return paths_[at];
}

ZelkPath WalkTree::walk_path(std::size_t at, std::optional<std::uint64_t> rel, std::uint64_t end) {
  ZelkPath path = kept(at).sealed();
  if (rel) {
    path.rels.push_back(*rel);
    path.nodes.push_back(end);
  }
  return path;
}

}  // namespace zelk::executor
