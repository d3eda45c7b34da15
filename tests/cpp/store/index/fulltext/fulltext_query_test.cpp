// Full-text query operators: what each form matches, with its score, and the
// exact refusal of every form the index cannot answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/index/fulltext_index.hpp"
#include "store/index/fulltext_query.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

using Hits = std::vector<FulltextHit>;

class FulltextOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    index.reindex_entity(1, tokenize_to_term_counts("the quick brown fox"));
    index.reindex_entity(2, tokenize_to_term_counts("fox trot, brown bear"));
    index.reindex_entity(3, tokenize_to_term_counts("lazy dog"));
    index.reindex_entity(4, tokenize_to_term_counts("e-mail the dog, dog"));
  }
  Hits run(const std::string& text) const {
    auto parsed = parse_fulltext_query(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed ? index.query(*parsed) : Hits{};
  }
  FulltextIndex index{{intern("Doc")}, {intern("text")}};
};

TEST_F(FulltextOperators, EachOperatorMatchesAsWritten) {
  struct Case {
    const char* query;
    Hits want;
  };
  const Case cases[] = {
      // Without operators every word must match, as before.
      {"fox", {{1, 1.0}, {2, 1.0}}},
      {"brown fox", {{1, 2.0}, {2, 2.0}}},
      {"fox dog", {}},
      // OR, ||: either; an entity matching several options adds their scores.
      {"fox OR dog", {{4, 2.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}},
      {"fox || lazy", {{1, 1.0}, {2, 1.0}, {3, 1.0}}},
      {"fox OR brown", {{1, 2.0}, {2, 2.0}}},
      {"cat OR lazy", {{3, 1.0}}},
      {"cat OR mouse", {}},
      // AND, &&: both, as a blank does; AND binds tighter than OR.
      {"brown AND bear", {{2, 2.0}}},
      {"brown && bear", {{2, 2.0}}},
      {"quick AND fox OR lazy", {{1, 2.0}, {3, 1.0}}},
      {"lazy OR quick AND fox", {{1, 2.0}, {3, 1.0}}},
      {"lazy OR quick fox", {{1, 2.0}, {3, 1.0}}},
      // NOT, -, !: must not match, and adds nothing to the score.
      {"fox -bear", {{1, 1.0}}},
      {"fox NOT bear", {{1, 1.0}}},
      {"fox !bear", {{1, 1.0}}},
      {"fox AND NOT bear", {{1, 1.0}}},
      {"fox -cat", {{1, 1.0}, {2, 1.0}}},
      {"fox -bea*", {{1, 1.0}}},
      {"dog -e-mail", {{3, 1.0}}},  // a word of several terms is excluded when it matches whole
      {"dog -mail-box", {{4, 2.0}, {3, 1.0}}},
      // +: must match, as every word does.
      {"+fox +bear", {{2, 2.0}}},
      {"+fox", {{1, 1.0}, {2, 1.0}}},
      // Parentheses group, and a leading - or + applies to the group.
      {"(fox OR dog) -(bear OR lazy)", {{4, 2.0}, {1, 1.0}}},
      {"brown (quick OR trot)", {{1, 2.0}, {2, 2.0}}},
      {"(quick OR trot) AND bear", {{2, 2.0}}},
      {"+(fox) !(quick)", {{2, 1.0}}},
      {"((fox))", {{1, 1.0}, {2, 1.0}}},
      {"fox -(quick brown)", {{2, 1.0}}},
      // Lower-case and mixed-case operator words are words.
      {"fox or dog", {}},
      {"brown Or fox", {}},
      {"lazy and dog", {}},
      // A -, ! or + apart from its word applies to the next word or group.
      {"fox - bear", {{1, 1.0}}},
      {"fox ! bear", {{1, 1.0}}},
      {"- bear fox", {{1, 1.0}}},
      {"fox + bear", {{2, 2.0}}},
      {"fox - (bear OR quick)", {}},
      // Punctuation beside words adds nothing: a *, a chunk of no terms.
      {"fox * !!!", {{1, 1.0}, {2, 1.0}}},
      {"fox -* +!", {{1, 1.0}, {2, 1.0}}},
      {"** fox \\*", {{1, 1.0}, {2, 1.0}}},
      {"fox\\*", {{1, 1.0}, {2, 1.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.want) << c.query;
}

// Every Unicode White_Space character separates words and operators as a
// space does; a character that only looks blank (a zero-width space) does not.
TEST_F(FulltextOperators, AnyUnicodeBlankSeparatesOperators) {
  const char* blanks[] = {"\t", "\n", "\u0085", "\u00a0", "\u1680", "\u2003", "\u2028", "\u202f", "\u205f", "\u3000"};
  for (const char* blank : blanks) {
    const std::string b = blank;
    EXPECT_EQ(run("fox" + b + "-bear"), (Hits{{1, 1.0}})) << b;
    EXPECT_EQ(run("fox" + b + "NOT" + b + "bear"), (Hits{{1, 1.0}})) << b;
    EXPECT_EQ(run("fox" + b + "OR" + b + "lazy"), (Hits{{1, 1.0}, {2, 1.0}, {3, 1.0}})) << b;
    EXPECT_EQ(run(b + "+fox" + b + "+bear" + b), (Hits{{2, 2.0}})) << b;
  }
  EXPECT_EQ(run("fox\u200bOR\u200blazy"), Hits{});
}

// An exclusion takes its entities out of the whole group it stands in (the
// whole query, or what its parentheses hold), and a requirement holds for
// the whole group, at the front, the middle or the end, beside AND or OR.
TEST_F(FulltextOperators, ExclusionsAndRequirementsHoldForTheirWholeGroup) {
  struct Case {
    const char* query;
    Hits want;
  };
  const Hits dog_or_fox_but_bear = {{4, 2.0}, {1, 1.0}, {3, 1.0}};
  const Case cases[] = {
      {"dog OR fox -bear", dog_or_fox_but_bear},
      {"-bear dog OR fox", dog_or_fox_but_bear},
      {"dog -bear OR fox", dog_or_fox_but_bear},
      {"dog OR -bear fox", dog_or_fox_but_bear},
      {"dog OR fox NOT bear", dog_or_fox_but_bear},
      {"dog OR fox AND NOT bear", dog_or_fox_but_bear},
      {"dog OR fox !bear", dog_or_fox_but_bear},
      {"dog OR fox OR -bear", dog_or_fox_but_bear},
      {"fox -(bear) OR dog", dog_or_fox_but_bear},
      {"fox OR -bear", {{1, 1.0}}},
      {"fox -bear OR dog -lazy", {{4, 2.0}, {1, 1.0}}},
      {"the OR lazy -(e-mail OR quick)", {{3, 1.0}}},
      {"do* OR fo* -br*", {{4, 2.0}, {3, 1.0}}},
      {"dog OR fox +brown", {{1, 2.0}, {2, 2.0}}},
      {"+brown dog OR fox", {{1, 2.0}, {2, 2.0}}},
      {"dog OR +brown fox", {{1, 2.0}, {2, 2.0}}},
      {"dog OR +brown", {}},
      {"fox OR +bea*", {{2, 2.0}}},
      {"dog OR fox +brown -bear", {{1, 2.0}}},
      {"dog OR fox +(quick OR lazy)", {{1, 2.0}, {3, 2.0}}},
      // A group keeps its own exclusions and requirements.
      {"(dog -lazy) OR fox", {{4, 2.0}, {1, 1.0}, {2, 1.0}}},
      {"fox OR (dog -lazy)", {{4, 2.0}, {1, 1.0}, {2, 1.0}}},
      {"(fox OR dog -e-mail) -quick", {{2, 1.0}, {3, 1.0}}},
      {"(fox OR (dog -lazy)) -bear", {{4, 2.0}, {1, 1.0}}},
      {"(fox +bear) OR lazy", {{2, 2.0}, {3, 1.0}}},
      {"((fox OR dog) -bear) -e-mail", {{1, 1.0}, {3, 1.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.want) << c.query;
  // Operators written apart in a long row are read without recursion.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "+ ";
  EXPECT_EQ(run(many + "fox"), (Hits{{1, 1.0}, {2, 1.0}}));
  auto excluded_twice = parse_fulltext_query("fox " + many + "- - bear");
  ASSERT_FALSE(excluded_twice.has_value());
  EXPECT_TRUE(excluded_twice.error().starts_with("full-text query has `-` before a term that is already excluded"));
}

TEST(FulltextQueryParse, RefusesWhatTheIndexCannotAnswer) {
  const std::string holds =
      "; a full-text query holds words (all must match), prefixes (`graph*`), `OR`, `AND`, `NOT`, a leading `-` "
      "(must not match) or `+` (must match), and parentheses";
  const std::string no_required =
      "excludes terms but requires none: beside `-word` or `NOT word` give a word that must match";
  // What each refusal of another engine's syntax found, and how to search
  // the text itself: its words, which are what the index holds of it.
  const auto field = [](std::string_view word, std::string_view words) {
    return "has a `:` after a word (`" + std::string(word) +
           "`), which names a field in other query syntaxes: this index has no fields, it searches every property "
           "it covers; to search the text itself, write `" + std::string(words) + "`";
  };
  const auto one_character = [](std::string_view word, std::string_view words) {
    return "cannot match `?` (in `" + std::string(word) +
           "`), which stands for any one character: the index matches whole words, and prefixes written with `*` "
           "at their end; to search the text itself, write `" + std::string(words) + "`";
  };
  const auto inside = [](std::string_view word, std::string_view words) {
    return "cannot match a `*` that does not end a word (`" + std::string(word) +
           "`): only a `*` at the end of a word matches, as a prefix; to search the text itself, write `" +
           std::string(words) + "`";
  };
  const std::string no_word = "holds no word";
  const std::string no_word_star =
      no_word + ": a `*` makes a prefix of the word it ends (`graph*`) and matches nothing alone; to list what the "
                "index covers, match its labels or relationship types instead";
  const std::pair<const char*, std::string> cases[] = {
      // A text with no word at all would match nothing, whatever the index
      // holds.
      {"", no_word},
      {" \t\u3000", no_word},
      {"!!!", no_word},
      {"&&& ,.;", no_word},
      {"-* +!", no_word_star},
      {"*", no_word_star},
      {"**", no_word_star},
      {" * ", no_word_star},
      {"\\*", no_word_star},
      {"\"brown fox\"", "cannot match the phrase `\"brown fox\"`: the index keeps no word positions; to find what "
                        "holds all its words, write them without quotes: `brown fox`"},
      {"fox \"brown", "cannot match the phrase `\"brown`: the index keeps no word positions; to find what holds "
                      "all its words, write them without quotes: `brown`"},
      {"fox\"s", "cannot match the phrase `\"s`: the index keeps no word positions; to find what holds all its "
                 "words, write them without quotes: `s`"},
      {"\"this OR that?\"", "cannot match the phrase `\"this OR that?\"`: the index keeps no word positions; to "
                           "find what holds all its words, write them without quotes: `this or that`"},
      {"\"?!\"", "cannot match the phrase `\"?!\"`: the index keeps no word positions; it holds no word"},
      {"fox OR", "has `OR` without a term on each side"},
      {"OR fox", "has `OR` without a term on each side"},
      {"fox OR OR dog", "has `OR` without a term on each side"},
      {"fox || *", "has `||` without a term on each side"},
      {"fox AND", "has `AND` without a term on each side"},
      {"AND fox", "has `AND` without a term on each side"},
      {"fox AND AND dog", "has `AND` without a term on each side"},
      {"fox && OR dog", "has `&&` without a term on each side"},
      {"fox AND)", "has `AND` without a term on each side"},
      {"fox NOT", "has `NOT` without a term after it"},
      {"NOT", "has `NOT` without a term after it"},
      {"fox NOT OR dog", "has `NOT` without a term after it"},
      {"fox NOT -bear", "has `NOT` before a term that is already excluded"},
      {"fox + -bear", "has `+` before a term that is already excluded"},
      {"fox - !bear", "has `-` before a term that is already excluded"},
      {"+", "has `+` without a term after it"},
      {"-", "has `-` without a term after it"},
      {"!", "has `!` without a term after it"},
      {"fox +", "has `+` without a term after it"},
      {"fox -", "has `-` without a term after it"},
      {"fox !", "has `!` without a term after it"},
      {"- + !", "has `!` without a term after it"},
      {"fox - OR dog", "has `-` without a term after it"},
      {"fox + AND dog", "has `+` without a term after it"},
      {"(fox -) dog", "has `-` without a term after it"},
      {"fox NOT +", "has `+` without a term after it"},
      {"-bear", no_required},
      {"NOT bear", no_required},
      {"!bear -fox", no_required},
      {"fox OR (-bear)", no_required},
      {"-bear OR -fox", no_required},
      {"fox (-bear OR !dog)", no_required},
      {"fox (-bear)", no_required},
      {"-(fox OR bear)", no_required},
      {"(fox", "has an unmatched `(`"},
      {"fox)", "has an unmatched `)`"},
      {"(fox))", "has an unmatched `)`"},
      {"()", "has parentheses without a term inside"},
      {"fox (*)", "has parentheses without a term inside"},
      {"fox ( )", "has parentheses without a term inside"},
      {"fox\u00a0(\u3000)", "has parentheses without a term inside"},
      {"fox^2", "cannot weigh a word (`fox^2`): every word counts alike; to search the text itself, write `fox 2`"},
      {"text:fox", field("text:fox", "text fox")},
      {"10:30", field("10:30", "10 30")},
      {"+http://x.org/a?b", field("+http://x.org/a?b", "+(http x org a b)")},
      {"-Crème:Brûlée", field("-Crème:Brûlée", "-(Crème Brûlée)")},
      {"OR:AND", field("OR:AND", "or and")},
      {"!a:", field("!a:", "!a")},
      {"f?x", one_character("f?x", "f x")},
      {"fox?", one_character("fox?", "fox")},
      {"?fox", one_character("?fox", "fox")},
      {"-fox?", one_character("-fox?", "-fox")},
      {"?", "cannot match `?`, which stands for any one character: the index matches whole words, and prefixes "
            "written with `*` at their end; leave it out: it holds no word"},
      {"f*x", inside("f*x", "f x")},
      {"-*ox", inside("-*ox", "-ox")},
      {"fox~1", "cannot match a word fuzzily (`fox~1`): a word matches as written, or as a prefix; to search the "
                "text itself, write `fox 1`"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_fulltext_query(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), "full-text query " + message + holds) << text;
  }
  const std::string deep = std::string(64, '(') + "fox" + std::string(64, ')');
  EXPECT_TRUE(parse_fulltext_query(deep).has_value());
  auto deeper = parse_fulltext_query("(" + deep + ")");
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "full-text query nests parentheses deeper than 64" + holds);
}

}  // namespace
}  // namespace zelk::store
