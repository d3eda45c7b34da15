// Precompiled forms of the expression shapes that scans and expansions
// evaluate for every row.
//
// FastValue covers a variable and a property of a node or map variable
// (`p.age`, `row.id`); FastPredicate covers a node's label test
// (`node.has_label(b, 'Person')`, which the planner puts after every
// labelled pattern node), comparisons and text tests between variables,
// properties of node variables, literals and parameters, and AND / OR / NOT
// of those. Both are compiled once per operator and run: property keys and
// labels are resolved against the graph's dictionaries once, a comparison
// reads the stored record in place and builds no value.
//
// Each form answers exactly what the general evaluator answers, or hands the
// row back to it (Generic / false) when it meets a value outside its shapes:
// another kind of operand, a relationship's property or label test (which
// tests its type), a node deleted earlier in the statement (whose contents
// the general evaluator refuses). None of
// the shapes can raise an evaluation error or read the clock, so skipping
// the evaluation error channel changes nothing that can be observed.
//
// The graph must not change while a compiled form is used (a run reads one
// version), and the expression must outlive it (names are read in place). A
// key or label unknown to the graph at compile time is looked up again on
// every read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "executor/eval/eval.hpp"
#include "executor/read/scan/node_column.hpp"
#include "store/graph/graph.hpp"
#include "store/stored_fields.hpp"
#include "store/types/view_value.hpp"
#include "executor/value/row.hpp"

namespace zelk::store {
class InMemoryGraph;
class NameDict;
}  // namespace zelk::store

namespace zelk::executor {

using analyzer::ResolvedExpr;

// A name resolved against one dictionary: its id, or the text when the
// dictionary does not hold it yet. The text is borrowed.
class ResolvedName {
 public:
  ResolvedName(const store::NameDict& dict, std::string_view name);
  // The id, or nothing when the dictionary still lacks the name.
  std::optional<std::uint32_t> id() const noexcept;
  std::string_view name() const noexcept { return name_; }

 private:
  const store::NameDict* dict_;
  std::string_view name_;
  std::optional<std::uint32_t> id_;
};

class FastValue {
 public:
  // The compiled form, or nothing for another shape.
  static std::optional<FastValue> compile(const ResolvedExpr& expr, const store::InMemoryGraph& g);

  // Writes the value to `out` and answers true, or answers false (out
  // untouched) when the general evaluator must compute it.
  bool eval(const Row& row, ZelkValue& out) const;
  // For a property read: the stored value in place (Null when absent),
  // borrowed from the graph. Nothing for a variable, or when the general
  // evaluator must compute the value.
  std::optional<store::ValueRef> peek(const Row& row) const;

  VarId var() const noexcept { return var_; }
  // The property key read, or null for the variable itself.
  const ResolvedName* key() const noexcept { return key_ ? &*key_ : nullptr; }

 private:
  FastValue(const store::InMemoryGraph& g, VarId var, std::optional<ResolvedName> key)
      : graph_(&g), var_(var), key_(std::move(key)) {}

  const store::InMemoryGraph* graph_;
  VarId var_;
  std::optional<ResolvedName> key_;  // none: the variable itself
};

// Property reads of one node variable taken from the node's record
// together, in one walk of its property list. For a row binding the
// variable to a live node, field i is what values[i].peek() reads. Keys
// are resolved once: only for a graph that does not change while the
// fields are used. Reads are fastest in ascending node id.
class NodeFields {
 public:
  // The fields of `values`, or nothing unless every one reads a property of
  // `var`.
  static std::optional<NodeFields> compile(VarId var, std::span<const FastValue* const> values,
                                           const store::InMemoryGraph& g);

  std::size_t size() const noexcept { return keys_.size(); }
  // The stored values (Null when absent) of node `id` into out[0, size()),
  // borrowed from the graph (or from a column these fields hold); all Null
  // when the node is gone, as its properties read through a row.
  void read(std::uint64_t id, store::ValueRef* out) const { read_first(id, size(), out); }
  // The same for the first `count` fields only (out[0, count)): the walk
  // of the record stops once they are met.
  void read_first(std::uint64_t id, std::size_t count, store::ValueRef* out) const {
    // The common case inline: a node of the chunk of slots last checked,
    // which every column read; neither the node's slot nor its record is
    // touched.
    if (count <= columned_ && (id >> NodeColumn::kChunkBits) == fresh_chunk_) {
      const std::uint64_t need =
          count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      if ((fresh_ & need) == need) {
        std::size_t i = 0;
        while (i < count && columns_[i]->value(id, out[i])) ++i;
        if (i == count) return;
      }
    }
    read_first_checked(id, count, out);
  }
  // read_first after checking the node's chunk of slots against the
  // columns, then each column against the node's record.
  void read_first_checked(std::uint64_t id, std::size_t count, store::ValueRef* out) const;
  // Takes fields [0, count) from node columns (scan/node_column.hpp) where
  // the cache has or builds one: a field's value then comes from the
  // column when it holds the node's very record, else from the record.
  // Only for a scan over many nodes of a graph that does not change while
  // it runs. Strings read from a column borrow the column's text, which
  // lives as long as these fields.
  void use_columns(std::size_t count);
  // Field i of node `id`, whose record is `blob` (null: the node is gone),
  // from its column: true with *out set, or false (out untouched).
  bool column_read(std::size_t i, std::uint64_t id, const store::Blob* blob,
                   store::ValueRef* out) const {
    return i < columns_.size() && columns_[i] != nullptr && blob != nullptr &&
           columns_[i]->get(id, *blob, *out);
  }
  // The same without the record: true when field i's column read the very
  // chunk of slots holding node `id` and has an entry for it.
  bool column_value(std::size_t i, std::uint64_t id, store::ValueRef* out) const {
    return i < 64 && ((fresh_columns(id) >> i) & 1) != 0 && columns_[i]->value(id, *out);
  }
  // Bit i set: field i has a column that read the graph's chunk of slots
  // holding node `id`. Checked once per chunk (ids in ascending order).
  std::uint64_t fresh_columns(std::uint64_t id) const {
    if ((id >> NodeColumn::kChunkBits) != fresh_chunk_) check_chunk(id);
    return fresh_;
  }
  // Field i's column, or null.
  const NodeColumn* column(std::size_t i) const noexcept {
    return i < columns_.size() ? columns_[i].get() : nullptr;
  }
  // The node's record (null when the node is gone), through the same cache
  // of slots.
  const store::Blob* record(std::uint64_t id) const { return cursor_.get(id); }
  // read_first over a record found with record() (null: all Null).
  void read_first_of(const store::Blob* blob, std::size_t count, store::ValueRef* out) const {
    if (blob != nullptr) {
      // One field (the first sort key of a top-k gate) by the shorter walk.
      if (count == 1) {
        store::read_node_field(blob->bytes(), keys_[0], out);
      } else {
        store::read_node_fields(blob->bytes(), std::span(keys_).first(count), out);
      }
      return;
    }
    std::fill(out, out + count, store::ValueRef());
  }

 private:
  friend class FastPredicate;
  explicit NodeFields(const store::InMemoryGraph& g) : graph_(&g), cursor_(g) {}
  const store::InMemoryGraph* graph_;
  // Finds the records; a cache of the last chunk of slots read, so the
  // fields are read by one thread at a time.
  mutable store::NodeBlobCursor cursor_;
  std::vector<std::uint32_t> keys_;  // kUnknownKey: a name the graph lacks
  // A column per field (null: none); the first columned_ fields all have one.
  std::vector<std::shared_ptr<const NodeColumn>> columns_;
  std::size_t columned_ = 0;
  // Works fresh_ out for the chunk of slots holding node `id`.
  void check_chunk(std::uint64_t id) const;
  // The chunk of slots fresh_ was worked out for (fresh_columns).
  mutable std::uint64_t fresh_chunk_ = ~std::uint64_t{0};
  mutable std::uint64_t fresh_ = 0;
};

class FastPredicate {
 public:
  enum class Truth : std::uint8_t { False, True, Null, Generic };

  // The compiled form, or nothing when any part has another shape. With
  // `graph_fixed` (the graph does not change while the form is used) a
  // label that every node carries is tested without reading the node.
  static std::optional<FastPredicate> compile(const ResolvedExpr& expr, const EvalContext& ctx,
                                              bool graph_fixed = false);

  FastPredicate(FastPredicate&&) noexcept;
  FastPredicate& operator=(FastPredicate&&) noexcept;
  ~FastPredicate();

  Truth eval(const Row& row) const;
  // Whether the predicate is True for every row that binds `var` to a live
  // node: label tests of `var` alone (joined by AND), each of a label that
  // every node carries (compiled with `graph_fixed`).
  bool true_for_every_live_node(VarId var) const noexcept;
  // The same answer as compiling `expr` with `graph_fixed` and asking
  // true_for_every_live_node(var), read off the expression without
  // building the compiled form: a plan runs it once per statement.
  static bool label_tests_pass_every_live_node(const ResolvedExpr& expr, VarId var,
                                               const EvalContext& ctx, bool graph_fixed);
  // Declares that every row given to eval binds `var` to a live node (the
  // target of an expansion): a test of a label that every node carries then
  // answers True without reading the node's slot.
  void assume_live(VarId var) noexcept;

  // Prepares eval_node_id for rows that bind `var` to a node and nothing
  // else; answers whether it can answer them. Only for a graph that does
  // not change while the form is used (property keys are resolved once).
  bool take_nodes(VarId var);
  // What eval answers for a row binding only the variable given to
  // take_nodes, to node `id`: every property of the node that the
  // predicate compares is read in one walk of its record, found once.
  Truth eval_node_id(std::uint64_t id) const;

  struct Node;

 private:
  FastPredicate() = default;
  Truth eval_node(const Row& row, std::size_t at) const;
  // The node road (take_nodes): the node and its record; each compared
  // property is read when a comparison first needs it, by walking the
  // record on from the last property read.
  struct NodeRead {
    std::uint64_t id;
    const store::Blob* blob;  // once found
    bool found;    // blob is the node's record (null: the node is gone)
    bool started;  // the reader walks the record (fields not in columns)
  };
  // The node's record, found on first need: a node whose compared fields
  // all come from columns that read its chunk of slots is never looked up.
  const store::Blob* record_of(NodeRead& node) const;
  Truth eval_node_read(NodeRead& node, std::size_t at) const;

  const store::InMemoryGraph* graph_ = nullptr;
  std::vector<Node> nodes_;  // children before parents: the root is last
  struct NodeRoad {
    VarId var;
    NodeFields fields;
    mutable std::vector<store::ValueRef> values;
    mutable store::NodeFieldReader reader;
  };
  std::optional<NodeRoad> node_road_;
};

}  // namespace zelk::executor
