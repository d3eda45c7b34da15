#include "compiler/plan/chain_depth.hpp"

#include <algorithm>
#include <vector>

#include "compiler/plan/op_inputs.hpp"

namespace zelk::compiler {

std::size_t plan_chain_depth(const PhysicalPlan& plan) {
  // Inputs stand before the operators that read them, so one pass in index
  // order sees every input's depth first; an input that does not (a broken
  // plan) counts as one operator.
  std::vector<std::size_t> depth(plan.ops.size(), 1);
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < plan.ops.size(); ++i) {
    for_each_input(plan.ops[i], [&](OpIndex input) {
      if (input < i) depth[i] = std::max(depth[i], depth[input] + 1);
    });
    deepest = std::max(deepest, depth[i]);
  }
  return deepest;
}

std::size_t query_chain_depth(const CompiledQuery& query) {
  std::size_t deepest = plan_chain_depth(query.plan);
  for (const UnionPlan& part : query.union_parts) {
    deepest = std::max(deepest, plan_chain_depth(part.plan));
  }
  return deepest;
}

}  // namespace zelk::compiler
