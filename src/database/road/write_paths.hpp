// The choice between the two write paths (write_paths.cpp).
#pragma once

#include "compiler/plan/physical_op.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database {

// Whether a writing statement may change the live version in place: a
// single-node CREATE over the one starting row (optionally returning its
// variables unchanged) whose labels no node constraint of `current` names,
// or a CREATE of one relationship per row between nodes found by key that
// settles every row first (on a graph without constraints). Such a
// statement cannot fail once it has changed anything. The caller adds
// the conditions that do not depend on the plan (no deadline).
bool runs_in_place(const compiler::CompiledQuery& compiled, const store::InMemoryGraph& current);

}  // namespace zelk::database
