// Keywords, names, tokens and literals: the rules at the bottom of the
// grammar. Most are leaf rules (their definitions make no nodes and record no
// attempts), matched here by hand and handed to Parser::leaf.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/grammar/grammar.hpp"
#include "util/per_thread.hpp"

namespace zelk::parser::grammar {
namespace {

enum CharClass : std::uint8_t {
  kLetter = 1,
  kDigit = 2,
  kIdentStart = 4,  // a-z A-Z _
  kIdentPart = 8,   // a-z A-Z 0-9 _ $
  kHex = 16,
};

constexpr std::array<std::uint8_t, 257> make_classes() {
  std::array<std::uint8_t, 257> t{};
  for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = kLetter | kIdentStart | kIdentPart;
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = kLetter | kIdentStart | kIdentPart;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = kDigit | kIdentPart | kHex;
  for (unsigned c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (unsigned c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['_'] = kIdentStart | kIdentPart;
  t['$'] = kIdentPart;
  return t;
}
constexpr std::array<std::uint8_t, 257> kClasses = make_classes();  // index 256: end of input

bool has(unsigned c, CharClass k) { return (kClasses[c] & k) != 0; }

struct KeywordWords {
  std::string_view first;
  std::string_view second;  // empty but for the four two-word keywords
};

// Keyword texts by rule, in upper case; compared with ASCII case folding.
constexpr std::array<KeywordWords, peg::kRuleCount> make_keywords() {
  std::array<KeywordWords, peg::kRuleCount> t{};
  auto set = [&t](Rule r, std::string_view first, std::string_view second = {}) {
    t[peg::rule_index(r)] = {first, second};
  };
  set(Rule::REDUCE, "REDUCE");
  set(Rule::ALL, "ALL");
  set(Rule::ASC, "ASC");
  set(Rule::ASCENDING, "ASCENDING");
  set(Rule::BY, "BY");
  set(Rule::CALL, "CALL");
  set(Rule::CREATE, "CREATE");
  set(Rule::DELETE, "DELETE");
  set(Rule::DESC, "DESC");
  set(Rule::DESCENDING, "DESCENDING");
  set(Rule::DETACH, "DETACH");
  set(Rule::DISTINCT, "DISTINCT");
  set(Rule::EXISTS, "EXISTS");
  set(Rule::LIMIT, "LIMIT");
  set(Rule::MATCH, "MATCH");
  set(Rule::MERGE, "MERGE");
  set(Rule::ON, "ON");
  set(Rule::OPTIONAL, "OPTIONAL");
  set(Rule::ORDER, "ORDER");
  set(Rule::REMOVE, "REMOVE");
  set(Rule::RETURN, "RETURN");
  set(Rule::SET, "SET");
  set(Rule::SKIP, "SKIP");
  set(Rule::WHERE, "WHERE");
  set(Rule::WITH, "WITH");
  set(Rule::YIELD, "YIELD");
  set(Rule::UNION, "UNION");
  set(Rule::UNWIND, "UNWIND");
  set(Rule::FOREACH, "FOREACH");
  set(Rule::AND, "AND");
  set(Rule::AS, "AS");
  set(Rule::CONTAINS, "CONTAINS");
  set(Rule::ENDS, "ENDS");
  set(Rule::IN, "IN");
  set(Rule::IS, "IS");
  set(Rule::NOT, "NOT");
  set(Rule::OR, "OR");
  set(Rule::STARTS, "STARTS");
  set(Rule::XOR, "XOR");
  set(Rule::FALSE, "FALSE");
  set(Rule::TRUE, "TRUE");
  set(Rule::NULL_, "NULL");
  set(Rule::CASE, "CASE");
  set(Rule::WHEN, "WHEN");
  set(Rule::THEN, "THEN");
  set(Rule::ELSE, "ELSE");
  set(Rule::END, "END");
  set(Rule::COUNT, "COUNT");
  set(Rule::CAST, "CAST");
  set(Rule::TRY_CAST, "TRY_CAST");
  set(Rule::ANY_, "ANY");
  set(Rule::NONE, "NONE");
  set(Rule::SINGLE, "SINGLE");
  set(Rule::SHORTEST_PATH, "SHORTESTPATH");
  set(Rule::ALL_SHORTEST_PATHS, "ALLSHORTESTPATHS");
  set(Rule::INDEX, "INDEX");
  set(Rule::INDEXES, "INDEXES");
  set(Rule::RANGE, "RANGE");
  set(Rule::TEXT, "TEXT");
  set(Rule::POINT, "POINT");
  set(Rule::LOOKUP, "LOOKUP");
  set(Rule::FULLTEXT, "FULLTEXT");
  set(Rule::FOR, "FOR");
  set(Rule::IF, "IF");
  set(Rule::EACH, "EACH");
  set(Rule::OPTIONS, "OPTIONS");
  set(Rule::SHOW, "SHOW");
  set(Rule::DROP_KW, "DROP");
  set(Rule::LABELS_FN, "NODE.LABELS");
  set(Rule::TYPE_FN, "EDGE.TYPE");
  set(Rule::CONSTRAINT, "CONSTRAINT");
  set(Rule::CONSTRAINTS, "CONSTRAINTS");
  set(Rule::REQUIRE, "REQUIRE");
  set(Rule::UNIQUE, "UNIQUE");
  set(Rule::NODE, "NODE");
  set(Rule::KEY, "KEY");
  set(Rule::RELATIONSHIP, "RELATIONSHIP");
  // The four two-word keywords: first word, then the second after a run of
  // blanks, tabs, CRs and LFs.
  set(Rule::LOCAL_DATETIME, "LOCAL", "DATETIME");
  set(Rule::ZONED_DATETIME, "ZONED", "DATETIME");
  set(Rule::LOCAL_TIME, "LOCAL", "TIME");
  set(Rule::ZONED_TIME, "ZONED", "TIME");
  set(Rule::BOOLEAN, "BOOLEAN");
  set(Rule::STRING, "STRING");
  set(Rule::INTEGER, "INTEGER");
  set(Rule::FLOAT, "FLOAT");
  set(Rule::DATE, "DATE");
  set(Rule::DURATION, "DURATION");
  set(Rule::LIST, "LIST");
  set(Rule::VECTOR, "VECTOR");
  set(Rule::MAP_T, "MAP");
  set(Rule::ANY_T, "ANY");
  set(Rule::INTEGER8, "INTEGER8");
  set(Rule::INTEGER16, "INTEGER16");
  set(Rule::INTEGER32, "INTEGER32");
  set(Rule::INTEGER64, "INTEGER64");
  set(Rule::INT8, "INT8");
  set(Rule::INT16, "INT16");
  set(Rule::INT32, "INT32");
  set(Rule::INT64, "INT64");
  set(Rule::INT, "INT");
  set(Rule::FLOAT32, "FLOAT32");
  set(Rule::FLOAT64, "FLOAT64");
  return t;
}
constexpr std::array<KeywordWords, peg::kRuleCount> kKeywords = make_keywords();

// Compares `word` (upper case) with the input at `at`, folding ASCII
// letters; other bytes must be equal.
bool match_folded(const Parser& p, std::uint32_t at, std::string_view word) {
  if (p.n - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const unsigned c = p.s[at + i];
    const auto k = static_cast<unsigned char>(word[i]);
    if (c != k && !(k >= 'A' && k <= 'Z' && c == (k | 0x20u))) return false;
  }
  return true;
}

bool is_keyword_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a keyword match at `at` (by default the parser's position), 0
// when it fails.
std::uint32_t keyword_end(const Parser& p, const KeywordWords& words, std::uint32_t at) {
  if (!match_folded(p, at, words.first)) return 0;
  at += static_cast<std::uint32_t>(words.first.size());
  if (!words.second.empty()) {
    if (!is_keyword_blank(p.at(at))) return 0;
    while (is_keyword_blank(p.at(at))) ++at;
    if (!match_folded(p, at, words.second)) return 0;
    at += static_cast<std::uint32_t>(words.second.size());
  }
  if (has(p.at(at), kIdentPart)) return 0;
  return at;
}

std::uint32_t digits_end(const Parser& p, std::uint32_t at) {
  while (has(p.at(at), kDigit)) ++at;
  return at;
}

// exponent_decimal_real: (D+ "." D+ | D+ | "." D+) ^"E" "-"? D+; the first
// mantissa form that matches is kept.
std::uint32_t exponent_real_end(const Parser& p) {
  std::uint32_t at = p.pos;
  const std::uint32_t int_end = digits_end(p, at);
  if (int_end > at) {
    if (p.at(int_end) == '.' && has(p.at(int_end + 1), kDigit)) {
      at = digits_end(p, int_end + 1);
    } else {
      at = int_end;
    }
  } else if (p.at(at) == '.' && has(p.at(at + 1), kDigit)) {
    at = digits_end(p, at + 1);
  } else {
    return 0;
  }
  if ((p.at(at) | 0x20u) != 'e') return 0;
  ++at;
  if (p.at(at) == '-') ++at;
  const std::uint32_t exp_end = digits_end(p, at);
  return exp_end > at ? exp_end : 0;
}

// regular_decimal_real: D* "." D+
std::uint32_t regular_real_end(const Parser& p) {
  const std::uint32_t at = digits_end(p, p.pos);
  if (p.at(at) != '.' || !has(p.at(at + 1), kDigit)) return 0;
  return digits_end(p, at + 1);
}

// A quoted string with the five two-character escapes; 0 if unterminated.
std::uint32_t string_end(const Parser& p, unsigned char quote) {
  if (p.at(p.pos) != quote) return 0;
  std::uint32_t at = p.pos + 1;
  while (at < p.n) {
    const unsigned c = p.s[at];
    if (c == '\\' && at + 1 < p.n) {
      const unsigned e = p.s[at + 1];
      if (e == quote || e == '\\' || e == 'n' || e == 'r' || e == 't') {
        at += 2;
        continue;
      }
    }
    if (c == quote) return at + 1;
    ++at;
  }
  return 0;
}

// The texts of the leaf tokens served by `token`, by rule.
constexpr std::array<std::string_view, peg::kRuleCount> make_tokens() {
  std::array<std::string_view, peg::kRuleCount> t{};
  auto set = [&t](Rule r, std::string_view text) { t[peg::rule_index(r)] = text; };
  set(Rule::double_colon, "::");
  set(Rule::type_predicate, "::");
  set(Rule::eq, "=");
  set(Rule::plus_eq, "+=");
  set(Rule::ne, "<>");
  set(Rule::lt, "<");
  set(Rule::gt, ">");
  set(Rule::le, "<=");
  set(Rule::ge, ">=");
  set(Rule::add, "+");
  set(Rule::sub, "-");
  set(Rule::mul, "*");
  set(Rule::div, "/");
  set(Rule::modulo, "%");
  set(Rule::pow, "^");
  set(Rule::left_arrow, "<");
  set(Rule::right_arrow, ">");
  set(Rule::STAR, "*");
  set(Rule::slice_dots, "..");
  set(Rule::regex_match, "=~");
  return t;
}
constexpr std::array<std::string_view, peg::kRuleCount> kTokens = make_tokens();

bool matches_at(const Parser& p, std::string_view text) {
  if (p.n - p.pos < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p.s[p.pos + i] != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

}  // namespace

bool name_start(unsigned c) { return has(c, kIdentStart) || c == '`'; }

unsigned byte_after_name(const Parser& p) {
  std::uint32_t at = p.pos;
  const unsigned c = p.at(at);
  if (has(c, kIdentStart)) {
    ++at;
    while (has(p.at(at), kIdentPart)) ++at;
  } else if (c == '`') {
    const std::string_view rest(reinterpret_cast<const char*>(p.s) + at + 1, p.n - at - 1);
    const std::size_t close = rest.find('`');
    if (close == std::string_view::npos) return 0x100;
    at += 1 + static_cast<std::uint32_t>(close) + 1;
  } else {
    return 0x100;
  }
  return p.at(p.whitespace_end(at));
}

bool keyword_at(const Parser& p, std::uint32_t at, Rule keyword) {
  return keyword_end(p, kKeywords[peg::rule_index(keyword)], at) != 0;
}

bool kw(Parser& p, Rule keyword) {
  const std::uint32_t end = keyword_end(p, kKeywords[peg::rule_index(keyword)], p.pos);
  return p.leaf(keyword, end != 0, end);
}

bool end_of_input(Parser& p) { return p.leaf(Rule::EOI, p.pos >= p.n, p.pos); }

bool token(Parser& p, Rule rule) {
  const std::string_view text = kTokens[peg::rule_index(rule)];
  return p.leaf(rule, matches_at(p, text), p.pos + static_cast<std::uint32_t>(text.size()));
}

// Hyphen-minus, U+2010, U+2013, U+2014 and U+2212.
bool dash(Parser& p) {
  if (p.lit('-')) return true;
  for (std::string_view d : {"\u2010", "\u2013", "\u2014", "\u2212"}) {
    if (p.lit(d)) return true;
  }
  return false;
}

// ---- names ----

bool unescaped_symbolic_name(Parser& p) {
  std::uint32_t at = p.pos;
  const bool matched = has(p.at(at), kIdentStart);
  if (matched) {
    ++at;
    while (has(p.at(at), kIdentPart)) ++at;
  }
  return p.leaf(Rule::unescaped_symbolic_name, matched, at);
}

// A backtick, anything but a backtick, a backtick; no escape.
bool escaped_symbolic_name(Parser& p) {
  std::uint32_t end = 0;
  if (p.cur() == '`') {
    const std::string_view rest(reinterpret_cast<const char*>(p.s) + p.pos + 1, p.n - p.pos - 1);
    const std::size_t close = rest.find('`');
    if (close != std::string_view::npos) end = p.pos + 1 + static_cast<std::uint32_t>(close) + 1;
  }
  return p.leaf(Rule::escaped_symbolic_name, end != 0, end);
}

bool symbolic_name(Parser& p) {
  return p.rule(Rule::symbolic_name, [&] { return escaped_symbolic_name(p) || unescaped_symbolic_name(p); });
}

namespace {
constexpr Rule kReservedWords[] = {
    Rule::ALL,      Rule::ASC,        Rule::ASCENDING, Rule::BY,      Rule::CALL,      Rule::CREATE,
    Rule::DELETE,   Rule::DESC,       Rule::DESCENDING, Rule::DETACH, Rule::EXISTS,    Rule::FOREACH,
    Rule::LIMIT,    Rule::MATCH,      Rule::MERGE,     Rule::ON,      Rule::OPTIONAL,  Rule::ORDER,
    Rule::REMOVE,   Rule::RETURN,     Rule::SET,       Rule::SKIP,    Rule::WHERE,     Rule::WITH,
    Rule::UNION,    Rule::UNWIND,     Rule::AND,       Rule::AS,      Rule::CONTAINS,  Rule::DISTINCT,
    Rule::ENDS,     Rule::IN,         Rule::IS,        Rule::NOT,     Rule::OR,        Rule::STARTS,
    Rule::XOR,      Rule::FALSE,      Rule::TRUE,      Rule::NULL_,   Rule::CASE,      Rule::WHEN,
    Rule::THEN,     Rule::ELSE,       Rule::END,       Rule::YIELD,
};
static_assert(std::size(kReservedWords) == 46);
}  // namespace

bool reserved_word(Parser& p) {
  return p.rule(Rule::reserved_word, [&] {
    for (Rule r : kReservedWords) {
      if (kw(p, r)) return true;
    }
    return false;
  });
}

bool schema_name(Parser& p) {
  return p.rule(Rule::schema_name, [&] { return symbolic_name(p) || reserved_word(p); });
}

bool variable(Parser& p) { return p.rule(Rule::variable, [&] { return symbolic_name(p); }); }
bool property_key_name(Parser& p) { return p.rule(Rule::property_key_name, [&] { return schema_name(p); }); }
bool label_name(Parser& p) { return p.rule(Rule::label_name, [&] { return schema_name(p); }); }
bool rel_type_name(Parser& p) { return p.rule(Rule::rel_type_name, [&] { return schema_name(p); }); }

// ---- literals ----

bool literal(Parser& p) {
  return p.rule(Rule::literal, [&] {
    return number_literal(p) || string_literal(p) || boolean_literal(p) || null_literal(p) || map_literal(p) ||
           list_literal(p);
  });
}

bool number_literal(Parser& p) {
  return p.rule(Rule::number_literal, [&] { return double_literal(p) || integer_literal(p); });
}

bool double_literal(Parser& p) {
  return p.rule(Rule::double_literal, [&] { return exponent_decimal_real(p) || regular_decimal_real(p); });
}

bool exponent_decimal_real(Parser& p) {
  const std::uint32_t end = exponent_real_end(p);
  return p.leaf(Rule::exponent_decimal_real, end != 0, end);
}

bool regular_decimal_real(Parser& p) {
  const std::uint32_t end = regular_real_end(p);
  return p.leaf(Rule::regular_decimal_real, end != 0, end);
}

bool integer_literal(Parser& p) {
  return p.rule(Rule::integer_literal, [&] { return hex_integer(p) || octal_integer(p) || decimal_integer(p); });
}

namespace {
// Where an integer of each form starting at `pos` ends; 0 when none starts
// there.

// "0x" and at least one hex digit; only a lower-case x.
std::uint32_t hex_end(const Parser& p) {
  std::uint32_t at = p.pos;
  if (!(p.at(at) == '0' && p.at(at + 1) == 'x' && has(p.at(at + 2), kHex))) return 0;
  at += 2;
  while (has(p.at(at), kHex)) ++at;
  return at;
}

// "0" and at least one of 0-7.
std::uint32_t octal_end(const Parser& p) {
  std::uint32_t at = p.pos;
  auto octal = [&](std::uint32_t i) { return p.at(i) >= '0' && p.at(i) <= '7'; };
  if (!(p.at(at) == '0' && octal(at + 1))) return 0;
  at += 1;
  while (octal(at)) ++at;
  return at;
}

// "0", or 1-9 and any digits.
std::uint32_t decimal_end(const Parser& p) {
  const std::uint32_t at = p.pos;
  if (p.at(at) == '0') return at + 1;
  if (p.at(at) >= '1' && p.at(at) <= '9') return digits_end(p, at + 1);
  return 0;
}
}  // namespace

bool hex_integer(Parser& p) {
  const std::uint32_t end = hex_end(p);
  return p.leaf(Rule::hex_integer, end != 0, end);
}

bool octal_integer(Parser& p) {
  const std::uint32_t end = octal_end(p);
  return p.leaf(Rule::octal_integer, end != 0, end);
}

bool decimal_integer(Parser& p) {
  const std::uint32_t end = decimal_end(p);
  return p.leaf(Rule::decimal_integer, end != 0, end);
}

bool string_literal(Parser& p) {
  return p.rule(Rule::string_literal, [&] { return string_double(p) || string_single(p); });
}

bool string_double(Parser& p) {
  const std::uint32_t end = string_end(p, '"');
  return p.leaf(Rule::string_double, end != 0, end);
}

bool string_single(Parser& p) {
  const std::uint32_t end = string_end(p, '\'');
  return p.leaf(Rule::string_single, end != 0, end);
}

bool boolean_literal(Parser& p) {
  return p.rule(Rule::boolean_literal, [&] { return kw(p, Rule::TRUE) || kw(p, Rule::FALSE); });
}

bool null_literal(Parser& p) { return p.rule(Rule::null_literal, [&] { return kw(p, Rule::NULL_); }); }

namespace {
// property_key_name ":" expression
bool map_entry(Parser& p) { return property_key_name(p) && ws(p) && p.lit(':') && ws(p) && expression(p); }
}  // namespace

bool map_literal(Parser& p) {
  return p.rule(Rule::map_literal, [&] {
    return p.lit('{') && ws(p) &&
           p.opt([&] { return map_entry(p) && ws(p) && p.star([&] { return p.lit(',') && ws(p) && map_entry(p); }); }) &&
           ws(p) && p.lit('}');
  });
}

namespace {
// One written constant at the position: a number, a string, true, false or
// null, found by the ends of the leaf rules the full grammar reads it with,
// in the same order (a float before an integer), so it is the leaf they
// would make. Gives that rule and the constant's end, or false with nothing
// changed and no attempt recorded.
bool constant_item_end(const Parser& p, Rule& rule, std::uint32_t& end) {
  const auto word = [&](Rule keyword) { return keyword_end(p, kKeywords[peg::rule_index(keyword)], p.pos); };
  const auto found = [&](Rule r, std::uint32_t e) {
    rule = r;
    end = e;
    return e != 0;
  };
  return found(Rule::exponent_decimal_real, exponent_real_end(p)) ||
         found(Rule::regular_decimal_real, regular_real_end(p)) || found(Rule::hex_integer, hex_end(p)) ||
         found(Rule::octal_integer, octal_end(p)) || found(Rule::decimal_integer, decimal_end(p)) ||
         found(Rule::string_double, string_end(p, '"')) || found(Rule::string_single, string_end(p, '\'')) ||
         found(Rule::TRUE, word(Rule::TRUE)) || found(Rule::FALSE, word(Rule::FALSE)) ||
         found(Rule::NULL_, word(Rule::NULL_));
}

// After "[" and its blanks: constant ("," constant)* "]". The items make
// one leaf, `constant_items`, from the first item's start to the last
// one's end, with no node and no remembered result per item: a long list
// of constants costs the parse tree nothing per item, and the lowering
// reads the items again from the leaf's text (`each_constant_item`).
// Anything else (another item form, an operator or postfix after an item,
// an empty list, a syntax error) fails here, having changed nothing, and
// the list is read by the full rule.
bool constant_items(Parser& p) {
  const std::uint32_t start = p.pos;
  for (;;) {
    Rule rule = Rule::EOI;
    std::uint32_t end = 0;
    if (!constant_item_end(p, rule, end)) break;
    p.pos = end;
    ws(p);
    if (p.lit(']')) {
      const std::uint32_t after = p.pos;
      p.pos = start;
      p.leaf(Rule::constant_items, true, end);
      p.pos = after;
      return true;
    }
    if (!p.lit(',')) break;
    ws(p);
  }
  p.pos = start;
  return false;
}

// The items of a list that is not only constants, or of any list in a
// look-ahead of a parse that records attempts.
bool general_items(Parser& p) {
  return p.opt([&] {
           return p.choice([&] { return pattern_comprehension(p); }, [&] { return list_comprehension(p); },
                           [&] {
                             return expression(p) && ws(p) &&
                                    p.star([&] { return p.lit(',') && ws(p) && expression(p); });
                           });
         }) &&
         ws(p) && p.lit(']');
}

// A parse that records attempts (to report a syntax error) must record
// what the full rule records, so it reads every list by the full rule; a
// list of constants then keeps the one leaf the parse without recording
// makes, so both parses build the same tree.
bool recorded_items(Parser& p) {
  if (p.look != peg::Lookahead::None) return general_items(p);
  const Parser::Mark m = p.mark();
  if (!constant_items(p)) return general_items(p);
  const std::uint32_t end = p.pos;
  const std::uint32_t leaf = p.pending.back();
  p.reset(m);
  if (!general_items(p)) return false;
  if (p.pos != end) return true;  // never: both read to the same bracket
  p.pending.resize(m.pending);
  p.pending.push_back(leaf);
  return true;
}
}  // namespace

bool list_literal(Parser& p) {
  return p.rule(Rule::list_literal, [&] {
    if (!(p.lit('[') && ws(p))) return false;
    if (p.mode != peg::Mode::NonAtomic) return general_items(p);
    if (p.tracking) return recorded_items(p);
    return constant_items(p) || general_items(p);
  });
}

bool each_constant_item(std::string_view text, std::uint32_t start, std::uint32_t end,
                        const std::function<bool(Rule, std::uint32_t, std::uint32_t)>& each) {
  // The items are read by the parse's own leaf rules, over the span alone:
  // each item ends where the parse found it ending, so the span's end
  // stands for what followed the last item. One idle parser per thread
  // serves every list (a list of pairs asks once per pair), pointed at the
  // span and put back as it was afterwards.
  thread_local util::PerThread<Parser> scanner;
  Parser& p = scanner.get(std::string_view(), false, 0, 0);
  const unsigned char* const was_s = p.s;
  const std::uint32_t was_n = p.n;
  const std::uint32_t was_pos = p.pos;
  const struct Restore {
    Parser& p;
    const unsigned char* s;
    std::uint32_t n;
    std::uint32_t pos;
    ~Restore() {
      p.s = s;
      p.n = n;
      p.pos = pos;
    }
  } restore{p, was_s, was_n, was_pos};
  const std::string_view span = text.substr(start, end - start);
  p.s = reinterpret_cast<const unsigned char*>(span.data());
  p.n = static_cast<std::uint32_t>(span.size());
  p.pos = 0;
  for (;;) {
    Rule rule = Rule::EOI;
    std::uint32_t item_end = 0;
    if (!constant_item_end(p, rule, item_end)) return false;
    if (!each(rule, start + p.pos, start + item_end)) return false;
    p.pos = item_end;
    if (p.pos >= p.n) return true;
    ws(p);
    if (!p.lit(',')) return false;
    ws(p);
  }
}

bool parameter(Parser& p) {
  return p.rule(Rule::parameter,
                [&] { return p.lit('$') && ws(p) && (symbolic_name(p) || decimal_integer(p)); });
}

}  // namespace zelk::parser::grammar
