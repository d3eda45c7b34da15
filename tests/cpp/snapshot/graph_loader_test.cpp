// Loading a snapshot builds each record as soon as its values are decoded.
// Whatever the bytes, the answer is the one a load gives that decodes the
// whole body into a payload first and then hands the payload to the store:
// the same graph, or the same error, with the graph loaded into left as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "snapshot/codec.hpp"
#include "snapshot/columnar.hpp"
#include "snapshot/envelope.hpp"
#include "snapshot/random_payload.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "store/graph/snapshot/snapshot_test_util.hpp"
#include "store/intern.hpp"

namespace zelk::snapshot {
namespace {

using store::InMemoryGraph;
using store::PropertyValue;
using testing::Bytes;
namespace st = store::testing;

std::string observed(const InMemoryGraph& g) { return st::reads(g) + st::text_of(g.snapshot_payload()); }

// A plain snapshot around a body, its manifest declaring `nodes` and
// `relationships`.
Bytes snapshot_of(const Bytes& body, std::uint64_t nodes = 0, std::uint64_t relationships = 0) {
  Manifest manifest;
  manifest.node_count = nodes;
  manifest.relationship_count = relationships;
  manifest.body_len = body.size();
  return encode_envelope(encode_manifest(manifest), body).value();
}

// What a load answers: the error's text, or what the graph then holds.
std::string loaded(const Bytes& bytes) {
  InMemoryGraph g;
  auto info = load_snapshot_into(g, bytes);
  if (!info) return "error: " + info.error().display();
  return observed(g) + "counts " + std::to_string(info->node_count) + "/" +
         std::to_string(info->relationship_count);
}

// The same by decoding the whole body into a payload, then loading it.
std::string loaded_whole(const Bytes& bytes) {
  auto decoded = decode_snapshot(bytes);
  if (!decoded) return "error: " + decoded.error().display();
  InMemoryGraph g;
  const auto info = decoded->info;
  auto meta = g.load_snapshot_payload(std::move(decoded->payload));
  if (!meta) return "error: " + meta.error().display();
  return observed(g) + "counts " + std::to_string(info.node_count) + "/" +
         std::to_string(info.relationship_count);
}

// A payload the store accepts: every relationship between loaded nodes,
// ids below their counters, several values per record and records without
// any.
store::SnapshotPayload loadable_payload(st::RandomValues& r, std::size_t nodes, std::size_t rels) {
  store::SnapshotPayload p;
  for (std::size_t i = 0; i < nodes; ++i) {
    store::NodeRecord& n = p.nodes.emplace_back();
    n.id = i * 2 + r.below(2);
    if (r.below(2)) n.labels.push_back(store::intern(r.below(2) ? "A" : "B"));
    const std::size_t k = r.below(4);
    for (std::size_t j = 0; j < k; ++j) n.properties.insert(store::intern("k" + std::to_string(r.below(6))), r.any(2));
  }
  for (std::size_t i = 0; i < rels && nodes > 0; ++i) {
    store::RelationshipRecord& rel = p.relationships.emplace_back();
    rel.id = i * 4 + r.below(4);
    rel.src = p.nodes[r.below(nodes)].id;
    rel.dst = p.nodes[r.below(nodes)].id;
    rel.rel_type = store::intern(r.below(2) ? "R" : "S");
    if (r.below(2)) rel.properties.insert(store::intern("w"), r.any(2));
  }
  p.next_node_id = nodes * 2 + 1;
  p.next_relationship_id = rels * 4 + 1;
  return p;
}

Bytes body_of(const ColumnarSnapshot& columns) { return columns.encode_binary().value(); }

// Every prefix and every byte changed two ways of bodies of loadable and of
// random (mostly unloadable) payloads: the same answer as the whole-payload
// load, error or graph.
TEST(GraphLoader, EveryBodyGetsTheAnswerOfTheWholePayloadLoad) {
  st::RandomValues r(71);
  std::vector<store::SnapshotPayload> payloads;
  for (int i = 0; i < 4; ++i) payloads.push_back(loadable_payload(r, 3 + r.below(4), r.below(5)));
  for (int i = 0; i < 4; ++i) payloads.push_back(testing::random_payload(r, 4));
  std::size_t built = 0;
  for (const store::SnapshotPayload& payload : payloads) {
    const Bytes good = body_of(ColumnarSnapshot::from_payload(payload).value());
    std::vector<Bytes> bodies = {good};
    for (std::size_t n = 0; n < good.size(); n += 3) bodies.emplace_back(good.begin(), good.begin() + n);
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0xFF}}) {
        Bytes b = good;
        b[i] ^= change;
        bodies.push_back(std::move(b));
      }
    }
    for (const Bytes& body : bodies) {
      const Bytes bytes = snapshot_of(body);
      const std::string expected = loaded_whole(bytes);
      ASSERT_EQ(loaded(bytes), expected) << body.size() << " bytes";
      built += expected.rfind("error: ", 0) != 0;
    }
  }
  // Not only errors were compared.
  EXPECT_GT(built, 8u);
}

// The rows of one record may come apart, out of order, twice for one key,
// or relationships before nodes: the same graph as the whole-payload load,
// a later row for a key winning.
TEST(GraphLoader, RowsInAnyOrderLoadTheSameGraph) {
  st::RandomValues r(72);
  const store::SnapshotPayload payload = loadable_payload(r, 12, 10);
  const ColumnarSnapshot columns = ColumnarSnapshot::from_payload(payload).value();
  const std::size_t n = columns.properties.size();
  ASSERT_GT(n, 10u);

  // The rows in the order `order` gives (indexes may repeat).
  const auto reordered = [&](const std::vector<std::size_t>& order) {
    ColumnarSnapshot c = columns;
    PropertyColumns& p = c.properties;
    const PropertyColumns& from = columns.properties;
    p.kinds.clear();
    p.owners.clear();
    p.key_ids.clear();
    p.values.clear();
    for (std::size_t i : order) {
      p.kinds.push_back(from.kinds[i]);
      p.owners.push_back(from.owners[i]);
      p.key_ids.push_back(from.key_ids[i]);
      p.values.push_back(from.values[i]);
    }
    return c;
  };
  std::vector<std::size_t> in_order(n);
  std::iota(in_order.begin(), in_order.end(), 0);
  std::vector<std::size_t> reversed(in_order.rbegin(), in_order.rend());
  std::vector<std::size_t> relationships_first;
  for (std::size_t i : in_order) {
    if (columns.properties.kinds[i] == EntityKind::Relationship) relationships_first.push_back(i);
  }
  for (std::size_t i : in_order) {
    if (columns.properties.kinds[i] == EntityKind::Node) relationships_first.push_back(i);
  }
  std::vector<std::size_t> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), r.rng());
  std::vector<std::size_t> first_row_last(in_order.begin() + 1, in_order.end());
  first_row_last.push_back(0);

  struct Case {
    std::string name;
    std::vector<std::size_t> order;
  };
  const std::vector<Case> cases = {
      {"in order", in_order},
      {"reversed", reversed},
      {"relationships first", relationships_first},
      {"shuffled", shuffled},
      {"first row last", first_row_last},
      {"no rows", {}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = snapshot_of(body_of(reordered(c.order)));
    const std::string expected = loaded_whole(bytes);
    ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << c.name << ": " << expected;
    EXPECT_EQ(loaded(bytes), expected) << c.name;
  }

  // A key written twice for one record, the second row right after the
  // first (the rows stay grouped) and far from it: the later value wins.
  for (bool adjacent : {true, false}) {
    ColumnarSnapshot c = columns;
    PropertyColumns& p = c.properties;
    const std::size_t at = adjacent ? 1 : p.size();
    p.kinds.insert(p.kinds.begin() + at, p.kinds[0]);
    p.owners.insert(p.owners.begin() + at, p.owners[0]);
    p.key_ids.insert(p.key_ids.begin() + at, p.key_ids[0]);
    p.values.insert(p.values.begin() + at, ValueCell::from_property_value(PropertyValue("second")));
    const Bytes bytes = snapshot_of(body_of(c));
    const std::string expected = loaded_whole(bytes);
    EXPECT_NE(expected.find("\"second\""), std::string::npos) << expected;
    EXPECT_EQ(loaded(bytes), expected) << (adjacent ? "adjacent" : "apart");
  }
}

// Faults of several kinds in one body: the one reported is the one the
// whole-payload load reports (a fault of the bytes, then of the columns,
// then the ids, then a record, then the catalogue), and a graph that had
// content keeps it.
TEST(GraphLoader, TheFirstFaultInLoadOrderIsTheOneReported) {
  st::RandomValues r(73);
  const store::SnapshotPayload good = loadable_payload(r, 6, 5);
  ASSERT_FALSE(good.nodes[0].properties.empty() && good.nodes[1].properties.empty());

  const auto duplicate_node = [](store::SnapshotPayload& p) { p.nodes[3].id = p.nodes[1].id; };
  const auto missing_end = [](store::SnapshotPayload& p) { p.relationships[2].src = 999; };
  const auto id_past_counter = [](store::SnapshotPayload& p) { p.nodes[4].id = p.next_node_id; };
  const auto unique_violated = [](store::SnapshotPayload& p) {
    store::ConstraintDefinition c;
    c.name = "one_k";
    c.kind = store::ConstraintKind::unique();
    c.label = "A";
    c.properties = {"k1"};
    for (std::size_t i = 0; i < 2; ++i) {
      p.nodes[i].labels = {store::intern("A")};
      p.nodes[i].properties.insert(store::intern("k1"), PropertyValue(std::int64_t{7}));
    }
    p.constraints.push_back(std::move(c));
  };
  const auto bad_owner = [](ColumnarSnapshot& c) { c.properties.owners.back() = 1000; };
  const auto cut = [](Bytes& body) { body.resize(body.size() - 1); };

  struct Case {
    std::string name;
    std::function<void(store::SnapshotPayload&)> payload;
    std::function<void(ColumnarSnapshot&)> columns;
    std::function<void(Bytes&)> body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"duplicate node", duplicate_node, {}, {},
       "snapshot payload could not be decoded: duplicate node id " + std::to_string(good.nodes[1].id) +
           " in snapshot payload"},
      {"duplicate node, then a cut body", duplicate_node, {}, cut,
       "snapshot decode error: truncated snapshot body"},
      {"missing end, then a cut body", missing_end, {}, cut, "snapshot decode error: truncated snapshot body"},
      {"duplicate node and a bad owner", duplicate_node, bad_owner, {}, ""},
      {"id past its counter and a duplicate node",
       [&](store::SnapshotPayload& p) {
         duplicate_node(p);
         id_past_counter(p);
       },
       {}, {}, ""},
      {"missing end", missing_end, {}, {},
       "snapshot payload could not be decoded: relationship " + std::to_string(good.relationships[2].id) +
           " references missing source node 999"},
      {"missing end and a violated constraint",
       [&](store::SnapshotPayload& p) {
         missing_end(p);
         unique_violated(p);
       },
       {}, {}, ""},
      {"violated constraint", unique_violated, {}, {}, ""},
  };
  InMemoryGraph staged;
  ASSERT_TRUE(load_snapshot_into(staged, snapshot_of(body_of(ColumnarSnapshot::from_payload(good).value()))));
  const std::string before = observed(staged);
  for (const Case& c : cases) {
    store::SnapshotPayload payload = good;
    if (c.payload) c.payload(payload);
    ColumnarSnapshot columns = ColumnarSnapshot::from_payload(payload).value();
    if (c.columns) c.columns(columns);
    Bytes body = body_of(columns);
    if (c.body) c.body(body);
    const Bytes bytes = snapshot_of(body);
    const std::string expected = loaded_whole(bytes);
    ASSERT_EQ(expected.rfind("error: ", 0), 0u) << c.name << ": " << expected;
    EXPECT_EQ(loaded(bytes), expected) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(expected, "error: " + c.error) << c.name;
    }
    auto refused = load_snapshot_into(staged, bytes);
    EXPECT_FALSE(refused) << c.name;
    EXPECT_EQ(observed(staged), before) << c.name;
  }
}

}  // namespace
}  // namespace zelk::snapshot
