#include "executor/eval/builtins/bytes/compression.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace zelk::executor::builtins::bytes_ns {

namespace {

constexpr int kLevel = 6;

// DEFLATE cannot expand its input more than 1032 times (a 258-byte match
// coded in two bits), so no output buffer needs to be larger than this.
constexpr std::size_t kMaxRatio = 1032;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// One compressor and one decompressor per thread, made on first use: they
// are not safe to share between threads, and allocating the compressor's
// tables on every call would dominate the cost of small inputs.
libdeflate_compressor& thread_compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c;
  if (!c) {
    c.reset(libdeflate_alloc_compressor(kLevel));
    if (!c) throw std::bad_alloc();
  }
  return *c;
}

libdeflate_decompressor& thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d;
  if (!d) {
    d.reset(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
  }
  return *d;
}

// The ISIZE field of a gzip trailer: the uncompressed size modulo 2^32.
std::size_t gzip_size_hint(std::span<const std::uint8_t> data) {
  if (data.size() < 18) return 0;  // shorter than an empty member
  const std::uint8_t* t = data.data() + data.size() - 4;
  return std::size_t{t[0]} | std::size_t{t[1]} << 8 | std::size_t{t[2]} << 16 |
         std::size_t{t[3]} << 24;
}

}  // namespace

std::optional<Codec> codec_named(std::string_view word) noexcept {
  if (word == "gzip") return Codec::Gzip;
  if (word == "deflate") return Codec::Deflate;
  return std::nullopt;
}

std::vector<std::uint8_t> compress_with(std::span<const std::uint8_t> bytes, Codec codec) {
  libdeflate_compressor& c = thread_compressor();
  const std::size_t bound = codec == Codec::Gzip
                                ? libdeflate_gzip_compress_bound(&c, bytes.size())
                                : libdeflate_deflate_compress_bound(&c, bytes.size());
  std::vector<std::uint8_t> out(bound);
  const std::size_t n =
      codec == Codec::Gzip
          ? libdeflate_gzip_compress(&c, bytes.data(), bytes.size(), out.data(), out.size())
          : libdeflate_deflate_compress(&c, bytes.data(), bytes.size(), out.data(), out.size());
  // The bound always suffices; 0 would mean the library broke its contract.
  out.resize(n);
  return out;
}

Outcome<std::vector<std::uint8_t>> decompress_with(std::span<const std::uint8_t> data, Codec codec,
                                                   std::size_t limit) {
  libdeflate_decompressor& d = thread_decompressor();
  // Room for the whole result of any valid input, within the limit.
  const std::size_t ceiling =
      std::min(limit, data.size() > (SIZE_MAX - 64) / kMaxRatio ? SIZE_MAX
                                                                 : data.size() * kMaxRatio + 64);
  // First guess: the trailer's size for gzip (exact below 4 GiB), four times
  // the input for DEFLATE; then doubling up to the ceiling.
  std::size_t cap = codec == Codec::Gzip ? gzip_size_hint(data) : data.size() * 4;
  cap = std::min(std::max<std::size_t>(cap, 256), ceiling);
  std::vector<std::uint8_t> out;
  for (;;) {
    out = std::vector<std::uint8_t>(cap);  // the failed attempt's bytes are not kept
    std::size_t produced = 0;
    const libdeflate_result r =
        codec == Codec::Gzip
            ? libdeflate_gzip_decompress(&d, data.data(), data.size(), out.data(), cap, &produced)
            : libdeflate_deflate_decompress(&d, data.data(), data.size(), out.data(), cap,
                                            &produced);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      if (out.capacity() - produced > produced / 4) out.shrink_to_fit();
      return std::optional<std::vector<std::uint8_t>>(std::move(out));
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return std::optional<std::vector<std::uint8_t>>();
    if (cap >= limit) return std::unexpected(decompressed_too_large(limit));
    // Doubling stops once at the ratio ceiling; past it the data cannot be
    // valid DEFLATE, but the library is the judge, so growth goes on to the
    // limit.
    std::size_t next = cap > limit / 2 ? limit : cap * 2;
    if (cap < ceiling && next > ceiling) next = ceiling;
    cap = next;
  }
}

std::string decompressed_too_large(std::size_t limit) {
  return "`bytes.decompress` result would exceed the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace zelk::executor::builtins::bytes_ns
