// The parse tree of one statement: what the grammar recognised, as nodes that
// each carry the rule that made them, a byte span into the statement text and
// their child nodes in input order.
//
// A lowering pass walks it from `ParseTree::root()` (the `query` node):
//
//   for (peg::Node child : node.children()) {
//     switch (child.rule()) {
//       case Rule::match_clause: ...; break;
//       default: break;            // keywords and separators
//     }
//   }
//
// Silent rules and the implicit whitespace make no nodes; atomic rules
// (keywords, names, numbers, strings) make nodes without children whose
// `text()` is what they matched, in the letter case of the input. An
// operator level of the expression grammar (or_expression down to
// postfix_expression) that holds its operand alone makes no node either:
// the operand stands in its place, so a walk over expressions meets any
// of those levels, or the operand itself, below an `expression` node.
//
// The tree borrows the statement text: the text must outlive the tree and
// every `Node` taken from it. A `Node` is a small value (a pointer and an
// index) that stays valid while its tree lives, also when the tree is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/peg/chunk_list.hpp"
#include "parser/peg/rule.hpp"

namespace zelk::parser::peg {

// One node as stored: its children are kids[first_child .. first_child +
// child_count) of the tree's child list, as node indices.
struct NodeRecord {
  Rule rule = Rule::EOI;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
};

// The storage of a tree. The node list may hold nodes that are not reachable
// from the root (the parser's abandoned attempts); they are never visited.
struct TreeData {
  std::string_view text;
  ChunkList<NodeRecord> nodes;
  ChunkList<std::uint32_t> kids;
};

class Node;

// The children of a node, as a random-access range of `Node` values.
class NodeChildren {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Node;

    iterator() = default;
    iterator(const TreeData* tree, std::uint32_t slot) : tree_(tree), slot_(slot) {}
    Node operator*() const;
    Node operator[](difference_type n) const;
    iterator& operator++() { ++slot_; return *this; }
    iterator operator++(int) { iterator copy = *this; ++slot_; return copy; }
    iterator& operator--() { --slot_; return *this; }
    iterator operator--(int) { iterator copy = *this; --slot_; return copy; }
    iterator& operator+=(difference_type n) { slot_ = static_cast<std::uint32_t>(slot_ + n); return *this; }
    iterator& operator-=(difference_type n) { slot_ = static_cast<std::uint32_t>(slot_ - n); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.slot_) - static_cast<difference_type>(b.slot_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.slot_ == b.slot_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.slot_ <=> b.slot_; }

   private:
    const TreeData* tree_ = nullptr;
    std::uint32_t slot_ = 0;  // into TreeData::kids
  };

  NodeChildren(const TreeData* tree, std::uint32_t first, std::uint32_t count)
      : tree_(tree), first_(first), count_(count) {}
  iterator begin() const { return {tree_, first_}; }
  iterator end() const { return {tree_, first_ + count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Node operator[](std::size_t i) const;

 private:
  const TreeData* tree_;
  std::uint32_t first_;
  std::uint32_t count_;
};

class Node {
 public:
  Node(const TreeData* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  Rule rule() const { return record().rule; }
  std::string_view rule_name() const { return peg::rule_name(record().rule); }
  // Byte offsets into the statement text; `end` is exclusive.
  std::size_t start() const { return record().start; }
  std::size_t end() const { return record().end; }
  // The statement text between start and end.
  std::string_view text() const { return tree_->text.substr(record().start, record().end - record().start); }
  // The whole statement text the node's tree was read from.
  std::string_view tree_text() const { return tree_->text; }

  std::size_t child_count() const { return record().child_count; }
  bool has_children() const { return record().child_count != 0; }
  // The i-th child; i must be below child_count().
  Node child(std::size_t i) const { return {tree_, tree_->kids[record().first_child + i]}; }
  NodeChildren children() const { return {tree_, record().first_child, record().child_count}; }
  // The first child made by `rule`, if any.
  std::optional<Node> find_child(Rule rule) const;
  // How many children `rule` made (a lowering reserves room for them).
  std::size_t count_children(Rule rule) const;

  friend bool operator==(const Node& a, const Node& b) { return a.tree_ == b.tree_ && a.index_ == b.index_; }

 private:
  const NodeRecord& record() const { return tree_->nodes[index_]; }

  const TreeData* tree_;
  std::uint32_t index_;
};

inline Node NodeChildren::iterator::operator*() const { return {tree_, tree_->kids[slot_]}; }
inline Node NodeChildren::iterator::operator[](difference_type n) const {
  return {tree_, tree_->kids[static_cast<std::size_t>(slot_ + n)]};
}
inline Node NodeChildren::operator[](std::size_t i) const { return {tree_, tree_->kids[first_ + i]}; }

class ParseTree {
 public:
  // `data` holds the nodes; `root` is the index of the root node in it.
  // The parser builds it; `data->text` must outlive the tree.
  ParseTree(std::unique_ptr<TreeData> data, std::uint32_t root);

  Node root() const { return {data_.get(), root_}; }
  std::string_view text() const { return data_->text; }
  // The number of nodes reachable from the root.
  std::size_t node_count() const;

  // An indented listing, one node per line: the rule name, its span as
  // "start..end" and, for nodes without children, their text in quotes.
  // For tests and debugging.
  std::string dump() const;

 private:
  std::unique_ptr<const TreeData> data_;
  std::uint32_t root_;
};

// The same listing for the subtree under `node`.
std::string dump_node(Node node);

}  // namespace zelk::parser::peg
