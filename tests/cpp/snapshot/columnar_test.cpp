// The columnar body: its exact layout (empty graph, labels, types), the
// bodies of older versions, and every refusal of a malformed body.
#include <gtest/gtest.h>

#include "snapshot/columnar.hpp"
#include "snapshot/snapshot_codec_util.hpp"
#include "snapshot/vector_section.hpp"
#include "store/constraint/constraint_test_util.hpp"
#include "store/graph/snapshot/snapshot_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"
#include "store/intern.hpp"
#include "store/schema_codec.hpp"

namespace zelk::snapshot {
namespace {

using store::intern;
using store::NodeRecord;
using store::PropertyValue;
using store::RelationshipRecord;
using store::SnapshotPayload;
using store::testing::props;
using testing::ByteBuilder;
using testing::Bytes;
using testing::error_text;

// Takes a payload that is expected to encode. Failures are reported with EXPECT_TRUE because
// gtest's ASSERT macros return without a value and so can't be used in a function that returns
// one.
Bytes body_of(const SnapshotPayload& payload) {
  auto columns = ColumnarSnapshot::from_payload(payload);
  EXPECT_TRUE(columns) << error_text(columns);
  auto bytes = columns->encode_binary();
  EXPECT_TRUE(bytes) << error_text(bytes);
  return *bytes;
}

// Runs both decoding stages, bytes to columns and columns to payload, and passes an error from
// either one through the same result. The refusal tests can therefore compare one message without
// knowing which stage raised it.
CodecResult<SnapshotPayload> payload_of(const Bytes& body) {
  auto columns = ColumnarSnapshot::decode_binary(body);
  if (!columns) return std::unexpected(columns.error());
  return std::move(*columns).into_payload();
}

// Labels are interned and kept in argument order, which matters because the tests compare whole
// payloads and label id columns.
NodeRecord node(std::uint64_t id, std::initializer_list<const char*> labels,
                store::PropertyMap properties = {}) {
  NodeRecord r;
  r.id = id;
  for (const char* l : labels) r.labels.push_back(intern(l));
  r.properties = std::move(properties);
  return r;
}

// The aggregate is filled by position: id, source, target, type, properties. Source and target are
// node ids, not positions in the node list.
RelationshipRecord rel(std::uint64_t id, std::uint64_t src, std::uint64_t dst, const char* type,
                       store::PropertyMap properties = {}) {
  return RelationshipRecord{id, src, dst, intern(type), std::move(properties)};
}

TEST(ColumnarSnapshot, EmptyGraphLayout) {
  // Even with no nodes the label offsets hold one entry, 0, since n nodes need n + 1 offsets.
  // Index and constraint blocks are a length of 8 followed by an 8-byte zero, while the
  // vector-index block is length-prefixed JSON text, here an empty array.
  const Bytes expected = ByteBuilder()
                             .u32(5)
                             .u64(0)
                             .u64(0)
                             .u64s({})      // node ids
                             .strs({})      // label dictionary
                             .u32s({0})     // label offsets
                             .u32s({})      // label ids
                             .u64s({})      // relationship ids
                             .u64s({})      // sources
                             .u64s({})      // targets
                             .strs({})      // type dictionary
                             .u32s({})      // type ids
                             .u64(0).u64(0).u64(0).u64(0).u64(0)  // property columns
                             .u64(8).u64(0)  // index block
                             .u64(8).u64(0)  // constraint block
                             .str("[]")      // vector-index block
                             .take();
  EXPECT_EQ(body_of(store::InMemoryGraph().snapshot_payload()), expected);
  // Decodes the handwritten bytes, not the encoder's output, so reader and writer are each held to
  // the layout separately.
  auto back = payload_of(expected);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, SnapshotPayload());
}

TEST(ColumnarSnapshot, LabelsAndTypesAreDictionaryCoded) {
  SnapshotPayload p;
  // Ids 4 and 9 differ from the row positions 0 and 1, so a mix-up of ids and rows would show.
  // Label B sits on both nodes to prove that it gets a single dictionary entry.
  p.nodes = {node(4, {"A", "B"}), node(9, {"B"})};
  // KNOWS is used twice, with LIKES in between, and the last relationship is a self-loop on node
  // 4.
  p.relationships = {rel(0, 4, 9, "KNOWS"), rel(1, 9, 4, "LIKES"), rel(5, 4, 4, "KNOWS")};
  p.next_node_id = 10;
  p.next_relationship_id = 6;
  auto columns = ColumnarSnapshot::from_payload(p);
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->node_label_dictionary, (std::vector<std::string>{"A", "B"}));
  // Row i owns the label ids from offsets[i] up to, but not including, offsets[i + 1]. Node 4
  // takes positions 0 and 1, which hold ids 0 and 1 (A, B); node 9 takes position 2, which holds
  // id 1 (B).
  EXPECT_EQ(columns->node_label_offsets, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(columns->node_label_ids, (std::vector<std::uint32_t>{0, 1, 1}));
  EXPECT_EQ(columns->relationship_types, (std::vector<std::string>{"KNOWS", "LIKES"}));
  EXPECT_EQ(columns->relationship_type_ids, (std::vector<std::uint32_t>{0, 1, 0}));

  const Bytes body = *columns->encode_binary();
  // Covers the body up to the property columns, so only a prefix is compared below. Relationship
  // endpoints are written as node ids (4, 9, 4 and 9, 4, 4), unlike property owners, which are row
  // positions.
  const Bytes head = ByteBuilder()
                         .u32(5)
                         .u64(10)
                         .u64(6)
                         .u64s({4, 9})
                         .strs({"A", "B"})
                         .u32s({0, 2, 3})
                         .u32s({0, 1, 1})
                         .u64s({0, 1, 5})
                         .u64s({4, 9, 4})
                         .u64s({9, 4, 4})
                         .strs({"KNOWS", "LIKES"})
                         .u32s({0, 1, 0})
                         .take();
  // Must hold before the prefix is cut out, as the iterator range would otherwise run past the end
  // of the body.
  ASSERT_GE(body.size(), head.size());
  EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(*payload_of(body), p);
}

TEST(ColumnarSnapshot, PropertiesComeBackOnTheirOwners) {
  SnapshotPayload p;
  // One node has properties but no labels and the other has a label but no properties. The key
  // "name" appears on a node and on a relationship, so values must be matched by entity kind as
  // well as by key.
  p.nodes = {node(1, {}, props({{"age", PropertyValue(std::int64_t{3})}, {"name", "n"}})),
             node(2, {"L"})};
  p.relationships = {rel(7, 1, 2, "R", props({{"name", "r"}}))};
  p.next_node_id = 3;
  p.next_relationship_id = 8;
  auto columns = ColumnarSnapshot::from_payload(p);
  ASSERT_TRUE(columns);
  // Owners are row positions within their own kind, not ids: node 1 is node row 0 and relationship
  // 7 is relationship row 0. The three zeros can only be told apart through the kinds column.
  EXPECT_EQ(columns->properties.owners, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(*payload_of(*columns->encode_binary()), p);

  // A later row for the same owner and key replaces the earlier value.
  ColumnarSnapshot twice = std::move(*columns);
  // The four property columns run in parallel, so a row is added by appending to each of them.
  // Owner 0 is node 1 and key id 0 is "age", giving that node two rows for the same key: 3, then
  // 4.
  twice.properties.kinds.push_back(EntityKind::Node);
  twice.properties.owners.push_back(0);
  twice.properties.key_ids.push_back(0);
  twice.properties.values.push_back(ValueCell::from_property_value(PropertyValue(std::int64_t{4})));
  auto back = std::move(twice).into_payload();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->nodes[0].properties.get("age"), PropertyValue(std::int64_t{4}));
}

// A graph with an index, a constraint and an HNSW vector index, so that
// every block of the body has content.
SnapshotPayload schema_payload() {
  using namespace store::testing;
  // Nodes come first so that the indexes and the constraint are created over existing data. The
  // values of "u" run from 0 to 5 without repeats, which lets the uniqueness constraint on it
  // register.
  store::InMemoryGraph g;
  for (int i = 0; i < 6; ++i) {
    g.try_create_node({"P"}, props({{"k", PropertyValue(std::int64_t{i})},
                                    {"u", PropertyValue(std::int64_t{i})},
                                    {"v", PropertyValue(f32v({float(i), 1.0f}))}}));
  }
  create_index(g, index_request(store::StoredIndexKind::Range, "P", {"k"}, "by_k"));
  create_index(g, with_options(index_request(store::StoredIndexKind::Vector, "P", {"v"}, "vec"),
                               store::IndexOptions({{"vector.indexProvider",
                                                     store::IndexConfigValue::string("hnsw")}})));
  auto c = g.register_constraint(constraint("uniq", store::ConstraintKind::unique(), {"u"}, "P"), false);
  EXPECT_TRUE(c) << c.error().display();
  return g.snapshot_payload();
}

TEST(ColumnarSnapshot, OlderVersionsLackTheirLaterBlocks) {
  const SnapshotPayload p = schema_payload();
  // With any of these lists empty, the checks below that an older version drops a block would pass
  // without proving anything.
  ASSERT_FALSE(p.indexes.empty());
  ASSERT_FALSE(p.constraints.empty());
  ASSERT_FALSE(p.vector_indexes.empty());
  const Bytes v5 = body_of(p);
  // Each trailing block is an 8-byte length plus its content, so its size can be worked out from
  // the section encoders. The order in the body is index, constraint, vector; older bodies are
  // made by cutting from the end.
  const std::size_t vector_block = 8 + encode_vector_section(p.vector_indexes)->size();
  const std::size_t constraint_block = 8 + store::encode_constraint_definitions(p.constraints)->size();
  const std::size_t index_block = 8 + store::encode_index_definitions(p.indexes)->size();

  // Turns the version-5 body into an older one by dropping its last blocks and rewriting the
  // version. The version is a little-endian u32, so for such small numbers changing byte 0 is
  // enough.
  const auto older = [&](std::uint32_t version, std::size_t cut) {
    Bytes b(v5.begin(), v5.end() - static_cast<std::ptrdiff_t>(cut));
    b[0] = static_cast<std::uint8_t>(version);
    return b;
  };
  auto v4 = payload_of(older(4, vector_block));
  ASSERT_TRUE(v4) << error_text(v4);
  EXPECT_EQ(v4->constraints, p.constraints);
  EXPECT_TRUE(v4->vector_indexes.empty());
  auto v3 = payload_of(older(3, vector_block + constraint_block));
  ASSERT_TRUE(v3) << error_text(v3);
  EXPECT_EQ(v3->indexes, p.indexes);
  EXPECT_TRUE(v3->constraints.empty());
  // Version 2 ends after the property columns, so all three blocks are cut. The nodes must still
  // come back in full.
  auto v2 = payload_of(older(2, vector_block + constraint_block + index_block));
  ASSERT_TRUE(v2) << error_text(v2);
  EXPECT_TRUE(v2->indexes.empty());
  EXPECT_EQ(v2->nodes, p.nodes);

  // A version-5 body whose vector-index block is empty has no entries.
  Bytes empty_section(v5.begin(), v5.end() - static_cast<std::ptrdiff_t>(vector_block));
  // Writes a bare zero length. This differs from the encoder's form for no entries, which has
  // length 2 and the text "[]"; both must read as an empty list.
  write_u64(empty_section, 0);
  auto v5_empty = payload_of(empty_section);
  ASSERT_TRUE(v5_empty) << error_text(v5_empty);
  EXPECT_TRUE(v5_empty->vector_indexes.empty());
  EXPECT_EQ(v5_empty->constraints, p.constraints);

  EXPECT_EQ(*payload_of(v5), p);
}

TEST(ColumnarSnapshot, MalformedBodiesAreRefused) {
  const Bytes good = body_of(schema_payload());
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // Used for 1 and 6, the direct neighbours of the accepted versions 2 to 5.
  const auto with_version = [&](std::uint32_t v) {
    Bytes b = good;
    b[0] = static_cast<std::uint8_t>(v);
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  // The last byte belongs to the vector-index block, so its length prefix now asks for one byte
  // more than is left.
  Bytes cut = good;
  cut.pop_back();
  // Everything up to the index block of an empty graph, then blocks that
  // do not decode.
  const auto empty_head = [] {
    // Returns a fresh builder, not finished bytes, so each case can append its own blocks.
    return ByteBuilder().u32(5).u64(0).u64(0).u64s({}).strs({}).u32s({0}).u32s({}).u64s({}).u64s(
        {}).u64s({}).strs({}).u32s({}).u64(0).u64(0).u64(0).u64(0).u64(0);
  };
  // The label case has one dictionary entry, so id 1 is out of range; its body stops right there,
  // which shows that ids are checked before the relationship columns are read. In the block cases
  // the earlier blocks are valid, so that the reader reaches the bad one: one byte where a count
  // is needed, a ninth byte after a zero count, and a JSON number where an object belongs.
  const std::vector<Case> cases = {
      {"version 1", with_version(1), "snapshot decode error: unsupported snapshot body format version 1"},
      {"version 6", with_version(6), "snapshot decode error: unsupported snapshot body format version 6"},
      {"trailing byte", trailing, "snapshot decode error: trailing bytes in snapshot body: 1"},
      {"cut", cut, "snapshot decode error: truncated snapshot body"},
      {"label id", ByteBuilder().u32(2).u64(0).u64(0).u64s({1}).strs({"A"}).u32s({0, 1}).u32s({1}).take(),
       "snapshot decode error: invalid label dictionary id"},
      {"index block", empty_head().str("x").take(),
       "snapshot decode error: catalog: store value decode failed: truncated input"},
      {"constraint block", empty_head().u64(8).u64(0).u64(9).u64(0).u8(0).take(),
       "snapshot decode error: constraint catalog: store value decode failed: trailing bytes: 1"},
      {"vector block", empty_head().u64(8).u64(0).u64(8).u64(0).str("[1]").take(),
       "snapshot decode error: vector index trailer: invalid type: integer `1`, expected struct "
       "VectorIndexSnapshot at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(payload_of(c.bytes)), c.message) << c.what;
}

TEST(ColumnarSnapshot, InconsistentColumnsAreRefused) {
  // The smallest consistent set with something in each graph column: one node with two labels and
  // a self-loop. It is rebuilt for each case because into_payload consumes the columns.
  const auto base = [] {
    ColumnarSnapshot c;
    c.node_ids = {0};
    c.node_label_dictionary = {"A", "B"};
    c.node_label_offsets = {0, 2};
    c.node_label_ids = {0, 1};
    c.relationship_ids = {0};
    c.relationship_sources = {0};
    c.relationship_targets = {0};
    c.relationship_types = {"T"};
    c.relationship_type_ids = {0};
    return c;
  };
  // Shows that the undamaged columns convert, so each refusal below comes from the damage alone.
  ASSERT_TRUE(base().into_payload());
  struct Case {
    const char* what;
    std::function<void(ColumnarSnapshot&)> damage;
    std::string message;
  };
  // Two label ids exist, so offset 3 is out of range, while {2, 1} stays in range but ends before
  // it starts. One node needs two offsets, so a single one is a length mismatch. With one type, id
  // 1 is the first invalid one.
  const std::vector<Case> cases = {
      {"offset past the labels", [](auto& c) { c.node_label_offsets = {0, 3}; },
       "invalid node label offset"},
      {"offsets going down", [](auto& c) { c.node_label_offsets = {2, 1}; }, "invalid node label offset"},
      {"offset count", [](auto& c) { c.node_label_offsets = {0}; }, "node label offset length mismatch"},
      {"relationship columns", [](auto& c) { c.relationship_targets.push_back(1); },
       "relationship column length mismatch"},
      {"type id", [](auto& c) { c.relationship_type_ids = {1}; }, "invalid relationship type id"},
      {"node owner",
       [](auto& c) {
         // All property columns get one entry so that their lengths agree and only the owner is
         // wrong: with a single node, row 0 is the last valid owner.
         c.properties.kinds = {EntityKind::Node};
         c.properties.owners = {1};
         c.properties.key_dictionary = {"k"};
         c.properties.key_ids = {0};
         c.properties.values.emplace_back();
       },
       "invalid node property owner"},
      {"relationship owner",
       [](auto& c) {
         c.properties.kinds = {EntityKind::Relationship};
         c.properties.owners = {1};
         c.properties.key_dictionary = {"k"};
         c.properties.key_ids = {0};
         c.properties.values.emplace_back();
       },
       "invalid relationship property owner"},
  };
  for (const Case& c : cases) {
    ColumnarSnapshot columns = base();
    c.damage(columns);
    // Damaged columns go straight to into_payload without being encoded, so these checks are shown
    // to belong to the conversion itself.
    EXPECT_EQ(error_text(std::move(columns).into_payload()), "snapshot decode error: " + c.message)
        << c.what;
  }
  // Offsets need not start at 0; labels outside every node's range are
  // ignored.
  ColumnarSnapshot shifted = base();
  // The node now owns only position 1, which is B; position 0, A, belongs to no node.
  shifted.node_label_offsets = {1, 2};
  auto p = std::move(shifted).into_payload();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->nodes[0].labels.to_strings(), std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace zelk::snapshot
