/*
 * Exercises a copy-on-write ordered set of 64-bit ids that is built from a first id and takes the
 * form One, Small or Large. Layout tests pin where chunks and groups split and merge, walk tests
 * compare both directions with a std::set, and a random model test keeps clones to compare after
 * later writes. Throughout, remove answers whether the set has become empty, not whether the id
 * was found, so most removes here are expected to return false. check_set holds the size and order
 * rules for each form.
 */
#include "store/cow/id_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

std::vector<std::size_t> chunk_sizes(const IdSet& s) {
  std::vector<std::size_t> out;
  s.for_each_chunk([&](std::span<const std::uint64_t> ids) { out.push_back(ids.size()); });
  return out;
}
// One and Small sets give an empty list, since only a set with a root has groups to count.
std::vector<std::size_t> group_sizes(const IdSet& s) {
  std::vector<std::size_t> out;
  if (s.root()) {
    for (const auto& g : *s.root()) out.push_back(g->size());
  }
  return out;
}

// Large has no lower limit on len, because a set that has grown Large stays so while it shrinks,
// even to a single id. One and Small do have exact ranges, 1 and 2 to 64.
void check_set(const IdSet& s) {
  std::vector<std::uint64_t> v = s.to_vec();
  EXPECT_EQ(v.size(), s.len());
  for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
  switch (s.form()) {
    case IdSet::Form::One:
      EXPECT_EQ(s.len(), 1u);
      break;
    case IdSet::Form::Small:
      EXPECT_GE(s.len(), 2u);
      EXPECT_LE(s.len(), 64u);
      break;
    case IdSet::Form::Large:
      for (const auto& g : *s.root()) {
        ASSERT_FALSE(g->empty());
        EXPECT_LE(g->size(), IdSet::kGroupMax);
        for (const auto& c : *g) {
          ASSERT_FALSE(c->empty());
          EXPECT_LE(c->size(), IdSet::kChunkMax);
        }
      }
      break;
  }
}

// Drains an iterator and holds its size_hint to an exact count, not an estimate: it must fall by
// one with every id and stand at zero when the walk ends. An iterator over nothing must therefore
// start at zero.
std::vector<std::uint64_t> walk(IdSetIter it) {
  std::vector<std::uint64_t> out;
  std::uint64_t hint = it.size_hint();
  while (std::optional<std::uint64_t> id = it.next()) {
    out.push_back(*id);
    EXPECT_EQ(it.size_hint(), --hint);
  }
  EXPECT_EQ(hint, 0u);
  return out;
}

// Ids on both sides of 2^63 (the largest a one-word set holds as itself)
// behave alike through every form change, copy and walk.
TEST(IdSet, IdsPastTwoToTheSixtyThree) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::uint64_t ids[] = {0, top - 1, top, top + 1, UINT64_MAX};
  // Each id takes a turn as the founding one, so the change from One to Small starts from values
  // on both sides of the boundary.
  for (std::uint64_t first : ids) {
    IdSet s(first);
    EXPECT_EQ(s.form(), IdSet::Form::One);
    EXPECT_EQ(s.to_vec(), std::vector<std::uint64_t>{first});
    EXPECT_TRUE(s.contains(first));
    std::vector<std::uint64_t> want{first};
    for (std::uint64_t id : ids) {
      if (id == first) continue;
      EXPECT_TRUE(s.insert(id));
      want.push_back(id);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.form(), IdSet::Form::Small);
    const IdSet copy = s;
    EXPECT_EQ(walk(s.iter()), want);
    EXPECT_EQ(walk(copy.iter_desc()), std::vector<std::uint64_t>(want.rbegin(), want.rend()));
    // Removes in ascending order and stops before the last, so the survivor is UINT64_MAX
    // whichever id came first. The set must then go back to One with an id past 2^63.
    for (std::size_t i = 0; i + 1 < want.size(); ++i) EXPECT_FALSE(s.remove(want[i]));
    EXPECT_EQ(s.form(), IdSet::Form::One);
    EXPECT_EQ(s.to_vec(), std::vector<std::uint64_t>{UINT64_MAX});
    EXPECT_FALSE(s.insert(UINT64_MAX));
    // Picks an id that is no longer present. UINT64_MAX is the one id left, so when it was the
    // founding id 0 is used instead; removing it here would empty the set and return true.
    EXPECT_FALSE(s.remove(first == UINT64_MAX ? 0 : first));
    EXPECT_TRUE(s.remove(UINT64_MAX));
    EXPECT_EQ(copy.len(), want.size());
  }
}

// A copy of a set of every form (a One id held in its word or, past 2^63,
// in a rep; Small; Large) is a set of its own: writes to either side leave
// the other as it was, and each is dropped on its own.
TEST(IdSet, CopiesOfEveryFormStandApart) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  // The first id goes to the constructor because a set starts from one id, so the list must not be
  // empty.
  auto make = [](std::vector<std::uint64_t> ids) {
    IdSet s(ids.front());
    for (std::size_t i = 1; i < ids.size(); ++i) s.insert(ids[i]);
    return s;
  };
  std::vector<std::uint64_t> large(300);
  // The ids run 1, 4, 7 up to 898, so 300 of them make a Large set and the later inserts of 1000
  // and 2000 are new to it.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = 3 * i + 1;
  const std::vector<std::vector<std::uint64_t>> cases = {{5}, {top + 7}, {4, 9, 2}, large};
  for (const std::vector<std::uint64_t>& ids : cases) {
    std::vector<std::uint64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    SCOPED_TRACE(sorted.size());
    IdSet original = make(ids);
    {
      IdSet copy = original;
      EXPECT_EQ(copy.to_vec(), sorted);
      EXPECT_TRUE(copy.insert(1000));
      EXPECT_EQ(original.to_vec(), sorted);
      IdSet assigned(77);
      // Assigns over a set that already holds an id: 77 must be gone afterwards, and the new
      // content must not follow the insert into original on the next line.
      assigned = original;
      EXPECT_TRUE(original.insert(2000));
      EXPECT_EQ(assigned.to_vec(), sorted);
      EXPECT_FALSE(copy.contains(2000));
      EXPECT_TRUE(copy.contains(1000));
    }
    // copy and assigned have been destroyed by now, so this also shows that dropping them left
    // original's storage alive.
    EXPECT_TRUE(original.contains(2000));
    EXPECT_FALSE(original.contains(1000));
    EXPECT_EQ(original.len(), sorted.size() + 1);
  }
}

TEST(IdSet, FormsAndTheirEdges) {
  IdSet s(5);
  EXPECT_FALSE(s.insert(5));
  EXPECT_EQ(s.form(), IdSet::Form::One);
  EXPECT_FALSE(s.remove(6));
  EXPECT_TRUE(s.remove(5));  // answers "empty"; the owner drops it
  EXPECT_EQ(s.form(), IdSet::Form::One);

  IdSet t(9);
  EXPECT_TRUE(t.insert(3));
  EXPECT_EQ(t.form(), IdSet::Form::Small);
  EXPECT_EQ(t.to_vec(), (std::vector<std::uint64_t>{3, 9}));
  EXPECT_FALSE(t.remove(9));
  EXPECT_EQ(t.form(), IdSet::Form::One);
  EXPECT_EQ(t.to_vec(), std::vector<std::uint64_t>{3});

  IdSet u(1000);
  // 0, 10, up to 620 with 1000 make exactly 64 ids, the most a Small holds. Inserting 20 again
  // must not tip it into Large, but 15 does.
  for (std::uint64_t i = 0; i < 63; ++i) u.insert(i * 10);
  EXPECT_EQ(u.len(), 64u);
  EXPECT_EQ(u.form(), IdSet::Form::Small);
  EXPECT_FALSE(u.insert(20));
  u.insert(15);  // the 65th
  EXPECT_EQ(u.form(), IdSet::Form::Large);
  EXPECT_EQ(chunk_sizes(u), std::vector<std::size_t>{65});
  check_set(u);
  for (std::uint64_t i = 1; i <= 5; ++i) u.insert(2000 + i);  // 70
  // to_vec gives a separate list, so removing from u does not disturb the loop. Going from 70 ids
  // down through 64 must not turn the set back into Small, and only the removal of the last id
  // returns true.
  for (std::uint64_t id : u.to_vec()) {
    if (u.len() == 1) {
      EXPECT_TRUE(u.remove(id));
      break;
    }
    EXPECT_FALSE(u.remove(id));
    EXPECT_EQ(u.form(), IdSet::Form::Large);
  }
  EXPECT_EQ(u.len(), 0u);
  EXPECT_TRUE(walk(u.iter()).empty());
}

TEST(IdSet, AppendsFillChunksTo512AndGroupsTo64) {
  IdSet s(0);
  // 33793 ids fill 66 chunks of 512 and leave one id over, giving 67 chunks: one group of 64 and
  // one of 3.
  const std::uint64_t n = 512 * 64 + 512 * 2 + 1;
  for (std::uint64_t i = 1; i < n; ++i) s.insert(i);
  std::vector<std::size_t> chunks = chunk_sizes(s);
  ASSERT_EQ(chunks.size(), 64u + 3);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i], 512u);
  EXPECT_EQ(chunks.back(), 1u);
  EXPECT_EQ(group_sizes(s), (std::vector<std::size_t>{64, 3}));
  check_set(s);
}

TEST(IdSet, MiddleInsertsSplitChunksAndGroups) {
  IdSet s(0);
  for (std::uint64_t i = 1; i < 512; ++i) s.insert(i << 20);
  // The new ids all fall between 0 and 1 << 20 and so go into the one existing chunk: 512 + 513 =
  // 1025, one more than twice 512, which forces the split.
  for (std::uint64_t j = 1; j <= 513; ++j) s.insert(j);  // 1025 in one chunk
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{512, 513}));
  check_set(s);

  IdSet g(0);
  for (std::uint64_t i = 1; i < 512 * 64; ++i) g.insert(i << 20);
  ASSERT_EQ(group_sizes(g), std::vector<std::size_t>{64});
  for (std::uint64_t c = 0; c < 64; ++c) {
    // (c * 512) << 20 is the first id of original chunk c, and the gap of 2^20 after it holds all
    // 513 new ids, so each of the 64 chunks splits once.
    for (std::uint64_t j = 1; j <= 513; ++j) g.insert(((c * 512) << 20) + j);
  }
  EXPECT_EQ(group_sizes(g), std::vector<std::size_t>{128});
  // After the first split, 1 << 20 sits in the second chunk, which holds 513 ids. Filling the gap
  // after it splits that chunk, and the 129th chunk splits the group.
  for (std::uint64_t j = 1; j <= 513; ++j) g.insert((std::uint64_t{1} << 20) + j);
  EXPECT_EQ(group_sizes(g), (std::vector<std::size_t>{64, 65}));
  check_set(g);
}

TEST(IdSet, RemovalMergesSmallChunks) {
  IdSet s(0);
  for (std::uint64_t i = 1; i < 512 * 3; ++i) s.insert(i);
  // Takes out 512 to 959, which leaves 960 to 1023. A chunk of exactly 64 is not yet small enough
  // to look for a merge.
  for (std::uint64_t i = 512; i < 512 + 448; ++i) s.remove(i);  // chunk 1: 64
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{512, 64, 512}));
  s.remove(960);  // 63, but 63 + 512 > 512 on either side: stays
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{512, 63, 512}));
  // Trims the right neighbour to make room, since the left one stays full at 512 and can take
  // nothing.
  for (std::uint64_t i = 1024; i < 1024 + 63; ++i) s.remove(i);  // chunk 2: 449
  s.remove(961);  // 62 + 449 <= 512: merges right
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{512, 511}));
  check_set(s);
  // Emptying a whole chunk drops it.
  for (std::uint64_t i = 0; i < 512; ++i) s.remove(i);
  EXPECT_EQ(chunk_sizes(s), std::vector<std::size_t>{511});
  check_set(s);
}

TEST(IdSet, WalksInBothDirectionsFromAnyId) {
  std::mt19937_64 rng(9);
  // The sizes cover One, both ends of Small, the smallest Large, and sets too big for one chunk.
  for (std::size_t n : {1, 2, 64, 65, 3000, 40000}) {
    std::set<std::uint64_t> model;
    while (model.size() < n) model.insert(rng() % (n * 4 + 10));
    std::vector<std::uint64_t> ids(model.begin(), model.end());
    std::shuffle(ids.begin(), ids.end(), rng);
    IdSet s(ids[0]);
    // ids[0] is inserted a second time here, which must change nothing.
    for (std::uint64_t id : ids) s.insert(id);
    std::vector<std::uint64_t> asc(model.begin(), model.end());
    std::vector<std::uint64_t> desc(model.rbegin(), model.rend());
    EXPECT_EQ(s.to_vec(), asc);
    EXPECT_EQ(walk(s.iter()), asc);
    EXPECT_EQ(walk(s.iter_desc()), desc);
    std::vector<std::uint64_t> ranged;
    for (std::uint64_t id : s) ranged.push_back(id);
    EXPECT_EQ(ranged, asc);
    for (int probe = 0; probe < 40; ++probe) {
      // Starting points reach two past the largest id that can occur, so walks from beyond the end
      // are tried along with starts on ids and in gaps.
      std::uint64_t from = rng() % (n * 4 + 12);
      std::vector<std::uint64_t> after(model.upper_bound(from), model.end());
      // Both walks leave out the starting id. The reverse iterator made from lower_bound points at
      // the element before it, the largest id below from: with {3, 9} and from = 9, the walk back
      // gives 3 and the walk forward gives nothing.
      std::vector<std::uint64_t> before(std::make_reverse_iterator(model.lower_bound(from)), model.rend());
      ASSERT_EQ(walk(s.iter_after(from)), after) << n << " " << from;
      ASSERT_EQ(walk(s.iter_before(from)), before) << n << " " << from;
    }
  }
}

TEST(IdSet, ModelWithClones) {
  std::mt19937_64 rng(13);
  IdSet s(0);
  std::set<std::uint64_t> model{0};
  std::vector<std::pair<IdSet, std::set<std::uint64_t>>> clones;
  auto step = [&](unsigned insert_weight, std::uint64_t space) {
    std::uint64_t id = rng() % space;
    // A model of one id forces an insert, so the remove branch never takes the last id and its
    // answer must be false, whether or not the id was there.
    if (rng() % 10 < insert_weight || model.size() == 1) {
      ASSERT_EQ(s.insert(id), model.insert(id).second);
    } else {
      bool had = model.erase(id) == 1;
      EXPECT_FALSE(s.remove(id));  // never the last id here
      ASSERT_EQ(s.contains(id), false);
      (void)had;
    }
    ASSERT_EQ(s.len(), model.size());
    if (rng() % 20000 == 0) clones.emplace_back(s, model);
  };
  // Nine inserts in ten steps drive the set toward 180000 of the 200000 possible ids, enough to
  // need a second group. The second phase, at two in ten, pulls it back toward 40000.
  for (int i = 0; i < 250000; ++i) step(9, 200000);
  check_set(s);
  std::size_t grown_groups = group_sizes(s).size();
  EXPECT_GE(grown_groups, 2u);
  for (int i = 0; i < 150000; ++i) step(2, 200000);
  // Thin out to one id in a hundred, in random order: chunks and groups merge.
  std::vector<std::uint64_t> ids(model.begin(), model.end());
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Keeps index 0 among others, so the set never empties and each remove must return false.
    if (i % 100 == 0) continue;
    ASSERT_FALSE(s.remove(ids[i]));
    model.erase(ids[i]);
    if (i % 20000 == 0) clones.emplace_back(s, model);
  }
  check_set(s);
  EXPECT_LT(group_sizes(s).size(), grown_groups);
  EXPECT_EQ(s.to_vec(), std::vector<std::uint64_t>(model.begin(), model.end()));
  ASSERT_GT(clones.size(), 10u);
  // The clones are read last, after the source has been thinned, so any node changed in place
  // while still shared would differ from the model saved with it.
  for (auto& [c, m] : clones) {
    check_set(c);
    ASSERT_EQ(c.to_vec(), std::vector<std::uint64_t>(m.begin(), m.end()));
  }
}

}  // namespace
}  // namespace zelk::store
