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
  steps_.push_back(Step{src, 0, kRoot, 0, kNoLane});
}

std::size_t WalkTree::add(std::size_t parent, std::uint64_t rel, std::uint64_t node) {
  const std::size_t at = steps_.size();
  const Step& from = steps_[parent];
  const std::uint32_t depth = from.depth + 1;
  std::uint32_t lane = kNoLane;
  if (depth > kShallow) {
    if (from.lane != kNoLane && lanes_[from.lane].last == parent) {
      lane = from.lane;
    } else {
      lane = static_cast<std::uint32_t>(lanes_.size());
      lanes_.emplace_back();
      lanes_.back().branch = parent;
    }
  }
  steps_.push_back(Step{node, rel, parent, depth, lane});
  if (lane != kNoLane) {
    Lane& l = lanes_[lane];
    l.last = at;
    ++l.size;
    if (!l.slots.empty()) {
      index(l, rel, depth);
    } else if (l.size > kScannedLane) {
      for (std::size_t q = at; q != l.branch; q = steps_[q].parent) index(l, steps_[q].rel, steps_[q].depth);
    }
  }
  return at;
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
  // A lane's relationships are those of one walk, so each is in it once; it
  // is on the walk to `at` when its step is not deeper than `at`.
  const std::size_t mask = lane.slots.size() - 1;
  for (std::size_t i = mix(rel) & mask; lane.slots[i].first != kFree; i = (i + 1) & mask) {
    if (lane.slots[i].first == rel) return lane.slots[i].second <= steps_[at].depth;
  }
  return false;
}

bool WalkTree::uses(std::size_t at, std::uint64_t rel) const {
  std::size_t p = at;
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

ZelkPath WalkTree::make_path(std::size_t at) const {
  // The steps up to the nearest kept path (or the root), then from it down.
  scratch_.clear();
  std::size_t p = at;
  while (p != kRoot && (p >= paths_.size() || paths_[p].nodes.empty())) {
    scratch_.push_back(p);
    p = steps_[p].parent;
  }
  ZelkPath path;
  if (p < paths_.size() && !paths_[p].nodes.empty()) {
    path = paths_[p];
  } else {
    path = start_path(steps_[kRoot].node);
  }
  for (std::size_t k = scratch_.size(); k-- > 0;) {
    const Step& s = steps_[scratch_[k]];
    path.rels.push_back(s.rel);
    path.nodes.push_back(s.node);
  }
  return path;
}

const ZelkPath& WalkTree::path(std::size_t at) {
  if (paths_.size() <= at) paths_.resize(steps_.size());
  if (paths_[at].nodes.empty()) paths_[at] = make_path(at);
  return paths_[at];
}

ZelkPath WalkTree::path_to(std::size_t at, std::uint64_t rel, std::uint64_t node) {
  ZelkPath path = at < paths_.size() && !paths_[at].nodes.empty() ? paths_[at] : make_path(at);
  path.rels.push_back(rel);
  path.nodes.push_back(node);
  return path;
}

}  // namespace zelk::executor
