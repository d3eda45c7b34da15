// A repeated equality probe that keeps its walk to the index (a cached
// plan's) answers as the probe that walks down every time, whatever changed
// in between and whichever graph it is run against; and the index cell's
// stamp, which the kept walk is trusted by, changes with every write.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::Ids;
using testing::props;
using Key = PropertyIndexKey;

struct Probe {
  bool answered = false;
  Ids ids;
  bool operator==(const Probe&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Probe& p) {
  os << (p.answered ? "answered:" : "unanswered:");
  for (std::uint64_t id : p.ids) os << ' ' << id;
  return os;
}

Probe walked(const InMemoryGraph& g, std::string_view label, const std::vector<Key>& keys) {
  Probe p;
  p.answered = g.append_node_ids_by_keys(label, "v", keys, p.ids);
  return p;
}

Probe kept(const InMemoryGraph& g, std::string_view label, const std::vector<Key>& keys,
           EqualityProbeCache& cache) {
  Probe p;
  p.answered = g.append_node_ids_by_keys(label, "v", keys, p.ids, cache);
  return p;
}

// The probe of one integer into room for `room` ids, as a Probe when its
// ids fit; with the count found, which must be the fresh walk's.
Probe kept_int(const InMemoryGraph& g, std::string_view label, std::int64_t value,
               std::size_t room, EqualityProbeCache& cache, std::size_t& found) {
  std::vector<std::uint64_t> out(room, ~std::uint64_t{0});
  const std::optional<std::size_t> n = g.probe_node_ids_by_int(label, "v", value, out, cache);
  Probe p;
  p.answered = n.has_value();
  found = n.value_or(0);
  if (n && *n <= room) p.ids.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
  return p;
}

TEST(ProbeCache, KeptWalksAnswerAsFreshWalksAcrossChangesAndGraphs) {
  const std::vector<std::vector<Key>> key_sets = {
      {Key::of_int(1), Key::of_float(1.0)}, {Key::of_int(2)}, {Key::of_string("s")},
      {Key::of_bool(true)}, {Key::of_int(99)}};
  InMemoryGraph g;
  // One cache per (label, key set) pair, as each cached plan has one, reused
  // over every step and every graph below.
  std::vector<std::pair<std::string, EqualityProbeCache>> caches;
  // And one per label for the probes of single integers (any value).
  std::vector<std::pair<std::string, EqualityProbeCache>> int_caches;
  for (const char* label : {"P", "Q", "Late"}) {
    for (std::size_t k = 0; k < key_sets.size(); ++k) caches.emplace_back(label, EqualityProbeCache());
    int_caches.emplace_back(label, EqualityProbeCache());
  }
  auto check = [&](const InMemoryGraph& graph, const std::string& step) {
    for (std::size_t c = 0; c < caches.size(); ++c) {
      auto& [label, cache] = caches[c];
      const auto& keys = key_sets[c % key_sets.size()];
      const Probe want = walked(graph, label, keys);
      // Twice: the first may walk down and keep, the second reads what was kept.
      EXPECT_EQ(kept(graph, label, keys, cache), want) << step << " " << label << " " << c;
      EXPECT_EQ(kept(graph, label, keys, cache), want) << step << " " << label << " " << c;
    }
    // A single integer's probe finds what the walk of its Int and Float
    // keys finds, in that order, whether its ids fit the room given or not.
    for (auto& [label, cache] : int_caches) {
      for (const std::int64_t value : {1, 2, 99}) {
        const Probe want = walked(graph, label, {Key::of_int(value), Key::of_float(static_cast<double>(value))});
        for (const std::size_t room : {0u, 1u, 8u}) {
          std::size_t found = 0;
          const Probe got = kept_int(graph, label, value, room, cache, found);
          EXPECT_EQ(got.answered, want.answered) << step << " " << label << " " << value;
          EXPECT_EQ(found, want.ids.size()) << step << " " << label << " " << value << " " << room;
          if (found <= room) {
            EXPECT_EQ(got, want) << step << " " << label << " " << value << " " << room;
          }
        }
      }
    }
  };
  check(g, "empty");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", i}})));  // 0..4
  ASSERT_TRUE(g.try_create_node({"Q"}, props({{"v", 1}})));                              // 5
  check(g, "no index");
  // A lookup activates the property's index, as a read of the general road does.
  EXPECT_EQ(g.find_node_ids_by_property("P", "v", PropertyValue(1)), (Ids{1}));
  check(g, "activated");
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", "s"}})));  // 6
  ASSERT_TRUE(g.try_create_node({"P"}, props({{"v", 1.0}})));  // 7: a Float key filed
  check(g, "created");
  InMemoryGraph copy = g.clone();  // shares the index structure until a write
  check(copy, "copy");
  ASSERT_TRUE(copy.try_create_node({"Late"}, props({{"v", 2}})));  // 8, a label first met
  ASSERT_TRUE(copy.try_create_node({"P"}, props({{"v", true}})));  // 9
  ASSERT_EQ(copy.set_node_property(2, "v", PropertyValue(1)), true);
  // The two graphs now differ; one cache serves both in turn.
  for (int round = 0; round < 2; ++round) {
    check(copy, "copy written");
    check(g, "source after the copy's writes");
  }
  ASSERT_TRUE(g.delete_node(1));
  ASSERT_TRUE(g.remove_node_label(7, "P"));
  check(g, "deleted");
  check(copy, "copy after the source's writes");
  InMemoryGraph moved(std::move(copy));
  check(moved, "moved");
  copy = g.clone();  // the moved-from graph takes a copy of the source
  check(copy, "assigned");
  moved = InMemoryGraph();
  check(moved, "emptied");
  check(g, "source at the end");
}

TEST(ProbeCache, CellStampsChangeWithEveryWriteAndCopy) {
  SharedCell<std::vector<int>> cell;
  const std::uint64_t first = cell.read().stamp();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(cell.read().stamp(), first);  // reads keep it
  { auto w = cell.write(); }
  const std::uint64_t written = cell.read().stamp();
  EXPECT_NE(written, first);  // even a write that changed nothing
  SharedCell<std::vector<int>> copy(cell);
  EXPECT_TRUE(copy.shares_with(cell));
  EXPECT_NE(copy.read().stamp(), written);
  EXPECT_EQ(cell.read().stamp(), written);
  copy.write()->push_back(1);  // copies: the source keeps its structure and stamp
  EXPECT_EQ(cell.read().stamp(), written);
  const std::uint64_t before_assign = copy.read().stamp();
  copy = cell;
  EXPECT_NE(copy.read().stamp(), before_assign);
  SharedCell<std::vector<int>> moved(std::move(copy));
  EXPECT_NE(moved.read().stamp(), copy.read().stamp());
  const std::uint64_t moved_from = copy.read().stamp();
  copy = std::move(moved);
  EXPECT_NE(copy.read().stamp(), moved_from);
  EXPECT_NE(moved.read().stamp(), copy.read().stamp());
}

TEST(ProbeCache, KeepsOnlyTheStampItWasGiven) {
  EqualityProbeCache cache;
  EqualityProbeCache::Answer answer;
  EXPECT_FALSE(cache.find(0, answer));
  EXPECT_FALSE(cache.find(7, answer));
  int target = 0;
  cache.keep(7, {true, &target});
  ASSERT_TRUE(cache.find(7, answer));
  EXPECT_TRUE(answer.active);
  EXPECT_EQ(answer.value_map, &target);
  EXPECT_FALSE(cache.find(8, answer));
  EqualityProbeCache copied(cache);  // a copy starts empty
  EXPECT_FALSE(copied.find(7, answer));
  cache.keep(8, {false, nullptr});
  EXPECT_FALSE(cache.find(7, answer));
  ASSERT_TRUE(cache.find(8, answer));
  EXPECT_FALSE(answer.active);
  cache.forget();
  EXPECT_FALSE(cache.find(8, answer));
}

}  // namespace
}  // namespace zelk::store
