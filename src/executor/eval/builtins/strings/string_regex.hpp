// The regular-expression side of the `string` namespace: counting,
// splitting, testing, capturing and replacing with an expression compiled
// through regex_support (cached per thread; invalid expressions give Null,
// constructs the engine refuses give an error).
//
// Matches are found left to right without overlap; an empty match right at
// the end of the previous match is skipped, and after an empty match the
// search moves on by one character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::string_ns {

// The expression of a slash-delimited pattern (at least two bytes, first
// and last "/"): the text between the slashes; none for a plain pattern.
std::optional<std::string_view> slash_expression(std::string_view pattern) noexcept;
// The pattern without its two slashes when it is slash-delimited, else as is.
std::string_view strip_slashes(std::string_view pattern) noexcept;

// `function` names the calling builtin in error messages.
Outcome<std::int64_t> regex_count(std::string_view s, std::string_view expr, std::string_view function);
Outcome<std::vector<std::string_view>> regex_split(std::string_view s, std::string_view expr,
                                                   std::string_view function);
Outcome<bool> regex_matches(std::string_view s, std::string_view expr, std::string_view function);

// Per match, every group's text (group 0 first; none for a group that took
// no part).
using GroupTexts = std::vector<std::vector<std::optional<std::string_view>>>;
Outcome<GroupTexts> regex_groups(std::string_view s, std::string_view expr, std::string_view function);
// Per match, (name, text) of the named groups that took part, in ascending
// name order.
using NamedGroupTexts = std::vector<std::vector<std::pair<std::string_view, std::string_view>>>;
Outcome<NamedGroupTexts> regex_named_groups(std::string_view s, std::string_view expr,
                                            std::string_view function);

// s with the first `limit` matches (all for limit <= 0 or none) replaced by
// `replacement` expanded per match: $1, ${1}, $name and ${name} give the
// group's text (empty when it took no part or does not exist), $$ gives "$";
// any other "$" stands for itself.
Outcome<std::string> regex_replace(std::string_view s, std::string_view expr, std::string_view replacement,
                                   std::optional<std::int64_t> limit, std::string_view function);

}  // namespace zelk::executor::builtins::string_ns
