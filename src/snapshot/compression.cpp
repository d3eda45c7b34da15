// Gzip members over libdeflate's whole-buffer deflate coder; the gzip
// header and trailer are written and checked here, so that their bytes and
// the decoder's messages are exactly ours.
#include "snapshot/compression.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "util/memory_budget.hpp"

namespace zelk::snapshot {

namespace {

constexpr std::uint8_t kFlagText = 0x01;
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kFlagsKnown = kFlagText | kFlagHeaderCrc | kFlagExtra | kFlagName | kFlagComment;
// A file name or comment in the header longer than this is refused.
constexpr std::size_t kMaxHeaderField = 65535;
SnapshotCodecError io_error(std::string message,
                            util::IoErrorKind kind = util::IoErrorKind::InvalidData) {
  return SnapshotCodecError::io(util::IoError::make(kind, std::move(message)));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The length of the gzip header at the start of the data, or an error.
CodecResult<std::size_t> header_length(std::span<const std::uint8_t> data) {
  const auto invalid = [] { return std::unexpected(io_error("invalid gzip header")); };
  if (data.size() < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08) return invalid();
  const std::uint8_t flags = data[3];
  if ((flags & ~kFlagsKnown) != 0) return invalid();
  std::size_t at = 10;
  if (flags & kFlagExtra) {
    if (data.size() - at < 2) return invalid();
    const std::size_t len = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (data.size() - at < len) return invalid();
    at += len;
  }
  for (const std::uint8_t field : {kFlagName, kFlagComment}) {
    if ((flags & field) == 0) continue;
    const std::size_t start = at;
    while (at < data.size() && data[at] != 0) {
      ++at;
      if (at - start > kMaxHeaderField) {
        return std::unexpected(io_error("gzip header field too long"));
      }
    }
    if (at == data.size()) return invalid();
    ++at;  // the terminating zero
  }
  if (flags & kFlagHeaderCrc) {
    if (data.size() - at < 2) return invalid();
    const std::uint32_t crc = libdeflate_crc32(0, data.data(), at);
    const std::uint32_t stored = data[at] | static_cast<std::uint32_t>(data[at + 1]) << 8;
    if ((crc & 0xFFFF) != stored) return invalid();
    at += 2;
  }
  return at;
}

}  // namespace

CodecResult<std::vector<std::uint8_t>> gzip_compress(std::span<const std::uint8_t> data,
                                                     std::uint32_t level) {
  const int effective = static_cast<int>(std::min<std::uint32_t>(level, 9));
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(effective));
  if (!compressor) {
    return std::unexpected(io_error("gzip compressor could not be allocated", util::IoErrorKind::OutOfMemory));
  }
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  std::vector<std::uint8_t> out;
  try {
    out.resize(10 + bound + 8);
  } catch (const std::exception&) {
    return std::unexpected(io_error("gzip output of " + std::to_string(bound) +
                                        " bytes could not be allocated",
                                    util::IoErrorKind::OutOfMemory));
  }
  const std::uint8_t extra_flags = effective == 9 ? 2 : effective <= 1 ? 4 : 0;
  const std::uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, extra_flags, 255};
  std::copy(std::begin(header), std::end(header), out.begin());
  const std::size_t written =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data() + 10, bound);
  if (written == 0) return std::unexpected(io_error("gzip compressor output exceeded its bound", util::IoErrorKind::Other));
  put_u32(out.data() + 10 + written, libdeflate_crc32(0, data.data(), data.size()));
  put_u32(out.data() + 14 + written, static_cast<std::uint32_t>(data.size()));
  out.resize(10 + written + 8);
  out.shrink_to_fit();
  return out;
}

std::uint64_t gzip_output_limit() noexcept { return util::decode_memory_budget(); }

namespace {

SnapshotCodecError corrupt_stream() { return io_error("corrupt deflate stream"); }
SnapshotCodecError checksum_mismatch() {
  return io_error("corrupt gzip stream does not have a matching checksum");
}

}  // namespace

GzipBodySource::GzipBodySource(std::span<const std::uint8_t> stream, std::uint32_t stated_length) noexcept
    : stream_(stream),
      stream_length_(stream.size()),
      inflater_(stream, util::Inflater::Framing::Raw),
      stated_length_(stated_length) {}

GzipBodySource::GzipBodySource(BodySource& input, std::uint64_t stream_length) noexcept
    : stream_length_(stream_length),
      input_(&input),
      inflater_([this] { return refill(); }, util::Inflater::Framing::Raw) {}

CodecResult<std::unique_ptr<GzipBodySource>> GzipBodySource::open(std::span<const std::uint8_t> data) {
  auto header = header_length(data);
  if (!header) return std::unexpected(header.error());
  const std::span<const std::uint8_t> stream = data.subspan(*header);
  // At least the empty deflate block and the 8-byte trailer follow.
  if (stream.size() < 8 + 2) return std::unexpected(corrupt_stream());
  const std::uint32_t stated = load_u32(data.data() + data.size() - 4);
  std::unique_ptr<GzipBodySource> out(new (std::nothrow) GzipBodySource(stream, stated));
  if (!out) {
    return std::unexpected(
        io_error("gzip decompressor could not be allocated", util::IoErrorKind::OutOfMemory));
  }
  return out;
}

namespace {

// Bytes of streamed input read at a time.
constexpr std::size_t kInputPiece = std::size_t{1} << 20;
// The longest header there can be (extra field, name and comment at their
// longest, header CRC), and a byte more: a header is read from this much
// of the input's start exactly as from the whole input.
constexpr std::size_t kMaxHeaderBytes = 10 + 2 + 65535 + 2 * (kMaxHeaderField + 2) + 2 + 1;

// Fills `out` from the source; short only at its end.
CodecResult<std::size_t> pull_full(BodySource& input, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = input.pull(out.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace

CodecResult<std::unique_ptr<GzipBodySource>> GzipBodySource::open(BodySource& input, std::uint64_t length) {
  try {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxHeaderBytes)));
    auto got = pull_full(input, head);
    if (!got) return std::unexpected(got.error());
    head.resize(*got);
    auto header = header_length(head);
    if (!header) return std::unexpected(header.error());
    const std::uint64_t stream_length = length - *header;
    if (stream_length < 8 + 2) return std::unexpected(corrupt_stream());
    std::unique_ptr<GzipBodySource> out(new GzipBodySource(input, stream_length));
    // The bytes read past the header are the stream's first piece.
    out->piece_ = std::move(head);
    out->piece_start_ = *header;
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        io_error("gzip decompressor could not be allocated", util::IoErrorKind::OutOfMemory));
  }
}

std::span<const std::uint8_t> GzipBodySource::refill() {
  // The bytes read with the header come first.
  if (piece_start_ != 0) {
    const std::size_t start = std::exchange(piece_start_, 0);
    if (start < piece_.size()) return last_piece_ = std::span<const std::uint8_t>(piece_).subspan(start);
  }
  last_piece_ = {};
  if (input_error_) return {};
  try {
    piece_.resize(kInputPiece);
  } catch (const std::bad_alloc&) {
    input_error_ = io_error("gzip decompressor could not be allocated", util::IoErrorKind::OutOfMemory);
    return {};
  }
  auto got = input_->pull(piece_);
  if (!got) {
    input_error_ = got.error();
    return {};
  }
  return last_piece_ = std::span<const std::uint8_t>(piece_).first(*got);
}

CodecResult<std::vector<std::uint8_t>> GzipBodySource::trailer() {
  // The input given to the inflater and left over (all of it in the last
  // piece, which is refilled only once used up), then more from the input.
  const std::span<const std::uint8_t> left =
      input_ == nullptr ? stream_.subspan(inflater_.consumed())
                        : last_piece_.last(static_cast<std::size_t>(inflater_.unconsumed()));
  std::vector<std::uint8_t> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(left.size(), 8)));
  if (out.size() < 8 && input_ != nullptr) {
    const std::size_t have = out.size();
    out.resize(8);
    auto got = pull_full(*input_, std::span<std::uint8_t>(out).subspan(have));
    if (!got) return std::unexpected(got.error());
    out.resize(have + *got);
  }
  return out;
}

std::uint64_t GzipBodySource::most_remaining() const noexcept {
  // What the unread input can inflate to, and what the decoder may hold
  // back from input it has read (a match under way, the last bits).
  if (ended_) return 0;
  return (stream_length_ - inflater_.consumed()) * util::Inflater::kMaxRatio + (std::uint64_t{64} << 10);
}

CodecResult<std::size_t> GzipBodySource::pull(std::span<std::uint8_t> out) {
  if (ended_ || out.empty()) return std::size_t{0};
  const util::Inflater::Step step = inflater_.inflate(out);
  if (step.produced != 0) crc_ = libdeflate_crc32(crc_, out.data(), step.produced);
  switch (step.status) {
    case util::Inflater::Status::Ok: return step.produced;
    case util::Inflater::Status::End: {
      auto tail = trailer();
      if (!tail) return std::unexpected(tail.error());
      if (tail->size() < 8 || load_u32(tail->data()) != crc_ ||
          load_u32(tail->data() + 4) != static_cast<std::uint32_t>(inflater_.total_out())) {
        return std::unexpected(checksum_mismatch());
      }
      ended_ = true;
      return step.produced;
    }
    case util::Inflater::Status::NoMemory:
      return std::unexpected(
          io_error("gzip decompressor could not be allocated", util::IoErrorKind::OutOfMemory));
    case util::Inflater::Status::Corrupt:
    case util::Inflater::Status::Truncated: break;
  }
  if (input_error_) return std::unexpected(*input_error_);
  return std::unexpected(corrupt_stream());
}

CodecResult<std::vector<std::uint8_t>> gzip_decompress(std::span<const std::uint8_t> data,
                                                       std::uint64_t limit) {
  auto source = GzipBodySource::open(data);
  if (!source) return std::unexpected(source.error());
  const auto too_large = [](std::uint64_t size) {
    return std::unexpected(io_error("gzip output of " + std::to_string(size) +
                                        " bytes could not be allocated",
                                    util::IoErrorKind::OutOfMemory));
  };
  std::vector<std::uint8_t> out;
  // The stated length is the first room when it is believable: it is the
  // whole output of every member of 4 GiB or less, so that output is
  // inflated in place with no copy.
  const std::uint64_t hint = (*source)->stated_length();
  std::uint64_t room = hint <= std::min(limit, (*source)->most_remaining()) ? hint : 0;
  room = std::max<std::uint64_t>(room, 64 << 10);
  std::size_t filled = 0;
  while (true) {
    if (filled == out.size()) {
      const std::uint64_t next = std::min<std::uint64_t>(std::max<std::uint64_t>(room, out.size() * 2),
                                                         limit + 1);
      try {
        out.resize(static_cast<std::size_t>(next));
      } catch (const std::exception&) {
        return too_large(next);
      }
    }
    auto got = (*source)->pull({out.data() + filled, out.size() - filled});
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
    if (filled > limit) {
      // A malformed snapshot (a compression bomb), not an I/O failure: it
      // is refused as soon as its output passes the bound.
      return std::unexpected(SnapshotCodecError::decode(
          "gzip stream expands beyond " + std::to_string(limit) +
          " bytes, the most this snapshot body may hold"));
    }
  }
  out.resize(filled);
  return out;
}

}  // namespace zelk::snapshot
