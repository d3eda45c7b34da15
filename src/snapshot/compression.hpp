// Gzip compression of a snapshot body (one gzip member over deflate, through
// libdeflate) and its bounded decompression.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "snapshot/errors.hpp"

namespace zelk::snapshot {

// One gzip member of the data at min(level, 9): the 10-byte header 1F 8B 08,
// flags 0, modification time 0, extra flags 2 for level 9, 4 for levels 0
// and 1, 0 otherwise, operating system 255; the deflate stream (level 0
// stores uncompressed blocks); the CRC-32 and the length modulo 2^32. A
// failure of the compressor is an Io error with its message.
CodecResult<std::vector<std::uint8_t>> gzip_compress(std::span<const std::uint8_t> data,
                                                     std::uint32_t level);

// The most a decompressed snapshot body may hold: the decode memory budget
// (util/memory_budget.hpp), from the physical memory and the process's
// memory limits.
std::uint64_t gzip_output_limit() noexcept;

// The data of the first gzip member of the input (anything after it is not
// read). The output is sized by the length the member states in its
// trailer, and may never exceed what deflate can expand the input to
// (1032 times) nor `limit`: a stream that would is refused before its
// output is allocated, and decoding stops at the size tried (so a stream
// that lies about its length never inflates past it). Failures are Io
// errors with the decompressor's texts: "invalid gzip header", "gzip
// header field too long", "corrupt deflate stream", "corrupt gzip stream
// does not have a matching checksum"; a stream past `limit` is a Decode
// error naming the bound ("gzip stream expands beyond {} bytes, the most
// this snapshot body may hold").
CodecResult<std::vector<std::uint8_t>> gzip_decompress(std::span<const std::uint8_t> data,
                                                       std::uint64_t limit = gzip_output_limit());

}  // namespace zelk::snapshot
