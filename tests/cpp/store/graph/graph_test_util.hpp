// Observers that keep what a graph hands them, for the graph tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"

namespace zelk::store::testing {

// Two long texts compared line by line: on a difference, only the first
// differing line of each is shown (a whole-text diff of graphs this size
// would take too long and too much memory).
inline ::testing::AssertionResult same_lines(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (true) {
    const std::size_t got_end = std::min(got.find('\n', at), got.size());
    const std::size_t want_end = std::min(want.find('\n', at), want.size());
    const std::string_view got_line(got.data() + std::min(at, got.size()), got_end - std::min(at, got_end));
    const std::string_view want_line(want.data() + std::min(at, want.size()), want_end - std::min(at, want_end));
    if (got_line != want_line || got_end != want_end) {
      return ::testing::AssertionFailure() << "first difference at byte " << at << ":\n  got:  "
                                           << got_line.substr(0, 300) << "\n  want: " << want_line.substr(0, 300);
    }
    if (got_end >= got.size() && want_end >= want.size()) return ::testing::AssertionSuccess();
    at = got_end + 1;
  }
}

class RecordingRecorder : public MutationRecorder {
 public:
  void record(MutationEvent event) override { events.push_back(std::move(event)); }
  std::vector<MutationEvent::Kind> kinds() const {
    std::vector<MutationEvent::Kind> out;
    for (const MutationEvent& e : events) out.push_back(e.kind());
    return out;
  }
  std::vector<MutationEvent> events;
};

// One entry per call, in call order: "node 3" or "rel 7".
class RecordingSink : public DeletedRecordSink {
 public:
  void node_deleted(const NodeRecord& record) override {
    calls.push_back("node " + std::to_string(record.id));
    nodes.push_back(record);
  }
  void relationship_deleted(const RelationshipRecord& record) override {
    calls.push_back("rel " + std::to_string(record.id));
    relationships.push_back(record);
  }
  std::vector<std::string> calls;
  std::vector<NodeRecord> nodes;
  std::vector<RelationshipRecord> relationships;
};

// A dictionary's names in id order.
inline std::vector<std::string> dict_names(const NameDict& dict) {
  std::vector<std::string> out;
  for (Name n : dict.names()) out.emplace_back(n.view());
  return out;
}

// A property map from (key, value) pairs.
inline PropertyMap props(std::initializer_list<std::pair<std::string_view, PropertyValue>> entries) {
  PropertyMap out;
  for (const auto& [key, value] : entries) out.insert(intern(key), value);
  return out;
}

// Everything observable about a graph as text: counters, slot counts,
// records, adjacency lists and id lists in their order. Two graphs with the
// same dump are the same to every reader.
inline std::string dump(const InMemoryGraph& g) {
  std::ostringstream out;
  out << "nodes=" << g.node_count() << " rels=" << g.relationship_count()
      << " next=" << g.next_node_id() << "/" << g.next_relationship_id()
      << " slots=" << g.node_slot_count() << "/" << g.relationship_slot_count() << "/"
      << g.adjacency_len(AdjacencySide::Outgoing) << "/" << g.adjacency_len(AdjacencySide::Incoming)
      << "\n";
  for (auto [id, node] : g.iter_nodes()) {
    NodeRecord r = node.to_record();
    out << "n" << id << " [";
    for (Name l : r.labels) out << l.view() << ",";
    out << "] {";
    for (const auto& [k, v] : r.properties) out << k.view() << ":" << v.debug() << ",";
    out << "}";
    for (AdjacencySide side : {AdjacencySide::Outgoing, AdjacencySide::Incoming}) {
      out << (side == AdjacencySide::Outgoing ? " out:" : " in:");
      if (const AdjList* list = g.adjacency(id, side)) {
        for (const AdjEntry& e : *list) out << e.relationship << ">" << e.neighbour << "t" << e.type_id << ",";
      }
    }
    out << "\n";
  }
  for (auto [id, rel] : g.iter_rels()) {
    RelationshipRecord r = rel.to_record();
    out << "r" << id << " " << r.src << "-" << r.rel_type.view() << "->" << r.dst << " {";
    for (const auto& [k, v] : r.properties) out << k.view() << ":" << v.debug() << ",";
    out << "}\n";
  }
  for (const auto* map : {&g.nodes_by_label(), &g.relationships_by_type()}) {
    for (const auto& [name, ids] : *map) {
      out << name << ":";
      for (std::uint64_t id : ids) out << " " << id;
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace zelk::store::testing
