// The `uuid` and `crypto` namespaces through the evaluator's builtin door.
#include <gtest/gtest.h>

#include <set>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::test {
namespace {

// Checks UUID creation and parsing, then the BLAKE3 and CRC-32 builtins, by calling them by name
// and comparing the results with known values. Generated UUIDs are fed back through the parser,
// which ties the two halves together. Arguments of an unsupported type are expected to give Null.
// The last test goes to the dispatchers themselves, because only there does an unhandled word show
// up as an empty optional.
const ZelkValue kNull;

// Copies the characters byte for byte, so a binary and a text argument can carry identical
// content.
ZelkValue bin(std::string_view text) {
  return ZelkValue(ZelkBinary::from_bytes(std::vector<std::uint8_t>(text.begin(), text.end())));
}

TEST(UuidNamespace, NewIsARandomVersion4Uuid) {
  std::set<std::string> seen;
  for (const char* name : {"uuid.new", "new", "randomuuid"}) {
    for (int i = 0; i < 200; ++i) {
      const ZelkValue v = call_ok(name, {});
      ASSERT_TRUE(v.is_string());
      const std::string& s = v.as_string();
      ASSERT_EQ(s.size(), 36u) << s;
      for (std::size_t k = 0; k < s.size(); ++k) {
        // The groups of 8, 4, 4, 4 and 12 digits put hyphens at these four positions.
        if (k == 8 || k == 13 || k == 18 || k == 23) {
          EXPECT_EQ(s[k], '-') << s;
        } else {
          EXPECT_NE(std::string_view("0123456789abcdef").find(s[k]), std::string_view::npos) << s;
        }
      }
      // Position 14 holds the version digit. The digit at 19 starts with the variant bits 10,
      // which leaves 8, 9, a or b.
      EXPECT_EQ(s[14], '4') << s;
      EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
      EXPECT_EQ(call_ok("uuid.from_string", {s}), v);
      seen.insert(s);
    }
  }
  // Three names times 200 rounds give 600 UUIDs, so a smaller set means that one was repeated,
  // even across two names.
  EXPECT_EQ(seen.size(), 600u);
}

TEST(UuidNamespace, FromStringAndIsValid) {
  const std::string canonical = "123e4567-e89b-12d3-a456-426614174000";
  struct Case {
    std::string text;
    bool valid;
  };
  // Hyphens are skipped wherever they stand, and exactly 32 hexadecimal digits must remain. Braces
  // and spaces are not skipped. Valid spellings come back in the lower-case canonical form.
  const Case cases[] = {
      {canonical, true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"123e4567e89b12d3a456426614174000", true},
      {"12-3e-45-67-e8-9b-12-d3-a4-56-42-66-14-17-40-00", true},
      {"--123e4567e89b12d3a456426614174000--", true},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},    // 31 digits
      {"123e4567-e89b-12d3-a456-4266141740000", false},  // 33 digits
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"123e4567 e89b 12d3 a456 426614174000", false},
      {"", false},
      {"--------", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_ok("uuid.is_valid", {c.text}), ZelkValue(c.valid)) << c.text;
    EXPECT_EQ(call_ok("uuid.from_string", {c.text}), c.valid ? ZelkValue(canonical) : kNull) << c.text;
  }
  // No version or variant check.
  EXPECT_EQ(call_ok("uuid.from_string", {"00000000000000000000000000000000"}),
            ZelkValue("00000000-0000-0000-0000-000000000000"));
  // A value that is not text gives Null, while text that is not a UUID gives false.
  EXPECT_EQ(call_ok("uuid.is_valid", {5}), kNull);
  EXPECT_EQ(call_ok("uuid.is_valid", {kNull}), kNull);
  // Binary is refused even when its bytes spell a valid UUID.
  EXPECT_EQ(call_ok("uuid.from_string", {bin(canonical)}), kNull);
}

TEST(CryptoNamespace, Blake3) {
  EXPECT_EQ(call_ok("crypto.blake3", {""}),
            ZelkValue("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"));
  EXPECT_EQ(call_ok("crypto.blake3", {"abc"}),
            ZelkValue("6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"));
  EXPECT_EQ(call_ok("crypto.blake3", {bin("abc")}), call_ok("crypto.blake3", {"abc"}));
  EXPECT_EQ(call_ok("crypto.blake3", {bin("")}), call_ok("crypto.blake3", {""}));
  EXPECT_EQ(call_ok("crypto.blake3", {kNull}), kNull);
  EXPECT_EQ(call_ok("crypto.blake3", {1}), kNull);
}

TEST(CryptoNamespace, Crc32) {
  EXPECT_EQ(call_ok("crypto.crc32", {""}), ZelkValue(0));
  // This checksum is above 2^31 - 1, so a signed 32-bit result would turn negative.
  EXPECT_EQ(call_ok("crypto.crc32", {"123456789"}), ZelkValue(0xCBF43926));
  EXPECT_EQ(call_ok("crypto.crc32", {bin("The quick brown fox jumps over the lazy dog")}), ZelkValue(0x414FA339));
  EXPECT_EQ(call_ok("crypto.crc32", {bin("123456789")}), call_ok("crypto.crc32", {"123456789"}));
  const ZelkValue big = call_ok("crypto.crc32", {std::string(1000, '\xFF')});
  ASSERT_TRUE(big.is_int());
  EXPECT_GE(big.as_int(), 0);
  EXPECT_LE(big.as_int(), 0xFFFFFFFF);
  EXPECT_EQ(call_ok("crypto.crc32", {ZelkValue(ZelkValue::List{ZelkValue(1)})}), kNull);
}

TEST(SmallNamespaces, UnknownWordsAreNotHandled) {
  const store::InMemoryGraph g;
  const std::vector<ZelkValue> args{ZelkValue("abc")};
  for (auto [ns, word] : {std::pair{"uuid", "random"}, {"uuid", "New"}, {"crypto", "sha256"}, {"crypto", "md5"},
                          {"json", "parse"}, {"json", "stringify"}, {"geo", "contains"}, {"index", "vector"}}) {
    // An empty optional means unhandled, not a Null result. `New` is refused because the
    // dispatcher matches words case-sensitively.
    EXPECT_FALSE(builtins::find_dispatcher(ns)(word, args, g).has_value()) << ns << "." << word;
  }
}

}  // namespace
}  // namespace zelk::executor::test
