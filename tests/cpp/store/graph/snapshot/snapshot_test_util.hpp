// Helpers of the snapshot payload tests: the reads of a graph as text, and
// a payload as text (values by their debug form, so NaN compares equal to
// itself).
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/snapshot.hpp"

namespace zelk::store::testing {

inline std::string text_of(const PropertyMap& props) {
  std::string out = "{";
  for (const auto& [k, v] : props) out += k.str() + ":" + v.debug() + ",";
  return out + "}";
}

inline std::string text_of(const NodeRecord& r) {
  std::string out = "n" + std::to_string(r.id) + " [";
  for (const Name& l : r.labels) out += l.str() + ",";
  return out + "] " + text_of(r.properties);
}

inline std::string text_of(const RelationshipRecord& r) {
  return "r" + std::to_string(r.id) + " " + std::to_string(r.src) + "-" + r.rel_type.str() +
         "->" + std::to_string(r.dst) + " " + text_of(r.properties);
}

// What a reader of the graph can observe through its read interface and
// statistics: counters, every record, every node's expansion, the members of
// every label and type (as sets: the order inside an id list is not part of
// the contract) and the statistics.
inline std::string reads(const InMemoryGraph& g) {
  std::ostringstream out;
  out << "nodes=" << g.node_count() << " rels=" << g.relationship_count()
      << " next=" << g.next_node_id() << "/" << g.next_relationship_id() << "\n";
  for (std::uint64_t id : g.all_node_ids()) {
    out << text_of(*g.node(id)) << " |";
    for (auto [rel, other] : g.expand_ids(id, Direction::Undirected, {})) {
      out << " " << rel << ">" << other;
    }
    out << "\n";
  }
  for (auto [id, rel] : g.iter_rels()) out << text_of(rel.to_record()) << "\n";
  for (const auto* map : {&g.nodes_by_label(), &g.relationships_by_type()}) {
    for (const auto& [name, list] : *map) {
      std::vector<std::uint64_t> ids = list.to_vec();
      std::sort(ids.begin(), ids.end());
      out << name << ":";
      for (std::uint64_t id : ids) out << " " << id;
      out << "\n";
    }
  }
  const GraphStats stats = g.graph_stats();
  for (const auto& [label, n] : stats.label_counts) out << "label " << label << "=" << n << "\n";
  for (const auto& [type, n] : stats.type_counts) out << "type " << type << "=" << n << "\n";
  for (const DistinctValues& values : {stats.node_distinct_values.all(), stats.relationship_distinct_values.all()}) {
    // A pair whose values were all removed may keep an empty sketch in a
    // graph that saw the removals; it carries no information.
    for (const auto& [pair, n] : values) {
      if (n != 0) out << "distinct " << pair.first << "." << pair.second << "=" << n << "\n";
    }
  }
  for (const auto* set : {&stats.node_range_indexed, &stats.relationship_range_indexed,
                          &stats.node_text_indexed, &stats.relationship_text_indexed,
                          &stats.node_point_indexed, &stats.relationship_point_indexed,
                          &stats.node_vector_indexed, &stats.relationship_vector_indexed}) {
    out << "indexed:";
    for (const auto& [a, b] : *set) out << " " << a << "." << b;
    out << "\n";
  }
  return out.str();
}

inline std::string text_of(const SnapshotPayload& p) {
  std::ostringstream out;
  out << "next=" << p.next_node_id << "/" << p.next_relationship_id << "\n";
  for (const NodeRecord& r : p.nodes) out << text_of(r) << "\n";
  for (const RelationshipRecord& r : p.relationships) out << text_of(r) << "\n";
  out << "indexes=" << p.indexes.size() << " constraints=" << p.constraints.size()
      << " vector=" << p.vector_indexes.size() << "\n";
  return out.str();
}

}  // namespace zelk::store::testing
