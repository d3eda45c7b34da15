// The `node` namespace: the node accessors node.id, node.labels,
// node.has_label, node.keys and node.properties. The first argument must be
// a Node value (not the hydrated map form); a node id that names no live
// node gives Null, but for node.id, which does not consult the store.
// node.has_label sits on the road of nearly every MATCH with labels: it
// reads the stored label section in place and allocates nothing.
#include <string>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/graph_reads.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor::builtins::node {

namespace {

const ZelkValue* node_arg(Args args) noexcept {
  const ZelkValue* v = arg(args, 0);
  return v != nullptr && v->is_node() ? v : nullptr;
}

ZelkValue or_null(std::optional<ZelkValue> v) { return v ? std::move(*v) : ZelkValue(); }

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& store) {
  switch (name.size()) {
    case 2:
      if (name == "id") {
        const ZelkValue* n = node_arg(args);
        return n != nullptr ? ZelkValue(static_cast<std::int64_t>(n->node_id())) : ZelkValue();
      }
      break;
    case 4:
      if (name == "keys") {
        const ZelkValue* n = node_arg(args);
        return n != nullptr ? or_null(node_keys(store, n->node_id())) : ZelkValue();
      }
      break;
    case 6:
      if (name == "labels") {
        const ZelkValue* n = node_arg(args);
        if (n == nullptr) return ZelkValue();
        return or_null(store.with_node(n->node_id(), [](const store::NodeRef& node) {
          const store::LabelsRef labels = node.labels();
          ZelkValue::List out;
          out.reserve(labels.size());
          store::LabelNames names = labels.names();
          while (auto label = names.next()) out.emplace_back(std::string(label->view()));
          return ZelkValue(std::move(out));
        }));
      }
      break;
    case 9:
      if (name == "has_label") {
        const ZelkValue* n = node_arg(args);
        const ZelkValue* label = arg(args, 1);
        if (n == nullptr || label == nullptr || !label->is_string()) return ZelkValue();
        auto has = store.with_node(n->node_id(), [&](const store::NodeRef& node) {
          return node.has_label(label->as_string());
        });
        return has ? ZelkValue(*has) : ZelkValue();
      }
      break;
    case 10:
      if (name == "properties") {
        const ZelkValue* n = node_arg(args);
        return n != nullptr ? or_null(node_properties(store, n->node_id())) : ZelkValue();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::node
