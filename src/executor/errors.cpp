/*
 * Builds the executor's errors, words them for the user, and carries them across evaluation code
 * that reports failures only as text. The factories fill a few shared fields whose meaning depends
 * on the kind, and display() reads back the fields its kind uses, so a factory and its case in
 * display() must change together. Errors about a variable may hold a slot number first and get the
 * name later through name_variable(). set_eval_failure() keeps the whole error in a per-thread
 * record beside its message, and from_eval() recovers it when the message comes back unchanged.
 */
#include "executor/errors.hpp"

#include <optional>

#include <ostream>
#include <string_view>

#include "executor/eval/eval_errors.hpp"
#include "executor/eval_failure.hpp"
#include "util/per_thread.hpp"

namespace zelk::executor {

ExecutorError ExecutorError::with_node_id(Kind kind, std::uint64_t node_id) {
  ExecutorError e(kind);
  e.id_ = node_id;
  return e;
}

ExecutorError ExecutorError::with_var_found(Kind kind, std::string var, std::string found) {
  ExecutorError e(kind);
  e.var_ = std::move(var);
  e.found_ = std::move(found);
  return e;
}

ExecutorError ExecutorError::with_found(Kind kind, std::string found) {
  ExecutorError e(kind);
  e.found_ = std::move(found);
  return e;
}

ExecutorError ExecutorError::with_var(Kind kind, std::string var) {
  ExecutorError e(kind);
  e.var_ = std::move(var);
  return e;
}

// Keeps the slot beside the name, so that name_variable() can still replace the name once the
// caller has the table of names.
ExecutorError ExecutorError::with_slot_found(Kind kind, std::uint32_t slot, std::string var,
                                             std::string found) {
  ExecutorError e = with_var_found(kind, std::move(var), std::move(found));
  e.slot_ = slot;
  return e;
}

ExecutorError ExecutorError::with_slot(Kind kind, std::uint32_t slot, std::string var) {
  ExecutorError e = with_var(kind, std::move(var));
  e.slot_ = slot;
  return e;
}

// Fills in the variable's name from a table indexed by slot. An error without a slot, a slot past
// the end of the table or an empty name leaves var_ as it was, so the call does no harm on errors
// that concern no variable. With names {"a", "b"}, slot 1 gives "b" and slot 2 changes nothing.
void ExecutorError::name_variable(const std::vector<std::string>& names) {
  if (!slot_ || *slot_ >= names.size() || names[*slot_].empty()) return;
  var_ = names[*slot_];
}

// The source goes into id_, the field other kinds use for their single node or relationship id,
// and only the target needs dst_. Swapping them would turn the direction round in the message.
ExecutorError ExecutorError::relationship_create_failed(std::uint64_t src, std::uint64_t dst,
                                                        std::string rel_type) {
  ExecutorError e(Kind::RelationshipCreateFailed);
  e.id_ = src;
  e.dst_ = dst;
  e.text_ = std::move(rel_type);
  return e;
}

ExecutorError ExecutorError::delete_relationship_failed(std::uint64_t rel_id) {
  return with_node_id(Kind::DeleteRelationshipFailed, rel_id);
}

// The message is stored whole and display() returns it unchanged, so it must already read as a
// complete sentence for the user.
ExecutorError ExecutorError::constraint_violation(std::string message) {
  ExecutorError e(Kind::ConstraintViolation);
  e.text_ = std::move(message);
  return e;
}

ExecutorError ExecutorError::runtime_error(std::string message) {
  ExecutorError e(Kind::RuntimeError);
  e.text_ = std::move(message);
  return e;
}

// Shared start of the two deleted-entity errors. It reuses found_ for the word "node" or
// "relationship" and text_ for the property key. var_ stays empty, so the message speaks of "a
// node" until name_variable() finds a name for the slot.
ExecutorError ExecutorError::about_deleted(Kind kind, std::optional<std::uint32_t> slot, bool node,
                                           std::string key) {
  ExecutorError e(kind);
  e.found_ = node ? "node" : "relationship";
  e.text_ = std::move(key);
  e.slot_ = slot;
  return e;
}

// The key shows up in the message only when the read is of a single property; for labels, keys or
// all properties the text is built without it.
ExecutorError ExecutorError::deleted_entity_read(std::optional<std::uint32_t> slot, bool node,
                                                 EntityRead read, std::string key) {
  ExecutorError e = about_deleted(Kind::DeletedEntityRead, slot, node, std::move(key));
  e.read_ = read;
  return e;
}

ExecutorError ExecutorError::deleted_entity_write(std::optional<std::uint32_t> slot, bool node,
                                                  EntityWrite write, std::string key) {
  ExecutorError e = about_deleted(Kind::DeletedEntityWrite, slot, node, std::move(key));
  e.write_ = write;
  return e;
}

namespace {

// Puts the clause and the plan node's id in brackets at the end: "SET" with id 7 ends in "(SET at
// plan node 7)".
std::string read_only_text(std::string_view clause, std::uint64_t node_id) {
  std::string out =
      "this query modifies the graph, but it was executed in read-only mode (";
  out += clause;
  out += " at plan node ";
  out += std::to_string(node_id);
  out += ')';
  return out;
}

// debug() indexes this table with the numeric value of the kind and checks no bounds, so the names
// must stand in the order of the Kind enumerators, one for each. A kind added in the middle
// without its name here would shift the names of those after it, and one added at the end would
// read past the table.
constexpr std::string_view kKindNames[] = {
    "ReadOnlyCreate",
    "ReadOnlyMerge",
    "ReadOnlyDelete",
    "ReadOnlySet",
    "ReadOnlyRemove",
    "ReadOnlyForeach",
    "ExpectedNodeForExpand",
    "ExpectedNodeForCreate",
    "ExpectedRelationshipForCreate",
    "ExpectedPropertyMap",
    "GroupByNotLowered",
    "AggregateNotLowered",
    "UnsupportedCreateRelationshipRange",
    "MissingRelationshipType",
    "RelationshipCreateFailed",
    "NodeCreateFailed",
    "DeleteNodeWithRelationships",
    "DeleteRelationshipFailed",
    "InvalidDeleteTarget",
    "ExpectedNodeForRemoveLabels",
    "UnboundVariableForRemove",
    "ExpectedNodeForSetLabels",
    "UnboundVariableForSet",
    "InvalidSetTarget",
    "UnsupportedRemoveTarget",
    "InvalidRemoveTarget",
    "UnsupportedSetTarget",
    "ExpectedRelationshipForExpand",
    "QueryTimeout",
    "ConstraintViolation",
    "RuntimeError",
    "DeletedEntityRead",
    "DeletedEntityWrite",
    "MergeOnBoundRelationship",
};

// A name as the language reads it back: bare when it is a plain
// identifier, else between backquotes (a backquote inside doubled).
std::string identifier(std::string_view name) {
  // An empty name or one that starts with a digit can't stand bare, whatever its other characters
  // are. Only ASCII letters, digits and underscores count as plain, so a name with an accented
  // letter is quoted too. For example, n_1 stays as it is, 2nd becomes `2nd`, and a`b becomes
  // `a``b`.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_');
  }
  if (plain) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  out += '`';
  return out;
}

// "cannot read property `id` of node `s`: it was deleted earlier in the
// statement; read the value before the DELETE, e.g. `WITH s, s.id AS id`",
// or without a variable name "cannot read property `id` of a node deleted
// earlier in the statement; ...".
std::string deleted_read_text(std::string_view var, std::string_view kind,
                              ExecutorError::EntityRead read, std::string_view key) {
  using R = ExecutorError::EntityRead;
  std::string what;
  std::string function;
  // Sets the words for the thing read and, except for a single property, the function that the
  // suggested query calls. That function's name serves as the alias as well, so reading labels of
  // s suggests "labels(s) AS labels".
  switch (read) {
    case R::Property: what = "property `" + std::string(key) + "`"; break;
    case R::Labels: what = "the labels", function = "labels"; break;
    case R::Keys: what = "the property keys", function = "keys"; break;
    case R::Properties: what = "the properties", function = "properties"; break;
  }
  std::string out = "cannot read " + what + " of ";
  // Without a name no query can be suggested, so this form only gives the advice in words and
  // returns early.
  if (var.empty()) {
    out += "a ";
    out += kind;
    out += " deleted earlier in the statement; read the value before the DELETE and carry it on "
           "with WITH";
    return out;
  }
  // The quoted form goes only into the suggested query, which has to parse when pasted. The
  // sentence before it shows the raw name between its own backquotes; using v there would double
  // them for a name such as "my node".
  const std::string v = identifier(var);
  out += kind;
  out += " `";
  out += var;
  out += "`: it was deleted earlier in the statement; read the value before the DELETE, e.g. `WITH ";
  out += v;
  out += ", ";
  if (read == R::Property) {
    out += v + "." + identifier(key) + " AS " + identifier(key);
  } else {
    out += function + "(" + v + ") AS " + function;
  }
  out += "`";
  return out;
}

// "cannot set property `x` of node `n`: it was deleted earlier in the
// statement; make the change before the DELETE", or without a variable name
// "cannot set property `x` of a node deleted earlier in the statement; ...".
std::string deleted_write_text(std::string_view var, std::string_view kind,
                               ExecutorError::EntityWrite write, std::string_view key) {
  using W = ExecutorError::EntityWrite;
  std::string out = "cannot ";
  std::string_view of = " of ";
  // The preposition changes with the verb: labels are added "to" and removed "from" an entity,
  // while the property forms keep "of".
  switch (write) {
    case W::SetProperty: out += "set property `" + std::string(key) + "`"; break;
    case W::RemoveProperty: out += "remove property `" + std::string(key) + "`"; break;
    case W::SetProperties: out += "set the properties"; break;
    case W::AddLabels: out += "add labels", of = " to "; break;
    case W::RemoveLabels: out += "remove labels", of = " from "; break;
  }
  out += of;
  if (var.empty()) {
    out += "a ";
    out += kind;
    out += " deleted earlier in the statement";
  } else {
    out += kind;
    out += " `";
    out += var;
    out += "`: it was deleted earlier in the statement";
  }
  out += "; make the change before the DELETE";
  return out;
}

}  // namespace

std::string ExecutorError::display() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind that has no text here. The empty string after the switch is reached only by a value
  // that matches none of the cases.
  switch (kind_) {
    case Kind::ReadOnlyCreate: return read_only_text("CREATE", id_);
    case Kind::ReadOnlyMerge: return read_only_text("MERGE", id_);
    case Kind::ReadOnlyDelete: return read_only_text("DELETE", id_);
    case Kind::ReadOnlySet: return read_only_text("SET", id_);
    case Kind::ReadOnlyRemove: return read_only_text("REMOVE", id_);
    case Kind::ReadOnlyForeach: return read_only_text("FOREACH", id_);
    case Kind::ExpectedNodeForExpand:
      return "expected variable " + var_ +
             " to contain a node before expanding a relationship, but found " + found_;
    case Kind::ExpectedNodeForCreate:
      return "CREATE/MERGE expected variable " + var_ + " to be bound to a node, but found " +
             found_;
    case Kind::ExpectedRelationshipForCreate:
      return "CREATE/MERGE expected variable " + var_ +
             " to be bound to a relationship, but found " + found_;
    case Kind::ExpectedPropertyMap:
      return "expected a map value for properties, but found " + found_;
    case Kind::GroupByNotLowered:
      return "grouping could not be executed because the group-by expression was not lowered to "
             "a variable";
    case Kind::AggregateNotLowered:
      return "aggregation could not be executed because the aggregate expression was not "
             "lowered to a variable";
    case Kind::UnsupportedCreateRelationshipRange:
      return "variable-length relationships are not supported in CREATE";
    case Kind::MissingRelationshipType:
      return "a CREATE relationship is missing its relationship type";
    case Kind::RelationshipCreateFailed:
      return "failed to create relationship `" + text_ + "` from node " + std::to_string(id_) +
             " to node " + std::to_string(dst_);
    case Kind::NodeCreateFailed: return "failed to create node because storage is exhausted";
    case Kind::DeleteNodeWithRelationships:
      return "cannot delete node " + std::to_string(id_) +
             " because it still has relationships; use DETACH DELETE to remove the node and its "
             "relationships";
    case Kind::DeleteRelationshipFailed:
      return "failed to delete relationship " + std::to_string(id_);
    case Kind::InvalidDeleteTarget:
      return "DELETE can only be used with nodes, relationships, or lists of them, but found " +
             found_;
    case Kind::ExpectedNodeForRemoveLabels:
      return "REMOVE label can only be applied to a node, but found " + found_;
    case Kind::UnboundVariableForRemove:
      return "REMOVE referenced variable " + var_ +
             ", but that variable is not bound in the current row";
    case Kind::ExpectedNodeForSetLabels:
      return "SET label can only be applied to a node, but found " + found_;
    case Kind::UnboundVariableForSet:
      return "SET referenced variable " + var_ +
             ", but that variable is not bound in the current row";
    case Kind::InvalidSetTarget:
      return "SET target must be a node or relationship, but found " + found_;
    case Kind::UnsupportedRemoveTarget:
      return "REMOVE property currently only supports direct property expressions like n.name "
             "or r.weight";
    case Kind::InvalidRemoveTarget:
      return "REMOVE target must be a node or relationship property, but found " + found_;
    case Kind::UnsupportedSetTarget:
      return "SET property currently only supports direct property expressions like n.name or "
             "r.weight";
    case Kind::ExpectedRelationshipForExpand:
      return "expected variable " + var_ + " to contain a relationship during EXPAND, but found " +
             found_;
    // This is the very text from_eval() tests for, so a timeout that travels as a message turns
    // back into a timeout.
    case Kind::QueryTimeout: return kDeadlineExceeded;
    case Kind::ConstraintViolation:
    case Kind::RuntimeError: return text_;
    case Kind::DeletedEntityRead: return deleted_read_text(var_, found_, read_, text_);
    case Kind::DeletedEntityWrite: return deleted_write_text(var_, found_, write_, text_);
    case Kind::MergeOnBoundRelationship:
      return "MERGE can't create relationship `" + var_ +
             "`, which was bound before it: the pattern found no match and `" + var_ +
             "` doesn't join its nodes as written, so nothing was written; give the relationship "
             "to create a new variable, or find `" +
             var_ + "` with MATCH";
  }
  return {};
}

// Wraps the display text in the name of the kind, as in "RuntimeError { some message }".
std::string ExecutorError::debug() const {
  std::string out(kKindNames[static_cast<std::size_t>(kind_)]);
  out += " { ";
  out += display();
  out += " }";
  return out;
}

namespace {

// The error set_eval_failure recorded last on this thread.
thread_local util::PerThread<std::optional<ExecutorError>> t_eval_failure;

}  // namespace

// Records an error for evaluation code that can pass on only a message. The text is taken first
// because the next line moves the error away. Both the message and the record belong to the
// calling thread, so from_eval() must run on that same thread to find the record.
void set_eval_failure(ExecutorError error) {
  set_eval_error(error.display());
  t_eval_failure.get() = std::move(error);
}

// Turns an evaluation message back into an error. The timeout text is tested first and leaves any
// record alone. Next comes the recorded error, if its text equals the message, which brings back
// its kind and slot so that name_variable() still works on it. Any other message becomes a plain
// runtime error, which has no slot.
ExecutorError from_eval(std::string message) {
  if (message == kDeadlineExceeded) return ExecutorError::query_timeout();
  // A later message of another text replaced the recorded error in the
  // slot; one of the same text stands for the same error.
  std::optional<ExecutorError>* recorded = t_eval_failure.made();
  // The pointer may be null and the optional empty, so both are tested before the error is read. A
  // record whose text differs is left in place, not cleared.
  if (recorded != nullptr && *recorded && (*recorded)->display() == message) {
    ExecutorError kept = std::move(**recorded);
    // Moving the error out leaves the optional engaged with a moved-from value. The reset empties
    // it, so one record answers for one failure and a later message isn't compared with the
    // remains.
    recorded->reset();
    return kept;
  }
  return ExecutorError::runtime_error(std::move(message));
}

// Streams the user's wording, without the kind's name that debug() adds.
std::ostream& operator<<(std::ostream& out, const ExecutorError& error) {
  return out << error.display();
}

}  // namespace zelk::executor
