// Snapshot options and credentials from JSON values: what the Python
// binding hands over after converting the option dictionaries of
// save_snapshot, load_snapshot and the snapshot settings of a durable
// database. Keys have a camel-case and, where one exists, a snake-case
// spelling; names are matched exactly. A key no table names is refused, and
// so is every setting that would otherwise be ignored: a setting given under
// two spellings, credentials in two places, a key beside a password, key
// derivation params beside a raw key, inline credential settings without a
// key or password, and a compression object without a format.
//
// Options: {"compression": null | "gzip" | "none" | "identity" |
//           "uncompressed" | {"format" (or "type"): name, "level": 0..9}}
// plus the credentials, found under "credentials", or "encryption", or in
// the options object itself when it holds "password", "key", "keyBytes" or
// "key_bytes":
//   {"type" (or "kind"): "raw_key" | "rawKey" | "key" | "password" |
//    "passphrase", "keyId" (or "key_id"): text (default "default"),
//    "key" | "keyBytes" | "key_bytes": 32 integers 0..255,
//    "password": text,
//    "params" | "kdfParams" | "kdf_params": {"memoryCostKib", "timeCost",
//    "parallelism"} (snake-case aliases; defaults 19456, 2, 1)}
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "snapshot/options.hpp"

namespace zelk::snapshot {

// A refusal of an option or credential value; the binding reports the
// message ("invalid snapshot options: {}", "invalid snapshot credentials:
// {}").
struct SnapshotOptionsError {
  std::string message;

  std::string display() const { return message; }
  friend bool operator==(const SnapshotOptionsError&, const SnapshotOptionsError&) = default;
};

template <class T>
using OptionsResult = std::expected<T, SnapshotOptionsError>;

// No value (null pointer) or null: the neutral options. A value that is not
// an object: the neutral options as well.
OptionsResult<SnapshotOptions> snapshot_options_from_json(const nlohmann::json* value);

// No value, null, or a value that is not an object: no credentials.
OptionsResult<std::optional<SnapshotCredentials>> parse_snapshot_credentials_json(
    const nlohmann::json* value);

// "uncompressed", "identity", "none": no compression (a level is ignored);
// "gzip": gzip at the level, 1 without one, refused above 9.
OptionsResult<SnapshotCompression> snapshot_compression_from_parts(std::string_view name,
                                                                   std::optional<std::uint32_t> level);

// The value of the first of the names that the object holds (a null there
// counts as absent, whatever the other spelling holds).
OptionsResult<std::optional<std::string>> string_field(const nlohmann::json& object,
                                                       std::initializer_list<std::string_view> names);
OptionsResult<std::optional<std::uint32_t>> u32_field(const nlohmann::json& object,
                                                       std::initializer_list<std::string_view> names);
OptionsResult<std::string> required_string_field(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> names);

}  // namespace zelk::snapshot
