/*
 * Runs RE2 over UTF-8 text to count, split, test, capture and replace. Each regex_ function gets
 * its expression from regex_support::compile and passes on an error or an absent expression before
 * touching the text. All but regex_matches then hand a callback to for_each_match, which finds the
 * matches and decides where the search goes on, while the callback builds the result and can stop
 * the walk. Split and captured texts are views into s, so s must outlive them.
 */
#include "executor/eval/builtins/strings/string_regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "executor/eval/builtins/strings/regex_support.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

using re2::StringPiece;

// Walks the non-overlapping matches of `re` in `s`, filling `groups`
// (`count` entries, at least 1) per match and calling `on_match` until it
// returns false.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view s, StringPiece* groups, int count, OnMatch on_match) {
  // The whole text is passed along with a start position, not a shortened text, so ^ and \b still
  // take account of what stands before pos.
  const StringPiece text(s.data(), s.size());
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= s.size()) {
    if (!re.Match(text, pos, s.size(), RE2::UNANCHORED, groups, count)) return;
    const auto start = static_cast<std::size_t>(groups[0].data() - s.data());
    const std::size_t end = start + groups[0].size();
    if (start == end) {
      // An empty match would be found again at the same place, so the search moves on by one whole
      // character; at the end of the text it moves to size + 1, which ends the loop.
      pos = end < s.size() ? end + utf8::sequence_length(static_cast<unsigned char>(s[end])) : s.size() + 1;
      // "a*" on "baac" reports the ranges 0-0, 1-3 and 4-4; the empty match at 3 is dropped
      // because "aa" ended there.
      if (last_end == end) continue;
    } else {
      pos = end;
    }
    last_end = end;
    if (!on_match(start, end)) return;
  }
}

std::string_view view(const StringPiece& p) noexcept { return std::string_view(p.data(), p.size()); }

// A replacement text split once into literal runs and group references.
struct Piece {
  std::string_view literal;
  int group = -1;      // -1: literal, or a group that does not exist
  bool is_ref = false;
};

bool is_name_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name that is a number throughout is an index; one parsed only in part, such as "1a", is looked
// up among the named groups. A number too large for int is not tried as a name.
int group_index(const RE2& re, std::string_view name) {
  int value = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec == std::errc() && ptr == name.data() + name.size()) {
    return value <= re.NumberOfCapturingGroups() ? value : -1;
  }
  if (ec == std::errc::result_out_of_range) return -1;
  const auto& names = re.NamedCapturingGroups();
  const auto it = names.find(std::string(name));
  return it == names.end() ? -1 : it->second;
}

// `lit` marks the start of literal text not yet written out. "<$1>" gives the literal "<", a
// reference to group 1 and the literal ">". The literals are views into r, so r must outlive the
// pieces.
std::vector<Piece> parse_replacement(const RE2& re, std::string_view r) {
  std::vector<Piece> pieces;
  std::size_t lit = 0;
  std::size_t i = 0;
  auto flush = [&](std::size_t to) {
    if (to > lit) pieces.push_back(Piece{r.substr(lit, to - lit)});
  };
  while (i < r.size()) {
    if (r[i] != '$' || i + 1 >= r.size()) {
      ++i;
      continue;
    }
    const char next = r[i + 1];
    if (next == '$') {
      flush(i + 1);  // keep one "$"
      i += 2;
      lit = i;
      continue;
    }
    std::string_view name;
    std::size_t after = i;
    if (next == '{') {
      const std::size_t close = r.find('}', i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        name = r.substr(i + 2, close - i - 2);
        after = close + 1;
      }
    } else {
      // Takes the longest run of name characters, so "$1a" asks for a group named "1a"; a letter
      // right after group 1 needs "${1}a".
      std::size_t j = i + 1;
      while (j < r.size() && is_name_char(r[j])) ++j;
      if (j > i + 1) {
        name = r.substr(i + 1, j - i - 1);
        after = j;
      }
    }
    if (after == i) {  // not a reference: the "$" stands for itself
      ++i;
      continue;
    }
    flush(i);
    pieces.push_back(Piece{{}, group_index(re, name), true});
    i = after;
    lit = i;
  }
  flush(r.size());
  return pieces;
}

}  // namespace

std::optional<std::string_view> slash_expression(std::string_view pattern) noexcept {
  // The size test keeps a single "/" from serving as both slashes; "//" gives an empty expression,
  // and "/a/i" counts as a plain pattern.
  if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
    return pattern.substr(1, pattern.size() - 2);
  }
  return std::nullopt;
}

std::string_view strip_slashes(std::string_view pattern) noexcept {
  return slash_expression(pattern).value_or(pattern);
}

Outcome<std::int64_t> regex_count(std::string_view s, std::string_view expr, std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  // Past the error check, compile may still have given no expression. The three stars below open
  // the outcome, the optional and the pointer in turn.
  if (!*re) return std::nullopt;
  std::int64_t n = 0;
  StringPiece whole;
  for_each_match(***re, s, &whole, 1, [&](std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

Outcome<std::vector<std::string_view>> regex_split(std::string_view s, std::string_view expr,
                                                   std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  if (!*re) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  StringPiece whole;
  for_each_match(***re, s, &whole, 1, [&](std::size_t start, std::size_t end) {
    // Empty pieces are kept: "," on ",a" gives "" and "a", and an empty expression on "ab" gives
    // "", "a", "b" and "".
    pieces.push_back(s.substr(last, start - last));
    last = end;
    return true;
  });
  pieces.push_back(s.substr(last));
  return pieces;
}

Outcome<bool> regex_matches(std::string_view s, std::string_view expr, std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  if (!*re) return std::nullopt;
  return RE2::PartialMatch(StringPiece(s.data(), s.size()), ***re);
}

Outcome<GroupTexts> regex_groups(std::string_view s, std::string_view expr, std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  if (!*re) return std::nullopt;
  const int count = (**re)->NumberOfCapturingGroups() + 1;
  std::vector<StringPiece> groups(static_cast<std::size_t>(count));
  GroupTexts out;
  for_each_match(***re, s, groups.data(), count, [&](std::size_t, std::size_t) {
    auto& row = out.emplace_back();
    row.reserve(groups.size());
    for (const StringPiece& g : groups) {
      // A null pointer marks a group that took no part, as distinct from one that matched empty
      // text: "(a)|(b)" on "b" gives "b", none, "b".
      if (g.data() == nullptr) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(view(g));
      }
    }
    return true;
  });
  return out;
}

Outcome<NamedGroupTexts> regex_named_groups(std::string_view s, std::string_view expr,
                                            std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  if (!*re) return std::nullopt;
  const int count = (**re)->NumberOfCapturingGroups() + 1;
  // std::map iterates names in ascending order.
  const std::map<std::string, int>& names = (**re)->NamedCapturingGroups();
  std::vector<StringPiece> groups(static_cast<std::size_t>(count));
  NamedGroupTexts out;
  for_each_match(***re, s, groups.data(), count, [&](std::size_t, std::size_t) {
    auto& row = out.emplace_back();
    for (const auto& [name, index] : names) {
      const StringPiece& g = groups[static_cast<std::size_t>(index)];
      // The name is a view into the compiled expression's own map and the text a view into s, so a
      // row depends on both staying alive.
      if (g.data() != nullptr) row.emplace_back(name, view(g));
    }
    return true;
  });
  return out;
}

Outcome<std::string> regex_replace(std::string_view s, std::string_view expr, std::string_view replacement,
                                   std::optional<std::int64_t> limit, std::string_view function) {
  auto re = regex_support::compile(expr, function);
  if (!re) return std::unexpected(std::move(re.error()));
  if (!*re) return std::nullopt;
  const RE2& r = ***re;
  const std::vector<Piece> pieces = parse_replacement(r, replacement);
  int count = 1;
  // Only groups up to the highest one used are requested: "$2" makes count 3, while a replacement
  // without references leaves it at 1, for the match itself.
  for (const Piece& p : pieces) count = std::max(count, p.group + 1);
  std::vector<StringPiece> groups(static_cast<std::size_t>(count));
  std::uint64_t left = limit && *limit > 0 ? static_cast<std::uint64_t>(*limit) : 0;
  // Recorded before the countdown starts, because a `left` of 0 means no limit here but means stop
  // once a bounded walk has used it up.
  const bool bounded = left > 0;
  std::string out;
  std::size_t last = 0;
  bool too_large = false;
  auto add = [&](std::string_view piece) {
    // Checked before appending, so `out` stays within the limit. Once set, the flag is not
    // cleared, and the partial text is discarded at the end.
    if (out.size() + piece.size() > kMaxResultBytes) {
      too_large = true;
      return;
    }
    out += piece;
  };
  for_each_match(r, s, groups.data(), count, [&](std::size_t start, std::size_t end) {
    // For "a1b22", "\d+" and "<$0>", the first match adds "a" and "<1>", the second "b" and
    // "<22>". With a limit of 1 the walk stops after the first, and the add after it supplies
    // "b22", giving "a<1>b22".
    add(s.substr(last, start - last));
    for (const Piece& p : pieces) {
      if (!p.is_ref) {
        add(p.literal);
      } else if (p.group >= 0 && groups[static_cast<std::size_t>(p.group)].data() != nullptr) {
        add(view(groups[static_cast<std::size_t>(p.group)]));
      }
    }
    last = end;
    return !too_large && (!bounded || --left > 0);
  });
  add(s.substr(last));
  if (too_large) return std::unexpected(result_too_large(function));
  return out;
}

}  // namespace zelk::executor::builtins::string_ns
