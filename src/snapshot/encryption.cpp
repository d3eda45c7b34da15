// Snapshot body encryption over libsodium and libargon2.
#include "snapshot/encryption.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <new>
#include <string>
#include <thread>

#include "util/internal_error.hpp"

namespace zelk::snapshot {

namespace {

// Key material is wiped when it goes out of scope.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  // A plain memset on memory that is about to go out of scope may be optimised away as a dead
  // store; sodium_memzero is guaranteed not to be. The destructor also runs on early error
  // returns, so callers need no cleanup of their own.
  ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Runs before each cipher call in encrypt_body and decrypt_body.
void ensure_sodium() {
  // The static makes the initialisation run once, even with several threads arriving together, and
  // keeps its result: after a failure each later call throws as well.
  static const int ready = sodium_init();
  // sodium_init gives 0 on first success and 1 when the library was already initialised, so only a
  // negative result is a failure.
  if (ready < 0) throw InternalError("libsodium could not be initialised");
}


// The cipher's limit: 2^38 - 64 bytes of plaintext (64 bytes short of 2^32
// blocks of 64 bytes).
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 64;

SnapshotCodecError kdf_error(std::string text) { return SnapshotCodecError::password_kdf(std::move(text)); }

}  // namespace

// Loops because getrandom may deliver fewer bytes than asked for; `done` marks how much of the
// buffer is filled. An empty buffer succeeds without a system call. On an error the buffer may be
// partly filled and must not be used.
CodecResult<void> random_fill(std::span<std::uint8_t> out, std::string_view what) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal arrived before any bytes were delivered; the same range is asked for again.
      if (errno == EINTR) continue;
      return std::unexpected(SnapshotCodecError::encode(std::string(what) + " generation failed: " +
                                                        util::IoError::from_errno(errno).display()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Takes the body by value so that its buffer can be reused: the ciphertext overwrites the
// plaintext and the tag goes into the 16 bytes added behind it. A body of 100 bytes comes back as
// 116, an empty one as the 16-byte tag alone.
CodecResult<std::vector<std::uint8_t>> encrypt_body(std::vector<std::uint8_t> plaintext,
                                                    const SnapshotKey& key,
                                                    const SnapshotNonce& nonce) {
  ensure_sodium();
  // The plaintext length has to be taken before the resize, since it is both the cipher's input
  // length and the offset of the tag.
  const std::size_t n = plaintext.size();
  if (n >= kMaxPlaintext) return std::unexpected(SnapshotCodecError::encrypt());
  try {
    plaintext.resize(n + kTagBytes);
  } catch (const std::exception&) {
    // Covers both ways resize can fail: bad_alloc, and length_error for a size the vector cannot
    // represent.
    return std::unexpected(SnapshotCodecError::io(util::IoError::out_of_memory("snapshot save")));
  }
  unsigned long long tag_len = 0;
  // Output and input are the same pointer, which libsodium allows for this cipher. The magic goes
  // in as associated data: it is authenticated but not stored here, so decrypt_body must pass the
  // same bytes or the tag will not verify.
  if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(
          plaintext.data(), plaintext.data() + n, &tag_len, plaintext.data(), n, kSnapshotMagic.data(),
          kSnapshotMagic.size(), nullptr, nonce.data(), key.data()) != 0 ||
      tag_len != kTagBytes) {
    return std::unexpected(SnapshotCodecError::encrypt());
  }
  return plaintext;
}

CodecResult<std::vector<std::uint8_t>> decrypt_body(std::span<const std::uint8_t> stored,
                                                    const SnapshotKey& key,
                                                    const SnapshotNonce& nonce) {
  ensure_sodium();
  // Without this check the subtraction below would wrap around to a huge length. Input of exactly
  // 16 bytes is allowed and stands for an empty plaintext.
  if (stored.size() < kTagBytes) return std::unexpected(SnapshotCodecError::decrypt());
  const std::size_t n = stored.size() - kTagBytes;
  std::vector<std::uint8_t> out;
  try {
    out.resize(n);
  } catch (const std::exception&) {
    return std::unexpected(SnapshotCodecError::io(
        util::IoError::make(util::IoErrorKind::OutOfMemory, "snapshot load ran out of memory")));
  }
  // The tag is read from directly behind the n ciphertext bytes, where encrypt_body put it. If it
  // does not verify, `out` is dropped and the caller gets only the error, never unauthenticated
  // bytes.
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
          out.data(), nullptr, stored.data(), n, stored.data() + n, kSnapshotMagic.data(),
          kSnapshotMagic.size(), nonce.data(), key.data()) != 0) {
    return std::unexpected(SnapshotCodecError::decrypt());
  }
  return out;
}

CodecResult<SnapshotKey> derive_password_key(std::string_view password, const SnapshotSalt& salt,
                                             const PasswordParams& params) {
  // Widened to 64 bits so that 8 * lanes below cannot wrap: 2^29 lanes would give 0 in 32 bits and
  // pass the memory check.
  const std::uint64_t lanes = params.parallelism;
  // With 4 lanes at least 32 KiB are needed. The separate test against 8 catches zero lanes, for
  // which the product is 0.
  if (params.memory_cost_kib < 8 || params.memory_cost_kib < 8 * lanes) {
    return std::unexpected(kdf_error("memory cost is too small"));
  }
  if (params.time_cost == 0) return std::unexpected(kdf_error("time cost is too small"));
  if (lanes == 0) return std::unexpected(kdf_error("not enough threads"));
  if (lanes >= (std::uint64_t{1} << 24)) return std::unexpected(kdf_error("too many threads"));
  // Keeps the later cast of the password length to 32 bits lossless.
  if (password.size() >= (std::uint64_t{1} << 32)) return std::unexpected(kdf_error("password is too long"));
  // The parameters may come from a stored manifest, so these upper bounds are enforced before
  // Argon2 allocates memory or starts work on them.
  if (params.memory_cost_kib > kMaxPasswordMemoryKib) {
    return std::unexpected(kdf_error("memory cost exceeds the limit of " +
                                     std::to_string(kMaxPasswordMemoryKib) + " KiB"));
  }
  if (params.time_cost > kMaxPasswordTimeCost) {
    return std::unexpected(
        kdf_error("time cost exceeds the limit of " + std::to_string(kMaxPasswordTimeCost)));
  }
  if (lanes > kMaxPasswordParallelism) {
    return std::unexpected(
        kdf_error("parallelism exceeds the limit of " + std::to_string(kMaxPasswordParallelism)));
  }

  // Argon2 writes into this wiped holder; the return at the end copies the bytes out, and that
  // copy is the caller's to wipe.
  Secret<kSnapshotKeyBytes> key;
  // The lanes are computed by at most as many threads as the machine has;
  // the result does not depend on the thread count.
  const std::uint32_t threads = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(std::thread::hardware_concurrency(), 1, lanes));
  // Value initialisation leaves the secret and associated data null with length 0, and the
  // allocation callbacks null, so that Argon2 uses its own allocator.
  argon2_context context{};
  context.out = key.bytes.data();
  context.outlen = static_cast<std::uint32_t>(key.bytes.size());
  // Read only: the context takes mutable pointers, but without
  // ARGON2_FLAG_CLEAR_PASSWORD the password is never written.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.time_cost;
  context.m_cost = params.memory_cost_kib;
  context.lanes = params.parallelism;
  context.threads = threads;
  // Version, type and lanes all enter the hash, so changing any of them would derive other keys
  // and make existing password snapshots undecryptable.
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&context, Argon2_id);
  if (rc != ARGON2_OK) {
    std::string text = argon2_error_message(rc);
    // Lowercases the first letter to match the style of the texts above. The cast to unsigned char
    // is needed because tolower is undefined for negative values other than EOF.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return std::unexpected(kdf_error(std::move(text)));
  }
  return key.bytes;
}

// Draws the random values first, then obtains the key, then encrypts. The manifest is filled along
// the way and must be stored with the body, since decryption needs its nonce, salt and parameters.
CodecResult<EncryptedBody> encrypt_snapshot_body(
    std::vector<std::uint8_t> body, const std::optional<SnapshotCredentials>& credentials) {
  if (!credentials) return EncryptedBody{std::move(body), EncryptionManifest{}};
  EncryptionManifest manifest;
  manifest.key_id = credentials->key_id;
  if (auto ok = random_fill(manifest.nonce, "nonce"); !ok) return std::unexpected(ok.error());
  if (credentials->kind == SnapshotCredentials::Kind::RawKey) {
    manifest.kind = EncryptionManifest::Kind::RawKey;
    auto stored = encrypt_body(std::move(body), credentials->key, manifest.nonce);
    if (!stored) return std::unexpected(stored.error());
    return EncryptedBody{std::move(*stored), std::move(manifest)};
  }
  manifest.kind = EncryptionManifest::Kind::Password;
  if (auto ok = random_fill(manifest.salt, "salt"); !ok) return std::unexpected(ok.error());
  manifest.params = credentials->params;
  auto key = derive_password_key(credentials->password, manifest.salt, manifest.params);
  if (!key) return std::unexpected(key.error());
  Secret<kSnapshotKeyBytes> derived;
  derived.bytes = *key;
  // Moves the key into a holder that wipes itself, then clears the copy inside the result object,
  // which has no such destructor.
  sodium_memzero(key->data(), key->size());
  auto stored = encrypt_body(std::move(body), derived.bytes, manifest.nonce);
  if (!stored) return std::unexpected(stored.error());
  return EncryptedBody{std::move(*stored), std::move(manifest)};
}

// The kind and key id are compared before any key is used or derived, so mismatched credentials
// are reported as missing without the cost of an Argon2 run.
CodecResult<SnapshotKey> snapshot_key_for(const EncryptionManifest& manifest,
                                          const std::optional<SnapshotCredentials>& credentials) {
  switch (manifest.kind) {
    case EncryptionManifest::Kind::None:
      // A body without encryption has no key, so asking for one is a caller's error and not a
      // property of the snapshot.
      throw InternalError("snapshot_key_for called for a body stored in clear");
    case EncryptionManifest::Kind::RawKey:
      if (!credentials || credentials->kind != SnapshotCredentials::Kind::RawKey ||
          credentials->key_id != manifest.key_id) {
        return std::unexpected(SnapshotCodecError::missing_encryption_key(manifest.key_id));
      }
      return credentials->key;
    case EncryptionManifest::Kind::Password:
      if (!credentials || credentials->kind != SnapshotCredentials::Kind::Password ||
          credentials->key_id != manifest.key_id) {
        return std::unexpected(SnapshotCodecError::missing_password(manifest.key_id));
      }
      // Uses the parameters in the manifest, not those in the credentials: the key has to be
      // derived with the settings the snapshot was written with.
      return derive_password_key(credentials->password, manifest.salt, manifest.params);
  }
  // Reached only if the kind holds a value outside the enumerators.
  return std::unexpected(SnapshotCodecError::decrypt());
}

CodecResult<std::vector<std::uint8_t>> decrypt_snapshot_body(
    std::span<const std::uint8_t> stored, const EncryptionManifest& manifest,
    const std::optional<SnapshotCredentials>& credentials) {
  // The reverse of encrypt_snapshot_body for encrypted bodies. A wrong password is not noticed
  // here, as it still derives a key; it shows up when decrypt_body finds that the tag does not
  // verify.
  auto key = snapshot_key_for(manifest, credentials);
  if (!key) return std::unexpected(key.error());
  Secret<kSnapshotKeyBytes> held;
  held.bytes = *key;
  sodium_memzero(key->data(), key->size());
  return decrypt_body(stored, held.bytes, manifest.nonce);
}

}  // namespace zelk::snapshot
