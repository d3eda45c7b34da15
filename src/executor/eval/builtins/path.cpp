// The `path` namespace: a Path value taken apart. A path carries its node
// and relationship ids itself, so nothing is read from the store.
#include <cstdint>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::builtins::path {

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  const ZelkValue* v = arg(args, 0);
  const ZelkPath* p = v != nullptr ? v->get_if<ZelkPath>() : nullptr;
  if (name == "nodes" || name == "edges") {
    if (p == nullptr) return ZelkValue();
    const bool nodes = name == "nodes";
    const auto& ids = nodes ? p->nodes : p->rels;
    ZelkValue::List out;
    out.reserve(ids.size());
    ids.for_each([&](std::uint64_t id) {
      out.push_back(nodes ? ZelkValue::node(id) : ZelkValue::relationship(id));
    });
    return ZelkValue(std::move(out));
  }
  if (name == "length") return p != nullptr ? ZelkValue(p->rels.size()) : ZelkValue();
  if (name == "first") {
    return p != nullptr && !p->nodes.empty() ? ZelkValue::node(p->nodes.front()) : ZelkValue();
  }
  if (name == "last") {
    return p != nullptr && !p->nodes.empty() ? ZelkValue::node(p->nodes.back()) : ZelkValue();
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::path
