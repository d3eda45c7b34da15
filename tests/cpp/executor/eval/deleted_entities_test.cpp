/*
 * Checks what can still be learned about a node or relationship after it is deleted inside a
 * DeletedEntitiesScope. The scope has to be open before the delete, because its registry is filled
 * from the records the graph hands to its deleted-record sink at that moment. The tests then ask
 * either the registry itself or an expression whose row holds the deleted id. Closing the scope
 * gives the graph back its earlier sink and leaves no registry.
 */
#include "executor/eval/deleted_entities.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "executor/test_util.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor::test {
namespace {

// Counts what it receives, as a sink installed before a statement would.
struct CountingSink : store::DeletedRecordSink {
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> rels;
  void node_deleted(const store::NodeRecord& r) override { nodes.push_back(r.id); }
  void relationship_deleted(const store::RelationshipRecord& r) override { rels.push_back(r.id); }
};

// (a:A {k: 1})-[r:R {w: 2}]->(b:B)
struct ThreeEntities : EvalFixture {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t r = 0;
  ThreeEntities() {
    a = graph.try_create_node({"A"}, props({{"k", 1}}))->id;
    b = graph.try_create_node({"B"}, {})->id;
    r = graph.create_relationship(a, b, "R", props({{"w", 2}}))->id;
  }
};

// ThreeEntities can also be made alone, without gtest, which gives a test a second graph of the
// same shape.
struct Deleted : ThreeEntities, ::testing::Test {};

// While the scope lasts the registry receives the pre-images (and hands
// them on); whole records only when asked to keep them, endpoints always.
TEST_F(Deleted, ScopeKeepsEndpointsAlwaysAndRecordsOnRequest) {
  // One sink serves both rounds, so it gathers the deletions of two graphs.
  auto before = std::make_shared<CountingSink>();
  for (bool keep : {false, true}) {
    ThreeEntities f;
    f.graph.set_deleted_record_sink(before);
    {
      DeletedEntitiesScope scope(f.graph, keep);
      f.graph.detach_delete_node(f.a);
      const DeletedEntities* deleted = deleted_entities(f.graph);
      ASSERT_NE(deleted, nullptr);
      EXPECT_EQ(deleted->endpoints(f.r), std::make_pair(f.a, f.b));
      EXPECT_FALSE(deleted->endpoints(f.r + 1));
      EXPECT_EQ(deleted->node(f.a) != nullptr, keep);
      EXPECT_EQ(deleted->relationship(f.r) != nullptr, keep);
      if (keep) {
        EXPECT_EQ(deleted->relationship(f.r)->properties.size(), 1u);
      }
      EXPECT_EQ(deleted->node(f.b), nullptr);
      // A nested scope serves with the registry already installed.
      {
        // Its flag is the opposite of the outer one, yet the outer registry is neither replaced
        // here nor removed when the nested scope ends.
        DeletedEntitiesScope nested(f.graph, !keep);
        EXPECT_EQ(deleted_entities(f.graph), deleted);
      }
      EXPECT_EQ(deleted_entities(f.graph), deleted);
      EXPECT_TRUE(entity_deleted(ZelkValue::node(f.a), f.graph));
      EXPECT_TRUE(entity_deleted(ZelkValue::relationship(f.r), f.graph));
      EXPECT_FALSE(entity_deleted(ZelkValue::node(f.b), f.graph));
      EXPECT_FALSE(entity_deleted(ZelkValue(1), f.graph));
    }
    EXPECT_EQ(f.graph.deleted_record_sink(), before);
    EXPECT_EQ(deleted_entities(f.graph), nullptr);
  }
  // The expected ids come from the fixture's own graph, where nothing was deleted. They match
  // because each new graph creates the same entities in the same order and numbers them alike. Two
  // entries stand for the two rounds; b is absent because it was never deleted.
  EXPECT_EQ(before->nodes, (std::vector<std::uint64_t>{a, a}));
  EXPECT_EQ(before->rels, (std::vector<std::uint64_t>{r, r}));
}

// startNode, endNode and the type of a deleted relationship answer from the
// registry (a label test tests the type); its properties are refused naming
// the variable's slot.
TEST_F(Deleted, EndpointsAndTypeAnswerAndContentsAreRefused) {
  // Whole records are not kept here, so the answers below need only the endpoints and the type.
  DeletedEntitiesScope scope(graph, false);
  ASSERT_TRUE(graph.delete_relationship(r));
  Row row;
  row.insert(VarId(0), ZelkValue::relationship(r));
  auto call = [](const char* name, ResolvedExpr arg) {
    const analyzer::BuiltinSpec* spec = analyzer::builtins_meta::builtin_spec(name);
    std::vector<ResolvedExpr> args;
    args.push_back(std::move(arg));
    return ResolvedExpr(ResolvedExpr::Function{analyzer::FunctionId::builtin(*spec), false, std::move(args)});
  };
  EXPECT_EQ(result(call("edge.start", var(0)), row), ZelkValue::node(a));
  EXPECT_EQ(result(call("edge.end", var(0)), row), ZelkValue::node(b));
  EXPECT_EQ(result(call("edge.type", var(0)), row), ZelkValue("R"));
  EXPECT_EQ(deleted_entities(graph)->type(r), store::intern("R"));
  EXPECT_EQ(relationship_type(graph, r), store::intern("R"));
  // r + 1 is neither live nor deleted, so there is no type to give.
  EXPECT_EQ(relationship_type(graph, r + 1), std::nullopt);
  const analyzer::BuiltinSpec* has_label = analyzer::builtins_meta::builtin_spec("node.has_label");
  for (const auto& [label, answer] : {std::pair{"R", true}, std::pair{"S", false}}) {
    std::vector<ResolvedExpr> args;
    args.push_back(var(0));
    args.push_back(analyzer::literal_string(label));
    ResolvedExpr test(ResolvedExpr::Function{analyzer::FunctionId::builtin(*has_label), false,
                                             std::move(args)});
    EXPECT_EQ(result(test, row), ZelkValue(answer)) << label;
  }
  // The 0 is the slot of var(0), through which w was read.
  EXPECT_EQ(from_eval(result(prop(var(0), "w"), row).error()),
            ExecutorError::deleted_entity_read(0, false, ExecutorError::EntityRead::Property, "w"));
}

}  // namespace
}  // namespace zelk::executor::test
