/*
 * Compiles expressions for the string builtins and explains refusals. A pattern already in the
 * cache is returned at once; otherwise scan walks it once, rewriting named groups and noting the
 * first construct RE2 cannot run, and RE2 compiles the rewritten text. The notes matter mainly
 * when RE2 refuses the pattern: they turn a plain failure into an error that names the construct.
 * Only expressions that compile and hold no single-byte escape enter the cache, so refused ones
 * are scanned again on each call.
 */
#include "executor/eval/builtins/strings/regex_support.hpp"

#include <re2/re2.h>

#include <memory>
#include <string>

#include "executor/eval/regex.hpp"

namespace zelk::executor::builtins::regex_support {
namespace {

// What one lexical walk of a pattern finds: the text handed to RE2 (named
// groups written (?<name>...) become (?P<name>...)), and the first construct
// RE2 cannot run, if any.
struct Scan {
  // This is a copy of its own, while `text` and `single_byte` are views into the scanned pattern,
  // which must therefore outlive the Scan.
  std::string rewritten;
  std::string_view what;  // empty when none was found
  std::string_view text;
  std::string_view single_byte;  // the first \C, which RE2 accepts
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_name_start(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The bracketed part that follows position `i` (an opening '<', '{' or '\''
// up to its closer), or nothing.
std::size_t bracket_end(std::string_view p, std::size_t i) noexcept {
  if (i >= p.size()) return i;
  char close = p[i] == '<' ? '>' : p[i] == '{' ? '}' : p[i] == '\'' ? '\'' : '\0';
  if (close == '\0') return i;
  const std::size_t end = p.find(close, i + 1);
  // Returning `i` unchanged tells the caller that no bracket was found, which also covers a closer
  // more than 64 bytes away. For "<ab>" at position 0 the closer is at 3 and the result is 4.
  return end == std::string_view::npos || end - i > 64 ? i : end + 1;
}

// Walks the pattern from left to right, taking escapes, quoted runs and classes as units so that
// operators inside them are not mistaken for syntax. It does not validate the pattern; that is
// left to RE2.
Scan scan(std::string_view p) {
  Scan out;
  out.rewritten.reserve(p.size() + 4);
  auto flag = [&](std::string_view what, std::size_t from, std::size_t to) {
    // Only the first finding is kept, so the message names the leftmost construct. The walk still
    // goes on, because the rewritten text has to be complete.
    if (out.what.empty()) {
      out.what = what;
      out.text = p.substr(from, to - from);
    }
  };
  bool in_class = false;
  std::size_t class_body = 0;
  std::size_t i = 0;
  const std::size_t n = p.size();
  // Copies the pattern from `i` up to `end` and moves `i` there. Each turn of the loop must
  // advance `i`, through this or directly, or the walk would not end.
  auto copy_to = [&](std::size_t end) {
    out.rewritten.append(p.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    const char c = p[i];
    if (c == '\\') {
      // A lone backslash at the end has no partner to read; it is copied as it stands and RE2
      // rejects the pattern.
      if (i + 1 >= n) {
        copy_to(n);
        break;
      }
      const char d = p[i + 1];
      if (d == 'Q') {
        // Everything between \Q and \E is literal, so \Q(?=\E is copied whole and not flagged as a
        // look-ahead. Without \E the quoted run reaches the end of the pattern.
        const std::size_t e = p.find("\\E", i + 2);
        copy_to(e == std::string_view::npos ? n : e + 2);
        continue;
      }
      std::size_t end = i + 2;
      if (d == 'C') {
        flag("the single-byte escape", i, end);
        // Recorded apart from `what`, which may already hold another construct, because compile
        // has to refuse this escape even when RE2 accepts the pattern.
        if (out.single_byte.empty()) out.single_byte = p.substr(i, 2);
      } else if (!in_class && d >= '1' && d <= '9') {
        while (end < n && is_digit(p[end])) ++end;
        flag("a back-reference", i, end);
      } else if (!in_class && (d == 'k' || d == 'g')) {
        end = bracket_end(p, end);
        // An unmoved `end` means that no bracket followed, so the bare forms are tried: \g1 and
        // \g-2 are taken with all their digits.
        if (end == i + 2 && end < n && (is_digit(p[end]) || p[end] == '-')) {
          ++end;
          while (end < n && is_digit(p[end])) ++end;
        }
        flag("a back-reference", i, end);
      } else if ((d == 'x' || d == 'p' || d == 'P') && i + 2 < n && p[i + 2] == '{') {
        // \x{...}, \p{...}: the braces hold no repetition count.
        const std::size_t close = p.find('}', i + 2);
        // Skipping the braces keeps \x{2000} from being read as a repetition of 2000. If the
        // closing brace is missing, the rest of the pattern is copied.
        end = close == std::string_view::npos ? n : close + 1;
      }
      copy_to(end);
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && p[i + 1] == ':') {
        const std::size_t close = p.find(":]", i + 2);
        // A named class such as [:alpha:] is copied as a unit, since its own ']' would otherwise
        // seem to end the surrounding class. Without ":]" the '[' is an ordinary character.
        copy_to(close == std::string_view::npos ? i + 1 : close + 2);
        continue;
      }
      if (c == ']' && i > class_body) in_class = false;
      copy_to(i + 1);
      continue;
    }
    if (c == '[') {
      in_class = true;
      std::size_t end = i + 1;
      if (end < n && p[end] == '^') ++end;
      class_body = end;
      if (end < n && p[end] == ']') class_body = end + 1;  // a leading ']' is literal
      copy_to(end);
      continue;
    }
    if (c == '(' && i + 1 < n && p[i + 1] == '?') {
      const std::string_view rest = p.substr(i + 2);
      if (rest.starts_with('=') || rest.starts_with('!')) {
        flag("a look-ahead assertion", i, i + 3);
      } else if (rest.starts_with("<=") || rest.starts_with("<!")) {
        flag("a look-behind assertion", i, i + 4);
      } else if (rest.size() >= 2 && rest[0] == '<' && is_name_start(rest[1])) {
        // Writes the "(?P" spelling and skips only "(?", so the '<' and the name are copied by the
        // following turns: (?<year> becomes (?P<year>.
        out.rewritten += "(?P";
        i += 2;
        continue;
      } else if (rest.starts_with('>')) {
        flag("an atomic group", i, i + 3);
      } else if (rest.starts_with('(')) {
        flag("a conditional group", i, i + 3);
      } else if (rest.starts_with("P=")) {
        flag("a back-reference", i, i + 4);
      } else if (rest.starts_with("P>") || rest.starts_with('R') || rest.starts_with('&') ||
                 (!rest.empty() && is_digit(rest[0])) ||
                 (rest.size() >= 2 && (rest[0] == '+' || rest[0] == '-') && is_digit(rest[1]))) {
        flag("a recursive or subroutine call", i, std::min(n, i + 4));
      }
      // The '?' is copied together with its parenthesis so that the next turn does not take it for
      // a quantifier.
      copy_to(i + 2);
      continue;
    }
    if (c == '*' || c == '+' || c == '?') {
      // A second '+' makes the quantifier possessive, as in a*+ or a++. A following '?' is only
      // the lazy form and is not flagged.
      if (i + 1 < n && p[i + 1] == '+') flag("a possessive quantifier", i, i + 2);
      copy_to(i + 1);
      continue;
    }
    if (c == '{') {
      // A repetition {n}, {n,} or {n,m}; anything else is a literal brace.
      std::size_t j = i + 1;
      bool too_big = false;
      bool ok = false;
      for (int part = 0; part < 2; ++part) {
        const std::size_t digits = j;
        std::uint64_t value = 0;
        while (j < n && is_digit(p[j])) {
          value = value * 10 + static_cast<std::uint64_t>(p[j] - '0');
          if (value > 1000) too_big = true;
          // The value is capped so that a long run of digits cannot overflow it; `too_big` has
          // been set by then and stays set.
          if (value > 1000000) value = 1000000;
          ++j;
        }
        // A count needs its first number, so {,5} is a literal brace. The second may be missing:
        // {2,} ends at the brace in the second round.
        if (part == 0 && j == digits) break;
        if (j < n && p[j] == '}') {
          ok = true;
          ++j;
          break;
        }
        if (part == 0 && j < n && p[j] == ',') {
          ++j;
          continue;
        }
        break;
      }
      if (ok) {
        if (too_big) flag("a repetition count above 1000", i, j);
        if (j < n && p[j] == '+') flag("a possessive quantifier", i, j + 1);
        copy_to(j);
        continue;
      }
    }
    copy_to(i + 1);
  }
  return out;
}

std::string unsupported_message(std::string_view function, std::string_view what, std::string_view text) {
  std::string msg = "regular expression in `";
  msg += function;
  msg += "` uses ";
  msg += what;
  msg += " (`";
  msg += text;
  msg += "`), which is not supported";
  return msg;
}

}  // namespace

std::string unsupported_construct(std::string_view expr, std::string_view function) {
  const Scan s = scan(expr);
  if (s.what.empty()) return {};
  return unsupported_message(function, s.what, s.text);
}

Outcome<Compiled> compile(std::string_view expr, std::string_view function) {
  // The lookup uses the pattern as the caller wrote it, and the insert at the end uses the same
  // key. Keying by the rewritten text would make named-group patterns miss each time.
  if (const RE2* hit = regex_cache_find(expr, RegexAnchoring::Unanchored)) return hit;
  const Scan s = scan(expr);
  RE2::Options options;
  // A bad pattern is an ordinary result of a query here, so RE2 is kept from writing it to the
  // log.
  options.set_log_errors(false);
  auto re = std::make_unique<const RE2>(re2::StringPiece(s.rewritten.data(), s.rewritten.size()), options);
  if (!re->ok()) {
    // Name the construct when the walk found one; RE2's own refusal of a
    // too-large program is an error too, since the pattern itself is valid.
    if (!s.what.empty()) return std::unexpected(unsupported_message(function, s.what, s.text));
    // Each count may be within bounds while their product is not: (a{100}){100} asks for 10000
    // copies. The walk looks at single counts, so only RE2 finds this.
    if (re->error_code() == RE2::ErrorRepeatSize) {
      return std::unexpected(unsupported_message(function, "nested repetitions totalling more than 1000",
                                                 re->error_arg()));
    }
    if (re->error_code() == RE2::ErrorPatternTooLarge) {
      return std::unexpected("regular expression in `" + std::string(function) + "` is too large to run");
    }
    // Any other refusal means that the pattern is not a valid expression, which the callers turn
    // into Null instead of an error.
    return std::nullopt;
  }
  // RE2 accepts \C, which matches one byte and can cut a character apart.
  if (!s.single_byte.empty()) {
    return std::unexpected(unsupported_message(function, "the single-byte escape", s.single_byte));
  }
  // Ownership moves to the cache, and the caller gets a pointer it must not free.
  return regex_cache_insert(expr, RegexAnchoring::Unanchored, std::move(re));
}

}  // namespace zelk::executor::builtins::regex_support
