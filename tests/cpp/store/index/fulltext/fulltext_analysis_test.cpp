#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <limits>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/index/fulltext_index.hpp"

namespace zelk::store {
namespace {

std::vector<std::string> terms_of(std::string_view text) {
  std::vector<std::string> out;
  for (AnalyzedTerm& t : analyze(text, false)) out.push_back(std::move(t.term));
  return out;
}

using Strings = std::vector<std::string>;

TEST(FulltextAnalysis, FoldsLowerCasesAndSplits) {
  struct Case {
    const char* text;
    Strings terms;
  };
  const Case cases[] = {
      {"Crème Brûlée", {"creme", "brulee"}},
      {"Straße", {"strasse"}},
      {"Ærøskøbing", {"aeroskobing"}},
      {"ŁÓDŹ", {"lodz"}},
      {"e-mail_address", {"e", "mail", "address"}},
      {"3.14", {"3", "14"}},
      {"R&D", {"r", "d"}},
      {"Þór ðe Œuvre Ħal ıi Đ", {"thor", "de", "oeuvre", "hal", "ii", "d"}},
      // U+0130 lower-cases to "i" and a combining dot, which is dropped.
      {"İstanbul", {"istanbul"}},
      // Kelvin sign and Angstrom sign lower-case into ASCII k and å -> a.
      {"\u212A\u212B", {"ka"}},
      // Capital sharp s lower-cases to ß, which folds to ss.
      {"GRO\u1E9E", {"gross"}},
      // Hangul syllables split into conjoining jamo (한 has a final consonant, 가 not).
      {"한가", {"\u1112\u1161\u11AB\u1100\u1161"}},
      // Below U+00C0 only ASCII letters change; superscripts and ordinals stay.
      {"ª²µ½", {"ª²µ½"}},
      // Greek with tonos: decomposed, the accent dropped; final sigma is plain σ.
      {"ΆΣ", {"ασ"}},
      // Combining marks are not letters: a decomposed é splits the word.
      {"e\u0301t\u00E9", {"e", "te"}},
      // A lone combining mark that is alphabetic (U+0345) folds to nothing.
      {"\u0345", {}},
      // Apostrophes, underscores and asterisks separate.
      {"don't *x* a_b", {"don", "t", "x", "a", "b"}},
      {"", {}},
      {"!!! -- ***", {}},
      // Invalid UTF-8 bytes read as U+FFFD, a separator.
      {"ab\xFF\xC0\x80" "cd\xE2\x82", {"ab", "cd"}},
      // Arabic-Indic digits and CJK ideographs are term characters.
      {"٣٤ 漢字", {"٣٤", "漢字"}},
  };
  for (const Case& c : cases) EXPECT_EQ(terms_of(c.text), c.terms) << c.text;
}

TEST(FulltextAnalysis, PrefixMarking) {
  using V = std::vector<AnalyzedTerm>;
  EXPECT_EQ(analyze("foo* bar", true), (V{{"foo", true}, {"bar", false}}));
  EXPECT_EQ(analyze("foo *", true), (V{{"foo", false}}));
  EXPECT_EQ(analyze("foo**", true), (V{{"foo", true}}));
  EXPECT_EQ(analyze("*foo", true), (V{{"foo", false}}));
  EXPECT_EQ(analyze("foo*", false), (V{{"foo", false}}));
  EXPECT_EQ(analyze("a*b* c", true), (V{{"a", true}, {"b", true}, {"c", false}}));
  // Repeats are kept in text order.
  EXPECT_EQ(analyze("Red red RED", false), (V{{"red", false}, {"red", false}, {"red", false}}));
}

// An independent reference over ICU's string-level operations: the full
// root-locale lower-case mapping, the fixed folds, and NFD of the whole
// character without U+0300..U+036F.
std::string reference_fold(UChar32 c) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, c);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lower_len = c < 0xC0 ? -1 : u_strToLower(lower, 8, src, n, "", &status);
  if (c < 0xC0) {
    lower[0] = static_cast<UChar>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    lower_len = 1;
  }
  EXPECT_TRUE(U_SUCCESS(status));
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  std::string out;
  for (int32_t i = 0; i < lower_len;) {
    UChar32 l;
    U16_NEXT(lower, i, lower_len, l);
    switch (l) {
      case 0xDF: out += "ss"; continue;
      case 0xE6: out += "ae"; continue;
      case 0xF0: case 0x111: out += "d"; continue;
      case 0xF8: out += "o"; continue;
      case 0xFE: out += "th"; continue;
      case 0x127: out += "h"; continue;
      case 0x131: out += "i"; continue;
      case 0x142: out += "l"; continue;
      case 0x153: out += "oe"; continue;
      default: break;
    }
    UChar one[2];
    int32_t one_len = 0;
    U16_APPEND_UNSAFE(one, one_len, l);
    UChar dec[64];
    int32_t dec_len = unorm2_normalize(nfd, one, one_len, dec, 64, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    for (int32_t k = 0; k < dec_len;) {
      UChar32 d;
      U16_NEXT(dec, k, dec_len, d);
      if (d >= 0x300 && d <= 0x36F) continue;
      char buf[4];
      int32_t b = 0;
      U8_APPEND_UNSAFE(buf, b, d);
      out.append(buf, static_cast<std::size_t>(b));
    }
  }
  return out;
}

bool reference_is_term_char(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  int8_t t = u_charType(c);
  return (c >= 0xAA && u_isUAlphabetic(c)) ||
         (c >= 0xB2 && (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER));
}

// Every code point, each alone between two separators: the analysis agrees
// with the reference (this covers the precomputed table of the two-byte range
// and the claim that U+0130 is the only full lower-case mapping that differs
// from the simple one).
TEST(FulltextAnalysis, EveryCodePointMatchesReference) {
  std::size_t mismatches = 0;
  for (UChar32 c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    std::string text = " ";
    text.append(buf, static_cast<std::size_t>(n));
    text += " ";
    std::vector<AnalyzedTerm> got = analyze(text, false);
    std::string want = reference_is_term_char(c) ? reference_fold(c) : std::string();
    std::string have = got.empty() ? std::string() : got.front().term;
    if (got.size() > 1 || have != want) {
      if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << c << ": got '" << have << "' want '" << want << "'";
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(FulltextTermCounts, TokenizeAndMerge) {
  EXPECT_EQ(tokenize_to_term_counts("the cat, the hat: THE end"),
            (TermCounts{{"cat", 1}, {"end", 1}, {"hat", 1}, {"the", 3}}));
  EXPECT_TRUE(tokenize_to_term_counts("*** !").empty());

  TermCounts target{{"a", 2}, {"c", 1}};
  merge_term_counts(target, TermCounts{{"b", 1}, {"c", 4}});
  EXPECT_EQ(target, (TermCounts{{"a", 2}, {"b", 1}, {"c", 5}}));
  merge_term_counts(target, TermCounts{});
  EXPECT_EQ(target.size(), 3u);

  // Counts saturate instead of wrapping.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  TermCounts big{{"a", kMax - 1}};
  merge_term_counts(big, TermCounts{{"a", 5}});
  EXPECT_EQ(big.count("a"), kMax);
  EXPECT_EQ(big.count("zzz"), 0u);
}

TEST(FulltextTermCounts, PerPropertyAndSelected) {
  Name title = intern("title"), tags = intern("tags"), empty = intern("empty"), num = intern("num"),
       nums = intern("nums"), body = intern("body");
  std::vector<std::string_view> tag_list{"red", "sky"};
  std::vector<std::string_view> no_strings{};
  std::vector<TextProperty> props{
      {body, TextValue::string("five five five five five")},
      {empty, TextValue::string("!!!")},
      {num, TextValue::other()},
      {nums, TextValue::list(no_strings)},
      {tags, TextValue::list(tag_list)},
      {title, TextValue::string("Big Red Fox five five")},
  };
  PropertyTermCounts per = string_property_term_counts(props);
  // A string without terms keeps an empty entry; a list without strings and
  // other values get none.
  ASSERT_EQ(per.size(), 4u);
  EXPECT_TRUE(per.at(empty).empty());
  EXPECT_FALSE(per.contains(num));
  EXPECT_FALSE(per.contains(nums));
  EXPECT_EQ(per.at(tags), (TermCounts{{"red", 1}, {"sky", 1}}));

  std::vector<Name> keys{tags, title, intern("missing"), empty};
  TermCounts want{{"big", 1}, {"five", 2}, {"fox", 1}, {"red", 2}, {"sky", 1}};
  EXPECT_EQ(term_counts_for_selected_properties(per, keys), want);
  EXPECT_EQ(term_counts_for_properties(props, keys), want);

  // A word five times in one selected property and twice in another counts 7.
  std::vector<Name> both{body, title};
  EXPECT_EQ(term_counts_for_properties(props, both).count("five"), 7u);

  // A list holding "red fox", "red" and a non-string counts red twice.
  std::vector<std::string_view> mixed{"red fox", "red"};
  std::vector<TextProperty> list_only{{tags, TextValue::list(mixed)}};
  EXPECT_EQ(string_property_term_counts(list_only).at(tags), (TermCounts{{"fox", 1}, {"red", 2}}));
}

}  // namespace
}  // namespace zelk::store
