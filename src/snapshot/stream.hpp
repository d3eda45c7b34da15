// Snapshot bytes written in pieces: the stages a body passes through on its
// way out (gzip, encryption) and the ends it lands in (a file, a list of
// pieces in memory), each taking the bytes as they come, so that no stage
// holds the whole body.
//
// The bytes are those of the whole-buffer forms: the gzip member has the
// same header and trailer (its deflate stream is any valid one), and the
// encryption is ChaCha20-Poly1305 IETF computed as a stream cipher and a
// one-time authenticator over the same bytes, which is the AEAD's
// definition.
#pragma once

#include <cstdint>
#include <memory>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "snapshot/encryption.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/errors.hpp"
#include "snapshot/options.hpp"
#include "util/blake3.hpp"
#include "util/mapped_allocator.hpp"

namespace zelk::snapshot {

// Where bytes go, in order; finish() once after the last.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual CodecResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  virtual CodecResult<void> finish() = 0;
};

// One gzip member of everything written, at min(level, 9), into `next`
// (header and trailer as gzip_compress writes them).
std::unique_ptr<ByteSink> make_gzip_sink(ByteSink& next, std::uint32_t level);

// The key and envelope fields of one encryption: a fresh nonce (and salt,
// for a password, whose key is derived here).
struct PreparedEncryption {
  EncryptionManifest manifest;
  SnapshotKey key{};
  ~PreparedEncryption();
};
CodecResult<PreparedEncryption> prepare_encryption(const SnapshotCredentials& credentials);

// The ciphertext of everything written, then the 16-byte tag, into `next`.
std::unique_ptr<ByteSink> make_encrypt_sink(ByteSink& next, const SnapshotKey& key,
                                            const SnapshotNonce& nonce);

// The tag of stored ciphertext (the tag is its last 16 bytes) checked
// without decrypting, and the plaintext produced piece by piece.
class StreamDecryptor {
 public:
  StreamDecryptor(const SnapshotKey& key, const SnapshotNonce& nonce);
  ~StreamDecryptor();
  // XORs the next ciphertext bytes into `out` (same length).
  void decrypt(std::span<const std::uint8_t> in, std::uint8_t* out);

 private:
  SnapshotKey key_;
  SnapshotNonce nonce_;
  std::uint64_t done_ = 0;
  std::array<std::uint8_t, 64> block_{};  // the keystream of a partial block
};

// Incremental check of the Poly1305 tag of ciphertext given in pieces.
class TagChecker {
 public:
  TagChecker(const SnapshotKey& key, const SnapshotNonce& nonce);
  ~TagChecker();
  void update(std::span<const std::uint8_t> ciphertext);
  bool verify(std::span<const std::uint8_t> tag);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Snapshot bytes as a load reads them, at offsets: a buffer in memory
// (read in place) or an open file (read in pieces).
class StoredBytes {
 public:
  virtual ~StoredBytes() = default;
  virtual std::uint64_t size() const noexcept = 0;
  // Exactly out.size() bytes from `at` (within size()); a failed or short
  // read is an Io error.
  virtual CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) = 0;
  // The bytes themselves, when they are in memory.
  virtual std::optional<std::span<const std::uint8_t>> in_place() const noexcept { return std::nullopt; }
};

class BufferBytes final : public StoredBytes {
 public:
  explicit BufferBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  std::uint64_t size() const noexcept override { return bytes_.size(); }
  CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override;
  std::optional<std::span<const std::uint8_t>> in_place() const noexcept override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What reading a file that has become shorter since it was opened says
// (an Io error of kind UnexpectedEof).
inline constexpr std::string_view kStoredBytesShrank = "snapshot file is shorter than when it was opened";

// A file of `size` bytes (as it was when opened), read with pread.
class FileBytes final : public StoredBytes {
 public:
  FileBytes(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  std::uint64_t size() const noexcept override { return size_; }
  CodecResult<void> read(std::uint64_t at, std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::uint64_t size_;
};

// What a second read of stored bytes is checked with: the checksum taken
// again over them (and, for an encrypted body, its tag), so that bytes
// changed since the first read are never taken for the checked ones.
struct StoredRecheck {
  util::Blake3Hasher hasher;
  std::unique_ptr<TagChecker> tag;  // encrypted bodies only
};

// `length` stored bytes from `offset`, read a piece at a time and, with a
// decryptor, decrypted as they are read (exactly as many bytes as are
// stored remain). With a recheck, every byte read is hashed (and fed to
// the tag) as it was stored, before it is decrypted.
class StoredBodySource final : public BodySource {
 public:
  StoredBodySource(StoredBytes& stored, std::uint64_t offset, std::uint64_t length,
                   StreamDecryptor* decryptor, StoredRecheck* recheck = nullptr) noexcept
      : stored_(stored), offset_(offset), length_(length), decryptor_(decryptor), recheck_(recheck) {}
  CodecResult<std::size_t> pull(std::span<std::uint8_t> out) override;
  std::uint64_t most_remaining() const noexcept override { return length_ - done_; }
  bool exact() const noexcept override { return true; }
  // Reads (and rechecks) the bytes nobody pulled, without keeping them.
  CodecResult<void> drain();

 private:
  StoredBytes& stored_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t done_ = 0;
  StreamDecryptor* decryptor_;
  StoredRecheck* recheck_;
};

// One piece of a snapshot kept in memory: a mapping of its own, handed
// back to the system as soon as the piece is released.
using SnapshotPiece = std::vector<std::uint8_t, util::MappedAllocator<std::uint8_t>>;

// The bytes written, kept in pieces: what a save to memory returns.
class PiecesSink final : public ByteSink {
 public:
  CodecResult<void> write(std::span<const std::uint8_t> bytes) override;
  CodecResult<void> finish() override { return {}; }

  std::uint64_t size() const noexcept { return size_; }
  std::vector<SnapshotPiece>& pieces() noexcept { return pieces_; }

 private:
  std::vector<SnapshotPiece> pieces_;
  std::uint64_t size_ = 0;
};

// A whole snapshot in pieces, header and manifest first.
struct SnapshotPieces {
  std::vector<SnapshotPiece> pieces;
  std::uint64_t size = 0;

  // Copies the pieces to `dest` (size bytes), releasing each once copied:
  // the pieces and the copy together never take much more than the bytes.
  void move_to(std::uint8_t* dest);
  // The same into one new array.
  std::vector<std::uint8_t> into_bytes();
};

// The bytes written, to a file descriptor from its current position.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) noexcept : fd_(fd) {}
  CodecResult<void> write(std::span<const std::uint8_t> bytes) override;
  CodecResult<void> finish() override { return {}; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

}  // namespace zelk::snapshot
