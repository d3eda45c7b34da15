// Random and mutated inputs for the decoders of the `bytes` and `json`
// namespaces: Base64 against a plain reading of its rules, hexadecimal,
// damaged gzip and DEFLATE streams, and damaged JSON text. Nothing may
// crash, and whatever decodes must round-trip.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "executor/eval/builtins/bytes/byte_text.hpp"
#include "executor/eval/builtins/bytes/compression.hpp"
#include "executor/eval/builtins/json/json_convert.hpp"
#include "executor/eval/builtins/json/json_path.hpp"

namespace zelk::executor::builtins {
namespace {

// The Base64 decoding rules read literally: drop the white space, then
// decode each group of four by itself.
std::optional<std::vector<std::uint8_t>> reference_base64(std::string_view text) {
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') t.push_back(c);
  }
  if (t.size() % 4 != 0) return std::nullopt;
  auto value = [&](char c) -> int {
    const std::size_t i = alphabet.find(c);
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
  };
  std::vector<std::uint8_t> out;
  for (std::size_t g = 0; g < t.size(); g += 4) {
    const char c1 = t[g], c2 = t[g + 1], c3 = t[g + 2], c4 = t[g + 3];
    const int v1 = c1 == '=' ? 0 : value(c1);
    const int v2 = c2 == '=' ? 0 : value(c2);
    if (v1 < 0 || v2 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((v1 << 2 | v2 >> 4) & 0xFF));
    if (c3 == '=') continue;
    const int v3 = value(c3);
    if (v3 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((v2 << 4 | v3 >> 2) & 0xFF));
    if (c4 == '=') continue;
    const int v4 = value(c4);
    if (v4 < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((v3 << 6 | v4) & 0xFF));
  }
  return out;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t max_len) {
  std::vector<std::uint8_t> out(rng() % (max_len + 1));
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(BytesRandom, Base64MatchesItsRulesOnRandomText) {
  std::mt19937_64 rng(20240601);
  // Mostly alphabet characters, with padding, white space (the vertical tab
  // included, which is not white space here) and a few strays.
  const std::string_view pool =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
      "====    \t\n\r\f\v-_!\x80";
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = pool[rng() % pool.size()];
    EXPECT_EQ(bytes_ns::base64_decode(text), reference_base64(text)) << '"' << text << '"';
  }
}

TEST(BytesRandom, Base64AndHexRoundTripRandomBytes) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::vector<std::uint8_t> bytes = random_bytes(rng, 300);
    std::string text = bytes_ns::base64_encode(bytes);
    EXPECT_EQ(bytes_ns::base64_decode(text), bytes);
    // White space anywhere changes nothing.
    for (int k = 0; k < 3 && !text.empty(); ++k) text.insert(rng() % (text.size() + 1), 1, "\n \t\r\f"[rng() % 5]);
    EXPECT_EQ(bytes_ns::base64_decode(text), bytes) << text;
    EXPECT_EQ(bytes_ns::hex_decode(bytes_ns::hex_encode(bytes)), bytes);
  }
}

TEST(BytesRandom, DamagedStreamsNeverCrash) {
  std::mt19937_64 rng(11);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "word" + std::to_string(rng() % 500) + ' ';
  const std::vector<std::uint8_t> original(text.begin(), text.end());
  for (bytes_ns::Codec codec : {bytes_ns::Codec::Gzip, bytes_ns::Codec::Deflate}) {
    const std::vector<std::uint8_t> packed = bytes_ns::compress_with(original, codec);
    for (int i = 0; i < 300; ++i) {
      std::vector<std::uint8_t> damaged = packed;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      if (rng() % 3 == 0) damaged.resize(rng() % damaged.size());
      auto out = bytes_ns::decompress_with(damaged, codec);
      ASSERT_TRUE(out.has_value());  // far below the size limit
      // A gzip member that still decodes passed its CRC and length checks.
      if (codec == bytes_ns::Codec::Gzip && *out) {
        EXPECT_EQ(**out, original);
      }
    }
    for (int i = 0; i < 300; ++i) {
      auto out = bytes_ns::decompress_with(random_bytes(rng, 200), codec);
      ASSERT_TRUE(out.has_value());
    }
  }
}

TEST(JsonRandom, DamagedTextDecodesToNothingOrToAValueThatRoundTrips) {
  const std::string samples[] = {
      R"({"a": [1, -2.5, "x\u00e9\n", null, true, false], "b": {"c": {}, "d": []}, "n": 9007199254740993})",
      R"([[[[1e10, 2E-3, -0.0]]], {"k": "v", "k": 3}, "\ud83d\ude00", 123456789012])",
  };
  const std::string_view junk = "{}[]:,\"\\ 0123456789eE.+-truefalsn\t\n\x7f\xc3\xa9";
  std::mt19937_64 rng(3);
  for (const std::string& sample : samples) {
    for (int i = 0; i < 5000; ++i) {
      std::string text = sample;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < edits; ++k) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = junk[rng() % junk.size()]; break;
          case 1: text.erase(at, 1 + rng() % 3); break;
          default: text.insert(at, 1, junk[rng() % junk.size()]); break;
        }
        if (text.empty()) text = "0";
      }
      const std::optional<ZelkValue> decoded = json_ns::decode(text);
      if (!decoded) continue;  // no JSON
      const auto again = json_ns::encode(*decoded, rng() % 2 == 0);
      ASSERT_TRUE(again.has_value() && again->has_value()) << text;
      const std::optional<ZelkValue> back = json_ns::decode(**again);
      ASSERT_TRUE(back.has_value()) << **again;
      EXPECT_EQ(*back, *decoded) << text;
      // A path walk over the value ends somewhere or nowhere, never crashes.
      const char* paths[] = {"$.a[0]", "$[1][0][0][2]", "$.b.c", "$.a[-1]", "[3", "$.k"};
      for (const char* p : paths) (void)json_ns::walk_path(*decoded, p);
    }
  }
}

}  // namespace
}  // namespace zelk::executor::builtins
