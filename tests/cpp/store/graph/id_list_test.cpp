#include "store/graph/graph_id_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace zelk::store {
namespace {

// Every way of reading the list agrees with the reference vector: length,
// at(), iteration, to_vec(), and spans over ranges of positions that start
// and end inside the implied prefix, on its edge and in the stored ids.
void expect_reads(const IdList& list, const std::vector<std::uint64_t>& model) {
  ASSERT_EQ(list.len(), model.size());
  ASSERT_EQ(list.to_vec(), model);
  std::vector<std::uint64_t> walked;
  for (std::uint64_t id : list) walked.push_back(id);
  ASSERT_EQ(walked, model);
  for (std::uint64_t i = 0; i < model.size(); i += 1 + model.size() / 7) ASSERT_EQ(list.at(i), model[i]);
  const std::uint64_t n = model.size();
  const std::uint64_t edges[] = {0, 1, list.dense_len() > 0 ? list.dense_len() - 1 : 0, list.dense_len(),
                                 list.dense_len() + 1, n / 2, n > 0 ? n - 1 : 0, n, n + 5};
  for (std::uint64_t begin : edges) {
    for (std::uint64_t end : edges) {
      std::vector<std::uint64_t> got;
      list.for_each_span_in(begin, end, [&](std::span<const std::uint64_t> ids) {
        ASSERT_FALSE(ids.empty());
        got.insert(got.end(), ids.begin(), ids.end());
      });
      const std::uint64_t b = std::min(begin, n);
      const std::uint64_t e = std::min(end, n);
      const std::vector<std::uint64_t> want =
          b < e ? std::vector<std::uint64_t>(model.begin() + static_cast<std::ptrdiff_t>(b),
                                             model.begin() + static_cast<std::ptrdiff_t>(e))
                : std::vector<std::uint64_t>{};
      ASSERT_EQ(got, want) << begin << ".." << end;
    }
  }
  // The prefix holds first + position and nothing is stored for it.
  for (std::uint64_t i = 0; i < list.dense_len(); ++i) ASSERT_EQ(model[i], list.dense_first() + i);
  ASSERT_EQ(list.stored().len(), n - list.dense_len());
}

// A list made in id order stores nothing, however long; one id out of
// order starts the stored part.
TEST(IdList, InOrderRunStoresNothing) {
  IdList list;
  std::vector<std::uint64_t> model;
  for (std::uint64_t id = 40; id < 40 + 3000; ++id) {
    EXPECT_TRUE(list.append(id));
    model.push_back(id);
  }
  EXPECT_EQ(list.stored().len(), 0u);
  EXPECT_EQ(list.dense_position(41), 1u);
  EXPECT_FALSE(list.dense_position(39));
  EXPECT_FALSE(list.dense_position(3040));
  expect_reads(list, model);
  EXPECT_FALSE(list.append(5000));
  model.push_back(5000);
  EXPECT_FALSE(list.append(3040));  // the next id in order, after the prefix ended
  model.push_back(3040);
  expect_reads(list, model);
}

// Removals as swap-removes of a vector, in the prefix (first, middle, its
// last id with and without stored ids after it) and in the stored part,
// with the fallen positions answered; checked against the vector after
// each, over lists longer than a span and a stored chunk.
TEST(IdList, RemovalsAgreeWithASwapRemovingVector) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    IdList list;
    std::vector<std::uint64_t> model;
    const std::uint64_t first = rng() % 3;
    const std::uint64_t dense = rng() % 1500;
    for (std::uint64_t i = 0; i < dense; ++i) {
      list.append(first + i);
      model.push_back(first + i);
    }
    const std::uint64_t stored = trial % 3 == 0 ? 0 : rng() % 1200;
    for (std::uint64_t i = 0; i < stored; ++i) {
      const std::uint64_t id = 100000 + rng() % 100000;
      if (std::find(model.begin(), model.end(), id) != model.end()) continue;
      list.append(id);
      model.push_back(id);
    }
    expect_reads(list, model);
    for (int step = 0; step < 6 && !model.empty(); ++step) {
      const std::uint64_t n = model.size();
      const std::uint64_t picks[] = {0, n - 1, rng() % n, list.dense_len() > 0 ? list.dense_len() - 1 : 0};
      const std::uint64_t at = picks[rng() % std::size(picks)];
      const std::uint64_t dense_before = list.dense_len();
      const IdList::Fallen fallen = list.remove_at(at);
      if (at + 1 < n) model[at] = model.back();
      model.pop_back();
      if (at < dense_before) {
        ASSERT_EQ(list.dense_len(), at);
        ASSERT_EQ(fallen.begin, at + 1);
        ASSERT_EQ(fallen.end, std::max(at + 1, std::min(dense_before, n - 1)));
      } else {
        ASSERT_EQ(list.dense_len(), dense_before);
        ASSERT_EQ(fallen.begin, fallen.end);
      }
      expect_reads(list, model);
    }
  }
}

// A copy shares the stored ids; a change to either afterwards never shows
// in the other, in the prefix or in the stored part.
TEST(IdList, CopiesAreIsolated) {
  IdList a;
  for (std::uint64_t id = 0; id < 1200; ++id) a.append(id);
  for (std::uint64_t id = 5000; id < 5700; ++id) a.append(id);
  const std::vector<std::uint64_t> before = a.to_vec();
  IdList b = a;
  b.remove_at(10);   // in the prefix: the stored part is rebuilt
  b.remove_at(1500);  // in the stored part
  b.append(9);
  expect_reads(a, before);
  IdList c = a;
  a.remove_at(1300);
  expect_reads(c, before);
  std::vector<std::uint64_t> model = before;
  model[1300] = model.back();
  model.pop_back();
  expect_reads(a, model);
}

}  // namespace
}  // namespace zelk::store
