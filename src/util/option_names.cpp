/*
 * Checks option names against a table and words the refusal of an unknown one. Known names must
 * match exactly; only the search for a suggestion is lenient, comparing folded spellings by edit
 * distance. The suggestion is then written in the style the key itself shows.
 */
#include "util/option_names.hpp"

#include <algorithm>
#include <vector>

namespace zelk::util {

namespace {

enum class Style { Snake, Camel, Either };

// A capital outweighs an underscore, so "max_Size" counts as Camel; a plain "timeout" shows
// neither style.
Style style_of(std::string_view key) {
  if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return Style::Camel;
  }
  if (key.find('_') != std::string_view::npos) return Style::Snake;
  return Style::Either;
}

// Lower case without underscores or hyphens, so the two spelling styles and
// a wrong case compare equal.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_' || c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Edits (insert, delete, replace, swap of two neighbours) turning a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows are enough: row is being filled, prev is the one before it, and prev2 is needed for
  // the swap of two neighbours, which looks two rows back.
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), row(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], prev2[j - 2] + 1);
      }
    }
    // Rotates the rows, so the finished one becomes prev and the oldest is overwritten next. After
    // the last round the answer is therefore in prev, also when a is empty.
    std::swap(prev2, prev);
    std::swap(prev, row);
  }
  return prev[m];
}

// The entry's spelling in the caller's style; for a key that shows no
// style, the spelling nearer to it.
std::string_view spelled(const OptionName& name, std::string_view key, Style style) {
  switch (style) {
    case Style::Snake: return name.snake;
    case Style::Camel: return name.camel;
    case Style::Either: break;
  }
  // Compares the raw spellings, where case and underscores count: "maxpen" is one edit from
  // "maxOpen" and two from "max_open". A tie goes to snake.
  return edit_distance(key, name.camel) < edit_distance(key, name.snake) ? name.camel : name.snake;
}

// Answers table.size() when nothing is near enough, so callers must test for that before indexing.
std::size_t nearest_index(std::string_view key, std::span<const OptionName> table) {
  const std::string wanted = folded(key);
  std::size_t best = table.size();
  std::size_t best_distance = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string candidate = folded(table[i].snake);
    const std::size_t d = edit_distance(wanted, candidate);
    // A likely misspelling: about one edit in three letters of the name.
    if (d > std::max<std::size_t>(1, candidate.size() / 3)) continue;
    // The strict comparison keeps the earlier entry on a tie.
    if (best == table.size() || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

bool is_known_option(std::string_view key, std::span<const OptionName> table) {
  return std::any_of(table.begin(), table.end(),
                     [&](const OptionName& name) { return key == name.snake || key == name.camel; });
}

std::string_view nearest_option(std::string_view key, std::span<const OptionName> table) {
  const std::size_t i = nearest_index(key, table);
  if (i == table.size()) return {};
  return spelled(table[i], key, style_of(key));
}

std::string unknown_option_message(std::string_view key, std::span<const OptionName> table,
                                   std::string_view within, OptionNoun noun) {
  const Style style = style_of(key);
  const std::size_t nearest = nearest_index(key, table);
  std::string out = "unknown " + std::string(noun.singular) + " `" + std::string(key) + "`";
  if (!within.empty()) out += " in `" + std::string(within) + "`";
  if (nearest != table.size()) {
    out += "; did you mean `" + std::string(spelled(table[nearest], key, style)) + "`?";
  } else {
    // Stands in for the question mark, so the list of known names follows punctuation either way.
    out += ";";
  }
  out += " known " + std::string(noun.plural) + ": ";
  bool first = true;
  auto list = [&](std::string_view name) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(name) + "`";
  };
  if (nearest != table.size()) list(spelled(table[nearest], key, style));
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The nearest name already leads the list and is skipped here. A key without a style gets the
    // remaining names in snake.
    if (i != nearest) list(style == Style::Camel ? table[i].camel : table[i].snake);
  }
  return out;
}

}  // namespace zelk::util
