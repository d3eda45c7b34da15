// DELETE and DETACH DELETE.
//
// The operator collects every node and relationship its expressions name,
// over all input rows, into one set (each entity once), validates the whole
// set before anything is deleted, and then deletes the relationships and
// then the nodes, each kind by ascending id. So DELETE a, r succeeds when r
// is a's last relationship, whatever the order written, and a failing
// DELETE changes nothing. Without DETACH a node may only go when every
// relationship attached to it goes too.
//
// delete_value (FOREACH bodies, streaming cursors) deletes at once, in the
// order met, without the validation pass.
#include <set>
#include <utility>
#include <vector>

#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

ExecutorError invalid_target(const ZelkValue& value) {
  return ExecutorError::with_found(ExecutorError::Kind::InvalidDeleteTarget, value_kind(value));
}

ExecutorError node_has_relationships(std::uint64_t id) {
  return ExecutorError::with_node_id(ExecutorError::Kind::DeleteNodeWithRelationships, id);
}

struct DeleteTargets {
  std::set<std::uint64_t> nodes;
  std::set<std::uint64_t> rels;
};

// Adds what the value names: a node, a relationship, nothing for Null, the
// items of a list (at any depth); anything else is refused.
WriteResult collect_delete_targets(const ZelkValue& value, DeleteTargets& targets) {
  std::vector<const ZelkValue*> stack{&value};
  while (!stack.empty()) {
    const ZelkValue* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case ZelkValue::Kind::Null: break;
      case ZelkValue::Kind::Node: targets.nodes.insert(v->node_id()); break;
      case ZelkValue::Kind::Relationship: targets.rels.insert(v->rel_id()); break;
      case ZelkValue::Kind::List: {
        const auto& items = v->as_list();
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
        break;
      }
      default: return std::unexpected(invalid_target(*v));
    }
  }
  return {};
}

// Every check before the first deletion.
WriteResult validate_targets(const store::InMemoryGraph& graph, const DeleteTargets& targets,
                             bool detach) {
  if (!detach) {
    for (std::uint64_t node : targets.nodes) {
      if (graph.node_blob(node) == nullptr) return std::unexpected(missing_node_delete_error(node));
      for (std::uint64_t rel : graph.relationship_ids_for_direction(node)) {
        if (!targets.rels.contains(rel)) return std::unexpected(node_has_relationships(node));
      }
    }
  }
  for (std::uint64_t rel : targets.rels) {
    if (graph.rel_blob(rel) == nullptr) {
      return std::unexpected(ExecutorError::delete_relationship_failed(rel));
    }
  }
  return {};
}

}  // namespace

RowsResult exec_delete(MutableExecutor& ex, const PhysicalPlan& plan, const DeleteExec& op) {
  auto rows = ex.execute_node(plan, op.input);
  if (!rows) return rows;
  store::InMemoryGraph& graph = ex.graph();
  const EvalContext ctx{graph, ex.params()};
  DeleteTargets targets;
  for (const Row& row : *rows) {
    if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
    for (const ResolvedExpr& expr : op.expressions) {
      auto value = eval_checked(expr, row, ctx);
      if (!value) return std::unexpected(std::move(value.error()));
      if (auto added = collect_delete_targets(*value, targets); !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
  }
  if (targets.nodes.empty() && targets.rels.empty()) return rows;
  if (auto valid = validate_targets(graph, targets, op.detach); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  for (std::uint64_t rel : targets.rels) {
    if (!graph.delete_relationship(rel)) {
      return std::unexpected(ExecutorError::delete_relationship_failed(rel));
    }
  }
  for (std::uint64_t node : targets.nodes) {
    if (op.detach) {
      graph.detach_delete_node(node);
    } else if (!graph.delete_node(node)) {
      return std::unexpected(node_has_relationships(node));
    }
  }
  return rows;
}

WriteResult MutableExecutor::delete_value(const ZelkValue& value, bool detach) {
  std::vector<const ZelkValue*> stack{&value};
  while (!stack.empty()) {
    const ZelkValue* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case ZelkValue::Kind::Null: break;
      case ZelkValue::Kind::Node: {
        const std::uint64_t id = v->node_id();
        if (detach) {
          graph_.detach_delete_node(id);
        } else if (!graph_.delete_node(id)) {
          if (graph_.node_blob(id) == nullptr) return std::unexpected(missing_node_delete_error(id));
          return std::unexpected(node_has_relationships(id));
        }
        break;
      }
      case ZelkValue::Kind::Relationship:
        if (!graph_.delete_relationship(v->rel_id())) {
          return std::unexpected(ExecutorError::delete_relationship_failed(v->rel_id()));
        }
        break;
      case ZelkValue::Kind::List: {
        const auto& items = v->as_list();
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
        break;
      }
      default: return std::unexpected(invalid_target(*v));
    }
  }
  return {};
}

}  // namespace zelk::executor
