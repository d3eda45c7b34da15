// The population walks of the index code (graph_index_scan.hpp).
#include "store/index/graph_index_scan.hpp"

#include <algorithm>
#include <utility>

namespace zelk::store::index_scan {

// Sorts its own copy of the id list, so the graph's unordered list stays as it is: a list holding
// 9, 2, 5 gives 2, 5, 9.
std::vector<std::uint64_t> scope_ids(const InMemoryGraph& graph, StoredIndexEntity entity,
                                     std::string_view scope) {
  // The label's (type's) id list holds exactly the live entities of the
  // scope, so a walk over it visits only those instead of every slot; the
  // list keeps no order, the walk wants ascending ids.
  const InMemoryGraph::IdListMap& lists =
      entity == StoredIndexEntity::Node ? graph.nodes_by_label() : graph.relationships_by_type();
  if (scope.empty()) return {};
  auto it = lists.find(scope);
  if (it == lists.end()) return {};
  std::vector<std::uint64_t> ids = it->second.to_vec();
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A missing record and a missing property both come back as nullopt, so a caller cannot tell them
// apart. The record view built for the lookup is a temporary; the returned value borrows from the
// stored blob instead.
std::optional<ValueRef> stored_property(const InMemoryGraph& graph, StoredIndexEntity entity,
                                        std::uint64_t id, std::string_view property) {
  if (entity == StoredIndexEntity::Node) {
    const Blob* blob = graph.node_blob(id);
    if (blob == nullptr) return std::nullopt;
    return StoredNode(*blob, graph.names(), id).props().get(property);
  }
  const Blob* blob = graph.rel_blob(id);
  if (blob == nullptr) return std::nullopt;
  return StoredRel(*blob, graph.names(), id).props().get(property);
}

namespace {

// Calls f(id, value) for every entity of the scope holding the property.
template <class F>
void for_each_scoped_value(const InMemoryGraph& graph, StoredIndexEntity entity,
                           std::string_view scope, std::string_view property, F&& f) {
  // A property name the graph never stored is held by no entity.
  if (!graph.property_key_names().id_of(property)) return;
  // The ids are collected and sorted once, before the first callback, which is why every list
  // filled by appending in f comes out in ascending id order.
  for (std::uint64_t id : scope_ids(graph, entity, scope)) {
    // The ValueRef lives only for this one call, so f must not keep a reference to it.
    if (std::optional<ValueRef> value = stored_property(graph, entity, id, property)) f(id, *value);
  }
}

// The decoded value when the stored one is of that kind.
const PropertyValue* other_of_kind(const ValueRef& value, PropertyValue::Kind kind,
                                   std::optional<OtherValue::Got>& holder) {
  // The kind is tested before get(), so a value of another kind is turned away without being
  // decoded, and as_other() is reached only for an Other value.
  if (value.kind() != ValueRef::Kind::Other || value.as_other().kind() != kind) return nullptr;
  // The caller owns the holder because the returned pointer leads into it: the pointer is good
  // only until the holder is reset or goes out of scope.
  holder.emplace(value.as_other().get());
  return &**holder;
}

}  // namespace

std::vector<RangeEntry> range_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                      std::string_view scope, std::string_view property) {
  std::vector<RangeEntry> out;
  for_each_scoped_value(graph, entity, scope, property, [&](std::uint64_t id, const ValueRef& value) {
    // No kind is filtered out here; the index itself decides which values have a range key.
    out.push_back(RangeEntry{id, value.to_owned()});
  });
  return out;
}

TextFill text_entries(const InMemoryGraph& graph, StoredIndexEntity entity, std::string_view scope,
                      std::string_view property) {
  TextFill out;
  for_each_scoped_value(graph, entity, scope, property, [&](std::uint64_t id, const ValueRef& value) {
    // An entity lands in at most one of the two lists. With a string on id 4, a list on id 7 and a
    // number on id 9, strings gets 4, list_holders gets 7, and 9 appears in neither.
    if (value.kind() == ValueRef::Kind::String) {
      out.strings.push_back(TextEntry{id, std::string(value.as_string())});
    } else if (value.kind() == ValueRef::Kind::Other && value.as_other().kind() == PropertyValue::Kind::List) {
      out.list_holders.push_back(id);  // read off the codec tag, nothing decoded
    }
  });
  return out;
}

std::vector<PointEntry> point_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                      std::string_view scope, std::string_view property) {
  std::vector<PointEntry> out;
  for_each_scoped_value(graph, entity, scope, property, [&](std::uint64_t id, const ValueRef& value) {
    std::optional<OtherValue::Got> holder;
    if (const PropertyValue* v = other_of_kind(value, PropertyValue::Kind::Point, holder)) {
      // The dereference needs no null test, since other_of_kind has already matched the Point
      // kind. v points into holder, so the entry has to be built before this callback ends.
      out.push_back(PointEntry{id, *v->get_if<ZelkPoint>()});
    }
  });
  return out;
}

std::vector<EntityVector> vector_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                         std::string_view scope, std::string_view property) {
  std::vector<EntityVector> out;
  for_each_scoped_value(graph, entity, scope, property, [&](std::uint64_t id, const ValueRef& value) {
    std::optional<OtherValue::Got> holder;
    if (const PropertyValue* v = other_of_kind(value, PropertyValue::Kind::Vector, holder)) {
      out.push_back(EntityVector{id, *v->get_if<ZelkVector>()});
    }
  });
  return out;
}

std::vector<FulltextEntry> fulltext_entries(const InMemoryGraph& graph, StoredIndexEntity entity,
                                            std::span<const Name> labels,
                                            std::span<const Name> properties) {
  // Every entity once, however many of the labels it carries.
  std::vector<std::uint64_t> ids;
  for (Name label : labels) {
    std::vector<std::uint64_t> some = scope_ids(graph, entity, label.view());
    ids.insert(ids.end(), some.begin(), some.end());
  }
  // Each label's ids are sorted, but joined together they are not, and std::unique drops only
  // neighbouring duplicates. Labels with ids 2, 5 and 3, 5 give 2, 5, 3, 5, then 2, 3, 5, 5, and
  // finally 2, 3, 5.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<FulltextEntry> out;
  for (std::uint64_t id : ids) {
    // TextProperties can be neither copied nor moved, so the optional lets either branch construct
    // it in place.
    std::optional<TextProperties> text;
    if (entity == StoredIndexEntity::Node) {
      // The ids come from the graph's lists of live entities, so this relies on the graph staying
      // unchanged during the walk.
      text.emplace(StoredNode(*graph.node_blob(id), graph.names(), id).props());
    } else {
      text.emplace(StoredRel(*graph.rel_blob(id), graph.names(), id).props());
    }
    TermCounts counts = term_counts_for_properties(text->view(), properties);
    if (!counts.empty()) out.push_back(FulltextEntry{id, std::move(counts)});
  }
  return out;
}

// ---- TextProperties ---------------------------------------------------------

void TextProperties::add_list(Name key, const PropertyValue::List& list) {
  // A deque leaves its existing elements in place when it grows at the end, so views made for
  // earlier lists survive this call.
  std::vector<std::string_view>& texts = list_texts_.emplace_back();
  for (const PropertyValue& element : list) {
    // Elements that are not strings are skipped: "a", 1, "b" leaves "a" and "b". The views point
    // into the list's own strings, so the list must outlive this object.
    if (const std::string* s = element.get_if<std::string>()) texts.push_back(*s);
  }
  // Made only after texts is complete, because a later push_back could move the buffer the value
  // borrows. A list without strings still gets its entry.
  properties_.push_back(TextProperty{key, TextValue::list(texts)});
}

// Nothing is sorted here: the entries follow the map's iteration order, and the key order of
// view() rests on that.
TextProperties::TextProperties(const PropertyMap& properties) {
  properties_.reserve(properties.size());
  for (const auto& [key, value] : properties) {
    if (const std::string* s = value.get_if<std::string>()) {
      properties_.push_back(TextProperty{key, TextValue::string(*s)});
    } else if (const PropertyValue::List* list = value.get_if<PropertyValue::List>()) {
      add_list(key, *list);
    } else {
      properties_.push_back(TextProperty{key, TextValue::other()});
    }
  }
}

TextProperties::TextProperties(const StoredProps& properties) {
  StoredPropsIter it = properties.iter();
  while (std::optional<std::pair<Name, ValueRef>> entry = it.next()) {
    const ValueRef& value = entry->second;
    if (value.kind() == ValueRef::Kind::String) {
      properties_.push_back(TextProperty{entry->first, TextValue::string(value.as_string())});
    } else if (value.kind() == ValueRef::Kind::Other &&
               value.as_other().kind() == PropertyValue::Kind::List) {
      // The decoded list has to be kept as a member, since add_list stores views into its strings;
      // the deque keeps it in place while later lists are added.
      const PropertyValue& list = decoded_.emplace_back(value.as_other().to_owned());
      add_list(entry->first, *list.get_if<PropertyValue::List>());
    }
  }
  // Sorting moves only the small entries; the strings and lists they point to stay where they are,
  // so the views remain valid.
  std::sort(properties_.begin(), properties_.end(),
            [](const TextProperty& a, const TextProperty& b) { return a.key.view() < b.key.view(); });
}

}  // namespace zelk::store::index_scan
