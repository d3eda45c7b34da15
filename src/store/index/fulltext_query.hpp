// The query text of a full-text index, read into a tree of what must, may
// and must not match.
//
// A query is words, each analysed as indexed text is (analyze with prefix
// marking): one word may give several terms ("e-mail" gives e and mail), all
// of which must match, and "graph*" matches every term that begins with
// graph. Words combine as users of full-text search know:
//   a b, a AND b, a && b   both must match; AND binds tighter than OR
//   a OR b, a || b         at least one must match
//   NOT a, -a, !a          a must not match (beside something that must)
//   +a                     a must match, as every word does
//   ( ... )                grouping; a leading -, + or ! applies to a group
// The operator words count only in capitals and standing alone: "or" and
// "Or" are words. A chunk of text without a term character (a lone "-",
// "*", "!!!") is punctuation and adds nothing; a text without any term
// matches nothing.
//
// Refused, with a message that says what a query can hold: a quoted phrase
// (the index keeps no word positions, so it cannot tell "brown fox" from
// "fox ... brown"), an operator without its terms, an exclusion with nothing
// that must match beside it, an unmatched or empty parenthesis, and
// parentheses nested deeper than kMaxFulltextQueryDepth.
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
  std::optional<FulltextQueryNode> root;  // absent when the text holds no term
};

// The query tree of `text`, or the refusal's message.
std::expected<FulltextQuery, std::string> parse_fulltext_query(std::string_view text);

}  // namespace zelk::store
