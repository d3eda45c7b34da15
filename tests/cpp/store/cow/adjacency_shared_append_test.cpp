// Lists appending into a buffer that copies of them (older graph versions)
// still share: every copy reads exactly its own entries, whatever the
// others append, remove, rewrite or drop, and on several threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "store/cow/adjacency.hpp"

namespace zelk::store {
namespace {

std::vector<AdjEntry> entries_of(const AdjList& l) {
  std::vector<AdjEntry> out;
  for (const AdjEntry& e : l) out.push_back(e);
  return out;
}

// The list's count read three ways agrees with the model.
void expect_reads(const AdjList& l, const std::vector<AdjEntry>& want) {
  EXPECT_EQ(entries_of(l), want);
  EXPECT_EQ(l.count(), want.size());
  if (const std::optional<std::size_t> known = l.known_first_type_count()) {
    EXPECT_EQ(*known, want.size());
  }
  EXPECT_EQ(count_matching_entries(l, TypeFilter::any()), want.size());
}

// A list of `n` entries of type id 0 in the fixed form, ids from `base`.
AdjList filled(std::size_t n, std::uint64_t base, std::vector<AdjEntry>& want) {
  AdjList l;
  for (std::size_t i = 0; i < n; ++i) {
    l.push(base + i, base + 2 * i, 0);
    want.push_back({base + i, base + 2 * i, 0});
  }
  return l;
}

// A chain of versions, each a copy of the one before with one more entry:
// each copy appends into the buffer they all share (while it has room),
// and each reads only its own prefix. A second copy of a version that
// another copy already appended past copies its bytes instead; so does a
// copy of a version whose later copy was dropped (a rolled-back
// statement) and left its claimed bytes behind.
TEST(AdjListSharedAppend, VersionsReadExactlyTheirOwnPrefix) {
  struct Case {
    const char* what;
    std::size_t start;
    std::uint64_t base;  // ids this large take wider entries
  };
  const Case cases[] = {
      {"three entries, one-byte ids", 3, 1},
      {"several, three-byte ids", 5, 100'000},
      {"many, five-byte ids", 40, std::uint64_t{1} << 33},
      {"past the block pool, three-byte ids", 150, 100'000},
      {"past the block pool, five-byte ids", 60, std::uint64_t{1} << 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<AdjEntry>> want(1);
    std::vector<AdjList> versions;
    versions.push_back(filled(c.start, c.base, want[0]));
    ASSERT_TRUE(versions[0].on_heap());
    ASSERT_TRUE(versions[0].fixed_header());
    // Twelve versions, each one entry longer.
    for (std::uint64_t v = 1; v <= 12; ++v) {
      AdjList next = versions.back();
      const std::uint8_t* shared = next.bytes().data();
      // In place exactly while the buffer has room, in buffers of the
      // block pool (a one-word header) and larger ones (their length in
      // the 8 bytes before it) alike.
      const bool room = next.size_bytes() + next.bytes().size() / next.count() <= next.capacity();
      next.push(c.base + 50 + v, c.base + 100 + v, 0);
      EXPECT_EQ(next.bytes().data() == shared, room) << v;
      want.push_back(want.back());
      want.back().push_back({c.base + 50 + v, c.base + 100 + v, 0});
      versions.push_back(std::move(next));
    }
    for (std::size_t v = 0; v < versions.size(); ++v) {
      SCOPED_TRACE(v);
      expect_reads(versions[v], want[v]);
    }
    // A second copy of a version whose next version appended past it in
    // their shared buffer: a buffer of its own, and the others unchanged.
    std::size_t k = 0;
    while (k + 1 < versions.size() && versions[k + 1].bytes().data() != versions[k].bytes().data()) ++k;
    ASSERT_LT(k + 1, versions.size());
    AdjList other = versions[k];
    other.push(7, 7, 0);
    EXPECT_NE(other.bytes().data(), versions[k].bytes().data());
    std::vector<AdjEntry> want_other = want[k];
    want_other.push_back({7, 7, 0});
    expect_reads(other, want_other);
    // The newest version's copy appended to and dropped, as a rolled-back
    // statement leaves it; a later copy of the newest appends its own.
    {
      AdjList rolled_back = versions.back();
      rolled_back.push(8, 8, 0);
    }
    AdjList after = versions.back();
    after.push(9, 9, 0);
    std::vector<AdjEntry> want_after = want.back();
    want_after.push_back({9, 9, 0});
    expect_reads(after, want_after);
    for (std::size_t v = 0; v < versions.size(); ++v) expect_reads(versions[v], want[v]);
    // The older versions dropped: the newest, alone with its buffer again,
    // appends and removes in place over whatever bytes others claimed.
    AdjList last = std::move(versions.back());
    versions.clear();
    after = AdjList();
    other = AdjList();
    std::vector<AdjEntry> want_last = want.back();
    last.push(10, 10, 0);
    want_last.push_back({10, 10, 0});
    ASSERT_TRUE(last.remove(c.base + 2 * 1));
    want_last.erase(want_last.begin() + 1);
    expect_reads(last, want_last);
  }
}

// Changes other than an append of the same form, made to one sharer of a
// buffer that another sharer appended into: the others keep their entries.
TEST(AdjListSharedAppend, RemovalsAndFormChangesLeaveOtherVersionsAlone) {
  struct Case {
    const char* what;
    AdjEntry added;  // pushed to the newer version after its in-place append
    bool remove_from_older;
  };
  const Case cases[] = {
      {"a wider id widens the newer", {std::uint64_t{1} << 40, 3, 0}, false},
      {"a second type rewrites the newer", {4, 4, 1}, false},
      {"the same form appends", {5, 5, 0}, false},
      {"the older removes an entry", {6, 6, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AdjEntry> want_old;
    AdjList older = filled(5, 1, want_old);  // 10 bytes in a 12-byte buffer
    AdjList newer = older;
    newer.push(50, 50, 0);
    ASSERT_EQ(newer.bytes().data(), older.bytes().data());  // appended in place
    std::vector<AdjEntry> want_new = want_old;
    want_new.push_back({50, 50, 0});
    newer.push(c.added.neighbour, c.added.relationship, c.added.type_id);
    want_new.push_back(c.added);
    ASSERT_TRUE(newer.remove(3));  // the entry of relationship 3 (the 2nd)
    want_new.erase(want_new.begin() + 1);
    if (c.remove_from_older) {
      ASSERT_TRUE(older.remove(1));
      want_old.erase(want_old.begin());
    }
    expect_reads(older, want_old);
    expect_reads(newer, want_new);
    // The older alone again, or still sharing: its next append is its own.
    older.push(60, 60, 0);
    want_old.push_back({60, 60, 0});
    expect_reads(older, want_old);
    expect_reads(newer, want_new);
  }
}

void random_versions_against_a_model(std::size_t empty_past);

// Versions made, appended to, read, removed from and dropped at random,
// against a model of each version's entries. Mostly appends of type id 0
// (the appends that share buffers), with wider ids, a second type and
// removals mixed in.
TEST(AdjListSharedAppend, RandomVersionsAgainstAModel) {
  // Lists emptied past 60 entries stay in the block pool's buffers; past
  // 400 they grow into larger ones.
  for (const std::size_t empty_past : {60, 400}) {
    SCOPED_TRACE(empty_past);
    random_versions_against_a_model(empty_past);
  }
}

void random_versions_against_a_model(std::size_t empty_past) {
  std::mt19937_64 rng(42);
  std::vector<AdjList> lists(1);
  std::vector<std::vector<AdjEntry>> model(1);
  std::uint64_t next_rel = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::size_t v = rng() % lists.size();
    const unsigned op = static_cast<unsigned>(rng() % 100);
    if (op < 15 && lists.size() < 12) {  // a copy (a new version)
      lists.push_back(lists[v]);
      model.push_back(model[v]);
    } else if (op < 22 && lists.size() > 1) {  // a version dropped
      lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(v));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(v));
    } else if (op < 27 && !model[v].empty()) {  // a removal
      const AdjEntry gone = model[v][rng() % model[v].size()];
      ASSERT_TRUE(lists[v].remove(gone.relationship));
      for (auto it = model[v].begin(); it != model[v].end(); ++it) {
        if (it->relationship == gone.relationship) {
          model[v].erase(it);
          break;
        }
      }
    } else if (op < 29 && model[v].size() > empty_past) {  // emptied
      lists[v] = AdjList();
      model[v].clear();
    } else {  // an append
      const unsigned kind = static_cast<unsigned>(rng() % 100);
      const std::uint64_t neighbour = kind < 3 ? (std::uint64_t{1} << 36) + rng() % 1000 : rng() % 300;
      const std::uint32_t type = kind >= 3 && kind < 5 ? 2 : 0;
      const AdjEntry e{neighbour, next_rel++, type};
      lists[v].push(e.neighbour, e.relationship, e.type_id);
      model[v].push_back(e);
    }
    if (step % 97 == 0) {
      for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(entries_of(lists[i]), model[i]) << "step " << step << " version " << i;
      }
    }
  }
  for (std::size_t i = 0; i < lists.size(); ++i) expect_reads(lists[i], model[i]);
}

// Copies of one base appended to on several threads at once, while another
// thread reads the base: the copies race for the bytes past the base, one
// appends in place and the others copy, and every list keeps exactly its
// own entries.
TEST(AdjListSharedAppend, CopiesOfOneBaseAppendOnSeveralThreads) {
  struct Case {
    const char* what;
    std::size_t filled;
    std::size_t kept;
    bool pooled;  // the base's buffer comes from the block pool
  };
  // The base: a few entries left in a buffer with room for all the
  // threads' appends, so that a copy keeps appending where the others
  // would; in a buffer of the block pool, or a larger one.
  const Case cases[] = {{"pooled", 160, 4, true}, {"past the block pool", 400, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 50; ++round) {
      std::vector<AdjEntry> want_base;
      AdjList base = filled(c.filled, 1, want_base);
      ASSERT_EQ(base.heap_bytes() - base.capacity() == 4, c.pooled);
      while (want_base.size() > c.kept) {
        ASSERT_TRUE(base.remove(want_base.back().relationship));
        want_base.pop_back();
      }
      constexpr int kThreads = 4;
      std::vector<AdjList> copies(kThreads, base);
      std::vector<std::thread> threads;
      std::latch start(kThreads + 1);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&copies, &start, t] {
          start.arrive_and_wait();
          for (std::uint64_t i = 0; i < 60; ++i) copies[t].push((60 * t + i) % 250, 1000 * (t + 1) + i, 0);
        });
      }
      bool base_read_right = true;
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) base_read_right = base_read_right && entries_of(base) == want_base;
      });
      for (std::thread& th : threads) th.join();
      EXPECT_TRUE(base_read_right);
      for (int t = 0; t < kThreads; ++t) {
        std::vector<AdjEntry> want = want_base;
        for (std::uint64_t i = 0; i < 60; ++i) want.push_back({(60 * t + i) % 250, 1000 * (t + 1) + i, 0});
        ASSERT_EQ(entries_of(copies[t]), want) << round << " " << t;
      }
      expect_reads(base, want_base);
    }
  }
}

}  // namespace
}  // namespace zelk::store
