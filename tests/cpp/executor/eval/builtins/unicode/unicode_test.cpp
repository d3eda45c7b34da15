// UTF-8 walking, ICU case mapping, properties and normalization.
#include <gtest/gtest.h>

#include "executor/eval/builtins/unicode/case_map.hpp"
#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/normalize.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins {
namespace {

TEST(Utf8, LengthsAndOffsetsCountCharacters) {
  const std::string s = "h\xC3\xA9llo\xF0\x9F\x98\x80";  // héllo😀
  EXPECT_EQ(utf8::length(s), 6u);
  EXPECT_EQ(utf8::byte_offset(s, 2), 3u);
  EXPECT_EQ(utf8::byte_offset(s, 6), s.size());
  EXPECT_EQ(utf8::byte_offset(s, 100), s.size());
  EXPECT_EQ(utf8::byte_offset_from_end(s, 1), s.size() - 4);
  EXPECT_EQ(utf8::byte_offset_from_end(s, 100), 0u);
  EXPECT_EQ(utf8::to_code_points(s), (std::u32string{U'h', 0xE9, U'l', U'l', U'o', 0x1F600}));
  std::string round;
  for (char32_t c : utf8::to_code_points(s)) utf8::append(round, c);
  EXPECT_EQ(round, s);
}

TEST(Utf8, ValidityRejectsMalformedSequences) {
  EXPECT_TRUE(utf8::is_valid("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << bad;
  }
}

TEST(Utf8, StrayBytesNeverOverrun) {
  // Decoding is only ever given valid text, but a stray byte must still
  // advance and stay inside the buffer.
  const std::string s = "\xE2\x82";
  std::size_t i = 0;
  EXPECT_EQ(utf8::decode(s, i), 0xFFFDu);
  EXPECT_EQ(i, 1u);
}

TEST(CaseMap, FullMappingAndFinalSigma) {
  EXPECT_EQ(unicode::to_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(unicode::to_upper("abc"), "ABC");
  EXPECT_EQ(unicode::to_lower("ABC"), "abc");
  // ΟΔΟΣ ends in a capital sigma: lower-cased to the final form ς.
  EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(unicode::first_of_upper(0xDF), U'S');
  EXPECT_EQ(unicode::first_of_lower(0x130), U'i');  // İ lower-cases to i + combining dot
  EXPECT_EQ(unicode::first_of_upper(U'1'), U'1');
}

TEST(CharProps, PropertiesFromUnicodeData) {
  for (char32_t c : {U'\x09', U'\x0D', U'\x20', U'\x85', U'\xA0', U'\x1680', U'\x2000', U'\x200A', U'\x2028',
                     U'\x2029', U'\x202F', U'\x205F', U'\x3000'}) {
    EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'\x08', U'\x200B', U'\xFEFF', U'a'}) {
    EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  EXPECT_TRUE(unicode::is_uppercase(0xC9));   // É
  EXPECT_TRUE(unicode::is_lowercase(0xDF));   // ß
  EXPECT_TRUE(unicode::is_alphabetic(0x4E2D));  // 中
  EXPECT_FALSE(unicode::is_alphabetic(U'1'));
  EXPECT_TRUE(unicode::is_numeric(0x0663));  // Arabic-Indic three (Nd)
  EXPECT_TRUE(unicode::is_numeric(0x2167));  // Roman numeral eight (Nl)
  EXPECT_TRUE(unicode::is_numeric(0x00BD));  // one half (No)
}

TEST(Normalize, AllFourForms) {
  const std::string composed = "\xC3\xA9";          // é
  const std::string decomposed = "e\xCC\x81";       // e + combining acute
  const std::string ligature = "\xEF\xAC\x81";      // ﬁ
  EXPECT_EQ(unicode::normalize(decomposed, unicode::NormalForm::Nfc), composed);
  EXPECT_EQ(unicode::normalize(composed, unicode::NormalForm::Nfd), decomposed);
  EXPECT_EQ(unicode::normalize(ligature, unicode::NormalForm::Nfc), ligature);
  EXPECT_EQ(unicode::normalize(ligature, unicode::NormalForm::Nfkc), "fi");
  EXPECT_EQ(unicode::normalize("\xE2\x84\xAB", unicode::NormalForm::Nfkd), "A\xCC\x8A");  // Å (angstrom)
  EXPECT_EQ(unicode::normal_form_from_word("nfkd"), unicode::NormalForm::Nfkd);
  EXPECT_FALSE(unicode::normal_form_from_word("NFC").has_value());
  EXPECT_FALSE(unicode::normal_form_from_word("").has_value());
}

}  // namespace
}  // namespace zelk::executor::builtins
