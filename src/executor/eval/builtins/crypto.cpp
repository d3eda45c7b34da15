// The `crypto` namespace: the BLAKE3 digest (unkeyed, 32 bytes, as 64
// lower-case hexadecimal digits) and the CRC-32 (IEEE, as gzip and zlib
// compute it) of a String's UTF-8 bytes or a Binary's bytes. Any other
// argument gives Null.
#include <libdeflate.h>

#include <optional>

#include "executor/eval/builtins/bytes/byte_args.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "util/blake3.hpp"

namespace zelk::executor::builtins::crypto {

namespace {

// Runs `f` over the bytes of a String or Binary argument.
template <class F>
ZelkValue over_bytes(Args a, F f) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  if (v->is_string()) return f(ByteArg(v->as_string()).bytes());
  if (const ZelkBinary* b = binary_of(v)) return f(ByteArg(*b).bytes());
  return ZelkValue();
}

ZelkValue fn_blake3(Args a) {
  return over_bytes(a, [](std::span<const std::uint8_t> bytes) {
    return ZelkValue(util::to_hex(util::blake3(bytes)));
  });
}

ZelkValue fn_crc32(Args a) {
  return over_bytes(a, [](std::span<const std::uint8_t> bytes) {
    return ZelkValue(std::int64_t{libdeflate_crc32(0, bytes.data(), bytes.size())});
  });
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "blake3") return fn_blake3(args);
  if (name == "crc32") return fn_crc32(args);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::crypto
