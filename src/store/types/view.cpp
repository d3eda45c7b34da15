/*
 * Dispatches each read on the variant a view holds: `get_if` picks the stored form, and what falls
 * past it must be the owned form, fetched with `std::get`. The form chosen when a NodeRef or
 * RelRef is built carries down to the LabelsRef, PropsRef and PropsIter obtained from it. Leaving
 * the borrowed world takes `to_owned`, `to_record` or `to_strings`, which return values of their
 * own.
 */
#include "store/types/view.hpp"

namespace zelk::store {

std::optional<std::pair<Name, ValueRef>> PropsIter::next_shared() {
  if (auto* stored = std::get_if<StoredPropsIter>(&it_)) return stored->next();
  auto& owned = std::get<Owned>(it_);
  // The end test comes before the step, so calls after the last entry keep returning nothing.
  if (owned.at == owned.end) return std::nullopt;
  const auto& [key, value] = *owned.at++;
  // The key is copied into the pair, but the ValueRef still borrows from the map entry, so the map
  // must stay unchanged while it is in use.
  return std::pair{key, ValueRef::of(value)};
}

std::optional<ValueRef> PropsRef::get(std::string_view key) const {
  if (const auto* stored = std::get_if<StoredProps>(&v_)) return stored->get(key);
  const PropertyValue* value = std::get<const PropertyMap*>(v_)->get(key);
  // Nothing means the key is absent; a key mapped to a null value would instead give a present
  // ValueRef of kind Null.
  if (!value) return std::nullopt;
  return ValueRef::of(*value);
}

PropsIter PropsRef::iter() const {
  if (const auto* stored = std::get_if<StoredProps>(&v_)) return PropsIter(stored->iter());
  return PropsIter(*std::get<const PropertyMap*>(v_));
}

std::vector<Name> PropsRef::keys() const {
  std::vector<Name> out;
  if (const auto* stored = std::get_if<StoredProps>(&v_)) {
    // Walks ids and resolves each through the dictionary, so no ValueRef is built for values that
    // would be thrown away.
    StoredPropsIter it = stored->iter();
    const NameDict& dict = stored->property_key_names();
    while (auto entry = it.next_id()) out.push_back(dict.name_of(entry->first));
    return out;
  }
  const PropertyMap& map = *std::get<const PropertyMap*>(v_);
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

std::size_t PropsRef::size() const {
  if (const auto* stored = std::get_if<StoredProps>(&v_)) return stored->size();
  return std::get<const PropertyMap*>(v_)->size();
}

PropertyMap PropsRef::to_owned() const {
  if (const auto* stored = std::get_if<StoredProps>(&v_)) return stored->to_owned();
  return *std::get<const PropertyMap*>(v_);
}

std::size_t LabelsRef::size() const noexcept {
  if (const auto* stored = std::get_if<StoredLabels>(&v_)) return stored->size();
  return std::get<std::span<const Name>>(v_).size();
}

LabelNames LabelsRef::names() const noexcept {
  if (const auto* stored = std::get_if<StoredLabels>(&v_)) return LabelNames(*stored);
  return LabelNames(std::get<std::span<const Name>>(v_));
}

// The stored form turns the text into an id once and then compares ids; the owned form has no ids
// and compares the text of each name in turn.
bool LabelsRef::contains(std::string_view label) const {
  if (const auto* stored = std::get_if<StoredLabels>(&v_)) {
    auto id = stored->label_names().id_of(label);
    // The `id` test must stay first, since an unknown label leaves nothing to dereference.
    return id && stored->contains_id(*id);
  }
  for (Name name : std::get<std::span<const Name>>(v_)) {
    if (name.view() == label) return true;
  }
  return false;
}

std::vector<std::string> LabelsRef::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  LabelNames it = names();
  while (auto name = it.next()) out.push_back(name->str());
  return out;
}

Labels LabelsRef::to_owned() const {
  Labels out;
  std::size_t n = size();
  // With 0 or 1 labels no reserve is requested and `push_back` alone makes the room; the result is
  // the same either way.
  if (n >= 2) out.reserve(n);
  LabelNames it = names();
  while (auto name = it.next()) out.push_back(*name);
  return out;
}

std::uint64_t NodeRef::id() const noexcept {
  if (const auto* stored = std::get_if<StoredNode>(&v_)) return stored->id();
  return std::get<const NodeRecord*>(v_)->id;
}

LabelsRef NodeRef::labels() const {
  if (const auto* stored = std::get_if<StoredNode>(&v_)) return LabelsRef(stored->labels());
  // The owned view captures the labels' address and count now, so labels added to the record later
  // are not seen and may leave the span dangling.
  return LabelsRef(std::get<const NodeRecord*>(v_)->labels);
}

PropsRef NodeRef::properties() const {
  if (const auto* stored = std::get_if<StoredNode>(&v_)) return PropsRef(stored->props());
  // PropsRef keeps the address of the record's map rather than a copy, so it must not outlive the
  // record.
  return PropsRef(std::get<const NodeRecord*>(v_)->properties);
}

bool NodeRef::has_label(std::string_view label) const {
  if (const auto* stored = std::get_if<StoredNode>(&v_)) {
    // A name unknown to the graph is on no node: the record stays unread.
    auto id = stored->names().label_names->id_of(label);
    return id && stored->labels().contains_id(*id);
  }
  // Only owned records get here, so `contains` takes its text-comparing branch.
  return labels().contains(label);
}

NodeRecord NodeRef::to_record() const {
  if (const auto* stored = std::get_if<StoredNode>(&v_)) return stored->to_record();
  // Copies the whole record, so prefer the single accessors when one field is enough.
  return *std::get<const NodeRecord*>(v_);
}

std::uint64_t RelRef::id() const noexcept {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return stored->id();
  return std::get<const RelationshipRecord*>(v_)->id;
}

std::uint64_t RelRef::src() const noexcept {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return stored->src();
  return std::get<const RelationshipRecord*>(v_)->src;
}

std::uint64_t RelRef::dst() const noexcept {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return stored->dst();
  return std::get<const RelationshipRecord*>(v_)->dst;
}

Name RelRef::rel_type() const {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return stored->rel_type();
  return std::get<const RelationshipRecord*>(v_)->rel_type;
}

PropsRef RelRef::properties() const {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return PropsRef(stored->props());
  return PropsRef(std::get<const RelationshipRecord*>(v_)->properties);
}

RelationshipRecord RelRef::to_record() const {
  if (const auto* stored = std::get_if<StoredRel>(&v_)) return stored->to_record();
  return *std::get<const RelationshipRecord*>(v_);
}

}  // namespace zelk::store
