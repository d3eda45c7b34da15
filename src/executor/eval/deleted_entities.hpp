// Nodes and relationships a writing statement has deleted, as they were.
//
// A statement may go on holding a node or relationship after deleting it
// (MATCH (s) DELETE s RETURN s, ...). Ids are never given out twice, so an
// entity value whose id names no live record was deleted earlier in the
// same statement (entity_deleted). What such a value still answers:
//   - the value itself (returned rows show it as it was before the delete:
//     hydration takes the kept record), its id, equality and order by id;
//   - the endpoints and the type of a deleted relationship (startNode,
//     endNode, type, a label test `r:T`), which it kept all its life;
// while a read of its contents (a property, labels, keys, properties, a
// map projection) is refused with ExecutorError::deleted_entity_read, and so
// is a write to it (SET, REMOVE: ExecutorError::deleted_entity_write).
//
// DeletedEntities receives the store's pre-images while a writing plan runs
// (DeletedEntitiesScope installs it on the graph as its deleted-record
// sink, handing every record on to a sink installed before it). It keeps
// the endpoints and type of every deleted relationship, and the whole
// record of every deleted node and relationship only when the plan returns
// rows that may hold entities: a bulk DETACH DELETE without such a RETURN
// keeps no copy of what it removes. Evaluation and hydration find it
// through the graph (deleted_entities).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "executor/errors.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/mutation.hpp"
#include "store/types/graph.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

class DeletedEntities final : public store::DeletedRecordSink {
 public:
  // `keep_records`: keep whole records, not only relationship endpoints.
  // `next`: the sink installed before, which receives every record too.
  DeletedEntities(bool keep_records, std::shared_ptr<store::DeletedRecordSink> next)
      : keep_records_(keep_records), next_(std::move(next)) {}

  void node_deleted(const store::NodeRecord& record) override;
  void relationship_deleted(const store::RelationshipRecord& record) override;

  // The kept record, or null (not deleted here, or records not kept).
  const store::NodeRecord* node(std::uint64_t id) const;
  const store::RelationshipRecord* relationship(std::uint64_t id) const;
  // (start, end) of a relationship deleted here.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> endpoints(std::uint64_t id) const;
  // The type of a relationship deleted here.
  std::optional<store::Name> type(std::uint64_t id) const;

 private:
  // What is kept of every deleted relationship.
  struct Ends {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    store::Name type;
  };

  bool keep_records_;
  std::shared_ptr<store::DeletedRecordSink> next_;
  std::unordered_map<std::uint64_t, Ends> ends_;
  std::unordered_map<std::uint64_t, store::NodeRecord> nodes_;
  std::unordered_map<std::uint64_t, store::RelationshipRecord> relationships_;
};

// The registry installed on the graph, or null.
const DeletedEntities* deleted_entities(const store::InMemoryGraph& graph);

// Installs a DeletedEntities on the graph for its lifetime, unless one is
// installed already (the enclosing plan's, which serves); the sink found
// before is put back at the end.
class DeletedEntitiesScope {
 public:
  DeletedEntitiesScope(store::InMemoryGraph& graph, bool keep_records);
  ~DeletedEntitiesScope();
  DeletedEntitiesScope(const DeletedEntitiesScope&) = delete;
  DeletedEntitiesScope& operator=(const DeletedEntitiesScope&) = delete;

 private:
  store::InMemoryGraph* graph_ = nullptr;  // null: nothing installed here
  std::shared_ptr<store::DeletedRecordSink> previous_;
};

// Whether `value` is a node or relationship whose id names no live record
// of the graph: one deleted earlier in the statement.
bool entity_deleted(const ZelkValue& value, const store::InMemoryGraph& graph);

// The type name of relationship `id`, live or deleted earlier in the
// statement; nothing when the graph holds no trace of it.
std::optional<store::Name> relationship_type(const store::InMemoryGraph& graph, std::uint64_t id);

// Records the refusal of a read of a deleted entity's contents in the
// evaluation error channel and yields Null: `slot` is the VarId of the
// plain variable the entity was read through, if it was one.
ZelkValue refuse_deleted_read(const ZelkValue& entity, std::optional<std::uint32_t> slot,
                              ExecutorError::EntityRead read, std::string_view key = {});

}  // namespace zelk::executor
