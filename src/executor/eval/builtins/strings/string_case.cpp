/*
 * Rewrites UTF-8 text for the `string` namespace: changed case, slugs, escaped literals and
 * percent-coded URLs. Functions that depend on character properties step through the text with
 * utf8::decode, which moves the index past each character; the escapers and URL coders go byte by
 * byte. change_case joins the words that case_words finds, and escape picks one of three append
 * helpers that write into its buffer. An unknown mode or undecodable URL text gives nullopt.
 */
#include "executor/eval/builtins/strings/string_case.hpp"

#include "executor/eval/builtins/unicode/case_map.hpp"
#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

bool is_ascii_alnum(char32_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The full upper-casing of the word's first character followed by the full
// lower-casing of the rest.
void append_capitalized(std::string& out, std::string_view word) {
  if (word.empty()) return;
  std::size_t i = 0;
  // Full mapping can yield more than one character: "ßa" becomes "SSa". decode has moved i past
  // the first character, so substr(i) is exactly the rest.
  unicode::append_upper(out, utf8::decode(word, i));
  out += unicode::to_lower(word.substr(i));
}

// The -1 for a non-digit lets url_decode refuse a bad pair with a sign check.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_json_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // The unsigned copy matters: where char is signed, the bytes of a multi-byte character are
    // negative and would pass the b < 0x20 test as control characters.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Looks at each input byte once, so the "&" of an entity just written is not escaped again.
void append_html_escaped(std::string& out, std::string_view s) {
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
}

// Unlike the JSON form, this escapes no control characters but tab, line feed and carriage return;
// others, such as \b, go through raw.
void append_literal_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    switch (ch) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(ch);
    }
  }
  out.push_back('"');
}

}  // namespace

std::string upper(std::string_view s) { return unicode::to_upper(s); }
std::string lower(std::string_view s) { return unicode::to_lower(s); }

std::string capitalize(std::string_view s, bool all) {
  std::string out;
  out.reserve(s.size() + 2);
  bool at_word_start = true;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::decode(s, i);
    if (at_word_start) {
      unicode::append_upper(out, c);
      // The first character counts even when it is a blank, so without `all` the text " ab" stays
      // " ab".
      if (!all) {
        out += s.substr(i);
        break;
      }
    } else {
      out += s.substr(at, i - at);
    }
    // Each blank in a run sets the flag again, so the letter after the run is still capitalized:
    // "a  b" gives "A  B".
    at_word_start = unicode::is_white_space(c);
  }
  return out;
}

// The words are views into s, which must outlive them. "fooBar2Baz" gives "foo", "Bar2" and "Baz";
// "HTTPServer" stays one word, as its S follows an upper-case letter.
std::vector<std::string_view> case_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t word_end = 0;  // the word is s[word_start, word_end)
  bool after_lower_or_digit = false;
  auto emit = [&] {
    if (word_end > word_start) words.push_back(s.substr(word_start, word_end - word_start));
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::decode(s, i);
    if (c == ' ' || c == '-' || c == '_' || unicode::is_white_space(c)) {
      emit();
      // Start and end both move past the separator, leaving an empty range that emit ignores, so
      // repeated or leading separators produce no empty words.
      word_start = word_end = i;
      after_lower_or_digit = false;
      continue;
    }
    // word_end still equals `at` here, so emit closes the old word just before the upper-case
    // character, which then opens the next one.
    if (after_lower_or_digit && unicode::is_uppercase(c)) {
      emit();
      word_start = at;
    }
    word_end = i;
    after_lower_or_digit = unicode::is_lowercase(c) || unicode::is_numeric(c);
  }
  emit();
  return words;
}

std::optional<std::string> change_case(std::string_view s, std::string_view mode) {
  enum class Form { Lower, Upper, Capitalized, CamelTail };
  Form form;
  std::string_view joiner;
  if (mode == "camel") {
    form = Form::CamelTail;
  } else if (mode == "pascal") {
    form = Form::Capitalized;
  } else if (mode == "snake") {
    form = Form::Lower;
    joiner = "_";
  } else if (mode == "kebab") {
    form = Form::Lower;
    joiner = "-";
  } else if (mode == "constant" || mode == "screaming_snake") {
    form = Form::Upper;
    joiner = "_";
  } else if (mode == "title") {
    form = Form::Capitalized;
    joiner = " ";
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(s.size() + 8);
  bool first = true;
  // "user id" gives "userId" for camel, "User Id" for title and "USER_ID" for constant. Text
  // without words gives an empty string, not nullopt.
  for (std::string_view word : case_words(s)) {
    if (!first) out += joiner;
    switch (form) {
      case Form::Lower:
        out += unicode::to_lower(word);
        break;
      case Form::Upper:
        out += unicode::to_upper(word);
        break;
      case Form::Capitalized:
        append_capitalized(out, word);
        break;
      case Form::CamelTail:
        if (first) {
          out += unicode::to_lower(word);
        } else {
          append_capitalized(out, word);
        }
        break;
    }
    first = false;
  }
  return out;
}

std::string swap_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode(s, i);
    if (unicode::is_uppercase(c)) {
      utf8::append(out, unicode::first_of_lower(c));
    } else if (unicode::is_lowercase(c)) {
      // Writing just the first mapped character keeps the character count unchanged: "ß", whose
      // upper-case mapping is "SS", becomes "S".
      utf8::append(out, unicode::first_of_upper(c));
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

std::string slugify(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool prev_alnum = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode(s, i);
    if (is_ascii_alnum(c)) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      prev_alnum = true;
    } else {
      // A "-" is written only straight after a letter or digit, so a longer run adds just one:
      // "Café au" gives "caf-au", with é and the blank forming a single run.
      if (prev_alnum) out.push_back('-');
      prev_alnum = false;
    }
  }
  // A leading "-" cannot arise (nothing is appended before the first
  // letter or digit); only a trailing one can.
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::optional<std::string> escape(std::string_view s, std::string_view mode) {
  std::string out;
  out.reserve(s.size() + 2);
  if (mode == "json") {
    append_json_escaped(out, s);
  } else if (mode == "html") {
    append_html_escaped(out, s);
  } else if (mode == "cypher" || mode == "zelk") {
    append_literal_escaped(out, s);
  } else {
    return std::nullopt;
  }
  return out;
}

std::string url_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(b) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> url_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '+') {
      out.push_back(' ');
    } else if (ch == '%' && s.size() - i >= 3) {
      // Reached only when two bytes follow the "%". A "%" nearer the end is kept by the last
      // branch, so "100%" decodes to itself.
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  // Escapes can spell any byte, so validity is judged on the whole result: "%C3%A9" is é, while
  // "%C3" alone is refused.
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

}  // namespace zelk::executor::builtins::string_ns
