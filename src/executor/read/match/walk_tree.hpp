// WalkTree: the walks of one variable-length step from one source node, as
// the breadth-first expansions (the read executor's and the pull cursor)
// make them: a tree of steps, each the walk to its parent step and one more
// relationship, so that walks share their prefixes and a walk one step
// longer than another costs one step.
//
// A walk never uses a relationship twice. Whether the walk to a step uses a
// relationship is a scan of its steps while it is short (at most kShallow
// steps, the everyday walk); past that the tree reads lanes. A lane is a
// line of deep steps each the first to go on from the one before; a step
// that is not its parent's first, or whose parent is shallow, starts a lane
// of its own. A lane of more than a few steps indexes its relationships by
// hash, so the test costs a constant per lane the walk passes through: one
// for a walk along a chain of the graph however long, one per branch for
// the walks of a tree, never more than the scan it replaces.
//
// The path of a walk (a path variable's value, or the walk's relationships
// for the pattern's uniqueness tests) is made from its parent's path, whose
// ids it shares (PathIdList); a step's path is kept from when it is first
// asked for until the step has been expanded, so the walks of the next depth
// are made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

class WalkTree {
 public:
  // The index of the source's step.
  static constexpr std::size_t kRoot = 0;

  // Starts over with the walks from `src`: only the root step, of no
  // relationship.
  void reset(std::uint64_t src);
  // Adds the step from `parent` over `rel` to `node`; answers its index.
  std::size_t add(std::size_t parent, std::uint64_t rel, std::uint64_t node);
  // Whether the walk to `at` uses `rel`.
  bool uses(std::size_t at, std::uint64_t rel) const;

  std::uint64_t node(std::size_t at) const noexcept { return steps_[at].node; }
  std::size_t size() const noexcept { return steps_.size(); }
  // The relationships of the walk to `at`, in walk order.
  void rels(std::size_t at, std::vector<std::uint64_t>& out) const;

  // The path of the walk to `at`, kept until forget_path(at).
  const ZelkPath& path(std::size_t at);
  // The path of the walk to `at`, then over `rel` to `node` (a walk that
  // goes no further, so no step is made for it).
  ZelkPath path_to(std::size_t at, std::uint64_t rel, std::uint64_t node);
  // The zero-length path of the walks from `src`, whose relationship ids
  // index themselves once long (the other steps of a pattern ask whether a
  // walk holds a relationship).
  static ZelkPath start_path(std::uint64_t src) {
    ZelkPath path{{src}, PathIdList::indexing()};
    return path;
  }
  // Drops the path kept for `at`.
  void forget_path(std::size_t at) noexcept {
    if (at < paths_.size()) paths_[at] = ZelkPath();
  }

 private:
  // Walks of at most this many steps are scanned.
  static constexpr std::uint32_t kShallow = 16;
  // Lanes of at most this many steps are scanned; longer ones indexed.
  static constexpr std::uint32_t kScannedLane = 8;
  static constexpr std::uint32_t kNoLane = ~std::uint32_t{0};

  struct Step {
    std::uint64_t node;
    std::uint64_t rel;
    std::size_t parent;
    std::uint32_t depth;
    std::uint32_t lane;
  };
  struct Lane {
    // The step the lane's first step goes on from, and its last step.
    std::size_t branch = 0;
    std::size_t last = 0;
    std::uint32_t size = 0;
    // Once the lane is indexed: open addressing of (relationship, depth)
    // with linear probing, a free slot holding kFree.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> slots;
    std::size_t filled = 0;
  };
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};

  // Whether the lane's steps from `at` back to its first use `rel`.
  bool lane_uses(const Lane& lane, std::size_t at, std::uint64_t rel) const;
  void index(Lane& lane, std::uint64_t rel, std::uint32_t depth);
  // The path of `at` from the nearest kept path at or above it.
  ZelkPath make_path(std::size_t at) const;

  std::vector<Step> steps_;
  std::vector<Lane> lanes_;
  // Per step, its kept path (empty when none), once paths are asked for.
  std::vector<ZelkPath> paths_;
  mutable std::vector<std::size_t> scratch_;
};

}  // namespace zelk::executor
