// Snapshot options and credentials from JSON values: every alias, default
// and refusal message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "snapshot/options_json.hpp"

namespace zelk::snapshot {
namespace {

using nlohmann::json;

// Feeds JSON to the snapshot option and credential parsers and compares what comes back, flattened
// to one line of text, with the line expected. A case goes through json::parse, then the parser,
// then options_text, which writes the compression first and any credentials after it. A refusal
// becomes "error: " plus its message, so accepted and refused inputs can share one table. The last
// test calls the field readers directly instead. The wording options_text produces is repeated in
// the expected strings, and parse_credentials also relies on the length of its opening word.
std::string options_text(const SnapshotOptions& o) {
  std::string out = o.compression.kind == SnapshotCompression::Kind::None
                        ? "none"
                        : "gzip " + std::to_string(o.compression.level);
  if (!o.encryption) return out;
  const SnapshotCredentials& c = *o.encryption;
  out += c.kind == SnapshotCredentials::Kind::RawKey ? " raw " : " password ";
  out += c.key_id;
  if (c.kind == SnapshotCredentials::Kind::RawKey) {
    // Only the first and last of the 32 bytes are written: key_array(32) shows as "1..31" and
    // key_array(32, 255) as "255..31". A difference in bytes 1 to 30 would not show in the text.
    out += " key " + std::to_string(c.key[0]) + ".." + std::to_string(c.key[31]);
  } else {
    // The order is memory, time, parallelism, so memoryCostKib 64, timeCost 3 and parallelism 4
    // read "64/3/4".
    out += " '" + c.password + "' " + std::to_string(c.params.memory_cost_kib) + "/" +
           std::to_string(c.params.time_cost) + "/" + std::to_string(c.params.parallelism);
  }
  return out;
}

// The text must be well-formed JSON, since json::parse throws on anything else. The text "null"
// arrives at the parser as a pointer to a JSON null, which is a different input from a null
// pointer.
std::string parse_options(const std::string& text) {
  const json value = json::parse(text);
  auto r = snapshot_options_from_json(&value);
  return r ? options_text(*r) : "error: " + r.error().message;
}

// The parser's answer has two layers: a failed result is a refusal, a result holding an empty
// optional means no credentials were given, and only then is there a value to describe. The three
// come out as "error: ...", "none" and the description.
std::string parse_credentials(const std::string& text) {
  const json value = json::parse(text);
  auto r = parse_snapshot_credentials_json(&value);
  if (!r) return "error: " + r.error().message;
  if (!*r) return "none";
  SnapshotOptions o;
  o.encryption = **r;
  // The options built above keep their default compression, which prints as "none", so five
  // characters cover that word and the space after it: "none raw default key 1..31" becomes "raw
  // default key 1..31". A default with a longer text would need another offset.
  return options_text(o).substr(5);  // without the compression
}

// Item i holds the number i, except item 0, which holds `first`: 32 items are 1, 1, 2, up to 31.
// Taking `first` as JSON lets a case plant a number out of range, a float or a string in an
// otherwise valid key, and n makes the array too short or too long.
json key_array(std::size_t n, json first = 1) {
  json a = json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(i == 0 ? first : json(i));
  return a;
}

// Pins the defaults (no compression at all is "none", gzip without a level is level 1), the exact,
// case-sensitive names, and which message each malformed setting gets. A level beside the format
// "none" is accepted even at 50, because the 0 to 9 limit belongs to gzip.
TEST(SnapshotOptionsJson, Compression) {
  const std::string kNoFormat = R"(error: snapshot compression object needs a `format` (or `type`): "gzip" or "none")";
  // A null pointer counts as no options given. The first row of the table covers the JSON null,
  // which has the same answer.
  EXPECT_EQ(options_text(*snapshot_options_from_json(nullptr)), "none");
  // The level rows separate four refusals: -1, 1.5 and 2.0 are numbers but not non-negative
  // integers (2.0 is stored as a float), "1" and true are not numbers, 4294967296 is 2^32 and does
  // not fit 32 bits, and 10 fits but is past gzip's limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "none"},
      // Not an object: refused, since whatever it asked for would be lost.
      {R"("gzip")", "error: snapshot options must be an object"},
      {"7", "error: snapshot options must be an object"},
      {"[1]", "error: snapshot options must be an object"},
      {"{}", "none"},
      {R"({"compression":null})", "none"},
      {R"({"compression":"gzip"})", "gzip 1"},
      {R"({"compression":"none"})", "none"},
      {R"({"compression":"identity"})", "none"},
      {R"({"compression":"uncompressed"})", "none"},
      {R"({"compression":{"type":"gzip","level":9}})", "gzip 9"},
      {R"({"compression":{"format":"gzip"}})", "gzip 1"},
      // A setting that reading would ignore is refused: a second spelling
      // (null included), a level without a format.
      {R"({"compression":{"format":"gzip","type":"none","level":0}})",
       "error: snapshot options give both `format` and `type` in `compression`; give one of them"},
      {R"({"compression":{"format":null,"type":"gzip"}})",
       "error: snapshot options give both `format` and `type` in `compression`; give one of them"},
      {R"({"compression":{"level":5}})", kNoFormat},
      {R"({"compression":{"format":null,"level":5}})", kNoFormat},
      {R"({"compression":{"type":null}})", kNoFormat},
      {R"({"compression":{}})", kNoFormat},
      {R"({"compression":{"format":"none","level":50}})", "none"},
      {R"({"compression":"Gzip"})", "error: unknown snapshot compression 'Gzip'"},
      {R"({"compression":"zstd"})", "error: unknown snapshot compression 'zstd'"},
      {R"({"compression":{"format":"gzip","level":10}})",
       "error: gzip snapshot compression level must be between 0 and 9"},
      {R"({"compression":{"format":"gzip","level":-1}})",
       "error: snapshot field 'level' must be a non-negative integer"},
      {R"({"compression":{"format":"gzip","level":1.5}})",
       "error: snapshot field 'level' must be a non-negative integer"},
      {R"({"compression":{"format":"gzip","level":2.0}})",
       "error: snapshot field 'level' must be a non-negative integer"},
      {R"({"compression":{"format":"gzip","level":"1"}})", "error: snapshot field 'level' must be an integer"},
      {R"({"compression":{"format":"gzip","level":true}})", "error: snapshot field 'level' must be an integer"},
      {R"({"compression":{"format":"gzip","level":4294967296}})", "error: snapshot field 'level' is too large"},
      {R"({"compression":{"type":7}})", "error: snapshot field 'type' must be a string"},
      {R"({"compression":3})", "error: snapshot compression must be a string or object with a format field"},
      {R"({"compression":["gzip"]})",
       "error: snapshot compression must be a string or object with a format field"},
      {R"({"compression":true})", "error: snapshot compression must be a string or object with a format field"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input text is printed to tell
  // which row failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_options(text), expected) << text;
}

// A key that no table knows is refused at every level, naming the nearest
// known key in the caller's spelling style and the known ones.
TEST(SnapshotOptionsJson, UnknownKeysAreRefusedAtEveryLevel) {
  // The known keys in snake_case and in their usual order. A suggested key is listed first, and
  // compression already stands there, so the first row can reuse this list; the keyid row has to
  // write its own, with key_id moved to the front.
  const std::string top =
      "`compression`, `credentials`, `encryption`, `type`, `kind`, `key_id`, `key`, `key_bytes`, "
      "`password`, `params`, `kdf_params`";
  // The style of the list follows the caller: Compression is answered with keyId and kdfParams,
  // keyid with key_id and kdf_params. A nested key is reported with its path as the caller spelled
  // it, such as encryption.kdfParams, and a key close to nothing, such as zzz or lanes, gets no
  // suggestion.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"compresion":"gzip"})",
       "error: unknown option `compresion`; did you mean `compression`? known options: " + top},
      {R"({"Compression":"gzip"})",
       "error: unknown option `Compression`; did you mean `compression`? known options: `compression`, "
       "`credentials`, `encryption`, `type`, `kind`, `keyId`, `key`, `keyBytes`, `password`, `params`, "
       "`kdfParams`"},
      {R"({"keyid":"k","password":"p"})",
       "error: unknown option `keyid`; did you mean `key_id`? known options: `key_id`, `compression`, "
       "`credentials`, `encryption`, `type`, `kind`, `key`, `key_bytes`, `password`, `params`, `kdf_params`"},
      {R"({"zzz":1})", "error: unknown option `zzz`; known options: " + top},
      {R"({"compression":{"formt":"gzip"}})",
       "error: unknown option `formt` in `compression`; did you mean `format`? known options: `format`, "
       "`type`, `level`"},
      {R"({"credentials":{"pasword":"p"}})",
       "error: unknown option `pasword` in `credentials`; did you mean `password`? known options: "
       "`password`, `type`, `kind`, `key_id`, `key`, `key_bytes`, `params`, `kdf_params`"},
      {R"({"encryption":{"password":"p","kdfParams":{"timeCots":1}}})",
       "error: unknown option `timeCots` in `encryption.kdfParams`; did you mean `timeCost`? known "
       "options: `timeCost`, `memoryCostKib`, `parallelism`"},
      {R"({"password":"p","params":{"lanes":1}})",
       "error: unknown option `lanes` in `params`; known options: `memory_cost_kib`, `time_cost`, "
       "`parallelism`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_options(text), expected) << text;
  // Credentials read on their own check the same keys.
  EXPECT_EQ(parse_credentials(R"({"pasword":"p"})").substr(0, 40), "error: unknown option `pasword`; did you");
  // Every known key in either spelling passes.
  EXPECT_EQ(parse_options(R"({"compression":{"format":"gzip","level":2},"credentials":{"kind":"password",
      "key_id":"k","password":"p","kdf_params":{"memory_cost_kib":64,"time_cost":1,"parallelism":1}}})"),
            "gzip 2 password k 'p' 64/1/1");
}

// Credentials may stand under credentials, under encryption, or directly among the options, but in
// one of these only. A wrapper set to null still counts as given, so it clashes with a password
// beside it, while on its own it means no credentials.
TEST(SnapshotOptionsJson, WhereCredentialsAreFound) {
  // A password alone is enough: the key id falls back to "default" and the derivation params to
  // 19456/2/1. The last two rows show a difference between the entry points: a string in place of
  // the object is "none" here, whereas snapshot_options_from_json refuses it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"password":"pw"})", "password default 'pw' 19456/2/1"},
      {R"({"compression":"gzip","password":"pw"})", "password default 'pw' 19456/2/1"},
      {R"({"encryption":null})", "none"},
      // Credentials stand in one place; settings that could only be ignored
      // are refused, naming the keys.
      {R"({"type":"password"})", "error: snapshot options give `type` but no `key` or `password` to use it with"},
      {R"({"keyId":"k","kdfParams":null})",
       "error: snapshot options give `keyId` but no `key` or `password` to use it with"},
      {R"({"credentials":{"password":"a"},"encryption":{"password":"b"}})",
       "error: snapshot options give both `credentials` and `encryption`; give one of them"},
      {R"({"credentials":null,"encryption":{"password":"b"}})",
       "error: snapshot options give both `credentials` and `encryption`; give one of them"},
      {R"({"encryption":{"password":"b"},"password":"c"})",
       "error: snapshot options give both `encryption` and `password`; give one of them"},
      {R"({"encryption":null,"password":"c"})",
       "error: snapshot options give both `encryption` and `password`; give one of them"},
      {R"({"credentials":{"password":"b"},"keyId":"k"})",
       "error: snapshot options give both `credentials` and `keyId`; give one of them"},
      {R"({"encryption":"pw"})", "error: snapshot encryption must be an object"},
      {R"({"credentials":[1]})", "error: snapshot encryption must be an object"},
      {"null", "none"},
      {R"("pw")", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_credentials(text), expected) << text;
  EXPECT_EQ(parse_credentials(R"({"key_bytes":)" + key_array(32).dump() + "}"), "raw default key 1..31");
  // Goes through parse_options, so the text keeps its compression part and shows that both
  // settings are read from the same object.
  EXPECT_EQ(parse_options(R"({"compression":{"format":"gzip","level":3},"encryption":{"password":"x"}})"),
            "gzip 3 password default 'x' 19456/2/1");
  // The star unwraps the result, so what is tested is the optional inside: a null pointer is a
  // successful answer with no credentials, not an error.
  EXPECT_FALSE(*parse_snapshot_credentials_json(nullptr));
}

// A key field is enough to select a raw key; type or kind may say so too, as rawKey or raw_key.
// The bounds are tested from both sides: 255 is accepted and 256 refused, 32 items are accepted
// and 31 and 33 refused.
TEST(SnapshotOptionsJson, RawKeys) {
  // Writes `extra` straight after the opening brace, so it must be empty or end with a comma: the
  // extra "kind":"raw_key", gives {"kind":"raw_key","key":[...]}.
  const auto with_key = [](const std::string& field, const json& value, const std::string& extra = "") {
    return parse_credentials("{" + extra + "\"" + field + "\":" + value.dump() + "}");
  };
  EXPECT_EQ(with_key("key", key_array(32)), "raw default key 1..31");
  EXPECT_EQ(with_key("keyBytes", key_array(32, 255), R"("keyId":"prod",)"), "raw prod key 255..31");
  EXPECT_EQ(with_key("key", key_array(32), R"("type":"rawKey","key_id":"a",)"), "raw a key 1..31");
  EXPECT_EQ(with_key("key", key_array(32), R"("kind":"raw_key",)"), "raw default key 1..31");

  // Unlike the other tables, the first column is the parser's answer, already computed while the
  // table is built, and the second lacks the "error: " that the loop adds. The rows with an empty
  // key array beside another setting get the message about the pair, not the one about 32 values,
  // so the clash is reported ahead of the length.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      // A key beside a password (whatever the type says), a setting under
      // two spellings (null included), and key derivation params beside a
      // raw key would each leave one of them unused.
      {with_key("key", key_array(32), R"("password":"pw",)"),
       "snapshot options give both `key` and `password`; give one of them"},
      {parse_credentials(R"({"credentials":{"type":"password","password":"pw","key_bytes":[]}})"),
       "snapshot options give both `key_bytes` and `password` in `credentials`; give one of them"},
      {with_key("key", key_array(32), R"("keyBytes":[],)"), "snapshot options give both `key` and `keyBytes`; give one of them"},
      {with_key("key", key_array(32), R"("keyId":null,"key_id":"b",)"),
       "snapshot options give both `keyId` and `key_id`; give one of them"},
      {with_key("key", key_array(32), R"("type":"key","kind":"key",)"),
       "snapshot options give both `type` and `kind`; give one of them"},
      {with_key("key", key_array(32), R"("kdfParams":{"timeCost":1},)"),
       "snapshot options give both `key` and `kdfParams`; a raw key takes no key derivation params"},
      {with_key("key", key_array(31)), "snapshot field 'key' must contain exactly 32 byte values"},
      {with_key("keyBytes", key_array(33)), "snapshot field 'keyBytes' must contain exactly 32 byte values"},
      {with_key("key", key_array(32, 256)), "snapshot field 'key' item 0 must be between 0 and 255"},
      {with_key("key_bytes", key_array(32, -1)), "snapshot field 'key_bytes' item 0 must be a byte integer"},
      {with_key("key", key_array(32, 1.0)), "snapshot field 'key' item 0 must be a byte integer"},
      {with_key("key", key_array(32, "1")), "snapshot field 'key' item 0 must be a byte integer"},
      {with_key("key", "abc"), "snapshot field 'key' must be an array of 32 byte values"},
      {with_key("key", nullptr), "snapshot field 'key' must be an array of 32 byte values"},
      {parse_credentials(R"({"credentials":{"type":"key"}})"), "snapshot field 'key' is required"},
      {parse_credentials(R"({"credentials":{"type":"aes"}})"), "unknown snapshot encryption type 'aes'"},
      {parse_credentials(R"({"credentials":{"type":"Password","password":"x"}})"),
       "unknown snapshot encryption type 'Password'"},
      {parse_credentials(R"({"credentials":{"type":5}})"), "snapshot field 'type' must be a string"},
      {with_key("key", key_array(32), R"("keyId":7,)"), "snapshot field 'keyId' must be a string"},
  };
  for (const auto& [got, message] : refusals) EXPECT_EQ(got, "error: " + message);
  // The rows above fault item 0 only; a bad value in the last place shows that the whole array is
  // checked and that the index in the message is the item's own.
  json last = key_array(32);
  last[31] = 300;
  EXPECT_EQ(with_key("key", last), "error: snapshot field 'key' item 31 must be between 0 and 255");
}

// Each derivation param left out keeps its own default: timeCost 5 alone gives 19456/5/1 and
// memoryCostKib 4 alone gives 4/2/1. A null params object counts as absent, yet a null
// memoryCostKib beside memory_cost_kib is still a second spelling. A null password is reported as
// missing, a numeric one as the wrong type.
TEST(SnapshotOptionsJson, Passwords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"credentials":{"type":"passphrase","password":"p","keyId":"k"}})", "password k 'p' 19456/2/1"},
      {R"({"credentials":{"password":"p","params":null}})", "password default 'p' 19456/2/1"},
      {R"({"credentials":{"password":"p","params":{"memoryCostKib":64,"timeCost":3,"parallelism":4}}})",
       "password default 'p' 64/3/4"},
      {R"({"credentials":{"password":"p","kdfParams":{"memory_cost_kib":64,"time_cost":3}}})",
       "password default 'p' 64/3/1"},
      {R"({"credentials":{"password":"p","kdf_params":{"timeCost":5}}})", "password default 'p' 19456/5/1"},
      {R"({"credentials":{"password":"p","params":{"memoryCostKib":4}}})", "password default 'p' 4/2/1"},
      {R"({"credentials":{"password":"p","params":{"memoryCostKib":null,"memory_cost_kib":64}}})",
       "error: snapshot options give both `memoryCostKib` and `memory_cost_kib` in `credentials.params`; give one "
       "of them"},
      {R"({"credentials":{"password":"p","params":{"timeCost":1,"time_cost":1}}})",
       "error: snapshot options give both `timeCost` and `time_cost` in `credentials.params`; give one of them"},
      {R"({"password":"p","params":{},"kdfParams":{}})",
       "error: snapshot options give both `params` and `kdfParams`; give one of them"},
      {R"({"credentials":{"type":"passphrase","password":"p","kdfParams":{"parallelism":0}}})",
       "error: snapshot password params memoryCostKib, timeCost, and parallelism must be greater than zero"},
      {R"({"credentials":{"password":"p","params":{"timeCost":0}}})",
       "error: snapshot password params memoryCostKib, timeCost, and parallelism must be greater than zero"},
      {R"({"credentials":{"password":"p","params":{"timeCost":-2}}})",
       "error: snapshot field 'timeCost' must be a non-negative integer"},
      {R"({"credentials":{"password":"p","params":{"memory_cost_kib":4294967296}}})",
       "error: snapshot field 'memory_cost_kib' is too large"},
      {R"({"credentials":{"password":"p","params":[1,2,3]}})", "error: snapshot password params must be an object"},
      {R"({"credentials":{"type":"password"}})", "error: snapshot field 'password' is required"},
      {R"({"credentials":{"type":"password","password":null}})", "error: snapshot field 'password' is required"},
      {R"({"credentials":{"password":12}})", "error: snapshot field 'password' must be a string"},
      // Fields are checked in order: the key id before the password.
      {R"({"credentials":{"password":12,"keyId":3}})", "error: snapshot field 'keyId' must be a string"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_credentials(text), expected) << text;

  // Values the binding builds from Python integers (signed) are read alike.
  json built = {{"credentials", {{"password", "p"}, {"params", {{"timeCost", json(std::int64_t{3})}}}}}};
  // json::parse stores non-negative integers as unsigned, so the tables never present a positive
  // number held as signed; a reader that accepted only the unsigned kind would pass them all and
  // fail here. The five characters dropped are again "none ".
  EXPECT_EQ(options_text(*snapshot_options_from_json(&built)).substr(5), "password default 'p' 19456/3/1");
}

// The readers take a list of spellings and settle on the first key present, even if its value is
// null: b then d gives nothing although d holds "y", while an absent key is passed over. Errors
// name the key that was settled on, so the required reader reports b without trying a.
TEST(SnapshotOptionsJson, FieldHelpers) {
  const json o = json::parse(R"({"a":"x","b":null,"c":5,"d":"y"})");
  EXPECT_EQ(**string_field(o, {"a", "d"}), "x");
  EXPECT_FALSE(*string_field(o, {"b", "d"}));  // the first key found decides
  EXPECT_EQ(**string_field(o, {"missing", "d"}), "y");
  EXPECT_EQ(string_field(o, {"c"}).error().message, "snapshot field 'c' must be a string");
  EXPECT_EQ(**u32_field(o, {"c"}), 5u);
  EXPECT_EQ(required_string_field(o, {"b", "a"}).error().message, "snapshot field 'b' is required");
  EXPECT_EQ(*snapshot_compression_from_parts("gzip", std::nullopt), SnapshotCompression::gzip(1));
  // With "none" the level is not checked against gzip's range: 99 is accepted and the result
  // equals plain none.
  EXPECT_EQ(*snapshot_compression_from_parts("none", 99), SnapshotCompression::none());
}

}  // namespace
}  // namespace zelk::snapshot
