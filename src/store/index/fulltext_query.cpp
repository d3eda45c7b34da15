#include "store/index/fulltext_query.hpp"

#include <utility>

namespace zelk::store {

namespace {

constexpr std::string_view kWhatAQueryHolds =
    "; a full-text query holds words (all must match), prefixes (`graph*`), `OR`, `AND`, `NOT`, a leading "
    "`-` (must not match) or `+` (must match), and parentheses";

std::unexpected<std::string> refuse(std::string what) {
  return std::unexpected("full-text query " + std::move(what) + std::string(kWhatAQueryHolds));
}

struct Token {
  enum class Kind : std::uint8_t { Word, Open, Close, And, Or, Not };
  Token(Kind k, std::string_view t, bool ex = false, std::vector<AnalyzedTerm> ts = {})
      : kind(k), text(t), excluded(ex), terms(std::move(ts)) {}
  Kind kind;
  std::string_view text;            // as written, for messages
  bool excluded = false;            // Word, Open: written after "-" or "!"
  std::vector<AnalyzedTerm> terms;  // Word
};

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool ends_chunk(char c) noexcept { return is_blank(c) || c == '(' || c == ')' || c == '"'; }
bool is_modifier(char c) noexcept { return c == '-' || c == '+' || c == '!'; }

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_blank(c)) {
      ++i;
    } else if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::string_view phrase =
          text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i + 1);
      return refuse("cannot match the phrase `" + std::string(phrase) +
                    "`: the index keeps no word positions");
    } else if (c == '(' || c == ')') {
      out.emplace_back(Token{c == '(' ? Token::Kind::Open : Token::Kind::Close, text.substr(i, 1)});
      ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && !ends_chunk(text[end])) ++end;
      const std::string_view chunk = text.substr(i, end - i);
      i = end;
      if (chunk == "AND" || chunk == "&&") {
        out.emplace_back(Token{Token::Kind::And, chunk});
      } else if (chunk == "OR" || chunk == "||") {
        out.emplace_back(Token{Token::Kind::Or, chunk});
      } else if (chunk == "NOT") {
        out.emplace_back(Token{Token::Kind::Not, chunk});
      } else if (chunk.size() == 1 && is_modifier(chunk[0]) && end < text.size() && text[end] == '(') {
        out.emplace_back(Token{Token::Kind::Open, text.substr(end - 1, 2), chunk[0] != '+'});
        i = end + 1;
      } else {
        const bool modified = chunk.size() > 1 && is_modifier(chunk[0]);
        std::vector<AnalyzedTerm> terms = analyze(modified ? chunk.substr(1) : chunk, true);
        // Punctuation alone adds nothing.
        if (terms.empty()) continue;
        out.emplace_back(Token{Token::Kind::Word, chunk, modified && chunk[0] != '+', std::move(terms)});
      }
    }
  }
  return out;
}

// A node and whether it was written as one that must not match.
struct Item {
  FulltextQueryNode node;
  bool excluded = false;
};

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::expected<FulltextQuery, std::string> parse() {
    auto root = any(0);
    if (!root) return std::unexpected(std::move(root.error()));
    if (at_end()) return FulltextQuery{std::move(*root)};
    return refuse("has an unmatched `)`");
  }

 private:
  bool at_end() const noexcept { return at_ == tokens_.size(); }
  bool next_is(Token::Kind kind) const noexcept { return !at_end() && tokens_[at_].kind == kind; }

  using Node = std::optional<FulltextQueryNode>;

  // Groups joined by OR.
  std::expected<Node, std::string> any(int depth) {
    std::vector<FulltextQueryNode> options;
    bool after_or = false;
    std::string_view or_text;
    while (true) {
      auto group = all(depth);
      if (!group) return std::unexpected(std::move(group.error()));
      if (!*group && (after_or || next_is(Token::Kind::Or))) {
        return refuse("has `" + std::string(after_or ? or_text : tokens_[at_].text) +
                      "` without a term on each side");
      }
      if (*group) options.push_back(std::move(**group));
      if (!next_is(Token::Kind::Or)) break;
      or_text = tokens_[at_++].text;
      after_or = true;
    }
    if (options.empty()) return Node();
    if (options.size() == 1) return Node(std::move(options.front()));
    FulltextQueryNode node;
    node.kind = FulltextQueryNode::Kind::Any;
    node.required = std::move(options);
    return Node(std::move(node));
  }

  // Items that must (or must not) all match, up to an OR, a ")" or the end.
  std::expected<Node, std::string> all(int depth) {
    std::vector<FulltextQueryNode> required;
    std::vector<FulltextQueryNode> excluded;
    std::string_view pending_and;
    while (!at_end() && !next_is(Token::Kind::Or) && !next_is(Token::Kind::Close)) {
      if (next_is(Token::Kind::And)) {
        if ((required.empty() && excluded.empty()) || !pending_and.empty()) break;
        pending_and = tokens_[at_++].text;
        continue;
      }
      auto item = unary(depth);
      if (!item) return std::unexpected(std::move(item.error()));
      (item->excluded ? excluded : required).push_back(std::move(item->node));
      pending_and = {};
    }
    if (!pending_and.empty() || next_is(Token::Kind::And)) {
      return refuse("has `" + std::string(pending_and.empty() ? tokens_[at_].text : pending_and) +
                    "` without a term on each side");
    }
    if (required.empty() && excluded.empty()) return Node();
    if (required.empty()) {
      return refuse("excludes terms but requires none: beside `-word` or `NOT word` give a word that must match");
    }
    if (excluded.empty() && required.size() == 1) return Node(std::move(required.front()));
    FulltextQueryNode node;
    node.kind = FulltextQueryNode::Kind::All;
    node.required = std::move(required);
    node.excluded = std::move(excluded);
    return Node(std::move(node));
  }

  // A word, a group, or NOT before either.
  std::expected<Item, std::string> unary(int depth) {
    Token& token = tokens_[at_++];
    switch (token.kind) {
      case Token::Kind::Not: {
        if (at_end() || !(next_is(Token::Kind::Word) || next_is(Token::Kind::Open) || next_is(Token::Kind::Not))) {
          return refuse("has `NOT` without a term after it");
        }
        auto inner = unary(depth);
        if (!inner) return inner;
        if (inner->excluded) return refuse("has `NOT` before a term that is already excluded");
        inner->excluded = true;
        return inner;
      }
      case Token::Kind::Word: {
        Item item;
        item.node.terms = std::move(token.terms);
        item.excluded = token.excluded;
        return item;
      }
      case Token::Kind::Open: {
        if (depth >= kMaxFulltextQueryDepth) {
          return refuse("nests parentheses deeper than " + std::to_string(kMaxFulltextQueryDepth));
        }
        const bool excluded = token.excluded;
        auto inner = any(depth + 1);
        if (!inner) return std::unexpected(std::move(inner.error()));
        if (!next_is(Token::Kind::Close)) return refuse("has an unmatched `(`");
        ++at_;
        if (!*inner) return refuse("has parentheses without a term inside");
        return Item{std::move(**inner), excluded};
      }
      default: break;
    }
    // all() never hands over OR, AND or ")".
    return refuse("has a misplaced `" + std::string(token.text) + "`");
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<FulltextQuery, std::string> parse_fulltext_query(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(std::move(*tokens)).parse();
}

}  // namespace zelk::store
