// Index registration on a graph: the catalogue outcome, the recorded event,
// option parsing with its fallbacks, and the filling of every kind from the
// stored data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::f32v;
using testing::fulltext_request;
using testing::hit_ids;
using testing::Ids;
using testing::index_request;
using testing::OptIds;
using testing::props;
using testing::RecordingRecorder;
using testing::with_options;
using K = StoredIndexKind;
using E = StoredIndexEntity;

// Follows one RANGE registration through each place it leaves a trace: the returned outcome, the
// range structure, the equality index, the recorder and the catalogue. The same request is then
// repeated, so the later checks depend on the state built by the first call.
TEST(IndexRegistration, UnnamedRangeIsNamedFilledAndRecordedWithItsName) {
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  // The recorder is attached before any write, so the node's creation is event one and the index's
  // is event two, which is the count checked below.
  g.set_mutation_recorder(recorder);
  auto a = g.try_create_node({"Person"}, props({{"name", "ann"}}));
  ASSERT_TRUE(a);

  // The request carries no name and the second argument, IF NOT EXISTS, is false. The generated
  // name is built from the kind, the entity, the label and the property.
  auto outcome = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), false, true);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->created);
  EXPECT_EQ(outcome->definition.name, "index_range_node_Person_name");
  const PropertyValue ann("ann");
  // Both bounds are the same value and both are inclusive, so the range holds exactly "ann". The
  // node existed before the index, so finding it proves that registration filled the index from
  // stored data.
  EXPECT_EQ(g.node_range_candidates("Person", "name", &ann, &ann), OptIds(Ids{a->id}));
  // The equality half is built as well.
  EXPECT_EQ(g.active_node_property_indexes().load(), 1u);

  ASSERT_EQ(recorder->events.size(), 2u);
  const auto* event = recorder->events.back().get_if<MutationEvent::CreateIndex>();
  ASSERT_NE(event, nullptr);
  // The event holds the generated name although the request came without one; a replay depends on
  // this.
  EXPECT_EQ(event->request.name, "index_range_node_Person_name");
  EXPECT_FALSE(event->if_not_exists);

  // Equivalent again: refused, nothing recorded; IF NOT EXISTS: the existing
  // one, marked not created, nothing recorded.
  auto again = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), false, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "equivalent index already exists: (:Person {name})");
  auto existing = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}), true, true);
  ASSERT_TRUE(existing);
  EXPECT_FALSE(existing->created);
  EXPECT_EQ(existing->definition.name, "index_range_node_Person_name");
  // Still the node and the first index: neither the refusal nor the IF NOT EXISTS answer added an
  // event.
  EXPECT_EQ(recorder->events.size(), 2u);
  EXPECT_EQ(g.list_indexes().size(), 1u);
}

// The node's label has spaces around it and the request's has a tab and spaces; both must reduce
// to "Person". If only one side were trimmed, the index would be filed under a label that no
// stored node carries and the lookup would miss the node.
TEST(IndexRegistration, LabelsAreTrimmedAsTheMutatorsStoreThem) {
  InMemoryGraph g;
  auto a = g.try_create_node({" Person "}, props({{"name", "ann"}}));
  ASSERT_TRUE(a);
  auto outcome = g.register_index_with_recording(index_request(K::Range, "\t Person ", {"name"}), false, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->definition.label, std::optional<std::string>("Person"));
  const PropertyValue ann("ann");
  EXPECT_EQ(g.node_range_candidates("Person", "name", &ann, &ann), OptIds(Ids{a->id}));
}

TEST(IndexRegistration, NameClashesAndRefusalsChangeNothing) {
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  create_index(g, index_request(K::Text, "Doc", {"body"}, "people"));
  // Drops the event of the setup index, so that the emptiness check at the end speaks only for the
  // two calls that follow.
  recorder->events.clear();
  const std::vector<IndexDefinition> before = g.list_indexes();

  // Kind, label and property all differ from the TEXT index on Doc, so the shared name alone
  // causes the refusal.
  auto clash = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}, "people"), false, true);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(), "an index with the same name already exists: people");
  // With IF NOT EXISTS the existing definition answers, whatever its kind.
  auto kept = g.register_index_with_recording(index_request(K::Range, "Person", {"name"}, "people"), true, true);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->created);
  EXPECT_EQ(kept->definition.kind, K::Text);
  EXPECT_EQ(g.list_indexes(), before);
  EXPECT_TRUE(recorder->events.empty());
  // A clash must be settled before any structure is touched. A scope or an active equality index
  // left here would belong to no definition in the catalogue.
  EXPECT_EQ(g.range_indexes(E::Node).read()->size(), 0u);
  EXPECT_EQ(g.active_node_property_indexes().load(), 0u);
}

TEST(IndexRegistration, GeneratedNameSurvivesAReplayIntoAnotherCatalogue) {
  // The suffix counter is not persisted, so the event carries the name the
  // index was filed under and a replay files that same name.
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  // Takes the very name that the unnamed RANGE index below would be given, which forces the
  // generator to add a suffix.
  create_index(g, index_request(K::Text, "P", {"n"}, "index_range_node_P_n"));
  const IndexDefinition range = create_index(g, index_request(K::Range, "P", {"n"}));
  EXPECT_EQ(range.name, "index_range_node_P_n_1");
  const auto* event = recorder->events.back().get_if<MutationEvent::CreateIndex>();
  ASSERT_NE(event, nullptr);

  InMemoryGraph replayed;  // for instance a snapshot without the TEXT index
  auto outcome = replayed.register_index_with_recording(event->request, event->if_not_exists, false);
  ASSERT_TRUE(outcome);
  // The base name is free in this graph, so generating a name afresh would give it without the
  // "_1". Getting the suffix back shows that the name came from the event.
  EXPECT_EQ(outcome->definition.name, "index_range_node_P_n_1");
}

TEST(IndexRegistration, PointCellSizeOption) {
  struct Case {
    std::optional<IndexConfigValue> value;
    double cell_size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only a finite positive number, integer or float, is taken as the cell size. Zero, negatives,
  // NaN, infinity and the string "10" all fall back to 100, as does a missing option.
  const std::vector<Case> cases = {
      {std::nullopt, 100.0},
      {IndexConfigValue::integer(0), 100.0},
      {IndexConfigValue::integer(-5), 100.0},
      {IndexConfigValue::number(nan), 100.0},
      {IndexConfigValue::number(std::numeric_limits<double>::infinity()), 100.0},
      {IndexConfigValue::number(-1.5), 100.0},
      {IndexConfigValue::string("10"), 100.0},
      {IndexConfigValue::integer(25), 25.0},
      {IndexConfigValue::number(0.5), 0.5},
  };
  for (const Case& c : cases) {
    IndexOptions options;
    // An empty value leaves the key out of the options altogether, which is the absent case.
    if (c.value) options.emplace("cellSize", *c.value);
    EXPECT_EQ(point_cell_size_option(options), c.cell_size) << (c.value ? c.value->debug() : "absent");
  }
  // The first POINT index of a scope fixes its grid; a second keeps it.
  InMemoryGraph g;
  IndexOptions options;
  options.emplace("cellSize", IndexConfigValue::integer(25));
  // No nodes are needed here: the scopes and their grids exist as soon as the index is registered.
  create_index(g, with_options(index_request(K::Point, "Place", {"at"}), options));
  create_index(g, index_request(K::Point, "Place", {"at", "other"}, "second"));
  auto registry = g.point_indexes(E::Node).read();
  ASSERT_NE(registry->scope("Place", "at"), nullptr);
  // The second index gives no cell size, yet "at" keeps 25 instead of going to the default of 100,
  // and its user count rises to 2. "other" is new with the second index, so it starts with its own
  // grid of 100.
  EXPECT_EQ(registry->scope("Place", "at")->grid.cell_size(), 25.0);
  EXPECT_EQ(registry->scope("Place", "at")->users, 2u);
  EXPECT_EQ(registry->scope("Place", "other")->grid.cell_size(), 100.0);
}

// Options are parsed one at a time, and a value of the wrong type or out of range falls back to
// its default without an error. The first block fixes what those defaults are.
TEST(IndexRegistration, VectorOptions) {
  auto opts = [](std::initializer_list<std::pair<const std::string, IndexConfigValue>> entries) {
    return vector_index_options(IndexOptions(entries));
  };
  const VectorIndexOptions defaults = opts({});
  EXPECT_EQ(defaults.similarity, VectorSimilarity::Cosine);
  EXPECT_FALSE(defaults.hnsw);
  EXPECT_EQ(defaults.params, HnswParams{});
  EXPECT_FALSE(defaults.populate_async);

  // Letter case is ignored but spaces are not trimmed: "HNSW" is accepted, while "hnsw " with its
  // trailing space counts as unknown. The similarity names below follow the same rule.
  EXPECT_TRUE(opts({{"vector.indexProvider", IndexConfigValue::string("HNSW")}}).hnsw);
  EXPECT_FALSE(opts({{"vector.indexProvider", IndexConfigValue::string("hnsw ")}}).hnsw);
  EXPECT_FALSE(opts({{"vector.indexProvider", IndexConfigValue::boolean(true)}}).hnsw);
  EXPECT_EQ(opts({{"vector.similarity_function", IndexConfigValue::string("DOT_product")}}).similarity,
            VectorSimilarity::Dot);
  EXPECT_EQ(opts({{"vector.similarity_function", IndexConfigValue::string(" dot")}}).similarity,
            VectorSimilarity::Cosine);
  EXPECT_EQ(opts({{"vector.hnsw.m", IndexConfigValue::integer(0)}}).params.m, 16u);
  // A float is refused even when it is whole: 8.0 leaves m at 16, while the integer 8 is taken.
  EXPECT_EQ(opts({{"vector.hnsw.m", IndexConfigValue::number(8.0)}}).params.m, 16u);
  EXPECT_EQ(opts({{"vector.hnsw.m", IndexConfigValue::integer(8)}}).params.m, 8u);
  EXPECT_EQ(opts({{"vector.hnsw.ef_construction", IndexConfigValue::integer(-1)}}).params.ef_construction,
            200u);
  EXPECT_EQ(opts({{"vector.hnsw.ef_search", IndexConfigValue::integer(7)}}).params.ef_search, 7u);
  EXPECT_EQ(opts({{"vector.hnsw.quantization", IndexConfigValue::string("Int8")}}).params.quantization,
            HnswQuantization::Int8);
  EXPECT_EQ(opts({{"vector.hnsw.quantization", IndexConfigValue::string("int16")}}).params.quantization,
            HnswQuantization::None);
  EXPECT_TRUE(opts({{"vector.populate.async", IndexConfigValue::boolean(true)}}).populate_async);
  // The string "true" is not converted; only a boolean switches this on.
  EXPECT_FALSE(opts({{"vector.populate.async", IndexConfigValue::string("true")}}).populate_async);
}

TEST(IndexRegistration, VectorIndexesFillFromStoredVectors) {
  InMemoryGraph g;
  auto a = g.try_create_node({"Doc"}, props({{"v", f32v({1, 0})}, {"w", f32v({0, 1})}}));
  // A plain list of floats with the same numbers as a's vector is not a vector value, so b must
  // stay out of the index.
  auto b = g.try_create_node({"Doc"}, props({{"v", PropertyValue::List{1.0, 0.0}}}));  // no vector
  auto c = g.try_create_node({"Other"}, props({{"v", f32v({1, 0})}}));
  ASSERT_TRUE(a && b && c);

  IndexOptions hnsw;
  hnsw.emplace("vector.indexProvider", IndexConfigValue::string("HNSW"));
  // Two properties: only the first is indexed.
  create_index(g, with_options(index_request(K::Vector, "Doc", {"v", "w"}, "vec"), hnsw));
  {
    // The inner block ends the registry handle's life before the search that follows.
    auto registry = g.vector_indexes(E::Node).read();
    ASSERT_NE(registry->get("vec"), nullptr);
    EXPECT_TRUE(registry->get("vec")->is_hnsw());
    EXPECT_EQ(registry->get("vec")->property, "v");
  }
  // The limit of 10 leaves room for more hits, so b is missing because of its value's type and c
  // because of its label, not because of the limit.
  EXPECT_EQ(hit_ids(g.vector_search("vec", f32v({1, 0}), 10, nullptr)), Ids{a->id});

  // Without a label the definition is filed and nothing else.
  create_index(g, index_request(K::Vector, std::nullopt, {"v"}, "nolabel"));
  EXPECT_EQ(g.vector_indexes(E::Node).read()->get("nolabel"), nullptr);
  EXPECT_TRUE(g.get_index("nolabel"));
  EXPECT_TRUE(g.vector_search("nolabel", f32v({1, 0}), 10, nullptr).empty());
}

TEST(IndexRegistration, AsynchronousVectorIndexFillsOnFirstSearch) {
  InMemoryGraph g;
  auto a = g.try_create_node({"Doc"}, props({{"v", f32v({1, 0})}}));
  auto b = g.try_create_node({"Doc"}, props({{"v", f32v({0, 1})}}));
  ASSERT_TRUE(a && b);
  IndexOptions options;
  options.emplace("vector.populate.async", IndexConfigValue::boolean(true));
  const IndexDefinition returned = create_index(g, with_options(index_request(K::Vector, "Doc", {"v"}, "vec"), options));
  // The caller is handed a definition marked Online, while the catalogue's own entry stays
  // Populating until the first search. Code that needs the real state has to read the catalogue.
  EXPECT_EQ(returned.state, StoredIndexState::Online);
  EXPECT_EQ(g.get_index("vec")->state, StoredIndexState::Populating);
  {
    // The entry exists and holds nothing yet.
    auto registry = g.vector_indexes(E::Node).read();
    ASSERT_NE(registry->get("vec"), nullptr);
    // Querying the registry directly bypasses the graph's search and so does not start the
    // filling. Going through the graph here would fill the index and spoil the checks on the
    // Populating state.
    EXPECT_EQ(registry->query("vec", f32v({1, 0}), 10, nullptr), std::vector<VectorHit>{});
  }
  GraphStats stats = g.graph_stats();
  EXPECT_TRUE(stats.node_vector_indexed.empty());  // POPULATING is not reported

  // This first search fills the index and then answers from it. Even b is returned, though its
  // vector is orthogonal to the query, because the limit of 10 is not reached.
  EXPECT_EQ(hit_ids(g.vector_search("vec", f32v({1, 0}), 10, nullptr)), (Ids{a->id, b->id}));
  EXPECT_EQ(g.get_index("vec")->state, StoredIndexState::Online);
  stats = g.graph_stats();
  EXPECT_EQ(stats.node_vector_indexed, (GraphStats::PairSet{{"Doc", "v"}}));
}

TEST(IndexRegistration, TextIndexesOnlyStrings) {
  InMemoryGraph g;
  auto a = g.try_create_node({"Doc"}, props({{"t", "abcdef"}}));
  auto b = g.try_create_node({"Doc"}, props({{"t", 12345}}));
  auto c = g.try_create_node({"Doc"}, props({{"t", PropertyValue::List{"abcdef"}}}));
  ASSERT_TRUE(a && b && c);
  create_index(g, index_request(K::Text, "Doc", {"t"}));
  // "abcdef" splits into abc, bcd, cde and def, so "bcd" finds a. The list holding the same string
  // and the integer are not indexed.
  EXPECT_EQ(g.node_text_candidates("Doc", "t", "bcd"), OptIds(Ids{a->id}));
  EXPECT_EQ(g.node_text_candidates("Doc", "t", "123"), std::nullopt);  // no such trigram
  EXPECT_EQ(g.node_text_candidates("Doc", "t", "bc"), std::nullopt);   // too short
  // No TEXT index covers this label, and the answer is again no value rather than an empty list.
  EXPECT_EQ(g.node_text_candidates("Other", "t", "bcd"), std::nullopt);
}

TEST(IndexRegistration, SharedRangeScopeIsFilledOnceAndKeptUntilTheLastDrop) {
  InMemoryGraph g;
  auto a = g.try_create_node({"Person"}, props({{"name", "ann"}, {"age", 30}}));
  ASSERT_TRUE(a);
  create_index(g, index_request(K::Range, "Person", {"name", "age"}, "composite"));
  create_index(g, index_request(K::Range, "Person", {"name"}, "single"));
  // Both indexes cover (Person, name), so they share one scope with two users; "age" belongs to
  // the composite one alone.
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("Person", "name")->users, 2u);
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("Person", "age")->users, 1u);

  const PropertyValue ann("ann");
  // Dropping the composite index takes one user from each of its scopes: "name" goes from 2 to 1
  // and survives, "age" goes from 1 to 0 and is removed.
  ASSERT_TRUE(g.drop_named_index_inner("composite", false, true));
  EXPECT_EQ(g.node_range_candidates("Person", "name", &ann, nullptr), OptIds(Ids{a->id}));
  EXPECT_EQ(g.range_indexes(E::Node).read()->scope("Person", "age"), nullptr);
  ASSERT_TRUE(g.drop_named_index_inner("single", false, true));
  // With its last user gone the scope disappears, and the lookup gives no value. An empty list
  // would instead claim that no node matches.
  EXPECT_EQ(g.node_range_candidates("Person", "name", &ann, nullptr), std::nullopt);
  EXPECT_TRUE(g.range_indexes(E::Node).read()->empty());
  // The equality index stays active.
  EXPECT_EQ(g.active_node_property_indexes().load(), 2u);
}

TEST(IndexRegistration, RelationshipRangeBuildsTheRelationshipEqualityIndex) {
  InMemoryGraph g;
  auto a = g.try_create_node({"P"}, {});
  auto b = g.try_create_node({"P"}, {});
  ASSERT_TRUE(a && b);
  auto r1 = g.create_relationship(a->id, b->id, "KNOWS", props({{"since", 2001}}));
  auto r2 = g.create_relationship(b->id, a->id, "KNOWS", props({{"since", 1999}}));
  auto r3 = g.create_relationship(b->id, a->id, "LIKES", props({{"since", 2001}}));
  ASSERT_TRUE(r1 && r2 && r3);
  create_index(g, index_request(K::Range, "KNOWS", {"since"}, std::nullopt, E::Relationship));
  EXPECT_EQ(g.active_relationship_property_indexes().load(), 1u);
  EXPECT_EQ(g.active_node_property_indexes().load(), 0u);
  const PropertyValue y2000(2000);
  // The null upper bound leaves the range open, so 2001 passes and 1999 does not. r3 also holds
  // 2001, but its type is LIKES and the index covers KNOWS.
  EXPECT_EQ(g.relationship_range_candidates("KNOWS", "since", &y2000, nullptr), OptIds(Ids{r1->id}));
  {
    // The second half of the pair holds the relationship side. Its equality index is kept per
    // property over every type, so r3 is found under LIKES although the RANGE index names KNOWS.
    auto states = g.property_indexes().read();
    const IdSet* ids = states->second.scoped_ids_for("LIKES", "since", PropertyValue(2001));
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->to_vec(), Ids{r3->id});
  }
  // A RANGE index without a label keeps only the equality half.
  create_index(g, index_request(K::Range, std::nullopt, {"weight"}, "unscoped", E::Relationship));
  // The equality count rises from 1 to 2 for "weight", while the range structure stays at the one
  // scope made for KNOWS.
  EXPECT_EQ(g.active_relationship_property_indexes().load(), 2u);
  EXPECT_EQ(g.range_indexes(E::Relationship).read()->size(), 1u);
}

TEST(IndexRegistration, EmptyLabelNeverBecomesAScope) {
  InMemoryGraph g;
  ASSERT_TRUE(g.try_create_node({}, props({{"p", 1}, {"t", "abcdef"}})));
  // Each kind gets its own index name, since a repeated name would be refused as a clash before
  // the label mattered.
  for (K kind : {K::Range, K::Text, K::Point, K::Vector}) {
    create_index(g, index_request(kind, "", {"p"}, std::string("empty_") + std::string(lower_name(kind))));
  }
  // The empty string is given both as the single label and inside the label list, so both ways of
  // naming a label are covered.
  create_index(g, fulltext_request("ft", "", {""}, {"t"}));
  EXPECT_TRUE(g.range_indexes(E::Node).read()->empty());
  EXPECT_TRUE(g.text_indexes(E::Node).read()->empty());
  EXPECT_TRUE(g.point_indexes(E::Node).read()->empty());
  EXPECT_EQ(g.vector_indexes(E::Node).read()->size(), 0u);
  EXPECT_TRUE(g.fulltext_indexes(E::Node).read()->empty());
  EXPECT_EQ(g.active_fulltext_indexes().load(), 0u);
  EXPECT_EQ(g.node_range_candidates("", "p", nullptr, nullptr), std::nullopt);
  EXPECT_TRUE(g.graph_stats().node_range_indexed.empty());
  // The unlabelled node is still found by the equality lookup.
  EXPECT_EQ(g.find_node_ids_by_property(std::nullopt, "p", PropertyValue(1)), Ids{0});
  // No label means any node, but an empty label is a label that no node carries, so it matches
  // nothing.
  EXPECT_EQ(g.find_node_ids_by_property("", "p", PropertyValue(1)), Ids{});
}

TEST(IndexRegistration, FulltextLabelsAndCount) {
  InMemoryGraph g;
  auto a = g.try_create_node({"A"}, props({{"t", "red fox"}}));
  auto b = g.try_create_node({"B"}, props({{"t", "red dog"}}));
  auto c = g.try_create_node({"C"}, props({{"t", "red cat"}}));
  ASSERT_TRUE(a && b && c);
  // Only `labels`, no `label`.
  create_index(g, fulltext_request("ab", std::nullopt, {"A", "B"}, {"t"}));
  EXPECT_EQ(g.active_fulltext_indexes().load(), 1u);
  // All three texts contain "red"; c is left out only because its label C is not among those
  // listed.
  EXPECT_EQ(hit_ids(g.fulltext_search("ab", "red")), (Ids{a->id, b->id}));
  // An empty label list creates no index and leaves the count.
  create_index(g, fulltext_request("none", std::nullopt, {}, {"t"}));
  // The definition is accepted, but no entry is built for it, so the search below answers with an
  // empty result instead of failing.
  EXPECT_EQ(g.fulltext_indexes(E::Node).read()->get("none"), nullptr);
  EXPECT_EQ(g.active_fulltext_indexes().load(), 1u);
  EXPECT_TRUE(g.fulltext_search("none", "red").empty());
  // A relationship index counts as well; searches try nodes first.
  ASSERT_TRUE(g.create_relationship(a->id, b->id, "R", props({{"t", "red sky"}})));
  create_index(g, fulltext_request("rel", "R", {}, {"t"}, E::Relationship));
  EXPECT_EQ(g.active_fulltext_indexes().load(), 2u);
  // Relationship ids are counted apart from node ids, so the first relationship has id 0 as node a
  // does. The word "sky" occurs only in the relationship's text, so this 0 cannot be the node.
  EXPECT_EQ(hit_ids(g.fulltext_search("rel", "sky")), Ids{0});
}

TEST(IndexRegistration, LookupFilesOnlyADefinition) {
  InMemoryGraph g;
  create_index(g, index_request(K::Lookup, std::nullopt, {}));
  EXPECT_EQ(g.list_indexes().front().name, "index_lookup_node");
  // A different name does not help: two LOOKUP indexes on the same entity are equivalent, and the
  // message shows the missing label and properties as (*).
  auto second = g.register_index_with_recording(index_request(K::Lookup, std::nullopt, {}, "other"), false, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "equivalent index already exists: (*)");
  EXPECT_TRUE(g.graph_stats().node_range_indexed.empty());
}

}  // namespace
}  // namespace zelk::store
