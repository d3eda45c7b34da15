#include "executor/errors.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "executor/eval/eval_errors.hpp"

namespace zelk::executor {
namespace {

using K = ExecutorError::Kind;

TEST(ExecutorError, DisplayTexts) {
  EXPECT_EQ(ExecutorError::relationship_create_failed(3, 9, "KNOWS").display(),
            "failed to create relationship `KNOWS` from node 3 to node 9");
  EXPECT_EQ(ExecutorError::read_only(K::ReadOnlyMerge, 4).display(),
            "this query modifies the graph, but it was executed in read-only mode (MERGE at plan node 4)");
  EXPECT_EQ(ExecutorError::with_var_found(K::ExpectedNodeForExpand, "VarId(3)", "int").display(),
            "expected variable VarId(3) to contain a node before expanding a relationship, but found int");
  EXPECT_EQ(ExecutorError::with_found(K::ExpectedPropertyMap, "list").display(),
            "expected a map value for properties, but found list");
  EXPECT_EQ(ExecutorError::with_node_id(K::DeleteNodeWithRelationships, 7).display(),
            "cannot delete node 7 because it still has relationships; use DETACH DELETE to remove "
            "the node and its relationships");
  EXPECT_EQ(ExecutorError::constraint_violation("[22N79] property uniqueness constraint violated.").display(),
            "[22N79] property uniqueness constraint violated.");
  EXPECT_EQ(ExecutorError(K::QueryTimeout).display(), "query deadline exceeded");
}

TEST(ExecutorError, FromEvalMapsOnlyTheExactDeadlineText) {
  EXPECT_EQ(from_eval("query deadline exceeded").kind(), K::QueryTimeout);
  EXPECT_EQ(from_eval("query deadline exceeded").display(), "query deadline exceeded");
  for (const char* other : {"Query deadline exceeded", "query deadline exceeded.", "x"}) {
    ExecutorError e = from_eval(other);
    EXPECT_EQ(e.kind(), K::RuntimeError);
    EXPECT_EQ(e.display(), other);
  }
}

TEST(EvalErrorChannel, LastMessageWinsAndSlotsArePerThread) {
  clear_eval_error();
  EXPECT_FALSE(take_eval_error());
  set_eval_error("first");
  set_eval_error("second");
  std::optional<std::string> other_thread;
  std::thread([&] { other_thread = take_eval_error(); }).join();
  EXPECT_FALSE(other_thread);
  EXPECT_EQ(take_eval_error(), "second");
  EXPECT_FALSE(take_eval_error());
  set_eval_error("left over");
  clear_eval_error();
  EXPECT_FALSE(has_eval_error());
}

}  // namespace
}  // namespace zelk::executor
