#include "wal/container/container_format.hpp"

#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "util/inflater.hpp"
#include "wal/io/file.hpp"
#include "wal/segment/record.hpp"

namespace zelk::wal {

namespace {

constexpr std::array<std::uint8_t, 8> kContainerMagic = {'Z', 'E', 'L', 'K', 'D', 'B', '2', 0};
constexpr std::array<std::uint8_t, 8> kFrameMagic = {'Z', 'E', 'L', 'K', 'F', 'R', 'M', 0};
// Deflate never expands its input more than this many times (a 258-byte
// match per two bits at best); the gzip wrapper adds 18 bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::atomic<std::uint64_t> g_archive_tmp_counter{0};

template <class T>
void put_le(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class T>
T get_le(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return v;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

WalError gzip_error(std::string text) {
  return WalError::io(util::IoError::make(util::IoErrorKind::InvalidData, std::move(text)));
}

// Every body here is in memory already or bounded by the bytes that arrived
// (a frame grows as it is inflated): an allocation that fails is memory
// running out, never a damaged container.
WalError out_of_memory() { return WalError::out_of_memory("database container frame"); }

}  // namespace

std::array<std::uint8_t, kContainerHeaderSize> encode_container_header() {
  std::array<std::uint8_t, kContainerHeaderSize> out{};
  std::memcpy(out.data(), kContainerMagic.data(), kContainerMagic.size());
  put_le<std::uint32_t>(out.data() + 8, kContainerVersion);
  put_le<std::uint32_t>(out.data() + 12, 0);
  return out;
}

FrameHeader decode_frame_header(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
  FrameHeader h;
  h.magic_ok = std::memcmp(bytes.data(), kFrameMagic.data(), kFrameMagic.size()) == 0;
  h.kind = bytes[8];
  h.flags = bytes[9];
  h.codec = bytes[10];
  h.cipher = bytes[11];
  h.name_length = get_le<std::uint16_t>(bytes.data() + 12);
  h.reserved = get_le<std::uint16_t>(bytes.data() + 14);
  h.stored_length = get_le<std::uint64_t>(bytes.data() + 16);
  h.uncompressed_length = get_le<std::uint64_t>(bytes.data() + 24);
  h.checksum = get_le<std::uint32_t>(bytes.data() + 32);
  return h;
}

WalResult<std::vector<std::uint8_t>> encode_frame(std::uint8_t kind, std::string_view name,
                                                  std::span<const std::uint8_t> body) {
  if (name.size() >= 65536) {
    return std::unexpected(
        WalError::malformed("database container frame name too long: " + std::to_string(name.size())));
  }
  std::vector<std::uint8_t> out;
  try {
    // Room for the frame with the body stored as it is; the compressed form
    // is kept only when it fits in fewer bytes than the body.
    out.resize(kFrameHeaderSize + name.size() + body.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  std::uint8_t* stored = out.data() + kFrameHeaderSize + name.size();
  std::size_t stored_length = 0;
  if (!body.empty()) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) return std::unexpected(out_of_memory());
    stored_length =
        libdeflate_gzip_compress(compressor.get(), body.data(), body.size(), stored, body.size() - 1);
  }
  const bool compressed = stored_length != 0;
  if (!compressed) {
    if (!body.empty()) std::memcpy(stored, body.data(), body.size());
    stored_length = body.size();
  }
  out.resize(kFrameHeaderSize + name.size() + stored_length);
  out.shrink_to_fit();
  stored = out.data() + kFrameHeaderSize + name.size();
  std::memcpy(out.data() + kFrameHeaderSize, name.data(), name.size());

  std::uint8_t* h = out.data();
  std::memcpy(h, kFrameMagic.data(), kFrameMagic.size());
  h[8] = kind;
  h[9] = compressed ? kFrameFlagCompressed : 0;
  h[10] = compressed ? kFrameCodecGzip : kFrameCodecNone;
  h[11] = 0;
  put_le<std::uint16_t>(h + 12, static_cast<std::uint16_t>(name.size()));
  put_le<std::uint16_t>(h + 14, 0);
  put_le<std::uint64_t>(h + 16, stored_length);
  put_le<std::uint64_t>(h + 24, body.size());
  const auto* name_bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  // (An empty span must not reach the CRC: the library restarts at zero
  // for a null buffer.)
  std::uint32_t crc = name.empty() ? 0 : crc32({name_bytes, name.size()});
  if (stored_length != 0) crc = crc32({stored, stored_length}, crc);
  put_le<std::uint32_t>(h + 32, crc);
  std::memset(h + 36, 0, 12);
  return out;
}

namespace {

// decode_frame_body's checks and inflation; with `body`, a compressed
// frame's body is kept there, else it is inflated a piece at a time into
// room used again and only checked.
WalResult<void> inflate_frame_body(const FrameHeader& header, std::string_view name,
                                   std::span<const std::uint8_t> stored, std::vector<std::uint8_t>* kept) {
  if ((header.flags & kFrameFlagEncrypted) != 0) {
    return std::unexpected(
        WalError::malformed("database container frame is encrypted but no key was configured"));
  }
  if (header.cipher != 0) {
    return std::unexpected(
        WalError::malformed("database container frame declares encryption without encrypted flag"));
  }
  std::vector<std::uint8_t> room;
  std::vector<std::uint8_t>& body = kept != nullptr ? *kept : room;
  std::uint64_t length = stored.size();
  if ((header.flags & kFrameFlagCompressed) != 0) {
    if (header.codec != kFrameCodecGzip) {
      return std::unexpected(WalError::malformed("unsupported database container compression codec " +
                                                 std::to_string(header.codec)));
    }
    // The gzip trailer states the body's length modulo 2^32, which every
    // frame this engine writes keeps equal to its header's: a frame whose
    // two lengths disagree is refused before anything is inflated.
    if (stored.size() >= 4) {
      const std::uint32_t stated = get_le<std::uint32_t>(stored.data() + stored.size() - 4);
      if (stated != static_cast<std::uint32_t>(header.uncompressed_length)) {
        return std::unexpected(WalError::malformed(
            "database container frame " + std::string(name) +
            " does not match its header: its gzip trailer states " + std::to_string(stated) +
            " bytes modulo 2^32, its header " + std::to_string(header.uncompressed_length)));
      }
    }
    // Inflated in steps into room that grows with what arrives (first the
    // declared length where deflate can produce that much, which is the
    // whole body of every frame this engine writes); inflation stops as
    // soon as the output passes the declared length, so a frame takes the
    // memory of what it holds, never of what it claims.
    const std::uint64_t declared = header.uncompressed_length;
    const std::uint64_t possible = stored.size() * kMaxDeflateRatio;
    try {
      if (kept != nullptr) body.reserve(static_cast<std::size_t>(std::min(declared, possible)));
    } catch (const std::exception&) {
      // The room grows as the body arrives instead.
    }
    util::Inflater inflater(stored, util::Inflater::Framing::Gzip);
    constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
    std::size_t made = 0;
    while (true) {
      // One byte past the declared length is enough to tell it is passed.
      const std::uint64_t step = std::min(kStep, declared + 1 - std::min<std::uint64_t>(made, declared));
      const std::size_t at = kept != nullptr ? made : 0;
      try {
        if (body.size() < at + step) body.resize(at + static_cast<std::size_t>(step));
      } catch (const std::exception&) {
        return std::unexpected(out_of_memory());
      }
      const util::Inflater::Step r = inflater.inflate({body.data() + at, static_cast<std::size_t>(step)});
      made += r.produced;
      if (made > declared) {
        return std::unexpected(WalError::malformed("database container frame " + std::string(name) +
                                                   " decoded to more than " + std::to_string(declared) +
                                                   " bytes, expected " + std::to_string(declared)));
      }
      if (r.status == util::Inflater::Status::End) break;
      if (r.status == util::Inflater::Status::NoMemory) return std::unexpected(out_of_memory());
      if (r.status != util::Inflater::Status::Ok) return std::unexpected(gzip_error("invalid gzip data"));
    }
    if (inflater.consumed() != stored.size()) {
      return std::unexpected(gzip_error("trailing bytes after the gzip stream"));
    }
    if (kept != nullptr) body.resize(made);
    length = made;
  } else if (header.codec != kFrameCodecNone) {
    return std::unexpected(WalError::malformed(
        "database container frame declares compression codec without compressed flag"));
  }
  if (length != header.uncompressed_length) {
    return std::unexpected(WalError::malformed(
        "database container frame " + std::string(name) + " decoded to " +
        std::to_string(length) + " bytes, expected " + std::to_string(header.uncompressed_length)));
  }
  return {};
}

}  // namespace

WalResult<std::vector<std::uint8_t>> decode_frame_body(const FrameHeader& header,
                                                       std::string_view name,
                                                       std::vector<std::uint8_t> stored) {
  std::vector<std::uint8_t> body;
  if (auto r = inflate_frame_body(header, name, stored, &body); !r) return std::unexpected(std::move(r.error()));
  if ((header.flags & kFrameFlagCompressed) == 0) body = std::move(stored);
  return body;
}

WalResult<void> check_frame_body(const FrameHeader& header, std::string_view name,
                                 std::span<const std::uint8_t> stored) {
  return inflate_frame_body(header, name, stored, nullptr);
}

StoredFrameBody::StoredFrameBody(std::filesystem::path container, const FrameHeader& header,
                                 std::uint64_t stored_at)
    : container_(std::move(container)), header_(header), stored_at_(stored_at) {}

StoredFrameBody::~StoredFrameBody() = default;

namespace {

WalError frame_body_truncated() { return WalError::malformed("database container frame body is truncated"); }

}  // namespace

WalResult<void> StoredFrameBody::read_stored(std::span<std::uint8_t> into, std::uint64_t from) {
  auto got = file_->read_at(into, stored_at_ + from);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got != into.size()) return std::unexpected(frame_body_truncated());
  return {};
}

WalResult<void> StoredFrameBody::read(std::uint64_t at, std::span<std::uint8_t> out) {
  if (at > size() || out.size() > size() - at) return std::unexpected(frame_body_truncated());
  if (!file_) {
    auto opened = io::File::open_read_only(container_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    file_ = std::make_unique<io::File>(std::move(*opened));
  }
  if ((header_.flags & kFrameFlagCompressed) == 0) return read_stored(out, at);
  // Inflated forward from where the last read ended; a read before it
  // starts the stream again (the snapshot codec reads its body twice,
  // each time in order).
  if (!inflater_ || at < position_) {
    inflater_.reset();
    input_.clear();
    fed_ = 0;
    position_ = 0;
    input_failed_ = false;
    try {
      input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(header_.stored_length, 1u << 20)));
    } catch (const std::exception&) {
      return std::unexpected(out_of_memory());
    }
    inflater_ = std::make_unique<util::Inflater>(
        [this]() -> std::span<const std::uint8_t> {
          const std::size_t n =
              static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), header_.stored_length - fed_));
          if (n == 0) return {};
          if (!read_stored({input_.data(), n}, fed_)) {
            input_failed_ = true;
            return {};
          }
          fed_ += n;
          return {input_.data(), n};
        },
        util::Inflater::Framing::Gzip);
  }
  std::array<std::uint8_t, 1 << 16> skipped;
  std::size_t filled = 0;
  while (filled < out.size()) {
    std::span<std::uint8_t> into = out.subspan(filled);
    if (position_ < at) into = std::span<std::uint8_t>(skipped).first(std::min<std::uint64_t>(skipped.size(), at - position_));
    const util::Inflater::Step r = inflater_->inflate(into);
    position_ += r.produced;
    if (into.data() != skipped.data()) filled += r.produced;
    if (r.status == util::Inflater::Status::Ok) continue;
    if (r.status == util::Inflater::Status::End && filled == out.size()) break;
    inflater_.reset();
    if (r.status == util::Inflater::Status::NoMemory) return std::unexpected(out_of_memory());
    if (input_failed_) return std::unexpected(WalError::io_errno(EIO, "read " + container_.string()));
    // Checked at open: the file changed since.
    return std::unexpected(gzip_error("invalid gzip data"));
  }
  return {};
}

bool is_safe_wal_frame_name(std::string_view name) noexcept {
  constexpr std::string_view kSuffix = ".wal";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  for (char c : name.substr(0, name.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string sanitize_for_temp(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '_' || c == '.';
    if (!keep) c = '_';
  }
  return out;
}

std::uint64_t next_archive_tmp_counter() noexcept {
  return g_archive_tmp_counter.fetch_add(1, std::memory_order_relaxed);
}

std::string unique_temp_suffix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(::getpid()) + "." + std::to_string(nanos < 0 ? 0 : nanos) + "." +
         std::to_string(next_archive_tmp_counter());
}

std::string sanitized_file_name(const std::filesystem::path& path, std::string_view fallback) {
  const std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
  return sanitize_for_temp(name);
}

}  // namespace zelk::wal
