// Random writes under a Unique constraint, each asked of the check first and
// applied only when allowed, against a model that answers by comparing every
// stored value. The probe reads the equality index kept by the writes (or
// scans the label for values without an index key); the model never does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "constraint_test_util.hpp"
#include "store/types/value_equality.hpp"

namespace zelk::store {
namespace {

using testing::constraint;
using testing::props;

// Whether another live L node holds x equal to the value under `=`
// (1 and 1.0 are one value).
bool model_taken(const InMemoryGraph& g, const PropertyValue& value, std::optional<std::uint64_t> self) {
  // Pass self when the write concerns an existing node, so that giving it the value it already
  // holds is no clash; pass nullopt for a node not yet created. A stored null counts as a value
  // and meets another null, while NaN meets nothing.
  for (auto [id, node] : g.iter_nodes()) {
    if (self && id == *self) continue;
    if (!node.has_label("L")) continue;
    const std::optional<ValueRef> x = node.properties().get("x");
    if (x && values_equal(x->to_owned(), value)) return true;
  }
  return false;
}

TEST(ConstraintModel, UniqueChecksAgreeWithAFullComparison) {
  // Few distinct values, so clashes are frequent: 0, 0.0 and -0.0 are one value, 1 and 1.0
  // another. NaN may be held by many nodes at once.
  const PropertyValue values[] = {PropertyValue(0),   PropertyValue(1),
                                  PropertyValue(0.0), PropertyValue(-0.0),
                                  PropertyValue(1.0), PropertyValue(std::numeric_limits<double>::quiet_NaN()),
                                  PropertyValue("a"), PropertyValue()};
  const std::string kTaken =
      "[22N79] property uniqueness constraint violated. NODE with label `L` already has "
      "property `x` with the supplied value ";
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    // The seed fixes the sequence of numbers, and a plain modulo keeps the picks the same across
    // standard libraries, so a reported seed and step can be replayed.
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    InMemoryGraph g;
    ASSERT_TRUE(g.register_constraint(constraint("u", ConstraintKind::unique(), {"x"}), false));
    // Ids of deleted nodes stay in the list, so a later step may well target a node that is gone.
    std::vector<std::uint64_t> ids;
    int refused = 0;
    for (int step = 0; step < 2000; ++step) {
      const PropertyValue& value = values[pick(std::size(values))];
      // pick(0) would divide by zero, so an empty list falls back to id 0.
      const std::uint64_t target = ids.empty() ? 0 : ids[pick(ids.size())];
      const bool live = g.node_blob(target) != nullptr;
      const bool has_l = live && g.with_node(target, [](const NodeRef& n) { return n.has_label("L"); }).value();
      std::optional<std::string> answer;
      // Set before the write is applied in each case, so the model sees the same state as the
      // check. Cases that cannot break uniqueness leave it false.
      bool expected_refusal = false;
      switch (pick(6)) {
        case 0: {
          std::vector<std::string> labels;
          // The padded label is expected to count as L: the refusal test below treats a first
          // label other than M as L.
          if (pick(3) != 0) labels.push_back(pick(4) == 0 ? " L " : "L");
          if (pick(2) == 0) labels.push_back("M");
          const bool with_x = pick(4) != 0;
          PropertyMap p = with_x ? props({{"x", value}}) : props({});
          answer = g.check_node_create_against_constraints(labels, p);
          // L is pushed before M, so a front of M means the node has no L at all.
          expected_refusal = with_x && !labels.empty() && labels.front() != "M" && model_taken(g, value, std::nullopt);
          if (!answer) ids.push_back(g.try_create_node(labels, std::move(p))->id);
          break;
        }
        case 1:
          answer = g.check_node_set_property_against_constraints(target, "x", value);
          expected_refusal = has_l && model_taken(g, value, target);
          if (!answer) g.set_node_property(target, "x", value);
          break;
        case 2: {
          answer = g.check_node_add_label_against_constraints(target, "L");
          std::optional<PropertyValue> x;
          if (live) {
            x = g.with_node(target, [](const NodeRef& n) {
              auto v = n.properties().get("x");
              return v ? std::optional<PropertyValue>(v->to_owned()) : std::nullopt;
            }).value();
          }
          // Adding L brings an existing x under the constraint. A node that already has L gains
          // nothing new, so no refusal is expected.
          expected_refusal = live && !has_l && x && model_taken(g, *x, target);
          if (!answer) g.add_node_label(target, "L");
          break;
        }
        case 3:
          // Uniqueness does not demand presence, so removal is expected to pass each time.
          answer = g.check_node_remove_property_against_constraints(target, "x");
          if (!answer) g.remove_node_property(target, "x");
          break;
        case 4:
          g.remove_node_label(target, "L");
          break;
        default:
          g.detach_delete_node(target);
          break;
      }
      // Stops at the first disagreement, since graph and model could not be compared meaningfully
      // after it.
      ASSERT_EQ(answer.has_value(), expected_refusal) << "seed " << seed << " step " << step;
      if (answer) {
        // The refusal names another L node that holds the value.
        EXPECT_TRUE(answer->starts_with(kTaken)) << *answer;
        // The last "node " precedes the other holder: "node 7 and node 2 both hold it" gives 2,
        // "node 0 holds it" gives 0. The offset 5 skips the word and its space, and stoull stops
        // at the next space.
        const std::size_t named = answer->rfind("node ");
        ASSERT_NE(named, std::string::npos) << *answer;
        const std::uint64_t other = std::stoull(answer->substr(named + 5));
        EXPECT_TRUE(g.with_node(other, [](const NodeRef& n) { return n.has_label("L"); }).value_or(false))
            << *answer;
        ++refused;
      }
    }
    // Guards against a run where check and model agree only because hardly anything clashed.
    EXPECT_GT(refused, 50) << "seed " << seed;
    // The data satisfies the constraint: registering it again validates it.
    ASSERT_TRUE(g.register_constraint(constraint("again", ConstraintKind::node_key(), {"y"}, "Nothing"), false));
    // With u gone, u2 is a new creation on the same schema and has to accept the data the random
    // writes left.
    ASSERT_TRUE(g.drop_named_constraint("u", false));
    const auto again = g.register_constraint(constraint("u2", ConstraintKind::unique(), {"x"}), false);
    EXPECT_TRUE(again) << again.error().display();
  }
}

}  // namespace
}  // namespace zelk::store
