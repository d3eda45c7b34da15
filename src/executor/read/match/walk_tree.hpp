// WalkTree: the walks of one variable-length step from one source node, as
// the breadth-first expansions (the read executor's and the pull cursor)
// make them: a tree of steps, each the walk to its parent step and one more
// relationship, so that walks share their prefixes and a walk one step
// longer than another costs one step.
//
// A walk never uses a relationship twice. Whether the walk to a step uses a
// relationship is a scan of its steps while it is short (at most kShallow
// steps, the everyday walk); past that the tree reads lanes. A lane is a
// line of deep steps, each the first of its parent's children to have
// children of its own (a dead end met first does not break the line); any
// other step that goes on starts a lane. A lane of more than a few steps
// indexes its relationships by hash, so the test costs a constant per lane
// the walk passes through: one for a walk along a chain of the graph however
// long, one per branch for the walks of a tree, never more than the scan it
// replaces.
//
// The path of a walk (a path variable's value, the walk's relationships for
// the pattern's uniqueness tests) shares the walk's ids (PathIdList). The
// tree keeps the path of a step from when the step goes on, made from its
// parent's by the same rule as the lanes, so a line of the walk is written
// once, in place; a row's path is the kept path of the walk's last step but
// one, sealed, and its last step, in a run of its own. Kept paths of two
// depths are held, those older are let go as the walk goes deeper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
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
  std::size_t depth(std::size_t at) const noexcept { return steps_[at].depth; }
  std::size_t size() const noexcept { return steps_.size(); }
  // The relationships of the walk to `at`, in walk order.
  void rels(std::size_t at, std::vector<std::uint64_t>& out) const;

  // The path of the walk to `at`, then, when `rel` is given, over `rel` to
  // `end`: for a row, whatever it appends.
  ZelkPath walk_path(std::size_t at, std::optional<std::uint64_t> rel, std::uint64_t end);

  // The zero-length path of the walks from `src`, whose relationship ids
  // index themselves once long (the other steps of a pattern ask whether a
  // walk holds a relationship).
  static ZelkPath start_path(std::uint64_t src) {
    ZelkPath path{{src}, PathIdList::indexing()};
    return path;
  }

 private:
  // Walks of at most this many steps are scanned.
  static constexpr std::uint32_t kShallow = 16;
  // Lanes of at most this many steps are scanned; longer ones indexed.
  static constexpr std::uint32_t kScannedLane = 8;
  // A shallow step's lane, and a deep step's until it has a child.
  static constexpr std::uint32_t kNoLane = ~std::uint32_t{0};
  static constexpr std::uint32_t kPending = kNoLane - 1;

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

  // Puts a deep step that is getting its first child into a lane.
  void place(std::size_t at);
  // Whether the lane's steps from `at` back to its first use `rel`.
  bool lane_uses(const Lane& lane, std::size_t at, std::uint64_t rel) const;
  void index(Lane& lane, std::uint64_t rel, std::uint32_t depth);
  // The kept path of `at`, made now if need be.
  const ZelkPath& kept(std::size_t at);

  std::vector<Step> steps_;
  std::vector<Lane> lanes_;
  // Per step, its kept path (empty when none), once paths are asked for,
  // and the steps whose paths are kept, in the order they were made.
  std::vector<ZelkPath> paths_;
  std::vector<std::size_t> kept_;
  std::size_t kept_from_ = 0;
  std::vector<std::size_t> scratch_;
};

}  // namespace zelk::executor
