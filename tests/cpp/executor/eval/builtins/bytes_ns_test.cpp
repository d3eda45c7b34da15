// The `bytes` namespace through the evaluator's builtin door.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "executor/eval/builtins/bytes/compression.hpp"
#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::test {
namespace {

const ZelkValue kNull;

ZelkValue bin(std::vector<std::uint8_t> bytes) { return ZelkValue(ZelkBinary::from_bytes(std::move(bytes))); }
ZelkValue bin(std::string_view text) { return bin(std::vector<std::uint8_t>(text.begin(), text.end())); }

// The bytes of a Binary result, failing the test for another kind.
std::vector<std::uint8_t> bytes_of(const ZelkValue& v) {
  const ZelkBinary* b = v.get_if<ZelkBinary>();
  EXPECT_NE(b, nullptr) << v;
  return b ? b->to_vec() : std::vector<std::uint8_t>{};
}

TEST(BytesNamespace, SizeAndText) {
  EXPECT_EQ(call_ok("bytes.size", {"é"}), ZelkValue(2));
  EXPECT_EQ(call_ok("bytes.size", {bin("")}), ZelkValue(0));
  EXPECT_EQ(call_ok("bytes.size", {5}), kNull);
  EXPECT_EQ(call_ok("bytes.size", {kNull}), kNull);
  EXPECT_EQ(call_ok("bytes.from_string", {"é"}), bin({0xC3, 0xA9}));
  EXPECT_EQ(call_ok("bytes.from_string", {"é", 42}), bin({0xC3, 0xA9}));  // second argument ignored
  EXPECT_EQ(call_ok("bytes.from_string", {bin("a")}), kNull);
  EXPECT_EQ(call_ok("bytes.to_string", {bin({0xC3, 0xA9})}), ZelkValue("é"));
  EXPECT_EQ(call_ok("bytes.to_string", {bin({0xC3, 0x28})}), kNull);
  EXPECT_EQ(call_ok("bytes.to_string", {bin({0xED, 0xA0, 0x80})}), kNull);  // a surrogate
  EXPECT_EQ(call_ok("bytes.to_string", {"text"}), kNull);
}

TEST(BytesNamespace, BinariesOfSeveralSegmentsReadAsOneByteString) {
  ZelkBinary b;
  b.append_segment({'A', 'B'});
  b.append_segment({'C'});
  EXPECT_EQ(call_ok("bytes.base64_encode", {ZelkValue(b)}), ZelkValue("QUJD"));
  EXPECT_EQ(call_ok("bytes.to_string", {ZelkValue(b)}), ZelkValue("ABC"));
  EXPECT_EQ(call_ok("bytes.size", {ZelkValue(b)}), ZelkValue(3));
  EXPECT_EQ(call_ok("crypto.crc32", {ZelkValue(b)}), call_ok("crypto.crc32", {"ABC"}));
}

TEST(BytesNamespace, Base64Encode) {
  EXPECT_EQ(call_ok("bytes.base64_encode", {bin("A")}), ZelkValue("QQ=="));
  EXPECT_EQ(call_ok("bytes.base64_encode", {bin("AB")}), ZelkValue("QUI="));
  EXPECT_EQ(call_ok("bytes.base64_encode", {bin("ABC")}), ZelkValue("QUJD"));
  EXPECT_EQ(call_ok("bytes.base64_encode", {bin("")}), ZelkValue(""));
  EXPECT_EQ(call_ok("bytes.base64_encode", {bin({0xFB, 0xFF, 0xBF})}), ZelkValue("+/+/"));
  EXPECT_EQ(call_ok("bytes.base64_encode", {"ABC"}), kNull);
}

TEST(BytesNamespace, Base64Decode) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // none: Null
  };
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QU JD\n", "ABC"},
      {"\tQ\rU\fJ D ", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUI", std::nullopt},    // 3 characters
      {"QQ", std::nullopt},
      {"Q!==", std::nullopt},
      {"QUJ!", std::nullopt},   // a bad fourth character
      {"QU!D", std::nullopt},   // a bad third character
      {"QQ\v==", std::nullopt},  // the vertical tab is not white space here
      {"====", std::string(1, '\0')},
      {"QQ=x", "A"},            // the fourth character is not examined
      {"QQ==QQ==", "AA"},       // padding inside the text
      {"QR==", "A"},            // bits past the last byte dropped unchecked
      {"", ""},
      {"  ", ""},
      {"-_==", std::nullopt},   // the URL-safe alphabet is not accepted
  };
  for (const Case& c : cases) {
    const ZelkValue got = call_ok("bytes.base64_decode", {c.text});
    if (c.bytes) {
      EXPECT_EQ(got, bin(*c.bytes)) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(got, kNull) << '"' << c.text << '"';
    }
  }
  EXPECT_EQ(call_ok("bytes.base64_decode", {bin("QUJD")}), kNull);
}

TEST(BytesNamespace, Base64RoundTripsEveryByteAndLength) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 254u, 255u, 256u}) {
    const ZelkValue b = bin(std::vector<std::uint8_t>(all.begin(), all.begin() + len));
    const ZelkValue text = call_ok("bytes.base64_encode", {b});
    ASSERT_TRUE(text.is_string());
    EXPECT_EQ(text.as_string().size(), (len + 2) / 3 * 4);
    EXPECT_EQ(call_ok("bytes.base64_decode", {text}), b) << len;
  }
}

TEST(BytesNamespace, Hex) {
  EXPECT_EQ(call_ok("bytes.hex_encode", {bin({0x00, 0xAB, 0xFF})}), ZelkValue("00abff"));
  EXPECT_EQ(call_ok("bytes.hex_encode", {bin("")}), ZelkValue(""));
  EXPECT_EQ(call_ok("bytes.hex_encode", {"00"}), kNull);
  EXPECT_EQ(call_ok("bytes.hex_decode", {"00ABff"}), bin({0x00, 0xAB, 0xFF}));
  EXPECT_EQ(call_ok("bytes.hex_decode", {""}), bin(""));
  EXPECT_EQ(call_ok("bytes.hex_decode", {"abc"}), kNull);
  EXPECT_EQ(call_ok("bytes.hex_decode", {"zz"}), kNull);
  EXPECT_EQ(call_ok("bytes.hex_decode", {"0g"}), kNull);
  EXPECT_EQ(call_ok("bytes.hex_decode", {" 00"}), kNull);
  EXPECT_EQ(call_ok("bytes.hex_decode", {bin("00")}), kNull);
}

TEST(BytesNamespace, CompressAndDecompress) {
  const ZelkValue gz = call_ok("bytes.compress", {"hello"});
  const std::vector<std::uint8_t> raw = bytes_of(gz);
  ASSERT_GE(raw.size(), 18u);
  EXPECT_EQ(raw[0], 0x1F);
  EXPECT_EQ(raw[1], 0x8B);
  EXPECT_EQ(raw[2], 8);                               // DEFLATE
  EXPECT_EQ(raw[3], 0);                               // no name, comment or extra field
  EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + 4, raw.begin() + 8), std::vector<std::uint8_t>(4, 0));  // mtime 0
  EXPECT_EQ(call_ok("bytes.decompress", {gz}), bin("hello"));
  EXPECT_EQ(call_ok("bytes.decompress", {gz, "GZip"}), bin("hello"));
  EXPECT_EQ(call_ok("bytes.compress", {bin("hello"), 1}), gz);  // a non-String algorithm means gzip
  EXPECT_EQ(call_ok("bytes.compress", {bin("hello"), kNull}), gz);

  const ZelkValue raw_deflate = call_ok("bytes.compress", {"hello", "DEFLATE"});
  EXPECT_NE(bytes_of(raw_deflate)[0], 0x1F);
  EXPECT_EQ(call_ok("bytes.decompress", {raw_deflate, "deflate"}), bin("hello"));
  EXPECT_EQ(call_ok("bytes.decompress", {gz, "deflate"}), kNull);  // a gzip stream is not raw DEFLATE
  EXPECT_EQ(call_ok("bytes.decompress", {raw_deflate}), kNull);

  // Empty input compresses to a valid empty stream.
  for (const char* algo : {"gzip", "deflate"}) {
    const ZelkValue empty = call_ok("bytes.compress", {bin(""), algo});
    EXPECT_FALSE(bytes_of(empty).empty());
    EXPECT_EQ(call_ok("bytes.decompress", {empty, algo}), bin("")) << algo;
  }

  EXPECT_EQ(call_ok("bytes.compress", {"hello", "zip"}), kNull);
  EXPECT_EQ(call_ok("bytes.compress", {"hello", ""}), kNull);
  EXPECT_EQ(call_ok("bytes.compress", {"hello", "zlib"}), kNull);
  EXPECT_EQ(call_ok("bytes.compress", {5}), kNull);
  EXPECT_EQ(call_ok("bytes.decompress", {gz, "zip"}), kNull);
  EXPECT_EQ(call_ok("bytes.decompress", {gz, ""}), kNull);
  // A String is no byte string, even when its bytes are a valid stream.
  const std::vector<std::uint8_t> d = bytes_of(raw_deflate);
  EXPECT_EQ(call_ok("bytes.decompress", {std::string(d.begin(), d.end()), "deflate"}), kNull);
}

TEST(BytesNamespace, DecompressingBrokenDataGivesNull) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i * 7919 % 1000);
  const std::vector<std::uint8_t> gz = bytes_of(call_ok("bytes.compress", {text}));
  ASSERT_EQ(call_ok("bytes.decompress", {bin(gz)}), bin(text));

  std::vector<std::uint8_t> truncated(gz.begin(), gz.end() - 5);
  EXPECT_EQ(call_ok("bytes.decompress", {bin(truncated)}), kNull);
  std::vector<std::uint8_t> bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 1;
  EXPECT_EQ(call_ok("bytes.decompress", {bin(bad_crc)}), kNull);
  std::vector<std::uint8_t> bad_size = gz;
  bad_size[bad_size.size() - 1] ^= 1;
  EXPECT_EQ(call_ok("bytes.decompress", {bin(bad_size)}), kNull);
  std::vector<std::uint8_t> bad_magic = gz;
  bad_magic[0] = 0;
  EXPECT_EQ(call_ok("bytes.decompress", {bin(bad_magic)}), kNull);
  std::vector<std::uint8_t> corrupt = gz;
  for (std::size_t i = 20; i < 40; ++i) corrupt[i] = 0xFF;
  EXPECT_EQ(call_ok("bytes.decompress", {bin(corrupt)}), kNull);
  EXPECT_EQ(call_ok("bytes.decompress", {bin("")}), kNull);
  EXPECT_EQ(call_ok("bytes.decompress", {bin(""), "deflate"}), kNull);
}

TEST(BytesNamespace, DecompressionGrowsPastItsFirstGuess) {
  // Highly compressible data: the raw DEFLATE guess (four times the input)
  // is far too small, so the buffer grows until the stream fits.
  const std::string zeros(3'000'000, '\0');
  const ZelkValue deflated = call_ok("bytes.compress", {zeros, "deflate"});
  EXPECT_LT(bytes_of(deflated).size(), zeros.size() / 100);
  EXPECT_EQ(call_ok("bytes.decompress", {deflated, "deflate"}), bin(zeros));
}

TEST(BytesNamespace, DecompressedSizeIsBounded) {
  using builtins::bytes_ns::Codec;
  using builtins::bytes_ns::compress_with;
  using builtins::bytes_ns::decompress_with;
  const std::vector<std::uint8_t> data(10'000, 'x');
  for (Codec codec : {Codec::Gzip, Codec::Deflate}) {
    const std::vector<std::uint8_t> packed = compress_with(data, codec);
    auto at_limit = decompress_with(packed, codec, 10'000);
    ASSERT_TRUE(at_limit.has_value());
    ASSERT_TRUE(at_limit->has_value());
    EXPECT_EQ(**at_limit, data);
    auto over = decompress_with(packed, codec, 9'999);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "`bytes.decompress` result would exceed the limit of 9999 bytes");
  }
}

// A raw DEFLATE stream of one fixed-Huffman block: a zero byte, then
// `matches` copies of (length 258, distance 1), then the end of the block.
// 13 bits stand for 258 bytes: about 1.7 MB expand to 260 MiB.
std::vector<std::uint8_t> deflate_bomb(std::size_t matches) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int n = 0;
  auto put = [&](std::uint32_t bits, int count) {  // LSB first
    acc |= bits << n;
    n += count;
    for (; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<std::uint8_t>(acc));
  };
  auto code = [&](std::uint32_t c, int len) {  // Huffman codes go MSB first
    for (int i = len - 1; i >= 0; --i) put(c >> i & 1, 1);
  };
  put(1, 1);         // final block
  put(1, 2);         // fixed Huffman codes
  code(0x30, 8);     // literal 0
  for (std::size_t i = 0; i < matches; ++i) {
    code(0xC5, 8);   // length symbol 285: 258 bytes
    code(0, 5);      // distance code 0: distance 1
  }
  code(0, 7);        // end of block
  if (n > 0) out.push_back(static_cast<std::uint8_t>(acc));
  return out;
}

TEST(BytesNamespace, DecompressionBombIsAnError) {
  const ZelkValue small = bin(deflate_bomb(3));
  EXPECT_EQ(call_ok("bytes.decompress", {small, "deflate"}), bin(std::vector<std::uint8_t>(1 + 3 * 258, 0)));
  // 260 MiB from 1.7 MB: decompression stops at the 256 MiB limit with an
  // error instead of growing without end.
  const ZelkValue bomb = bin(deflate_bomb((std::size_t{260} << 20) / 258));
  EXPECT_EQ(call_error("bytes.decompress", {bomb, "deflate"}),
            "`bytes.decompress` result would exceed the limit of 268435456 bytes");
}

TEST(BytesNamespace, UnknownWordIsNotHandled) {
  const store::InMemoryGraph g;
  const std::vector<ZelkValue> args{bin("a")};
  EXPECT_FALSE(builtins::find_dispatcher("bytes")("length", args, g).has_value());
  EXPECT_FALSE(builtins::find_dispatcher("bytes")("Size", args, g).has_value());
  EXPECT_TRUE(builtins::find_dispatcher("bytes")("size", {}, g).has_value());
  EXPECT_TRUE(builtins::find_dispatcher("bytes")("size", {}, g)->is_null());
}

}  // namespace
}  // namespace zelk::executor::test
