// The vector-index section: its canonical text, what the reader accepts
// and refuses, and HNSW graphs that continue after a reload exactly as
// they would have without it.
#include <gtest/gtest.h>

#include <random>

#include "snapshot/codec.hpp"
#include "snapshot/vector_section.hpp"
#include "store/graph/graph_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::snapshot {
namespace {

using store::HnswNodeSnapshot;
using store::HnswSnapshot;
using store::IndexConfigValue;
using store::IndexOptions;
using store::PropertyValue;
using store::StoredIndexEntity;
using store::VectorIndexSnapshot;
using store::testing::f32v;
using store::testing::props;

std::string encode(const std::vector<VectorIndexSnapshot>& entries) {
  auto text = encode_vector_section(entries);
  EXPECT_TRUE(text) << text.error();
  return *text;
}

// Views the text's bytes in place, so the text has to live until the call returns. Taking a
// string_view also lets a test pass bytes that are not valid UTF-8.
std::expected<std::vector<VectorIndexSnapshot>, std::string> decode(std::string_view text) {
  return decode_vector_section(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Gives "ok" for text that is read, so a refusal case that gets accepted fails with a plain
// difference of strings.
std::string error_of(std::string_view text) {
  auto r = decode(text);
  return r ? "ok" : r.error();
}

VectorIndexSnapshot sample_entry() {
  VectorIndexSnapshot e;
  e.name = "a";
  e.entity = StoredIndexEntity::Node;
  e.label = "L";
  e.property = "v";
  HnswSnapshot& h = e.data.hnsw;
  h.similarity = store::VectorSimilarity::Euclidean;
  h.params = {4, 8, 10, store::HnswQuantization::None};
  h.entry_point = 1;
  h.max_level = 2;
  h.rng_state = 7;
  // A node has one neighbour list for each level from 0 up to its own: node 1 at level 2 has
  // three, node 2 at level 0 has one. The entry point is the node on the highest level, and
  // max_level equals that level.
  h.nodes.push_back(HnswNodeSnapshot{1, 2, f32v({0.1f, -2.0f}), {{2}, {}, {}}});
  h.nodes.push_back(HnswNodeSnapshot{2, 0, f32v({1.5f, 0.0f}), {{1}}});
  return e;
}

// The order of members and the lack of spaces are part of the form, as the writer's output is
// compared with it byte for byte. A float is written in digits that suit its width, 0.1 and not
// 0.10000000149, and whole numbers keep their .0.
constexpr std::string_view kSampleText =
    R"([{"name":"a","entity":"Node","label":"L","property":"v","data":{"Hnsw":{"similarity":)"
    R"("Euclidean","params":{"m":4,"ef_construction":8,"ef_search":10,"quantization":"None"},)"
    R"("entry_point":1,"max_level":2,"rng_state":7,"nodes":[{"id":1,"level":2,"vector":)"
    R"({"dimension":2,"values":{"Float32":[0.1,-2.0]}},"neighbors":[[2],[],[]]},{"id":2,)"
    R"("level":0,"vector":{"dimension":2,"values":{"Float32":[1.5,0.0]}},"neighbors":[[1]]}]}}}])";

TEST(VectorSection, CanonicalText) {
  EXPECT_EQ(encode({}), "[]");
  EXPECT_EQ(encode({sample_entry()}), kSampleText);
  auto back = decode(kSampleText);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, std::vector<VectorIndexSnapshot>{sample_entry()});
  // No bytes at all also read as no indexes, besides the "[]" that the writer gives.
  EXPECT_TRUE(decode("")->empty());

  // Every coordinate type, with values whose text is exact in its width.
  VectorIndexSnapshot e = sample_entry();
  e.data.hnsw.entry_point.reset();
  e.data.hnsw.params.quantization = store::HnswQuantization::Int8;
  // Several values sit at the edges of their types: 1e300 is beyond float, INT64_MIN has a
  // magnitude beyond INT64_MAX, and 3.4028235e38 is the largest float. Reading them through a
  // narrower type on the way would lose them.
  e.data.hnsw.nodes = {
      {1, 0, {2, store::VectorValues(std::vector<double>{0.1, 1e300})}, {{}}},
      {2, 0, {1, store::VectorValues(std::vector<std::int64_t>{INT64_MIN})}, {{}}},
      {3, 0, {1, store::VectorValues(std::vector<std::int32_t>{-7})}, {{}}},
      {4, 0, {1, store::VectorValues(std::vector<std::int16_t>{300})}, {{}}},
      {5, 0, {2, store::VectorValues(std::vector<std::int8_t>{-128, 127})}, {{}}},
      {6, 0, {1, store::VectorValues(std::vector<float>{3.4028235e38f})}, {{}}},
  };
  const std::string text = encode({e});
  EXPECT_NE(text.find(R"("quantization":"Int8"},"entry_point":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"Float64":[0.1,1e300]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"Integer64":[-9223372036854775808]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"Integer8":[-128,127]})"), std::string::npos) << text;
  // The searches above look at three coordinate types; the round trip also takes in the 32-bit and
  // 16-bit integers and the 32-bit floats.
  EXPECT_EQ(*decode(text), std::vector<VectorIndexSnapshot>{e});
}

TEST(VectorSection, ReaderAcceptsEveryFormTheFormatAllows) {
  const VectorIndexSnapshot expected = sample_entry();
  // Changes the first match and fails when there is none, so a case can't pass by testing the
  // unchanged sample.
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string sample(kSampleText);
  struct Case {
    const char* what;
    std::string text;
  };
  // Arrays stand for objects by giving the members in a fixed order. The skipped extra member has
  // a "name" inside it, which must not count as a second name of the entry. The digits 0.100000001
  // pass because they round to the same float as 0.1, whose neighbours are about 7e-9 away.
  const std::vector<Case> cases = {
      {"white space around and inside", "\r\n\t " + replace(sample, ",\"label\"", " ,\n \"label\"") + "\n "},
      {"members in another order", replace(sample, R"("name":"a","entity":"Node",)", R"("entity":"Node","name":"a",)")},
      {"unknown members skipped",
       replace(sample, R"("label":"L",)", R"("label":"L","extra":{"name":[1,{"x":null}]},)")},
      {"entity as an object", replace(sample, R"("entity":"Node")", R"("entity":{"Node":null})")},
      {"array forms",
       replace(replace(sample, R"({"m":4,"ef_construction":8,"ef_search":10,"quantization":"None"})",
                       R"([4,8,10,"None"])"),
               R"({"dimension":2,"values":{"Float32":[1.5,0.0]}})", R"([2,{"Float32":[1.5,0]}])")},
      {"integers for float coordinates", replace(sample, "[1.5,0.0]", "[1.5,0]")},
      {"coordinates with other digits", replace(sample, "[0.1,-2.0]", "[0.100000001,-2e0]")},
  };
  for (const Case& c : cases) {
    auto back = decode(c.text);
    ASSERT_TRUE(back) << c.what << ": " << back.error();
    EXPECT_EQ(*back, std::vector<VectorIndexSnapshot>{expected}) << c.what;
  }
  // A missing entry point reads as none.
  auto no_entry = decode(replace(sample, R"("entry_point":1,)", ""));
  ASSERT_TRUE(no_entry) << no_entry.error();
  EXPECT_FALSE((*no_entry)[0].data.hnsw.entry_point);
}

TEST(VectorSection, ReaderRefusals) {
  const std::string sample(kSampleText);
  const auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = sample;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1. In the first row 13 + 16 + 12 characters come before the second "name",
  // whose own six end at 47. A missing field is known once its object closes, hence 404, the brace
  // that ends the Hnsw object. The number 18446744073709551616 is 2^64, one past u64, so it is
  // read as floating point and refused as such. The sample is 421 characters long, so text after
  // it is reported at 422, or at 423 when a space comes first.
  const std::vector<Case> cases = {
      {replace(R"("label":"L",)", R"("label":"L","name":"b",)"),
       "duplicate field `name` at line 1 column 47"},
      {replace(R"("rng_state":7,)", ""), "missing field `rng_state` at line 1 column 404"},
      {replace(R"("entity":"Node")", R"("entity":"node")"),
       "unknown variant `node`, expected `Node` or `Relationship` at line 1 column 28"},
      {replace(R"("similarity":"Euclidean")", R"("similarity":"L2")"),
       "unknown variant `L2`, expected one of `Cosine`, `Euclidean`, `Dot`, `Manhattan` at line 1 "
       "column 89"},
      {replace(R"({"Hnsw":{)", R"({"Flat":{)"), "unknown variant `Flat`, expected `Hnsw` at line 1 column 70"},
      {R"([{"name":"a","entity":"Node","label":"L","property":"v","data":"Hnsw"}])",
       "invalid type: unit variant, expected newtype variant at line 1 column 69"},
      {replace("[0.1,-2.0]", "[0.1,null]"), "invalid type: null, expected f32 at line 1 column 295"},
      {replace(R"({"Float32":[1.5,0.0]})", R"({"Integer8":[1,300]})"),
       "invalid value: integer `300`, expected i8 at line 1 column 393"},
      {replace(R"({"Float32":[1.5,0.0]})", R"({"Integer8":[1.5]})"),
       "invalid type: floating point `1.5`, expected i8 at line 1 column 391"},
      {replace("[0.1,-2.0]", "[0.1,1e39]"), "invalid value: floating point `1e39`, expected f32 at line 1 column 295"},
      {replace(R"("max_level":2)", R"("max_level":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 201"},
      {replace(R"("max_level":2)", R"("max_level":18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 219"},
      {replace(R"("entry_point":1)", R"("entry_point":"1")"),
       "invalid type: string \"1\", expected u64 at line 1 column 188"},
      {replace(R"({"m":4,"ef_construction":8,"ef_search":10,"quantization":"None"})", "[4,8,10]"),
       "invalid length 3, expected struct HnswParams with 4 elements at line 1 column 114"},
      {replace(R"({"m":4,"ef_construction":8,"ef_search":10,"quantization":"None"})", R"([4,8,10,"None",1])"),
       "trailing characters at line 1 column 122"},
      {sample + "[]", "trailing characters at line 1 column 422"},
      {sample + " x", "trailing characters at line 1 column 423"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[", "parse error at line 1, column 2: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal"},
      {"[{\"name\":\"a\x80\"}]",
       "parse error at line 1, column 12: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"a\x80'"},
      {"[1e400]", "number overflow parsing '1e400' at line 1 column 6"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

IndexOptions hnsw_options(const char* similarity = "euclidean", bool int8 = false) {
  IndexOptions options({{"vector.indexProvider", IndexConfigValue::string("hnsw")},
                        {"vector.similarity_function", IndexConfigValue::string(similarity)},
                        {"vector.hnsw.m", IndexConfigValue::integer(4)},
                        {"vector.hnsw.ef_construction", IndexConfigValue::integer(8)}});
  if (int8) options.emplace("vector.hnsw.quantization", IndexConfigValue::string("int8"));
  return options;
}

TEST(VectorSection, EntriesFollowTheRegistryOrder) {
  using namespace store::testing;
  store::InMemoryGraph g;
  // One node carries two vectors so that the node indexes on v and on w each have a member. The
  // relationship below runs from the node to itself and has its own v, so the relationship index
  // is not empty either.
  const std::uint64_t a = g.try_create_node({"P"}, props({{"v", PropertyValue(f32v({1, 2}))},
                                                          {"w", PropertyValue(f32v({1, 2}))}}))->id;
  g.create_relationship(a, a, "R", props({{"v", PropertyValue(f32v({1, 2}))}}));
  // Index b is created before a, so entries in order of creation would come out the other way
  // round from the order expected below.
  create_index(g, with_options(index_request(store::StoredIndexKind::Vector, "P", {"v"}, "b"), hnsw_options()));
  create_index(g, with_options(index_request(store::StoredIndexKind::Vector, "P", {"w"}, "a"),
                               hnsw_options("cosine", true)));
  // Index names are unique across entities: the relationship index's name
  // sorts first, yet it comes after the node indexes.
  create_index(g, with_options(index_request(store::StoredIndexKind::Vector, "R", {"v"}, "0",
                                             StoredIndexEntity::Relationship),
                               hnsw_options()));
  create_index(g, index_request(store::StoredIndexKind::Vector, "P", {"x"}, "flat"));
  const auto entries = g.snapshot_payload().vector_indexes;
  // Four indexes exist but three entries come out: the one named flat was created without the hnsw
  // options and gets no entry.
  ASSERT_EQ(entries.size(), 3u);
  const std::string text = encode(entries);
  const auto node_a = text.find(R"({"name":"a","entity":"Node")");
  const auto node_b = text.find(R"({"name":"b","entity":"Node")");
  const auto rel_0 = text.find(R"({"name":"0","entity":"Relationship")");
  // find gives npos, the largest value, for text that is not there. The two less-than tests and
  // the check on rel_0 together therefore fail if one of the three entries is absent.
  EXPECT_TRUE(node_a < node_b && node_b < rel_0 && rel_0 != std::string::npos) << text;
  EXPECT_EQ(text.find("flat"), std::string::npos);
  // The Int8 index keeps its members' vectors quantized.
  EXPECT_NE(text.find(R"("quantization":"Int8"},"entry_point":0,"max_level":0,"rng_state":)"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"Integer8":[)"), std::string::npos) << text;
  EXPECT_EQ(*decode(text), entries);
}

TEST(VectorSection, ReloadedHnswGrowsAsIfNeverSaved) {
  using namespace store::testing;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<float> coord(-1, 1);
  // The braces fix the order in which the three coordinates are drawn, left to right, so with the
  // fixed seed each run sees the same vectors.
  const auto vec = [&] { return PropertyValue(f32v({coord(rng), coord(rng), coord(rng)})); };
  store::InMemoryGraph original;
  for (int i = 0; i < 80; ++i) original.try_create_node({"P"}, props({{"v", vec()}}));
  // The first 80 nodes are there before the index and are taken in when it is created; the next 40
  // arrive one at a time. Both ways of building the graph are thus in what gets saved.
  create_index(original, with_options(index_request(store::StoredIndexKind::Vector, "P", {"v"}, "idx"),
                                      hnsw_options()));
  for (int i = 0; i < 40; ++i) original.try_create_node({"P"}, props({{"v", vec()}}));
  // Node 3 gets a new vector and node 9 loses its own, so the saved graph has also been through a
  // replacement and a removal.
  original.set_node_property(3, "v", vec());
  original.remove_node_property(9, "v");

  auto saved = encode_graph_snapshot(original, std::nullopt, {});
  ASSERT_TRUE(saved) << saved.error().display();
  store::InMemoryGraph reloaded;
  auto loaded = load_snapshot_into(reloaded, saved->bytes);
  ASSERT_TRUE(loaded) << loaded.error().display();
  // Compares the whole saved form of the index, including the state of its random generator. HNSW
  // draws the level of a new node at random, so equal graphs with different states could part at
  // the next insert.
  EXPECT_EQ(reloaded.snapshot_payload().vector_indexes, original.snapshot_payload().vector_indexes);

  // The same further writes on both give the same levels and neighbours.
  for (int i = 0; i < 60; ++i) {
    // Drawn once and given to both graphs; a second draw would feed them different data.
    const PropertyValue v = vec();
    const auto a = original.try_create_node({"P"}, props({{"v", v}}));
    const auto b = reloaded.try_create_node({"P"}, props({{"v", v}}));
    // The saved graph names its nodes and neighbours by id, so the two indexes can stay equal only
    // while both graphs hand out the same ids.
    ASSERT_EQ(a->id, b->id);
  }
  const auto grown = original.snapshot_payload().vector_indexes;
  ASSERT_EQ(grown.size(), 1u);
  // 80 + 40 nodes, less the one whose vector was removed, plus 60 more: 179. Replacing the vector
  // of node 3 leaves the count as it was.
  EXPECT_EQ(grown[0].data.hnsw.nodes.size(), 179u);
  EXPECT_EQ(reloaded.snapshot_payload().vector_indexes, grown);
  const auto query = store::testing::f32v({0.1f, 0.2f, 0.3f});
  EXPECT_EQ(reloaded.vector_search("idx", query, 10, nullptr), original.vector_search("idx", query, 10, nullptr));
}

TEST(VectorSection, EmptyHnswIndexAndUnknownEntries) {
  using namespace store::testing;
  store::InMemoryGraph g;
  create_index(g, with_options(index_request(store::StoredIndexKind::Vector, "P", {"v"}, "idx"), hnsw_options()));
  store::SnapshotPayload payload = g.snapshot_payload();
  ASSERT_EQ(payload.vector_indexes.size(), 1u);
  const std::string text = encode(payload.vector_indexes);
  // An index without members still has an entry with its generator state, and a null entry point
  // since there is no node to start from.
  EXPECT_NE(text.find(R"("entry_point":null,"max_level":0,"rng_state":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("nodes":[]}}})"), std::string::npos) << text;

  // An entry naming no index of the body is dropped; the load succeeds.
  VectorIndexSnapshot stray = sample_entry();
  stray.name = "nowhere";
  // Added to the payload by hand: the graph has the index "idx" alone, so "nowhere" finds nothing
  // to attach to on loading.
  payload.vector_indexes.push_back(stray);
  auto bytes = encode_snapshot_with_options_and_info(payload, std::nullopt, {});
  ASSERT_TRUE(bytes);
  store::InMemoryGraph loaded;
  ASSERT_TRUE(load_snapshot_into(loaded, bytes->bytes));
  // The comparison is with g and not with payload, which now holds the stray entry as well.
  EXPECT_EQ(loaded.snapshot_payload().vector_indexes, g.snapshot_payload().vector_indexes);
}

}  // namespace
}  // namespace zelk::snapshot
