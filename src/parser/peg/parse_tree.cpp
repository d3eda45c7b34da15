/*
 * Searches, counts and prints the nodes of a finished parse tree. Child lookups scan one level in
 * input order, while the node count and the listing walk a whole subtree with an explicit stack,
 * so tree depth costs heap rather than call stack.
 */
#include "parser/peg/parse_tree.hpp"

#include <utility>

#include "util/debug_text.hpp"

namespace zelk::parser::peg {

std::optional<Node> Node::find_child(Rule rule) const {
  for (Node child : children()) {
    if (child.rule() == rule) return child;
  }
  return std::nullopt;
}

std::size_t Node::count_children(Rule rule) const {
  std::size_t count = 0;
  for (Node child : children()) count += child.rule() == rule ? 1 : 0;
  return count;
}

ParseTree::ParseTree(std::unique_ptr<TreeData> data, std::uint32_t root) : data_(std::move(data)), root_(root) {}

std::size_t ParseTree::node_count() const {
  std::size_t count = 0;
  // Starting from the root leaves out abandoned nodes, which the size of the node list would
  // include. Visiting order does not affect the count.
  std::vector<Node> stack{root()};
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    ++count;
    for (Node child : node.children()) stack.push_back(child);
  }
  return count;
}

namespace {

void dump_line(std::string& out, Node node, std::size_t depth) {
  out.append(depth * 2, ' ');
  out += node.rule_name();
  out += ' ';
  out += std::to_string(node.start());
  out += "..";
  out += std::to_string(node.end());
  // Only childless nodes show their text; a parent's span would repeat its descendants' text.
  if (!node.has_children()) {
    out += ' ';
    out += util::debug_quote(node.text());
  }
  out += '\n';
}

// Pre-order with an explicit stack: trees of deeply nested statements are
// tens of thousands of nodes deep.
void dump_into(std::string& out, Node root) {
  struct Item {
    Node node;
    std::size_t depth;
  };
  std::vector<Item> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    dump_line(out, item.node, item.depth);
    NodeChildren children = item.node.children();
    // Pushed last to first, so the first child is popped next and the listing keeps input order.
    for (std::size_t i = children.size(); i > 0; --i) stack.push_back({children[i - 1], item.depth + 1});
  }
}

}  // namespace

std::string dump_node(Node node) {
  std::string out;
  dump_into(out, node);
  return out;
}

std::string ParseTree::dump() const { return dump_node(root()); }

}  // namespace zelk::parser::peg
