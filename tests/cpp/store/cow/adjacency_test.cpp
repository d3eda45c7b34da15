#include "store/cow/adjacency.hpp"
#include "store/block_pool.hpp"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

std::vector<std::uint8_t> bytes_of(const AdjList& l) { return {l.bytes().begin(), l.bytes().end()}; }

std::vector<AdjEntry> entries_of(const AdjList& l) {
  std::vector<AdjEntry> out;
  for (const AdjEntry& e : l) out.push_back(e);
  return out;
}

TEST(AdjList, EntryBytes) {
  struct Case {
    std::uint64_t neighbour, rel;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {0, 0, 0, {0xC0, 0x00, 0x00}},
      {0, 0, 1, {0x00, 0x01, 0x00, 0x00}},
      {70000, 9, 0, {0xC2, 0x70, 0x11, 0x01, 0x09}},
      {65536, 5, 300, {0x42, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x05}},
      {255, 256, 255, {0x08, 0xFF, 0xFF, 0x00, 0x01}},
      {1, 1, 65536, {0x80, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01}},
      {UINT64_MAX, UINT64_MAX, UINT32_MAX,
       {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    AdjList l;
    l.push(c.neighbour, c.rel, c.type);
    EXPECT_EQ(bytes_of(l), c.bytes) << c.neighbour << " " << c.rel << " " << c.type;
    EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{c.neighbour, c.rel, c.type}}));
  }
}

TEST(AdjList, TypeWidthCodeThreeHoldsNoTypeBytes) {
  // Code 3: the type id is 0 and no byte of it is written.
  const std::uint8_t entry[] = {0xC0, 0x07, 0x09};
  AdjEntry e;
  EXPECT_EQ(AdjIter::decode(entry, entry + sizeof entry, e), sizeof entry);
  EXPECT_EQ(e, (AdjEntry{7, 9, 0}));
  // Entries of type 0 and of other types mixed in one list, inline and on
  // the heap, read back in order.
  AdjList l;
  std::vector<AdjEntry> want;
  for (std::uint64_t i = 0; i < 40; ++i) {
    const AdjEntry next{i * 977, i * 65537, static_cast<std::uint32_t>(i % 3 == 0 ? 0 : i * 300)};
    l.push(next.neighbour, next.relationship, next.type_id);
    want.push_back(next);
    ASSERT_EQ(entries_of(l), want);
  }
}

TEST(AdjList, TruncatedEntryIsAnInternalError) {
  const std::uint8_t entry[] = {0x42, 0x2C, 0x01, 0x00};
  AdjIter it;
  EXPECT_THROW(it = AdjIter(entry, sizeof entry), InternalError);
}

TEST(AdjList, InlineUpToEightBytesThenSizeClasses) {
  AdjList l;
  for (int i = 0; i < 2; ++i) l.push(i, i, 1);  // 2 x 4 bytes
  EXPECT_EQ(l.size_bytes(), 8u);
  EXPECT_FALSE(l.on_heap());
  l.push(2, 2, 1);
  EXPECT_TRUE(l.on_heap());
  EXPECT_EQ(l.capacity(), 12u);
  EXPECT_EQ(l.heap_bytes(), 16u);  // a 4-byte header
  for (int i = 3; i < 9; ++i) l.push(i, i, 1);
  EXPECT_EQ(l.size_bytes(), 36u);
  EXPECT_EQ(l.capacity(), 44u);
  AdjList copy = l;
  AdjList moved = std::move(l);
  EXPECT_EQ(entries_of(copy), entries_of(moved));
  EXPECT_EQ(copy.count(), 9u);
  EXPECT_TRUE(l.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
}

// Steps of 16 bytes up to 252, then about a quarter; a pooled buffer with
// its 4-byte header is a multiple of 16 bytes (the pool then never leaves a
// rest too short to keep when it splits one for a relationship record).
TEST(AdjList, SizeClassesStepBySixteenThenByAboutAQuarter) {
  EXPECT_EQ(AdjList::class_bytes(0), 12u);
  EXPECT_EQ(AdjList::class_bytes(1), 28u);
  EXPECT_EQ(AdjList::class_bytes(2), 44u);
  for (unsigned k = 1; k < 128; ++k) {
    const std::size_t before = AdjList::class_bytes(k - 1);
    const std::size_t bytes = AdjList::class_bytes(k);
    if (bytes + 4 <= block_pool::kMaxPooledBytes) {
      EXPECT_EQ((bytes + 4) % 16, 0u) << k;
    } else {
      EXPECT_EQ(bytes % 16, 0u) << k;
    }
    EXPECT_GE(bytes, before + 16);
    if (before < 252) {
      EXPECT_EQ(bytes, before + 16) << k;
    } else {
      EXPECT_LE(bytes, before + before / 4 + 16) << k;
    }
    EXPECT_EQ(AdjList::class_for(bytes), k);
    EXPECT_EQ(AdjList::class_for(before + 1), k);
  }
  EXPECT_GT(AdjList::class_bytes(127), std::size_t{1} << 44);
  EXPECT_THROW(AdjList::class_for(AdjList::class_bytes(127) + 1), std::bad_alloc);
}

// Copies share the buffer. The copy whose length is the buffer's mark
// appends in place; every other sharer copies before it writes, and a
// removal from a shared buffer copies too. No sharer ever sees another's
// entries.
TEST(AdjList, CopiesShareTheHeapBufferAndWriteOnlyTheirOwn) {
  AdjList a;
  for (int i = 0; i < 9; ++i) a.push(i, i, 1);  // 36 of 44 bytes
  const std::vector<AdjEntry> before = entries_of(a);
  AdjList b = a;
  AdjList c = b;
  EXPECT_EQ(b.bytes().data(), a.bytes().data());  // shared, not copied
  b.push(100, 100, 1);                            // b takes the room past the mark
  EXPECT_EQ(b.bytes().data(), a.bytes().data());
  c.push(200, 200, 1);  // c is behind the mark now: it copies
  EXPECT_NE(c.bytes().data(), a.bytes().data());
  a.push(300, 300, 1);  // so does a
  EXPECT_NE(a.bytes().data(), b.bytes().data());
  std::vector<AdjEntry> want_a = before, want_b = before, want_c = before;
  want_a.push_back({300, 300, 1});
  want_b.push_back({100, 100, 1});
  want_c.push_back({200, 200, 1});
  EXPECT_EQ(entries_of(a), want_a);
  EXPECT_EQ(entries_of(b), want_b);
  EXPECT_EQ(entries_of(c), want_c);
  AdjList d = b;
  while (b.size_bytes() < b.capacity()) b.push(101, 101, 1);  // in place, past d's bytes
  EXPECT_EQ(b.bytes().data(), d.bytes().data());
  b.push(102, 102, 1);  // past the buffer's capacity: b copies, d keeps the old one
  EXPECT_NE(b.bytes().data(), d.bytes().data());
  EXPECT_EQ(entries_of(d), want_b);
  AdjList e = d;
  EXPECT_TRUE(e.remove(4));  // a removal from a shared buffer copies first
  EXPECT_NE(e.bytes().data(), d.bytes().data());
  EXPECT_EQ(entries_of(d), want_b);
  EXPECT_EQ(e.count(), 9u);
  d = AdjList();  // the last sharers of a buffer free it
  a = AdjList();
  EXPECT_EQ(b.count(), 10u + (44 - 40) / 4 + 1);
  EXPECT_EQ(entries_of(b).back(), (AdjEntry{102, 102, 1}));
  EXPECT_EQ(entries_of(e).back(), (AdjEntry{100, 100, 1}));
  // A copy of a list that fits inline again holds its bytes inline.
  AdjList small;
  for (int i = 0; i < 3; ++i) small.push(i, i, 1);
  ASSERT_TRUE(small.remove(0));
  ASSERT_TRUE(small.on_heap());
  const AdjList inline_copy = small;
  EXPECT_FALSE(inline_copy.on_heap());
  EXPECT_EQ(entries_of(inline_copy), entries_of(small));
}

// Sharing and appending past the mark work alike for pooled buffers (a
// 4-byte header holding count and mark in one word) and larger ones (an
// 8-byte header), and for a list crossing from one to the other.
TEST(AdjList, SharingWorksOnPooledAndLargeBuffers) {
  for (const int entries : {4, 30, 120, 127, 128, 129, 400}) {
    SCOPED_TRACE(entries);
    AdjList a;
    std::vector<AdjEntry> want;
    for (int i = 0; i < entries; ++i) {
      a.push(i, i, 1);
      want.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i), 1});
    }
    AdjList b = a;
    AdjList c = a;
    EXPECT_EQ(b.bytes().data(), a.bytes().data());
    std::vector<AdjEntry> want_b = want;
    while (b.size_bytes() + 4 <= b.capacity()) {  // in place, past the mark
      b.push(7, 7, 1);
      want_b.push_back({7, 7, 1});
      ASSERT_EQ(b.bytes().data(), a.bytes().data());
    }
    c.push(9, 9, 1);  // behind the mark: copies
    EXPECT_NE(c.bytes().data(), a.bytes().data());
    b.push(8, 8, 1);  // past the capacity: copies
    want_b.push_back({8, 8, 1});
    std::vector<AdjEntry> want_c = want;
    want_c.push_back({9, 9, 1});
    EXPECT_EQ(entries_of(a), want);
    EXPECT_EQ(entries_of(b), want_b);
    EXPECT_EQ(entries_of(c), want_c);
    b = AdjList();
    c = AdjList();
    a.push(5, 5, 1);  // the last holder again: in place over b's old bytes
    want.push_back({5, 5, 1});
    EXPECT_EQ(entries_of(a), want);
  }
}

// A pooled buffer counts its sharers in 22 bits: a copy that would pass
// that gets a buffer of its own, and every copy still reads and writes
// only its own entries.
TEST(AdjList, CopiesPastTheSharerCountGetTheirOwnBuffer) {
  AdjList a;
  for (int i = 0; i < 5; ++i) a.push(i, i, 1);
  const std::vector<AdjEntry> want = entries_of(a);
  constexpr std::size_t kFull = (std::size_t{1} << 22) - 1;
  std::vector<AdjList> copies;
  copies.reserve(kFull);
  for (std::size_t i = 1; i < kFull; ++i) copies.push_back(a);  // the count is full now
  EXPECT_EQ(copies.back().bytes().data(), a.bytes().data());
  const AdjList own = a;
  EXPECT_NE(own.bytes().data(), a.bytes().data());
  EXPECT_EQ(entries_of(own), want);
  copies.pop_back();  // room for one more sharer
  const AdjList shared = a;
  EXPECT_EQ(shared.bytes().data(), a.bytes().data());
  a.push(50, 50, 1);  // a holds the mark
  EXPECT_EQ(a.bytes().data(), shared.bytes().data());
  EXPECT_EQ(entries_of(shared), want);
  EXPECT_EQ(entries_of(copies.front()), want);
  copies.clear();
  std::vector<AdjEntry> want_a = want;
  want_a.push_back({50, 50, 1});
  EXPECT_EQ(entries_of(a), want_a);
}

// A list left alone with a buffer another sharer wrote past its length
// writes over those bytes: nobody reads them any more.
TEST(AdjList, LastSharerWritesOverTheBytesOfCopiesGone) {
  AdjList a;
  for (int i = 0; i < 5; ++i) a.push(i, i, 1);
  AdjList b = a;
  b.push(50, 50, 1);
  b = AdjList();
  const std::uint8_t* buffer = a.bytes().data();
  a.push(60, 60, 1);
  EXPECT_EQ(a.bytes().data(), buffer);
  std::vector<AdjEntry> want;
  for (std::uint64_t i = 0; i < 5; ++i) want.push_back({i, i, 1});
  want.push_back({60, 60, 1});
  EXPECT_EQ(entries_of(a), want);
}

// Copies of one list appended to on several threads at once: each keeps
// exactly its own entries.
TEST(AdjList, CopiesAppendOnSeveralThreads) {
  AdjList base;
  for (int i = 0; i < 20; ++i) base.push(i, i, 1);
  constexpr int kThreads = 4;
  std::vector<AdjList> copies(kThreads, base);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&copies, t] {
      for (std::uint64_t i = 0; i < 200; ++i) copies[t].push(1000 * (t + 1) + i, i, 1);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<AdjEntry> want = entries_of(base);
    for (std::uint64_t i = 0; i < 200; ++i) want.push_back({1000 * (t + 1) + i, i, 1});
    EXPECT_EQ(entries_of(copies[t]), want) << t;
  }
  EXPECT_EQ(base.count(), 20u);
}

TEST(AdjList, RemoveFirstMatchKeepsOrder) {
  AdjList l;
  l.push(10, 1, 0);
  l.push(11, 2, 300);
  l.push(12, 3, 0);
  std::vector<std::uint8_t> before = bytes_of(l);
  EXPECT_FALSE(l.remove(99));
  EXPECT_EQ(bytes_of(l), before);
  EXPECT_TRUE(l.remove(2));
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{10, 1, 0}, {12, 3, 0}}));
  // Only the first entry of a relationship id goes.
  l.push(13, 1, 0);
  EXPECT_TRUE(l.remove(1));
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{12, 3, 0}, {13, 1, 0}}));
}

TEST(AdjList, RandomModel) {
  std::mt19937_64 rng(11);
  AdjList l;
  std::vector<AdjEntry> model;
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 3 != 0 || model.empty()) {
      unsigned w = rng() % 64;
      AdjEntry e{rng() >> w, rng() % 3000, static_cast<std::uint32_t>(rng() >> (32 + rng() % 32))};
      l.push(e.neighbour, e.relationship, e.type_id);
      model.push_back(e);
    } else {
      std::uint64_t rel = model[rng() % model.size()].relationship;
      ASSERT_TRUE(l.remove(rel));
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->relationship == rel) {
          model.erase(it);
          break;
        }
      }
    }
    if (step % 500 == 0) {
      ASSERT_EQ(entries_of(l), model);
    }
  }
  EXPECT_EQ(entries_of(l), model);
}

struct FakeDict {
  std::map<std::string, std::uint32_t, std::less<>> ids;
  std::optional<std::uint32_t> id_of(std::string_view name) const {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
};

TEST(TypeFilter, Resolve) {
  FakeDict dict{{{"KNOWS", 0}, {"LIKES", 3}, {"OWNS", 7}}};
  using Names = std::vector<std::string>;
  EXPECT_EQ(TypeFilter::resolve(Names{}, dict).kind(), TypeFilter::Kind::Any);
  TypeFilter one = TypeFilter::resolve(Names{"LIKES"}, dict);
  EXPECT_EQ(one.kind(), TypeFilter::Kind::One);
  EXPECT_TRUE(one.matches(3));
  EXPECT_FALSE(one.matches(0));
  EXPECT_EQ(TypeFilter::resolve(Names{"NOPE"}, dict).kind(), TypeFilter::Kind::Nothing);
  TypeFilter half = TypeFilter::resolve(Names{"NOPE", "OWNS"}, dict);
  EXPECT_EQ(half.kind(), TypeFilter::Kind::One);
  EXPECT_TRUE(half.matches(7));
  EXPECT_EQ(TypeFilter::resolve(Names{"NOPE", "GONE"}, dict).kind(), TypeFilter::Kind::Nothing);
  TypeFilter set = TypeFilter::resolve(Names{"OWNS", "KNOWS", "NOPE"}, dict);
  EXPECT_EQ(set.kind(), TypeFilter::Kind::Set);
  EXPECT_EQ(std::vector<std::uint32_t>(set.ids().begin(), set.ids().end()), (std::vector<std::uint32_t>{7, 0}));
  EXPECT_TRUE(set.matches(0));
  EXPECT_TRUE(set.matches(7));
  EXPECT_FALSE(set.matches(3));
  EXPECT_TRUE(TypeFilter::any().matches(12345));
  EXPECT_FALSE(TypeFilter::nothing().matches(0));
}

TEST(TypeFilter, LargeSetsMatchInAndPastTheBlocks) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 37; ++i) ids.push_back(i * 3);
  TypeFilter f = TypeFilter::of_ids(ids);
  for (std::uint32_t t = 0; t < 120; ++t) EXPECT_EQ(f.matches(t), t % 3 == 0 && t < 111) << t;
  TypeFilter copy = f;
  EXPECT_TRUE(copy.matches(108));
}

}  // namespace
}  // namespace zelk::store
