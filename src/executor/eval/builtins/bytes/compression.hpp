// gzip and raw DEFLATE for the `bytes` builtins, over libdeflate.
//
// Compression runs at level 6 and produces a single gzip member with a
// minimal header (RFC 1952) or a bare DEFLATE stream (RFC 1951, no zlib
// header or checksum). Decompression reads one whole buffer and is bounded:
// a result that would pass the limit (kMaxDecompressedBytes unless the
// caller gives a smaller one) is refused with an error instead of growing
// without end, so a small input cannot expand to gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::bytes_ns {

enum class Codec : std::uint8_t { Gzip, Deflate };

// The codec of an already ASCII-lower-cased algorithm word: "gzip" or
// "deflate"; none for any other word.
std::optional<Codec> codec_named(std::string_view word) noexcept;

// The largest result bytes.decompress produces: 256 MiB.
inline constexpr std::size_t kMaxDecompressedBytes = std::size_t{256} << 20;

// `bytes` compressed at level 6. Both functions throw std::bad_alloc when
// memory runs out (the dispatcher turns it into an error).
std::vector<std::uint8_t> compress_with(std::span<const std::uint8_t> bytes, Codec codec);

// The decompressed bytes; none when the data does not decode (bad header,
// corrupt stream, checksum or length mismatch, truncated input); an error
// message when the result would pass `limit` bytes.
Outcome<std::vector<std::uint8_t>> decompress_with(std::span<const std::uint8_t> data, Codec codec,
                                                   std::size_t limit = kMaxDecompressedBytes);

// "`bytes.decompress` result would exceed the limit of {limit} bytes"
std::string decompressed_too_large(std::size_t limit);

}  // namespace zelk::executor::builtins::bytes_ns
