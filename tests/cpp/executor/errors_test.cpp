/*
 * Checks the exact texts users see for executor errors, and the two ways errors reach them. An
 * ExecutorError is built by a factory that fixes its kind and details; errors about a variable
 * carry a slot number, and name_variable must run before display for the variable's name to show.
 * Errors from expression evaluation travel as plain strings through a per-thread slot, and
 * from_eval turns such a string into an ExecutorError. The texts are compared whole, so a change
 * of wording has to be made here too.
 */
#include "executor/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executor/eval/eval_errors.hpp"

namespace zelk::executor {
namespace {

using K = ExecutorError::Kind;

TEST(ExecutorError, DisplayTexts) {
  EXPECT_EQ(ExecutorError::relationship_create_failed(3, 9, "KNOWS").display(),
            "failed to create relationship `KNOWS` from node 3 to node 9");
  // The kind picks the clause word in the brackets and the number is the plan node, giving "MERGE
  // at plan node 4".
  EXPECT_EQ(ExecutorError::read_only(K::ReadOnlyMerge, 4).display(),
            "this query modifies the graph, but it was executed in read-only mode (MERGE at plan node 4)");
  EXPECT_EQ(ExecutorError::with_var_found(K::ExpectedNodeForExpand, "VarId(3)", "int").display(),
            "expected variable VarId(3) to contain a node before expanding a relationship, but found int");
  EXPECT_EQ(ExecutorError::with_found(K::ExpectedPropertyMap, "list").display(),
            "expected a map value for properties, but found list");
  EXPECT_EQ(ExecutorError::with_node_id(K::DeleteNodeWithRelationships, 7).display(),
            "cannot delete node 7 because it still has relationships; use DETACH DELETE to remove "
            "the node and its relationships");
  // The message is passed through as it is, with its code in front and nothing added.
  EXPECT_EQ(ExecutorError::constraint_violation("[22N79] property uniqueness constraint violated.").display(),
            "[22N79] property uniqueness constraint violated.");
  // The same text that from_eval recognises further down, so the two must change together.
  EXPECT_EQ(ExecutorError(K::QueryTimeout).display(), "query deadline exceeded");
}

// A read of a deleted entity's contents: the message names the variable
// once name_variable knows it, and shows how to keep the value; without a
// name it keeps the deleted wording.
TEST(ExecutorError, DeletedEntityReadTexts) {
  using R = ExecutorError::EntityRead;
  // Slots index this list: 0 is `s` and 3 is `r`. The empty entry at slot 1 is a variable without
  // a usable name and leads to the nameless wording, just as having no slot does.
  const std::vector<std::string> names{"s", "", "odd name", "r"};
  struct Case {
    std::optional<std::uint32_t> slot;
    bool node;
    R read;
    // Used by Property reads; the other reads leave it empty and take a fixed alias such as labels
    // or keys.
    std::string key;
    std::string text;
  };
  const std::string deleted = "it was deleted earlier in the statement; read the value before the DELETE, e.g. ";
  // The advice has to be valid query text, so names that aren't plain words are quoted inside it.
  // For slot 2 and key "my key" the variable is `odd name`, and the advice becomes WITH `odd
  // name`, `odd name`.`my key` AS `my key`, while `s` and `id` stay bare.
  const std::vector<Case> cases{
      {0, true, R::Property, "id", "cannot read property `id` of node `s`: " + deleted + "`WITH s, s.id AS id`"},
      {0, true, R::Labels, "", "cannot read the labels of node `s`: " + deleted + "`WITH s, labels(s) AS labels`"},
      {3, false, R::Keys, "", "cannot read the property keys of relationship `r`: " + deleted +
                                  "`WITH r, keys(r) AS keys`"},
      {0, true, R::Properties, "", "cannot read the properties of node `s`: " + deleted +
                                       "`WITH s, properties(s) AS properties`"},
      {2, true, R::Property, "my key", "cannot read property `my key` of node `odd name`: " + deleted +
                                           "`WITH `odd name`, `odd name`.`my key` AS `my key``"},
      {1, true, R::Property, "id", "cannot read property `id` of a node deleted earlier in the statement; "
                                   "read the value before the DELETE and carry it on with WITH"},
      {std::nullopt, false, R::Keys, "", "cannot read the property keys of a relationship deleted earlier "
                                         "in the statement; read the value before the DELETE and carry it "
                                         "on with WITH"},
  };
  for (const Case& c : cases) {
    ExecutorError e = ExecutorError::deleted_entity_read(c.slot, c.node, c.read, c.key);
    EXPECT_EQ(e.kind(), K::DeletedEntityRead);
    // Fills in the name from the slot; the kind was checked before this step and the text is
    // checked after it.
    e.name_variable(names);
    EXPECT_EQ(e.display(), c.text);
  }
  // Before naming, the message has no variable.
  EXPECT_EQ(ExecutorError::deleted_entity_read(0, true, R::Labels).display(),
            "cannot read the labels of a node deleted earlier in the statement; read the value before "
            "the DELETE and carry it on with WITH");
}

// A write to a deleted entity: the message names the variable once
// name_variable knows it, and what the write wanted.
TEST(ExecutorError, DeletedEntityWriteTexts) {
  using W = ExecutorError::EntityWrite;
  const std::vector<std::string> names{"n", "", "odd name", "r"};
  struct Case {
    std::optional<std::uint32_t> slot;
    bool node;
    W write;
    std::string key;
    std::string text;
  };
  // Ending of the named form. The nameless form says "deleted earlier in the statement" in the
  // middle of the sentence, so those cases are spelled out in full.
  const std::string deleted = ": it was deleted earlier in the statement; make the change before the DELETE";
  // A name with a space is merely shown in backticks here, as the advice contains no query text to
  // copy. AddLabels and RemoveLabels appear with nodes, the property writes with relationships
  // too.
  const std::vector<Case> cases{
      {0, true, W::SetProperty, "x", "cannot set property `x` of node `n`" + deleted},
      {3, false, W::RemoveProperty, "w", "cannot remove property `w` of relationship `r`" + deleted},
      {0, true, W::SetProperties, "", "cannot set the properties of node `n`" + deleted},
      {3, false, W::SetProperties, "", "cannot set the properties of relationship `r`" + deleted},
      {0, true, W::AddLabels, "", "cannot add labels to node `n`" + deleted},
      {2, true, W::RemoveLabels, "", "cannot remove labels from node `odd name`" + deleted},
      {1, true, W::SetProperty, "x", "cannot set property `x` of a node deleted earlier in the statement; "
                                     "make the change before the DELETE"},
      {std::nullopt, false, W::SetProperty, "x",
       "cannot set property `x` of a relationship deleted earlier in the statement; make the change "
       "before the DELETE"},
  };
  for (const Case& c : cases) {
    ExecutorError e = ExecutorError::deleted_entity_write(c.slot, c.node, c.write, c.key);
    EXPECT_EQ(e.kind(), K::DeletedEntityWrite);
    e.name_variable(names);
    EXPECT_EQ(e.display(), c.text);
  }
  // debug() wraps the display text in the kind's name and braces. The slot is set but not yet
  // named, so the nameless wording appears.
  EXPECT_EQ(ExecutorError::deleted_entity_write(0, true, W::AddLabels).debug(),
            "DeletedEntityWrite { cannot add labels to a node deleted earlier in the statement; make "
            "the change before the DELETE }");
}

// MERGE that found no match and would have to make a relationship bound
// before it: the variable as the statement wrote it once named.
TEST(ExecutorError, MergeOnBoundRelationshipText) {
  // Starts with the stand-by name "_1" for slot 1; name_variable replaces it with names[1], so
  // `rel` appears in all three places.
  ExecutorError e = ExecutorError::with_slot(K::MergeOnBoundRelationship, 1, "_1");
  e.name_variable({"a", "rel"});
  EXPECT_EQ(e.display(),
            "MERGE can't create relationship `rel`, which was bound before it: the pattern found no "
            "match and `rel` doesn't join its nodes as written, so nothing was written; give the "
            "relationship to create a new variable, or find `rel` with MATCH");
  // 27 characters are the 24 of the kind's name plus a space, the brace and a space.
  EXPECT_EQ(e.debug().substr(0, 27), "MergeOnBoundRelationship { ");
}

// A timeout is told from other evaluation errors by its text alone. Anything else becomes a
// RuntimeError that keeps the message unchanged.
TEST(ExecutorError, FromEvalMapsOnlyTheExactDeadlineText) {
  EXPECT_EQ(from_eval("query deadline exceeded").kind(), K::QueryTimeout);
  EXPECT_EQ(from_eval("query deadline exceeded").display(), "query deadline exceeded");
  // Near misses: a capital letter or a closing full stop is enough to lose the timeout kind.
  for (const char* other : {"Query deadline exceeded", "query deadline exceeded.", "x"}) {
    ExecutorError e = from_eval(other);
    EXPECT_EQ(e.kind(), K::RuntimeError);
    EXPECT_EQ(e.display(), other);
  }
}

TEST(EvalErrorChannel, LastMessageWinsAndSlotsArePerThread) {
  // Drops whatever an earlier test may have left in this thread's slot.
  clear_eval_error();
  EXPECT_FALSE(take_eval_error());
  set_eval_error("first");
  set_eval_error("second");
  std::optional<std::string> other_thread;
  // The new thread looks into its own empty slot. With a shared slot it would take "second" away
  // from this thread. The join comes before other_thread is read, so there is no race.
  std::thread([&] { other_thread = take_eval_error(); }).join();
  EXPECT_FALSE(other_thread);
  EXPECT_EQ(take_eval_error(), "second");
  EXPECT_FALSE(take_eval_error());
  // Clearing discards a message nobody took, so it can't be blamed on a later evaluation.
  set_eval_error("left over");
  clear_eval_error();
  EXPECT_FALSE(has_eval_error());
}

}  // namespace
}  // namespace zelk::executor
