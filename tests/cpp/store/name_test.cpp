/*
 * Checks interning, the order of names and the label list mainly through the pointers and texts
 * they expose. Two Names of the same text are expected to point at the same bytes, so the
 * interning tests compare data() as well as the text, once with eight threads racing. The label
 * tests fill a list with interned names and compare it with the plain strings after growth, copy,
 * move, assignment and removal.
 */
#include "store/types/name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/intern.hpp"

namespace zelk::store {
namespace {

TEST(Intern, SameTextSharesOneAllocation) {
  Name a = intern("Person");
  Name b = intern(std::string("Per") + "son");
  Name c = intern_owned(std::string("Person"));
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.data(), c.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.view(), "Person");
  EXPECT_NE(intern("person"), a);
}

TEST(Intern, RepeatedInterningDoesNotGrowTheGlobalSet) {
  // The probe is interned before the count is taken, because its first use may itself add an
  // entry.
  intern("intern-count-probe");
  std::size_t before = interned_name_count();
  for (int i = 0; i < 100; ++i) intern("intern-count-probe");
  EXPECT_EQ(interned_name_count(), before);
}

TEST(Intern, EmptyTextIsTheEmptyName) {
  Name e = intern("");
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e, Name());
  EXPECT_EQ(e.data(), intern_owned(std::string()).data());
  EXPECT_EQ(e.dict_hash(), 0xaf64724c8602eb6eULL);
}

TEST(Intern, ThreadsRacingOnNewNamesAgreeOnOneAllocationEach) {
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  // seen[t][k]: the bytes pointer thread t got for name k.
  std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // Each thread walks the names in a different order.
      for (int i = 0; i < kNames; ++i) {
        // 7 and 500 share no factor, so i * 7 runs through all 500 names once, and t * 61 shifts
        // the start: thread 1 begins 61, 68, 75.
        int k = (i * 7 + t * 61) % kNames;
        // Each thread writes only its own row, already sized, so the table needs no lock; it is
        // read after the joins.
        seen[t][k] = intern("race-name-" + std::to_string(k)).data();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int k = 0; k < kNames; ++k) {
    const char* expected = intern("race-name-" + std::to_string(k)).data();
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(seen[t][k], expected) << k << " " << t;
  }
}

TEST(Intern, LongAndBinaryTextsRoundTrip) {
  std::string long_text(10000, 'x');
  long_text[5000] = '\0';
  Name n = intern(long_text);
  EXPECT_EQ(n.view(), long_text);
  // The terminator stands after size() bytes, while the zero at 5000 is part of the text.
  EXPECT_EQ(n.data()[n.size()], '\0');
  EXPECT_EQ(intern(long_text).data(), n.data());
}

TEST(Name, OrdersByUnsignedBytes) {
  EXPECT_LT(intern("Z"), intern("a"));
  EXPECT_LT(intern("a"), intern("ab"));
  // As signed chars 0xC3 would be negative and sort before z (0x7A).
  EXPECT_LT(intern("zz"), intern("\xC3\xA9"));  // é sorts after every key beginning with z
  EXPECT_EQ(intern("k") <=> std::string_view("k"), std::strong_ordering::equal);
}

TEST(Labels, KeepsInsertionOrderAcrossInlineAndHeap) {
  Labels labels;
  EXPECT_TRUE(labels.empty());
  EXPECT_TRUE(labels.to_strings().empty());
  const char* texts[] = {"C", "A", "B", "E", "D", "F"};
  std::vector<std::string> expected;
  for (const char* t : texts) {
    labels.push_back(intern(t));
    expected.emplace_back(t);
    // Compared after each push, so the list is checked on both sides of the move to the heap.
    EXPECT_EQ(labels.to_strings(), expected);
  }
  EXPECT_TRUE(labels.contains(intern("E")));
  EXPECT_TRUE(labels.contains(std::string_view("F")));
  EXPECT_FALSE(labels.contains(std::string_view("G")));
}

TEST(Labels, CopyMoveAndRemove) {
  Labels one{intern("A")};
  Labels many{intern("A"), intern("B"), intern("C")};
  Labels copy = many;
  EXPECT_EQ(copy, many);
  EXPECT_NE(copy.data(), many.data());

  Labels moved = std::move(copy);
  EXPECT_EQ(moved, many);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty

  EXPECT_TRUE(moved.remove(intern("B")));
  EXPECT_FALSE(moved.remove(intern("B")));
  EXPECT_EQ(moved.to_strings(), (std::vector<std::string>{"A", "C"}));

  Labels assigned;
  assigned = one;
  EXPECT_EQ(assigned, one);
  assigned = many;
  EXPECT_EQ(assigned.to_strings(), (std::vector<std::string>{"A", "B", "C"}));
  // Going from three labels to one must leave nothing of B and C behind.
  assigned = one;
  EXPECT_EQ(assigned.to_strings(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(one.remove(intern("A")));
  EXPECT_TRUE(one.empty());
}

}  // namespace
}  // namespace zelk::store
