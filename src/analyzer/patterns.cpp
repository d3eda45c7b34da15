// Pattern analysis: graph patterns of MATCH, OPTIONAL MATCH, CREATE, MERGE
// and of the subquery expressions become resolved patterns. Every node
// pattern and every bracketed relationship gets a VarId (a visible name
// keeps its own, a new name is declared in the innermost scope, an anonymous
// one takes an undeclared id); matching patterns are checked for one
// variable with two label sets; ranges and property maps are checked.
//
// Besides, a relationship written without brackets gets a hidden VarId when
// its part has a path variable or is a shortest path, so that the path can
// be built with every relationship it holds; one variable may not stand
// for a node in one place and a relationship or a path in another; and a
// path variable is always a new name.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"

namespace zelk::analyzer {
const ast::PatternElement::NodeChain& innermost_chain(const ast::PatternElement& element) {
  const ast::PatternElement* e = &element;
  while (true) {
    if (const auto* p = e->get_if<ast::PatternElement::Parenthesized>()) {
      e = p->element.get();
    } else if (const auto* s = e->get_if<ast::PatternElement::ShortestPath>()) {
      e = s->element.get();
    } else {
      return std::get<ast::PatternElement::NodeChain>(e->node);
    }
  }
}

namespace {

// "A|B:C" for the label groups [[A, B], [C]]; empty without labels.
std::string label_text(const ast::LabelGroups& groups) {
  std::string text;
  bool first_group = true;
  for (const ast::LabelGroup& group : groups) {
    if (!first_group) text += ':';
    first_group = false;
    bool first_name = true;
    for (const std::string& name : group) {
      if (!first_name) text += '|';
      first_name = false;
      text += name;
    }
  }
  return text;
}

// One node variable with two different non-empty label texts in one
// matching pattern fails with DuplicateVariable; the first such name in byte
// order is reported.
Result<void> check_label_consistency(const ast::Pattern& pattern) {
  std::map<std::string, std::vector<std::string>> texts;
  auto visit = [&](const ast::NodePattern& node) {
    if (node.variable) texts[node.variable->name].push_back(label_text(node.labels));
  };
  for (const ast::PatternPart& part : pattern.parts) {
    const ast::PatternElement::NodeChain& chain = innermost_chain(part.element);
    visit(chain.head);
    for (const ast::PatternElementChain& step : chain.chain) visit(step.node);
  }
  for (const auto& [name, list] : texts) {
    if (list.size() < 2) continue;
    std::set<std::string_view> distinct;
    for (const std::string& text : list) {
      if (!text.empty()) distinct.insert(text);
    }
    if (distinct.size() > 1) return std::unexpected(SemanticError::DuplicateVariable{name});
  }
  return {};
}

std::vector<std::vector<std::string>> copy_labels(const ast::LabelGroups& groups) {
  std::vector<std::vector<std::string>> out;
  out.reserve(groups.size());
  for (const ast::LabelGroup& group : groups) out.emplace_back(group.begin(), group.end());
  return out;
}

}  // namespace

Result<VarId> Analyzer::bind_pattern_variable(const std::string& name, PatternVarKind kind) {
  if (std::optional<VarId> id = scopes_.resolve(name)) {
    // A node or relationship already bound is matched again (a join); a
    // path variable always binds the path its part builds, so a visible name
    // there, whatever it holds, would be overwritten row by row.
    if (kind == PatternVarKind::Path) {
      return std::unexpected(SemanticError::DuplicateVariable{name});
    }
    const auto [known, added] = pattern_kinds_.try_emplace(*id, kind);
    if (!added && known->second != kind) {
      return std::unexpected(SemanticError::DuplicateVariable{name});
    }
    return *id;
  }
  const VarId id = next_var_id();
  scopes_.declare(name, id);
  pattern_kinds_.emplace(id, kind);
  return id;
}

Result<ResolvedPattern> Analyzer::analyze_pattern(const ast::Pattern& pattern,
                                                  PatternContext context) {
  if (context != PatternContext::Create) {
    if (Result<void> ok = check_label_consistency(pattern); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  ResolvedPattern out;
  out.parts.reserve(pattern.parts.size());
  for (const ast::PatternPart& part : pattern.parts) {
    Result<ResolvedPatternPart> resolved = analyze_pattern_part(part, context);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.parts.push_back(std::move(*resolved));
  }
  return out;
}

Result<ResolvedPatternPart> Analyzer::analyze_pattern_part(const ast::PatternPart& part,
                                                           PatternContext context) {
  ResolvedPatternPart out;
  if (part.binding) {
    Result<VarId> id = bind_pattern_variable(part.binding->name, PatternVarKind::Path);
    if (!id) return std::unexpected(std::move(id.error()));
    out.binding = *id;
  }
  Result<ResolvedPatternElement> element = analyze_pattern_element(part.element, context);
  if (!element) return std::unexpected(std::move(element.error()));
  out.element = std::move(*element);

  // A path holds every relationship it passes: one written without brackets
  // needs a slot of its own too. Its id comes after the element's ids.
  std::vector<ResolvedChain>* steps = nullptr;
  if (auto* shortest = out.element.get_if<ResolvedPatternElement::ShortestPath>()) {
    steps = &shortest->chain;
  } else if (auto* chain = out.element.get_if<ResolvedPatternElement::NodeChain>()) {
    if (out.binding) steps = &chain->chain;
  }
  if (steps != nullptr) {
    for (ResolvedChain& step : *steps) {
      if (!step.rel.var) step.rel.var = next_var_id();
    }
  }
  return out;
}

Result<ResolvedPatternElement> Analyzer::analyze_pattern_element(
    const ast::PatternElement& element, PatternContext context) {
  const ast::PatternElement* e = &element;
  while (const auto* p = e->get_if<ast::PatternElement::Parenthesized>()) e = p->element.get();

  if (const auto* shortest = e->get_if<ast::PatternElement::ShortestPath>()) {
    Result<ResolvedPatternElement> inner = analyze_pattern_element(*shortest->element, context);
    if (!inner) return inner;
    if (auto* chain = inner->get_if<ResolvedPatternElement::NodeChain>()) {
      return ResolvedPatternElement::ShortestPath{shortest->all, std::move(chain->head),
                                                  std::move(chain->chain)};
    }
    return inner;
  }

  const auto& chain = std::get<ast::PatternElement::NodeChain>(e->node);
  Result<ResolvedNode> head = analyze_node(chain.head, context);
  if (!head) return std::unexpected(std::move(head.error()));
  if (chain.chain.empty()) {
    return ResolvedPatternElement::Node{head->var, std::move(head->labels),
                                        std::move(head->properties)};
  }

  std::vector<ResolvedChain> steps;
  steps.reserve(chain.chain.size());
  for (const ast::PatternElementChain& step : chain.chain) {
    ResolvedRel rel;
    if (const std::optional<ast::RelationshipDetail>& detail = step.relationship.detail) {
      if (detail->variable) {
        Result<VarId> id =
            bind_pattern_variable(detail->variable->name, PatternVarKind::Relationship);
        if (!id) return std::unexpected(std::move(id.error()));
        rel.var = *id;
      } else {
        rel.var = next_var_id();
      }
      rel.types.assign(detail->types.begin(), detail->types.end());
      if (const std::optional<ast::RangeLiteral>& range = detail->range) {
        if (range->start && range->end && *range->start > *range->end) {
          return std::unexpected(SemanticError::InvalidRange{*range->start, *range->end,
                                                             range->span.start, range->span.end});
        }
      }
      if (detail->properties) {
        Result<ResolvedExpr> properties = analyze_property_map_expr(*detail->properties);
        if (!properties) return std::unexpected(std::move(properties.error()));
        rel.properties = std::move(*properties);
      }
      rel.range = detail->range;
      if (detail->variable && detail->range) list_vars_.insert(*rel.var);
    }
    rel.direction = step.relationship.direction;
    Result<ResolvedNode> node = analyze_node(step.node, context);
    if (!node) return std::unexpected(std::move(node.error()));
    steps.push_back(ResolvedChain{std::move(rel), std::move(*node)});
  }
  return ResolvedPatternElement::NodeChain{std::move(*head), std::move(steps)};
}

Result<ResolvedNode> Analyzer::analyze_node(const ast::NodePattern& node, PatternContext) {
  ResolvedNode out;
  if (node.variable) {
    Result<VarId> id = bind_pattern_variable(node.variable->name, PatternVarKind::Node);
    if (!id) return std::unexpected(std::move(id.error()));
    out.var = *id;
  } else {
    out.var = next_var_id();
  }
  out.labels = copy_labels(node.labels);
  if (node.properties) {
    Result<ResolvedExpr> properties = analyze_property_map_expr(*node.properties);
    if (!properties) return std::unexpected(std::move(properties.error()));
    out.properties = std::move(*properties);
  }
  return out;
}

Result<ResolvedExpr> Analyzer::analyze_property_map_expr(const ast::Expr& expr) {
  if (expr.is<ast::Expr::Map>() || expr.is<ast::Expr::Parameter>()) return analyze_expr(expr);
  const ast::Span span = expr.span();
  return std::unexpected(SemanticError::ExpectedPropertyMap{span.start, span.end});
}

}  // namespace zelk::analyzer
