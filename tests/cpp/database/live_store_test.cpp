// LiveStore: the current version and its number, read with a reference
// (current, try_current) or under the read lock alone (try_read_current),
// while writers replace the version or change it in place; the tries
// answer nothing at once while a writer holds the lock.
#include "database/live_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "store/graph/graph.hpp"

namespace zelk::database {
namespace {

using store::InMemoryGraph;

// What read_current saw: the version, its number and how many owners the
// version had meanwhile.
struct Seen {
  const InMemoryGraph* graph = nullptr;
  std::uint64_t version = 0;
  long owners = 0;
};

TEST(LiveStore, ReadCurrentSeesTheVersionAndItsNumberWithoutOwningIt) {
  auto first = std::make_shared<InMemoryGraph>();
  LiveStore live(first);
  auto seen = [&](const std::shared_ptr<InMemoryGraph>& held) {
    return *live.try_read_current([&](const InMemoryGraph& graph, std::uint64_t version) {
      return Seen{&graph, version, held.use_count()};
    });
  };
  Seen one = seen(first);
  EXPECT_EQ(one.graph, first.get());
  EXPECT_EQ(one.version, 1u);
  EXPECT_EQ(one.owners, 2);  // the store and this test: the read took none
  EXPECT_EQ(live.current().version, 1u);

  auto second = std::make_shared<InMemoryGraph>();
  live.store(second);
  Seen two = seen(second);
  EXPECT_EQ(two.graph, second.get());
  EXPECT_EQ(two.version, 2u);
  EXPECT_EQ(two.owners, 2);

  // An in-place run on the version the store alone owns raises the number
  // and keeps the version.
  second.reset();
  const InMemoryGraph* owned = nullptr;
  {
    auto access = live.write();
    owned = &access.exclusive();
    access.raise_version();
  }
  const auto three = *live.try_read_current([](const InMemoryGraph& graph, std::uint64_t version) {
    return std::pair(&graph, version);
  });
  EXPECT_EQ(three.first, owned);
  EXPECT_EQ(three.first, two.graph);
  EXPECT_EQ(three.second, 3u);
}

TEST(LiveStore, AWriterWaitsForAReadUnderTheLockToEnd) {
  auto first = std::make_shared<InMemoryGraph>();
  auto second = std::make_shared<InMemoryGraph>();
  LiveStore live(first);
  std::atomic<bool> started{false};
  std::atomic<bool> stored{false};
  std::thread writer;
  const Seen inside = *live.try_read_current([&](const InMemoryGraph& graph, std::uint64_t version) {
    writer = std::thread([&] {
      started = true;
      live.store(second);
      stored = true;
    });
    while (!started) std::this_thread::yield();
    // However long the read runs, the version it reads stays current.
    for (int i = 0; i < 10000 && !stored; ++i) std::this_thread::yield();
    EXPECT_FALSE(stored);
    EXPECT_EQ(live.version(), 1u);
    return Seen{&graph, version, 0};
  });
  writer.join();
  EXPECT_EQ(inside.graph, first.get());
  EXPECT_EQ(inside.version, 1u);
  EXPECT_TRUE(stored);
  const VersionedGraph now = live.current();
  EXPECT_EQ(now.graph.get(), second.get());
  EXPECT_EQ(now.version, 2u);
}

// A writer holding the lock (an in-place run holds it throughout) turns
// both tries away at once, the read not run; once it lets go they answer
// the version it left, as current() does.
TEST(LiveStore, TheTriesAnswerNothingWhileAWriterHoldsTheLock) {
  auto first = std::make_shared<InMemoryGraph>();
  LiveStore live(first);
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto access = live.write();
    access.raise_version();
    holding = true;
    while (!done) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  bool ran = false;
  EXPECT_FALSE(live.try_current());
  EXPECT_FALSE(live.try_read_current([&](const InMemoryGraph&, std::uint64_t) { return ran = true; }));
  EXPECT_FALSE(ran);
  done = true;
  writer.join();
  const std::optional<VersionedGraph> now = live.try_current();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->graph.get(), first.get());
  EXPECT_EQ(now->version, 2u);
  EXPECT_EQ(live.try_read_current([](const InMemoryGraph& graph, std::uint64_t version) {
    return std::pair(&graph, version);
  }), std::optional(std::pair<const InMemoryGraph*, std::uint64_t>(first.get(), 2u)));
}

}  // namespace
}  // namespace zelk::database
