#include "parser/statement_hints.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/pattern_condition.hpp"
#include "parser/parse.hpp"
#include "util/debug_text.hpp"

namespace zelk::parser {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The word that ends at `end` once blanks before it are skipped, and where
// it begins; an empty word when none stands there.
std::string_view word_before(std::string_view text, std::size_t& end) {
  while (end > 0 && is_blank(text[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && is_word_char(text[begin - 1])) --begin;
  const std::string_view word = text.substr(begin, end - begin);
  end = begin;
  return word;
}

// The word that begins at `begin`, lower-cased.
std::string lower_word_at(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return util::ascii_lower(text.substr(begin, end - begin));
}

// The end of a name written at `pos` (a word not beginning with a digit,
// or a name in backquotes); `pos` itself when none stands there.
std::size_t name_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '`') {
    const std::size_t close = text.find('`', pos + 1);
    return close == std::string_view::npos ? pos : close + 1;
  }
  if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') return pos;
  while (pos < text.size() && is_word_char(text[pos])) ++pos;
  return pos;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// Past the blanks and comments (`// ...` to the line's end, `/* ... */`)
// that begin at `pos`.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
  for (;;) {
    pos = skip_blanks(text, pos);
    if (text.substr(pos, 2) == "//") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t end = text.find("*/", pos + 2);
      if (end == std::string_view::npos) return pos;
      pos = end + 2;
    } else {
      return pos;
    }
  }
}

// Past the string literal whose quote stands at `pos` (a backslash escapes
// the character after it); npos when it does not close.
std::size_t string_end(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Past the backquoted name whose first backquote stands at `pos` (two
// backquotes inside stand for one); npos when it does not close.
std::size_t backquoted_end(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] != '`') continue;
    if (i + 1 < text.size() && text[i + 1] == '`') {
      ++i;
    } else {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The ")" that closes the "(" at `open`, brackets and braces inside closing
// in order, strings, backquoted names and comments skipped; npos when there
// is none.
std::size_t closing_parenthesis(std::string_view text, std::size_t open) {
  std::vector<char> closers;
  std::size_t i = open;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = c == '`' ? backquoted_end(text, i) : string_end(text, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '/' && (text.substr(i, 2) == "//" || text.substr(i, 2) == "/*")) {
      i = skip_blanks_and_comments(text, i);
      if (text.substr(i, 2) == "/*") return std::string_view::npos;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      closers.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (closers.empty() || closers.back() != c) return std::string_view::npos;
      closers.pop_back();
      if (closers.empty()) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

// The variable a LOAD CSV clause reads its rows into: the name after the
// first word AS from `pos` on (strings skipped); "row" when there is none.
std::string load_csv_variable(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\'' || c == '"') {
      pos = string_end(text, pos);
      if (pos == std::string_view::npos) break;
    } else if (is_word_char(c)) {
      const bool word_as = lower_word_at(text, pos) == "as";
      while (pos < text.size() && is_word_char(text[pos])) ++pos;
      if (word_as) {
        const std::size_t name = skip_blanks_and_comments(text, pos);
        const std::size_t end = name < text.size() && text[name] == '`' ? backquoted_end(text, name)
                                                                        : name_end(text, name);
        if (end != std::string_view::npos && end > name) return std::string(text.substr(name, end - name));
        break;
      }
    } else {
      ++pos;
    }
  }
  return "row";
}

// How many calls of filter or extract before the error position are tried,
// nearest first, and how many statements are parsed with one of them
// written as a list comprehension.
constexpr int kListCallsTried = 8;
constexpr int kListStatementsTried = 3;

// Whether the statement, with the parentheses [open, close] of the call
// whose name begins at `name` written as the brackets of a list
// comprehension, parses or fails only past the closing bracket.
bool accepted_as_comprehension(std::string_view text, std::size_t name, std::size_t open, std::size_t close,
                               std::uintptr_t floor) {
  std::string rewritten;
  rewritten.reserve(text.size());
  rewritten.append(text.substr(0, name));
  rewritten.push_back('[');
  rewritten.append(text.substr(open + 1, close - open - 1));
  rewritten.push_back(']');
  const std::size_t rewritten_end = rewritten.size();
  rewritten.append(text.substr(close + 1));
  return parses_past(rewritten, rewritten_end, floor);
}

std::string find_list_function_hint(std::string_view text, std::size_t error_pos, std::uintptr_t floor) {
  // The calls `filter (` and `extract (` that open before the error, as
  // (name, parenthesis) pairs; a name after "." or "$" is a key or a
  // parameter.
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  for (std::size_t i = 0; i < error_pos && i < text.size(); ++i) {
    if (!is_word_char(text[i]) || (i > 0 && (is_word_char(text[i - 1]) || text[i - 1] == '.' ||
                                             text[i - 1] == '$' || text[i - 1] == '`'))) {
      continue;
    }
    const std::string word = lower_word_at(text, i);
    if (word != "filter" && word != "extract") continue;
    const std::size_t open = skip_blanks(text, i + word.size());
    if (open < error_pos && text[open] == '(') calls.emplace_back(i, open);
  }
  int tried = 0;
  int parsed = 0;
  for (auto it = calls.rbegin(); it != calls.rend() && tried < kListCallsTried && parsed < kListStatementsTried;
       ++it, ++tried) {
    const auto [name, open] = *it;
    const std::size_t close = closing_parenthesis(text, open);
    if (close == std::string_view::npos || close < error_pos) continue;
    ++parsed;
    if (!accepted_as_comprehension(text, name, open, close, floor)) continue;
    const std::string function = lower_word_at(text, name);
    return "; `" + function + "(...)` is not supported: write a list comprehension `[" +
           ast::shown_pattern(text.substr(open + 1, close - open - 1)) + "]`";
  }
  return {};
}

// Reads a statement piece by piece, blanks and comments skipped before
// each piece; a piece that is not there leaves the position as it was.
class FormReader {
 public:
  explicit FormReader(std::string_view text) : text_(text) {}

  // The word `word` (lower case) written in any letter case.
  bool keyword(std::string_view word) {
    const std::size_t at = skip_blanks_and_comments(text_, at_);
    if (lower_word_at(text_, at) != word) return false;
    at_ = at + word.size();
    return true;
  }
  // The word `word` when `mark` follows it; the mark is left to read.
  bool keyword_before(std::string_view word, std::string_view mark) {
    const std::size_t was = at_;
    if (keyword(word) && next_is(mark)) return true;
    at_ = was;
    return false;
  }
  bool next_is(std::string_view mark) const {
    return text_.substr(skip_blanks_and_comments(text_, at_), mark.size()) == mark;
  }
  bool punct(std::string_view mark) {
    if (!next_is(mark)) return false;
    at_ = skip_blanks_and_comments(text_, at_) + mark.size();
    return true;
  }
  // A name as written: a word not beginning with a digit, a backquoted
  // name or a parameter.
  std::optional<std::string_view> name() {
    const std::size_t at = skip_blanks_and_comments(text_, at_);
    std::size_t end = at;
    if (at < text_.size() && text_[at] == '`') {
      end = backquoted_end(text_, at);
      if (end == std::string_view::npos) return std::nullopt;
    } else if (at < text_.size() && text_[at] == '$') {
      end = name_end(text_, at + 1);
      if (end == at + 1) return std::nullopt;
    } else {
      end = name_end(text_, at);
    }
    if (end == at) return std::nullopt;
    at_ = end;
    return text_.substr(at, end - at);
  }
  // `variable.key`, given back without blanks.
  std::optional<std::string> property() {
    const std::size_t was = at_;
    const std::optional<std::string_view> variable = name();
    if (variable && punct(".")) {
      if (const std::optional<std::string_view> key = name()) return std::string(*variable) + "." + std::string(*key);
    }
    at_ = was;
    return std::nullopt;
  }
  // The rest of the statement, without the blanks and the ";" that end it;
  // empty when nothing else stands there.
  std::string_view rest() const {
    const std::size_t from = skip_blanks_and_comments(text_, at_);
    std::size_t to = text_.size();
    while (to > from && is_blank(text_[to - 1])) --to;
    if (to > from && text_[to - 1] == ';') --to;
    while (to > from && is_blank(text_[to - 1])) --to;
    return text_.substr(from, to - from);
  }
  bool at_end() const { return rest().empty(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A name as the catalogue keeps it: without the backquotes of a quoted
// name, two backquotes inside standing for one.
std::string unquoted(std::string_view name) {
  if (name.size() < 2 || name.front() != '`') return std::string(name);
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    out.push_back(name[i]);
    if (name[i] == '`') ++i;
  }
  return out;
}

// `['a', 'b']`: the names as a list of string literals.
std::string string_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const std::string& name : names) {
    if (out.size() > 1) out += ", ";
    out += '\'';
    for (const char c : name) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    out += '\'';
  }
  return out + "]";
}

// What an older schema form names: its pattern as the current form writes
// it, the label or type, and the properties as the catalogue keeps them.
struct OlderScope {
  std::string pattern;  // `(n:City)`, `()-[r:T]-()`
  std::string label;
  std::vector<std::string> keys;
};

// `(v:Label)`, or `()-[v:TYPE]-()` with `<-` or `->` if written.
bool older_pattern(FormReader& in, OlderScope& scope) {
  if (!in.punct("(")) return false;
  if (in.punct(")")) {
    const bool from_right = in.punct("<-");
    if (!from_right && !in.punct("-")) return false;
    if (!in.punct("[")) return false;
    const std::optional<std::string_view> variable = in.name();
    if (!variable || !in.punct(":")) return false;
    const std::optional<std::string_view> type = in.name();
    if (!type || !in.punct("]")) return false;
    const bool to_right = !from_right && in.punct("->");
    if (!to_right && !in.punct("-")) return false;
    if (!in.punct("(") || !in.punct(")")) return false;
    scope.pattern = "()-[" + std::string(*variable) + ":" + std::string(*type) + (to_right ? "]->()" : "]-()");
    scope.label = unquoted(*type);
    return true;
  }
  const std::optional<std::string_view> variable = in.name();
  if (!variable || !in.punct(":")) return false;
  const std::optional<std::string_view> label = in.name();
  if (!label || !in.punct(")")) return false;
  scope.pattern = "(" + std::string(*variable) + ":" + std::string(*label) + ")";
  scope.label = unquoted(*label);
  return true;
}

// `v.p`, or `(v.a, v.b)` when `group`; the properties as written.
std::optional<std::string> older_properties(FormReader& in, OlderScope& scope, bool group) {
  std::string written;
  do {
    std::optional<std::string> property = in.property();
    if (!property) return std::nullopt;
    if (!written.empty()) written += ", ";
    written += *property;
    scope.keys.push_back(unquoted(property->substr(property->find('.') + 1)));
  } while (group && in.punct(","));
  if (group) {
    if (!in.punct(")")) return std::nullopt;
    return "(" + written + ")";
  }
  return written;
}

// After ASSERT: `exists(v.p)`, which the current form writes `v.p IS NOT
// NULL`, or the properties and `IS ...` as written. The requirement as the
// current form writes it, from the properties on.
std::optional<std::string> older_requirement(FormReader& in, OlderScope& scope) {
  if (in.keyword_before("exists", "(")) {
    in.punct("(");
    std::optional<std::string> property = older_properties(in, scope, false);
    if (!property || !in.punct(")")) return std::nullopt;
    return *property + " IS NOT NULL" + (in.at_end() ? "" : " " + std::string(in.rest()));
  }
  const bool group = in.punct("(");
  std::optional<std::string> properties = older_properties(in, scope, group);
  if (!properties) return std::nullopt;
  FormReader is = in;
  if (!is.keyword("is")) return std::nullopt;
  return *properties + " " + std::string(in.rest());
}

// `[name] [IF NOT EXISTS] ON`, with `mark` after ON: the name as written
// (empty when none is) and whether IF NOT EXISTS was; false when the
// statement goes on otherwise.
bool older_head(FormReader& in, std::string_view mark, std::string& name, bool& if_not_exists) {
  for (int piece = 0; piece < 3; ++piece) {
    if (in.keyword_before("on", mark)) return true;
    if (!if_not_exists && in.keyword("if")) {
      if (!in.keyword("not") || !in.keyword("exists")) return false;
      if_not_exists = true;
    } else if (name.empty() && !if_not_exists) {
      const std::optional<std::string_view> written = in.name();
      if (!written) return false;
      name = *written;
    } else {
      return false;
    }
  }
  return false;
}

// After CREATE CONSTRAINT: the form to write, or the form's outline when
// the rest is not read.
std::string older_create_constraint(FormReader in) {
  std::string name;
  bool if_not_exists = false;
  if (!older_head(in, "(", name, if_not_exists)) return {};
  const std::string head = "; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write `CREATE CONSTRAINT " +
                           (name.empty() ? "name" : name) + (if_not_exists ? " IF NOT EXISTS" : "") + " FOR ";
  const std::string chosen = name.empty() ? ", with a name of your choice" : "";
  OlderScope scope;
  std::optional<std::string> requirement;
  if (older_pattern(in, scope) && in.keyword("assert")) requirement = older_requirement(in, scope);
  if (!requirement) {
    return head + "(n:Label) REQUIRE n.property IS UNIQUE`" + chosen +
           " (`IS NOT NULL` for `exists(n.property)`, `IS NODE KEY` for a key)";
  }
  return head + scope.pattern + " REQUIRE " + *requirement + "`" + chosen;
}

// `:Label(p, ...)` up to the statement's end: the label and the keys as
// written.
bool older_index_scope(FormReader& in, std::string_view& label, std::vector<std::string_view>& keys) {
  if (!in.punct(":")) return false;
  const std::optional<std::string_view> name = in.name();
  if (!name || !in.punct("(")) return false;
  label = *name;
  do {
    const std::optional<std::string_view> key = in.name();
    if (!key) return false;
    keys.push_back(*key);
  } while (in.punct(","));
  return in.punct(")") && in.at_end();
}

// After CREATE [kind] INDEX.
std::string older_create_index(FormReader in, std::string_view kind) {
  std::string name;
  bool if_not_exists = false;
  if (!older_head(in, ":", name, if_not_exists)) return {};
  const std::string head = "; `ON :Label(property)` is the older form of CREATE INDEX: write `CREATE " +
                           std::string(kind) + "INDEX " + (name.empty() ? "name" : name) +
                           (if_not_exists ? " IF NOT EXISTS" : "") + " FOR (n:";
  const std::string chosen = name.empty() ? ", with a name of your choice or none" : "";
  std::string_view label;
  std::vector<std::string_view> keys;
  if (!older_index_scope(in, label, keys)) return head + "Label) ON (n.property)`" + chosen;
  std::string properties;
  for (const std::string_view key : keys) properties += (properties.empty() ? "n." : ", n.") + std::string(key);
  return head + std::string(label) + ") ON (" + properties + ")`" + chosen;
}

// After DROP INDEX: `ON :Label(p, ...)`.
std::string older_drop_index(FormReader in) {
  if (!in.keyword_before("on", ":")) return {};
  const std::string hint = "; `DROP INDEX ON :Label(property)` is the older form: an index is dropped by its "
                           "name, `DROP INDEX name`; ";
  std::string_view label;
  std::vector<std::string_view> written;
  if (!older_index_scope(in, label, written)) return hint + "`SHOW INDEXES` lists the names";
  std::vector<std::string> keys;
  for (const std::string_view key : written) keys.push_back(unquoted(key));
  return hint + "`SHOW INDEXES YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = " +
         string_list({unquoted(label)}) + " AND properties = " + string_list(keys) + "` gives the name of this one";
}

// After DROP CONSTRAINT: `ON pattern ASSERT requirement`.
std::string older_drop_constraint(FormReader in) {
  if (!in.keyword_before("on", "(")) return {};
  const std::string hint = "; `DROP CONSTRAINT ON ... ASSERT` is the older form: a constraint is dropped by its "
                           "name, `DROP CONSTRAINT name`; ";
  OlderScope scope;
  if (!older_pattern(in, scope) || !in.keyword("assert") || !older_requirement(in, scope)) {
    return hint + "`SHOW CONSTRAINTS` lists the names";
  }
  return hint + "`SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = " +
         string_list({scope.label}) + " AND properties = " + string_list(scope.keys) +
         "` gives the name of this one";
}

// The index kinds as CREATE reads them, and as the form to write shows them.
constexpr std::pair<std::string_view, std::string_view> kIndexKinds[] = {
    {"range", "RANGE "}, {"text", "TEXT "},         {"point", "POINT "},
    {"lookup", "LOOKUP "}, {"fulltext", "FULLTEXT "}, {"vector", "VECTOR "}};

}  // namespace

std::string constraint_name_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  const std::string at = lower_word_at(text, error_pos);
  if (at != "for" && at != "if") return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "constraint" ||
      util::ascii_lower(word_before(text, before)) != "create") {
    return {};
  }
  return "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`";
}

std::string index_property_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "on") return {};
  // variable "." key, as `ON (variable.key)` takes it inside.
  const std::size_t variable_end = name_end(text, error_pos);
  if (variable_end == error_pos) return {};
  const std::size_t dot = skip_blanks(text, variable_end);
  if (dot >= text.size() || text[dot] != '.') return {};
  const std::size_t key = skip_blanks(text, dot + 1);
  std::size_t key_end = name_end(text, key);
  if (key_end == key) return {};
  // Further properties after commas belong in the same parentheses.
  for (;;) {
    const std::size_t comma = skip_blanks(text, key_end);
    if (comma >= text.size() || text[comma] != ',') break;
    const std::size_t next = skip_blanks(text, comma + 1);
    const std::size_t next_variable_end = name_end(text, next);
    const std::size_t next_dot = skip_blanks(text, next_variable_end);
    if (next_variable_end == next || next_dot >= text.size() || text[next_dot] != '.') break;
    const std::size_t next_key = skip_blanks(text, next_dot + 1);
    const std::size_t next_key_end = name_end(text, next_key);
    if (next_key_end == next_key) break;
    key_end = next_key_end;
  }
  const std::size_t first = skip_blanks_and_comments(text, 0);
  if (lower_word_at(text, first) != "create") return {};
  const bool fulltext = lower_word_at(text, skip_blanks(text, name_end(text, first))) == "fulltext";
  const std::string properties(text.substr(error_pos, key_end - error_pos));
  if (fulltext) {
    return "; the indexed properties go in brackets after EACH: `ON EACH [" + properties + "]`";
  }
  const bool several = properties.find(',') != std::string::npos;
  return std::string(several ? "; the indexed properties go" : "; the indexed property goes") +
         " in parentheses: `ON (" + properties + ")`";
}

std::string explain_profile_hint(std::string_view text, std::size_t error_pos) {
  const std::size_t first = skip_blanks_and_comments(text, 0);
  if (error_pos != first) return {};
  const std::string word = lower_word_at(text, first);
  if (word != "explain" && word != "profile") return {};
  return "; EXPLAIN and PROFILE are not part of a statement: call `db.explain(query)` for the plan without "
         "running it, or `db.profile(query)` to run it and get the plan with its per-operator metrics";
}

std::string load_csv_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size() || lower_word_at(text, error_pos) != "load") return {};
  const std::size_t csv = skip_blanks_and_comments(text, error_pos + 4);
  if (lower_word_at(text, csv) != "csv") return {};
  const std::size_t after = skip_blanks_and_comments(text, csv + 3);
  const bool headers = lower_word_at(text, after) == "with";  // WITH HEADERS: rows are maps
  return std::string("; LOAD CSV is not supported: read the file in Python (") +
         (headers ? "`csv.DictReader`" : "`csv.reader`") + ") and pass its rows as a parameter to `UNWIND $rows AS " +
         load_csv_variable(text, after) + " ...`";
}

std::string call_in_transactions_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size() || lower_word_at(text, error_pos) != "in") return {};
  // Back past blanks and block comments to the subquery's "}".
  std::size_t before = error_pos;
  for (;;) {
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before < 4 || text.substr(before - 2, 2) != "*/") break;
    const std::size_t open = text.rfind("/*", before - 4);
    if (open == std::string_view::npos) return {};
    before = open;
  }
  if (before == 0 || text[before - 1] != '}') return {};
  // IN [n | $n] [CONCURRENT] TRANSACTIONS
  std::size_t at = skip_blanks_and_comments(text, error_pos + 2);
  if (at < text.size() && text[at] == '$') at = name_end(text, skip_blanks(text, at + 1));
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  at = skip_blanks_and_comments(text, at);
  if (lower_word_at(text, at) == "concurrent") at = skip_blanks_and_comments(text, at + 10);
  if (lower_word_at(text, at) != "transactions") return {};
  return "; `CALL { ... } IN TRANSACTIONS` is not supported: run each batch as a statement of its own, or all "
         "of them as one transaction from Python with `db.transaction([...])`";
}

std::string lookup_function_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  const std::string word = lower_word_at(text, error_pos);
  if (word != "labels" && word != "type") return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "each") return {};
  const std::size_t open = skip_blanks(text, error_pos + word.size());
  if (open >= text.size() || text[open] != '(') return {};
  const std::size_t variable = skip_blanks(text, open + 1);
  const std::size_t variable_end = variable < text.size() && text[variable] == '`'
                                       ? backquoted_end(text, variable)
                                       : name_end(text, variable);
  const bool labels = word == "labels";
  std::string form = labels ? "node.labels(" : "edge.type(";
  if (variable_end != std::string_view::npos && variable_end > variable) {
    form += text.substr(variable, variable_end - variable);
  } else {
    form += labels ? "n" : "r";
  }
  form += ')';
  return std::string(labels ? "; a LOOKUP index reads a node's labels with `" : "; a LOOKUP index reads a relationship's type with `") +
         form + "`: write `ON EACH " + form + "`";
}

std::string list_function_hint(std::string_view text, std::size_t error_pos, std::uintptr_t stack_floor) {
  try {
    return find_list_function_hint(text, error_pos, stack_floor);
  } catch (const std::bad_alloc&) {
    return {};  // the error is reported without its hint
  }
}

std::string older_schema_form_hint(std::string_view text) {
  try {
    FormReader in(text);
    if (in.keyword("create")) {
      if (in.keyword("constraint")) return older_create_constraint(in);
      std::string_view kind;
      for (const auto& [word, shown] : kIndexKinds) {
        if (in.keyword(word)) {
          kind = shown;
          break;
        }
      }
      if (in.keyword("index")) return older_create_index(in, kind);
    } else if (in.keyword("drop")) {
      if (in.keyword("index")) return older_drop_index(in);
      if (in.keyword("constraint")) return older_drop_constraint(in);
    }
    return {};
  } catch (const std::bad_alloc&) {
    return {};  // the error is reported without its hint
  }
}

}  // namespace zelk::parser
