/*
 * Checks the RANGE index that uniqueness and key constraints create for themselves under their own
 * name. The tests follow its life through registration, conflicts with existing indexes, a failed
 * creation and the drop. Besides the catalog they watch the recorder, because the index must come
 * and go without an event of its own, and compare dumps of the graph to show that a refused
 * registration changes nothing.
 */
#include <gtest/gtest.h>

#include "constraint_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::create_index;
using testing::dump;
using testing::index_request;
using testing::props;
using testing::RecordedGraph;
using testing::scalar;
using testing::typed;
using Kind = MutationEvent::Kind;

// Folds the result into one string so that a test can compare a refusal and a success alike: the
// error text, "created", or "exists" when the call succeeded without creating anything.
std::string register_text(InMemoryGraph& g, ConstraintRequest request, bool if_not_exists = false) {
  auto outcome = g.register_constraint(std::move(request), if_not_exists);
  if (!outcome) return outcome.error().display();
  return outcome->kind == RegisterConstraintOutcome::Kind::Created ? "created" : "exists";
}

// Keeps the order in which list_indexes gives them, which the tests rely on.
std::vector<std::string> index_names(const InMemoryGraph& g) {
  std::vector<std::string> out;
  for (const IndexDefinition& d : g.list_indexes()) out.push_back(d.name);
  return out;
}

TEST(ConstraintOwnedIndex, UniquenessKindsOwnARangeIndexWithoutAnEventOfItsOwn) {
  RecordedGraph t;
  // Data is stored before the constraints are added, so the new indexes have something to pick up.
  // The node also serves as both ends of the relationship.
  const std::uint64_t a = t.node({"L"}, props({{"a", 1}, {"b", 2}}));
  t.graph.create_relationship(a, a, "R", props({{"k", 1}}));
  t.add(constraint("u", ConstraintKind::unique(), {"a", "b"}));
  t.add(constraint("rk", ConstraintKind::relationship_key(), {"k"}, "R",
                   StoredIndexEntity::Relationship));
  // An Exists constraint owns no index, so "e" must be absent from the index names below.
  t.add(constraint("e", ConstraintKind::exists(), {"a"}));
  // Five calls, five events: an index reported separately would lengthen this list.
  EXPECT_EQ(t.recorder->kinds(), (std::vector<Kind>{Kind::CreateNode, Kind::CreateRelationship,
                                                    Kind::CreateConstraint, Kind::CreateConstraint,
                                                    Kind::CreateConstraint}));
  // The listing is not in creation order: u was added first, yet rk comes before it.
  EXPECT_EQ(index_names(t.graph), (std::vector<std::string>{"rk", "u"}));
  const std::optional<IndexDefinition> owned = t.graph.get_index("u");
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->kind, StoredIndexKind::Range);
  EXPECT_EQ(owned->entity, StoredIndexEntity::Node);
  EXPECT_EQ(owned->label, std::optional<std::string>("L"));
  EXPECT_EQ(owned->properties, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.graph.get_index("rk")->entity, StoredIndexEntity::Relationship);
  // Filled from the stored data.
  const PropertyValue one(1);
  // The same value is both the lower and the upper bound, which narrows the range to 1. The query
  // names only a, the first of the two properties u covers.
  EXPECT_EQ(t.graph.node_range_candidates("L", "a", &one, &one), std::vector<std::uint64_t>{a});
}

TEST(ConstraintOwnedIndex, IndexesInTheWay) {
  RecordedGraph t;
  create_index(t.graph, index_request(StoredIndexKind::Range, "L", {"a"}, "idx"));
  create_index(t.graph, index_request(StoredIndexKind::Text, "L", {"t"}, "text_t"));
  create_index(t.graph, index_request(StoredIndexKind::Range, "R", {"a"}, "rel_idx",
                                      StoredIndexEntity::Relationship));
  // Taken after the indexes are created, so their events and entries belong to the baseline that
  // the refusals must leave untouched.
  const std::string before = dump(t.graph);
  const auto indexes = t.graph.list_indexes();
  const std::size_t events = t.recorder->events.size();
  struct Case {
    ConstraintRequest request;
    bool if_not_exists;
    std::string text;
  };
  // Two rows set if_not_exists and are refused all the same, so the flag does not excuse a clash
  // with an index. The last row clashes in both name and schema, and the name is what gets
  // reported. The text_t row clashes in name only, as its property x has no index.
  const Case refused[] = {
      {constraint("c", ConstraintKind::unique(), {"a"}), false,
       "constraint conflicts with existing index: (:L {a}) already covered by index `idx`"},
      {constraint("c", ConstraintKind::node_key(), {"a"}), true,
       "constraint conflicts with existing index: (:L {a}) already covered by index `idx`"},
      {constraint("c", ConstraintKind::relationship_key(), {"a"}, "R", StoredIndexEntity::Relationship),
       false, "constraint conflicts with existing index: (:R {a}) already covered by index `rel_idx`"},
      {constraint("text_t", ConstraintKind::unique(), {"x"}), false,
       "an index with the same name already exists: text_t"},
      {constraint("idx", ConstraintKind::unique(), {"a"}), true,
       "an index with the same name already exists: idx"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(register_text(t.graph, c.request, c.if_not_exists), c.text);
  }
  // A refusal must leave no trace in the catalog, the events, the constraint count or the stored
  // data.
  EXPECT_TRUE(t.graph.list_constraints().empty());
  EXPECT_EQ(t.graph.list_indexes(), indexes);
  EXPECT_EQ(t.recorder->events.size(), events);
  EXPECT_EQ(t.graph.constraint_count().load(), 0u);
  EXPECT_EQ(dump(t.graph), before);

  // A TEXT index on the property is no obstacle, a RANGE index of another
  // schema neither; kinds that own no index may take an index's name.
  EXPECT_EQ(register_text(t.graph, constraint("u_t", ConstraintKind::unique(), {"t"})), "created");
  // Property lists are compared as a whole: (a, b) may stand beside idx, which covers a alone.
  EXPECT_EQ(register_text(t.graph, constraint("u_ab", ConstraintKind::unique(), {"a", "b"})), "created");
  EXPECT_EQ(register_text(t.graph, constraint("idx", ConstraintKind::exists(), {"a"})), "created");
  EXPECT_EQ(register_text(t.graph, constraint("text_t", typed({scalar(StoredScalarType::String)}), {"t"})),
            "created");
}

// The stored data breaks the constraint, so creation fails during validation and the index must
// not survive it.
TEST(ConstraintOwnedIndex, AFailedCreationLeavesNoIndex) {
  RecordedGraph t;
  t.node({"L"}, props({{"a", 1}}));
  t.node({"L"}, props({{"a", 1}}));
  const std::string before = dump(t.graph);
  // The creation error wraps the violation it met. Node 1 comes first as the record being checked,
  // node 0 second as the earlier holder of the value 1.
  EXPECT_EQ(register_text(t.graph, constraint("u", ConstraintKind::unique(), {"a"})),
            "[50N11] constraint creation failed. [22N79] property uniqueness constraint violated. "
            "NODE with label `L` already has property `a` with the supplied value 1: node 1 and node 0 both "
            "hold it");
  EXPECT_EQ(t.graph.get_index("u"), std::nullopt);
  EXPECT_TRUE(t.graph.list_indexes().empty());
  EXPECT_TRUE(t.graph.list_constraints().empty());
  EXPECT_EQ(dump(t.graph), before);
  // The name stays free for an index.
  create_index(t.graph, index_request(StoredIndexKind::Range, "L", {"a"}, "u"));
}

TEST(ConstraintOwnedIndex, TheIndexGoesOnlyWithItsConstraint) {
  RecordedGraph t;
  t.add(constraint("u", ConstraintKind::unique(), {"a"}));
  // Drops the creation event, so the list compared further down holds only what happens from here
  // on.
  t.recorder->events.clear();
  // if_exists excuses a missing index, not an owned one, so both values must give the same
  // refusal.
  for (bool if_exists : {false, true}) {
    auto refused = t.graph.drop_named_index_inner("u", if_exists, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "index `u` is owned by constraint `u` and cannot be dropped directly; use DROP "
              "CONSTRAINT instead");
  }
  EXPECT_TRUE(t.graph.get_index("u"));
  ASSERT_TRUE(t.graph.drop_named_constraint("u", false));
  EXPECT_EQ(t.graph.get_index("u"), std::nullopt);
  // One event: the index's own drop records nothing.
  EXPECT_EQ(t.recorder->kinds(), std::vector<Kind>{Kind::DropConstraint});
  // Once the constraint is gone the reason changes from ownership to a missing name, and only then
  // does if_exists turn the drop into a success.
  auto gone = t.graph.drop_named_index_inner("u", false, true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "no index named `u` exists in the catalog");
  EXPECT_TRUE(t.graph.drop_named_index_inner("u", true, true));

  // Dropping an Exists or PropertyType constraint touches no index.
  create_index(t.graph, index_request(StoredIndexKind::Range, "L", {"a"}, "idx"));
  // Shares its name with an index it does not own. Dropping the constraint must not remove that
  // index merely because the names match.
  t.add(constraint("idx", ConstraintKind::exists(), {"a"}));
  ASSERT_TRUE(t.graph.drop_named_constraint("idx", false));
  EXPECT_TRUE(t.graph.get_index("idx"));
}

}  // namespace
}  // namespace zelk::store
