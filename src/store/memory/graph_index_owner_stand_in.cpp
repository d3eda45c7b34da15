// InMemoryGraph: which constraint owns an index. The constraint catalogue is
// still a stand-in that holds no definition, so no index has an owner yet;
// the constraint code replaces this file with the walk over its catalogue
// (definitions in name order, the first whose owned index has that name).
#include "store/memory/graph.hpp"

namespace zelk::store {

std::optional<std::string> InMemoryGraph::constraint_owning_index(
    std::string_view /*index_name*/) const {
  const auto catalog = constraint_catalog_.read();
  return std::nullopt;
}

}  // namespace zelk::store
