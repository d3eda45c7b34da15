/*
 * Turns the value of an id expression into concrete ids and pushes on the rows of the nodes or
 * relationships they name. seek_ids does not ask whether the id of an Int exists; the sinks drop
 * dead ids through matches() or rel_at(). The id list is rebuilt for each input row, as the
 * expression is evaluated against that row. run_seek wires context, sink and collector together
 * and sends all input rows through them.
 */
#include "executor/read/scan/id_seek.hpp"

#include <algorithm>
#include <cmath>

#include "executor/read/match/bindings.hpp"

namespace zelk::executor {

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo64 = 18446744073709551616.0;

void ids_of_value(const store::InMemoryGraph& graph, const ZelkValue& v, SeekEntity entity,
                  std::vector<std::uint64_t>& out) {
  if (v.is_int()) {
    if (v.as_int() >= 0) out.push_back(static_cast<std::uint64_t>(v.as_int()));
    return;
  }
  if (!v.is_float()) return;
  const double f = v.as_float();
  if (!std::isfinite(f) || f < 0 || std::trunc(f) != f) return;
  // Below 2^53 a double holds each whole number exactly, so the cast gives the one id: 7.0 gives 7
  // with no look at the graph.
  if (f < kTwo53) {
    out.push_back(static_cast<std::uint64_t>(f));
    return;
  }
  // The bound itself stays in: the largest uint64, 2^64 - 1, converts to exactly 2^64.
  if (f > kTwo64) return;  // beyond every id's conversion
  // From 2^53 on several ids can round to one double: 2^53 and 2^53 + 1 both convert to 2^53, so
  // the float 2^53 takes both when they exist. Finding them means walking the store's ids.
  auto take = [&](std::uint64_t id) {
    if (static_cast<double>(id) == f) out.push_back(id);
  };
  if (entity == SeekEntity::Node) {
    const std::uint64_t n = graph.node_slot_count();
    for (std::uint64_t id = 0; id < n; ++id) {
      if (graph.node_blob(id) != nullptr) take(id);
    }
  } else {
    for (std::uint64_t id : graph.iter_rel_ids()) take(id);
  }
}

}  // namespace

std::vector<std::uint64_t> seek_ids(const store::InMemoryGraph& graph, const ZelkValue& value,
                                    bool in_list, SeekEntity entity) {
  std::vector<std::uint64_t> ids;
  if (in_list) {
    if (!value.is_list()) return ids;
    for (const ZelkValue& element : value.as_list()) ids_of_value(graph, element, entity, ids);
  } else {
    ids_of_value(graph, value, entity, ids);
  }
  if (ids.size() >= 2) {
    // NodeIdSeekSink runs a binary search on this list, so it must stay sorted; without the unique
    // step a repeated id would emit its rows twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return ids;
}

Step NodeIdSeekSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto value = ctx_.eval_checked(op_.ids, row);
  if (!value) return Step::Stop;
  const std::vector<std::uint64_t> ids = seek_ids(ctx_.graph, *value, op_.in_list, SeekEntity::Node);
  auto bound = node_binding(row, op_.var);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  // An already bound variable is only tested: the row goes on unchanged when its node is among the
  // ids and has the labels.
  if (bound->state == SlotState::Bound) {
    if (!std::binary_search(ids.begin(), ids.end(), bound->id) || !matcher_.matches(bound->id)) {
      return Step::Kept;
    }
    return down_.push(row);
  }
  WorkingRow work(row);
  for (std::uint64_t id : ids) {
    // matches() is also false for an id with no stored node, so the call is needed even when the
    // operator names no labels.
    if (!matcher_.matches(id)) continue;
    Row& r = work.get();
    bind_node(r, op_.var, id);
    const Step s = down_.push(r);
    if (s == Step::Stop) return Step::Stop;
    work.after(s);
  }
  return Step::Kept;
}

Step RelIdSeekSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto value = ctx_.eval_checked(op_.ids, row);
  if (!value) return Step::Stop;
  const std::vector<std::uint64_t> ids =
      seek_ids(ctx_.graph, *value, op_.in_list, SeekEntity::Relationship);
  // The source labels are checked on each emitted row, against the node the
  // orientation bound to `src`.
  FunctionSink src_check([this](Row& r) {
    if (src_matcher_.any()) return down_.push(r);
    const ZelkValue* v = r.get(op_.src);
    // A row whose source slot is unset or holds no node is dropped, not reported as an error.
    if (v == nullptr || !v->is_node() || !src_matcher_.matches(v->node_id())) return Step::Kept;
    return down_.push(r);
  });
  for (std::uint64_t id : ids) {
    auto rel = ctx_.graph.rel_at(id);
    if (!rel) continue;
    if (!op_.types.empty()) {
      const store::Name type = rel->rel_type();
      if (std::none_of(op_.types.begin(), op_.types.end(),
                       [&](const std::string& t) { return type.view() == t; })) {
        continue;
      }
    }
    if (emit_rel_rows(ctx_, op_.direction, op_.src, op_.rel, op_.dst, id, rel->src(), rel->dst(),
                      row, src_check) == Step::Stop) {
      return Step::Stop;
    }
  }
  return Step::Kept;
}

namespace {

template <class Sink, class Op>
ExecResult<std::vector<Row>> run_seek(const store::InMemoryGraph& graph, const ParamMap& params,
                                      std::vector<Row> rows, const Op& op,
                                      std::optional<Deadline> deadline) {
  std::optional<DeadlineScope> scope;
  if (deadline) scope.emplace(deadline);
  PipelineContext ctx(graph, params);
  std::vector<Row> out;
  VectorSink collect(out);
  // The sink keeps references to ctx, op and collect, which must outlive it.
  Sink seek(ctx, op, collect);
  // Stop is the failure signal: whoever returns it must have set ctx.error, which is moved out
  // here.
  if (push_all(rows, seek) == Step::Stop) return std::unexpected(std::move(*ctx.error));
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> node_by_id_seek_rows(const store::InMemoryGraph& graph,
                                                  const ParamMap& params, std::vector<Row> rows,
                                                  const compiler::NodeByIdSeekExec& op,
                                                  std::optional<Deadline> deadline) {
  return run_seek<NodeIdSeekSink>(graph, params, std::move(rows), op, deadline);
}

ExecResult<std::vector<Row>> rel_by_id_seek_rows(const store::InMemoryGraph& graph,
                                                 const ParamMap& params, std::vector<Row> rows,
                                                 const compiler::RelByIdSeekExec& op,
                                                 std::optional<Deadline> deadline) {
  return run_seek<RelIdSeekSink>(graph, params, std::move(rows), op, deadline);
}

}  // namespace zelk::executor
