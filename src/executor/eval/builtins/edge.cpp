// The `edge` namespace: a relationship's id, type, endpoints, keys and
// properties. Everything but the id is read from the store; a relationship
// id that names no live relationship gives Null, but for edge.id, which
// does not consult the store, and for the endpoints of a relationship the
// statement deleted, which it keeps (eval/deleted_entities.hpp).
#include <string>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/graph_reads.hpp"
#include "executor/eval/deleted_entities.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor::builtins::edge {

namespace {
ZelkValue or_null(std::optional<ZelkValue> v) { return v ? std::move(*v) : ZelkValue(); }
}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& store) {
  const ZelkValue* v = arg(args, 0);
  const bool rel = v != nullptr && v->is_relationship();
  if (name == "id") return rel ? ZelkValue(static_cast<std::int64_t>(v->rel_id())) : ZelkValue();
  if (name == "type") {
    if (!rel) return ZelkValue();
    auto r = store.rel_at(v->rel_id());
    return r ? ZelkValue(std::string(r->rel_type().view())) : ZelkValue();
  }
  if (name == "start" || name == "end") {
    if (!rel) return ZelkValue();
    auto ends = store.relationship_endpoints(v->rel_id());
    if (!ends) {
      const DeletedEntities* deleted = deleted_entities(store);
      if (deleted != nullptr) ends = deleted->endpoints(v->rel_id());
    }
    if (!ends) return ZelkValue();
    return ZelkValue::node(name == "start" ? ends->first : ends->second);
  }
  if (name == "keys") return rel ? or_null(relationship_keys(store, v->rel_id())) : ZelkValue();
  if (name == "properties") {
    return rel ? or_null(relationship_properties(store, v->rel_id())) : ZelkValue();
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::edge
