// Snapshot payload with indexes and constraints: every index kind and every
// constraint kind survives a payload and a rebuild with the same answers;
// saved HNSW graphs replace the ones population builds; indexes that
// constraints own come back through their constraints; a definition that
// cannot be registered refuses the load and leaves the receiver as it was.
#include <gtest/gtest.h>

#include <random>

#include "store/constraint/constraint_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"
#include "store/intern.hpp"
#include "store/graph/snapshot/snapshot_test_util.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::create_index;
using testing::f32v;
using testing::fulltext_request;
using testing::index_request;
using testing::props;
using testing::reads;
using testing::RecordingRecorder;
using testing::RecordingSink;
using testing::scalar;
using testing::text_of;
using testing::typed;
using testing::with_options;
using K = StoredIndexKind;
constexpr auto kRel = StoredIndexEntity::Relationship;

PropertyValue point(double x, double y) {
  ZelkPoint p;
  p.x = x;
  p.y = y;
  p.srid = kSridCartesian;
  return PropertyValue(p);
}

IndexOptions options(std::initializer_list<std::pair<const std::string, IndexConfigValue>> entries) {
  return IndexOptions(entries);
}

IndexOptions hnsw_options() {
  return options({{"vector.indexProvider", IndexConfigValue::string("hnsw")},
                  {"vector.similarity_function", IndexConfigValue::string("euclidean")},
                  {"vector.hnsw.m", IndexConfigValue::integer(4)},
                  {"vector.hnsw.ef_construction", IndexConfigValue::integer(8)}});
}

// Every index kind on nodes and on relationships, every constraint kind,
// and data that every one of them covers; vectors are rewritten and removed
// after the HNSW indexes exist, so their graphs differ from what a fresh
// population would build.
InMemoryGraph schema_graph() {
  InMemoryGraph g;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<float> coord(-1, 1);
  auto vec = [&] { return PropertyValue(f32v({coord(rng), coord(rng), coord(rng), coord(rng)})); };
  for (int i = 0; i < 60; ++i) {
    g.try_create_node({"Person"}, props({{"name", "person " + std::to_string(i) + " likes tea"},
                                         {"age", i % 17},
                                         {"email", "p" + std::to_string(i) + "@x"},
                                         {"home", point(i % 10, i / 10)},
                                         {"emb", vec()},
                                         {"vec", vec()}}));
  }
  for (std::uint64_t i = 0; i < 80; ++i) {
    g.create_relationship(i % 60, (i * 7 + 3) % 60, "KNOWS",
                          props({{"since", static_cast<std::int64_t>(1990 + i % 25)},
                                 {"note", "met at " + std::to_string(i % 9) + " o'clock"},
                                 {"at", point(i % 5, i % 3)},
                                 {"emb", vec()},
                                 {"vec", vec()},
                                 {"key", static_cast<std::int64_t>(i)}}));
  }
  const auto put = [&](IndexRequest r) { create_index(g, std::move(r)); };
  put(index_request(K::Range, "Person", {"age"}, "n_range"));
  put(index_request(K::Range, "KNOWS", {"since"}, "r_range", kRel));
  put(index_request(K::Text, "Person", {"name"}, "n_text"));
  put(index_request(K::Text, "KNOWS", {"note"}, "r_text", kRel));
  put(with_options(index_request(K::Point, "Person", {"home"}, "n_point"),
                   options({{"cellSize", IndexConfigValue::integer(3)}})));
  put(index_request(K::Point, "KNOWS", {"at"}, "r_point", kRel));
  put(index_request(K::Lookup, std::nullopt, {}, "n_lookup"));
  put(index_request(K::Lookup, std::nullopt, {}, "r_lookup", kRel));
  put(with_options(index_request(K::Vector, "Person", {"emb"}, "n_hnsw"), hnsw_options()));
  put(with_options(index_request(K::Vector, "KNOWS", {"emb"}, "r_hnsw", kRel), hnsw_options()));
  put(index_request(K::Vector, "Person", {"vec"}, "n_flat"));
  put(with_options(index_request(K::Vector, "KNOWS", {"vec"}, "r_async", kRel),
                   options({{"vector.populate.async", IndexConfigValue::boolean(true)}})));
  put(fulltext_request("n_ft", "Person", {}, {"name", "email"}));
  put(fulltext_request("r_ft", "KNOWS", {}, {"note"}, kRel));

  const auto add = [&](ConstraintRequest r) {
    auto outcome = g.register_constraint(std::move(r), false);
    if (!outcome) throw std::runtime_error(outcome.error().display());
  };
  add(constraint("c_unique", ConstraintKind::unique(), {"email"}, "Person"));
  add(constraint("c_exists", ConstraintKind::exists(), {"name"}, "Person"));
  add(constraint("c_node_key", ConstraintKind::node_key(), {"name", "email"}, "Person"));
  add(constraint("c_rel_key", ConstraintKind::relationship_key(), {"key"}, "KNOWS", kRel));
  add(constraint("c_rel_unique", ConstraintKind::unique(), {"note", "key"}, "KNOWS", kRel));
  add(constraint("c_type", typed({scalar(StoredScalarType::Integer)}), {"age"}, "Person"));
  add(constraint("c_rel_type", typed({scalar(StoredScalarType::Integer)}), {"since"}, "KNOWS",
                 kRel));

  for (std::uint64_t i = 0; i < 60; i += 3) g.set_node_property(i, "emb", vec());
  for (std::uint64_t i = 1; i < 60; i += 7) g.remove_node_property(i, "emb");
  for (std::uint64_t i = 0; i < 80; i += 4) g.set_relationship_property(i, "emb", vec());
  g.detach_delete_node(59);
  return g;
}

std::string hits_text(const std::vector<VectorHit>& hits) {
  std::string out;
  for (const VectorHit& h : hits) out += std::to_string(h.id) + ":" + std::to_string(h.score) + " ";
  return out;
}

// The answers of every index, the listings and the counters, as text.
std::string index_answers(InMemoryGraph& g) {
  std::ostringstream out;
  const auto ids = [&](const std::optional<std::vector<std::uint64_t>>& v) {
    if (!v) return std::string("none");
    std::string s;
    for (std::uint64_t id : *v) s += std::to_string(id) + " ";
    return s;
  };
  for (const IndexDefinition& d : g.list_indexes()) {
    out << d.name << " " << display_name(d.kind) << " " << display_name(d.state) << "\n";
  }
  for (const ConstraintDefinition& c : g.list_constraints()) {
    out << c.name << " " << tag_name(c.kind.tag()) << " " << c.owned_index.value_or("-") << "\n";
  }
  const PropertyValue lo(std::int64_t{3});
  const PropertyValue hi(std::int64_t{9});
  const PropertyValue since(std::int64_t{2000});
  out << "eq " << ids(g.find_node_ids_by_property("Person", "age", PropertyValue(5))) << "\n";
  out << "range " << ids(g.node_range_candidates("Person", "age", &lo, &hi)) << "\n";
  out << "rrange " << ids(g.relationship_range_candidates("KNOWS", "since", &since, nullptr))
      << "\n";
  out << "text " << ids(g.node_text_candidates("Person", "name", "1 li")) << "\n";
  out << "rtext " << ids(g.relationship_text_candidates("KNOWS", "note", "3 o'")) << "\n";
  out << "bbox " << ids(g.node_point_within_bbox("Person", "home", 1, 1, 4, 3)) << "\n";
  out << "dist " << ids(g.relationship_point_within_distance("KNOWS", "at", 2, 1, 1.5)) << "\n";
  const ZelkVector q = f32v({0.1f, -0.2f, 0.3f, 0.05f});
  for (const char* name : {"n_hnsw", "r_hnsw", "n_flat"}) {
    out << name << " " << hits_text(g.vector_search(name, q, 5, nullptr)) << "\n";
  }
  for (auto [name, text] : {std::pair{"n_ft", "tea"}, std::pair{"r_ft", "o'clock"}}) {
    out << name;
    for (const FulltextHit& h : g.fulltext_search(name, text)) out << " " << h.id << ":" << h.score;
    out << "\n";
  }
  // The write-time checks answer alike.
  const PropertyMap dup = props({{"name", "x"}, {"email", "p3@x"}, {"age", 1}});
  const std::vector<std::string> person{"Person"};
  out << "check " << g.check_node_create_against_constraints(person, dup).value_or("ok") << "\n";
  out << "check " << g.check_node_create_against_constraints(person, props({{"email", "new"}}))
                         .value_or("ok")
      << "\n";
  out << "check " << g.check_relationship_set_property_against_constraints(0, "key", PropertyValue(5))
                         .value_or("ok")
      << "\n";
  out << "check " << g.check_node_set_property_against_constraints(0, "age", PropertyValue("x"))
                         .value_or("ok")
      << "\n";
  out << "constraints=" << g.constraint_count().load()
      << " fulltext=" << g.active_fulltext_indexes().load() << "\n";
  return out.str();
}

TEST(SnapshotSchema, EveryIndexAndConstraintKindSurvivesTheRoundTrip) {
  InMemoryGraph source = schema_graph();
  const SnapshotPayload payload = source.snapshot_payload();
  // The owned indexes are listed with the others; flat and HNSW vector
  // indexes both have definitions, only HNSW ones a saved graph.
  ASSERT_EQ(payload.indexes.size(), 18u);
  ASSERT_EQ(payload.constraints.size(), 7u);
  ASSERT_EQ(payload.vector_indexes.size(), 2u);
  EXPECT_EQ(payload.vector_indexes[0].name, "n_hnsw");
  EXPECT_EQ(payload.vector_indexes[1].name, "r_hnsw");
  EXPECT_EQ(payload.vector_indexes[1].entity, kRel);

  InMemoryGraph loaded;
  auto meta = loaded.load_snapshot_payload(payload);
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  const SnapshotPayload again = loaded.snapshot_payload();
  EXPECT_EQ(again.indexes, payload.indexes);
  EXPECT_EQ(again.constraints, payload.constraints);
  // The saved HNSW graphs, generator state included, are the loaded ones.
  EXPECT_EQ(again.vector_indexes, payload.vector_indexes);
  EXPECT_EQ(text_of(again), text_of(payload));

  EXPECT_EQ(reads(loaded), reads(source));
  const std::string answers = index_answers(source);
  EXPECT_EQ(index_answers(loaded), answers);
  // The answers cover something: every lookup found ids, every check
  // refused its bad write.
  EXPECT_EQ(answers.find(" none"), std::string::npos) << answers;
  EXPECT_NE(answers.find("[22N79]"), std::string::npos) << answers;

  // Both go on alike: a new vector goes through the same level draws.
  for (InMemoryGraph* g : {&source, &loaded}) {
    g->try_create_node({"Person"}, props({{"name", "new"}, {"email", "e"}, {"emb",
                                          PropertyValue(f32v({0.1f, 0.1f, 0.1f, 0.1f}))}}));
    g->set_relationship_property(5, "emb", PropertyValue(f32v({0.2f, 0.1f, 0.0f, 0.1f})));
  }
  EXPECT_EQ(loaded.snapshot_payload().vector_indexes, source.snapshot_payload().vector_indexes);
  EXPECT_EQ(index_answers(loaded), index_answers(source));
}

TEST(SnapshotSchema, SavedHnswGraphsReplaceThePopulatedOnes) {
  const SnapshotPayload payload = schema_graph().snapshot_payload();
  SnapshotPayload without = payload;
  without.vector_indexes.clear();
  InMemoryGraph rebuilt;
  ASSERT_TRUE(rebuilt.load_snapshot_payload(std::move(without)).has_value());
  // Population from the records in id order builds other graphs than the
  // writes did, which is why the saved ones are restored.
  EXPECT_NE(rebuilt.snapshot_payload().vector_indexes, payload.vector_indexes);

  // A saved graph whose name, label or property matches no HNSW entry is
  // ignored; the flat index of that name keeps its backend.
  SnapshotPayload stray = payload;
  stray.vector_indexes[0].name = "n_flat";
  stray.vector_indexes[1].property = "other";
  InMemoryGraph g;
  ASSERT_TRUE(g.load_snapshot_payload(std::move(stray)).has_value());
  EXPECT_EQ(g.snapshot_payload().vector_indexes, rebuilt.snapshot_payload().vector_indexes);
}

TEST(SnapshotSchema, OwnedIndexesComeBackThroughTheirConstraints) {
  SnapshotPayload payload;
  NodeRecord n;
  n.id = 0;
  n.labels.push_back(intern("L"));
  n.properties = props({{"k", 1}});
  payload.nodes = {n};
  payload.next_node_id = 1;
  // A uniqueness constraint read without its owned-index field still owns
  // the index named like it; the listed index definition is not registered
  // on its own (that would make the constraint's creation clash with it).
  ConstraintDefinition unique;
  unique.name = "u";
  unique.label = "L";
  unique.properties = {"k"};
  unique.kind = ConstraintKind::unique();
  IndexDefinition owned;
  owned.name = "u";
  owned.kind = K::Range;
  owned.label = "L";
  owned.properties = {"k"};
  payload.indexes = {owned};
  payload.constraints = {unique};
  InMemoryGraph g;
  ASSERT_TRUE(g.load_snapshot_payload(payload).has_value());
  ASSERT_EQ(g.list_constraints().size(), 1u);
  EXPECT_EQ(g.list_constraints()[0].owned_index, std::optional<std::string>("u"));
  ASSERT_EQ(g.list_indexes().size(), 1u);
  EXPECT_EQ(g.list_indexes()[0].name, "u");
  EXPECT_EQ(g.constraint_owning_index("u"), std::optional<std::string>("u"));
}

TEST(SnapshotSchema, DefinitionsThatCannotBeRegisteredRefuseTheLoad) {
  // The receiver has an index and a constraint of its own.
  InMemoryGraph receiver;
  receiver.try_create_node({"P"}, props({{"k", 1}}));
  create_index(receiver, index_request(K::Range, "P", {"k"}, "mine"));
  ASSERT_TRUE(receiver.register_constraint(constraint("mine_c", ConstraintKind::exists(), {"k"}, "P"),
                                           false));
  auto recorder = std::make_shared<RecordingRecorder>();
  auto sink = std::make_shared<RecordingSink>();
  receiver.set_mutation_recorder(recorder);
  receiver.set_deleted_record_sink(sink);
  const std::string before = reads(receiver) + index_answers(receiver);

  const SnapshotPayload good = schema_graph().snapshot_payload();
  IndexDefinition clash;
  clash.name = "n_range";
  clash.kind = K::Text;
  clash.label = "Other";
  clash.properties = {"x"};
  ConstraintDefinition violated;
  violated.name = "c_missing";
  violated.label = "Person";
  violated.properties = {"nickname"};
  violated.kind = ConstraintKind::exists();
  IndexDefinition deep;
  deep.name = "deep";
  deep.kind = K::Range;
  deep.label = "Person";
  deep.properties = {"x"};
  IndexConfigValue nested = IndexConfigValue::integer(1);
  for (int i = 0; i < 1001; ++i) nested = IndexConfigValue::list({nested});
  deep.options.emplace("o", nested);
  ConstraintDefinition deep_type;
  deep_type.name = "deep_type";
  deep_type.label = "Person";
  deep_type.properties = {"x"};
  StoredPropertyTypeTerm term = scalar(StoredScalarType::Integer);
  for (int i = 0; i < 1001; ++i) term = StoredPropertyTypeTerm::list(std::move(term), false);
  deep_type.kind = typed({std::move(term)});

  struct Case {
    std::function<void(SnapshotPayload&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Definitions a catalogue cannot hold together: a second one under a
      // name already filed, an index or a constraint equivalent to one
      // already filed.
      {[&](SnapshotPayload& p) { p.indexes.push_back(clash); },
       "index `n_range`: an index with the same name already exists: n_range"},
      {[&](SnapshotPayload& p) {
         p.indexes.push_back(clash);
         p.indexes.back().name = "zz_equivalent";
         p.indexes.back().kind = K::Range;
         p.indexes.back().label = "Person";
         p.indexes.back().properties = {"age"};
       },
       "index `zz_equivalent`: equivalent index already exists: (:Person {age})"},
      {[&](SnapshotPayload& p) {
         p.constraints.push_back(p.constraints[0]);
         p.constraints.back().name = "zz_exists";
       },
       "constraint `zz_exists`: equivalent constraint already exists: c_exists"},
      // The loaded data breaks the constraint: no one has a nickname.
      {[&](SnapshotPayload& p) { p.constraints.push_back(violated); },
       "constraint `c_missing`: " +
           CreateConstraintError(CreateConstraintError::Kind::CreationFailed, "").display()},
      {[&](SnapshotPayload& p) { p.indexes.push_back(deep); },
       "index `deep`: option `o` nests deeper than 1000 levels"},
      {[&](SnapshotPayload& p) { p.constraints.push_back(deep_type); },
       "constraint `deep_type`: property type term nests deeper than 1000 levels"},
      // A saved HNSW graph that contradicts itself.
      {[&](SnapshotPayload& p) { p.vector_indexes[0].data.hnsw.entry_point = 1'000'000; },
       "vector index `n_hnsw`: "},
  };
  for (const Case& c : cases) {
    SnapshotPayload payload = good;
    c.damage(payload);
    auto result = receiver.load_snapshot_payload(std::move(payload));
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().kind(), SnapshotError::Kind::Decode);
    // Creation failures carry the violation after the fixed text.
    EXPECT_EQ(result.error().message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(reads(receiver) + index_answers(receiver), before) << c.message;
    EXPECT_EQ(receiver.mutation_recorder(), recorder);
    EXPECT_EQ(receiver.deleted_record_sink(), sink);
    EXPECT_TRUE(recorder->events.empty());
  }
}

}  // namespace
}  // namespace zelk::store
