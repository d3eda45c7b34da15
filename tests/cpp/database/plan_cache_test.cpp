/*
 * Checks a cache of compiled plans looked up by exact query text and version, where a text's slot
 * holds one parsed document and up to two plans. Plans and documents are empty objects, told apart
 * by their pointers. All tests but one fill a PlanCache through insert_with_document and then ask
 * what stayed; the other calls evict_oldest on slots built by hand. A hit in get renews its text's
 * place in the eviction order, so the order of calls decides which text goes next.
 */
#include "database/plan_cache.hpp"

#include <gtest/gtest.h>

#include "ast/document.hpp"
#include "compiler/plan/physical_op.hpp"

namespace zelk::database {
namespace {

SharedPlan plan() { return std::make_shared<const compiler::CompiledQuery>(); }
SharedDocument doc() { return std::make_shared<const ast::Document>(); }

// The text is compared as it stands: a leading space or another letter case makes a different key.
// document takes no version, so the text alone finds the tree.
TEST(PlanCache, HitsOnlyTheSameTextAndVersion) {
  PlanCache cache;
  SharedPlan p = plan();
  cache.insert_with_document("RETURN 1", 1, doc(), p);
  EXPECT_EQ(cache.get("RETURN 1", 1).value(), p);
  EXPECT_FALSE(cache.get("RETURN 1", 2));
  EXPECT_FALSE(cache.get(" RETURN 1", 1));
  EXPECT_FALSE(cache.get("return 1", 1));
  EXPECT_NE(cache.document("RETURN 1"), nullptr);
  EXPECT_EQ(cache.document("return 1"), nullptr);
}

TEST(PlanCache, KeepsTwoVersionsPerTextAndDropsTheOldest) {
  PlanCache cache;
  SharedDocument d = doc();
  cache.insert_with_document("q", 5, d, plan());
  cache.insert_with_document("q", 7, doc(), plan());
  EXPECT_EQ(cache.versions("q"), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(cache.document("q"), d) << "the first tree stays";
  // Version 9 takes the place of 5, the lower of the two held, which gives {9, 7}: versions
  // reports the stored order, not a sorted one.
  cache.insert_with_document("q", 9, doc(), plan());
  EXPECT_EQ(cache.versions("q"), (std::vector<std::uint64_t>{9, 7}));
  cache.insert_with_document("q", 3, doc(), plan());
  EXPECT_EQ(cache.versions("q"), (std::vector<std::uint64_t>{9, 7})) << "older than both: not kept";
  SharedPlan again = plan();
  // Version 7 is already held, so its plan is swapped in place and the count stays at 2.
  cache.insert_with_document("q", 7, doc(), again);
  EXPECT_EQ(cache.get("q", 7).value(), again) << "the same version is replaced";
  EXPECT_EQ(cache.plan_count(), 2u);
}

TEST(PlanCache, EvictsTheLeastRecentlyUsedTextWhole) {
  // The capacity counts plans, not texts: two for "a" and one each for "b" and "c" fill it.
  PlanCache cache(4);
  cache.insert_with_document("a", 1, doc(), plan());
  cache.insert_with_document("a", 2, doc(), plan());
  cache.insert_with_document("b", 1, doc(), plan());
  cache.insert_with_document("c", 1, doc(), plan());
  ASSERT_TRUE(cache.get("a", 1));  // a is now the most recently used
  // A fifth plan is one too many. "b" is now the oldest and goes, leaving three texts with 2 + 1 +
  // 1 = 4 plans; the hit on version 1 of "a" kept its version 2 as well.
  cache.insert_with_document("d", 1, doc(), plan());
  EXPECT_EQ(cache.slot_count(), 3u);
  EXPECT_FALSE(cache.get("b", 1));
  EXPECT_TRUE(cache.get("a", 2));
  EXPECT_EQ(cache.plan_count(), 4u);
  // A second plan for a text over capacity evicts another text, never its own.
  cache.insert_with_document("d", 2, doc(), plan());
  EXPECT_EQ(cache.versions("d").size(), 2u);
  EXPECT_LE(cache.plan_count(), 4u);
}

TEST(PlanCache, CapacityZeroKeepsNothing) {
  PlanCache cache(0);
  cache.insert_with_document("a", 1, doc(), plan());
  EXPECT_FALSE(cache.get("a", 1));
  EXPECT_EQ(cache.document("a"), nullptr);
}

TEST(PlanCache, EvictOldestSparesTheGivenText) {
  PlanCacheSlots slots;
  slots["x"] = PlanCacheSlot{{{plan(), 1}}, doc(), 1};
  slots["y"] = PlanCacheSlot{{{plan(), 1}, {plan(), 2}}, doc(), 2};
  std::size_t count = 3;
  // "x" is spared, so "y" goes with both its plans and count drops from 3 to 1.
  EXPECT_TRUE(evict_oldest(slots, count, std::string_view("x")));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(slots.contains("x"));
  // The spared text is the only one left, so nothing is evicted and count stays at 1.
  EXPECT_FALSE(evict_oldest(slots, count, std::string_view("x")));
  EXPECT_TRUE(evict_oldest(slots, count, std::nullopt));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(evict_oldest(slots, count, std::nullopt));
}

// The slot of the last hit is found again without hashing; it must answer
// only for its own text and version, and never outlive its eviction.
TEST(PlanCache, RepeatedHitsAnswerOnlyTheirOwnTextAndVersion) {
  struct Probe {
    const char* text;
    std::uint64_t version;
    bool hit;
  };
  PlanCache cache;
  SharedPlan ab = plan();
  SharedPlan a = plan();
  cache.insert_with_document("ab", 1, doc(), ab);
  cache.insert_with_document("a", 1, doc(), a);
  // The order matters: hits repeat and switch between texts, one of them a prefix of the other,
  // while the misses try a longer text, an empty one and a wrong version. Hits after misses show
  // that a miss spoils nothing.
  const Probe probes[] = {
      {"ab", 1, true}, {"ab", 1, true}, {"a", 1, true},  {"ab", 2, false}, {"a", 1, true},
      {"abc", 1, false}, {"", 1, false}, {"b", 1, false}, {"ab", 1, true},  {"a", 2, false},
  };
  for (const Probe& p : probes) {
    auto got = cache.get(p.text, p.version);
    ASSERT_EQ(got.has_value(), p.hit) << p.text << " v" << p.version;
    if (got) {
      EXPECT_EQ(*got, std::string_view(p.text) == "ab" ? ab : a) << p.text;
    }
  }
}

TEST(PlanCache, TheLastHitSlotEvictedIsNotFoundAgain) {
  PlanCache cache(1);
  cache.insert_with_document("a", 1, doc(), plan());
  ASSERT_TRUE(cache.get("a", 1));
  cache.insert_with_document("b", 1, doc(), plan());  // evicts "a", the last hit
  // The remembered slot was erased with "a", so the shortcut must not reach into it.
  EXPECT_FALSE(cache.get("a", 1));
  EXPECT_EQ(cache.document("a"), nullptr);
  ASSERT_TRUE(cache.get("b", 1));
  // "a" again: a new slot; the remembered "b" goes and "a" answers.
  SharedPlan again = plan();
  cache.insert_with_document("a", 1, doc(), again);
  EXPECT_FALSE(cache.get("b", 1));
  EXPECT_EQ(cache.get("a", 1).value(), again);
  EXPECT_EQ(cache.slot_count(), 1u);
  EXPECT_EQ(cache.plan_count(), 1u);
}

TEST(PlanCache, RepeatedHitsKeepTheLeastRecentlyUsedOrder) {
  PlanCache cache(3);
  cache.insert_with_document("a", 1, doc(), plan());
  cache.insert_with_document("b", 1, doc(), plan());
  cache.insert_with_document("c", 1, doc(), plan());
  // These hits lift "a" above "b", although "a" was inserted first. After the hit on "c" the order
  // from the oldest is b, a, c.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.get("a", 1));  // the remembered slot
  ASSERT_TRUE(cache.get("c", 1));
  cache.insert_with_document("d", 1, doc(), plan());  // "b" is the oldest
  EXPECT_FALSE(cache.get("b", 1));
  EXPECT_TRUE(cache.get("a", 1));
  EXPECT_TRUE(cache.get("c", 1));
  EXPECT_TRUE(cache.get("d", 1));
}

}  // namespace
}  // namespace zelk::database
