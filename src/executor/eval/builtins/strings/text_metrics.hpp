// The algorithms of the `text` namespace: edit distances, similarity scores
// and the Soundex code. All work on the characters (code points) of their
// arguments, without case folding, normalization or trimming. The
// quadratic ones stop early, with a meaningless result, once the
// statement's deadline has passed (eval_tripped() is then set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::executor::builtins::text {

// Single-character insertions, deletions and substitutions.
std::int64_t levenshtein(std::u32string_view a, std::u32string_view b);
// Optimal string alignment: Levenshtein plus adjacent transpositions, no
// substring edited twice ("ca" to "abc" is 3). Three rows of the table.
std::int64_t damerau_levenshtein(std::u32string_view a, std::u32string_view b);
// Positions whose characters differ; none when the lengths differ.
std::optional<std::int64_t> hamming(std::u32string_view a, std::u32string_view b) noexcept;

// 1 - distance / max length (1.0 for two empty strings).
double levenshtein_similarity(std::u32string_view a, std::u32string_view b);
double jaro(std::u32string_view a, std::u32string_view b);
// Jaro plus the common-prefix bonus (prefix of at most 4, weight 0.1) when
// the Jaro similarity is at least 0.7.
double jaro_winkler(std::u32string_view a, std::u32string_view b);
// 2c / (bigrams of a + bigrams of b) with c the size of the multiset
// intersection of the character bigrams.
double sorensen_dice(std::u32string_view a, std::u32string_view b);
std::vector<std::pair<char32_t, char32_t>> bigrams(std::u32string_view s);

// One letter and three digits, or "" when s holds no alphabetic character.
std::string soundex(std::string_view s);

}  // namespace zelk::executor::builtins::text
