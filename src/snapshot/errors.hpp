// SnapshotCodecError: the one error type of every layer of the snapshot
// codec (envelope and manifest, compression and encryption, the columnar
// body and its property columns, the encoder and decoder).
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "util/io_error.hpp"

namespace zelk::snapshot {

class SnapshotCodecError {
 public:
  // In this order; the facade maps Io to the I/O error's code, the format
  // kinds (Encode to ChecksumMismatch) to ZELK_SNAPSHOT_CODEC and the key,
  // password and cipher kinds to ZELK_SNAPSHOT_CRYPTO.
  enum class Kind : std::uint8_t {
    Io,
    Encode,
    Decode,
    BadMagic,
    UnsupportedVersion,
    UnsupportedCompression,
    ChecksumMismatch,
    MissingEncryptionKey,
    MissingPassword,
    PasswordKdf,
    Encrypt,
    Decrypt,
  };

  static SnapshotCodecError io(util::IoError cause);
  static SnapshotCodecError encode(std::string message);
  static SnapshotCodecError decode(std::string message);
  static SnapshotCodecError bad_magic();
  static SnapshotCodecError unsupported_version(std::uint32_t version);
  // Part of the type for completeness: gzip is always built in, so nothing
  // produces it today.
  static SnapshotCodecError unsupported_compression(std::string name);
  static SnapshotCodecError checksum_mismatch();
  static SnapshotCodecError missing_encryption_key(std::string key_id);
  static SnapshotCodecError missing_password(std::string key_id);
  static SnapshotCodecError password_kdf(std::string message);
  static SnapshotCodecError encrypt();
  static SnapshotCodecError decrypt();

  Kind kind() const noexcept { return kind_; }
  // The carried text: the message (Encode, Decode, PasswordKdf), the key id
  // (MissingEncryptionKey, MissingPassword), the compression name, or the
  // I/O error's text (Io); empty for the kinds without payload.
  const std::string& message() const noexcept { return text_; }
  // The version of UnsupportedVersion; 0 otherwise.
  std::uint32_t version() const noexcept { return version_; }
  // The operating-system error of an Io error.
  const std::optional<util::IoError>& io_cause() const noexcept { return io_; }
  // The failed allocation an Io error reports, or nullptr.
  const util::IoError* memory_failure() const noexcept {
    return kind_ == Kind::Io && io_ ? io_->memory_failure() : nullptr;
  }
  // Whether the facade reports this as a key, password or cipher failure
  // (ZELK_SNAPSHOT_CRYPTO) rather than a format failure.
  bool is_crypto() const noexcept;

  // "snapshot decode error: truncated snapshot body", "snapshot checksum
  // mismatch", ...
  std::string display() const;
  // The variant name and its payload in parentheses: Decode("..."),
  // UnsupportedVersion(3), Io(<the I/O error's debug form>); the bare name
  // for kinds without payload.
  std::string debug() const;
  // The display text of the I/O cause of an Io error; empty otherwise.
  std::vector<std::string> causes() const;

  friend bool operator==(const SnapshotCodecError& a, const SnapshotCodecError& b) noexcept {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.version_ == b.version_ &&
           a.io_.has_value() == b.io_.has_value() && (!a.io_ || a.io_->kind == b.io_->kind);
  }

 private:
  SnapshotCodecError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint32_t version_ = 0;
  std::optional<util::IoError> io_;
};

std::ostream& operator<<(std::ostream& out, const SnapshotCodecError& error);

template <class T>
using CodecResult = std::expected<T, SnapshotCodecError>;

}  // namespace zelk::snapshot
