// ExecutorError: the one error type of every executor operation (the read
// executor and its operators, the write executor, the pull cursors).
//
// Expression evaluation does not fail by return value: it records a message
// in the per-thread evaluation error slot (executor/eval/eval_errors.hpp),
// and the caller of eval_expr_result turns a message into an ExecutorError
// with from_eval.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zelk::executor {

class ExecutorError {
 public:
  // 34 kinds, in this order.
  enum class Kind : std::uint8_t {
    ReadOnlyCreate,                      // node_id
    ReadOnlyMerge,                       // node_id
    ReadOnlyDelete,                      // node_id
    ReadOnlySet,                         // node_id
    ReadOnlyRemove,                      // node_id
    ReadOnlyForeach,                     // node_id
    ExpectedNodeForExpand,               // var, found
    ExpectedNodeForCreate,               // var, found
    ExpectedRelationshipForCreate,       // var, found
    ExpectedPropertyMap,                 // found
    GroupByNotLowered,                   //
    AggregateNotLowered,                 //
    UnsupportedCreateRelationshipRange,  //
    MissingRelationshipType,             //
    RelationshipCreateFailed,            // src, dst, rel_type
    NodeCreateFailed,                    //
    DeleteNodeWithRelationships,         // node_id (a node id)
    DeleteRelationshipFailed,            // rel_id
    InvalidDeleteTarget,                 // found
    ExpectedNodeForRemoveLabels,         // found
    UnboundVariableForRemove,            // var
    ExpectedNodeForSetLabels,            // found
    UnboundVariableForSet,               // var
    InvalidSetTarget,                    // found
    UnsupportedRemoveTarget,             //
    InvalidRemoveTarget,                 // found
    UnsupportedSetTarget,                //
    ExpectedRelationshipForExpand,       // var, found
    QueryTimeout,                        //
    ConstraintViolation,                 // message
    RuntimeError,                        // message
    DeletedEntityRead,                   // var, found, read, text (the key)
    DeletedEntityWrite,                  // var, found, write, text (the key)
    MergeOnBoundRelationship,            // var
  };

  // What a read of a deleted node or relationship wanted (kind 31).
  enum class EntityRead : std::uint8_t { Property, Labels, Keys, Properties };
  // What a write to a deleted node or relationship wanted (kind 32): SET
  // n.key, REMOVE n.key, SET n = map or n += map, SET n:L, REMOVE n:L.
  enum class EntityWrite : std::uint8_t {
    SetProperty,
    RemoveProperty,
    SetProperties,
    AddLabels,
    RemoveLabels
  };

  // Kinds without fields.
  explicit ExecutorError(Kind kind) : kind_(kind) {}

  // Kinds 0-5 (operator index in the plan) and 16 (node id).
  static ExecutorError with_node_id(Kind kind, std::uint64_t node_id);
  static ExecutorError read_only(Kind kind, std::uint64_t node_id) { return with_node_id(kind, node_id); }
  // Kinds 6, 7, 8 and 27.
  static ExecutorError with_var_found(Kind kind, std::string var, std::string found);
  // Kinds 9, 18, 19, 21, 23 and 25.
  static ExecutorError with_found(Kind kind, std::string found);
  // Kinds 20 and 22.
  static ExecutorError with_var(Kind kind, std::string var);
  // Kinds 6, 7, 8, 20, 22, 27 and 33 about the variable of row slot `slot`
  // (its VarId): `var` is the name shown until name_variable gives the
  // one the statement wrote.
  static ExecutorError with_slot_found(Kind kind, std::uint32_t slot, std::string var, std::string found);
  static ExecutorError with_slot(Kind kind, std::uint32_t slot, std::string var);
  static ExecutorError relationship_create_failed(std::uint64_t src, std::uint64_t dst,
                                                  std::string rel_type);
  static ExecutorError delete_relationship_failed(std::uint64_t rel_id);
  static ExecutorError query_timeout() { return ExecutorError(Kind::QueryTimeout); }
  static ExecutorError constraint_violation(std::string message);
  static ExecutorError runtime_error(std::string message);
  // A read of the contents of a node (`node`) or relationship that the
  // statement deleted earlier: `key` is the property read (for
  // EntityRead::Property). `slot` is the VarId of the variable the read
  // went through, none when it read no plain variable; name_variable gives
  // its name as written, and the message without a name is used until then.
  static ExecutorError deleted_entity_read(std::optional<std::uint32_t> slot, bool node,
                                           EntityRead read, std::string key = {});
  // A SET or REMOVE on a node (`node`) or relationship that the statement
  // deleted earlier, which would change nothing: `key` is the property
  // written, `slot` as above.
  static ExecutorError deleted_entity_write(std::optional<std::uint32_t> slot, bool node,
                                            EntityWrite write, std::string key = {});

  Kind kind() const noexcept { return kind_; }
  std::uint64_t node_id() const noexcept { return id_; }  // also rel_id
  std::uint64_t src() const noexcept { return id_; }
  std::uint64_t dst() const noexcept { return dst_; }
  const std::string& var() const noexcept { return var_; }
  const std::string& found() const noexcept { return found_; }
  EntityRead read() const noexcept { return read_; }
  EntityWrite write() const noexcept { return write_; }
  // rel_type of kind 14, the message of kinds 29 and 30.
  const std::string& text() const noexcept { return text_; }

  // Names the variable the error is about as the statement wrote it:
  // `names` holds the statement's variable names by slot (VarId), empty
  // for a variable it does not name. Every road that runs a compiled
  // statement calls it on the statement's errors.
  void name_variable(const std::vector<std::string>& names);

  // The message of the kind with its fields filled in.
  std::string display() const;
  // Kind name and fields, for developers.
  std::string debug() const;

  friend bool operator==(const ExecutorError&, const ExecutorError&) = default;

 private:
  // Kinds 31 and 32 without their read or write.
  static ExecutorError about_deleted(Kind kind, std::optional<std::uint32_t> slot, bool node,
                                     std::string key);

  Kind kind_;
  std::uint64_t id_ = 0;
  std::uint64_t dst_ = 0;
  std::string var_;
  std::string found_;
  std::string text_;
  std::optional<std::uint32_t> slot_;
  EntityRead read_ = EntityRead::Property;
  EntityWrite write_ = EntityWrite::SetProperty;
};

// The deadline message of expression evaluation.
inline constexpr const char* kDeadlineExceeded = "query deadline exceeded";

// An evaluation message as an error: QueryTimeout for exactly "query
// deadline exceeded", RuntimeError carrying the message otherwise.
ExecutorError from_eval(std::string message);

std::ostream& operator<<(std::ostream& out, const ExecutorError& error);

}  // namespace zelk::executor
