// Pairwise walks of two nested values that need no native recursion.
#pragma once

#include <cstddef>

#include "executor/value/walk_stack.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// Whether every pair of corresponding elements of two lists (or two maps:
// same keys in the same order) satisfies `leaf`, walked with a stack of one
// frame per open level, so any depth is safe. Pairs of lists or pairs of
// maps are opened in turn; every other pair is decided by `leaf(x, y)`.
// Lists of different lengths, maps of different keys fail.
//
// The first levels' frames are the walk's own; deeper ones take memory,
// and running out of it throws std::bad_alloc: the walk is no release, and
// a statement that runs out of memory comparing is refused as on any other
// step (its callers are never noexcept).
template <class Leaf>
bool all_nested_pairs(const ZelkValue& a, const ZelkValue& b, Leaf leaf) {
  struct Frame {
    const ZelkValue* x;
    const ZelkValue* y;
    std::size_t next;
  };
  // Opens a pair of lists or of maps: false when their lengths or keys
  // differ.
  const auto same_shape = [](const ZelkValue& x, const ZelkValue& y) {
    if (x.is_list()) return x.as_list().size() == y.as_list().size();
    const auto& l = x.as_map().entries();
    const auto& r = y.as_map().entries();
    if (l.size() != r.size()) return false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i].first != r[i].first) return false;
    }
    return true;
  };
  if (!same_shape(a, b)) return false;
  WalkStack<Frame> open;
  open.push({&a, &b, 0});
  while (!open.empty()) {
    Frame& top = open.back();
    const bool is_list = top.x->is_list();
    const std::size_t size = is_list ? top.x->as_list().size() : top.x->as_map().size();
    if (top.next == size) {
      open.pop();
      continue;
    }
    const std::size_t i = top.next++;
    const ZelkValue& x = is_list ? top.x->as_list()[i] : top.x->as_map().entries()[i].second;
    const ZelkValue& y = is_list ? top.y->as_list()[i] : top.y->as_map().entries()[i].second;
    // `top` is not used past this point: a push may move the frames.
    if ((x.is_list() || x.is_map()) && x.kind() == y.kind()) {
      if (!same_shape(x, y)) return false;
      open.push({&x, &y, 0});
    } else if (!static_cast<bool>(leaf(x, y))) {
      return false;
    }
  }
  return true;
}

}  // namespace zelk::executor
