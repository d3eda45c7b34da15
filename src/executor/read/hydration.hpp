// Result hydration: node and relationship references become the maps that
// leave the engine.
//
// Inside the executor a node is only its id and a relationship only its id.
// Before rows leave, every such value (at any depth of lists and maps) is
// replaced by a map of the entity as the statement's graph version stores it:
//   node          {"id", "kind": "node", "labels", "properties"}
//   relationship  {"endId", "id", "kind": "relationship", "properties",
//                  "startId", "type"}
// An id without a live entity becomes the entity as it was before the
// statement deleted it (the record eval/deleted_entities.hpp keeps), or Null
// when none is kept; every other kind, Path included, passes unchanged.
// Hydration reads only and never fails.
//
// Every result row of every road passes through hydrate_row (or holds no
// entity, list nor map: row_is_plainly_hydrated, executor/read/executor.hpp);
// whether a row needs the work is read off its values, so no expression form
// that carries an entity (a map entry, a function's answer, an index search
// hit) can slip through unhydrated. The same walk measures the row's lists
// and maps against the levels a result may hold (kMaxResultNesting,
// executor/value/result_nesting.hpp), so every road refuses a row too deep
// to hand out before it commits or hands anything out. Both walk a list or
// map that several places share once: a value built by doubling costs its
// distinct parts, and its hydrated form shares as the value did.
#pragma once

#include <optional>

#include "executor/errors.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/types/view.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

ZelkValue hydrate_node_record(const store::NodeRef& node);
ZelkValue hydrate_relationship_record(const store::RelRef& rel);
// One entry per stored property, the stored value converted; a later pair
// with the same key replaces an earlier one.
ZelkValue properties_to_value_map(const store::PropsRef& props);

// The value with every node and relationship inside it hydrated.
ZelkValue hydrate_value(const store::InMemoryGraph& graph, ZelkValue value);
// Hydrates the row in place: every value hydrated and every slot named
// ("_{VarId}" for a slot without a name), hydrated values stored inline; a
// row with neither an entity, a shared value nor an unnamed slot is left as
// it is. Answers the refusal (result_nesting_error()) when a value, hydrated,
// nests deeper than kMaxResultNesting levels; the row is then unspecified.
[[nodiscard]] std::optional<ExecutorError> hydrate_row(const store::InMemoryGraph& graph, Row& row);

}  // namespace zelk::executor
