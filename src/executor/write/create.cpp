// CREATE: the operator and the creation of one pattern part for one row.
//
// A pattern part is settled left to right: each node pattern reuses the
// node its variable already binds or creates one; each relationship is
// created after the node it leads to, from the previous node to that node
// (the other way round for <-). A relationship variable that already binds a
// relationship between the same two nodes in the same direction reuses it.
// The path variable, when there is one, binds the nodes and relationships
// of the part in pattern order.
#include <utility>

#include "executor/read/label_scan.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;
using analyzer::ResolvedRel;

RowsResult exec_create(MutableExecutor& ex, const PhysicalPlan& plan, const CreateExec& op) {
  auto rows = ex.execute_node(plan, op.input);
  if (!rows) return rows;
  for (Row& row : *rows) {
    if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
    for (const ResolvedPatternPart& part : op.pattern.parts) {
      if (auto done = ex.apply_create_pattern_part(row, part); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  return rows;
}

WriteValue<std::uint64_t> MutableExecutor::materialize_node_pattern(
    Row& row, const std::optional<VarId>& var, const LabelGroups& labels,
    const std::optional<ResolvedExpr>& properties) {
  if (var) {
    if (const ZelkValue* bound = row.get(*var)) {
      if (bound->is_node()) return bound->node_id();
      return std::unexpected(ExecutorError::with_var_found(
          ExecutorError::Kind::ExpectedNodeForCreate, bound_var_name(row, *var),
          value_kind(*bound)));
    }
  }
  const EvalContext ctx{graph_, params_};
  store::PropertyMap props;
  if (properties) {
    auto evaluated = eval_properties_expr(*properties, row, ctx);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    props = std::move(*evaluated);
  }
  std::vector<std::string> names = flatten_label_groups(labels);
  auto violation = defer_existence_ ? graph_.check_node_create_deferring_existence(names, props)
                                    : graph_.check_node_create_against_constraints(names, props);
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  auto created = graph_.try_create_node(std::move(names), std::move(props));
  if (!created) {
    if (created.error().kind == store::GraphWriteError::Kind::ValueTooDeep) {
      return std::unexpected(write_refusal(created.error()));
    }
    return std::unexpected(ExecutorError(ExecutorError::Kind::NodeCreateFailed));
  }
  const std::uint64_t id = created->id;
  touch(TouchedEntity::Kind::Node, id);
  if (var) row.insert(*var, ZelkValue::node(id));
  return id;
}

namespace {

// The relationship of one link: the bound one when it joins (start, end) as
// the pattern asks, else a new one (bound to the link's variable).
WriteValue<std::uint64_t> settle_relationship(MutableExecutor& ex, Row& row, const ResolvedRel& rel,
                                              std::uint64_t start, std::uint64_t end) {
  store::InMemoryGraph& graph = ex.graph();
  if (rel.var) {
    if (const ZelkValue* bound = row.get(*rel.var)) {
      if (!bound->is_relationship()) {
        return std::unexpected(ExecutorError::with_var_found(
            ExecutorError::Kind::ExpectedRelationshipForCreate, bound_var_name(row, *rel.var),
            value_kind(*bound)));
      }
      auto ends = graph.relationship_endpoints(bound->rel_id());
      if (ends && ends->first == start && ends->second == end) return bound->rel_id();
    }
  }
  if (rel.range) {
    return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedCreateRelationshipRange));
  }
  if (rel.types.empty() || rel.types.front().empty()) {
    return std::unexpected(ExecutorError(ExecutorError::Kind::MissingRelationshipType));
  }
  const std::string& type = rel.types.front();
  store::PropertyMap props;
  if (rel.properties) {
    auto evaluated = eval_properties_expr(*rel.properties, row, EvalContext{graph, ex.params()});
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    props = std::move(*evaluated);
  }
  auto violation = ex.defer_existence()
                       ? graph.check_relationship_create_deferring_existence(type, props)
                       : graph.check_relationship_create_against_constraints(type, props);
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  auto created = graph.create_relationship(start, end, type, std::move(props));
  if (!created) {
    if (created.error().kind == store::GraphWriteError::Kind::ValueTooDeep) {
      return std::unexpected(write_refusal(created.error()));
    }
    return std::unexpected(ExecutorError::relationship_create_failed(start, end, type));
  }
  const std::uint64_t id = created->id;
  ex.touch(TouchedEntity::Kind::Relationship, id);
  if (rel.var) row.insert(*rel.var, ZelkValue::relationship(id));
  return id;
}

}  // namespace

WriteResult MutableExecutor::apply_create_pattern_part(Row& row, const ResolvedPatternPart& part) {
  ZelkPath path;
  if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
    auto id = materialize_node_pattern(row, single->var, single->labels, single->properties);
    if (!id) return std::unexpected(std::move(id.error()));
    path.nodes.push_back(*id);
  } else if (const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>()) {
    const ResolvedNode& head = chain->head;
    auto first = materialize_node_pattern(row, head.var, head.labels, head.properties);
    if (!first) return std::unexpected(std::move(first.error()));
    std::uint64_t prev = *first;
    path.nodes.push_back(prev);
    for (const auto& link : chain->chain) {
      auto next = materialize_node_pattern(row, link.node.var, link.node.labels,
                                           link.node.properties);
      if (!next) return std::unexpected(std::move(next.error()));
      const bool leftward = link.rel.direction == analyzer::Direction::Left;
      const std::uint64_t start = leftward ? *next : prev;
      const std::uint64_t end = leftward ? prev : *next;
      auto rel = settle_relationship(*this, row, link.rel, start, end);
      if (!rel) return std::unexpected(std::move(rel.error()));
      path.rels.push_back(*rel);
      path.nodes.push_back(*next);
      prev = *next;
    }
  } else {
    // A shortest-path element describes no entities to create.
    return {};
  }
  if (part.binding) row.insert(*part.binding, ZelkValue(std::move(path)));
  return {};
}

}  // namespace zelk::executor
