#include "store/index/text_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/intern.hpp"

namespace zelk::store {
namespace {

using Ids = std::vector<std::uint64_t>;

Trigram tri(std::string_view s) {
  return Trigram{static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2])};
}

// Every trigram of the scope with its ids, in a canonical form.
std::map<std::string, Ids> dump(const TrigramScope& s) {
  std::map<std::string, Ids> out;
  s.postings().for_each([&](const Trigram& t, const TrigramPosting& p) {
    out[std::string(reinterpret_cast<const char*>(t.data()), 3)] = p.ids();
  });
  return out;
}

// What the postings of a scope holding these strings must be.
std::map<std::string, Ids> expected_postings(const std::map<std::uint64_t, std::string>& strings) {
  std::map<std::string, std::set<std::uint64_t>> sets;
  for (const auto& [id, text] : strings) {
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) sets[text.substr(i, 3)].insert(id);
  }
  std::map<std::string, Ids> out;
  for (const auto& [t, ids] : sets) out[t] = Ids(ids.begin(), ids.end());
  return out;
}

void expect_scope_matches(const TrigramScope& s, const std::map<std::uint64_t, std::string>& strings) {
  std::map<std::string, Ids> want = expected_postings(strings);
  EXPECT_EQ(dump(s), want);
  EXPECT_EQ(s.trigram_count(), want.size());
}

TrigramRegistry registry_with(std::string_view label, std::string_view property,
                              const std::map<std::uint64_t, std::string>& strings) {
  TrigramRegistry r;
  EXPECT_EQ(r.activate_scope(label, property), ScopeActivation::Created);
  std::vector<TextEntry> entries;
  for (const auto& [id, text] : strings) entries.push_back(TextEntry{id, text});
  r.fill(label, property, entries);
  return r;
}

TEST(TrigramScope, InsertTakesEveryByteWindow) {
  struct Case {
    std::string text;
    std::vector<std::string> trigrams;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {}},
      {"ab", {}},
      {"\xc3\xa9", {}},  // one 2-byte character
      {"abc", {"abc"}},
      {"aaaa", {"aaa"}},  // repeated: one distinct trigram
      {"\xc3\xa9x", {"\xc3\xa9x"}},  // the character's two bytes and one more
      {"Abc", {"Abc"}},  // no case folding
      {"abcd", {"abc", "bcd"}},
  };
  for (const Case& c : cases) {
    TrigramScope s;
    s.insert(7, c.text);
    std::map<std::string, Ids> want;
    for (const std::string& t : c.trigrams) want[t] = {7};
    EXPECT_EQ(dump(s), want) << c.text;
    EXPECT_EQ(s.trigram_count(), c.trigrams.size()) << c.text;
  }
}

TEST(TrigramScope, InsertingTwiceChangesNothing) {
  TrigramScope s;
  s.insert(3, "banana");
  s.insert(9, "bandana");
  auto before = dump(s);
  s.insert(3, "banana");
  EXPECT_EQ(dump(s), before);
  expect_scope_matches(s, {{3, "banana"}, {9, "bandana"}});
}

TEST(TrigramRegistry, CandidateEdgeCases) {
  TrigramRegistry r = registry_with("L", "p", {{1, "abcd"}, {2, "bcde"}, {3, "xaby"}, {4, "abxaby"}, {5, "ABC"}});
  struct Case {
    std::string pattern;
    std::optional<Ids> want;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"a", std::nullopt},
      {"ab", std::nullopt},  // too short even though the scope exists
      {"bcd", Ids{1, 2}},    // exactly one trigram: its posting
      {"zzz", std::nullopt},  // a trigram nobody holds
      {"abcz", std::nullopt},
      {"abcde", Ids{}},  // abc {1}, bcd {1,2}, cde {2}: empties after two
      {"aby", Ids{3, 4}},
      {"xab", Ids{3, 4}},  // the caller keeps 3 for STARTS WITH
      {"abc", Ids{1}},     // "ABC" differs in its bytes
      {"ABC", Ids{5}},
  };
  for (const Case& c : cases) EXPECT_EQ(r.candidates("L", "p", c.pattern), c.want) << c.pattern;
  EXPECT_EQ(r.candidates("L", "q", "abc"), std::nullopt);
  EXPECT_EQ(r.candidates("M", "p", "abc"), std::nullopt);
}

TEST(TrigramRegistry, UpdateMovesTheIdBetweenPostings) {
  TrigramRegistry r = registry_with("L", "p", {{5, "hello"}, {6, "yellow"}});
  r.update("L", "p", 5, "hello", "help");
  expect_scope_matches(*r.scope("L", "p"), {{5, "help"}, {6, "yellow"}});
  ASSERT_NE(r.scope("L", "p")->posting(tri("llo")), nullptr);  // 6 still holds it

  r.update("L", "p", 6, "yellow", std::nullopt);  // to a value that is not a string
  expect_scope_matches(*r.scope("L", "p"), {{5, "help"}});
  EXPECT_EQ(r.scope("L", "p")->posting(tri("llo")), nullptr);

  r.update("L", "p", 7, std::nullopt, "aaaa");  // from a value that is not a string
  r.update("L", "p", 7, "aaaa", "aab");          // "aaa" occurs twice in the old text
  expect_scope_matches(*r.scope("L", "p"), {{5, "help"}, {7, "aab"}});

  r.update("L", "p", 5, "help", "help");
  r.update("L", "p", 8, "xyz", "xyz");  // unchanged, yet filed as new says
  expect_scope_matches(*r.scope("L", "p"), {{5, "help"}, {7, "aab"}, {8, "xyz"}});
  r.update("L", "p", 8, "xyz", std::nullopt);

  // No scope for the pair: nothing changes, nothing is created.
  r.update("L", "q", 5, std::nullopt, "hello");
  r.update("M", "p", 5, std::nullopt, "hello");
  EXPECT_EQ(r.size(), 1u);
  expect_scope_matches(*r.scope("L", "p"), {{5, "help"}, {7, "aab"}});
}

TEST(TrigramRegistry, CoversAny) {
  TrigramRegistry r;
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{"B"}, "k"));
  r.activate_scope("B", "k");
  EXPECT_TRUE(r.covers_any(std::vector<std::string>{"A", "B"}, "k"));
  EXPECT_TRUE(r.covers_any(std::vector<std::string_view>{"B"}, "k"));
  EXPECT_TRUE(r.covers_any(std::vector<Name>{intern("A"), intern("B")}, "k"));
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{}, "k"));
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{"A"}, "k"));
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{"B"}, "j"));
}

TEST(TrigramRegistry, ScopesAreSharedAndReleasedByTheirLastUser) {
  TrigramRegistry r;
  EXPECT_EQ(r.activate_scope("L", "p"), ScopeActivation::Created);
  r.fill("L", "p", std::vector<TextEntry>{{1, "abc"}});
  EXPECT_EQ(r.activate_scope("L", "p"), ScopeActivation::Shared);
  EXPECT_EQ(r.scope("L", "p")->users(), 2u);
  EXPECT_FALSE(r.release_scope("L", "p"));
  EXPECT_EQ(r.candidates("L", "p", "abc"), Ids{1});
  EXPECT_TRUE(r.release_scope("L", "p"));
  EXPECT_EQ(r.scope("L", "p"), nullptr);
  EXPECT_FALSE(r.release_scope("L", "p"));
  // A fill whose scope was dropped meanwhile is discarded.
  r.fill("L", "p", std::vector<TextEntry>{{1, "abc"}});
  EXPECT_TRUE(r.empty());
  // The label and the property are compared as exact bytes, separately.
  r.activate_scope("ab", "c");
  EXPECT_EQ(r.scope("a", "bc"), nullptr);
  EXPECT_EQ(r.scope_keys(), (std::vector<ScopedPropertyKey>{{"ab", "c"}}));
}

// The unlabelled scope is named by the empty string; no TEXT index may take
// that name, or the strings of unlabelled nodes would be indexed under it.
TEST(TrigramRegistry, EmptyLabelNeverBecomesAScope) {
  TrigramRegistry r;
  EXPECT_EQ(r.activate_scope("", "p"), ScopeActivation::Refused);
  EXPECT_TRUE(r.empty());
  r.fill("", "p", std::vector<TextEntry>{{1, "abc"}});
  r.update("", "p", 1, std::nullopt, "abc");
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.candidates("", "p", "abc"), std::nullopt);
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{""}, "p"));
  EXPECT_FALSE(r.release_scope("", "p"));
}

// Random strings over a small alphabet of 1-, 2- and 3-byte characters:
// every answer is either absent for a reason the index can tell, or exactly
// the ids whose string holds all of the pattern's trigrams, and so always a
// superset of the true matches.
TEST(TrigramRegistry, CandidatesAgainstBruteForce) {
  std::mt19937_64 rng(20240611);
  const std::vector<std::string> alphabet = {"a", "b", "c", "\xc3\xa9", "\xe4\xb8\xad"};
  auto random_text = [&](std::size_t max_chars) {
    std::string s;
    std::size_t n = rng() % (max_chars + 1);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  TrigramRegistry r;
  r.activate_scope("L", "p");
  std::map<std::uint64_t, std::string> model;
  for (int step = 0; step < 4000; ++step) {
    std::uint64_t id = rng() % 1500;
    auto it = model.find(id);
    std::optional<std::string> old = it == model.end() ? std::nullopt : std::optional<std::string>(it->second);
    std::optional<std::string> fresh;
    if (rng() % 5 != 0) fresh = random_text(8);
    r.update("L", "p", id, old, fresh);
    if (fresh) model[id] = *fresh;
    else model.erase(id);
  }
  expect_scope_matches(*r.scope("L", "p"), model);
  int trees = 0;  // postings past 512 ids, in their chunked form
  r.scope("L", "p")->postings().for_each([&](const Trigram&, const TrigramPosting& p) {
    trees += p.shape() == TrigramPosting::Shape::Tree;
  });
  EXPECT_GT(trees, 0);

  std::set<std::string> held;
  for (const auto& [id, text] : model) {
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) held.insert(text.substr(i, 3));
  }
  int answered = 0, empty = 0;
  for (int q = 0; q < 3000; ++q) {
    std::string pattern = random_text(4);
    if (q % 2 == 0 && !model.empty()) {  // a piece of a stored string
      const std::string& text = std::next(model.begin(), static_cast<long>(rng() % model.size()))->second;
      std::size_t a = text.empty() ? 0 : rng() % text.size();
      pattern = text.substr(a, rng() % 12);
    }
    std::optional<Ids> got = r.candidates("L", "p", pattern);
    if (pattern.size() < 3) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    Ids with_all, matches;
    for (const auto& [id, text] : model) {
      bool all = true;
      for (std::size_t i = 0; i + 3 <= pattern.size() && all; ++i) {
        all = text.find(pattern.substr(i, 3)) != std::string::npos;
      }
      if (all) with_all.push_back(id);
      if (text.find(pattern) != std::string::npos) matches.push_back(id);
    }
    if (!got) {
      bool some_missing = false;
      for (std::size_t i = 0; i + 3 <= pattern.size(); ++i) some_missing |= !held.contains(pattern.substr(i, 3));
      EXPECT_TRUE(some_missing) << pattern;
      EXPECT_TRUE(matches.empty()) << pattern;
      continue;
    }
    ++answered;
    if (got->empty()) ++empty;
    EXPECT_EQ(*got, with_all) << pattern;
    EXPECT_TRUE(std::includes(got->begin(), got->end(), matches.begin(), matches.end())) << pattern;
  }
  EXPECT_GT(answered, 500);
  EXPECT_GT(answered - empty, 500);
}

// Copies of the registry taken along a random history, some written to
// afterwards as well, each end up exactly as its own history says.
TEST(TrigramRegistry, ClonesAreIsolated) {
  std::mt19937_64 rng(77);
  const std::vector<std::string> words = {"alpha", "alphabet", "beta", "bet", "gamma", "ma", "amma", "lph"};
  using Model = std::map<std::string, std::map<std::uint64_t, std::string>>;  // property -> id -> text
  struct Version {
    TrigramRegistry registry;
    Model model;
  };
  auto random_write = [&](Version& v) {
    std::string prop = rng() % 2 ? "p" : "q";
    std::uint64_t id = rng() % 1200;
    auto& strings = v.model[prop];
    auto it = strings.find(id);
    std::optional<std::string> old = it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
    std::optional<std::string> fresh;
    if (rng() % 4 != 0) fresh = words[rng() % words.size()] + words[rng() % words.size()];
    v.registry.update("L", prop, id, old, fresh);
    if (fresh) strings[id] = *fresh;
    else strings.erase(id);
  };

  std::vector<Version> versions(1);
  versions[0].registry.activate_scope("L", "p");
  versions[0].registry.activate_scope("L", "q");
  for (int step = 0; step < 8000; ++step) {
    random_write(versions[0]);
    if (step % 500 == 499) versions.push_back(versions[0]);
    if (versions.size() > 1 && step % 7 == 0) random_write(versions[1 + rng() % (versions.size() - 1)]);
  }
  ASSERT_GT(versions.size(), 10u);
  for (const Version& v : versions) {
    for (const std::string prop : {"p", "q"}) {
      auto it = v.model.find(prop);
      expect_scope_matches(*v.registry.scope("L", prop), it == v.model.end() ? std::map<std::uint64_t, std::string>{}
                                                                               : it->second);
    }
  }
}

}  // namespace
}  // namespace zelk::store
