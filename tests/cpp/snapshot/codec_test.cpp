// The snapshot encoder and decoder end to end: what SnapshotInfo reports,
// loading into a staged graph (and leaving it untouched on failure), the
// acceptance cases, and random graphs with every value, index and
// constraint kind through every compression and encryption option.
#include <gtest/gtest.h>

#include <random>

#include "snapshot/codec.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "store/constraint/constraint_test_util.hpp"
#include "store/graph/snapshot/snapshot_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"
#include "store/random_values.hpp"

namespace zelk::snapshot {
namespace {

using store::IndexConfigValue;
using store::IndexOptions;
using store::InMemoryGraph;
using store::PropertyValue;
using store::StoredIndexKind;
using testing::Bytes;
using testing::error_text;
namespace st = store::testing;

// Encoding and decoding in these tests share these parameters, so when a password is refused
// below, the password itself is the only difference.
constexpr PasswordParams kFast{8, 1, 1};

// Only x and y are set, so z stays empty and the point is two-dimensional.
store::PropertyValue point(double x, double y) {
  store::ZelkPoint p;
  p.x = x;
  p.y = y;
  p.srid = store::kSridCartesian;
  return PropertyValue(p);
}

// Random records of every value kind on labels no index or constraint
// covers, and a schema part: every index kind on nodes and relationships
// and every constraint kind, over data they accept; then deletions and
// rewrites, so ids have holes and HNSW graphs differ from fresh ones.
InMemoryGraph random_graph(std::uint64_t seed) {
  InMemoryGraph g;
  // `rng` refers to the engine inside `values`, so the coordinates drawn further down advance that
  // same engine. Adding or moving a draw changes the random data that follows it.
  st::RandomValues values(seed);
  std::mt19937_64& rng = values.rng();
  const std::size_t misc = 10 + values.below(30);
  static const char* const kLabels[] = {"A", "B", "C", "Ünï"};
  for (std::size_t i = 0; i < misc; ++i) {
    std::vector<std::string> labels;
    for (const char* l : kLabels) {
      // Each label is decided separately, so a node may carry several labels or none.
      if (values.below(3) == 0) labels.push_back(l);
    }
    store::PropertyMap props;
    const std::size_t n = values.below(5);
    // Keys come from a small set and can repeat within one node, which then holds fewer than n
    // properties.
    for (std::size_t k = 0; k < n; ++k) props.insert(store::intern("k" + std::to_string(values.below(20))), values.any(3));
    g.try_create_node(labels, std::move(props));
  }
  {
    // One node carries a value of each kind from 0 to 15, so that covering them all doesn't depend
    // on the draws. A kind added after 15 needs a higher bound here.
    store::PropertyMap every;
    for (int k = 0; k < 16; ++k) {
      every.insert(store::intern("kind" + std::to_string(k)),
                   values.of_kind(static_cast<PropertyValue::Kind>(k), 3));
    }
    g.try_create_node({"Every"}, std::move(every));
  }
  // The endpoints are drawn directly as node ids, which relies on a new graph numbering its nodes
  // from 0. Both draws may give the same id, so self-loops and parallel relationships occur.
  for (std::size_t i = 0; i < misc * 2; ++i) {
    store::PropertyMap props;
    if (values.below(2)) props.insert(store::intern("w"), values.any(2));
    g.create_relationship(values.below(misc), values.below(misc), values.below(2) ? "R" : "S", std::move(props));
  }

  std::uniform_real_distribution<float> coord(-1, 1);
  const auto vec = [&] { return PropertyValue(st::f32v({coord(rng), coord(rng), coord(rng)})); };
  // Taken before the insertions, this is the id of the first Person. The code below counts on the
  // 30 of them getting consecutive ids, and addresses person i as first + i.
  const std::uint64_t first = g.next_node_id();
  // The values are shaped to fit the constraints added later: each name and email contains i and
  // so is distinct, and age is always an integer. Ages do repeat, as persons 0 and 17 both get 0,
  // so the range index has several nodes under one value.
  for (int i = 0; i < 30; ++i) {
    g.try_create_node({"Person"}, st::props({{"name", "person " + std::to_string(i) + " likes tea"},
                                             {"age", i % 17},
                                             {"email", "p" + std::to_string(i) + "@x"},
                                             {"home", point(i % 10, i / 10)},
                                             {"emb", vec()},
                                             {"vec", vec()}}));
  }
  // For i = 5 this links person 5 to person (35 + 3) % 30 = 8. From i = 30 on the endpoints repeat
  // those of i - 30, giving parallel relationships, while `key` stays distinct for the
  // relationship key constraint.
  for (std::uint64_t i = 0; i < 40; ++i) {
    g.create_relationship(first + i % 30, first + (i * 7 + 3) % 30, "KNOWS",
                          st::props({{"since", static_cast<std::int64_t>(1990 + i % 25)},
                                     {"note", "met at " + std::to_string(i % 9) + " o'clock"},
                                     {"at", point(i % 5, i % 3)},
                                     {"emb", vec()},
                                     {"key", static_cast<std::int64_t>(i)}}));
  }
  const IndexOptions hnsw({{"vector.indexProvider", IndexConfigValue::string("hnsw")},
                           {"vector.similarity_function", IndexConfigValue::string("euclidean")},
                           {"vector.hnsw.m", IndexConfigValue::integer(4)},
                           {"vector.hnsw.ef_construction", IndexConfigValue::integer(8)}});
  const auto rel = store::StoredIndexEntity::Relationship;
  // The indexes are created once the records exist, so they have to take in data already stored;
  // the rewrites and deletions at the end then change them while they are in place.
  st::create_index(g, st::index_request(StoredIndexKind::Range, "Person", {"age"}, "n_range"));
  st::create_index(g, st::index_request(StoredIndexKind::Range, "KNOWS", {"since"}, "r_range", rel));
  st::create_index(g, st::index_request(StoredIndexKind::Text, "Person", {"name"}, "n_text"));
  st::create_index(g, st::index_request(StoredIndexKind::Text, "KNOWS", {"note"}, "r_text", rel));
  st::create_index(g, st::with_options(st::index_request(StoredIndexKind::Point, "Person", {"home"}, "n_point"),
                                       IndexOptions({{"cellSize", IndexConfigValue::integer(3)}})));
  st::create_index(g, st::index_request(StoredIndexKind::Point, "KNOWS", {"at"}, "r_point", rel));
  st::create_index(g, st::index_request(StoredIndexKind::Lookup, std::nullopt, {}, "n_lookup"));
  st::create_index(g, st::index_request(StoredIndexKind::Lookup, std::nullopt, {}, "r_lookup", rel));
  st::create_index(g, st::with_options(st::index_request(StoredIndexKind::Vector, "Person", {"emb"}, "n_hnsw"), hnsw));
  st::create_index(g, st::with_options(st::index_request(StoredIndexKind::Vector, "KNOWS", {"emb"}, "r_hnsw", rel), hnsw));
  st::create_index(g, st::index_request(StoredIndexKind::Vector, "Person", {"vec"}, "n_flat"));
  st::create_index(g, st::fulltext_request("n_ft", "Person", {}, {"name", "email"}));
  st::create_index(g, st::fulltext_request("r_ft", "KNOWS", {}, {"note"}, rel));
  // A refused constraint throws, so data that stops satisfying the schema ends the test with the
  // reason instead of leaving a graph with fewer constraints than intended.
  const auto add = [&](store::ConstraintRequest r) {
    auto outcome = g.register_constraint(std::move(r), false);
    if (!outcome) throw std::runtime_error(outcome.error().display());
  };
  add(st::constraint("c_unique", store::ConstraintKind::unique(), {"email"}, "Person"));
  add(st::constraint("c_exists", store::ConstraintKind::exists(), {"name"}, "Person"));
  add(st::constraint("c_node_key", store::ConstraintKind::node_key(), {"name", "email"}, "Person"));
  add(st::constraint("c_rel_key", store::ConstraintKind::relationship_key(), {"key"}, "KNOWS", rel));
  add(st::constraint("c_type", st::typed({st::scalar(store::StoredScalarType::Integer)}), {"age"}, "Person"));

  // Ten persons get a new vector, then persons 1, 8, 15, 22 and 29 lose theirs; 15 goes through
  // both. Only `emb` is touched, which no constraint covers, so the schema still holds.
  for (std::uint64_t i = 0; i < 30; i += 3) g.set_node_property(first + i, "emb", vec());
  for (std::uint64_t i = 1; i < 30; i += 7) g.remove_node_property(first + i, "emb");
  // The ids are below misc, so only the random nodes at the start can go, and the Person nodes
  // stay. An id may be drawn twice, so fewer nodes may be deleted than there are rounds.
  for (std::size_t i = 0; i < misc; i += 4) g.detach_delete_node(values.below(misc));
  return g;
}

// What a reader sees of the graph, and the schema and vector state.
std::string observed(const InMemoryGraph& g) {
  // Two graphs are compared through this one string, which joins the results of reads with the
  // text of the payload. Constraints enter by name only; their full definitions are compared on
  // the decoded payload in the round-trip test.
  const store::SnapshotPayload p = g.snapshot_payload();
  std::string out = st::reads(g) + st::text_of(p);
  for (const auto& d : p.indexes) out += "index " + d.name + " " + describe_index(d) + "\n";
  for (const auto& c : p.constraints) out += "constraint " + c.name + "\n";
  return out;
}

// The name only labels a failing combination in the test trace.
struct Option {
  std::string name;
  SnapshotOptions options;
};

// Five compressions, each without encryption, with a raw key and with a password, make fifteen
// options. The two credential forms use different key ids, so a mix-up between them would show in
// the reported info.
std::vector<Option> every_option() {
  std::vector<Option> out;
  SnapshotKey key{};
  key[0] = 42;
  const std::vector<std::pair<std::string, SnapshotCompression>> compressions = {
      {"plain", SnapshotCompression::none()},     {"gzip0", SnapshotCompression::gzip(0)},
      {"gzip1", SnapshotCompression::gzip(1)},    {"gzip9", SnapshotCompression::gzip(9)},
      {"gzip12", SnapshotCompression::gzip(12)}};
  for (const auto& [cname, compression] : compressions) {
    out.push_back({cname, {compression, std::nullopt}});
    out.push_back({cname + "+raw", {compression, SnapshotCredentials::raw_key("prod", key)}});
    out.push_back({cname + "+password",
                   {compression, SnapshotCredentials::with_password("default", "secret", kFast)}});
  }
  return out;
}

// Three seeds through fifteen options make 45 round trips. The source, its payload and its
// observed text are made once per seed, so every option is held to the same expectation. The log
// position varies with the seed: 8 for seed 1.
TEST(SnapshotCodec, RandomGraphsThroughEveryOption) {
  for (std::uint64_t seed : {1, 2, 3}) {
    const InMemoryGraph source = random_graph(seed);
    const std::string expected = observed(source);
    const store::SnapshotPayload payload = source.snapshot_payload();
    for (const Option& option : every_option()) {
      SCOPED_TRACE(option.name + " seed " + std::to_string(seed));
      auto encoded = encode_graph_snapshot(source, 7 + seed, option.options);
      ASSERT_TRUE(encoded) << encoded.error().display();
      // The payload form gives the same body (only fresh nonces and salts
      // differ), so the same length.
      auto from_payload = encode_snapshot_with_options_and_info(payload, 7 + seed, option.options);
      ASSERT_TRUE(from_payload);
      EXPECT_EQ(from_payload->bytes.size(), encoded->bytes.size());
      // With no nonce or salt involved, encoding from the graph and encoding from its payload must
      // agree byte for byte, which also requires the compression to be repeatable.
      if (!option.options.encryption) {
        EXPECT_EQ(from_payload->bytes, encoded->bytes);
      }

      const SnapshotInfo& info = encoded->info;
      EXPECT_EQ(info.format_version, 2u);
      EXPECT_EQ(info.wal_lsn, 7 + seed);
      EXPECT_EQ(info.node_count, source.node_count());
      EXPECT_EQ(info.relationship_count, source.relationship_count());
      EXPECT_EQ(info.compression, option.options.compression);
      EXPECT_EQ(info.encrypted, option.options.encryption.has_value());
      EXPECT_EQ(info.key_id, option.options.encryption
                                 ? std::optional<std::string>(option.options.encryption->key_id)
                                 : std::nullopt);

      // Decoding stops at the payload, so the parts of the schema can be compared one by one
      // before a store is involved.
      auto decoded = decode_snapshot(encoded->bytes, option.options.encryption);
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(decoded->info, info);
      EXPECT_EQ(st::text_of(decoded->payload), st::text_of(payload));
      EXPECT_EQ(decoded->payload.indexes, payload.indexes);
      EXPECT_EQ(decoded->payload.constraints, payload.constraints);
      // The source's vectors were rewritten and removed after its indexes were built, so an index
      // built afresh from the final vectors could differ from the stored state compared here.
      EXPECT_EQ(decoded->payload.vector_indexes, payload.vector_indexes);

      // Loading goes one step further than decoding: a store has to accept the payload and then
      // answer reads as the source does.
      InMemoryGraph loaded;
      auto loaded_info = load_snapshot_into(loaded, encoded->bytes, option.options.encryption);
      ASSERT_TRUE(loaded_info) << loaded_info.error().display();
      EXPECT_EQ(*loaded_info, info);
      EXPECT_EQ(observed(loaded), expected);
    }
  }
}

TEST(SnapshotCodec, EmptyGraphAndLogPosition) {
  auto encoded = encode_graph_snapshot(InMemoryGraph(), std::nullopt, {});
  ASSERT_TRUE(encoded);
  // A default SnapshotInfo therefore has to describe an empty graph written with default options;
  // changing one of its defaults breaks this line.
  EXPECT_EQ(encoded->info, SnapshotInfo{});
  // Reading at a fixed offset pins the byte layout. Moving this field fails here even when encoder
  // and decoder still agree with each other.
  EXPECT_EQ(encoded->bytes[56 + 4], 0);  // wal_lsn presence byte
  auto decoded = decode_snapshot(encoded->bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->payload, store::SnapshotPayload());
  EXPECT_FALSE(decoded->info.wal_lsn);

  auto with_lsn = encode_graph_snapshot(InMemoryGraph(), 42, {});
  EXPECT_EQ(decode_snapshot(with_lsn->bytes)->info.wal_lsn, 42u);
  // The meta carries over the format version 2, the two zero counts and the log position 42 from
  // the decoded info.
  const store::SnapshotMeta meta = snapshot_meta(decode_snapshot(with_lsn->bytes)->info);
  EXPECT_EQ(meta, (store::SnapshotMeta{2, 0, 0, 42}));
}

// Points are range-checked where queries and parameters build them, not
// where stored data is read: a snapshot written before that check, holding
// a latitude of 91, loads as it was written.
TEST(SnapshotCodec, StoredGeographicPointsLoadWhateverTheirRange) {
  // The points are built as plain structs, which goes around the range check. Both latitudes, 91
  // and -95, lie outside -90 to 90, one in a two-dimensional point and one in a three-dimensional
  // one.
  InMemoryGraph g;
  store::PropertyMap props;
  props.insert(store::intern("at"), PropertyValue(store::ZelkPoint{200.0, 91.0, std::nullopt, store::kSridWgs84}));
  props.insert(store::intern("at3"), PropertyValue(store::ZelkPoint{0.0, -95.0, 3.0, store::kSridWgs84_3d}));
  ASSERT_TRUE(g.try_create_node({"Place"}, props));
  const auto encoded = encode_graph_snapshot(g, std::nullopt, {});
  ASSERT_TRUE(encoded);
  InMemoryGraph loaded;
  ASSERT_TRUE(load_snapshot_into(loaded, encoded->bytes));
  EXPECT_EQ(loaded.snapshot_payload(), g.snapshot_payload());
}

// One graph is written plain, under a password and under a raw key, so the differing refusals come
// from the envelope and the credentials and not from the content.
TEST(SnapshotCodec, AcceptanceRefusals) {
  const InMemoryGraph g = random_graph(9);
  const auto plain = encode_graph_snapshot(g, std::nullopt, {});
  const auto locked = encode_graph_snapshot(
      g, std::nullopt, {SnapshotCompression::gzip(1), SnapshotCredentials::with_password("default", "pw", kFast)});
  const auto raw = encode_graph_snapshot(
      g, std::nullopt, {SnapshotCompression::none(), SnapshotCredentials::raw_key("ops", SnapshotKey{})});
  ASSERT_TRUE(plain && locked && raw);

  // One bit is changed in a copy. The error expected is the checksum's, so the checksum has to be
  // compared before the body is parsed; otherwise the damage could surface as some other decode
  // error.
  Bytes flipped = plain->bytes;
  flipped[flipped.size() / 2] ^= 0x04;
  EXPECT_EQ(error_text(decode_snapshot(flipped)), "snapshot checksum mismatch");
  // The key id matches and only the letter case of the password differs, so this gets past the
  // search for a credential and fails in decryption. The two checks after it give no credential at
  // all, and their messages name the stored key id and which kind of secret is wanted.
  EXPECT_EQ(error_text(decode_snapshot(locked->bytes, SnapshotCredentials::with_password("default", "PW", kFast))),
            "snapshot decryption failed");
  EXPECT_EQ(error_text(decode_snapshot(raw->bytes)),
            "snapshot is encrypted with key id `ops`, but no matching key was supplied");
  EXPECT_EQ(error_text(decode_snapshot(locked->bytes)),
            "snapshot is password-encrypted with key id `default`, but no matching password was "
            "supplied");
  // Plain snapshots ignore credentials.
  EXPECT_TRUE(decode_snapshot(plain->bytes, SnapshotCredentials::raw_key("ops", SnapshotKey{})));

  // A prefix of a valid snapshot is still too short to be recognized. Decoding it reports a
  // truncated header, while the 60 bytes of 'Z' below are long enough to reach the magic check and
  // fail there.
  const Bytes seven(plain->bytes.begin(), plain->bytes.begin() + 7);
  EXPECT_FALSE(has_snapshot_magic(seven));
  EXPECT_FALSE(has_snapshot_magic(testing::bytes_of("ZIZAVUR2 and more")));
  EXPECT_TRUE(has_snapshot_magic(plain->bytes));
  EXPECT_EQ(error_text(decode_snapshot(seven)), "snapshot decode error: truncated snapshot header");
  EXPECT_EQ(error_text(decode_snapshot(Bytes(60, 'Z'))), "snapshot has bad magic");
}

TEST(SnapshotCodec, InfoCountsComeFromTheBody) {
  const auto encoded = encode_graph_snapshot(random_graph(4), 5, {});
  ASSERT_TRUE(encoded);
  auto view = decode_envelope_borrowed(encoded->bytes);
  ASSERT_TRUE(view);
  // The copy of the manifest claims 999 nodes and no relationships, over a body that is left as it
  // was.
  Manifest lying = view->manifest;
  lying.node_count = 999;
  lying.relationship_count = 0;
  // The view borrows from the encoded bytes, so the body is copied out for the new envelope.
  // Encoding a whole envelope, instead of patching bytes in place, keeps the checksum valid and
  // lets decoding get as far as the counts.
  const Bytes body(view->body.begin(), view->body.end());
  auto forged = encode_envelope(encode_manifest(lying), body);
  ASSERT_TRUE(forged);
  auto decoded = decode_snapshot(*forged);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->info.node_count, encoded->info.node_count);
  EXPECT_EQ(decoded->info.relationship_count, encoded->info.relationship_count);
  EXPECT_EQ(decoded->info.wal_lsn, 5u);
}

// Loading is refused at two depths, first by the codec for want of a key and then by the store for
// a payload that decodes well. The staged graph holds data and a schema of its own, so a partial
// change would show in either.
TEST(SnapshotCodec, FailedLoadLeavesTheStagedGraphAsItWas) {
  InMemoryGraph staged = random_graph(5);
  const std::string before = observed(staged);
  const auto locked = encode_graph_snapshot(
      random_graph(6), std::nullopt, {SnapshotCompression::none(), SnapshotCredentials::raw_key("k", SnapshotKey{})});
  ASSERT_TRUE(locked);
  auto refused = load_snapshot_into(staged, locked->bytes);
  ASSERT_FALSE(refused);
  // A load error holds either a codec error or a payload error, and the accessor that isn't null
  // tells which layer refused.
  ASSERT_NE(refused.error().codec(), nullptr);
  EXPECT_EQ(refused.error().codec()->kind(), SnapshotCodecError::Kind::MissingEncryptionKey);
  EXPECT_EQ(observed(staged), before);

  // A payload the store refuses: two nodes with one id.
  store::SnapshotPayload twice;
  // Both nodes are left at their default id, 0. The next id is set to 1, above the ids in use, so
  // the duplicate is the fault reported. The encoder doesn't look for duplicates, which is why the
  // bytes can be made at all.
  twice.nodes.resize(2);
  twice.next_node_id = 1;
  auto bytes = encode_snapshot_with_options_and_info(twice, std::nullopt, {});
  ASSERT_TRUE(bytes);
  auto refused_payload = load_snapshot_into(staged, bytes->bytes);
  ASSERT_FALSE(refused_payload);
  ASSERT_NE(refused_payload.error().payload(), nullptr);
  EXPECT_EQ(refused_payload.error().display(),
            "snapshot payload could not be decoded: duplicate node id 0 in snapshot payload");
  EXPECT_EQ(observed(staged), before);

  // A successful load replaces everything.
  const InMemoryGraph other = random_graph(6);
  const auto open = encode_graph_snapshot(other, std::nullopt, {});
  // The graph being replaced still has the records and indexes of seed 5, so this also checks that
  // none of them survive beside the loaded ones.
  ASSERT_TRUE(load_snapshot_into(staged, open->bytes));
  EXPECT_EQ(observed(staged), observed(other));
}

}  // namespace
}  // namespace zelk::snapshot
