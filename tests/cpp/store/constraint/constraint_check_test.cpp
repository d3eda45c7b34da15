/*
 * Tests the constraint checks of an in-memory graph, both those asked before a write and those
 * asked at the end of a statement. A check answers with an empty optional when the write is
 * allowed and with the full error text when it is not. The fixture fills a graph and adds one
 * constraint of each kind; the tests run tables of checks on that graph, or change it step by step
 * and ask again. Checks before a write judge the record as it would become, while the end checks
 * read what is stored.
 */
#include <gtest/gtest.h>

#include <functional>

#include "constraint_test_util.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::dump;
using testing::props;
using testing::RecordedGraph;
using testing::scalar;
using testing::typed;
using Labels_ = std::vector<std::string>;
using Check = std::function<std::optional<std::string>(const InMemoryGraph&)>;

// The status code stands once; a uniqueness text names the value and who
// holds it: the record checked (a new one by the id it would take) and another.
std::string unique_email(const std::string& value, const std::string& held) {
  // A string value is set in single quotes, unlike the numbers in knows_taken. The caller passes
  // the tail that names the holders, for example "node 7 and node 0 both hold it".
  return "[22N79] property uniqueness constraint violated. NODE with label `User` already has "
         "property `email` with the supplied value '" + value + "': " + held;
}
// A node key with a gap lists all of its properties, not just the missing one: a node with only
// `first` still gets "first, last".
const std::string kPersonKeyMissing =
    "[22N77] property presence verification failed. NODE with label `Person` must have "
    "the properties: first, last";
std::string person_key_taken(const std::string& held) {
  // A key of two properties is reported as one tuple, because only the combination has to be
  // unique: ('Ada', 'M') is free while ('Ada', 'L') is taken.
  return "[22N79] property uniqueness constraint violated. NODE with label `Person` already "
         "has property `first, last` with the supplied value ('Ada', 'L'): " + held;
}
const std::string kMissingA =
    "[22N77] property presence verification failed. NODE with label `L` must have the "
    "property `a`";
// Only a value of the wrong type earns this text. A node with label T and no `p` passes, since a
// type constraint does not demand presence.
const std::string kTypeP =
    "[22N78] property type verification failed. NODE with label `T` must have property "
    "`p` with value type INTEGER | FLOAT";
// The value is the one being written, in its own form: writing 2000.0 against a stored 2000 prints
// 2000.0.
std::string knows_taken(const std::string& value, const std::string& held) {
  return "[22N79] property uniqueness constraint violated. RELATIONSHIP with type `KNOWS` "
         "already has property `since` with the supplied value " + value + ": " + held;
}
const std::string kKnowsMissing =
    "[22N77] property presence verification failed. RELATIONSHIP with type `KNOWS` must "
    "have the property `since`";

// One constraint of every kind over a graph that satisfies them all.
class ConstraintChecks : public ::testing::Test {
 protected:
  // The order of creation is part of the expected texts, because ids count up from 0: user_a is 0,
  // user_b 1, plain_a 2, person 3, and the next node after the seven made here would be 7.
  // Relationships count on their own, so knows_2000 is also 0 and a new one would be 3. A record
  // added in the middle shifts the ids after it, and one added at the end still moves the id that
  // a new record would take.
  void SetUp() override {
    user_a = t.node({"User"}, props({{"email", "a@x"}}));
    user_b = t.node({"User"}, props({{"email", "b@x"}}));
    // Holds the same email as user_a but has no label, so the uniqueness on User does not see it
    // until a test adds that label.
    plain_a = t.node({}, props({{"email", "a@x"}}));
    person = t.node({"Person"}, props({{"first", "Ada"}, {"last", "L"}}));
    l_node = t.node({"L"}, props({{"a", 1}}));
    t_node = t.node({"T"}, props({{"p", 1}}));
    bare = t.node({});
    knows_2000 = t.graph.create_relationship(user_a, user_b, "KNOWS", props({{"since", 2000}}))->id;
    knows_2001 = t.graph.create_relationship(user_a, user_b, "KNOWS", props({{"since", 2001}}))->id;
    // Shares `since` 2000 with knows_2000 under another type, to show that the key on KNOWS looks
    // at its own type only.
    other_2000 = t.graph.create_relationship(user_a, user_b, "OTHER", props({{"since", 2000}}))->id;
    // Renaming a constraint can change an expected answer: a node that breaks both e_a and u_email
    // is reported under e_a, which sorts first.
    t.add(constraint("u_email", ConstraintKind::unique(), {"email"}, "User"));
    t.add(constraint("k_person", ConstraintKind::node_key(), {"first", "last"}, "Person"));
    t.add(constraint("e_a", ConstraintKind::exists(), {"a"}, "L"));
    t.add(constraint("t_p",
                     typed({scalar(StoredScalarType::Integer), scalar(StoredScalarType::Float)}),
                     {"p"}, "T"));
    t.add(constraint("r_key", ConstraintKind::relationship_key(), {"since"}, "KNOWS",
                     StoredIndexEntity::Relationship));
  }

  RecordedGraph t;
  std::uint64_t user_a = 0, user_b = 0, plain_a = 0, person = 0, l_node = 0, t_node = 0, bare = 0;
  std::uint64_t knows_2000 = 0, knows_2001 = 0, other_2000 = 0;
};

TEST_F(ConstraintChecks, EveryWriteAgainstEveryKind) {
  using G = const InMemoryGraph&;
  const std::optional<std::string> ok;
  struct Case {
    const char* what;
    Check check;
    std::optional<std::string> answer;
  };
  // Some rows look alike but test different rules. The deferring checks put off presence only:
  // "half key deferred" passes, yet "key taken deferred" is refused, as the tuple is complete and
  // held by node 3. A record does not clash with itself, so "set own email" passes. An id that
  // does not exist, such as 999, is allowed, because there is no record that could break a rule.
  // Labels and types are trimmed before matching, so " User\t" counts as User.
  const Case cases[] = {
      // Creating nodes.
      {"dup email", [](G g) { return g.check_node_create_against_constraints(Labels_{"User"}, props({{"email", "a@x"}})); }, unique_email("a@x", "node 7 and node 0 both hold it")},
      {"untrimmed label", [](G g) { return g.check_node_create_against_constraints(Labels_{" User\t"}, props({{"email", "a@x"}})); }, unique_email("a@x", "node 7 and node 0 both hold it")},
      {"no email", [](G g) { return g.check_node_create_against_constraints(Labels_{"User"}, props({})); }, ok},
      {"new email", [](G g) { return g.check_node_create_against_constraints(Labels_{"User"}, props({{"email", "c@x"}})); }, ok},
      {"other label", [](G g) { return g.check_node_create_against_constraints(Labels_{"Other"}, props({{"email", "a@x"}})); }, ok},
      {"half key", [](G g) { return g.check_node_create_against_constraints(Labels_{"Person"}, props({{"first", "Ada"}})); }, kPersonKeyMissing},
      {"half key deferred", [](G g) { return g.check_node_create_deferring_existence(Labels_{"Person"}, props({{"first", "Ada"}})); }, ok},
      {"key taken", [](G g) { return g.check_node_create_against_constraints(Labels_{"Person"}, props({{"first", "Ada"}, {"last", "L"}})); }, person_key_taken("node 7 and node 3 both hold it")},
      {"key taken deferred", [](G g) { return g.check_node_create_deferring_existence(Labels_{"Person"}, props({{"first", "Ada"}, {"last", "L"}})); }, person_key_taken("node 7 and node 3 both hold it")},
      {"other key", [](G g) { return g.check_node_create_against_constraints(Labels_{"Person"}, props({{"first", "Ada"}, {"last", "M"}})); }, ok},
      {"no a", [](G g) { return g.check_node_create_against_constraints(Labels_{"L"}, props({})); }, kMissingA},
      {"p string", [](G g) { return g.check_node_create_against_constraints(Labels_{"T"}, props({{"p", "x"}})); }, kTypeP},
      {"p float", [](G g) { return g.check_node_create_against_constraints(Labels_{"T"}, props({{"p", 1.5}})); }, ok},
      {"p absent", [](G g) { return g.check_node_create_against_constraints(Labels_{"T"}, props({})); }, ok},
      // Two broken constraints: the first by name (e_a) is reported.
      {"two broken", [](G g) { return g.check_node_create_against_constraints(Labels_{"User", "L"}, props({{"email", "a@x"}})); }, kMissingA},
      // A relationship constraint does not reach nodes.
      {"node named like a type", [](G g) { return g.check_node_create_against_constraints(Labels_{"KNOWS"}, props({})); }, ok},

      // Setting one property.
      {"set taken email", [&](G g) { return g.check_node_set_property_against_constraints(user_b, "email", "a@x"); }, unique_email("a@x", "node 1 and node 0 both hold it")},
      {"set own email", [&](G g) { return g.check_node_set_property_against_constraints(user_a, "email", "a@x"); }, ok},
      {"set unlabelled", [&](G g) { return g.check_node_set_property_against_constraints(plain_a, "email", "b@x"); }, ok},
      {"set p string", [&](G g) { return g.check_node_set_property_against_constraints(t_node, "p", "x"); }, kTypeP},
      {"set p float", [&](G g) { return g.check_node_set_property_against_constraints(t_node, "p", 2.5); }, ok},
      {"set key part", [&](G g) { return g.check_node_set_property_against_constraints(person, "last", "M"); }, ok},
      {"set absent id", [](G g) { return g.check_node_set_property_against_constraints(999, "email", "a@x"); }, ok},

      // Removing one property.
      {"remove a", [&](G g) { return g.check_node_remove_property_against_constraints(l_node, "a"); }, kMissingA},
      {"remove key part", [&](G g) { return g.check_node_remove_property_against_constraints(person, "first"); }, kPersonKeyMissing},
      {"remove unique", [&](G g) { return g.check_node_remove_property_against_constraints(user_a, "email"); }, ok},
      {"remove a elsewhere", [&](G g) { return g.check_node_remove_property_against_constraints(bare, "a"); }, ok},
      {"remove absent id", [](G g) { return g.check_node_remove_property_against_constraints(999, "a"); }, ok},

      // Adding a label.
      {"label over dup", [&](G g) { return g.check_node_add_label_against_constraints(plain_a, "User"); }, unique_email("a@x", "node 2 and node 0 both hold it")},
      {"untrimmed label over dup", [&](G g) { return g.check_node_add_label_against_constraints(plain_a, " User"); }, unique_email("a@x", "node 2 and node 0 both hold it")},
      {"label L without a", [&](G g) { return g.check_node_add_label_against_constraints(bare, "L"); }, kMissingA},
      {"label L deferred", [&](G g) { return g.check_node_add_label_deferring_existence(bare, "L"); }, ok},
      {"label Person without key", [&](G g) { return g.check_node_add_label_against_constraints(bare, "Person"); }, kPersonKeyMissing},
      {"label Person over taken key", [&](G g) { return g.check_node_add_label_deferring_existence(person, "Person"); }, ok},
      {"label User, no email", [&](G g) { return g.check_node_add_label_against_constraints(bare, "User"); }, ok},
      {"label Other", [&](G g) { return g.check_node_add_label_against_constraints(plain_a, "Other"); }, ok},
      {"label absent id", [](G g) { return g.check_node_add_label_against_constraints(999, "L"); }, ok},

      // Replacing the whole map.
      {"replace to dup", [&](G g) { return g.check_node_replace_properties_against_constraints(user_b, props({{"email", "a@x"}})); }, unique_email("a@x", "node 1 and node 0 both hold it")},
      {"replace keeping own", [&](G g) { return g.check_node_replace_properties_against_constraints(user_a, props({{"email", "a@x"}, {"x", 1}})); }, ok},
      {"replace dropping a", [&](G g) { return g.check_node_replace_properties_against_constraints(l_node, props({})); }, kMissingA},
      {"replace dropping a deferred", [&](G g) { return g.check_node_replace_properties_deferring_existence(l_node, props({})); }, ok},
      {"replace p string", [&](G g) { return g.check_node_replace_properties_deferring_existence(t_node, props({{"p", "s"}})); }, kTypeP},

      // Relationships.
      {"rel dup", [](G g) { return g.check_relationship_create_against_constraints("KNOWS", props({{"since", 2000}})); }, knows_taken("2000", "relationship 3 and relationship 0 both hold it")},
      {"rel untrimmed type", [](G g) { return g.check_relationship_create_against_constraints(" KNOWS ", props({{"since", 2000}})); }, knows_taken("2000", "relationship 3 and relationship 0 both hold it")},
      {"rel other type", [](G g) { return g.check_relationship_create_against_constraints("OTHER", props({{"since", 2000}})); }, ok},
      // 2000.0 = 2000: the same value under the equality of `=`.
      {"rel float", [](G g) { return g.check_relationship_create_against_constraints("KNOWS", props({{"since", 2000.0}})); }, knows_taken("2000.0", "relationship 3 and relationship 0 both hold it")},
      {"rel other float", [](G g) { return g.check_relationship_create_against_constraints("KNOWS", props({{"since", 2000.5}})); }, ok},
      {"rel no key", [](G g) { return g.check_relationship_create_against_constraints("KNOWS", props({})); }, kKnowsMissing},
      {"rel no key deferred", [](G g) { return g.check_relationship_create_deferring_existence("KNOWS", props({})); }, ok},
      {"rel set taken", [&](G g) { return g.check_relationship_set_property_against_constraints(knows_2001, "since", 2000); }, knows_taken("2000", "relationship 1 and relationship 0 both hold it")},
      {"rel set own", [&](G g) { return g.check_relationship_set_property_against_constraints(knows_2000, "since", 2000); }, ok},
      {"rel set other type", [&](G g) { return g.check_relationship_set_property_against_constraints(other_2000, "since", 2001); }, ok},
      {"rel remove key", [&](G g) { return g.check_relationship_remove_property_against_constraints(knows_2000, "since"); }, kKnowsMissing},
      {"rel remove other type", [&](G g) { return g.check_relationship_remove_property_against_constraints(other_2000, "since"); }, ok},
      {"rel replace dup", [&](G g) { return g.check_relationship_replace_properties_against_constraints(knows_2001, props({{"since", 2000}})); }, knows_taken("2000", "relationship 1 and relationship 0 both hold it")},
      {"rel replace empty", [&](G g) { return g.check_relationship_replace_properties_against_constraints(knows_2001, props({})); }, kKnowsMissing},
      {"rel replace empty deferred", [&](G g) { return g.check_relationship_replace_properties_deferring_existence(knows_2001, props({})); }, ok},
      {"rel absent id", [](G g) { return g.check_relationship_set_property_against_constraints(999, "since", 2000); }, ok},

      // Statement end: the stored records satisfy every presence demand.
      {"end person", [&](G g) { return g.check_node_existence_constraints(person); }, ok},
      {"end l", [&](G g) { return g.check_node_existence_constraints(l_node); }, ok},
      {"end rel", [&](G g) { return g.check_relationship_existence_constraints(knows_2000); }, ok},
      {"end absent", [](G g) { return g.check_node_existence_constraints(999); }, ok},
  };
  // Three snapshots cover what a check might disturb: the graph's contents, its list of
  // constraints and the number of recorded events. An event sent by a check would show even if the
  // contents stayed the same.
  const std::string before = dump(t.graph);
  const auto catalog = t.graph.list_constraints();
  const std::size_t events = t.recorder->events.size();
  for (const Case& c : cases) {
    // Since the graph stays the same, the rows do not depend on their order.
    EXPECT_EQ(c.check(t.graph), c.answer) << c.what;
    // A check never changes anything.
    EXPECT_EQ(dump(t.graph), before) << c.what;
  }
  EXPECT_EQ(t.graph.list_constraints(), catalog);
  EXPECT_EQ(t.recorder->events.size(), events);
}

// The write executor's way: ask, then change only what was allowed.
template <class CheckFn, class Apply>
std::optional<std::string> guarded(const InMemoryGraph& g, CheckFn check, Apply apply) {
  // The check has to run before apply, since it judges a write that has not happened yet. A
  // refusal skips apply and goes back to the caller, which can then compare the text and find the
  // graph unchanged.
  std::optional<std::string> refused = check(g);
  if (!refused) apply();
  return refused;
}

// Walks through statements that are complete only at their end. For a new node the strict check
// refuses the first step and the deferring one lets it through; the existence check on the stored
// record then reports the gap until a later write closes it.
TEST_F(ConstraintChecks, DeferredPresenceIsReportedAtStatementEnd) {
  // A key node created in two steps within one statement.
  ASSERT_EQ(t.graph.check_node_create_against_constraints(Labels_{"Person"}, props({{"first", "Bob"}})),
            kPersonKeyMissing);
  ASSERT_EQ(t.graph.check_node_create_deferring_existence(Labels_{"Person"}, props({{"first", "Bob"}})),
            std::nullopt);
  // The node is stored with half a key although the constraint is in force: writing here does not
  // run the checks, so the caller has to ask first.
  const std::uint64_t bob = t.node({"Person"}, props({{"first", "Bob"}}));
  EXPECT_EQ(t.graph.check_node_existence_constraints(bob), kPersonKeyMissing);
  // While a key part is missing, the tuple is not checked for uniqueness.
  ASSERT_EQ(t.graph.check_node_set_property_against_constraints(bob, "first", "Ada"), std::nullopt);
  // The change of `first` to Ada above was only asked about and not made, so the stored value is
  // still Bob. Setting `last` to L completes the tuple ('Bob', 'L'), which is free; with Ada
  // stored, it would be the tuple that node 3 holds.
  ASSERT_EQ(t.graph.check_node_set_property_against_constraints(bob, "last", "L"), std::nullopt);
  t.graph.set_node_property(bob, "last", "L");
  EXPECT_EQ(t.graph.check_node_existence_constraints(bob), std::nullopt);

  // A label added ahead of its required property.
  ASSERT_EQ(t.graph.check_node_add_label_deferring_existence(bare, "L"), std::nullopt);
  t.graph.add_node_label(bare, "L");
  EXPECT_EQ(t.graph.check_node_existence_constraints(bare), kMissingA);
  t.graph.set_node_property(bare, "a", 2);
  EXPECT_EQ(t.graph.check_node_existence_constraints(bare), std::nullopt);

  // The same for a relationship.
  const std::uint64_t r = t.graph.create_relationship(user_a, user_b, "KNOWS", props({}))->id;
  EXPECT_EQ(t.graph.check_relationship_existence_constraints(r), kKnowsMissing);
}

// Shows the second kind of deferral. With kAtEnd a write that would meet a duplicate passes, and
// the uniqueness check run later on the stored record decides. This lets a statement pass through
// states that hold a duplicate, as long as its last state holds none.
TEST_F(ConstraintChecks, UniquenessLeftToTheStatementEndIsDecidedOnTheStoredRecords) {
  using G = const InMemoryGraph&;
  // Passed as the last argument. The calls in the other tests leave it out, and there a duplicate
  // is refused at the write.
  constexpr UniquenessCheck kAtEnd = UniquenessCheck::AtStatementEnd;
  const std::optional<std::string> ok;
  // The same shape as in the first table, so rows can be compared: "set taken email" was refused
  // there and passes here, while "set p string" is refused in both, because a later write to
  // another record cannot make a wrong type right.
  struct Case {
    const char* what;
    Check check;
    std::optional<std::string> answer;
  };
  // Every write that could meet a duplicate leaves it to the statement end;
  // property types are still checked at the write.
  const Case at_write[] = {
      {"create dup", [](G g) { return g.check_node_create_deferring_existence(Labels_{"User"}, props({{"email", "a@x"}}), kAtEnd); }, ok},
      {"create key taken", [](G g) { return g.check_node_create_deferring_existence(Labels_{"Person"}, props({{"first", "Ada"}, {"last", "L"}}), kAtEnd); }, ok},
      {"create p string", [](G g) { return g.check_node_create_deferring_existence(Labels_{"T"}, props({{"p", "x"}}), kAtEnd); }, kTypeP},
      {"set taken email", [&](G g) { return g.check_node_set_property_against_constraints(user_b, "email", "a@x", kAtEnd); }, ok},
      {"set p string", [&](G g) { return g.check_node_set_property_against_constraints(t_node, "p", "x", kAtEnd); }, kTypeP},
      {"label over dup", [&](G g) { return g.check_node_add_label_deferring_existence(plain_a, "User", kAtEnd); }, ok},
      {"replace to dup", [&](G g) { return g.check_node_replace_properties_deferring_existence(user_b, props({{"email", "a@x"}}), kAtEnd); }, ok},
      {"replace p string", [&](G g) { return g.check_node_replace_properties_deferring_existence(t_node, props({{"p", "s"}}), kAtEnd); }, kTypeP},
      {"rel dup", [](G g) { return g.check_relationship_create_deferring_existence("KNOWS", props({{"since", 2000}}), kAtEnd); }, ok},
      {"rel set taken", [&](G g) { return g.check_relationship_set_property_against_constraints(knows_2001, "since", 2000, kAtEnd); }, ok},
      {"rel replace dup", [&](G g) { return g.check_relationship_replace_properties_deferring_existence(knows_2001, props({{"since", 2000}}), kAtEnd); }, ok},
      // The stored graph holds no duplicate: the end checks pass.
      {"end user", [&](G g) { return g.check_node_uniqueness_constraints(user_a); }, ok},
      {"end person", [&](G g) { return g.check_node_uniqueness_constraints(person); }, ok},
      {"end unlabelled", [&](G g) { return g.check_node_uniqueness_constraints(plain_a); }, ok},
      {"end rel", [&](G g) { return g.check_relationship_uniqueness_constraints(knows_2000); }, ok},
      {"end absent", [](G g) { return g.check_node_uniqueness_constraints(999); }, ok},
      {"end absent rel", [](G g) { return g.check_relationship_uniqueness_constraints(999); }, ok},
  };
  const std::string before = dump(t.graph);
  for (const Case& c : at_write) {
    EXPECT_EQ(c.check(t.graph), c.answer) << c.what;
    EXPECT_EQ(dump(t.graph), before) << c.what;
  }

  // Two keys swapped one write at a time: the state between the writes
  // holds a duplicate, the state after them none.
  t.graph.set_node_property(user_a, "email", "b@x");
  // The record asked about comes first in the text, so one duplicate reads differently from its
  // two sides: node 0 and node 1 from user_a, node 1 and node 0 from user_b.
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(user_a), unique_email("b@x", "node 0 and node 1 both hold it"));
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(user_b), unique_email("b@x", "node 1 and node 0 both hold it"));
  // Completes the swap: user_a has b@x and user_b has a@x. plain_a still holds a@x as well, but
  // without the label it does not count.
  t.graph.set_node_property(user_b, "email", "a@x");
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(user_a), std::nullopt);
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(user_b), std::nullopt);

  // A label that brings a node onto a held value; removing the holder's
  // label settles it. A node without the label is never checked.
  t.graph.add_node_label(plain_a, "User");
  // After the swap the labelled holder of a@x is user_b, so the text names node 1 and not node 0.
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(plain_a), unique_email("a@x", "node 2 and node 1 both hold it"));
  EXPECT_TRUE(t.graph.remove_node_label(user_b, "User"));
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(plain_a), std::nullopt);
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(user_b), std::nullopt);

  // A key tuple is checked whole; a tuple with a gap never.
  const std::uint64_t ada = t.node({"Person"}, props({{"first", "Ada"}}));
  // Only `first` is set, so there is no full tuple to compare, even though node 3 has the same
  // first name.
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(ada), std::nullopt);
  t.graph.set_node_property(ada, "last", "L");
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(ada),
            person_key_taken("node " + std::to_string(ada) + " and node 3 both hold it"));
  ASSERT_TRUE(t.graph.delete_node(person));
  EXPECT_EQ(t.graph.check_node_uniqueness_constraints(ada), std::nullopt);

  // Relationships, by type only; a deleted one holds nothing.
  t.graph.set_relationship_property(knows_2001, "since", 2000.0);
  // Relationship 0 holds the integer 2000 and this one now holds 2000.0. They count as equal, and
  // the text shows the form stored on the record asked about.
  EXPECT_EQ(t.graph.check_relationship_uniqueness_constraints(knows_2001),
            knows_taken("2000.0", "relationship 1 and relationship 0 both hold it"));
  EXPECT_EQ(t.graph.check_relationship_uniqueness_constraints(other_2000), std::nullopt);
  ASSERT_TRUE(t.graph.delete_relationship(knows_2000));
  EXPECT_EQ(t.graph.check_relationship_uniqueness_constraints(knows_2001), std::nullopt);
}

// Mixes checks and real writes, to show that an answer depends on the graph as it is at that
// moment, and that nothing from an earlier state lingers after a change of label, a deletion or a
// dropped constraint.
TEST_F(ConstraintChecks, ChecksFollowTheGraphAsItChanges) {
  const std::string before = dump(t.graph);
  // Refused writes leave everything as it was.
  EXPECT_EQ(guarded(t.graph,
                    [&](const InMemoryGraph& g) {
                      return g.check_node_set_property_against_constraints(user_b, "email", "a@x");
                    },
                    [&] { t.graph.set_node_property(user_b, "email", "a@x"); }),
            unique_email("a@x", "node 1 and node 0 both hold it"));
  EXPECT_EQ(guarded(t.graph,
                    [&](const InMemoryGraph& g) { return g.check_node_add_label_against_constraints(plain_a, "User"); },
                    [&] { t.graph.add_node_label(plain_a, "User"); }),
            unique_email("a@x", "node 2 and node 0 both hold it"));
  EXPECT_EQ(dump(t.graph), before);

  // Removing a label needs no check and takes the node out of the
  // constraint's reach; its value is free for others.
  EXPECT_TRUE(t.graph.remove_node_label(user_a, "User"));
  // a@x is still stored on user_a and plain_a, but neither has the label User now, so a new User
  // may take it.
  EXPECT_EQ(t.graph.check_node_create_against_constraints(Labels_{"User"}, props({{"email", "a@x"}})),
            std::nullopt);
  EXPECT_EQ(t.graph.check_node_remove_property_against_constraints(user_a, "email"), std::nullopt);
  // Putting it back meets the other holder of its value.
  EXPECT_EQ(t.graph.check_node_add_label_against_constraints(user_a, "User"), std::nullopt);
  // user_a and plain_a both hold a@x without the label. Either may take it now, since each
  // question is asked on its own; once plain_a has it, user_a is refused.
  EXPECT_EQ(t.graph.check_node_add_label_against_constraints(plain_a, "User"), std::nullopt);
  t.graph.add_node_label(plain_a, "User");
  EXPECT_EQ(t.graph.check_node_add_label_against_constraints(user_a, "User"),
            unique_email("a@x", "node 0 and node 2 both hold it"));

  // A deleted record holds nothing and answers allowed.
  ASSERT_TRUE(t.graph.delete_node(plain_a));
  EXPECT_EQ(t.graph.check_node_add_label_against_constraints(user_a, "User"), std::nullopt);
  // A deleted id is treated like one that never existed, such as 999 in the first table: there is
  // no record left to break a rule.
  EXPECT_EQ(t.graph.check_node_set_property_against_constraints(plain_a, "email", "b@x"), std::nullopt);
  EXPECT_EQ(t.graph.check_node_existence_constraints(plain_a), std::nullopt);
  ASSERT_TRUE(t.graph.delete_relationship(knows_2000));
  // knows_2000 was the only KNOWS relationship with this value; other_2000 still has it, but under
  // another type.
  EXPECT_EQ(t.graph.check_relationship_create_against_constraints("KNOWS", props({{"since", 2000}})),
            std::nullopt);

  // Dropping the last constraints turns every check off.
  for (const char* name : {"u_email", "k_person", "e_a", "t_p", "r_key"}) {
    ASSERT_TRUE(t.graph.drop_named_constraint(name, false));
  }
  EXPECT_EQ(t.graph.constraint_count().load(), 0u);
  // This same create was refused for its missing `a` in the first table; with e_a gone, nothing
  // demands the property.
  EXPECT_EQ(t.graph.check_node_create_against_constraints(Labels_{"L"}, props({})), std::nullopt);
}

}  // namespace
}  // namespace zelk::store
