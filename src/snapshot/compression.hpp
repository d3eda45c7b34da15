// Gzip compression of a snapshot body (one gzip member over deflate, through
// libdeflate) and its bounded decompression.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "snapshot/body.hpp"
#include "snapshot/errors.hpp"
#include "util/inflater.hpp"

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

// The first gzip member of the input (anything after it is not read) as a
// body that inflates while it is read: the header is checked when the
// source is made, the output comes in the reader's steps with its CRC-32
// kept up, and the trailer is checked when the deflate stream ends. Errors
// are Io with the decompressor's texts: "invalid gzip header", "gzip
// header field too long", "corrupt deflate stream" (also for a stream cut
// short), "corrupt gzip stream does not have a matching checksum" (the
// CRC-32 or the length modulo 2^32 in the trailer differ from the output).
class GzipBodySource final : public BodySource {
 public:
  static CodecResult<std::unique_ptr<GzipBodySource>> open(std::span<const std::uint8_t> data);
  // The same over data that arrives from `input` (which must outlive the
  // source and give exactly `length` bytes), with the same checks and
  // texts; nothing of it is held but the piece being inflated. The
  // input's own failures are passed on as they are.
  static CodecResult<std::unique_ptr<GzipBodySource>> open(BodySource& input, std::uint64_t length);

  CodecResult<std::size_t> pull(std::span<std::uint8_t> out) override;
  std::uint64_t most_remaining() const noexcept override;
  // The length the trailer states (the output's length modulo 2^32); 0 for
  // streamed input.
  std::uint32_t stated_length() const noexcept { return stated_length_; }

 private:
  explicit GzipBodySource(std::span<const std::uint8_t> stream, std::uint32_t stated_length) noexcept;
  GzipBodySource(BodySource& input, std::uint64_t stream_length) noexcept;
  // The next piece of streamed input (empty at its end or on a failure,
  // which is kept in input_error_).
  std::span<const std::uint8_t> refill();
  // The 8 trailer bytes after the deflate stream, or fewer at the input's end.
  CodecResult<std::vector<std::uint8_t>> trailer();

  std::span<const std::uint8_t> stream_;  // from the end of the header
  std::uint64_t stream_length_ = 0;       // bytes of the stream, trailer included
  // Streamed input only.
  BodySource* input_ = nullptr;
  std::vector<std::uint8_t> piece_;       // the piece being inflated
  std::size_t piece_start_ = 0;           // where the stream starts in the first piece
  std::span<const std::uint8_t> last_piece_;  // the piece the inflater was given last
  std::optional<SnapshotCodecError> input_error_;
  util::Inflater inflater_;
  std::uint32_t crc_ = 0;
  std::uint32_t stated_length_ = 0;
  bool ended_ = false;
};

// The data of the first gzip member of the input, whole, with the texts of
// GzipBodySource. The output grows as it is inflated (its first room is
// the length the trailer states, when deflate can produce that much from
// the input and it is within `limit`); a stream whose output passes
// `limit` is a Decode error as soon as it does ("gzip stream expands
// beyond {} bytes, the most this snapshot body may hold").
CodecResult<std::vector<std::uint8_t>> gzip_decompress(std::span<const std::uint8_t> data,
                                                       std::uint64_t limit = gzip_output_limit());

}  // namespace zelk::snapshot
