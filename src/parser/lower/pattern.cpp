// Pattern lowering: patterns and their parts, node chains, parenthesized and
// shortest-path elements, node and relationship patterns with their labels,
// types, property maps and variable-length ranges.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "parser/lower/query_internal.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

// Where the blanks and comments that the grammar skips between tokens end,
// from `at` on: spaces, tabs, line breaks, /* ... */ (closed by the first
// "*/"; without one it is no comment) and // up to the line feed.
std::size_t blank_end(std::string_view text, std::size_t at) {
  // Each pass consumes one blank character or one whole comment, so any mix of them is skipped in
  // a single call. When nothing skippable stands at `at`, the offset comes back unchanged.
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    // The length test comes first because the next byte is read to tell the two comment forms
    // apart; a slash that ends the text falls through and is returned as the end of the blanks.
    if (c == '/' && at + 1 < text.size()) {
      if (text[at + 1] == '*') {
        const std::size_t close = text.find("*/", at + 2);
        if (close == std::string_view::npos) return at;
        at = close + 2;
        continue;
      }
      if (text[at + 1] == '/') {
        const std::size_t lf = text.find('\n', at + 2);
        // Stops on the line feed, not after it; the next pass then skips it as an ordinary blank.
        at = lf == std::string_view::npos ? text.size() : lf;
        continue;
      }
    }
    return at;
  }
  return at;
}

// A range bound: decimal digits only (one leading plus sign is accepted),
// within the unsigned 64-bit range. `0x10` is not a bound; `010` is ten.
std::optional<std::uint64_t> read_bound(std::string_view digits) {
  // Only one sign is removed: `+5` becomes `5`, while `++5` keeps a plus that fails the digit test
  // below. A plus with nothing after it leaves an empty text, which the next check rejects.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, digit 5 gives a limit of 1844674407370955161 and passes as the
    // largest 64-bit number; digit 6 gives a limit of 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One bound of a range: absent when nothing was written, the literal's value,
// or "invalid range {name}" when the literal is no decimal number in range
// or something else stands where the bound is.
Lowered<std::optional<std::uint64_t>> range_bound(std::optional<Node> literal, bool stray, const char* name,
                                                  Node range) {
  // Tested before the literal, so a bound with something extra beside it fails even when the
  // number itself is readable.
  if (stray) return fail(std::string("invalid range ") + name, range);
  // An unwritten bound is a success that holds an empty optional, which callers must keep apart
  // from the error state of the outer result.
  if (!literal) return std::optional<std::uint64_t>{};
  const std::optional<std::uint64_t> value = read_bound(literal->text());
  if (!value) return fail(std::string("invalid range ") + name, range);
  return value;
}

// Every part is optional here: a node without any known child still yields a detail, with only its
// span filled in.
Lowered<ast::RelationshipDetail> lower_relationship_detail(Node node) {
  ast::RelationshipDetail detail;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: {
        auto lowered = lower_variable(child);
        if (!lowered) return forward(lowered);
        detail.variable = std::move(*lowered);
        break;
      }
      case Rule::relationship_types: {
        // The names are gathered in a local list and assigned as a whole, so a second
        // `relationship_types` child replaces the first list and does not extend it.
        ast::TypeList types;
        for (Node name : child.children()) {
          if (name.rule() != Rule::rel_type_name) continue;
          auto lowered = lower_label_or_type_name(name);
          if (!lowered) return forward(lowered);
          types.push_back(std::move(*lowered));
        }
        detail.types = std::move(types);
        break;
      }
      case Rule::range_literal: {
        auto lowered = lower_range_literal(child);
        if (!lowered) return forward(lowered);
        detail.range = *lowered;
        break;
      }
      case Rule::properties: {
        auto lowered = lower_properties(child);
        if (!lowered) return forward(lowered);
        detail.properties = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  detail.span = node_span(node);
  return detail;
}

Lowered<ast::RelationshipPattern> lower_relationship_pattern(Node node) {
  bool left = false;
  bool right = false;
  // Stays empty when the node has no `relationship_detail` child, which keeps that case distinct
  // from a detail whose fields are all empty.
  std::optional<ast::RelationshipDetail> detail;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::left_arrow:
        left = true;
        break;
      case Rule::right_arrow:
        right = true;
        break;
      case Rule::relationship_detail: {
        auto lowered = lower_relationship_detail(child);
        if (!lowered) return forward(lowered);
        detail = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  // Equal flags cover two cases, no arrow and an arrow at both ends, so `--` and `<-->` both
  // become Undirected. Once the flags differ, `left` alone decides the side.
  const ast::Direction direction = left == right ? ast::Direction::Undirected
                                   : left        ? ast::Direction::Left
                                                 : ast::Direction::Right;
  return ast::RelationshipPattern{direction, std::move(detail), node_span(node)};
}

// The nested elements are built in their own allocations, off the stack;
// their empty records are made outside the frames of the nesting functions,
// whose temporaries would otherwise take stack at every level.
[[gnu::noinline]] ast::PatternElement::Parenthesized& start_parenthesized(Node node, ast::PatternElement& out) {
  // Emplacing discards whatever `out` held before. The returned reference points into `out.node`,
  // so it is usable only while `out` lives and keeps this alternative.
  return out.node.emplace<ast::PatternElement::Parenthesized>(ast::PatternElement{}, node_span(node));
}

[[gnu::noinline]] ast::PatternElement::ShortestPath& start_shortest_path(Node node, ast::PatternElement& out) {
  return out.node.emplace<ast::PatternElement::ShortestPath>(false, ast::PatternElement{}, node_span(node));
}

// Does not ask `nesting_allowed` itself; the check happens in `lower_pattern_element`, which it
// calls for the inner element.
Lowered<void> lower_shortest_path(Node node, ast::PatternElement& out) {
  auto& path = start_shortest_path(node, out);
  // An empty element exists from the start, so `path.element` cannot show whether a child was
  // lowered. This flag records it for the check at the end.
  bool element = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::SHORTEST_PATH:
        path.all = false;
        break;
      case Rule::ALL_SHORTEST_PATHS:
        path.all = true;
        break;
      case Rule::pattern_element: {
        *path.element = ast::PatternElement{};
        // Builds straight into the element's own allocation, so only a reference travels down the
        // nesting.
        auto lowered = lower_pattern_element(child, *path.element);
        if (!lowered) return forward(lowered);
        element = true;
        break;
      }
      default:
        break;
    }
  }
  if (!element) return fail("expected pattern element in shortestPath", node);
  return {};
}

// A head node and the steps after it.
[[gnu::noinline]] Lowered<void> lower_node_chain(Node node, ast::PatternElement& out) {
  // Relies on the caller: `lower_pattern_element` has already made sure that child 0 exists and is
  // a `node_pattern`.
  auto head = lower_node_pattern(node.child(0));
  if (!head) return forward(head);
  ast::PatternElement::NodeChain chain{std::move(*head), {}, node_span(node)};
  // Counts the same rule that the loop below accepts, so the list is allocated once at its final
  // size.
  chain.chain.reserve(node.count_children(Rule::pattern_element_chain));
  for (std::size_t i = 1; i < node.child_count(); ++i) {
    const Node child = node.child(i);
    if (child.rule() != Rule::pattern_element_chain) continue;
    auto step = lower_pattern_element_chain(child);
    if (!step) return forward(step);
    chain.chain.push_back(std::move(*step));
  }
  // `out` is written only after every step has succeeded; a failure above leaves it as it was.
  out = std::move(chain);
  return {};
}

}  // namespace

// A node without `pattern_part` children gives an empty parts list, not an error; missing elements
// are reported one level down, by `lower_pattern_part`.
Lowered<ast::Pattern> lower_pattern(Node node) {
  ast::Pattern pattern;
  pattern.parts.reserve(node.count_children(Rule::pattern_part));
  for (Node child : node.children()) {
    if (child.rule() != Rule::pattern_part) continue;
    auto part = lower_pattern_part(child);
    if (!part) return forward(part);
    pattern.parts.push_back(std::move(*part));
  }
  pattern.span = node_span(node);
  return pattern;
}

Lowered<ast::PatternPart> lower_pattern_part(Node node) {
  ast::PatternPart part;
  // Set only after an element has been lowered successfully. `part.element` is a plain value that
  // exists from the start, so it cannot tell by itself whether anything was written.
  bool element = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: {
        auto lowered = lower_variable(child);
        if (!lowered) return forward(lowered);
        part.binding = std::move(*lowered);
        break;
      }
      case Rule::pattern_element: {
        // Cleared first because the element is filled in place, and a repeated child must not
        // build on what an earlier one left.
        part.element = ast::PatternElement{};
        auto lowered = lower_pattern_element(child, part.element);
        if (!lowered) return forward(lowered);
        element = true;
        break;
      }
      case Rule::anonymous_pattern_part:
        // The wrapper adds no level to the result: its element or shortest path goes directly into
        // `part.element`, just as an unwrapped one does.
        for (Node inner : child.children()) {
          Lowered<void> lowered;
          if (inner.rule() == Rule::pattern_element) {
            part.element = ast::PatternElement{};
            lowered = lower_pattern_element(inner, part.element);
          } else if (inner.rule() == Rule::shortest_path_pattern) {
            part.element = ast::PatternElement{};
            lowered = lower_shortest_path(inner, part.element);
          } else {
            // Moves on to the next inner child, past the error check and the flag below, so a
            // child of another rule does not count as an element.
            continue;
          }
          if (!lowered) return forward(lowered);
          element = true;
        }
        break;
      default:
        break;
    }
  }
  if (!element) return fail("expected pattern element", node);
  part.span = node_span(node);
  return part;
}

// The form that returns a value, for callers without a record of their own. It also takes a
// `shortest_path_pattern` node, which the two-argument form rejects or misreads as it looks only
// at child 0.
Lowered<ast::PatternElement> lower_pattern_element(Node node) {
  ast::PatternElement element;
  auto lowered = node.rule() == Rule::shortest_path_pattern ? lower_shortest_path(node, element)
                                                             : lower_pattern_element(node, element);
  if (!lowered) return forward(lowered);
  return element;
}

Lowered<void> lower_pattern_element(Node node, ast::PatternElement& out) {
  // Comes before any work, because the parenthesized case below calls this same function again. At
  // the limit the statement fails with a nesting error and the stack is not overrun.
  if (!nesting_allowed()) return std::unexpected(nesting_error(node));
  if (!node.has_children()) return fail("expected pattern element", node);
  const Node first = node.child(0);
  if (first.rule() == Rule::pattern_element) {
    // Only child 0 is followed here. For `((a)-->(b))` the outer level becomes a Parenthesized
    // record, and the recursive call writes the node chain into the element inside it.
    return lower_pattern_element(first, *start_parenthesized(node, out).element);
  }
  if (first.rule() != Rule::node_pattern) return std::unexpected(unexpected_rule("pattern_element", first));
  return lower_node_chain(node, out);
}

Lowered<ast::PatternElementChain> lower_pattern_element_chain(Node node) {
  // Both halves are collected in optionals, so the checks after the loop work whatever the order
  // of the children.
  std::optional<ast::RelationshipPattern> relationship;
  std::optional<ast::NodePattern> target;
  for (Node child : node.children()) {
    if (child.rule() == Rule::node_pattern) {
      auto lowered = lower_node_pattern(child);
      if (!lowered) return forward(lowered);
      target = std::move(*lowered);
    } else if (child.rule() == Rule::relationship_pattern) {
      auto lowered = lower_relationship_pattern(child);
      if (!lowered) return forward(lowered);
      relationship = std::move(*lowered);
    }
  }
  // Checked before the target, so a step that lacks both is reported as lacking its relationship.
  if (!relationship) return fail("expected relationship pattern", node);
  if (!target) return fail("expected node pattern", node);
  return ast::PatternElementChain{std::move(*relationship), std::move(*target), node_span(node)};
}

// Has no required part: a node without variable, labels or properties is lowered successfully,
// with just its span set.
Lowered<ast::NodePattern> lower_node_pattern(Node node) {
  ast::NodePattern pattern;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: {
        auto lowered = lower_variable(child);
        if (!lowered) return forward(lowered);
        pattern.variable = std::move(*lowered);
        break;
      }
      case Rule::node_labels: {
        auto lowered = lower_node_labels(child);
        if (!lowered) return forward(lowered);
        pattern.labels = std::move(*lowered);
        break;
      }
      case Rule::properties: {
        auto lowered = lower_properties(child);
        if (!lowered) return forward(lowered);
        pattern.properties = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  pattern.span = node_span(node);
  return pattern;
}

Lowered<ast::LabelGroups> lower_node_labels(Node node) {
  // One group is made per `node_label_set`, with its names in written order. Sets of one and two
  // names give two groups of sizes 1 and 2; they are not merged into one list.
  ast::LabelGroups groups;
  for (Node set : node.children()) {
    if (set.rule() != Rule::node_label_set) continue;
    ast::LabelGroup group;
    for (Node name : set.children()) {
      if (name.rule() != Rule::label_name) continue;
      auto lowered = lower_label_or_type_name(name);
      if (!lowered) return forward(lowered);
      group.push_back(std::move(*lowered));
    }
    // A group is never empty: one without names is dropped.
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

// The properties are either a literal map or a parameter; both become one expression, so callers
// need not tell them apart.
Lowered<ast::Expr> lower_properties(Node node) {
  auto inner = single_inner(node);
  if (!inner) return forward(inner);
  switch (inner->rule()) {
    case Rule::map_literal:
      return lower_map_literal(*inner);
    case Rule::parameter:
      return lower_parameter(*inner);
    default:
      return std::unexpected(unexpected_rule("properties", *inner));
  }
}

// The range is `*`, an optional lower bound, and an optional ".." with an
// optional upper bound. The bounds are the `integer_literal` children; the
// ".." makes no node, so the text between the tokens tells whether a lone
// number stands before or after it. Blanks and comments between the tokens
// are skipped as the grammar skips them, so `*2 /* c */` is the bound 2.
Lowered<ast::RangeLiteral> lower_range_literal(Node node) {
  const std::string_view text = node.text();
  // Node positions count from the start of the statement, while `at` counts from the start of this
  // text. For `*1..3` starting at 12, the first literal starts at 13, which is `base` plus 1.
  const std::size_t base = node.start();
  std::optional<Node> lower;
  std::optional<Node> upper;
  bool dots = false;
  // Anything other than `*`, a bound and ".." where the lower (upper) bound
  // stands; only a tree the grammar cannot make holds it.
  bool stray_lower = false;
  bool stray_upper = false;
  const peg::NodeChildren children = node.children();
  auto next_literal = children.begin();
  // Keeps the iterator on an `integer_literal` or at the end, so the loop can compare positions
  // without looking at other kinds of children.
  auto skip_to_literal = [&] {
    while (next_literal != children.end() && (*next_literal).rule() != Rule::integer_literal) ++next_literal;
  };
  skip_to_literal();
  std::size_t at = 0;
  bool first_token = true;
  // Every branch moves `at` forward by at least one byte, so the loop ends. For `*1..3` the tokens
  // are met at offsets 0, 1, 2 and 4.
  while ((at = blank_end(text, at)) < text.size()) {
    // Picks the side that an unexpected token spoils: the lower bound until ".." is seen, the
    // upper bound after it.
    bool& stray = dots ? stray_upper : stray_lower;
    // The literal must start exactly at the current offset. The test on its end rules out an empty
    // literal, which would leave `at` where it is and loop forever.
    if (next_literal != children.end() && (*next_literal).start() == base + at && (*next_literal).end() > base + at) {
      std::optional<Node>& bound = dots ? upper : lower;
      // A second number on the same side, as in `*1 2`, makes that bound invalid, although the
      // later literal is still stored.
      if (bound) stray = true;
      bound = *next_literal;
      at = (*next_literal).end() - base;
      ++next_literal;
      skip_to_literal();
    } else if (!dots && text.compare(at, 2, "..") == 0) {
      // Accepted once: with `dots` already set, another ".." falls to the last branch and spoils
      // the upper bound.
      dots = true;
      at += 2;
    } else if (first_token && text[at] == '*') {
      // Counts only as the very first token, so in `**` the second star is stray.
      ++at;
    } else {
      // Unknown text is passed over one byte at a time and the error is raised after the loop,
      // when it is known whether the range has dots and so which name the message uses.
      stray = true;
      ++at;
    }
    first_token = false;
  }
  ast::RangeLiteral range{std::nullopt, std::nullopt, node_span(node)};
  // A lone number is both ends: `*2` gives start 2 and end 2. A bare `*` has no literal, so both
  // ends stay absent.
  if (!dots) {
    auto bound = range_bound(lower, stray_lower, "bound", node);
    if (!bound) return forward(bound);
    range.start = *bound;
    range.end = *bound;
    return range;
  }
  // With dots the sides are independent: `*2..` gives start 2 and no end, `*..3` no start and end
  // 3. The start is checked first, so its error wins when both are bad.
  auto start = range_bound(lower, stray_lower, "start", node);
  if (!start) return forward(start);
  auto end = range_bound(upper, stray_upper, "end", node);
  if (!end) return forward(end);
  range.start = *start;
  range.end = *end;
  return range;
}

}  // namespace zelk::parser
