// What the snapshot encoder is told (compression and optional encryption)
// and the key or password material handed to the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::snapshot {

// How the columnar body is compressed. The manifest records the level as
// requested; the compressor runs at min(level, 9).
struct SnapshotCompression {
  enum class Kind : std::uint8_t { None = 0, Gzip = 1 };

  Kind kind = Kind::None;
  std::uint32_t level = 0;  // Gzip only

  static SnapshotCompression none() noexcept { return {}; }
  static SnapshotCompression gzip(std::uint32_t level) noexcept { return {Kind::Gzip, level}; }

  friend bool operator==(const SnapshotCompression&, const SnapshotCompression&) = default;
};

// Argon2id parameters: memory in KiB, passes, lanes.
struct PasswordParams {
  std::uint32_t memory_cost_kib = 19456;
  std::uint32_t time_cost = 2;
  std::uint32_t parallelism = 1;

  friend bool operator==(const PasswordParams&, const PasswordParams&) = default;
};

// The largest Argon2id parameters a snapshot may ask for. The encoder
// refuses to write more and the decoder refuses to run more, so that a
// snapshot file cannot make a reader spend unbounded memory or time before
// its password is even checked: 2 GiB of memory (the strongest setting
// commonly recommended for Argon2id), 16 passes, 64 lanes.
inline constexpr std::uint32_t kMaxPasswordMemoryKib = 2u * 1024u * 1024u;
inline constexpr std::uint32_t kMaxPasswordTimeCost = 16;
inline constexpr std::uint32_t kMaxPasswordParallelism = 64;

inline constexpr std::size_t kSnapshotKeyBytes = 32;
using SnapshotKey = std::array<std::uint8_t, kSnapshotKeyBytes>;

// One raw key or one password, named by a key id. The same record
// configures encryption and opens an encrypted snapshot; when opening, the
// params of a password are not used (the manifest's are).
struct SnapshotCredentials {
  enum class Kind : std::uint8_t { RawKey, Password };

  Kind kind = Kind::RawKey;
  std::string key_id;
  SnapshotKey key{};       // RawKey
  std::string password;    // Password: its UTF-8 bytes are the Argon2 password
  PasswordParams params;   // Password

  static SnapshotCredentials raw_key(std::string key_id, const SnapshotKey& key) {
    SnapshotCredentials c;
    c.kind = Kind::RawKey;
    c.key_id = std::move(key_id);
    c.key = key;
    return c;
  }
  static SnapshotCredentials with_password(std::string key_id, std::string password,
                                           PasswordParams params = {}) {
    SnapshotCredentials c;
    c.kind = Kind::Password;
    c.key_id = std::move(key_id);
    c.password = std::move(password);
    c.params = params;
    return c;
  }

  friend bool operator==(const SnapshotCredentials&, const SnapshotCredentials&) = default;
};

// The neutral value: no compression, no encryption.
struct SnapshotOptions {
  SnapshotCompression compression;
  std::optional<SnapshotCredentials> encryption;

  friend bool operator==(const SnapshotOptions&, const SnapshotOptions&) = default;
};

}  // namespace zelk::snapshot
