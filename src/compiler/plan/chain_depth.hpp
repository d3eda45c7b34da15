// The length of a plan's chain of operators, and the longest chain a
// statement may hold.
//
// The executors run a plan one native frame (or a few) per operator: each
// operator runs or pulls its input, and OPTIONAL MATCH and CALL their inner
// plan, before it hands its rows on. A statement of a few thousand clauses
// nests nothing in its text, yet chains as many operators, and the stack
// its run takes grows with that chain. So the chain is counted when the
// plan is built, and every road (a statement, a transaction, a stream, a
// profile) refuses a statement whose chain is longer than
// kMaxChainedOperators before anything runs; a chain within it runs on
// every road from any calling thread (executor/chain_guard.hpp).
#pragma once

#include <cstddef>

#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler {

// The longest chain of operators a statement may hold.
inline constexpr std::size_t kMaxChainedOperators = 10000;

// The longest chain of operators in the plan: an operator counts one more
// than the longest of its input and inner plan.
std::size_t plan_chain_depth(const PhysicalPlan& plan);

// The longest chain of the main plan and the UNION parts (which run one
// after another).
std::size_t query_chain_depth(const CompiledQuery& query);

}  // namespace zelk::compiler
