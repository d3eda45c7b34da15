// Snapshot options and credentials from JSON values.
#include "snapshot/options_json.hpp"

#include <nlohmann/json.hpp>

#include "util/option_names.hpp"

namespace zelk::snapshot {

namespace {

using nlohmann::json;
using util::OptionName;

// The names of each object the options may hold. The credentials may also
// stand inline among the options, so the options know their names too.
constexpr OptionName kOptionNames[] = {
    {"compression", "compression"}, {"credentials", "credentials"}, {"encryption", "encryption"},
    {"type", "type"},               {"kind", "kind"},               {"key_id", "keyId"},
    {"key", "key"},                 {"key_bytes", "keyBytes"},      {"password", "password"},
    {"params", "params"},           {"kdf_params", "kdfParams"}};
// The first three names, `compression`, `credentials` and `encryption`, are cut off, so a nested
// credentials object may not hold them. The split is by position: a new name meant only for the
// options object has to go before `type`, with the offset raised to match.
constexpr std::span<const OptionName> kCredentialNames = std::span(kOptionNames).subspan(3);
// `format` and `type` are two words for one setting, so each has its own row here; at_most_one
// later refuses an object that holds both.
constexpr OptionName kCompressionNames[] = {{"format", "format"}, {"type", "type"}, {"level", "level"}};
constexpr OptionName kPasswordParamNames[] = {
    {"memory_cost_kib", "memoryCostKib"}, {"time_cost", "timeCost"}, {"parallelism", "parallelism"}};

// A std::unexpected converts to a std::expected of whatever value type, so this one helper can end
// functions with different results.
std::unexpected<SnapshotOptionsError> refuse(std::string message) {
  return std::unexpected(SnapshotOptionsError{std::move(message)});
}

// Refuses the first key of the object that the table does not know; a key
// that is misspelt would otherwise be ignored and its setting lost.
std::expected<void, SnapshotOptionsError> known_keys(const json& object,
                                                     std::span<const OptionName> names,
                                                     std::string_view within) {
  // nlohmann::json keeps object keys sorted, so with several unknown keys the one reported is the
  // first in sort order, not the first written.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!util::is_known_option(it.key(), names)) {
      return refuse(util::unknown_option_message(it.key(), names, within));
    }
  }
  return {};
}

// Declared ahead because the two public entry points below call it. The definition stands in the
// second unnamed namespace, which is the same namespace within one translation unit.
OptionsResult<std::optional<SnapshotCredentials>> read_credentials(const json& value);

// Refuses an object that holds more than one of `names`: two spellings of
// one setting, or settings of which only one can apply. Reading one of them
// would ignore the other, so whatever it asked for would be lost. A key
// holding null counts as given.
std::expected<void, SnapshotOptionsError> at_most_one(const json& object,
                                                      std::initializer_list<std::string_view> names,
                                                      std::string_view within) {
  // Empty means that no name has been found yet, so the names passed in must not be empty
  // themselves.
  std::string_view first;
  for (std::string_view name : names) {
    if (!object.contains(name)) continue;
    if (first.empty()) {
      first = name;
      continue;
    }
    // With `key` and `password` both present in `credentials`, the text reads: snapshot options
    // give both `key` and `password` in `credentials`; give one of them.
    std::string message = "snapshot options give both `" + std::string(first) + "` and `" + std::string(name) + "`";
    if (!within.empty()) message += " in `" + std::string(within) + "`";
    return refuse(message + "; give one of them");
  }
  return {};
}

// Builds the path shown in messages: "credentials" and "kdfParams" give "credentials.kdfParams",
// while an empty `within`, for inline credentials, gives just "kdfParams".
std::string joined(std::string_view within, std::string_view key) {
  return within.empty() ? std::string(key) : std::string(within) + "." + std::string(key);
}

std::string field_text(std::string_view name) { return "snapshot field '" + std::string(name) + "'"; }

// The first of the names the object holds, with its value.
std::optional<std::pair<std::string_view, const json*>> first_present(
    const json& object, std::initializer_list<std::string_view> names) {
  // The order of `names` decides, not the order of keys in the object. The returned pointer refers
  // into `object`, so it holds only while that object lives unchanged.
  for (std::string_view name : names) {
    const auto it = object.find(name);
    if (it != object.end()) return std::make_pair(name, &*it);
  }
  return std::nullopt;
}

}  // namespace

// Three outcomes: an error for a value of another type, an empty optional for an absent or null
// field, and the text otherwise. An empty string counts as given.
OptionsResult<std::optional<std::string>> string_field(const json& object,
                                                       std::initializer_list<std::string_view> names) {
  const auto found = first_present(object, names);
  if (!found || found->second->is_null()) return std::optional<std::string>();
  if (!found->second->is_string()) return refuse(field_text(found->first) + " must be a string");
  return std::optional<std::string>(found->second->get<std::string>());
}

OptionsResult<std::optional<std::uint32_t>> u32_field(const json& object,
                                                       std::initializer_list<std::string_view> names) {
  const auto found = first_present(object, names);
  if (!found || found->second->is_null()) return std::optional<std::uint32_t>();
  const json& v = *found->second;
  if (!v.is_number()) return refuse(field_text(found->first) + " must be an integer");
  std::uint64_t n = 0;
  // is_number_integer() is true for unsigned values too, so the unsigned case has to come first;
  // read as int64, a value above 2^63 - 1 would turn negative. A float such as 5.0 matches neither
  // test and is refused.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if (i < 0) return refuse(field_text(found->first) + " must be a non-negative integer");
    n = static_cast<std::uint64_t>(i);
  } else {
    return refuse(field_text(found->first) + " must be a non-negative integer");
  }
  // Checked in 64 bits before the cast: 4294967295 passes, while 4294967296 would otherwise wrap
  // to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return refuse(field_text(found->first) + " is too large");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

// Builds on string_field and turns its empty result into an error that names the first spelling,
// so `names` must hold at least one. An empty string passes.
OptionsResult<std::string> required_string_field(const json& object,
                                                 std::initializer_list<std::string_view> names) {
  auto value = string_field(object, names);
  if (!value) return std::unexpected(value.error());
  if (!*value) return refuse(field_text(*names.begin()) + " is required");
  return std::move(**value);
}

OptionsResult<SnapshotCompression> snapshot_compression_from_parts(std::string_view name,
                                                                   std::optional<std::uint32_t> level) {
  if (name == "uncompressed" || name == "identity" || name == "none") return SnapshotCompression::none();
  if (name == "gzip") {
    const std::uint32_t n = level.value_or(1);
    // Checked here because SnapshotCompression::gzip stores whatever level it gets. Level 0 passes
    // and still yields kind Gzip, not None.
    if (n > 9) return refuse("gzip snapshot compression level must be between 0 and 9");
    return SnapshotCompression::gzip(n);
  }
  return refuse("unknown snapshot compression '" + std::string(name) + "'");
}

// Missing or null gives the default options, but another value that is not an object is an error
// here, whereas parse_snapshot_credentials_json answers it with no credentials. Reading stops at
// the first refusal, compression before credentials.
OptionsResult<SnapshotOptions> snapshot_options_from_json(const json* value) {
  SnapshotOptions out;
  if (value == nullptr || value->is_null()) return out;
  if (!value->is_object()) return refuse("snapshot options must be an object");
  if (auto known = known_keys(*value, kOptionNames, {}); !known) return std::unexpected(known.error());
  const auto it = value->find("compression");
  if (it != value->end() && !it->is_null()) {
    if (it->is_string()) {
      auto compression = snapshot_compression_from_parts(it->get<std::string>(), std::nullopt);
      if (!compression) return std::unexpected(compression.error());
      out.compression = *compression;
    } else if (it->is_object()) {
      if (auto known = known_keys(*it, kCompressionNames, "compression"); !known) {
        return std::unexpected(known.error());
      }
      // This has to run before string_field, which would take `format` and pass over `type`
      // without a word.
      if (auto one = at_most_one(*it, {"format", "type"}, "compression"); !one) return std::unexpected(one.error());
      auto format = string_field(*it, {"format", "type"});
      if (!format) return std::unexpected(format.error());
      // The level is read before the format is looked at, so a malformed level such as "9" in
      // quotes is refused even with format "none", which ignores a valid one.
      auto level = u32_field(*it, {"level"});
      if (!level) return std::unexpected(level.error());
      // Without a format a level would go unused and the snapshot would be
      // written uncompressed, whatever the object meant.
      if (!*format) {
        return refuse("snapshot compression object needs a `format` (or `type`): \"gzip\" or \"none\"");
      }
      auto compression = snapshot_compression_from_parts(**format, *level);
      if (!compression) return std::unexpected(compression.error());
      out.compression = *compression;
    } else {
      return refuse("snapshot compression must be a string or object with a format field");
    }
  }
  // The whole options object is passed, not one member, because the credentials may stand inline
  // beside `compression`.
  auto credentials = read_credentials(*value);
  if (!credentials) return std::unexpected(credentials.error());
  out.encryption = std::move(*credentials);
  return out;
}

// Takes the same object shape as snapshot_options_from_json, so an options object that also holds
// `compression` is accepted; its compression is not read.
OptionsResult<std::optional<SnapshotCredentials>> parse_snapshot_credentials_json(const json* value) {
  if (value == nullptr || !value->is_object()) return std::optional<SnapshotCredentials>();
  if (auto known = known_keys(*value, kOptionNames, {}); !known) return std::unexpected(known.error());
  return read_credentials(*value);
}

namespace {

// The credentials of an options object whose own keys are known.
OptionsResult<std::optional<SnapshotCredentials>> read_credentials(const json& value) {
  using None = std::optional<SnapshotCredentials>;
  // The credentials stand in one place: under `credentials`, under
  // `encryption`, or inline; a second place would be ignored.
  if (auto one = at_most_one(value, {"credentials", "encryption"}, {}); !one) return std::unexpected(one.error());
  // Ends up pointing at the nested value or at `value` itself when the credentials are inline;
  // comparing it with &value later tells the two apart. `within` stays empty for inline
  // credentials.
  const json* found = nullptr;
  std::string_view within;
  if (const auto it = value.find("credentials"); it != value.end()) {
    found = &*it;
    within = "credentials";
  } else if (const auto it2 = value.find("encryption"); it2 != value.end()) {
    found = &*it2;
    within = "encryption";
  }
  // The first key of the options object that belongs to credentials
  // standing inline.
  const auto inline_key = first_present(value, {"password", "key", "keyBytes", "key_bytes", "type", "kind", "keyId",
                                                "key_id", "params", "kdfParams", "kdf_params"});
  // Both names are known to be present, so at_most_one is sure to fail and serves only to build
  // the message; calling error() would not be valid otherwise. {"credentials": null, "keyId": "a"}
  // is refused here too, since presence counts and not the value.
  if (found != nullptr && inline_key) {
    return std::unexpected(at_most_one(value, {within, inline_key->first}, {}).error());
  }
  if (found == nullptr && inline_key) {
    // Settings such as `keyId` or `params` carry no secret by themselves: {"keyId": "a"} is
    // refused, whereas {"keyId": "a", "password": "b"} makes the options object its own
    // credentials object.
    if (!first_present(value, {"password", "key", "keyBytes", "key_bytes"})) {
      return refuse("snapshot options give `" + std::string(inline_key->first) +
                    "` but no `key` or `password` to use it with");
    }
    found = &value;
  }
  if (found == nullptr || found->is_null()) return None();
  if (!found->is_object()) return refuse("snapshot encryption must be an object");
  const json& c = *found;
  // Inline credentials were already checked by the caller against the full table. Checking them
  // against kCredentialNames would refuse a `compression` key standing beside them.
  if (found != &value) {
    if (auto known = known_keys(c, kCredentialNames, within); !known) return std::unexpected(known.error());
  }
  // One key or one password, each under one spelling, and each other
  // setting under one spelling.
  for (auto one : {at_most_one(c, {"key", "keyBytes", "key_bytes", "password"}, within),
                   at_most_one(c, {"type", "kind"}, within), at_most_one(c, {"keyId", "key_id"}, within),
                   at_most_one(c, {"params", "kdfParams", "kdf_params"}, within)}) {
    // All of the checks ran when the list was built; the first failure in list order is the one
    // returned.
    if (!one) return std::unexpected(one.error());
  }

  auto type = string_field(c, {"type", "kind"});
  if (!type) return std::unexpected(type.error());
  // Without a type the material decides: a key present means "key", else "password". A stated type
  // is not overruled: {"type": "password", "key": [...]} goes on to the password branch and fails
  // there because `password` is required.
  const std::string kind = type->value_or(
      first_present(c, {"key", "keyBytes", "key_bytes"}) ? "key" : "password");
  const bool raw = kind == "raw_key" || kind == "rawKey" || kind == "key";
  if (!raw && kind != "password" && kind != "passphrase") {
    return refuse("unknown snapshot encryption type '" + kind + "'");
  }

  auto key_id = string_field(c, {"keyId", "key_id"});
  if (!key_id) return std::unexpected(key_id.error());
  // Absent and null both become "default"; an empty string is kept as the id.
  std::string id = key_id->value_or("default");

  if (raw) {
    const auto key = first_present(c, {"key", "keyBytes", "key_bytes"});
    if (!key) return refuse(field_text("key") + " is required");
    // Key derivation settings belong to a password; a raw key is used as is.
    if (const auto p = first_present(c, {"params", "kdfParams", "kdf_params"})) {
      // Presence is what counts, so even a null `params` is refused beside a raw key, while beside
      // a password null means the defaults.
      return refuse("snapshot options give both `" + std::string(key->first) + "` and `" +
                    std::string(p->first) + "`; a raw key takes no key derivation params");
    }
    const std::string name = field_text(key->first);
    const json& items = *key->second;
    if (!items.is_array()) return refuse(name + " must be an array of 32 byte values");
    // The exact size is settled before the loop, which then indexes items 0 to 31 without a
    // further bounds check.
    if (items.size() != kSnapshotKeyBytes) return refuse(name + " must contain exactly 32 byte values");
    SnapshotKey bytes{};
    for (std::size_t i = 0; i < kSnapshotKeyBytes; ++i) {
      const json& item = items[i];
      const std::string at = name + " item " + std::to_string(i);
      std::uint64_t n = 0;
      if (item.is_number_unsigned()) {
        n = item.get<std::uint64_t>();
      } else if (item.is_number_integer() && item.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(item.get<std::int64_t>());
      } else {
        return refuse(at + " must be a byte integer");
      }
      // Tested before narrowing to a byte: 256 would otherwise be stored as 0 and give a different
      // key without notice.
      if (n > 255) return refuse(at + " must be between 0 and 255");
      bytes[i] = static_cast<std::uint8_t>(n);
    }
    return None(SnapshotCredentials::raw_key(std::move(id), bytes));
  }

  auto password = required_string_field(c, {"password"});
  if (!password) return std::unexpected(password.error());
  // Starts with the defaults of PasswordParams, which stay in force when no params are given or
  // they are null.
  PasswordParams params;
  if (const auto p = first_present(c, {"params", "kdfParams", "kdf_params"}); p && !p->second->is_null()) {
    const json& object = *p->second;
    if (!object.is_object()) return refuse("snapshot password params must be an object");
    const std::string params_within = joined(within, p->first);
    if (auto known = known_keys(object, kPasswordParamNames, params_within); !known) {
      return std::unexpected(known.error());
    }
    // `parallelism` has a single spelling, so only the other two settings can clash.
    for (auto one : {at_most_one(object, {"memoryCostKib", "memory_cost_kib"}, params_within),
                     at_most_one(object, {"timeCost", "time_cost"}, params_within)}) {
      if (!one) return std::unexpected(one.error());
    }
    auto memory = u32_field(object, {"memoryCostKib", "memory_cost_kib"});
    if (!memory) return std::unexpected(memory.error());
    auto time = u32_field(object, {"timeCost", "time_cost"});
    if (!time) return std::unexpected(time.error());
    auto lanes = u32_field(object, {"parallelism"});
    if (!lanes) return std::unexpected(lanes.error());
    // Each setting falls back on its own default: {"timeCost": 3} yields 19456 KiB, 3 passes and 1
    // lane.
    params.memory_cost_kib = memory->value_or(params.memory_cost_kib);
    params.time_cost = time->value_or(params.time_cost);
    params.parallelism = lanes->value_or(params.parallelism);
    // Only zero is refused at this point; the kMaxPassword limits are not applied while the JSON
    // is read.
    if (params.memory_cost_kib == 0 || params.time_cost == 0 || params.parallelism == 0) {
      return refuse(
          "snapshot password params memoryCostKib, timeCost, and parallelism must be greater than "
          "zero");
    }
  }
  return None(SnapshotCredentials::with_password(std::move(id), std::move(*password), params));
}

}  // namespace

}  // namespace zelk::snapshot
