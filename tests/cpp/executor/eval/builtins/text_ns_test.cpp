// The `text` namespace through the evaluator's builtin door.
#include <gtest/gtest.h>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/deadline.hpp"

namespace zelk::executor::test {
namespace {

// Calls the text distance, similarity and phonetic-code builtins by name and compares each result
// with a literal. An unknown algorithm name or an argument of the wrong type is expected to give
// Null, not an error. The deadline test also relies on evaluator state that outlives a call, the
// tripped flag, so it clears that flag between comparisons.
const ZelkValue kNull;

// Falls back to -1.0, outside the range of a similarity score, so a result of the wrong kind fails
// the caller's comparison as well.
double similarity(std::string_view a, std::string_view b, std::string_view alg) {
  ZelkValue v = call_ok("text.similarity", {a, b, alg});
  EXPECT_TRUE(v.is_float()) << a << " " << b << " " << alg;
  return v.is_float() ? v.as_float() : -1.0;
}

TEST(TextNamespace, Distances) {
  EXPECT_EQ(call_ok("text.distance", {"flaw", "lawn", "Levenshtein"}), ZelkValue(2));
  EXPECT_EQ(call_ok("text.distance", {"", "abc", "levenshtein"}), ZelkValue(3));
  EXPECT_EQ(call_ok("text.distance", {"flaw", "lawn", "levenstein"}), kNull);
  // Swapping `c` and `d` counts as one edit here; plain Levenshtein would need two.
  EXPECT_EQ(call_ok("text.distance", {"abcd", "abdc", "DAMERAU"}), ZelkValue(1));
  EXPECT_EQ(call_ok("text.distance", {"karolin", "kathrin", "hamming"}), ZelkValue(3));
  // Hamming is defined only for equal lengths, so two against three characters gives Null.
  EXPECT_EQ(call_ok("text.distance", {"ab", "abc", "hamming"}), kNull);
  EXPECT_EQ(call_ok("text.distance", {"\xC3\xA9t\xC3\xA9", "ete", "hamming"}), ZelkValue(2));  // characters
  EXPECT_EQ(call_ok("text.distance", {"a", kNull, "levenshtein"}), kNull);
  EXPECT_EQ(call_ok("text.distance", {"a", "b", 1}), kNull);
}

TEST(TextNamespace, Similarities) {
  EXPECT_EQ(similarity("", "", "levenshtein"), 1.0);
  EXPECT_DOUBLE_EQ(similarity("abc", "abd", "levenshtein"), 1.0 - 1.0 / 3.0);
  EXPECT_NEAR(similarity("MARTHA", "MARHTA", "jaro"), 0.944444, 1e-6);
  EXPECT_NEAR(similarity("MARTHA", "MARHTA", "Jaro_Winkler"), 0.961111, 1e-6);
  for (std::string_view alg : {"sorensen_dice", "sorensen", "DICE"}) {
    // The words have four letter pairs each and share only `ht`: 2 * 1 / (4 + 4) = 0.25.
    EXPECT_DOUBLE_EQ(similarity("night", "nacht", alg), 0.25) << alg;
  }
  EXPECT_EQ(call_ok("text.similarity", {"a", "b", ""}), kNull);
  EXPECT_EQ(call_ok("text.similarity", {"a", "b", "cosine"}), kNull);
}

TEST(TextNamespace, Phonetic) {
  // The `h` keeps `s` and `c` apart, so both yield a 2; merging them would give A261.
  EXPECT_EQ(call_ok("text.phonetic", {"Ashcraft", "soundex"}), ZelkValue("A226"));
  EXPECT_EQ(call_ok("text.phonetic", {"Robert", "SOUNDEX"}), ZelkValue("R163"));
  EXPECT_EQ(call_ok("text.phonetic", {"123", "soundex"}), ZelkValue(""));
  EXPECT_EQ(call_ok("text.phonetic", {"Robert", "metaphone"}), kNull);
  EXPECT_EQ(call_ok("text.phonetic_match", {"Robert", "Rupert", "soundex"}), ZelkValue(true));
  EXPECT_EQ(call_ok("text.phonetic_match", {"\xC3\xA9mile", "\xC3\x89mile", "soundex"}), ZelkValue(false));
  // Neither text contains a letter, so both codes are empty and compare equal.
  EXPECT_EQ(call_ok("text.phonetic_match", {"123", "!!!", "soundex"}), ZelkValue(true));
  EXPECT_EQ(call_ok("text.phonetic_match", {"a", 1, "soundex"}), kNull);
  static const store::InMemoryGraph graph;
  EXPECT_FALSE(builtins::text::dispatch("soundex", {}, graph).has_value());
}

TEST(TextNamespace, LongComparisonsStopAtThePassedDeadline) {
  const std::string a(6000, 'a');
  const std::string b(6000, 'b');
  {
    // The deadline has already passed when the scope opens, so the outcome does not depend on
    // machine speed.
    DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
    clear_eval_tripped();
    for (std::string_view alg : {"levenshtein", "damerau"}) {
      EXPECT_EQ(call_ok("text.distance", {a, b, alg}), kNull) << alg;
      EXPECT_TRUE(eval_tripped()) << alg;
      clear_eval_tripped();
    }
    EXPECT_EQ(call_ok("text.similarity", {a, b, "jaro"}), kNull);
    EXPECT_TRUE(eval_tripped());
    clear_eval_tripped();
  }
  // Without a deadline the same comparison runs to its end.
  EXPECT_EQ(call_ok("text.distance", {a, b, "levenshtein"}), ZelkValue(6000));
  EXPECT_FALSE(eval_tripped());
}

}  // namespace
}  // namespace zelk::executor::test
