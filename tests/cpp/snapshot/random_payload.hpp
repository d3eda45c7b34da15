// Random snapshot payloads for the codec's round-trip tests and fuzz
// entries: records with values of every kind, index and constraint
// definitions, and saved HNSW graphs with finite coordinates. The payload
// is what a decoder must give back; it need not be loadable into a graph.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/random_values.hpp"
#include "store/schema_records.hpp"
#include "store/snapshot.hpp"

namespace zelk::snapshot::testing {

// Generates snapshot contents piece by piece from one random source: vectors go into index graphs,
// and these join the records and schema definitions in a payload. Every draw advances the same
// source, so adding or moving one changes what is generated after it. Records are kept consistent
// with each other, while the index graphs are deliberately loose.
inline store::ZelkVector finite_vector(store::testing::RandomValues& r) {
  const std::size_t n = 1 + r.below(4);
  std::vector<float> xs(n);
  // Draws 0 to 2000 become about -142.86 to 142.86. Few sevenths are exact in binary, so rounding
  // in a codec would show.
  for (float& x : xs) x = static_cast<float>(static_cast<std::int64_t>(r.below(2001)) - 1000) / 7.0f;
  switch (r.below(3)) {
    case 0: return {n, store::VectorValues(std::move(xs))};
    case 1: {
      std::vector<double> ds(xs.begin(), xs.end());
      // Doubles copied from floats would survive narrowing to float; a multiple of 0.1 usually
      // does not. Item 0 exists because n is at least 1.
      ds[0] = 0.1 * static_cast<double>(r.below(1000));
      return {n, store::VectorValues(std::move(ds))};
    }
    default: {
      std::vector<std::int8_t> is(n);
      for (auto& i : is) i = static_cast<std::int8_t>(r.rng()());
      return {n, store::VectorValues(std::move(is))};
    }
  }
}

inline store::VectorIndexSnapshot random_vector_index(store::testing::RandomValues& r) {
  static const char* const kNames[] = {"a", "b", "emb", "\xC3\xA9t\xC3\xA9 \"q\"\n"};
  store::VectorIndexSnapshot e;
  // The 4 is the length of kNames written out, so change both together.
  e.name = kNames[r.below(4)];
  e.entity = r.below(2) ? store::StoredIndexEntity::Node : store::StoredIndexEntity::Relationship;
  e.label = kNames[r.below(4)];
  e.property = kNames[r.below(4)];
  store::HnswSnapshot& h = e.data.hnsw;
  h.similarity = static_cast<store::VectorSimilarity::Kind>(r.below(4));
  h.params = {r.below(40), r.rng()(), r.below(500),
              r.below(2) ? store::HnswQuantization::Int8 : store::HnswQuantization::None};
  // The entry point is any number, not necessarily a member's id, and may be set with no members
  // at all.
  if (r.below(3) != 0) h.entry_point = r.rng()();
  h.max_level = r.below(4);
  h.rng_state = r.rng()();
  const std::size_t members = r.below(5);
  for (std::size_t i = 0; i < members; ++i) {
    store::HnswNodeSnapshot node;
    // Member i gets an id from 3i to 3i+2, so ids ascend without duplicates.
    node.id = i * 3 + r.below(3);
    node.level = r.below(3);
    node.vector = finite_vector(r);
    // One list for each layer from 0 to the node's level: level 2 has three.
    node.neighbors.resize(node.level + 1);
    for (auto& layer : node.neighbors) {
      const std::size_t k = r.below(4);
      // Neighbours may repeat or name no member: ids stop at 11, these at 19.
      for (std::size_t j = 0; j < k; ++j) layer.push_back(r.below(20));
    }
    h.nodes.push_back(std::move(node));
  }
  return e;
}

// Up to `max_records` nodes and relationships.
inline store::SnapshotPayload random_payload(store::testing::RandomValues& r,
                                             std::size_t max_records = 8) {
  static const char* const kNames[] = {"A", "B", "KNOWS", "k", "name", "", "\xF0\x9F\x98\x80"};
  store::SnapshotPayload p;
  const std::size_t nodes = r.below(max_records + 1);
  std::uint64_t id = r.below(3);
  for (std::size_t i = 0; i < nodes; ++i) {
    store::NodeRecord n;
    n.id = id;
    // A step of at least 1 keeps ids unique and leaves id past the last node, as next_node_id
    // needs.
    id += 1 + r.below(3);
    const std::size_t labels = r.below(3);
    for (std::size_t l = 0; l < labels; ++l) {
      const store::Name name = store::intern(kNames[r.below(std::size(kNames))]);
      if (!n.labels.contains(name)) n.labels.push_back(name);
    }
    const std::size_t props = r.below(4);
    for (std::size_t k = 0; k < props; ++k) {
      n.properties.insert(store::intern(kNames[r.below(std::size(kNames))]), r.any(2));
    }
    p.nodes.push_back(std::move(n));
  }
  p.next_node_id = id + r.below(3);
  // Relationship ends are picked from the nodes, so without nodes there can be none.
  const std::size_t rels = nodes == 0 ? 0 : r.below(max_records + 1);
  for (std::size_t i = 0; i < rels; ++i) {
    store::RelationshipRecord rel;
    rel.id = i * 2;
    rel.src = p.nodes[r.below(nodes)].id;
    rel.dst = p.nodes[r.below(nodes)].id;
    rel.rel_type = store::intern(kNames[r.below(std::size(kNames))]);
    if (r.below(2)) rel.properties.insert(store::intern("w"), r.any(2));
    p.relationships.push_back(std::move(rel));
  }
  // Three relationships have ids 0, 2 and 4, and the counter is 6 or 7.
  p.next_relationship_id = rels * 2 + r.below(2);
  store::testing::SchemaRecords<store::testing::RandomValues> schema(r);
  // The count is drawn once, in the initializer; in the condition it would be redrawn on each
  // pass.
  for (std::size_t i = r.below(3); i > 0; --i) p.indexes.push_back(schema.index_definition());
  for (std::size_t i = r.below(3); i > 0; --i) p.constraints.push_back(schema.constraint_definition());
  for (std::size_t i = r.below(3); i > 0; --i) p.vector_indexes.push_back(random_vector_index(r));
  return p;
}

}  // namespace zelk::snapshot::testing
