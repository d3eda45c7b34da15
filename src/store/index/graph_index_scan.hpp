// The walks that fill a new index from the stored entities (the index code's
// own; not part of the graph's public surface). Each visits the live
// entities of one label (nodes) or one relationship type in ascending id
// order, reads the indexed property in place and yields only values of the
// kind the index takes. They lock nothing: callers hold the graph version
// for the walk and take no index lock meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "store/graph/graph.hpp"

namespace zelk::store::index_scan {

// The ids of the live nodes with the label (relationships of the type),
// ascending. An empty or unknown name has none.
std::vector<std::uint64_t> scope_ids(const InMemoryGraph& graph, StoredIndexEntity entity,
                                     std::string_view scope);

// The stored value of one property of a live entity, read in place (valid
// while the graph is unchanged), or nothing.
std::optional<ValueRef> stored_property(const InMemoryGraph& graph, StoredIndexEntity entity,
                                        std::uint64_t id, std::string_view property);

// RANGE: every value, owned.
std::vector<RangeEntry> range_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                      std::string_view scope, std::string_view property);
// TEXT: the string values, and the ids of the entities holding a List (the
// list holders CONTAINS membership needs), both in ascending id order.
struct TextFill {
  std::vector<TextEntry> strings;
  std::vector<std::uint64_t> list_holders;
};
TextFill text_entries(const InMemoryGraph& graph, StoredIndexEntity entity, std::string_view scope,
                      std::string_view property);
// POINT: point values only.
std::vector<PointEntry> point_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                      std::string_view scope, std::string_view property);
// VECTOR: vector values only (a list of numbers is no vector).
std::vector<EntityVector> vector_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                         std::string_view scope, std::string_view property);

// One entity's term counts for a full-text index.
struct FulltextEntry {
  std::uint64_t id = 0;
  TermCounts counts;
};
// FULLTEXT: the entities carrying one of the labels (types), ascending id,
// whose counts over the index's properties are not empty.
std::vector<FulltextEntry> fulltext_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                            std::span<const Name> labels,
                                            std::span<const Name> properties);

// The text-bearing view of a record's properties for the full-text
// analysis: strings, lists (their string elements), and, from an owned map,
// every other key as a value of no text. Sorted by key bytes. The views
// borrow the map or the stored record (and lists decoded here).
class TextProperties {
 public:
  explicit TextProperties(const PropertyMap& properties);
  // Strings and lists only, read off the stored record.
  explicit TextProperties(const StoredProps& properties);
  TextProperties(const TextProperties&) = delete;
  TextProperties& operator=(const TextProperties&) = delete;

  std::span<const TextProperty> view() const noexcept { return properties_; }

 private:
  void add_list(Name key, const PropertyValue::List& list);

  std::vector<TextProperty> properties_;
  std::deque<PropertyValue> decoded_;
  std::deque<std::vector<std::string_view>> list_texts_;
};

}  // namespace zelk::store::index_scan
