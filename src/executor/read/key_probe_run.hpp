// The short road of a plan that starts from one key probe (see
// compiler::KeyProbeShape): a count over an expansion from the probed
// nodes, or a few properties of the probed nodes, run straight from the
// probe's ids with the operators' work decided once per plan.
//
// A call takes it only when the general road would read the same things:
// no deadline is installed, the parameter is an integer, a string or a
// boolean (the kinds whose index probe is exact), every Filter over the scan
// repeats the scan's equality, every Filter over the expansion's target
// passes every live node, the aggregates count the expansion's rows, and an
// equality index serves the label and key. Otherwise it answers nothing and
// the caller runs the plan on the general road, which gives the same rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/row.hpp"
#include "store/cow/adjacency.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

// Checks once, when a plan is made, what the plan alone decides about its
// key probe shape: marks the shape prepared, or drops it when no call could
// take the short road.
void prepare_key_probe_shape(compiler::CompiledQuery& query);

// The result rows of `query` (whose key_probe is prepared), hydrated as the read
// executor hydrates them; nothing when the call must take the general road.
// It fails in no case: every case that could fail takes the general road.
// A probe that finds more than `max_ids` nodes answers nothing too (a caller
// holding a lock others wait on bounds its run so).
std::optional<std::vector<Row>> run_key_probe_shape(const compiler::CompiledQuery& query,
                                                    const store::InMemoryGraph& graph,
                                                    const ParamMap& params,
                                                    std::size_t max_ids = SIZE_MAX);

// What a run of a Count shape found that holds for as long as the graph
// version it ran on stays current. A caller that runs the same plan again
// on that version may hand the same facts back, and the run does not redo
// those checks; it starts them empty for each plan and each version.
struct KeyProbeVersionFacts {
  // The Filters over the expansion's target pass every live node.
  bool target_filters_pass = false;
  // The expansion's relationship types, resolved.
  std::optional<store::TypeFilter> types;
  // A Project shape: its items' property keys resolved, in the order of
  // their result slots.
  bool property_keys_known = false;
  std::array<std::uint32_t, 16> property_keys{};
  // How the shape's last probes' nodes stood to their integer keys. Nodes
  // created in key order (a load of rows numbered as they come) have ids
  // at a fixed distance from their keys. While the last two probes that
  // found one node each found it at the same distance, a call asks for
  // what it reads first of the node at that distance from its key (a Count
  // shape its adjacency list, a Project shape its slot) before the probe
  // runs, so that the load overlaps the probe's.
  // Only a hint of what to fetch ahead: no answer is read from it.
  std::uint64_t id_distance = 0;
  bool id_distance_seen = false;  // id_distance is the last probe's
  bool id_distance_held = false;  // and the probe's before it was the same
};

// For a Count shape: the value of every aggregate of the one result row
// run_key_probe_shape would give, without making the row; nothing when the
// call must take the general road (or the shape is not a Count).
std::optional<std::int64_t> run_key_probe_count(const compiler::CompiledQuery& query,
                                                const store::InMemoryGraph& graph,
                                                const ParamMap& params, std::size_t max_ids,
                                                KeyProbeVersionFacts* facts);

// For a Project shape: the values of the rows run_key_probe_shape would
// give, without making the rows, appended to `values` row after row, each
// row's in the order of its result slots; the number of rows. Nothing when
// the call must take the general road (or the shape is not a Project).
std::optional<std::size_t> run_key_probe_values(const compiler::CompiledQuery& query,
                                                const store::InMemoryGraph& graph,
                                                const ParamMap& params, std::size_t max_ids,
                                                KeyProbeVersionFacts* facts,
                                                std::vector<ZelkValue>& values);

}  // namespace zelk::executor
