// Authenticated encryption of a snapshot body: ChaCha20-Poly1305 (RFC 8439,
// libsodium) under a raw 32-byte key or a key derived from a password with
// Argon2id (RFC 9106, libargon2). The associated data is the 8-byte magic
// "ZIZAVUR1"; the 16-byte tag follows the ciphertext; every encryption
// draws a fresh nonce (and, for a password, a fresh salt) from the
// operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "snapshot/envelope.hpp"
#include "snapshot/errors.hpp"
#include "snapshot/options.hpp"

namespace zelk::snapshot {

inline constexpr std::size_t kTagBytes = 16;

struct EncryptedBody {
  std::vector<std::uint8_t> body;
  EncryptionManifest manifest;
};

// Without credentials the body comes back untouched with manifest None;
// with them it is encrypted and the manifest names the key id, nonce (and
// salt and parameters of a password).
CodecResult<EncryptedBody> encrypt_snapshot_body(std::vector<std::uint8_t> body,
                                                 const std::optional<SnapshotCredentials>& credentials);

// Ciphertext and tag, in place in the plaintext's buffer (16 bytes longer):
// Encrypt at 2^38 - 64 bytes or more.
CodecResult<std::vector<std::uint8_t>> encrypt_body(std::vector<std::uint8_t> plaintext,
                                                    const SnapshotKey& key,
                                                    const SnapshotNonce& nonce);
// The plaintext of stored ciphertext and tag: Decrypt for input shorter
// than the tag or a tag that does not verify (wrong key or password,
// tampered bytes).
CodecResult<std::vector<std::uint8_t>> decrypt_body(std::span<const std::uint8_t> stored,
                                                    const SnapshotKey& key,
                                                    const SnapshotNonce& nonce);

// Argon2id v19, 32-byte output, no secret and no associated data. The
// parameters are checked in this order (PasswordKdf with the text):
// memory below 8 KiB or 8 KiB per lane "memory cost is too small"; no pass
// "time cost is too small"; no lane "not enough threads"; 2^24 lanes or
// more "too many threads"; a password of 2^32 bytes or more "password is
// too long"; then the bounds of options.hpp ("memory cost exceeds the
// limit of {} KiB", "time cost exceeds the limit of {}", "parallelism
// exceeds the limit of {}").
CodecResult<SnapshotKey> derive_password_key(std::string_view password, const SnapshotSalt& salt,
                                             const PasswordParams& params);

// The key an encrypted snapshot's manifest asks for, from the credentials
// given: a raw-key snapshot needs RawKey credentials of the same key id
// (else MissingEncryptionKey), a password snapshot Password credentials of
// the same key id (else MissingPassword), whose key is derived with the
// manifest's salt and parameters. Then the body is decrypted. The manifest
// must not be None.
CodecResult<std::vector<std::uint8_t>> decrypt_snapshot_body(
    std::span<const std::uint8_t> stored, const EncryptionManifest& manifest,
    const std::optional<SnapshotCredentials>& credentials);
// Fills the buffer from the operating system's entropy; `what` names it in
// the error ("nonce generation failed: ...").
CodecResult<void> random_fill(std::span<std::uint8_t> out, std::string_view what);
// The key alone, with the same checks and errors (the caller wipes it).
CodecResult<SnapshotKey> snapshot_key_for(const EncryptionManifest& manifest,
                                          const std::optional<SnapshotCredentials>& credentials);

}  // namespace zelk::snapshot
