// MERGE: find every match of one pattern part for a row, as MATCH finds
// them (one row per match, the ON MATCH actions applied to each), or create
// the pattern when nothing matches (one row, the ON CREATE actions).
//
// A Null property value in the pattern never matches a stored value, so it
// would create a node or relationship without that key on every run; it is
// refused instead, naming the key, for every node and relationship the row
// does not bind: when matching evaluates the map, and again before the
// entity would be created.
//
// A chain whose every variable is bound is searched like any other: a
// relationship bound before the clause matches only where the walk from
// the node before it in the step's direction meets it and it ends at the
// step's node; otherwise nothing matches, and MERGE refuses to make the
// relationship anew (see create.cpp). The search itself is in
// merge_search.cpp.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/write/merge_search.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedChain;
using analyzer::ResolvedMergeAction;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;

RowsResult exec_merge(MutableExecutor& ex, const PhysicalPlan& plan, const MergeExec& op,
                      bool keep) {
  return expand_input_rows(ex, plan, op.input, input_road(plan, op.input), keep,
                           [&](Row& row, std::vector<Row>* out) {
                             return ex.apply_merge(std::move(row), op.pattern_part, op.actions, out);
                           });
}

WriteResult MutableExecutor::apply_merge(Row row, const ResolvedPatternPart& part,
                                         const std::vector<ResolvedMergeAction>& actions,
                                         std::vector<Row>* out) {
  std::vector<Row> more;
  auto matches = match_merge_pattern(row, part, more);
  if (!matches) return std::unexpected(std::move(matches.error()));
  const bool matched = *matches > 0;
  if (!matched) {
    // Creation evaluates the pattern's expressions again.
    if (auto created = apply_create_pattern_part(row, part, true); !created) return created;
  }
  // The actions of the outcome, on every row of it in turn.
  auto act = [&](Row& r) -> WriteResult {
    for (const ResolvedMergeAction& action : actions) {
      if (action.on_match != matched) continue;
      if (auto done = apply_set_items(r, action.set.items); !done) return done;
    }
    return {};
  };
  if (auto done = act(row); !done) return done;
  for (Row& r : more) {
    if (auto done = act(r); !done) return done;
  }
  if (out != nullptr) {
    out->push_back(std::move(row));
    for (Row& r : more) out->push_back(std::move(r));
  }
  return {};
}

ExecutorError merge_null_property_error(const LabelGroups& labels, std::string_view key) {
  std::string text = "cannot merge the following node because of null property value for '";
  text += key;
  text += "': (";
  for (const auto& group : labels) {
    text += ':';
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) text += '|';
      text += group[i];
    }
  }
  text += labels.empty() ? "{" : " {";
  text += key;
  text += ": null})";
  return ExecutorError::runtime_error(std::move(text));
}

ExecutorError merge_null_property_error(const analyzer::ResolvedRel& rel, std::string_view key) {
  std::string text =
      "cannot merge the following relationship because of null property value for '";
  text += key;
  text += "': ()";
  text += rel.direction == analyzer::Direction::Left ? "<-[" : "-[";
  if (!rel.types.empty()) {
    text += ':';
    text += rel.types.front();
    text += ' ';
  }
  text += '{';
  text += key;
  text += ": null}]";
  text += rel.direction == analyzer::Direction::Right ? "->()" : "-()";
  return ExecutorError::runtime_error(std::move(text));
}

namespace {

// The first binding of a variable that is bound to the wrong kind, checked
// in pattern order: the head, then each link's node and relationship.
WriteResult check_bound_kinds(const Row& row, const ResolvedPatternElement::NodeChain& chain) {
  auto node_ok = [&](const std::optional<VarId>& var) -> WriteResult {
    if (!var) return {};
    const ZelkValue* v = row.get(*var);
    if (v == nullptr || v->is_node()) return {};
    return std::unexpected(ExecutorError::with_slot_found(
        ExecutorError::Kind::ExpectedNodeForCreate, var->value, bound_var_name(row, *var), value_kind(*v)));
  };
  if (auto ok = node_ok(chain.head.var); !ok) return ok;
  for (const ResolvedChain& link : chain.chain) {
    if (auto ok = node_ok(link.node.var); !ok) return ok;
    if (link.rel.var) {
      const ZelkValue* v = row.get(*link.rel.var);
      if (v != nullptr && !v->is_relationship()) {
        return std::unexpected(ExecutorError::with_slot_found(
            ExecutorError::Kind::ExpectedRelationshipForCreate, link.rel.var->value,
            bound_var_name(row, *link.rel.var), value_kind(*v)));
      }
    }
  }
  return {};
}

// The one-node path of a single node pattern whose variable is bound to a
// node; nothing otherwise.
std::optional<ZelkPath> bound_pattern_path(const Row& row,
                                           const ResolvedPatternElement::Node& single) {
  if (!single.var) return std::nullopt;
  const ZelkValue* v = row.get(*single.var);
  if (v == nullptr || !v->is_node()) return std::nullopt;
  ZelkPath path;
  path.nodes.push_back(v->node_id());
  return path;
}

}  // namespace

WriteValue<std::size_t> MutableExecutor::match_merge_pattern(Row& row,
                                                             const ResolvedPatternPart& part,
                                                             std::vector<Row>& more) {
  const EvalContext ctx{graph_, params_};
  // The matches found, first one included; moved into `row` and `more`.
  std::vector<Row> found;
  if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
    if (single->var) {
      if (const ZelkValue* bound = row.get(*single->var)) {
        if (!bound->is_node()) {
          return std::unexpected(ExecutorError::with_slot_found(
              ExecutorError::Kind::ExpectedNodeForCreate, single->var->value,
              bound_var_name(row, *single->var), value_kind(*bound)));
        }
        if (part.binding) {
          if (auto path = bound_pattern_path(row, *single)) row.insert(*part.binding, ZelkValue(std::move(*path)));
        }
        return 1;
      }
    }
    auto props = eval_node_map(single->labels, single->properties, row, ctx);
    if (!props) return std::unexpected(std::move(props.error()));
    std::vector<std::uint64_t> ids = merge_node_candidates(graph_, single->labels, *props);
    std::erase_if(ids, [&](std::uint64_t id) {
      return !merge_node_matches(graph_, id, single->labels, *props);
    });
    if (ids.empty()) return 0;
    reserve_more(more, ids.size() - 1);
    for (std::size_t i = 1; i < ids.size(); ++i) {
      more.push_back(row);
      if (single->var) more.back().insert(*single->var, ZelkValue::node(ids[i]));
      if (part.binding) more.back().insert(*part.binding, ZelkValue(ZelkPath{{ids[i]}, {}}));
    }
    if (single->var) row.insert(*single->var, ZelkValue::node(ids.front()));
    if (part.binding) row.insert(*part.binding, ZelkValue(ZelkPath{{ids.front()}, {}}));
    return ids.size();
  }
  const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
  // A shortest-path element never matches (and creates nothing).
  if (chain == nullptr) return 0;
  if (auto ok = check_bound_kinds(row, *chain); !ok) return std::unexpected(std::move(ok.error()));
  if (auto done = find_merge_chain_matches(graph_, ctx, row, part, *chain, found); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (found.empty()) return 0;
  const std::size_t n = found.size();
  row = std::move(found.front());
  reserve_more(more, n - 1);
  for (std::size_t i = 1; i < n; ++i) more.push_back(std::move(found[i]));
  return n;
}

}  // namespace zelk::executor
