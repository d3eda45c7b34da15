// The one escaping rule of debug text: characters that show nothing or join
// the one before them print as \u{h}, bytes that are not UTF-8 as \x{h},
// everything else as written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/debug_text.hpp"

namespace zelk::util {
namespace {

struct Case {
  std::string_view text;
  std::string_view shown;  // between the quotes
};

TEST(DebugQuote, EscapesWhatShowsNothingAndKeepsWhatShows) {
  const std::vector<Case> cases = {
      // Invisible: controls (Cc), format (Cf), separators (Zl, Zp, Zs but the
      // blank), private use (Co), unassigned (Cn), Grapheme_Extend.
      {"\x01", "\\u{1}"},
      {"\x7f", "\\u{7f}"},
      {"\x1b[2J", "\\u{1b}[2J"},
      {"\u0085", "\\u{85}"},
      {"\u0080", "\\u{80}"},
      {"\u009f", "\\u{9f}"},
      {"\u00a0", "\\u{a0}"},
      {"\u00ad", "\\u{ad}"},
      {"\u200b", "\\u{200b}"},
      {"\u200d", "\\u{200d}"},
      {"\u202e", "\\u{202e}"},
      {"\u2028", "\\u{2028}"},
      {"\u2029", "\\u{2029}"},
      {"\u3000", "\\u{3000}"},
      {"\ufeff", "\\u{feff}"},
      {"\ue000", "\\u{e000}"},
      {"\U000F0000", "\\u{f0000}"},
      {"\xcd\xb8", "\\u{378}"},  // U+0378, unassigned
      {"\u0301", "\\u{301}"},
      {"e\u0301", "e\\u{301}"},
      {"\U000E0041", "\\u{e0041}"},  // a tag character
      // The short escapes.
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string_view("a\0b", 3), "a\\0b"},
      // Visible: as written, a single quote included.
      {"", ""},
      {"a b", "a b"},
      {"it's", "it's"},
      {"\u00e9", "\u00e9"},
      {"\U0001F600", "\U0001F600"},
      {"\u4e2d\u6587", "\u4e2d\u6587"},
      {"\u0627\u0644", "\u0627\u0644"},
      {"\u2603\ufe0f", "\u2603\\u{fe0f}"},  // a variation selector extends
      {"~!@#$%^&*()_+{}|:<>?`", "~!@#$%^&*()_+{}|:<>?`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_quote(c.text), "\"" + std::string(c.shown) + "\"") << c.shown;
    std::string appended = "x";
    append_debug_quoted(appended, c.text);
    EXPECT_EQ(appended, "x\"" + std::string(c.shown) + "\"") << c.shown;
  }
}

TEST(DebugQuote, BytesThatAreNotUtf8PrintEachAsAByteEscape) {
  const std::vector<Case> cases = {
      {"\xff", "\\x{ff}"},
      {"a\xfe" "b", "a\\x{fe}b"},
      {"\xc0\xaf", "\\x{c0}\\x{af}"},              // an overlong form
      {"\xed\xa0\x80", "\\x{ed}\\x{a0}\\x{80}"},   // a surrogate
      {"\xe2\x82", "\\x{e2}\\x{82}"},              // cut short at the end
      {"\xe2\x82z", "\\x{e2}\\x{82}z"},            // cut short before a character
      {"\x80\x80", "\\x{80}\\x{80}"},              // continuation bytes alone
      {"\xf4\x90\x80\x80", "\\x{f4}\\x{90}\\x{80}\\x{80}"},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80\xff", "\U0001F600\\x{ff}"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), "\"" + std::string(c.shown) + "\"") << c.shown;
  // A byte escape never reads like the character of the same number.
  EXPECT_NE(debug_quote("\xa0"), debug_quote("\u00a0"));
}

TEST(DebugQuote, LongTextsKeepEveryCharacter) {
  // Characters at every byte offset of a long text, across the ASCII runs
  // copied whole.
  std::string text;
  std::string shown;
  for (int i = 0; i < 200; ++i) {
    text.append(static_cast<std::size_t>(i % 9), 'a');
    shown.append(static_cast<std::size_t>(i % 9), 'a');
    text += i % 2 == 0 ? "\u0085" : "\U0001F600";
    shown += i % 2 == 0 ? "\\u{85}" : "\U0001F600";
  }
  EXPECT_EQ(debug_quote(text), "\"" + shown + "\"");
}

}  // namespace
}  // namespace zelk::util
