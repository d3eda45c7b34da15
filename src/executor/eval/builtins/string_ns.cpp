// The `string` namespace: 42 functions over Strings. The text algorithms
// live under strings/ and unicode/; this file reads the arguments (a wrong
// kind gives Null), picks the function by its word and builds the result.
//
// Lengths, positions and widths count characters (`string.find` reports
// byte offsets); option words are ASCII-lower-cased where the functions
// say so. Results whose size comes from an argument are refused past
// kMaxResultBytes with an error, and a result that cannot be allocated
// refuses the statement for want of memory (dispatch.hpp).
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <utility>

#include "executor/eval/builtins/word_table.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/string_basics.hpp"
#include "executor/eval/builtins/strings/string_case.hpp"
#include "executor/eval/builtins/strings/string_regex.hpp"
#include "executor/eval/builtins/strings/string_search.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "executor/eval/builtins/unicode/normalize.hpp"
#include "executor/value/value_size.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor::builtins::string_ns {

namespace {

using text_args::ascii_lower;
using text_args::finish;
using text_args::int_arg;
using text_args::is_true;
using text_args::string_arg;
using text_args::string_list;

// ---- basics ---------------------------------------------------------------

ZelkValue fn_length(Args a) {
  const std::string* s = string_arg(a, 0);
  // The pointer is null unless argument 0 is present and a String, so it is tested before it is
  // dereferenced. Most one-argument functions here have this shape.
  return s ? ZelkValue(length(*s)) : ZelkValue();
}

ZelkValue fn_upper(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(upper(*s)) : ZelkValue();
}

ZelkValue fn_lower(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(lower(*s)) : ZelkValue();
}

ZelkValue fn_reverse(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(reverse(*s)) : ZelkValue();
}

ZelkValue fn_trim(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  // A mode that is absent or not a String leaves this default in place, so the call trims both
  // ends.
  TrimSide side = TrimSide::Both;
  if (const std::string* mode = string_arg(a, 1)) {
    // The word is matched without regard to ASCII case by the callee, so it is not lower-cased
    // here. A word it does not know gives Null instead of falling back to both ends.
    auto named = trim_side_from_word(*mode);
    if (!named) return ZelkValue();
    side = *named;
  }
  return ZelkValue(trim(*s, side));
}

ZelkValue fn_trim_left(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(trim(*s, TrimSide::Left)) : ZelkValue();
}

ZelkValue fn_trim_right(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(trim(*s, TrimSide::Right)) : ZelkValue();
}

ZelkValue fn_is_blank(Args a) {
  const std::string* s = string_arg(a, 0);
  // A String with no characters at all counts as blank and gives true.
  return s ? ZelkValue(is_blank(*s)) : ZelkValue();
}

// The start must be an Int and so must a length that is given: a Null or
// another kind there gives Null, as it does for `string.prefix`, instead
// of being read as 0 or as no length.
ZelkValue fn_slice(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* start = int_arg(a, 1);
  const std::int64_t* len = int_arg(a, 2);
  // `len` is null both for an absent length and for one of the wrong kind, and the argument count
  // tells them apart. With two arguments "abcd" from 1 gives "bcd"; with a third that is Null the
  // call gives Null.
  if (!s || !start || (a.size() > 2 && !len)) return ZelkValue();
  return ZelkValue(slice(*s, *start, len ? std::optional<std::int64_t>(*len) : std::nullopt));
}

ZelkValue fn_prefix(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  // A count of zero or less gives an empty String, not Null, and one past the end gives the whole
  // text. `string.suffix` treats zero and negative counts the same way.
  return s && n ? ZelkValue(prefix(*s, *n)) : ZelkValue();
}

ZelkValue fn_suffix(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  return s && n ? ZelkValue(suffix(*s, *n)) : ZelkValue();
}

ZelkValue fn_char_at(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* i = int_arg(a, 1);
  if (!s || !i) return ZelkValue();
  // A negative index counts from the end, so -1 on "abc" is "c" and -3 is "a". An index outside
  // the text, such as 3 or -4 here, gives Null.
  auto ch = char_at(*s, *i);
  return ch ? ZelkValue(*ch) : ZelkValue();
}

ZelkValue fn_code_at(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* i = int_arg(a, 1);
  if (!s || !i) return ZelkValue();
  // Indexes follow the rules of `string.char_at`, since the callee goes through char_at. For "A"
  // at 0 the result is the Int 65.
  auto c = code_at(*s, *i);
  return c ? ZelkValue(*c) : ZelkValue();
}

// pad, pad_left and pad_right: `fill` is the fill argument (null when it
// is not a String) and `side` the side word.
ZelkValue pad_with(Args a, const std::string* fill, std::string_view side, std::string_view function) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* width = int_arg(a, 1);
  // An empty fill must be stopped here: pad divides by the number of characters in the fill, which
  // would be zero.
  if (!s || !width || !fill || fill->empty()) return ZelkValue();
  return finish(pad(*s, *width, *fill, side, function));
}

ZelkValue fn_pad(Args a) {
  const std::string* side = string_arg(a, 3);
  // The default side is "left", meaning the fill goes before the text. The word is passed on
  // exactly as written, and pad compares it with lower-case names.
  return pad_with(a, string_arg(a, 2), side ? std::string_view(*side) : "left", "string.pad");
}

// Kept at namespace scope because side_fill returns a pointer to it; a local string would be gone
// before pad_with reads it.
const std::string kBlank = " ";

// The fill of pad_left and pad_right: a blank when absent; a given fill
// that is not a String makes the call Null.
const std::string* side_fill(Args a) { return a.size() > 2 ? string_arg(a, 2) : &kBlank; }

ZelkValue fn_pad_left(Args a) { return pad_with(a, side_fill(a), "left", "string.pad_left"); }
ZelkValue fn_pad_right(Args a) { return pad_with(a, side_fill(a), "right", "string.pad_right"); }

ZelkValue fn_repeat(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::int64_t* n = int_arg(a, 1);
  // A negative count has to end here, because repeat converts it to an unsigned size, where -1
  // would turn into an enormous number. Zero passes and gives an empty String.
  if (!s || !n || *n < 0) return ZelkValue();
  return finish(repeat(*s, *n));
}

// One body serves starts_with, ends_with and contains, with the test fixed at compile time. The
// tests compare bytes, so letter case matters, and an empty second argument makes all three true.
template <bool (*Test)(std::string_view, std::string_view) noexcept>
ZelkValue byte_test(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* p = string_arg(a, 1);
  return s && p ? ZelkValue(Test(*s, *p)) : ZelkValue();
}

ZelkValue fn_prefix_end(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  // The result is the exclusive upper bound of the texts that begin with `s`: in code point order
  // they lie at or above `s` and below it. For "ab" it is "ac". Null means no such bound exists,
  // as for an empty String.
  auto end = prefix_end(*s);
  return end ? ZelkValue(std::move(*end)) : ZelkValue();
}

ZelkValue fn_hex(Args a) {
  const std::int64_t* n = int_arg(a, 0);
  return n ? ZelkValue(hex(*n)) : ZelkValue();
}

// ---- search, split, regular expressions ------------------------------------

ZelkValue fn_find(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* sub = string_arg(a, 1);
  if (!s || !sub) return ZelkValue();
  // The third argument picks the shape of the result: a single value from find, or a List with one
  // Int for each offset find_all reports.
  if (!is_true(a, 2)) return ZelkValue(find(*s, *sub));
  ZelkValue::List out;
  for (std::int64_t at : find_all(*s, *sub)) out.emplace_back(at);
  return ZelkValue(std::move(out));
}

ZelkValue fn_count(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* pattern = string_arg(a, 1);
  // An empty pattern is refused before the pattern is classified, so neither way of counting ever
  // receives one.
  if (!s || !pattern || pattern->empty()) return ZelkValue();
  // Slashes decide how the pattern counts: "/a+/" counts matches of an expression, while "a+"
  // counts that two-character text. An expression that is empty between its slashes gives Null, in
  // line with the empty plain pattern.
  if (auto expr = slash_expression(*pattern)) {
    if (expr->empty()) return ZelkValue();
    return finish(regex_count(*s, *expr, "string.count"));
  }
  return ZelkValue(count(*s, *pattern));
}

ZelkValue fn_before(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* sub = string_arg(a, 1);
  if (!s || !sub) return ZelkValue();
  auto part = before(*s, *sub);
  // No part to return gives Null, which a caller can tell from an empty part, as when the text
  // begins with `sub`.
  return part ? ZelkValue(*part) : ZelkValue();
}

ZelkValue fn_after(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* sub = string_arg(a, 1);
  if (!s || !sub) return ZelkValue();
  auto part = after(*s, *sub);
  return part ? ZelkValue(*part) : ZelkValue();
}

// How a search text of `split` and `replace` is read: the namespaced
// functions take a text between two slashes as a regular expression; the
// language's own `split` and `replace` take every text literally.
enum class Search : bool { Literal, SlashExpression };

ZelkValue split(Args a, Search search) {
  const std::string* s = string_arg(a, 0);
  const ZelkValue* sep = arg(a, 1);
  if (!s || sep == nullptr) return ZelkValue();
  if (sep->is_string()) {
    const std::string& text = sep->as_string();
    // The empty separator is handled before the other forms, so under both search modes it splits
    // into characters: "abc" gives "a", "b", "c".
    if (text.empty()) return string_list(split_chars(*s));
    if (auto expr = search == Search::SlashExpression ? slash_expression(text) : std::nullopt) {
      auto pieces = regex_split(*s, *expr, "string.split");
      // The outcome has three cases that must be unwrapped in this order: an error is raised, a
      // missing value (the expression is not valid) gives Null, and otherwise the pieces become a
      // List.
      if (!pieces) return raise(std::move(pieces.error()));
      return *pieces ? string_list(**pieces) : ZelkValue();
    }
    return string_list(split_text(*s, text));
  }
  if (sep->is_list()) {
    // The views point into the Strings of the argument list, so they hold only while the arguments
    // live, which covers the call below.
    std::vector<std::string_view> seps;
    // The empty separator travels as a flag and not as an entry of `seps`, so split_any learns of
    // it separately from the texts it has to look for.
    bool had_empty = false;
    for (const ZelkValue& e : sep->as_list()) {
      // An element that is not a String is passed over, so it neither splits the text nor makes
      // the call Null.
      if (!e.is_string()) continue;
      if (e.as_string().empty()) {
        had_empty = true;
      } else {
        seps.emplace_back(e.as_string());
      }
    }
    return string_list(split_any(*s, seps, had_empty));
  }
  return ZelkValue();
}

// The text of one element of `string.join`.
void append_join_text(std::string& out, const ZelkValue& v) {
  switch (v.kind()) {
    // Null adds no text, yet fn_join still puts the separators around it: "a", Null, "b" joined by
    // "," gives "a,,b".
    case ZelkValue::Kind::Null:
      return;
    case ZelkValue::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case ZelkValue::Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case ZelkValue::Kind::Float:
      out += store::float_plain_text(v.as_float());
      return;
    case ZelkValue::Kind::String:
      out += v.as_string();
      return;
    // The remaining kinds, lists and maps among them, have no plain text and are written in debug
    // form. fn_join must have checked their unfolded size before calling.
    default:
      v.append_debug(out);
  }
}

ZelkValue fn_join(Args a) {
  const ZelkValue* list = arg(a, 0);
  const std::string* sep = string_arg(a, 1);
  if (list == nullptr || !list->is_list() || !sep) return ZelkValue();
  std::string out;
  bool first = true;
  for (const ZelkValue& e : list->as_list()) {
    if (!first) {
      // The limit is tested before the separator is added, so a long separator cannot carry the
      // text past it. The second test, after each element, covers what the element itself added.
      if (out.size() + sep->size() > kMaxResultBytes) return raise(result_too_large("string.join"));
      out += *sep;
    }
    // Cleared after the first element even if that element is Null and writes nothing; testing for
    // an empty `out` instead would lose the separator after a leading Null or empty String.
    first = false;
    // A list or map is written as its debug text, unfolded: one whose
    // unfolding would add past the bounds of value_size.hpp is refused
    // before any of it is written.
    if (unfolding_adds_past_limits(e)) return raise(cannot_write_unfolded("string.join"));
    append_join_text(out, e);
    if (out.size() > kMaxResultBytes) return raise(result_too_large("string.join"));
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_words(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? string_list(words(*s)) : ZelkValue();
}

ZelkValue fn_matches(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* pattern = string_arg(a, 1);
  if (!s || !pattern) return ZelkValue();
  // The pattern is run as an expression with or without slashes, unlike `string.count` and
  // `string.split`, where a text without slashes is searched literally.
  return finish(regex_matches(*s, strip_slashes(*pattern), "string.matches"));
}

ZelkValue fn_regex_groups(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* pattern = string_arg(a, 1);
  if (!s || !pattern) return ZelkValue();
  // This is a view into the pattern argument, used by both branches below.
  const std::string_view expr = strip_slashes(*pattern);
  ZelkValue::List out;
  // A true third argument gives one map for each match, keyed by group name. Otherwise each match
  // becomes a List of its groups by position.
  if (is_true(a, 2)) {
    auto matches = regex_named_groups(*s, expr, "string.regex_groups");
    if (!matches) return raise(std::move(matches.error()));
    // A missing value here means the expression is not valid and gives Null. It differs from a
    // valid expression without matches, which leaves `out` an empty List.
    if (!*matches) return ZelkValue();
    out.reserve((*matches)->size());
    for (const auto& groups : **matches) {
      // The names come in ascending order, so every insert appends.
      ValueMap m;
      m.reserve(groups.size());
      for (const auto& [name, text] : groups) m.insert_or_assign(std::string(name), ZelkValue(text));
      out.emplace_back(std::move(m));
    }
  } else {
    auto matches = regex_groups(*s, expr, "string.regex_groups");
    if (!matches) return raise(std::move(matches.error()));
    if (!*matches) return ZelkValue();
    out.reserve((*matches)->size());
    for (const auto& groups : **matches) {
      ZelkValue::List row;
      row.reserve(groups.size());
      // A group that took no part in the match becomes Null instead of being left out, so later
      // groups keep their positions in the row. A group that matched an empty text stays an empty
      // String.
      for (const auto& g : groups) row.push_back(g ? ZelkValue(*g) : ZelkValue());
      out.emplace_back(std::move(row));
    }
  }
  return ZelkValue(std::move(out));
}

ZelkValue fn_split(Args a) { return split(a, Search::SlashExpression); }
ZelkValue fn_split_literal(Args a) { return split(a, Search::Literal); }

ZelkValue replace(Args a, Search how) {
  const std::string* s = string_arg(a, 0);
  const std::string* search = string_arg(a, 1);
  const std::string* replacement = string_arg(a, 2);
  if (!s || !search || !replacement) return ZelkValue();
  const std::int64_t* limit_arg = int_arg(a, 3);
  // A limit that is absent or not an Int becomes an empty optional, meaning no limit was given. An
  // Int is passed on unchanged, with zero and negative values left to the callee.
  const std::optional<std::int64_t> limit = limit_arg ? std::optional<std::int64_t>(*limit_arg) : std::nullopt;
  // In Literal mode the conditional yields an empty optional without looking at the slashes, so
  // "/a/" is then searched for as those three characters. The expression branch is thus reached
  // only through `string.replace`, which is why the error name is fixed.
  if (auto expr = how == Search::SlashExpression ? slash_expression(*search) : std::nullopt) {
    return finish(regex_replace(*s, *expr, *replacement, limit, "string.replace"));
  }
  return finish(replace_text(*s, *search, *replacement, limit));
}

ZelkValue fn_replace(Args a) { return replace(a, Search::SlashExpression); }
ZelkValue fn_replace_literal(Args a) { return replace(a, Search::Literal); }

// ---- case, escaping, URL coding, normalization ----------------------------

ZelkValue fn_capitalize(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(capitalize(*s, is_true(a, 1))) : ZelkValue();
}

ZelkValue fn_case(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* mode = string_arg(a, 1);
  if (!s || !mode) return ZelkValue();
  // The mode word is lower-cased first, so its ASCII letter case does not matter. When change_case
  // returns nothing the call gives Null.
  auto out = change_case(*s, ascii_lower(*mode));
  return out ? ZelkValue(std::move(*out)) : ZelkValue();
}

ZelkValue fn_swap_case(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(swap_case(*s)) : ZelkValue();
}

ZelkValue fn_slugify(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(slugify(*s)) : ZelkValue();
}

ZelkValue fn_escape(Args a) {
  const std::string* s = string_arg(a, 0);
  const std::string* mode = string_arg(a, 1);
  if (!s || !mode) return ZelkValue();
  // The mode is required and has no default. It is lower-cased as in `string.case`, and an empty
  // result from escape gives Null.
  auto out = escape(*s, ascii_lower(*mode));
  return out ? ZelkValue(std::move(*out)) : ZelkValue();
}

ZelkValue fn_url_encode(Args a) {
  const std::string* s = string_arg(a, 0);
  return s ? ZelkValue(url_encode(*s)) : ZelkValue();
}

ZelkValue fn_url_decode(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  auto out = url_decode(*s);
  // A text that url_decode does not decode gives Null; no partly decoded text is returned.
  return out ? ZelkValue(std::move(*out)) : ZelkValue();
}

ZelkValue fn_normalize(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  unicode::NormalForm form = unicode::NormalForm::Nfc;
  // The argument count separates an absent form, which means NFC, from a given one. A form that is
  // given must be a String naming a known form, or the call is Null.
  if (a.size() > 1) {
    const std::string* word = string_arg(a, 1);
    if (!word) return ZelkValue();
    auto named = unicode::normal_form_from_word(ascii_lower(*word));
    if (!named) return ZelkValue();
    form = *named;
  }
  return ZelkValue(unicode::normalize(*s, form));
}

// ---- dispatch ---------------------------------------------------------------

using Entry = WordEntry;

// Entries are ordered by word length first and alphabetically within one length: "trim" precedes
// "after", which precedes "count". A new function has to be inserted at its place in that order,
// since appending it at the end would usually break the lookup.
constexpr std::array kFunctions = {
    Entry{"hex", &fn_hex},
    Entry{"pad", &fn_pad},
    Entry{"case", &fn_case},
    Entry{"find", &fn_find},
    Entry{"join", &fn_join},
    Entry{"trim", &fn_trim},
    Entry{"after", &fn_after},
    Entry{"count", &fn_count},
    Entry{"lower", &fn_lower},
    Entry{"slice", &fn_slice},
    Entry{"split", &fn_split},
    Entry{"upper", &fn_upper},
    Entry{"words", &fn_words},
    Entry{"before", &fn_before},
    Entry{"escape", &fn_escape},
    Entry{"length", &fn_length},
    Entry{"prefix", &fn_prefix},
    Entry{"repeat", &fn_repeat},
    Entry{"suffix", &fn_suffix},
    Entry{"char_at", &fn_char_at},
    Entry{"code_at", &fn_code_at},
    Entry{"matches", &fn_matches},
    Entry{"replace", &fn_replace},
    Entry{"reverse", &fn_reverse},
    Entry{"slugify", &fn_slugify},
    Entry{"contains", &byte_test<&contains>},
    Entry{"is_blank", &fn_is_blank},
    Entry{"pad_left", &fn_pad_left},
    Entry{"ends_with", &byte_test<&ends_with>},
    Entry{"normalize", &fn_normalize},
    Entry{"pad_right", &fn_pad_right},
    Entry{"swap_case", &fn_swap_case},
    Entry{"trim_left", &fn_trim_left},
    Entry{"capitalize", &fn_capitalize},
    Entry{"prefix_end", &fn_prefix_end},
    Entry{"trim_right", &fn_trim_right},
    Entry{"url_decode", &fn_url_decode},
    Entry{"url_encode", &fn_url_encode},
    Entry{"starts_with", &byte_test<&starts_with>},
    Entry{"regex_groups", &fn_regex_groups},
    Entry{"split_literal", &fn_split_literal},
    Entry{"replace_literal", &fn_replace_literal},
};
// The array takes its size from the list, so an entry dropped by accident would still compile
// without this check. Adding or removing a function means changing the number here too.
static_assert(kFunctions.size() == 42);

// The order is checked during compilation because a misplaced word would otherwise show up only at
// run time, as a lookup that misses it.
static_assert(words_ordered(kFunctions), "the function table must be ordered for the binary search");

}  // namespace

// The store goes unused: the results depend on the arguments alone. The lookup and the call of the
// chosen function both happen in run_word.
DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  return run_word(kFunctions, "string", name, args);
}

}  // namespace zelk::executor::builtins::string_ns
