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
// `text()` is what they matched, in the letter case of the input.
//
// The tree borrows the statement text: the text must outlive the tree and
// every `Node` taken from it. A `Node` is a small value (two pointers and an
// index) that stays valid while its tree lives, also when the tree is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/peg/rule.hpp"

namespace zelk::parser::peg {

// One node as stored. Children of a node are stored next to each other:
// records[first_child .. first_child + child_count).
struct NodeRecord {
  Rule rule = Rule::EOI;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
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
    iterator(const NodeRecord* records, const char* text, std::uint32_t index)
        : records_(records), text_(text), index_(index) {}
    Node operator*() const;
    Node operator[](difference_type n) const;
    iterator& operator++() { ++index_; return *this; }
    iterator operator++(int) { iterator copy = *this; ++index_; return copy; }
    iterator& operator--() { --index_; return *this; }
    iterator operator--(int) { iterator copy = *this; --index_; return copy; }
    iterator& operator+=(difference_type n) { index_ = static_cast<std::uint32_t>(index_ + n); return *this; }
    iterator& operator-=(difference_type n) { index_ = static_cast<std::uint32_t>(index_ - n); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    const NodeRecord* records_ = nullptr;
    const char* text_ = nullptr;
    std::uint32_t index_ = 0;
  };

  NodeChildren(const NodeRecord* records, const char* text, std::uint32_t first, std::uint32_t count)
      : records_(records), text_(text), first_(first), count_(count) {}
  iterator begin() const { return {records_, text_, first_}; }
  iterator end() const { return {records_, text_, first_ + count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Node operator[](std::size_t i) const;

 private:
  const NodeRecord* records_;
  const char* text_;
  std::uint32_t first_;
  std::uint32_t count_;
};

class Node {
 public:
  Node(const NodeRecord* records, const char* text, std::uint32_t index)
      : records_(records), text_(text), index_(index) {}

  Rule rule() const { return record().rule; }
  std::string_view rule_name() const { return peg::rule_name(record().rule); }
  // Byte offsets into the statement text; `end` is exclusive.
  std::size_t start() const { return record().start; }
  std::size_t end() const { return record().end; }
  // The statement text between start and end.
  std::string_view text() const {
    return {text_ + record().start, static_cast<std::size_t>(record().end - record().start)};
  }

  std::size_t child_count() const { return record().child_count; }
  bool has_children() const { return record().child_count != 0; }
  // The i-th child; i must be below child_count().
  Node child(std::size_t i) const {
    return {records_, text_, static_cast<std::uint32_t>(record().first_child + i)};
  }
  NodeChildren children() const {
    return {records_, text_, record().first_child, record().child_count};
  }
  // The first child made by `rule`, if any.
  std::optional<Node> find_child(Rule rule) const;

  // Position of the node in its tree's storage (the root is 0).
  std::uint32_t index() const { return index_; }
  friend bool operator==(const Node& a, const Node& b) {
    return a.records_ == b.records_ && a.index_ == b.index_;
  }

 private:
  const NodeRecord& record() const { return records_[index_]; }

  const NodeRecord* records_;
  const char* text_;
  std::uint32_t index_;
};

inline Node NodeChildren::iterator::operator*() const { return {records_, text_, index_}; }
inline Node NodeChildren::iterator::operator[](difference_type n) const {
  return {records_, text_, static_cast<std::uint32_t>(index_ + n)};
}
inline Node NodeChildren::operator[](std::size_t i) const {
  return {records_, text_, static_cast<std::uint32_t>(first_ + i)};
}

class ParseTree {
 public:
  // `records` holds the root at index 0 and the children of every node next
  // to each other; the parser builds it. `text` must outlive the tree.
  ParseTree(std::string_view text, std::vector<NodeRecord> records);

  Node root() const { return {records_.data(), text_.data(), 0}; }
  std::string_view text() const { return text_; }
  std::size_t node_count() const { return records_.size(); }

  // An indented listing, one node per line: the rule name, its span as
  // "start..end" and, for nodes without children, their text in quotes.
  // For tests and debugging.
  std::string dump() const;

 private:
  std::string_view text_;
  std::vector<NodeRecord> records_;
};

// The same listing for the subtree under `node`.
std::string dump_node(Node node);

}  // namespace zelk::parser::peg
