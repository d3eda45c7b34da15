// SnapshotCodecError's constructors and renderings.
#include "snapshot/errors.hpp"

#include <ostream>

#include "util/debug_text.hpp"

namespace zelk::snapshot {

// Builds the snapshot codec's errors and renders them. Each factory stores a kind with at most one
// payload, either text or a version number, except that an Io error keeps both its cause and the
// cause's text. The renderings switch on the kind to decide which payload to read, so a new kind
// needs its own case in both display() and debug(), and one in is_crypto() if it concerns keys or
// ciphers.
SnapshotCodecError SnapshotCodecError::io(util::IoError cause) {
  // Rendered before the cause is moved into io_ on the next line; in the other order this would
  // read a moved-from object.
  SnapshotCodecError e(Kind::Io, cause.display());
  e.io_ = std::move(cause);
  return e;
}

SnapshotCodecError SnapshotCodecError::encode(std::string message) {
  return {Kind::Encode, std::move(message)};
}

SnapshotCodecError SnapshotCodecError::decode(std::string message) {
  return {Kind::Decode, std::move(message)};
}

SnapshotCodecError SnapshotCodecError::bad_magic() { return {Kind::BadMagic, {}}; }

SnapshotCodecError SnapshotCodecError::unsupported_version(std::uint32_t version) {
  // The number lives in version_ and the text stays empty, so message() gives nothing here.
  // Version 3 displays as "unsupported snapshot format version: 3" and debugs as
  // UnsupportedVersion(3).
  SnapshotCodecError e(Kind::UnsupportedVersion, {});
  e.version_ = version;
  return e;
}

SnapshotCodecError SnapshotCodecError::unsupported_compression(std::string name) {
  return {Kind::UnsupportedCompression, std::move(name)};
}

SnapshotCodecError SnapshotCodecError::checksum_mismatch() { return {Kind::ChecksumMismatch, {}}; }

SnapshotCodecError SnapshotCodecError::missing_encryption_key(std::string key_id) {
  return {Kind::MissingEncryptionKey, std::move(key_id)};
}

SnapshotCodecError SnapshotCodecError::missing_password(std::string key_id) {
  return {Kind::MissingPassword, std::move(key_id)};
}

SnapshotCodecError SnapshotCodecError::password_kdf(std::string message) {
  return {Kind::PasswordKdf, std::move(message)};
}

SnapshotCodecError SnapshotCodecError::encrypt() { return {Kind::Encrypt, {}}; }

SnapshotCodecError SnapshotCodecError::decrypt() { return {Kind::Decrypt, {}}; }

bool SnapshotCodecError::is_crypto() const noexcept {
  switch (kind_) {
    case Kind::MissingEncryptionKey:
    case Kind::MissingPassword:
    case Kind::PasswordKdf:
    case Kind::Encrypt:
    case Kind::Decrypt: return true;
    // A kind not listed above counts as a format or I/O failure, including one added later, with
    // no compiler warning to point it out.
    default: return false;
  }
}

std::string SnapshotCodecError::display() const {
  switch (kind_) {
    case Kind::Io: return "snapshot I/O error: " + text_;
    case Kind::Encode: return "snapshot encode error: " + text_;
    case Kind::Decode: return "snapshot decode error: " + text_;
    case Kind::BadMagic: return "snapshot has bad magic";
    case Kind::UnsupportedVersion:
      return "unsupported snapshot format version: " + std::to_string(version_);
    case Kind::UnsupportedCompression:
      return "snapshot compression `" + text_ + "` is not supported by this build";
    case Kind::ChecksumMismatch: return "snapshot checksum mismatch";
    case Kind::MissingEncryptionKey:
      return "snapshot is encrypted with key id `" + text_ + "`, but no matching key was supplied";
    case Kind::MissingPassword:
      return "snapshot is password-encrypted with key id `" + text_ +
             "`, but no matching password was supplied";
    case Kind::PasswordKdf: return "snapshot password key derivation failed: " + text_;
    case Kind::Encrypt: return "snapshot encryption failed";
    case Kind::Decrypt: return "snapshot decryption failed";
  }
  // Each enumerator returns inside the switch. Leaving out a default lets compilers warn when a
  // new kind has no case.
  return text_;
}

std::string SnapshotCodecError::debug() const {
  // Text payloads go through debug_quote, so a key id or message stays delimited inside the
  // parentheses.
  const auto quoted = [&](const char* name) {
    return std::string(name) + "(" + util::debug_quote(text_) + ")";
  };
  switch (kind_) {
    // io() sets the cause on each error it makes; the test keeps the dereference valid if an Io
    // error ever lacks one, falling back to the stored text.
    case Kind::Io: return "Io(" + (io_ ? io_->debug() : util::debug_quote(text_)) + ")";
    case Kind::Encode: return quoted("Encode");
    case Kind::Decode: return quoted("Decode");
    case Kind::BadMagic: return "BadMagic";
    case Kind::UnsupportedVersion: return "UnsupportedVersion(" + std::to_string(version_) + ")";
    case Kind::UnsupportedCompression: return quoted("UnsupportedCompression");
    case Kind::ChecksumMismatch: return "ChecksumMismatch";
    case Kind::MissingEncryptionKey: return quoted("MissingEncryptionKey");
    case Kind::MissingPassword: return quoted("MissingPassword");
    case Kind::PasswordKdf: return quoted("PasswordKdf");
    case Kind::Encrypt: return "Encrypt";
    case Kind::Decrypt: return "Decrypt";
  }
  return text_;
}

std::vector<std::string> SnapshotCodecError::causes() const {
  // One level only: the cause's own text, without the "snapshot I/O error: " prefix that display()
  // puts before it.
  if (kind_ == Kind::Io && io_) return {io_->display()};
  return {};
}

// Streams the debug form, so text meant for users has to come from display().
std::ostream& operator<<(std::ostream& out, const SnapshotCodecError& error) {
  return out << error.debug();
}

}  // namespace zelk::snapshot
