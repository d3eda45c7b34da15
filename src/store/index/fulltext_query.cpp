#include "store/index/fulltext_query.hpp"

#include <optional>
#include <utility>

#include "util/white_space.hpp"

namespace zelk::store {

namespace {

constexpr std::string_view kWhatAQueryHolds =
    "; a full-text query holds words (all must match), prefixes (`graph*`), `OR`, `AND`, `NOT`, a leading "
    "`-` (must not match) or `+` (must match), and parentheses";

std::unexpected<std::string> refuse(std::string what) {
  return std::unexpected("full-text query " + std::move(what) + std::string(kWhatAQueryHolds));
}

// How a word or a group is written: plain (joined to its neighbours by AND
// and OR), required (`+`) or excluded (`-`, `!`, `NOT`).
enum class Mode : std::uint8_t { Plain, Required, Excluded };

struct Token {
  // Not: NOT, or a `-` or `!` standing alone; Plus: a `+` standing alone.
  enum class Kind : std::uint8_t { Word, Open, Close, And, Or, Not, Plus };
  Token(Kind k, std::string_view t, Mode m = Mode::Plain, std::vector<AnalyzedTerm> ts = {})
      : kind(k), text(t), mode(m), terms(std::move(ts)) {}
  Kind kind;
  std::string_view text;            // as written, for messages
  Mode mode = Mode::Plain;          // Word, Open: the modifier written before it
  std::vector<AnalyzedTerm> terms;  // Word
};

// The byte length of the Unicode White_Space character at text[i] (0 when
// another character stands there): any blank separates words and
// operators, a no-break or ideographic space pasted from a document as
// much as an ASCII space.
std::size_t blank_at(std::string_view text, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return util::is_white_space(b) ? 1 : 0;
  std::size_t next = i;
  return util::is_white_space(next_text_code_point(text, next)) ? next - i : 0;
}
bool ends_chunk(std::string_view text, std::size_t i) noexcept {
  const char c = text[i];
  return c == '(' || c == ')' || c == '"' || blank_at(text, i) != 0;
}
bool is_modifier(char c) noexcept { return c == '-' || c == '+' || c == '!'; }
Mode mode_of(char modifier) noexcept { return modifier == '+' ? Mode::Required : Mode::Excluded; }

// The words of `text` as written, one blank apart: what the index reads
// of the text, so searching them finds it. The operator words stay words
// there, so they are shown in lower case, which the index reads alike.
std::string words_of(std::string_view text) {
  std::string out;
  std::size_t start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    const std::string_view word = text.substr(start, end - start);
    if (!out.empty()) out += ' ';
    if (word == "AND" || word == "OR" || word == "NOT") {
      for (const char c : word) out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += word;
    }
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (is_term_character(next_text_code_point(text, i))) {
      if (start == std::string_view::npos) start = at;
    } else {
      flush(at);
    }
  }
  flush(text.size());
  return out;
}

// How to search the text of a refused word itself: its words, after the
// `-`, `+` or `!` written before it (a group when they are several).
std::string search_the_text(std::string_view chunk) {
  const bool modified = chunk.size() > 1 && is_modifier(chunk[0]);
  const std::string words = words_of(modified ? chunk.substr(1) : chunk);
  if (words.empty()) return "; leave it out: it holds no word";
  std::string written = modified ? std::string(1, chunk[0]) : std::string();
  const bool several = words.find(' ') != std::string::npos;
  written += modified && several ? "(" + words + ")" : words;
  return "; to search the text itself, write `" + written + "`";
}

// The refusal of syntax other full-text engines read and this index cannot
// answer, found in one word as written: a boost (`graph^2`), a field
// (`title:graph`, and so any `:` after a letter or digit, `10:30` too), the
// one-character wildcard `?` wherever it stands, a `*` that does not end a
// word (`gr*ph`, `*graph`), or fuzzy matching (`graph~`, `grahp~2`). Read
// as separators these would silently match something else. Each refusal
// says what it found and how to search the text itself.
std::optional<std::string> unsupported_syntax(std::string_view chunk) {
  const std::string word = "`" + std::string(chunk) + "`";
  bool after_term = false;
  bool after_star = false;
  for (std::size_t i = 0; i < chunk.size();) {
    const char c = chunk[i];
    const char32_t cp = next_text_code_point(chunk, i);
    const bool term = is_term_character(cp);
    std::string found;
    if (c == '^') {
      found = "cannot weigh a word (" + word + "): every word counts alike";
    } else if (c == '~') {
      found = "cannot match a word fuzzily (" + word + "): a word matches as written, or as a prefix";
    } else if (c == ':' && after_term) {
      found = "has a `:` after a word (" + word +
              "), which names a field in other query syntaxes: this index has no fields, it searches every "
              "property it covers";
    } else if (c == '?') {
      found = "cannot match " + (chunk == "?" ? std::string("`?`") : "`?` (in " + word + ")") +
              ", which stands for any one character: the index matches whole words, and prefixes written with "
              "`*` at their end";
    } else if (term && after_star) {
      found = "cannot match a `*` that does not end a word (" + word +
              "): only a `*` at the end of a word matches, as a prefix";
    }
    if (!found.empty()) return found + search_the_text(chunk);
    after_star = c == '*';
    after_term = term;
  }
  return std::nullopt;
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (const std::size_t blank = blank_at(text, i)) {
      i += blank;
    } else if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::string_view phrase =
          text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i + 1);
      const std::string words = words_of(phrase);
      return refuse("cannot match the phrase `" + std::string(phrase) + "`: the index keeps no word positions" +
                    (words.empty() ? std::string("; it holds no word")
                                   : "; to find what holds all its words, write them without quotes: `" + words +
                                         "`"));
    } else if (c == '(' || c == ')') {
      out.emplace_back(Token{c == '(' ? Token::Kind::Open : Token::Kind::Close, text.substr(i, 1)});
      ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && !ends_chunk(text, end)) ++end;
      const std::string_view chunk = text.substr(i, end - i);
      i = end;
      if (chunk == "AND" || chunk == "&&") {
        out.emplace_back(Token{Token::Kind::And, chunk});
      } else if (chunk == "OR" || chunk == "||") {
        out.emplace_back(Token{Token::Kind::Or, chunk});
      } else if (chunk == "NOT") {
        out.emplace_back(Token{Token::Kind::Not, chunk});
      } else if (chunk.size() == 1 && is_modifier(chunk[0]) && end < text.size() && text[end] == '(') {
        out.emplace_back(Token{Token::Kind::Open, text.substr(end - 1, 2), mode_of(chunk[0])});
        i = end + 1;
      } else if (chunk.size() == 1 && is_modifier(chunk[0])) {
        // Apart from its word, a modifier is an operator on the next word or
        // group, as NOT is.
        out.emplace_back(Token{chunk[0] == '+' ? Token::Kind::Plus : Token::Kind::Not, chunk});
      } else {
        if (auto refusal = unsupported_syntax(chunk)) return refuse(std::move(*refusal));
        const bool modified = chunk.size() > 1 && is_modifier(chunk[0]);
        std::vector<AnalyzedTerm> terms = analyze(modified ? chunk.substr(1) : chunk, true);
        // Punctuation alone adds nothing.
        if (terms.empty()) continue;
        out.emplace_back(Token{Token::Kind::Word, chunk, modified ? mode_of(chunk[0]) : Mode::Plain, std::move(terms)});
      }
    }
  }
  return out;
}

// A word or a group and how it was written.
struct Item {
  FulltextQueryNode node;
  Mode mode = Mode::Plain;
};

// The parts of a group (the whole query, or what one pair of parentheses
// holds): the plain words of each alternative between ORs, and the words
// and groups written as required or excluded, which hold for the whole
// group whichever alternative they stand in.
struct Group {
  std::vector<std::vector<FulltextQueryNode>> alternatives;  // only those with plain words
  std::vector<FulltextQueryNode> required;
  std::vector<FulltextQueryNode> excluded;
};

FulltextQueryNode all_of(std::vector<FulltextQueryNode> required, std::vector<FulltextQueryNode> excluded) {
  if (excluded.empty() && required.size() == 1) return std::move(required.front());
  FulltextQueryNode node;
  node.kind = FulltextQueryNode::Kind::All;
  node.required = std::move(required);
  node.excluded = std::move(excluded);
  return node;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::expected<FulltextQuery, std::string> parse() {
    auto root = group(0);
    if (!root) return std::unexpected(std::move(root.error()));
    if (at_end()) return FulltextQuery{std::move(*root)};
    return refuse("has an unmatched `)`");
  }

 private:
  bool at_end() const noexcept { return at_ == tokens_.size(); }
  bool next_is(Token::Kind kind) const noexcept { return !at_end() && tokens_[at_].kind == kind; }

  using Node = std::optional<FulltextQueryNode>;

  // Alternatives joined by OR, up to a ")" or the end. What the group
  // matches: the entities that match one of its alternatives of plain
  // words (or any, when no alternative has one) and every required word,
  // less those that match an excluded word.
  std::expected<Node, std::string> group(int depth) {
    Group parts;
    bool after_or = false;
    std::string_view or_text;
    while (true) {
      auto held = alternative(depth, parts);
      if (!held) return std::unexpected(std::move(held.error()));
      if (!*held && (after_or || next_is(Token::Kind::Or))) {
        return refuse("has `" + std::string(after_or ? or_text : tokens_[at_].text) +
                      "` without a term on each side");
      }
      if (!next_is(Token::Kind::Or)) break;
      or_text = tokens_[at_++].text;
      after_or = true;
    }
    std::vector<FulltextQueryNode> required;
    if (parts.alternatives.size() == 1) {
      required = std::move(parts.alternatives.front());
    } else if (parts.alternatives.size() > 1) {
      FulltextQueryNode any;
      any.kind = FulltextQueryNode::Kind::Any;
      for (auto& words : parts.alternatives) any.required.push_back(all_of(std::move(words), {}));
      required.push_back(std::move(any));
    }
    for (FulltextQueryNode& node : parts.required) required.push_back(std::move(node));
    if (required.empty() && parts.excluded.empty()) return Node();
    if (required.empty()) {
      return refuse("excludes terms but requires none: beside `-word` or `NOT word` give a word that must match");
    }
    return Node(all_of(std::move(required), std::move(parts.excluded)));
  }

  // Items joined by AND or a blank, up to an OR, a ")" or the end: the plain
  // ones form an alternative of `parts`, the others join its required and
  // excluded lists. Whether it held any item.
  std::expected<bool, std::string> alternative(int depth, Group& parts) {
    std::vector<FulltextQueryNode> plain;
    bool held = false;
    std::string_view pending_and;
    while (!at_end() && !next_is(Token::Kind::Or) && !next_is(Token::Kind::Close)) {
      if (next_is(Token::Kind::And)) {
        if (!held || !pending_and.empty()) break;
        pending_and = tokens_[at_++].text;
        continue;
      }
      auto item = unary(depth);
      if (!item) return std::unexpected(std::move(item.error()));
      switch (item->mode) {
        case Mode::Plain: plain.push_back(std::move(item->node)); break;
        case Mode::Required: parts.required.push_back(std::move(item->node)); break;
        case Mode::Excluded: parts.excluded.push_back(std::move(item->node)); break;
      }
      held = true;
      pending_and = {};
    }
    if (!pending_and.empty() || next_is(Token::Kind::And)) {
      return refuse("has `" + std::string(pending_and.empty() ? tokens_[at_].text : pending_and) +
                    "` without a term on each side");
    }
    if (!plain.empty()) parts.alternatives.push_back(std::move(plain));
    return held;
  }

  // A word or a group, after any number of NOT, `-`, `!` and `+` written
  // apart from it (applied from the nearest outward, without recursion).
  std::expected<Item, std::string> unary(int depth) {
    const std::size_t first_operator = at_;
    while (next_is(Token::Kind::Not) || next_is(Token::Kind::Plus)) ++at_;
    const std::size_t operators_end = at_;
    if (at_end() || !(next_is(Token::Kind::Word) || next_is(Token::Kind::Open))) {
      if (operators_end > first_operator) {
        return refuse("has `" + std::string(tokens_[operators_end - 1].text) + "` without a term after it");
      }
      // alternative() never hands over OR, AND or ")".
      return refuse("has a misplaced `" + std::string(tokens_[at_++].text) + "`");
    }
    auto item = operand(depth);
    if (!item) return item;
    for (std::size_t op = operators_end; op-- > first_operator;) {
      const Token& token = tokens_[op];
      if (item->mode == Mode::Excluded) {
        return refuse("has `" + std::string(token.text) + "` before a term that is already excluded");
      }
      item->mode = token.kind == Token::Kind::Plus ? Mode::Required : Mode::Excluded;
    }
    return item;
  }

  // A word, or a parenthesised group.
  std::expected<Item, std::string> operand(int depth) {
    Token& token = tokens_[at_++];
    if (token.kind == Token::Kind::Word) {
      Item item;
      item.node.terms = std::move(token.terms);
      item.mode = token.mode;
      return item;
    }
    if (depth >= kMaxFulltextQueryDepth) {
      return refuse("nests parentheses deeper than " + std::to_string(kMaxFulltextQueryDepth));
    }
    auto inner = group(depth + 1);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (!next_is(Token::Kind::Close)) return refuse("has an unmatched `(`");
    ++at_;
    if (!*inner) return refuse("has parentheses without a term inside");
    return Item{std::move(**inner), token.mode};
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<FulltextQuery, std::string> parse_fulltext_query(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // A text without a word, an operator or a parenthesis (blank, "*",
  // punctuation) would match nothing whatever the index holds.
  if (tokens->empty()) {
    return refuse(text.find('*') == std::string_view::npos
                      ? "holds no word"
                      : "holds no word: a `*` makes a prefix of the word it ends (`graph*`) and matches nothing "
                        "alone; to list what the index covers, match its labels or relationship types instead");
  }
  return Parser(std::move(*tokens)).parse();
}

}  // namespace zelk::store
