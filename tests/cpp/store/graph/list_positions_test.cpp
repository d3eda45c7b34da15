#include "store/graph/graph_id_lists.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>

namespace zelk::store {
namespace {

// Against a plain map, over label ids on both sides of the inline limit and
// positions on both sides of kUnrecorded (which read back as none).
TEST(ListPositions, AgreesWithAMap) {
  std::mt19937_64 rng(5);
  const std::uint32_t labels[] = {0, 1, 7, (std::uint32_t{1} << 31) - 1, std::uint32_t{1} << 31, UINT32_MAX};
  const std::uint64_t positions[] = {0, 3, kUnrecorded - 1, kUnrecorded, UINT64_MAX};
  ListPositions p;
  std::map<std::uint32_t, std::uint64_t> model;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t label = labels[rng() % std::size(labels)];
    if (rng() % 3 == 0) {
      p.erase(label);
      model.erase(label);
    } else {
      const std::uint64_t position = rng() % 2 ? positions[rng() % std::size(positions)] : rng() % 1000;
      p.set(label, position);
      model[label] = position;
    }
    ASSERT_EQ(p.size(), model.size());
    for (std::uint32_t l : labels) {
      auto it = model.find(l);
      const std::optional<std::uint64_t> want =
          it == model.end() || it->second >= kUnrecorded ? std::nullopt : std::optional(it->second);
      ASSERT_EQ(p.get(l), want) << step << " " << l;
    }
    if (step % 97 == 0) {
      ListPositions copy = p;
      ListPositions moved = std::move(copy);
      for (std::uint32_t l : labels) ASSERT_EQ(moved.get(l), p.get(l));
      p = moved;
    }
  }
}

}  // namespace
}  // namespace zelk::store
