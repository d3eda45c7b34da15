// The case changers, slugs, escaping, URL coding and normalization of the
// `string` namespace. Case mapping is full Unicode mapping (unicode/
// case_map.hpp); upper and lower case are the Uppercase and Lowercase
// properties.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::executor::builtins::string_ns {

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// The first character fully upper-cased, the rest unchanged; with `all`,
// the first character of every word (a word starts at the beginning and
// after every whitespace character).
std::string capitalize(std::string_view s, bool all);

// The case words of s: split at " ", "-", "_" and whitespace, and before an
// upper-case character that follows a lower-case or numeric one.
std::vector<std::string_view> case_words(std::string_view s);
// The case words rewritten for an already lower-cased mode ("camel",
// "pascal", "snake", "kebab", "constant", "screaming_snake", "title");
// none for another mode.
std::optional<std::string> change_case(std::string_view s, std::string_view mode);

// Upper-case characters to the first character of their lower-case mapping
// and lower-case ones to the first of their upper-case mapping.
std::string swap_case(std::string_view s);

// ASCII letters and digits, lower-cased, runs of anything else as one "-",
// no "-" at either end.
std::string slugify(std::string_view s);

// s escaped for an already lower-cased mode: "json", "html", "cypher" or
// "zelk"; none for another mode.
std::optional<std::string> escape(std::string_view s, std::string_view mode);

// Percent-encoding of every byte but ASCII letters, digits and "-._~".
std::string url_encode(std::string_view s);
// "+" becomes a blank and "%XY" the byte XY; none for a "%" followed by two
// bytes that are not both hexadecimal digits, or for a result that is not
// valid UTF-8.
std::optional<std::string> url_decode(std::string_view s);

}  // namespace zelk::executor::builtins::string_ns
