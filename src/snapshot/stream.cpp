// The streamed stages and ends of snapshot writing, and the streamed
// decryption of a load.
#include "snapshot/stream.hpp"

#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "util/internal_error.hpp"

namespace zelk::snapshot {

namespace {

// The static makes the call happen once, even with several threads. sodium_init returns 0 or 1
// when the library is usable, so only a negative result is a failure.
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw InternalError("libsodium could not be initialised");
}

// Little-endian whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. The gzip
// trailer relies on this, as the length block of the tag relies on put_u64.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

SnapshotCodecError out_of_memory(std::string what) {
  return SnapshotCodecError::io(util::IoError::make(util::IoErrorKind::OutOfMemory, std::move(what)));
}

// Bytes handed to the next stage at a time.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Compresses into a gzip member as bytes arrive: the first call sends the header, each write
// passes on what deflate has ready, and finish sends the rest and the trailer. It serves one
// stream and takes no writes after finish. The next sink is only referenced and must outlive this
// one.
class GzipSink final : public ByteSink {
 public:
  GzipSink(ByteSink& next, std::uint32_t level) : next_(next), level_(static_cast<int>(std::min<std::uint32_t>(level, 9))) {}
  ~GzipSink() override {
    // The deflate state exists only once deflateInit2 has succeeded, so there is nothing to end
    // before that.
    if (started_) deflateEnd(&z_);
  }

  CodecResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (auto ok = start(); !ok) return ok;
    // The checksum and length cover the uncompressed bytes, as the gzip trailer requires.
    crc_ = crc32_z(crc_, bytes.data(), bytes.size());
    length_ += bytes.size();
    z_.next_in = const_cast<Bytef*>(bytes.data());
    z_.avail_in = 0;
    std::size_t left = bytes.size();
    const std::uint8_t* at = bytes.data();
    while (left != 0) {
      // zlib's avail_in is narrower than size_t, so a large span is fed in steps of at most 1 GiB;
      // 3 GiB takes three.
      const std::size_t take = std::min<std::size_t>(left, 1u << 30);
      z_.next_in = const_cast<Bytef*>(at);
      z_.avail_in = static_cast<uInt>(take);
      if (auto ok = pump(Z_NO_FLUSH); !ok) return ok;
      at += take;
      left -= take;
    }
    return {};
  }

  CodecResult<void> finish() override {
    // Starting here as well makes a stream without a single write come out as a complete, empty
    // gzip member.
    if (auto ok = start(); !ok) return ok;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (auto ok = pump(Z_FINISH); !ok) return ok;
    std::uint8_t trailer[8];
    put_u32(trailer, static_cast<std::uint32_t>(crc_));
    // gzip stores the length modulo 2^32, so 5 GiB of input is recorded as 1073741824; the cast is
    // the intended reduction.
    put_u32(trailer + 4, static_cast<std::uint32_t>(length_));
    if (auto ok = next_.write(trailer); !ok) return ok;
    return next_.finish();
  }

 private:
  CodecResult<void> start() {
    if (started_) return {};
    // Raw deflate (negative window bits); the gzip framing is ours.
    const int rc = deflateInit2(&z_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) return std::unexpected(out_of_memory("gzip compressor could not be allocated"));
    if (rc != Z_OK) {
      return std::unexpected(SnapshotCodecError::io(
          util::IoError::make(util::IoErrorKind::Other, "gzip compressor could not be started")));
    }
    // Set before the header is sent, so the destructor frees the deflate state even if that write
    // fails.
    started_ = true;
    out_.resize(kPiece);
    // The gzip extra-flags byte depends on the level: 9 gives 2, 0 and 1 give 4, and levels 2 to 8
    // give 0. The header's time field is zero, so equal levels give equal headers.
    const std::uint8_t extra_flags = level_ == 9 ? 2 : level_ <= 1 ? 4 : 0;
    const std::uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, extra_flags, 255};
    return next_.write(header);
  }

  // Calls deflate with a fresh output buffer until it has nothing more to give, passing each
  // filled part on. Z_BUF_ERROR is not treated as a failure, because it only means that a call
  // could make no progress.
  CodecResult<void> pump(int flush) {
    while (true) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) {
        return std::unexpected(SnapshotCodecError::io(
            util::IoError::make(util::IoErrorKind::Other, "gzip compressor failed")));
      }
      const std::size_t produced = out_.size() - z_.avail_out;
      if (produced != 0) {
        if (auto ok = next_.write({out_.data(), produced}); !ok) return ok;
      }
      // When finishing, only Z_STREAM_END shows that the last block is out. Otherwise the input
      // must be used up and the buffer not full, since a full one may leave output waiting inside
      // deflate.
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
      } else if (z_.avail_in == 0 && z_.avail_out != 0) {
        return {};
      }
    }
  }

  ByteSink& next_;
  int level_;
  z_stream z_{};
  bool started_ = false;
  std::vector<std::uint8_t> out_;
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t length_ = 0;
};

// The Poly1305 key of an AEAD message (the first 32 bytes of keystream
// block 0) and the authenticator over the associated data, padded.
void start_tag(crypto_onetimeauth_poly1305_state& state, const SnapshotKey& key,
               const SnapshotNonce& nonce) {
  // Block 0 is spent on the tag key, which is why the payload's keystream starts at block 1 in
  // both the encrypting and the decrypting code.
  std::array<std::uint8_t, 64> block0{};
  crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce.data(), key.data());
  crypto_onetimeauth_poly1305_init(&state, block0.data());
  sodium_memzero(block0.data(), block0.size());
  static constexpr std::uint8_t kZeros[16] = {};
  crypto_onetimeauth_poly1305_update(&state, kSnapshotMagic.data(), kSnapshotMagic.size());
  // The outer remainder makes the padding 0, not 16, when the length is already a multiple of 16.
  crypto_onetimeauth_poly1305_update(&state, kZeros, (16 - kSnapshotMagic.size() % 16) % 16);
}

// Pads the ciphertext to 16 bytes, adds both lengths and writes the tag: 100 bytes of ciphertext
// get 12 zeros. The state is used up and wiped, so this can run only once per message.
void finish_tag(crypto_onetimeauth_poly1305_state& state, std::uint64_t ciphertext_len,
                std::uint8_t* tag) {
  static constexpr std::uint8_t kZeros[16] = {};
  crypto_onetimeauth_poly1305_update(&state, kZeros, (16 - ciphertext_len % 16) % 16);
  std::uint8_t lengths[16];
  put_u64(lengths, kSnapshotMagic.size());
  put_u64(lengths + 8, ciphertext_len);
  crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
  crypto_onetimeauth_poly1305_final(&state, tag);
  sodium_memzero(&state, sizeof state);
}

// The cipher's limit: 2^38 - 64 bytes of plaintext.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 64;

// Gathers plaintext into 1 MiB pieces, encrypts each in place, feeds the ciphertext to the tag and
// passes it on; finish adds the tag at the end. A key and nonce pair must serve one stream only,
// because a second would reuse the keystream.
class EncryptSink final : public ByteSink {
 public:
  EncryptSink(ByteSink& next, const SnapshotKey& key, const SnapshotNonce& nonce)
      : next_(next), key_(key), nonce_(nonce) {
    // libsodium has to be ready before start_tag makes its first cipher call.
    ensure_sodium();
    start_tag(state_, key_, nonce_);
  }
  ~EncryptSink() override {
    sodium_memzero(key_.data(), key_.size());
    sodium_memzero(&state_, sizeof state_);
  }

  CodecResult<void> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // Whole keystream blocks at a time: the block counter then follows
      // the position.
      const std::size_t room = kPiece - pending_.size();
      const std::size_t take = std::min(room, bytes.size());
      pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      // Only full pieces are flushed here, so done_ stays a multiple of 64. The short last piece
      // waits for finish.
      if (pending_.size() == kPiece) {
        if (auto ok = flush(); !ok) return ok;
      }
    }
    return {};
  }

  CodecResult<void> finish() override {
    // With nothing pending this does nothing, so an empty stream still gets its tag.
    if (auto ok = flush(); !ok) return ok;
    std::uint8_t tag[kTagBytes];
    finish_tag(state_, done_, tag);
    if (auto ok = next_.write(tag); !ok) return ok;
    return next_.finish();
  }

 private:
  CodecResult<void> flush() {
    if (pending_.empty()) return {};
    // Tested before encrypting, so the 32-bit block counter cannot wrap round and repeat
    // keystream: the limit equals 2^32 - 1 blocks, numbered from 1.
    if (done_ + pending_.size() >= kMaxPlaintext) return std::unexpected(SnapshotCodecError::encrypt());
    // The counter follows from the bytes already done: 1 for the first piece, then 1 + 1048576 /
    // 64 = 16385 for the second.
    crypto_stream_chacha20_ietf_xor_ic(pending_.data(), pending_.data(), pending_.size(), nonce_.data(),
                                       static_cast<std::uint32_t>(1 + done_ / 64), key_.data());
    // The tag covers ciphertext, so this must come after the encryption in place.
    crypto_onetimeauth_poly1305_update(&state_, pending_.data(), pending_.size());
    done_ += pending_.size();
    auto ok = next_.write(pending_);
    pending_.clear();
    return ok;
  }

  ByteSink& next_;
  SnapshotKey key_;
  SnapshotNonce nonce_;
  crypto_onetimeauth_poly1305_state state_{};
  std::vector<std::uint8_t> pending_;  // a multiple of 64 bytes before the last flush
  std::uint64_t done_ = 0;
};

}  // namespace

// The returned sink keeps a reference to `next` and does not own it, so `next` must outlive it;
// the same holds for make_encrypt_sink.
std::unique_ptr<ByteSink> make_gzip_sink(ByteSink& next, std::uint32_t level) {
  return std::make_unique<GzipSink>(next, level);
}

std::unique_ptr<ByteSink> make_encrypt_sink(ByteSink& next, const SnapshotKey& key,
                                            const SnapshotNonce& nonce) {
  return std::make_unique<EncryptSink>(next, key, nonce);
}

// The key is an array held in the object, so a copy or move duplicates its bytes and each object
// has to wipe its own.
PreparedEncryption::~PreparedEncryption() { sodium_memzero(key.data(), key.size()); }

// Draws a new nonce on each call and fills the manifest with what a reader needs to open the
// snapshot again; the key itself goes only into `key`. A raw key is copied, a password is put
// through derive_password_key.
CodecResult<PreparedEncryption> prepare_encryption(const SnapshotCredentials& credentials) {
  PreparedEncryption out;
  out.manifest.key_id = credentials.key_id;
  if (auto ok = random_fill(out.manifest.nonce, "nonce"); !ok) return std::unexpected(ok.error());
  if (credentials.kind == SnapshotCredentials::Kind::RawKey) {
    out.manifest.kind = EncryptionManifest::Kind::RawKey;
    out.key = credentials.key;
    return out;
  }
  out.manifest.kind = EncryptionManifest::Kind::Password;
  if (auto ok = random_fill(out.manifest.salt, "salt"); !ok) return std::unexpected(ok.error());
  out.manifest.params = credentials.params;
  // Derived from the manifest's own salt and params, so what is recorded is exactly what was used.
  auto key = derive_password_key(credentials.password, out.manifest.salt, out.manifest.params);
  if (!key) return std::unexpected(key.error());
  out.key = *key;
  // out.key holds a copy by now, so the derived one is wiped rather than left in memory.
  sodium_memzero(key->data(), key->size());
  return out;
}

StreamDecryptor::StreamDecryptor(const SnapshotKey& key, const SnapshotNonce& nonce)
    : key_(key), nonce_(nonce) {
  ensure_sodium();
}

StreamDecryptor::~StreamDecryptor() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(block_.data(), block_.size());
}

// Accepts pieces of varying length and may work in place. Given 100 bytes and then 50, the first
// call does one whole block and 36 bytes of block 2; the second uses that block's other 28 bytes
// and starts block 3 for the last 22. No tag is checked here; that is TagChecker's part.
void StreamDecryptor::decrypt(std::span<const std::uint8_t> in, std::uint8_t* out) {
  std::size_t i = 0;
  // The rest of a block begun before.
  while (i < in.size() && done_ % 64 != 0) {
    out[i] = in[i] ^ block_[done_ % 64];
    ++i;
    ++done_;
  }
  // If bytes remain here, done_ is a multiple of 64, so the counter in the call below falls on a
  // block boundary.
  const std::size_t whole = (in.size() - i) / 64 * 64;
  if (whole != 0) {
    crypto_stream_chacha20_ietf_xor_ic(out + i, in.data() + i, whole, nonce_.data(),
                                       static_cast<std::uint32_t>(1 + done_ / 64), key_.data());
    i += whole;
    done_ += whole;
  }
  if (i < in.size()) {
    // Encrypting zeros yields the bare keystream, which stays in block_ so that the next call can
    // go on in the middle of the block.
    block_.fill(0);
    crypto_stream_chacha20_ietf_xor_ic(block_.data(), block_.data(), 64, nonce_.data(),
                                       static_cast<std::uint32_t>(1 + done_ / 64), key_.data());
    while (i < in.size()) {
      out[i] = in[i] ^ block_[done_ % 64];
      ++i;
      ++done_;
    }
  }
}

struct TagChecker::State {
  crypto_onetimeauth_poly1305_state poly{};
  std::uint64_t length = 0;
};

TagChecker::TagChecker(const SnapshotKey& key, const SnapshotNonce& nonce) : state_(std::make_unique<State>()) {
  ensure_sodium();
  start_tag(state_->poly, key, nonce);
}

TagChecker::~TagChecker() { sodium_memzero(&state_->poly, sizeof state_->poly); }

// Takes the stored ciphertext, so with decryption in place it has to be called before the
// decryptor overwrites the bytes.
void TagChecker::update(std::span<const std::uint8_t> ciphertext) {
  crypto_onetimeauth_poly1305_update(&state_->poly, ciphertext.data(), ciphertext.size());
  state_->length += ciphertext.size();
}

// Finishes and wipes the state, so it can be called once, after the last update. The size is
// compared first to keep the comparison from reading past a short tag, and sodium_memcmp takes the
// same time wherever the bytes differ.
bool TagChecker::verify(std::span<const std::uint8_t> tag) {
  std::uint8_t computed[kTagBytes];
  finish_tag(state_->poly, state_->length, computed);
  return tag.size() == kTagBytes && sodium_memcmp(computed, tag.data(), kTagBytes) == 0;
}

CodecResult<void> PiecesSink::write(std::span<const std::uint8_t> bytes) {
  try {
    while (!bytes.empty()) {
      // A piece is filled only up to the capacity it reserved, so it never reallocates and bytes
      // already stored are not copied again as the snapshot grows.
      if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
        pieces_.emplace_back();
        pieces_.back().reserve(kPiece);
      }
      SnapshotPiece& last = pieces_.back();
      const std::size_t take = std::min(bytes.size(), last.capacity() - last.size());
      last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      size_ += take;
    }
  } catch (const std::bad_alloc&) {
    // Allocation failure becomes an ordinary error result; size_ then counts just the bytes that
    // were stored.
    return std::unexpected(out_of_memory("snapshot save ran out of memory"));
  }
  return {};
}

void SnapshotPieces::move_to(std::uint8_t* dest) {
  // Each piece is its own mapping, unmapped once copied, so the memory
  // goes back to the system as the copy goes.
  std::uint8_t* at = dest;
  for (SnapshotPiece& piece : pieces) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
    // Swapping with an empty piece gives up the storage, which clear() would keep.
    SnapshotPiece().swap(piece);
  }
  pieces.clear();
}

std::vector<std::uint8_t> SnapshotPieces::into_bytes() {
  // Reserved, not filled: the pages of the new array are touched only as
  // each piece is appended and released.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size));
  for (SnapshotPiece& piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
    SnapshotPiece().swap(piece);
  }
  pieces.clear();
  return out;
}

CodecResult<void> FileSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. On an
    // error the earlier bytes are already in the file and counted in size_.
    const ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SnapshotCodecError::io(util::IoError::from_errno(errno)));
    }
    // A write that takes nothing is turned into an error, as the loop would otherwise repeat
    // without end.
    if (n == 0) return std::unexpected(SnapshotCodecError::io(util::IoError::from_errno(EIO)));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

CodecResult<void> BufferBytes::read(std::uint64_t at, std::span<std::uint8_t> out) {
  // `at` is tested first so that the subtraction cannot wrap; adding at and the length instead
  // could overflow.
  if (at > bytes_.size() || out.size() > bytes_.size() - at) {
    return std::unexpected(SnapshotCodecError::io(util::IoError::from_errno(EIO)));
  }
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + at, out.size());
  return {};
}

CodecResult<void> FileBytes::read(std::uint64_t at, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset and leaves the descriptor's position alone. A short read
    // continues at at + done.
    const ssize_t n = ::pread(fd_, out.data() + done, std::min<std::size_t>(out.size() - done, 1u << 30),
                              static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SnapshotCodecError::io(util::IoError::from_errno(errno)));
    }
    // The file is shorter than when it was opened.
    if (n == 0) return std::unexpected(SnapshotCodecError::io(util::IoError::make(util::IoErrorKind::UnexpectedEof, std::string(kStoredBytesShrank))));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads the next stored bytes, up to the size of `out`, and returns 0 once length_ is reached.
// done_ advances only after a successful read.
CodecResult<std::size_t> StoredBodySource::pull(std::span<std::uint8_t> out) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - done_));
  if (n == 0) return std::size_t{0};
  if (auto ok = stored_.read(offset_ + done_, out.first(n)); !ok) return std::unexpected(ok.error());
  if (recheck_ != nullptr) {
    // Hash and tag are taken over the bytes as stored, so both updates must come before the
    // decryption below overwrites them.
    recheck_->hasher.update(out.first(n));
    if (recheck_->tag) recheck_->tag->update(out.first(n));
  }
  if (decryptor_ != nullptr) decryptor_->decrypt(out.first(n), out.data());
  done_ += n;
  return n;
}

// Pulls what is left of the stored body so that the recheck hash and tag, where present, have
// covered all of it even if the consumer stopped early.
CodecResult<void> StoredBodySource::drain() {
  if (done_ == length_) return {};
  // Read without decrypting: nothing reads the plaintext any more.
  StreamDecryptor* const decryptor = std::exchange(decryptor_, nullptr);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length_ - done_, kPiece)));
  CodecResult<void> out;
  while (done_ < length_) {
    auto n = pull(piece);
    if (!n) {
      out = std::unexpected(n.error());
      break;
    }
  }
  // Put back after success and failure alike, since the loop leaves by break rather than by
  // returning.
  decryptor_ = decryptor;
  return out;
}

}  // namespace zelk::snapshot
