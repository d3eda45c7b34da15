// The query text of a full-text index, read into a tree of what must, may
// and must not match.
//
// A query is words, each analysed as indexed text is (analyze with prefix
// marking): one word may give several terms ("e-mail" gives e and mail), all
// of which must match, and "graph*" matches every term that begins with
// graph. Words combine as users of full-text search know:
//   a b, a AND b, a && b   both must match; AND binds tighter than OR
//   a OR b, a || b         at least one must match
//   NOT a, -a, !a          a must not match anywhere in the group
//   +a                     a must match across the whole group
//   ( ... )                grouping; a leading -, + or ! applies to a group
// A group is the whole query or what a pair of parentheses holds. Its plain
// words combine by AND and OR; an excluded or required word or group is no
// alternative of an OR but holds for the whole group, wherever it stands
// in it: "a OR b -c" and "-c a OR b" both match (a OR b) less c, and
// "a OR b +c" matches (a OR b) and c. The operator words count only in
// capitals and standing alone: "or" and "Or" are words. Words and operators
// are separated by any Unicode White_Space character (a no-break space as
// much as a space), by parentheses and by quotes. A "-", "!" or "+"
// written apart from its word applies to the next word or group, as NOT
// does. A chunk of text without a term character ("*", "!!!", "-*") is
// punctuation and adds nothing beside words.
//
// Refused, with a message that says what a query can hold: a text with no
// word at all (empty, blank, "*", "**", punctuation alone), a quoted phrase
// (the index keeps no word positions, so it cannot tell "brown fox" from
// "fox ... brown"), an operator without its terms (a "-", "+", "!" or NOT
// with no word or group after it, an OR or AND without one on each side),
// a group that excludes but has nothing that must match, an unmatched or
// empty parenthesis, parentheses nested deeper than kMaxFulltextQueryDepth,
// and the syntax of other full-text engines that this index cannot answer
// and would otherwise read as separators: a boost ("graph^2"), a field
// ("title:graph": a ":" right after a letter or digit, so "10:30" and
// "http://x.org" too), the one-character wildcard "?" wherever it stands
// ("gr?ph", "graph?"), a "*" that does not end a word ("gr*ph", "*graph")
// and fuzzy matching ("graph~"). Each of these refusals, and that of a
// phrase, also says how to search the text itself: its words, written
// apart ("10 30", "http x org"), which is what the index holds of it.
// The refusals are for a caller that serves a user: the index itself
// reports no error, and answers a text refused here with no hits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/index/fulltext_index.hpp"

namespace zelk::store {

inline constexpr int kMaxFulltextQueryDepth = 64;

struct FulltextQueryNode {
  enum class Kind : std::uint8_t {
    Terms,  // every term of `terms` matches; the score adds their counts
    All,    // every node of `required` matches and none of `excluded`; scores of `required` add
    Any,    // some node of `required` matches; the scores of those that do add
  };
  Kind kind = Kind::Terms;
  std::vector<AnalyzedTerm> terms;
  std::vector<FulltextQueryNode> required;
  std::vector<FulltextQueryNode> excluded;
};

struct FulltextQuery {
  std::optional<FulltextQueryNode> root;  // absent only in a query built by hand
};

// The query tree of `text`, or the refusal's message.
std::expected<FulltextQuery, std::string> parse_fulltext_query(std::string_view text);

}  // namespace zelk::store
