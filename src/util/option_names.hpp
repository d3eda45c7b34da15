// Tables of option names and the refusal of a name no table knows. Every
// options dictionary the engine takes (the opening options, the snapshot
// options and credentials, a transaction statement) is read against such a
// table, so a misspelt key is refused instead of silently ignored, with the
// nearest known name offered in the spelling style the caller used.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelk::util {

// One option: its snake_case name and its camelCase alias; a one-word name
// has the same text in both.
struct OptionName {
  std::string_view snake;
  std::string_view camel;
};

// What the refusal calls the names: "option"/"options" for the option
// tables, other nouns for other dictionaries.
struct OptionNoun {
  std::string_view singular = "option";
  std::string_view plural = "options";
};

// True when `key` is either spelling of an entry of `table`.
bool is_known_option(std::string_view key, std::span<const OptionName> table);

// The entry nearest to `key`, in the caller's spelling style, or empty when
// no entry is near enough to be a likely misspelling. Nearness ignores case
// and underscores and counts an adjacent transposition as one edit.
std::string_view nearest_option(std::string_view key, std::span<const OptionName> table);

// "unknown option `KEY`[ in `WITHIN`][; did you mean `NEAREST`?]; known
// options: `A`, `B`, ..." — the known names in the caller's spelling style,
// the nearest one first, then the rest in table order.
std::string unknown_option_message(std::string_view key, std::span<const OptionName> table,
                                   std::string_view within = {}, OptionNoun noun = {});

}  // namespace zelk::util
