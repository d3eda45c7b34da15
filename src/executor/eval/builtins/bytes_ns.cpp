// The `bytes` namespace: byte strings to and from text, Base64 and
// hexadecimal (bytes/byte_text.hpp), and gzip or raw DEFLATE compression
// (bytes/compression.hpp). A wrong kind or undecodable input gives Null.
// The errors raised: a decompressed result past kMaxDecompressedBytes and
// an encoded text past kMaxResultBytes (a result that cannot be allocated
// refuses the statement for want of memory, dispatch.hpp).
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "executor/eval/builtins/bytes/byte_args.hpp"
#include "executor/eval/builtins/bytes/byte_text.hpp"
#include "executor/eval/builtins/bytes/compression.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins::bytes_ns {

namespace {

using text_args::ascii_lower;
using text_args::string_arg;

ZelkValue binary_value(std::vector<std::uint8_t> bytes) {
  return ZelkValue(ZelkBinary::from_bytes(std::move(bytes)));
}

ZelkValue fn_size(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  if (v->is_string()) return ZelkValue(v->as_string().size());
  if (const ZelkBinary* b = binary_of(v)) return ZelkValue(b->len);
  return ZelkValue();
}

ZelkValue fn_from_string(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  return binary_value(std::vector<std::uint8_t>(s->begin(), s->end()));
}

ZelkValue fn_to_string(Args a) {
  const ZelkBinary* b = binary_of(arg(a, 0));
  if (!b) return ZelkValue();
  const ByteArg bytes(*b);
  const std::string_view text(reinterpret_cast<const char*>(bytes.bytes().data()),
                              bytes.bytes().size());
  if (!utf8::is_valid(text)) return ZelkValue();
  return ZelkValue(text);
}

// An encoder whose text is `ratio` characters per `per` bytes: refused past
// the largest string a builtin builds.
template <std::string (*Encode)(std::span<const std::uint8_t>), std::size_t Ratio, std::size_t Per>
ZelkValue encoder(Args a, std::string_view function) {
  const ZelkBinary* b = binary_of(arg(a, 0));
  if (!b) return ZelkValue();
  if (b->len / Per > kMaxResultBytes / Ratio) return raise(result_too_large(function));
  const ByteArg bytes(*b);
  return ZelkValue(Encode(bytes.bytes()));
}

ZelkValue fn_base64_encode(Args a) {
  return encoder<&base64_encode, 4, 3>(a, "bytes.base64_encode");
}

ZelkValue fn_hex_encode(Args a) { return encoder<&hex_encode, 2, 1>(a, "bytes.hex_encode"); }

ZelkValue fn_base64_decode(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  auto bytes = base64_decode(*s);
  return bytes ? binary_value(std::move(*bytes)) : ZelkValue();
}

ZelkValue fn_hex_decode(Args a) {
  const std::string* s = string_arg(a, 0);
  if (!s) return ZelkValue();
  auto bytes = hex_decode(*s);
  return bytes ? binary_value(std::move(*bytes)) : ZelkValue();
}

// The codec of the algorithm argument: gzip when it is absent or not a
// String, else the lower-cased word's codec (none for an unknown word).
std::optional<Codec> codec_arg(Args a) {
  const std::string* word = string_arg(a, 1);
  if (!word) return Codec::Gzip;
  return codec_named(ascii_lower(*word));
}

ZelkValue fn_compress(Args a) {
  const ZelkValue* data = arg(a, 0);
  if (data == nullptr) return ZelkValue();
  const std::optional<Codec> codec = codec_arg(a);
  if (data->is_string()) {
    if (!codec) return ZelkValue();
    return binary_value(compress_with(ByteArg(data->as_string()).bytes(), *codec));
  }
  const ZelkBinary* b = binary_of(data);
  if (!b || !codec) return ZelkValue();
  return binary_value(compress_with(ByteArg(*b).bytes(), *codec));
}

ZelkValue fn_decompress(Args a) {
  const ZelkBinary* b = binary_of(arg(a, 0));
  const std::optional<Codec> codec = codec_arg(a);
  if (!b || !codec) return ZelkValue();
  auto out = decompress_with(ByteArg(*b).bytes(), *codec);
  if (!out) return raise(std::move(out.error()));
  return *out ? binary_value(std::move(**out)) : ZelkValue();
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  ZelkValue (*fn)(Args) = nullptr;
  if (name == "size") {
    fn = &fn_size;
  } else if (name == "from_string") {
    fn = &fn_from_string;
  } else if (name == "to_string") {
    fn = &fn_to_string;
  } else if (name == "base64_encode") {
    fn = &fn_base64_encode;
  } else if (name == "base64_decode") {
    fn = &fn_base64_decode;
  } else if (name == "hex_encode") {
    fn = &fn_hex_encode;
  } else if (name == "hex_decode") {
    fn = &fn_hex_decode;
  } else if (name == "compress") {
    fn = &fn_compress;
  } else if (name == "decompress") {
    fn = &fn_decompress;
  } else {
    return std::nullopt;
  }
  return fn(args);
}

}  // namespace zelk::executor::builtins::bytes_ns
