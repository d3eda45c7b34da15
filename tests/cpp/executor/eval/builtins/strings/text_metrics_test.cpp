// Edit distances, similarity scores and Soundex.
#include <gtest/gtest.h>

#include "executor/eval/builtins/strings/text_metrics.hpp"

namespace zelk::executor::builtins::text {
namespace {

TEST(TextMetrics, EditDistances) {
  // Dropping the f and appending an n takes two edits.
  EXPECT_EQ(levenshtein(U"flaw", U"lawn"), 2);
  EXPECT_EQ(levenshtein(U"", U"abc"), 3);
  EXPECT_EQ(levenshtein(U"kitten", U"sitting"), 3);
  EXPECT_EQ(damerau_levenshtein(U"abcd", U"abdc"), 1);
  EXPECT_EQ(levenshtein(U"abcd", U"abdc"), 2);
  // Swapping and then inserting between the swapped letters would take two steps, but a swapped
  // pair may not be edited again here, so the distance is 3.
  EXPECT_EQ(damerau_levenshtein(U"ca", U"abc"), 3);
  EXPECT_EQ(damerau_levenshtein(U"", U"ab"), 2);
  EXPECT_EQ(damerau_levenshtein(U"abcdef", U"badcfe"), 3);
  EXPECT_EQ(hamming(U"karolin", U"kathrin"), 3);
  EXPECT_EQ(hamming(U"ab", U"abc"), std::nullopt);
  EXPECT_EQ(hamming(U"", U""), 0);
}

TEST(TextMetrics, Similarities) {
  EXPECT_DOUBLE_EQ(levenshtein_similarity(U"", U""), 1.0);
  EXPECT_DOUBLE_EQ(levenshtein_similarity(U"abc", U"abd"), 1.0 - 1.0 / 3.0);
  // All six letters match and one pair is transposed: (1 + 1 + 5/6) / 3 = 0.9444. The common
  // prefix of three then adds 3 x 0.1 x 0.0556 in the next line.
  EXPECT_NEAR(jaro(U"MARTHA", U"MARHTA"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_winkler(U"MARTHA", U"MARHTA"), 0.961111, 1e-6);
  EXPECT_NEAR(jaro_winkler(U"DIXON", U"DICKSONX"), 0.813333, 1e-6);
  EXPECT_EQ(jaro(U"abc", U"xyz"), 0.0);
  EXPECT_EQ(jaro_winkler(U"abc", U"xyz"), 0.0);
  EXPECT_EQ(jaro(U"", U""), 1.0);
  EXPECT_EQ(jaro(U"", U"a"), 0.0);
  EXPECT_EQ(jaro(U"a", U"a"), 1.0);
  // Below 0.7 no prefix bonus, however long the common prefix.
  const double j = jaro(U"abcdxxxxxxxxxxx", U"abcdyyyyyyyyyyy");
  // Four of fifteen letters match, so the score is (4/15 + 4/15 + 1) / 3, about 0.51.
  ASSERT_LT(j, 0.7);
  EXPECT_EQ(jaro_winkler(U"abcdxxxxxxxxxxx", U"abcdyyyyyyyyyyy"), j);
  // Each word has four bigrams and only "ht" is shared: 2 x 1 / (4 + 4) = 0.25.
  EXPECT_DOUBLE_EQ(sorensen_dice(U"night", U"nacht"), 0.25);
  // One-letter texts have no bigrams; two empty sets count as equal even though the letters
  // differ.
  EXPECT_EQ(sorensen_dice(U"a", U"b"), 1.0);
  EXPECT_EQ(sorensen_dice(U"a", U"ab"), 0.0);
  EXPECT_EQ(sorensen_dice(U"ab", U"a"), 0.0);
  // Repeated bigrams count separately: one against three, with one shared, gives 2 / 4.
  EXPECT_DOUBLE_EQ(sorensen_dice(U"aa", U"aaaa"), 0.5);
  EXPECT_EQ(bigrams(U"abc"), (std::vector<std::pair<char32_t, char32_t>>{{U'a', U'b'}, {U'b', U'c'}}));
}

TEST(TextMetrics, SoundexTable) {
  struct Case {
    std::string_view in, want;
  };
  // An h separates equal codes, so the s and c of "Ashcraft" both give a 2. A hyphen does not, so
  // "Bbb-Bbb" is a single run. The first letter is raised to upper case only if it is ASCII: é
  // stays as it is. Short codes are filled up with zeros, and a text without letters gives "".
  for (const Case& c : {Case{"Robert", "R163"}, Case{"Rupert", "R163"}, Case{"Ashcraft", "A226"},
                        Case{"Tymczak", "T522"}, Case{"Pfister", "P236"}, Case{"Lee", "L000"}, Case{"123", ""},
                        Case{"", ""}, Case{"\xC3\xA9mile", "\xC3\xA9" "540"}, Case{"\xC3\x89mile", "\xC3\x89" "540"},
                        Case{"  o'brien", "O165"}, Case{"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD" "000"},
                        Case{"Bbb-Bbb", "B000"}}) {
    EXPECT_EQ(soundex(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace zelk::executor::builtins::text
