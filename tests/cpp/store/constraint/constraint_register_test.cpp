/*
 * Drives registration and dropping of constraints on an in-memory graph and checks what each call
 * leaves behind. A test fills a graph with nodes or relationships, registers constraints, then
 * compares four things that must move together: the catalogue listing, the constraint count, the
 * recorder's events and the dump of the graph. Outcomes are mostly compared as text, so one string
 * shows both whether a request was accepted and why it was refused. Order matters within a test,
 * since later steps rely on the ids, names and schemas that earlier ones left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "constraint_test_util.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::dump;
using testing::props;
using testing::RecordedGraph;
using testing::scalar;
using testing::typed;
using Kind = MutationEvent::Kind;

// Keeps the order of the listing, so comparing the result checks the sort order as well as which
// constraints are present.
std::vector<std::string> names_of(const InMemoryGraph& g) {
  std::vector<std::string> out;
  for (const ConstraintDefinition& d : g.list_constraints()) out.push_back(d.name);
  return out;
}

// The error text of a refused registration, or "created" / "exists: {name}".
std::string register_text(InMemoryGraph& g, ConstraintRequest request, bool if_not_exists = false) {
  // The request arrives by value and is moved on, so a caller that loops over stored cases keeps
  // its own copy intact.
  auto outcome = g.register_constraint(std::move(request), if_not_exists);
  if (!outcome) return outcome.error().display();
  // For an existing constraint the name comes from the returned definition, not the request:
  // asking for "second" on the schema held by "first" gives "exists: first".
  return outcome->kind == RegisterConstraintOutcome::Kind::Created
             ? "created"
             : "exists: " + outcome->definition.name;
}

TEST(ConstraintRegistration, CreatesRecordsAndCounts) {
  RecordedGraph t;
  // Registers directly instead of through t.add, because the outcome's kind and definition are
  // inspected below.
  auto outcome = t.graph.register_constraint(
      constraint("u", ConstraintKind::unique(), {"email"}, "User"), false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, RegisterConstraintOutcome::Kind::Created);
  // The index behind a uniqueness constraint carries the constraint's own name.
  EXPECT_EQ(outcome->definition.owned_index, std::optional<std::string>("u"));
  EXPECT_EQ(t.graph.constraint_count().load(), 1u);
  // Must stop the test on a mismatch, since the next line indexes the first event.
  ASSERT_EQ(t.recorder->events.size(), 1u);
  const auto* event = t.recorder->events[0].get_if<MutationEvent::CreateConstraint>();
  ASSERT_NE(event, nullptr);
  // The event holds the whole request, so name, kind, properties, label and entity are compared at
  // once.
  EXPECT_EQ(event->request, constraint("u", ConstraintKind::unique(), {"email"}, "User"));
  EXPECT_FALSE(event->if_not_exists);

  // An existence constraint owns no index.
  t.add(constraint("e", ConstraintKind::exists(), {"email"}, "User"));
  // Position 0 is "e" although it was added second, because the listing is sorted by name and "e"
  // comes before "u".
  EXPECT_EQ(t.graph.list_constraints()[0].owned_index, std::nullopt);
  EXPECT_EQ(t.graph.constraint_count().load(), 2u);

  // Without a recorder nothing is recorded and the count still rises.
  InMemoryGraph plain;
  ASSERT_TRUE(plain.register_constraint(constraint("x", ConstraintKind::exists(), {"a"}), false));
  EXPECT_EQ(plain.constraint_count().load(), 1u);
}

// Equivalence means the same kind on the same schema under whatever name. A request that only
// shares a name, or only shares a schema with a conflicting kind, is an error with or without the
// flag.
TEST(ConstraintRegistration, IfNotExistsIsSatisfiedOnlyByAnEquivalent) {
  RecordedGraph t;
  t.add(constraint("first", ConstraintKind::unique(), {"a"}));
  t.add(constraint("typed", typed({scalar(StoredScalarType::Integer)}), {"p"}));
  // Taken after the two setup registrations, so the later comparison sees only what the table's
  // requests did.
  const std::size_t events = t.recorder->events.size();
  const std::string before = dump(t.graph);

  struct Case {
    ConstraintRequest request;
    bool if_not_exists;
    std::string text;
  };
  // All cases run against one graph in turn, which works only because none of them may change it.
  const Case cases[] = {
      {constraint("second", ConstraintKind::unique(), {"a"}), false,
       "equivalent constraint already exists: first"},
      {constraint("second", ConstraintKind::unique(), {"a"}), true, "exists: first"},
      // Another constraint under the name does not make this one exist.
      {constraint("first", ConstraintKind::exists(), {"b"}), false,
       "a constraint with the same name already exists: first"},
      {constraint("first", ConstraintKind::exists(), {"b"}), true,
       "a constraint with the same name already exists: first"},
      // Nor does a conflicting one on the schema.
      {constraint("key", ConstraintKind::node_key(), {"a"}), false,
       "conflicting constraint already exists: first"},
      {constraint("key", ConstraintKind::node_key(), {"a"}), true,
       "conflicting constraint already exists: first"},
      {constraint("t2", typed({scalar(StoredScalarType::String)}), {"p"}), true,
       "conflicting constraint already exists: typed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(register_text(t.graph, c.request, c.if_not_exists), c.text);
  }
  // Nothing was filed, recorded or counted.
  EXPECT_EQ(names_of(t.graph), (std::vector<std::string>{"first", "typed"}));
  // A satisfied IF NOT EXISTS request must be as silent as a refused one: no event, even though
  // the call succeeds.
  EXPECT_EQ(t.recorder->events.size(), events);
  EXPECT_EQ(t.graph.constraint_count().load(), 2u);
  EXPECT_EQ(dump(t.graph), before);

  // Property order makes another schema; Exists coexists with Unique.
  EXPECT_EQ(register_text(t.graph, constraint("ab", ConstraintKind::unique(), {"a", "b"})), "created");
  // The lists {a, b} and {b, a} hold the same properties, yet this must not be reported as
  // equivalent to "ab".
  EXPECT_EQ(register_text(t.graph, constraint("ba", ConstraintKind::unique(), {"b", "a"})), "created");
  EXPECT_EQ(register_text(t.graph, constraint("ex", ConstraintKind::exists(), {"a"})), "created");
}

// A failed creation: the error, and the catalogue, count, events and graph
// as they were.
void expect_refused(RecordedGraph& t, ConstraintRequest request, const std::string& text) {
  // The state is captured before the attempt and compared whole afterwards, so a registration that
  // files the constraint first and validates later must undo all of it.
  const auto catalog = t.graph.list_constraints();
  const std::uint64_t count = t.graph.constraint_count().load();
  const std::size_t events = t.recorder->events.size();
  const std::string before = dump(t.graph);
  EXPECT_EQ(register_text(t.graph, request), text);
  EXPECT_EQ(t.graph.list_constraints(), catalog);
  EXPECT_EQ(t.graph.constraint_count().load(), count);
  EXPECT_EQ(t.recorder->events.size(), events);
  EXPECT_EQ(dump(t.graph), before);
}

// Ids follow creation order from 0: nodes 0 and 2 share an email, node 1 has none, and node 3 has
// the same email under another label.
TEST(ConstraintRegistration, StoredDataMustSatisfyTheConstraint) {
  RecordedGraph t;
  t.node({"User"}, props({{"email", "a@x"}}));
  t.node({"User"}, props({}));
  t.node({"User"}, props({{"email", "a@x"}}));
  // Must not appear in the uniqueness error for User, which names nodes 2 and 0 only.
  t.node({"Other"}, props({{"email", "a@x"}}));
  // Holds, as node 3 has an email, and gives the catalogue an entry that must survive the
  // refusals.
  t.add(constraint("keep", ConstraintKind::exists(), {"email"}, "Other"));

  // Node 1 lacks the property and does not break uniqueness. The error names the later holder
  // first, then the earlier one.
  expect_refused(t, constraint("u", ConstraintKind::unique(), {"email"}, "User"),
                 "[50N11] constraint creation failed. [22N79] property uniqueness constraint "
                 "violated. NODE with label `User` already has property `email` with the "
                 "supplied value 'a@x': node 2 and node 0 both hold it");
  expect_refused(t, constraint("e", ConstraintKind::exists(), {"email"}, "User"),
                 "[50N11] constraint creation failed. [22N77] property presence verification "
                 "failed. NODE with label `User` must have the property `email`");
  // The node lacking email (id 1) is met before the duplicate (id 2).
  expect_refused(t, constraint("k", ConstraintKind::node_key(), {"email", "name"}, "User"),
                 "[50N11] constraint creation failed. [22N77] property presence verification "
                 "failed. NODE with label `User` must have the properties: email, name");
  // The stored email is a string, so the INTEGER type fails on it.
  expect_refused(t, constraint("t", typed({scalar(StoredScalarType::Integer)}), {"email"}, "User"),
                 "[50N11] constraint creation failed. [22N78] property type verification failed. "
                 "NODE with label `User` must have property `email` with value type INTEGER");
  // The refused names are free again.
  EXPECT_EQ(names_of(t.graph), (std::vector<std::string>{"keep"}));
  // Reuses the refused name "u". No node has the label Nobody, so there is no stored data to
  // violate it.
  EXPECT_EQ(register_text(t.graph, constraint("u", ConstraintKind::unique(), {"email"}, "Nobody")),
            "created");
}

// One node with loops to itself is enough, since only the relationships' types and properties
// matter here.
TEST(ConstraintRegistration, RelationshipDataIsValidatedByType) {
  RecordedGraph t;
  const std::uint64_t a = t.node({"A"});
  t.graph.create_relationship(a, a, "R", props({{"k", 1}}));
  t.graph.create_relationship(a, a, "S", props({{"k", 1}}));
  EXPECT_EQ(register_text(t.graph, constraint("r", ConstraintKind::relationship_key(), {"k"}, "R",
                                               StoredIndexEntity::Relationship)),
            "created");
  // Added after the key on R is in place: it lacks k, but the constraint covers type R only. It is
  // what makes the next request on S fail.
  t.graph.create_relationship(a, a, "S", props({}));
  expect_refused(t, constraint("s", ConstraintKind::exists(), {"k"}, "S", StoredIndexEntity::Relationship),
                 "[50N11] constraint creation failed. [22N77] property presence verification "
                 "failed. RELATIONSHIP with type `S` must have the property `k`");
  // A node constraint on the name of a type sees no relationship.
  EXPECT_EQ(register_text(t.graph, constraint("n", ConstraintKind::exists(), {"k"}, "S")), "created");
}

// Judges each pair of values twice, by the scan of stored data at creation and by the check made
// before a write, and expects the same verdict from both.
TEST(ConstraintRegistration, CreationUsesTheWriteTimeEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From 2^53 on, doubles can no longer hold each integer: 2^53 + 1 converts to 2^53. That Int
  // therefore clashes with the Float 2^53, while the Ints 2^53 + 1 and 2^53 stay distinct.
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // Here accepted means both values may stand side by side under a uniqueness constraint.
  struct Case {
    PropertyValue first, second;
    bool accepted;
  };
  const Case cases[] = {
      // Numbers by the equality of `=`: an Int equals the Float nearest it,
      // inside lists and maps too.
      {PropertyValue(1), PropertyValue(1.0), false},
      {PropertyValue(-2.0), PropertyValue(-2), false},
      {PropertyValue(0), PropertyValue(-0.0), false},
      {PropertyValue(1), PropertyValue(1.5), true},
      {PropertyValue(kTwo53 + 1), PropertyValue(static_cast<double>(kTwo53)), false},
      {PropertyValue(kTwo53 + 1), PropertyValue(kTwo53), true},  // two Ints, one double
      {PropertyValue(PropertyValue::List{PropertyValue(1), PropertyValue(2)}),
       PropertyValue(PropertyValue::List{PropertyValue(1.0), PropertyValue(2.0)}), false},
      {PropertyValue(PropertyValue::Map{{"a", 1}}), PropertyValue(PropertyValue::Map{{"a", 1.0}}), false},
      {PropertyValue(PropertyValue::List{PropertyValue(1)}), PropertyValue(PropertyValue::List{PropertyValue(1.5)}),
       true},
      {PropertyValue(1), PropertyValue("1"), true},
      {PropertyValue(nan), PropertyValue(nan), true},     // NaN equals nothing
      {PropertyValue(0.0), PropertyValue(-0.0), false},   // 0.0 equals -0.0
      {PropertyValue(), PropertyValue(), false},          // null is a value
      {PropertyValue("a"), PropertyValue("a"), false},
  };
  for (const Case& c : cases) {
    // Both values stored before the constraint is created ...
    RecordedGraph before;
    before.node({"L"}, props({{"x", c.first}}));
    before.node({"L"}, props({{"x", c.second}}));
    const std::string text =
        register_text(before.graph, constraint("u", ConstraintKind::unique(), {"x"}));
    EXPECT_EQ(text == "created", c.accepted)
        << c.first.debug() << " / " << c.second.debug() << ": " << text;
    // ... or the second one written after it: the same judgement.
    RecordedGraph after;
    // A single stored value cannot clash with itself, so the constraint below is created for each
    // case, null and NaN included.
    after.node({"L"}, props({{"x", c.first}}));
    after.add(constraint("u", ConstraintKind::unique(), {"x"}));
    // Only asks for the verdict; the second node is not created. A value in the result is a
    // violation, hence the negation below.
    const auto check = after.graph.check_node_create_against_constraints(
        std::vector<std::string>{"L"}, props({{"x", c.second}}));
    EXPECT_EQ(!check.has_value(), c.accepted) << c.first.debug() << " / " << c.second.debug();
  }
}

// Whitespace around a label is dropped on nodes and constraints alike, so " User ", "\tUser " and
// "User" all meet as "User".
TEST(ConstraintRegistration, NamesTheLabelAsNodesCarryIt) {
  RecordedGraph t;
  t.node({" User "}, props({{"email", "a@x"}}));
  t.add(constraint("u", ConstraintKind::unique(), {"email"}, "\tUser "));
  EXPECT_EQ(t.graph.list_constraints()[0].label, "User");
  // The event carries the cleaned label, not the text that was passed in.
  EXPECT_EQ(t.recorder->events.back().get_if<MutationEvent::CreateConstraint>()->request.label, "User");
  EXPECT_EQ(t.graph.get_index("u")->label, std::optional<std::string>("User"));
  // The plain spelling is recognised as the same schema, so the existing "u" is returned.
  EXPECT_EQ(register_text(t.graph, constraint("u2", ConstraintKind::unique(), {"email"}, "User"), true),
            "exists: u");
  // A violation is expected: the node stored under " User " already holds this email.
  EXPECT_TRUE(t.graph.check_node_create_against_constraints(std::vector<std::string>{"User"},
                                                            props({{"email", "a@x"}})));
}

TEST(ConstraintRegistration, DropRemovesCountsAndRecords) {
  RecordedGraph t;
  t.add(constraint("u", ConstraintKind::unique(), {"a"}));
  t.add(constraint("e", ConstraintKind::exists(), {"a"}));
  // Forgets the two creation events, so the drop's event is the first and only one.
  t.recorder->events.clear();

  auto dropped = t.graph.drop_named_constraint("u", false);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->kind, DropConstraintOutcome::Kind::Dropped);
  EXPECT_EQ(dropped->definition->name, "u");
  EXPECT_EQ(names_of(t.graph), (std::vector<std::string>{"e"}));
  EXPECT_EQ(t.graph.constraint_count().load(), 1u);
  ASSERT_EQ(t.recorder->events.size(), 1u);
  // The event keeps the name and the IF EXISTS flag as they were passed.
  EXPECT_EQ(t.recorder->events[0], MutationEvent(MutationEvent::DropConstraint{"u", false}));

  // A missing name: NotFound, or an empty success with IF EXISTS; neither
  // records nor counts.
  auto missing = t.graph.drop_named_constraint("u", false);
  // The error may be read only from a failed outcome, so the test stops here if the drop
  // succeeded.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no constraint named `u` exists in the catalog");
  auto absent = t.graph.drop_named_constraint("u", true);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->kind, DropConstraintOutcome::Kind::Absent);
  EXPECT_EQ(t.recorder->events.size(), 1u);
  EXPECT_EQ(t.graph.constraint_count().load(), 1u);

  // The name is free for a new constraint.
  EXPECT_EQ(register_text(t.graph, constraint("u", ConstraintKind::unique(), {"b"})), "created");
}

TEST(ConstraintRegistration, ListsByNameAndStaysWithItsGraphVersion) {
  InMemoryGraph g;
  // Added out of order, each on a property named after itself, so that no two share a schema and
  // conflict.
  for (const char* name : {"b", "B", "a", "ab"}) {
    ASSERT_TRUE(g.register_constraint(constraint(name, ConstraintKind::exists(), {name}), false));
  }
  // Names sort by character code: "B" (66) comes before "a" (97), and "a" before "ab" as its
  // prefix.
  EXPECT_EQ(names_of(g), (std::vector<std::string>{"B", "a", "ab", "b"}));

  // Both graphs start with the same four constraints. One is then added to the copy and one
  // dropped from the original, so 4 + 1 = 5 and 4 - 1 = 3 show that neither catalogue nor count is
  // shared.
  InMemoryGraph copy = g.clone();
  ASSERT_TRUE(copy.register_constraint(constraint("c", ConstraintKind::exists(), {"c"}), false));
  ASSERT_TRUE(g.drop_named_constraint("a", false));
  EXPECT_EQ(names_of(g), (std::vector<std::string>{"B", "ab", "b"}));
  EXPECT_EQ(names_of(copy), (std::vector<std::string>{"B", "a", "ab", "b", "c"}));
  EXPECT_EQ(g.constraint_count().load(), 3u);
  EXPECT_EQ(copy.constraint_count().load(), 5u);

  // Clearing the graph forgets its constraints.
  copy.clear();
  EXPECT_TRUE(copy.list_constraints().empty());
  EXPECT_EQ(copy.constraint_count().load(), 0u);
}

}  // namespace
}  // namespace zelk::store
