/*
 * Drives a full-text index, and the registry that files such indexes by name, and compares query
 * answers, postings and per-entity term lists with expected values. Text becomes term counts,
 * reindex_entity replaces an id's entry with them, and query returns hits by falling score, then
 * rising id. Copies of an index or registry share storage until one is written, so several tests
 * write to one copy and check that the other keeps its old answers. The randomized test at the end
 * checks many such copies against a brute-force model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/intern.hpp"
#include "store/index/fulltext_index.hpp"
#include "store/index/fulltext_query.hpp"

namespace zelk::store {
namespace {

// Largest count a term can hold and the ceiling of a score. Tests use counts at or just below it,
// where one more addition would wrap if sums were not clamped.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
using Hits = std::vector<FulltextHit>;

// The first list holds labels, the second property keys. Calls to reindex_entity hand over
// finished counts, so neither list filters anything in tests that write to the index directly.
FulltextIndex make_index() { return FulltextIndex({intern("Doc")}, {intern("text")}); }

// Checks the two-way invariant of an index: an id is in a term's posting
// exactly when the term is in the id's entity-terms list, no posting is
// empty, and each list holds its terms once, ascending, as the dictionary's
// own strings.
void check_consistent(const FulltextIndex& index) {
  // The postings turned around, from id to terms. The walk proves one direction, that each posted
  // term is in the entity's list; the size comparisons below then prove the other, since a list of
  // equal length has no room for an extra or repeated term.
  std::map<std::uint64_t, std::vector<std::string>> from_postings;
  index.for_each_term([&](const Term& term, const PostingMap& posting) {
    EXPECT_FALSE(posting.empty()) << term.view();
    posting.for_each([&](std::uint64_t id, std::uint32_t count) {
      EXPECT_GT(count, 0u);
      from_postings[id].emplace_back(term.view());
      const std::vector<Term>* list = index.entity_terms(id);
      // A failed assertion here leaves only the lambda, so the walk goes on with the next id.
      ASSERT_NE(list, nullptr);
      // The binary search relies on the list being ascending; a term out of order can be missed
      // and then fails the next assertion.
      auto it = std::lower_bound(list->begin(), list->end(), term);
      ASSERT_TRUE(it != list->end() && *it == term);
      EXPECT_TRUE(it->same_text(term)) << "entity lists share the dictionary's string";
    });
  });
  EXPECT_EQ(from_postings.size(), index.entity_count());
  for (const auto& [id, terms] : from_postings) {
    const std::vector<Term>* list = index.entity_terms(id);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), terms.size()) << id;
  }
}

// Each test gets a fresh index with the postings red {1:1, 2:2}, fox {1:1} and dog {2:1}, so a
// test may remove entities without affecting the others.
class FulltextQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index.reindex_entity(1, tokenize_to_term_counts("red fox"));
    index.reindex_entity(2, tokenize_to_term_counts("red red dog"));
  }
  FulltextIndex index = make_index();
};

// A score is the sum, over the query's terms, of the entity's counts. For "r* d*" entity 2 gets 2
// for red and 1 for dog, so 3, while entity 1 has no term beginning with d and drops out. The
// comparison covers the order of hits too.
TEST_F(FulltextQueryTest, AllTermsMustMatchAndCountsAdd) {
  struct Case {
    const char* query;
    Hits want;
  };
  const Case cases[] = {
      {"red", {{2, 2.0}, {1, 1.0}}},
      {"RED!", {{2, 2.0}, {1, 1.0}}},
      {"red fox", {{1, 2.0}}},
      {"red cat", {}},
      {"cat red", {}},
      // A repeated query term counts again.
      {"red red", {{2, 4.0}, {1, 2.0}}},
      {"fox fox fox", {{1, 3.0}}},
      // Prefixes: a prefix equal to a whole term matches it; without "*" a
      // part of a word matches nothing.
      {"fo*", {{1, 1.0}}},
      {"fox*", {{1, 1.0}}},
      {"fo", {}},
      {"fox**", {{1, 1.0}}},
      {"r* d*", {{2, 3.0}}},
      {"z*", {}},
      {"red z*", {}},
      // Punctuation beside a word adds nothing.
      {"* red !!!", {{2, 2.0}, {1, 1.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(index.query(c.query), c.want) << c.query;
}

// The index reports no error, whatever the text: one without terms (no
// letter or digit: empty, blank, punctuation, operators or quotes alone)
// matches nothing, and so does any other text the query syntax refuses,
// which a caller serving a user parses first to show why.
TEST_F(FulltextQueryTest, ATextTheSyntaxRefusesMatchesNothing) {
  const char* const refused[] = {
      // No terms.
      "", " ", "\t\n ", "\u3000\u00a0", "*", "**", " * ", "-*", "\\*", "!!!", "&&& ,.;", "-", "+", "!",
      "- + !", "&&", "||", "()", "( )", "(((", ")", "\"\"", "\"", "\"*\"", "?", "^", "~", ":",
      // Terms, in a form the syntax refuses.
      "OR", "AND", "NOT", "red OR", "AND red", "NOT red", "-red", "!red -fox", "(red", "red)",
      "\"red fox\"", "red^2", "text:red", "r?d", "r*d", "red~", "red (-fox)",
  };
  for (const char* text : refused) {
    // Asserted first, so that the empty answer below comes from a refused text and not from words
    // that happen to match nothing.
    ASSERT_FALSE(parse_fulltext_query(text).has_value()) << text;
    EXPECT_EQ(index.query(text), Hits{}) << text;
  }
  // What parses still answers.
  EXPECT_EQ(index.query("* red !!!"), (Hits{{2, 2.0}, {1, 1.0}}));
  // The excluded word removes entity 1 and adds nothing to the score of entity 2. The same minus
  // with no wanted word beside it, as in "-red", is among the refused texts.
  EXPECT_EQ(index.query("red -fox"), (Hits{{2, 2.0}}));
}

// Entity 1 was the last holder of fox, so that posting goes away whole, while red keeps entity 2.
// Red and dog remain, hence two terms. A second removal finds nothing and says so.
TEST_F(FulltextQueryTest, RemovingAnEntityLeavesNoEmptyPosting) {
  EXPECT_TRUE(index.remove_entity(1));
  EXPECT_EQ(index.posting("fox"), nullptr);
  ASSERT_NE(index.posting("red"), nullptr);
  EXPECT_EQ(index.posting("red")->ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(*index.posting("red")->get(2), 2u);
  EXPECT_EQ(index.term_count(), 2u);
  EXPECT_FALSE(index.remove_entity(1));
  EXPECT_FALSE(index.holds(1));
  check_consistent(index);

  // Reindexing with no terms acts as a removal: the entity no longer counts as held. The
  // randomized model depends on this rule.
  index.reindex_entity(2, TermCounts{});
  EXPECT_EQ(index.term_count(), 0u);
  EXPECT_EQ(index.entity_count(), 0u);
  EXPECT_EQ(index.query("red"), Hits{});
}

// A prefix adds up the counts of all terms it begins, per entity: "car*" gives entity 7 2 + 3 = 5
// and entity 8 1 + 1 = 2, and leaves out 9, whose terms are ca and cbr. A repeated prefix counts
// again, so "car* car*" gives 10 and 4. "cartoons*" is longer than cartoon and so matches nothing.
TEST(FulltextIndexTest, PrefixUnionsEveryTermItBegins) {
  FulltextIndex index = make_index();
  index.reindex_entity(7, TermCounts{{"car", 2}, {"cart", 3}});
  index.reindex_entity(8, TermCounts{{"care", 1}, {"cartoon", 1}, {"dog", 4}});
  index.reindex_entity(9, TermCounts{{"ca", 1}, {"cbr", 1}});
  EXPECT_EQ(index.query("car*"), (Hits{{7, 5.0}, {8, 2.0}}));
  EXPECT_EQ(index.query("cart*"), (Hits{{7, 3.0}, {8, 1.0}}));
  EXPECT_EQ(index.query("c*"), (Hits{{7, 5.0}, {8, 2.0}, {9, 2.0}}));
  EXPECT_EQ(index.query("car* dog"), (Hits{{8, 6.0}}));
  EXPECT_EQ(index.query("car* car*"), (Hits{{7, 10.0}, {8, 4.0}}));
  EXPECT_EQ(index.query("cartoons*"), Hits{});
}

TEST(FulltextIndexTest, OrderIsScoreThenIdAndScoresSaturate) {
  FulltextIndex index = make_index();
  // Ids are added out of order, so the ascending ids among equal scores must come from the query's
  // ordering and not from insertion.
  for (std::uint64_t id : {50, 3, 9, 12}) index.reindex_entity(id, TermCounts{{"x", 1}});
  index.reindex_entity(40, TermCounts{{"x", 2}});
  EXPECT_EQ(index.query("x"), (Hits{{40, 2.0}, {3, 1.0}, {9, 1.0}, {12, 1.0}, {50, 1.0}}));

  index.reindex_entity(1, TermCounts{{"car", kMax}, {"cart", 1}});
  index.reindex_entity(2, TermCounts{{"car", kMax - 1}});
  // A double holds every 32-bit integer exactly, so comparing scores for equality is sound even at
  // the ceiling.
  const double top = static_cast<double>(kMax);
  // Entity 1 would reach kMax + 1 and is clamped to kMax; entity 2 stays one below. In the next
  // query both pass the ceiling, tie, and fall back to id order.
  EXPECT_EQ(index.query("car*"), (Hits{{1, top}, {2, top - 1}}));
  EXPECT_EQ(index.query("car car"), (Hits{{1, top}, {2, top}}));
}

// Both sides must fold alike or accented words could not be found: "Renée" and "RENEE" both become
// renee. The prefix is folded before it is compared, so "aerø*" becomes aero and matches
// aeroskobing.
TEST(FulltextIndexTest, QueryFoldsLikeIndexing) {
  FulltextIndex index = make_index();
  index.reindex_entity(1, tokenize_to_term_counts("RENEE"));
  index.reindex_entity(2, tokenize_to_term_counts("Ærøskøbing Straße"));
  EXPECT_EQ(index.query("Renée"), (Hits{{1, 1.0}}));
  EXPECT_EQ(index.query("aerø* STRASSE"), (Hits{{2, 2.0}}));
}

TEST(FulltextIndexTest, ReindexReplacesTheWholeEntry) {
  FulltextIndex index = make_index();
  index.reindex_entity(1, TermCounts{{"a", 1}, {"b", 2}, {"c", 3}});
  index.reindex_entity(2, TermCounts{{"b", 1}});
  // The new entry replaces the old one and is not added to it: b becomes 5, not 7. Terms a and c
  // lose their last holder and vanish, and entity 2's own count for b is untouched.
  index.reindex_entity(1, TermCounts{{"b", 5}, {"d", 1}});
  EXPECT_EQ(index.posting("a"), nullptr);
  EXPECT_EQ(index.posting("c"), nullptr);
  EXPECT_EQ(*index.posting("b")->get(1), 5u);
  EXPECT_EQ(*index.posting("b")->get(2), 1u);
  EXPECT_EQ(index.posting("d")->ids(), std::vector<std::uint64_t>{1});
  ASSERT_NE(index.entity_terms(1), nullptr);
  EXPECT_EQ(index.entity_terms(1)->size(), 2u);
  check_consistent(index);
}

TEST(FulltextIndexTest, UnchangedReindexCopiesNothingAndClonesAreIsolated) {
  FulltextIndex index = make_index();
  for (std::uint64_t id = 0; id < 1000; ++id) {
    index.reindex_entity(id, tokenize_to_term_counts(id % 2 ? "odd number" : "even number"));
  }
  FulltextIndex copy = index;
  copy.reindex_entity(5, tokenize_to_term_counts("odd number"));
  // These compare addresses, not contents: a copy made by the unchanged write would have equal
  // contents but fail here.
  EXPECT_EQ(copy.entity_terms(5), index.entity_terms(5)) << "the entity's list is still shared";
  EXPECT_EQ(copy.posting("odd"), index.posting("odd")) << "the posting is still shared";

  copy.reindex_entity(5, tokenize_to_term_counts("odd odd prime"));
  copy.remove_entity(6);
  // In the copy entity 5 leads with two occurrences. In the original all odd ids tie at 1, so the
  // lowest, 1, comes first.
  EXPECT_EQ(copy.query("odd").front(), (FulltextHit{5, 2.0}));
  EXPECT_EQ(index.query("odd").front(), (FulltextHit{1, 1.0}));
  EXPECT_EQ(index.query("odd").size(), 500u);
  EXPECT_EQ(index.query("prime"), Hits{});
  EXPECT_EQ(index.query("even").size(), 500u);
  EXPECT_EQ(copy.query("even").size(), 499u);
  EXPECT_EQ(copy.query("prime odd"), (Hits{{5, 3.0}}));
  // Of 1000 entities, 6 was removed and 5 no longer holds number, which leaves 998.
  EXPECT_EQ(copy.query("number").size(), 998u);
  check_consistent(index);
  check_consistent(copy);
}

// ---- Registry -------------------------------------------------------------------

TEST(FulltextRegistryTest, ActivateAndDeactivateReportWhatTheyFound) {
  FulltextRegistry reg;
  ActiveFulltextCount active;
  EXPECT_EQ(reg.get("idx"), nullptr);

  // The counter is separate from the registry, and the caller moves it by what activate reports.
  // Raising it on a replacement as well would count one name twice.
  if (reg.activate("idx", make_index())) active.raise();
  EXPECT_EQ(active.load(), 1u);
  ASSERT_NE(reg.get("idx"), nullptr);
  reg.get_mut("idx")->reindex_entity(1, tokenize_to_term_counts("hello"));
  // Filing an index under a name it already has replaces it and is not new.
  EXPECT_FALSE(reg.activate("idx", make_index()));
  EXPECT_EQ(reg.get("idx")->query("hello"), Hits{});
  // Names are matched with their letter case.
  EXPECT_EQ(reg.get("IDX"), nullptr);

  // Dropping a name the registry does not hold finds nothing, so the count
  // stays; a counter asked to go below 0 stays at 0.
  EXPECT_FALSE(reg.deactivate("other"));
  EXPECT_EQ(active.load(), 1u);
  EXPECT_TRUE(reg.deactivate("idx"));
  EXPECT_TRUE(active.lower());
  EXPECT_EQ(active.load(), 0u);
  EXPECT_FALSE(reg.deactivate("idx"));
  EXPECT_FALSE(active.lower());
  EXPECT_EQ(active.load(), 0u);
  EXPECT_TRUE(reg.empty());

  ActiveFulltextCount copy = active;
  copy.raise();
  EXPECT_EQ(copy.load(), 1u);
  EXPECT_EQ(active.load(), 0u);
}

TEST(FulltextRegistryTest, DeactivateLeavesSharedCopiesAnswering) {
  FulltextRegistry reg;
  reg.activate("idx", make_index());
  reg.get_mut("idx")->reindex_entity(3, tokenize_to_term_counts("kept"));
  // Taken after the write, so this copy holds entity 3 and must keep it when the other registry
  // drops the name.
  FulltextRegistry older = reg;
  EXPECT_TRUE(reg.deactivate("idx"));
  EXPECT_EQ(reg.get("idx"), nullptr);
  ASSERT_NE(older.get("idx"), nullptr);
  EXPECT_EQ(older.get("idx")->query("kept"), (Hits{{3, 1.0}}));
}

TEST(FulltextRegistryTest, RemoveEntityEverywhere) {
  FulltextRegistry reg;
  reg.activate("a", FulltextIndex({intern("A")}, {intern("p")}));
  reg.activate("b", FulltextIndex({intern("B")}, {intern("q")}));
  reg.get_mut("a")->reindex_entity(1, tokenize_to_term_counts("one shared"));
  reg.get_mut("b")->reindex_entity(1, tokenize_to_term_counts("uno shared"));
  reg.get_mut("b")->reindex_entity(2, tokenize_to_term_counts("dos shared"));
  EXPECT_TRUE(reg.holds_entity(1));
  FulltextRegistry older = reg;
  // Entity 1 is in both indexes under different words. Index a loses its only entity and with it
  // all terms, while b keeps shared for entity 2. The copy taken just before still answers with
  // both.
  reg.remove_entity_everywhere(1);
  EXPECT_FALSE(reg.holds_entity(1));
  EXPECT_EQ(reg.get("a")->term_count(), 0u);
  EXPECT_EQ(reg.get("b")->posting("uno"), nullptr);
  EXPECT_EQ(reg.get("b")->query("shared"), (Hits{{2, 1.0}}));
  EXPECT_EQ(older.get("b")->query("shared"), (Hits{{1, 1.0}, {2, 1.0}}));
  reg.remove_entity_everywhere(42);  // holds nothing: no change
  EXPECT_TRUE(reg.holds_entity(2));
}

TEST(FulltextRegistryTest, UpkeepHelpers) {
  Name a = intern("A"), b = intern("B"), c = intern("C"), title = intern("title"), body = intern("body"),
       other = intern("other");
  FulltextRegistry reg;
  reg.activate("ab_title", FulltextIndex({a, b}, {title}));
  reg.activate("c_body", FulltextIndex({c}, {body, title}));

  std::vector<Name> labels_ab{a, b};
  std::vector<TextProperty> props{{body, TextValue::string("body words")}, {title, TextValue::string("Big Title")}};
  // Creation: an index covering one of the labels with a listed key indexes it.
  EXPECT_TRUE(reg.concerns_created(labels_ab, props, 1));
  std::vector<TextProperty> unrelated{{other, TextValue::string("x")}};
  EXPECT_FALSE(reg.concerns_created(labels_ab, unrelated, 1));
  // Only text under a listed key is indexed, so "body words" stays out of ab_title. Index c_body
  // lists both keys but covers only label C, so it does not take the entity.
  reg.index_created(labels_ab, props, 1);
  EXPECT_EQ(reg.get("ab_title")->query("title"), (Hits{{1, 1.0}}));
  EXPECT_EQ(reg.get("ab_title")->query("body"), Hits{});
  EXPECT_FALSE(reg.get("c_body")->holds(1));
  // An index that already holds the id concerns a re-created entity even
  // without a listed key.
  EXPECT_TRUE(reg.concerns_created(labels_ab, unrelated, 1));

  // Property upkeep: only indexes listing the key under one of the labels.
  std::vector<Name> just_c{c};
  std::vector<Name> just_b{b};
  EXPECT_TRUE(reg.has_relevant(just_b, title));
  // Label and key must meet in the same index: body is listed, but only by the index for C.
  EXPECT_FALSE(reg.has_relevant(just_b, body));
  EXPECT_TRUE(reg.has_relevant(just_c, body));
  EXPECT_FALSE(reg.has_relevant(std::vector<Name>{other}, title));

  // Label B removed from a node that still carries A: the entry stays,
  // recomputed from the current state.
  std::vector<Name> now_a{a};
  FulltextEntityState state{now_a, string_property_term_counts(std::vector<TextProperty>{
                                       {title, TextValue::string("New Title title")}})};
  // The label list picks which indexes to update; the state says what they should hold. B picks
  // ab_title, and A in the state keeps the entity there, with title counted twice and big gone.
  reg.reindex_relevant(just_b, title, 1, &state);
  EXPECT_EQ(reg.get("ab_title")->query("title"), (Hits{{1, 2.0}}));
  EXPECT_EQ(reg.get("ab_title")->query("big"), Hits{});

  // The node lost every covered label: it leaves the index.
  std::vector<Name> now_none{other};
  // The counts still contain title, so the missing label alone makes the entity leave.
  FulltextEntityState gone{now_none, state.counts};
  reg.reindex_relevant(now_a, title, 1, &gone);
  EXPECT_FALSE(reg.get("ab_title")->holds(1));

  // A deleted entity (no state) leaves every relevant index.
  reg.index_created(labels_ab, props, 1);
  reg.reindex_relevant(labels_ab, title, 1, nullptr);
  EXPECT_FALSE(reg.holds_entity(1));
}

// Older versions queried on other threads while the newest keeps being
// rewritten and dropped: each reader keeps its answers (the shared terms'
// and postings' reference counts are under test; run under the sanitizers).
TEST(FulltextThreads, OlderVersionsAnswerWhileTheNewestIsWritten) {
  FulltextRegistry live;
  live.activate("idx", make_index());
  // Every third id, 1000 in all, holds gamma twice; the other 2000 hold beta. The readers check
  // against these two totals.
  for (std::uint64_t id = 0; id < 3000; ++id) {
    live.get_mut("idx")->reindex_entity(id, tokenize_to_term_counts(id % 3 ? "alpha beta" : "alpha gamma gamma"));
  }
  const FulltextRegistry older = live;
  const Hits want_gamma = older.get("idx")->query("gam* alpha");
  ASSERT_EQ(want_gamma.size(), 1000u);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const FulltextIndex* index = older.get("idx");
        if (index->query("gam* alpha") != want_gamma || index->query("beta").size() != 2000) {
          ADD_FAILURE() << "an older version changed";
          return;
        }
      }
    });
  }
  for (std::uint64_t round = 0; round < 20; ++round) {
    // Each round writes to a copy and then moves it over live, so storage shared with older is
    // released while readers are using it.
    FulltextRegistry next = live;
    for (std::uint64_t id = round; id < 3000; id += 7) {
      next.get_mut("idx")->reindex_entity(id, tokenize_to_term_counts("delta gamma"));
    }
    next.remove_entity_everywhere(round * 11);
    live = std::move(next);
  }
  live.deactivate("idx");
  // Set after the last drop, so that readers can overlap it too, and before the joins, which would
  // otherwise wait forever.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(older.get("idx")->query("delta"), Hits{});
}

// ---- Randomized model ------------------------------------------------------------

using Model = std::map<std::uint64_t, TermCounts>;

// The reference answer: scans each entity's counts for each query term, with no postings involved.
// It splits the text with analyze and does not read query syntax, so it suits only plain words and
// prefixes.
Hits brute_force_query(const Model& model, std::string_view text) {
  std::vector<AnalyzedTerm> terms = analyze(text, true);
  Hits out;
  // Without this return a text with no terms would match every entity with score 0, since nothing
  // would clear the flag.
  if (terms.empty()) return out;
  for (const auto& [id, counts] : model) {
    std::uint32_t score = 0;
    bool all = true;
    for (const AnalyzedTerm& q : terms) {
      bool found = false;
      std::uint64_t sum = 0;
      for (const TermCounts::Entry& e : counts) {
        if (q.prefix ? std::string_view(e.term).starts_with(q.term) : e.term == q.term) {
          found = true;
          sum += e.count;
        }
      }
      if (!found) {
        all = false;
        break;
      }
      // Added in 64 bits and then clamped, so a score of kMax - 1 plus 5 gives kMax instead of
      // wrapping to 3.
      score = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{score} + sum, kMax));
    }
    if (all) out.push_back(FulltextHit{id, static_cast<double>(score)});
  }
  std::sort(out.begin(), out.end(), [](const FulltextHit& a, const FulltextHit& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  return out;
}

void check_against_model(const FulltextIndex& index, const Model& model) {
  check_consistent(index);
  ASSERT_EQ(index.entity_count(), model.size());
  std::map<std::string, std::map<std::uint64_t, std::uint32_t>> want;
  for (const auto& [id, counts] : model) {
    for (const TermCounts::Entry& e : counts) want[e.term][id] = e.count;
  }
  // With equal sizes, finding each wanted term below also rules out extra terms in the index.
  ASSERT_EQ(index.term_count(), want.size());
  for (const auto& [term, ids] : want) {
    const PostingMap* p = index.posting(term);
    ASSERT_NE(p, nullptr) << term;
    std::map<std::uint64_t, std::uint32_t> have;
    p->for_each([&](std::uint64_t id, std::uint32_t n) { have[id] = n; });
    EXPECT_EQ(have, ids) << term;
  }
}

TEST(FulltextModelTest, RandomWritesQueriesAndClones) {
  // A fixed seed gives the same steps on each run, so the step printed with a failure can be
  // reached again.
  std::mt19937_64 rng(20240611);
  // Words over a small alphabet, so prefixes overlap a lot.
  std::vector<std::string> vocab;
  for (int i = 0; i < 60; ++i) {
    std::string w;
    std::size_t len = 1 + rng() % 4;
    // Only the letters a to d occur, so no word can read as an operator such as OR, and the
    // queries stay within what the brute-force reference understands.
    for (std::size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 4));
    vocab.push_back(w);
  }
  auto random_counts = [&] {
    TermCounts c;
    std::size_t n = rng() % 6;
    for (std::size_t k = 0; k < n; ++k) {
      // About one count in fifty lies within 2 of the ceiling, so sums are clamped now and then.
      std::uint32_t count = rng() % 50 == 0 ? kMax - static_cast<std::uint32_t>(rng() % 3) : 1 + rng() % 4;
      // A few common words grow postings past one chunk of ids.
      c.add(vocab[rng() % 2 ? rng() % 4 : rng() % vocab.size()], count);
    }
    return c;
  };
  auto random_query = [&] {
    std::string q;
    std::size_t n = 1 + rng() % 3;
    for (std::size_t k = 0; k < n; ++k) {
      std::string w = vocab[rng() % vocab.size()];
      // Cuts the word to between one letter and its full length, so it is never empty.
      if (rng() % 3 == 0) w = w.substr(0, 1 + rng() % w.size());
      q += w;
      q += rng() % 2 ? "* " : " ";
    }
    return q;
  };

  // Entry k of one list belongs to entry k of the other, so copies and erasures must be made in
  // both at the same position.
  std::vector<FulltextIndex> versions{make_index()};
  std::vector<Model> models{Model{}};
  // Mostly dense ids, a few far apart (prefix merging handles both).
  std::vector<std::uint64_t> far_ids;
  for (int i = 0; i < 40; ++i) far_ids.push_back(rng() >> (rng() % 40));
  auto random_id = [&]() -> std::uint64_t { return rng() % 10 == 0 ? far_ids[rng() % far_ids.size()] : rng() % 1500; };
  for (int step = 0; step < 30000; ++step) {
    std::size_t v = rng() % versions.size();
    std::uint64_t r = rng() % 100;
    if (r < 60) {
      std::uint64_t id = random_id();
      TermCounts counts = random_counts();
      versions[v].reindex_entity(id, counts);
      if (counts.empty()) {
        models[v].erase(id);
      } else {
        models[v][id] = counts;
      }
    } else if (r < 75) {
      std::uint64_t id = random_id();
      EXPECT_EQ(versions[v].remove_entity(id), models[v].erase(id) == 1);
    } else if (r < 77 && versions.size() < 8) {
      versions.push_back(versions[v]);
      models.push_back(models[v]);
    } else if (r < 78 && versions.size() > 1) {
      versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(v));
      models.erase(models.begin() + static_cast<std::ptrdiff_t>(v));
    } else {
      std::string q = random_query();
      ASSERT_EQ(versions[v].query(q), brute_force_query(models[v], q)) << q << " at step " << step;
    }
    if (step % 5000 == 4999) {
      // Checks all versions, not just the one written last, so a write that leaked into a copy
      // sharing its storage shows up.
      for (std::size_t k = 0; k < versions.size(); ++k) check_against_model(versions[k], models[k]);
    }
  }
  for (std::size_t k = 0; k < versions.size(); ++k) check_against_model(versions[k], models[k]);
}

}  // namespace
}  // namespace zelk::store
