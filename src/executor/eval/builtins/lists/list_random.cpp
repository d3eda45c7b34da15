/*
 * Returns list elements in random order by swapping them, or their positions, with draws from the
 * caller's generator. Both functions share permute, so equal generator states make sample with a
 * full count match shuffle.
 */
#include "executor/eval/builtins/lists/list_random.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "executor/eval/builtins/lists/list_args.hpp"

namespace zelk::executor::builtins::list {

namespace {

using list_args::int_arg;
using list_args::List;
using list_args::list_arg;

// Each pass settles position i - 1 from the i positions still open, so below(i) must stay under i.
// Lists of 0 or 1 elements draw nothing.
template <class T>
void permute(std::vector<T>& items, ClockSeededGenerator& rng) {
  for (std::size_t i = items.size(); i >= 2; --i) {
    const auto j = static_cast<std::size_t>(rng.below(i));
    std::swap(items[i - 1], items[j]);
  }
}

}  // namespace

ZelkValue shuffle(Args a, ClockSeededGenerator& rng) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  List out = *l;
  permute(out, rng);
  return ZelkValue(std::move(out));
}

ZelkValue sample(Args a, ClockSeededGenerator& rng) {
  const List* l = list_arg(a, 0);
  if (!l) return ZelkValue();
  const std::int64_t* count_arg = int_arg(a, 1);
  const std::uint64_t count = count_arg ? static_cast<std::uint64_t>(std::max<std::int64_t>(*count_arg, 0)) : 1;
  if (l->empty() || count == 0) return ZelkValue(List());
  std::vector<std::size_t> positions(l->size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  // The front positions settle last, so the whole permutation runs even for a small count.
  permute(positions, rng);
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, l->size()));
  List out;
  out.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) out.push_back((*l)[positions[i]]);
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::list
