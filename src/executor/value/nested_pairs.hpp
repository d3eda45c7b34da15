// Pairwise walks of two nested values that need no native recursion.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// Whether every pair of corresponding elements of two lists (or two maps:
// same keys in the same order) satisfies `leaf`, walked with a heap stack so
// any depth is safe. Pairs of lists or pairs of maps are opened in turn;
// every other pair is decided by `leaf(x, y)`. Lists of different lengths,
// maps of different keys fail.
template <class Leaf>
bool all_nested_pairs(const ZelkValue& a, const ZelkValue& b, Leaf leaf) {
  std::vector<std::pair<const ZelkValue*, const ZelkValue*>> work;
  work.emplace_back(&a, &b);
  // Leaves are decided at once; pairs of lists or maps wait on the stack.
  const auto pair_ok = [&work, &leaf](const ZelkValue& x, const ZelkValue& y) {
    if ((x.is_list() || x.is_map()) && x.kind() == y.kind()) {
      work.emplace_back(&x, &y);
      return true;
    }
    return static_cast<bool>(leaf(x, y));
  };
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    if (x->is_list()) {
      const auto& l = x->as_list();
      const auto& r = y->as_list();
      if (l.size() != r.size()) return false;
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (!pair_ok(l[i], r[i])) return false;
      }
    } else {
      const auto& l = x->as_map().entries();
      const auto& r = y->as_map().entries();
      if (l.size() != r.size()) return false;
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i].first != r[i].first || !pair_ok(l[i].second, r[i].second)) return false;
      }
    }
  }
  return true;
}

}  // namespace zelk::executor
