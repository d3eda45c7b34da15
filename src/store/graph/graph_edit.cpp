// InMemoryGraph: the mutators that edit a stored record in place of
// another: property sets and removals, one at a time or in batches, and
// label additions and removals.
#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/graph/event_values.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "store/packed_list.hpp"

namespace zelk::store {

using detail::kept_for_event;
using detail::too_deep;

// ---- properties -------------------------------------------------------------

template <class Key>
bool InMemoryGraph::edit_node_property(std::uint64_t id, Key key, const PropertyValue* value,
                                       std::optional<PropertyValue>& previous) {
  // The edited record is built from the stored blob first and swapped into the slot last. A
  // missing node or an edit that yields nothing returns false with the slot untouched and
  // `previous` unassigned. After success an empty `previous` means the key was not there before.
  const Blob* blob = node_blob(id);
  if (blob == nullptr) return false;
  std::optional<PropertyEdit> edit = edit_property(*blob, false, property_key_names_, key, value);
  if (!edit) return false;
  previous = std::move(edit->previous);
  node_slots_.get_mut(id) = std::move(edit->blob);
  return true;
}

// Works as edit_node_property does, but over the relationship slots; the `true` passed to
// edit_property marks the blob as a relationship's.
template <class Key>
bool InMemoryGraph::edit_rel_property(std::uint64_t id, Key key, const PropertyValue* value,
                                      std::optional<PropertyValue>& previous) {
  const Blob* blob = rel_blob(id);
  if (blob == nullptr) return false;
  std::optional<PropertyEdit> edit = edit_property(*blob, true, property_key_names_, key, value);
  if (!edit) return false;
  previous = std::move(edit->previous);
  relationship_slots_.get_mut(id) = std::move(edit->blob);
  return true;
}

// Brings the distinct statistics and the indexes into line with a property change already written
// to the record. The scopes are a node's labels or a relationship's one type. A null `value` means
// removal, and then `previous` must be set, because the loop dereferences it. A null `previous`
// with a value means the key is new.
void InMemoryGraph::property_upkeep(StoredIndexEntity entity, std::uint64_t id, std::span<const Name> scopes,
                                    Name key, const PropertyValue* previous, const PropertyValue* value) {
  const bool node = entity == StoredIndexEntity::Node;
  DistinctStats& distinct = node ? node_distinct_ : relationship_distinct_;
  for (Name scope : scopes) {
    if (value != nullptr) {
      distinct.replace(scope, key, previous, *value);
    } else {
      distinct.remove(scope, key, *previous);
    }
  }
  const auto& active = node ? active_node_property_indexes_ : active_relationship_property_indexes_;
  // With a count of zero the key lookup is skipped, so a store with no active property index pays
  // for one atomic load here.
  if (active.load(std::memory_order_relaxed) != 0 &&
      (node ? node_key_indexed(key.view()) : relationship_key_indexed(key.view()))) {
    // The old value goes out before the new one comes in. When a property is set to the value it
    // already has, the reverse order would end by removing the entry just inserted.
    if (previous != nullptr) equality_remove_with_scopes(entity, id, scopes, key, *previous);
    if (value != nullptr) equality_insert_with_scopes(entity, id, scopes, key, *value);
  }
  update_secondary_property(entity, scopes, id, key, previous, value);
}

// A missing node returns false before the value is checked, so an error is reported for existing
// nodes only. Both checks come before the key is interned and the record edited, so a refused call
// leaves the record as it was.
std::expected<bool, GraphWriteError> InMemoryGraph::set_node_property(std::uint64_t id, std::string key,
                                                                     PropertyValue value) {
  if (node_blob(id) == nullptr) return false;
  if (auto error = too_deep(key, value)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::property(key, value))) return std::unexpected(std::move(*error));
  return set_node_property_named(id, intern_owned(std::move(key)), std::move(value));
}

// For a key that is already a Name: the same refusals in the same order, without the interning
// step.
std::expected<bool, GraphWriteError> InMemoryGraph::set_node_property(std::uint64_t id, Name key,
                                                                     PropertyValue value) {
  if (node_blob(id) == nullptr) return false;
  if (auto error = too_deep(key.view(), value)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::property(key.view(), value))) {
    return std::unexpected(std::move(*error));
  }
  return set_node_property_named(id, key, std::move(value));
}

// Does no depth or recordability check of its own; both set_node_property overloads make those
// checks before calling it. The record is edited first, because the edit supplies the previous
// value that the upkeep needs.
bool InMemoryGraph::set_node_property_named(std::uint64_t id, Name key, PropertyValue value) {
  std::optional<PropertyValue> previous;
  if (!edit_node_property(id, key, &value, previous)) return false;
  // The blob is looked up again because the edit has just replaced it. `labels` is a local that
  // must outlive the span passed below.
  const Labels labels = stored_labels(*node_blob(id));
  property_upkeep(StoredIndexEntity::Node, id, std::span<const Name>(labels.data(), labels.size()), key,
                  previous ? &*previous : nullptr, &value);
  // The event comes last because it moves `value` away, and property_upkeep reads it through a
  // pointer. The blob passed along is the rewritten one, which already holds the new value.
  if (recorder_) {
    recorder_->record(MutationEvent::SetNodeProperty{
        id, key, kept_for_event(std::move(value), key, {node_blob(id), names(), id, false})});
  }
  return true;
}

bool InMemoryGraph::remove_node_property(std::uint64_t id, std::string_view key) {
  std::optional<PropertyValue> removed;
  // False covers both a missing node and an absent key. The key is interned after this test, so a
  // removal that finds nothing does not reach the interning, the upkeep or the recorder.
  if (!edit_node_property(id, key, nullptr, removed) || !removed) return false;
  const Name key_name = intern(key);
  const Labels labels = stored_labels(*node_blob(id));
  property_upkeep(StoredIndexEntity::Node, id, std::span<const Name>(labels.data(), labels.size()), key_name,
                  &*removed, nullptr);
  if (recorder_) recorder_->record(MutationEvent::RemoveNodeProperty{id, key_name});
  return true;
}

// Refuses in the same order as the node version: a missing relationship gives false, then come the
// checks, and the key is interned after them.
std::expected<bool, GraphWriteError> InMemoryGraph::set_relationship_property(std::uint64_t id,
                                                                             std::string key,
                                                                             PropertyValue value) {
  if (rel_blob(id) == nullptr) return false;
  if (auto error = too_deep(key, value)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::property(key, value))) return std::unexpected(std::move(*error));
  return set_relationship_property_named(id, intern_owned(std::move(key)), std::move(value));
}

std::expected<bool, GraphWriteError> InMemoryGraph::set_relationship_property(std::uint64_t id, Name key,
                                                                             PropertyValue value) {
  if (rel_blob(id) == nullptr) return false;
  if (auto error = too_deep(key.view(), value)) return std::unexpected(std::move(*error));
  if (auto error = unrecordable(EventParts::property(key.view(), value))) {
    return std::unexpected(std::move(*error));
  }
  return set_relationship_property_named(id, key, std::move(value));
}

// Expects `key` and `value` to have passed the checks in set_relationship_property.
bool InMemoryGraph::set_relationship_property_named(std::uint64_t id, Name key, PropertyValue value) {
  std::optional<PropertyValue> previous;
  if (!edit_rel_property(id, key, &value, previous)) return false;
  // A relationship has exactly one type, so its scope list is a span of one over this local, which
  // must stay alive through the upkeep call.
  const Name type = stored_type(*rel_blob(id));
  property_upkeep(StoredIndexEntity::Relationship, id, std::span<const Name>(&type, 1), key,
                  previous ? &*previous : nullptr, &value);
  if (recorder_) {
    recorder_->record(MutationEvent::SetRelationshipProperty{
        id, key, kept_for_event(std::move(value), key, {rel_blob(id), names(), id, true})});
  }
  return true;
}

bool InMemoryGraph::remove_relationship_property(std::uint64_t id, std::string_view key) {
  std::optional<PropertyValue> removed;
  // As for nodes, an empty `removed` means the key was absent, and nothing is updated or recorded.
  if (!edit_rel_property(id, key, nullptr, removed) || !removed) return false;
  const Name key_name = intern(key);
  const Name type = stored_type(*rel_blob(id));
  property_upkeep(StoredIndexEntity::Relationship, id, std::span<const Name>(&type, 1), key_name, &*removed,
                  nullptr);
  if (recorder_) recorder_->record(MutationEvent::RemoveRelationshipProperty{id, key_name});
  return true;
}

InMemoryGraph::PropertyChangesDone InMemoryGraph::change_node_properties(std::uint64_t id,
                                                                         std::span<PropertyChange> changes,
                                                                         bool stop_at_absent_removal) {
  return change_properties(StoredIndexEntity::Node, id, changes, stop_at_absent_removal);
}

InMemoryGraph::PropertyChangesDone InMemoryGraph::change_relationship_properties(
    std::uint64_t id, std::span<PropertyChange> changes, bool stop_at_absent_removal) {
  return change_properties(StoredIndexEntity::Relationship, id, changes, stop_at_absent_removal);
}

namespace {

struct NameHash {
  std::size_t operator()(Name name) const noexcept { return static_cast<std::size_t>(name.hash()); }
};

}  // namespace

// Applies a batch with one rewrite of the record, in three stages: plan the changes in order,
// write the final values, then replay upkeep and events per change. If a is 1 and the batch sets a
// to 2, removes a and sets a to 3, the record is written once with 3, yet three events are
// recorded, with previous values 1, 2 and none. Values in `changes` may be moved out, so callers
// must not rely on them afterwards.
InMemoryGraph::PropertyChangesDone InMemoryGraph::change_properties(StoredIndexEntity entity, std::uint64_t id,
                                                                    std::span<PropertyChange> changes,
                                                                    bool stop_at_absent_removal) {
  const bool relationship = entity == StoredIndexEntity::Relationship;
  PropertyChangesDone done;
  const Blob* blob = relationship ? rel_blob(id) : node_blob(id);
  if (blob == nullptr) return done;
  done.found = true;
  // The record as it was, kept alive for the values the changes replace.
  const Blob before = *blob;
  const StoredProps stored_before =
      relationship ? StoredRel(before, names(), id).props() : StoredNode(before, names(), id).props();
  std::vector<std::pair<Name, ValueRef>> held;
  {
    StoredPropsIter it(stored_before);
    // The entry count is capped by the record's byte length, which keeps the reservation in
    // proportion to the record's real size.
    held.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(it.left(), stored_before.bytes().size())));
    while (auto entry = it.next()) held.push_back(*entry);
  }
  // Finds a key's index in `held` by binary search, so it depends on the record yielding its
  // entries in ascending order of key text.
  const auto held_at = [&](Name key) -> std::optional<std::size_t> {
    auto at = std::ranges::lower_bound(held, key.view(), {}, [](const auto& e) { return e.first.view(); });
    if (at == held.end() || !(at->first == key)) return std::nullopt;
    return static_cast<std::size_t>(at - held.begin());
  };

  // Each key's course through the batch, played in order: whether it is
  // present at each change's turn, and what the change replaces.
  struct KeyCourse {
    Name key;
    std::optional<std::size_t> held;  // its entry in the record as it was
    std::optional<std::size_t> last;  // the last change taken
    bool present = false;
  };
  // What the planning pass decides for one change. At most one of `replaces_held` and `replaces`
  // is set; with neither, the change is taken with no value before it.
  struct Step {
    std::size_t course = 0;
    bool taken = false;
    bool replaces_held = false;             // the value before is the record's
    std::optional<std::size_t> replaces;    // ... or that of this earlier change
    bool replaced_later = false;            // a later change replaces this one's value
    bool last_of_key = false;
  };
  std::vector<KeyCourse> courses;
  std::unordered_map<Name, std::size_t, NameHash> course_of;
  std::vector<Step> steps(changes.size());
  // One past the last change dealt with. It drops to the index of a refused change or of a
  // stopping removal, and the later loops run up to it.
  std::size_t end = changes.size();
  bool any_taken = false;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    PropertyChange& change = changes[i];
    if (change.value) {
      // A refusal ends the batch at this change but does not undo the ones before it: they are
      // still written, indexed and recorded below.
      std::optional<GraphWriteError> error = too_deep(change.key.view(), *change.value);
      if (!error) error = unrecordable(EventParts::property(change.key.view(), *change.value));
      if (error) {
        done.refused = std::move(error);
        end = i;
        break;
      }
    }
    // courses.size() is the index a new course is about to get, so the push_back must follow a
    // fresh insertion to keep map and vector in step.
    auto [found, fresh] = course_of.try_emplace(change.key, courses.size());
    if (fresh) {
      const std::optional<std::size_t> at = held_at(change.key);
      courses.push_back({change.key, at, std::nullopt, at.has_value()});
    }
    // Taken after the push_back, which may reallocate the vector and would leave an earlier
    // reference dangling.
    KeyCourse& course = courses[found->second];
    Step& step = steps[i];
    step.course = found->second;
    // Removing an absent key either ends the batch, leaving this change out of `done.taken`, or is
    // passed over. A change passed over still counts in `done.taken`, though its step is not
    // marked taken.
    if (!change.value && !course.present) {
      if (stop_at_absent_removal) {
        end = i;
        break;
      }
      continue;
    }
    // If the key is present and an earlier change touched it, that change was a set, since a
    // removal clears `present`. So `replaces` always names a change that has a value to hand on.
    if (course.present) {
      if (course.last) {
        step.replaces = course.last;
        steps[*course.last].replaced_later = true;
      } else {
        step.replaces_held = true;
      }
    }
    // A key new to the dictionary gets its id at its change's turn, as
    // one edit per change would give it.
    if (change.value) property_key_names_.id_or_insert(change.key);
    step.taken = true;
    any_taken = true;
    course.last = i;
    course.present = change.value.has_value();
  }
  done.taken = end;
  // When each change dealt with was an absent removal, the record is not rewritten, though
  // `done.taken` may be above zero.
  if (!any_taken) return done;

  // The record rewritten once, with every key's last value.
  std::vector<PropertyRewrite> rewrites;
  rewrites.reserve(courses.size());
  for (const KeyCourse& course : courses) {
    if (!course.last) continue;
    steps[*course.last].last_of_key = true;
    const std::optional<PropertyValue>& value = changes[*course.last].value;
    // A key that was not in the record and ends up removed needs no rewrite. Setting a new key x
    // and then removing it leaves x out here, while both changes still get their upkeep and
    // events.
    if (!value && !course.held) continue;
    // Points into `changes`, so no value may be moved out of the batch before rewrite_properties
    // has run.
    rewrites.push_back({course.key, value ? &*value : nullptr});
  }
  // Courses stand in order of first mention; sorting by key text puts them in the order in which
  // the record keeps its entries.
  std::ranges::sort(rewrites, {}, [](const PropertyRewrite& r) { return r.key.view(); });
  Blob rewritten = rewrite_properties(before, relationship, property_key_names_, rewrites);
  if (relationship) {
    relationship_slots_.get_mut(id) = std::move(rewritten);
  } else {
    node_slots_.get_mut(id) = std::move(rewritten);
  }
  // Looked up again because the slot has a new blob. `before` still holds the old one, which the
  // references in `held` need.
  const Blob& after = *(relationship ? rel_blob(id) : node_blob(id));

  // Where the record now holds the lists the events keep as views: one
  // walk of it beside those changes in key order.
  std::vector<std::optional<ValueRef>> views;
  if (recorder_) {
    std::vector<std::size_t> viewed;
    for (std::size_t i = 0; i < end; ++i) {
      // Only a key's last value can be found in the new record. Values overwritten later in the
      // batch were never written, so their events cannot refer to it.
      if (steps[i].taken && steps[i].last_of_key && changes[i].value && detail::kept_as_view(*changes[i].value)) {
        viewed.push_back(i);
      }
    }
    if (!viewed.empty()) {
      std::ranges::sort(viewed, {}, [&](std::size_t i) { return changes[i].key.view(); });
      views.resize(end);
      const StoredProps stored_after =
          relationship ? StoredRel(after, names(), id).props() : StoredNode(after, names(), id).props();
      StoredPropsIter it(stored_after);
      // The iterator is not rewound between keys: each search goes on from where the last one
      // stopped. With keys a, b, c, d in the record and b and d wanted, the first search stops at
      // b and the second passes c to reach d. This works because both sides are in key order and a
      // key has just one last change.
      for (std::size_t i : viewed) {
        while (auto entry = it.next()) {
          if (entry->first == changes[i].key) {
            views[i] = entry->second;
            break;
          }
        }
      }
    }
  }

  // The upkeep and the events, change by change.
  Labels labels;
  Name type;
  std::span<const Name> scopes;
  // Property changes leave labels and type alone, so one list of scopes serves the whole batch.
  // `labels` and `type` are declared outside the branches because the span refers to them.
  if (relationship) {
    type = stored_type(after);
    scopes = std::span<const Name>(&type, 1);
  } else {
    labels = stored_labels(after);
    scopes = std::span<const Name>(labels.data(), labels.size());
  }
  std::unordered_map<std::size_t, PropertyValue> carried;  // values a later change replaces
  std::shared_ptr<const void> keeper;
  // Replays the changes in batch order, so statistics and indexes go through each value in turn,
  // even those that never reached the record.
  for (std::size_t i = 0; i < end; ++i) {
    const Step& step = steps[i];
    if (!step.taken) continue;
    PropertyChange& change = changes[i];
    std::optional<PropertyValue> previous;
    if (step.replaces) {
      // Extracted rather than copied, because a value is replaced by at most one later change. The
      // entry is there: planning set `replaced_later` on that step, and its own turn stored the
      // value.
      auto node = carried.extract(*step.replaces);
      previous = std::move(node.mapped());
    } else if (step.replaces_held) {
      // Makes an owned value from the reference into the old record, since property_upkeep takes a
      // PropertyValue.
      previous = held[*courses[step.course].held].second.to_owned();
    }
    const PropertyValue* before_value = previous ? &*previous : nullptr;
    if (!change.value) {
      property_upkeep(entity, id, scopes, change.key, before_value, nullptr);
      if (recorder_) {
        if (relationship) {
          recorder_->record(MutationEvent::RemoveRelationshipProperty{id, change.key});
        } else {
          recorder_->record(MutationEvent::RemoveNodeProperty{id, change.key});
        }
      }
      continue;
    }
    PropertyValue& value = *change.value;
    property_upkeep(entity, id, scopes, change.key, before_value, &value);
    // Copied before the event below can move the value away; the change that replaces it needs it
    // as its previous value.
    if (step.replaced_later) carried.emplace(i, value);
    if (!recorder_) continue;
    // `views` stays empty without a recorder or when no value qualifies, so it is tested before
    // being indexed. A value with no view is packed and moved into the event instead.
    PropertyValue kept = !views.empty() && views[i]
                             ? detail::kept_view(value, views[i], after, keeper)
                             : packed_for_keeping(std::move(value));
    if (relationship) {
      recorder_->record(MutationEvent::SetRelationshipProperty{id, change.key, std::move(kept)});
    } else {
      recorder_->record(MutationEvent::SetNodeProperty{id, change.key, std::move(kept)});
    }
  }
  return done;
}

// ---- labels -----------------------------------------------------------------

bool InMemoryGraph::add_node_label(std::uint64_t id, std::string_view label) {
  // A batch of one: `changed` is 1 if the label was added, and 0 if the node is missing, the
  // trimmed label is empty or the node already holds it.
  return add_node_labels(id, std::span<const std::string_view>(&label, 1)).changed == 1;
}

bool InMemoryGraph::remove_node_label(std::uint64_t id, std::string_view label) {
  return remove_node_labels(id, std::span<const std::string_view>(&label, 1)).changed == 1;
}

namespace {

// The labels a node holds, as the label batches look them up while they
// add or remove: the stored list scanned while it is short, a set of its
// names once it is long.
class HeldLabels {
 public:
  HeldLabels(const StoredLabels& stored, std::size_t looked_up) : stored_(stored) {
    constexpr std::size_t kScanUpTo = 8;
    // Scanning is kept for when both the stored labels and the batch number at most eight. Eight
    // of each stay with the lists; nine of either build the set, which avoids a long scan per
    // lookup.
    if (stored.size() <= kScanUpTo && looked_up <= kScanUpTo) return;
    hashed_ = true;
    set_.reserve(stored.size() + looked_up);
    LabelNames names(stored);
    while (auto name = names.next()) set_.insert(name->view());
  }

  bool holds(std::string_view label) const {
    if (hashed_) return set_.contains(label);
    // The batch's own changes are consulted before the stored list, which still shows the labels
    // as they were. A stored label removed in this batch is in `removed_`, so the answer is false
    // although the stored list contains it.
    if (std::ranges::find(added_, label) != added_.end()) return true;
    if (std::ranges::find(removed_, label) != removed_.end()) return false;
    return LabelsRef(stored_).contains(label);
  }
  // `label` is interned, so its view outlives the batch.
  void add(Name label) {
    if (hashed_) {
      set_.insert(label.view());
    } else {
      // add and remove each erase the label from the opposite list, so it stands in at most one of
      // them and the latest change decides.
      std::erase(removed_, label.view());
      added_.push_back(label.view());
    }
  }
  void remove(Name label) {
    if (hashed_) {
      set_.erase(label.view());
    } else {
      std::erase(added_, label.view());
      removed_.push_back(label.view());
    }
  }

 private:
  StoredLabels stored_;
  bool hashed_ = false;
  std::unordered_set<std::string_view> set_;
  std::vector<std::string_view> added_, removed_;  // short lists: the changes so far
};

}  // namespace

// Takes the new labels in one encoding of the record, then updates indexes and statistics label by
// label. For a node holding A and the batch A, B, B, one label is added: `changed` is 1 and
// `taken` is 3. With `stop_at_unchanged` the first A ends the batch, and both are 0.
InMemoryGraph::LabelChangesDone InMemoryGraph::add_node_labels(std::uint64_t id,
                                                               std::span<const std::string_view> labels,
                                                               bool stop_at_unchanged) {
  LabelChangesDone done;
  const Blob* blob = node_blob(id);
  if (blob == nullptr) return done;
  const StoredNode stored(*blob, names(), id);
  HeldLabels held(stored.labels(), labels.size());
  std::vector<Name> added;
  done.taken = labels.size();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string_view text = trim_unicode_white_space(labels[i]);
    if (text.empty() || held.holds(text)) {
      if (!stop_at_unchanged) continue;
      done.taken = i;
      break;
    }
    const Name name = intern(text);
    // Noted at once, so a repeat of the label later in the batch counts as already held and is not
    // added twice.
    held.add(name);
    added.push_back(name);
  }
  if (added.empty()) return done;
  done.changed = added.size();

  // New labels take their dictionary ids in the order they are added, as
  // encoding the record once per label would give them.
  NodeRecord record = stored.to_record();
  // The label count before the batch. With it, had + k is the number of labels the node had just
  // before added[k].
  const std::size_t had = record.labels.size();
  record.labels.reserve(had + added.size());
  for (Name name : added) record.labels.push_back(name);
  node_slots_.get_mut(id) = encode_node(record, label_names_, property_key_names_);
  // From here on the properties come from `record`, because `stored` was built over the blob that
  // the slot has just replaced.
  const PropertyMap& properties = record.properties;
  for (std::size_t k = 0; k < added.size(); ++k) {
    const Name name = added[k];
    insert_node_label_index(id, name);
    // The node's existing properties now count under the new label too, although no property has
    // changed.
    if (!properties.empty()) node_distinct_.add_all(name, properties);
    if (active_node_property_indexes_.load(std::memory_order_relaxed) != 0) {
      index_node_scope_properties_if_active(id, name, properties);
      // The node's first label takes it out of the unlabelled scope.
      if (had + k == 0) unindex_node_scope_properties_if_active(id, Name(), properties);
    }
    const std::span<const Name> scope(&name, 1);
    for (const auto& [key, value] : properties) {
      update_secondary_property(StoredIndexEntity::Node, scope, id, key, nullptr, &value);
    }
    if (recorder_) recorder_->record(MutationEvent::AddNodeLabel{id, name.str()});
  }
  return done;
}

// Mirrors add_node_labels: plan against the held labels, encode once, then undo each removed
// label's index entries and statistics. Labels the node does not hold are passed over, or end the
// batch when `stop_at_unchanged` is set.
InMemoryGraph::LabelChangesDone InMemoryGraph::remove_node_labels(std::uint64_t id,
                                                                  std::span<const std::string_view> labels,
                                                                  bool stop_at_unchanged) {
  LabelChangesDone done;
  const Blob* blob = node_blob(id);
  if (blob == nullptr) return done;
  const StoredNode stored(*blob, names(), id);
  HeldLabels held(stored.labels(), labels.size());
  std::vector<Name> removed;
  done.taken = labels.size();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!held.holds(labels[i])) {
      if (!stop_at_unchanged) continue;
      done.taken = i;
      break;
    }
    const Name name = intern(labels[i]);
    // A second mention of the same label then fails the holds test, so `removed` has no
    // duplicates. The countdown of `left` depends on that.
    held.remove(name);
    removed.push_back(name);
  }
  if (removed.empty()) return done;
  done.changed = removed.size();

  NodeRecord record = stored.to_record();
  // Starts at the full label count and drops by one per removed label. Removing two of three
  // labels takes it to 2 and then 1, so the unlabelled scope is not touched; removing all three
  // reaches 0 on the last.
  std::size_t left = record.labels.size();
  {
    const std::unordered_set<Name> gone(removed.begin(), removed.end());
    Labels kept;
    // The min keeps the unsigned subtraction from wrapping round. The labels that stay are copied
    // in their existing order.
    kept.reserve(left - std::min(left, removed.size()));
    for (Name name : record.labels) {
      if (!gone.contains(name)) kept.push_back(name);
    }
    record.labels = std::move(kept);
  }
  node_slots_.get_mut(id) = encode_node(record, label_names_, property_key_names_);
  const PropertyMap& properties = record.properties;
  for (Name name : removed) {
    --left;
    remove_node_label_index(id, name);
    // The properties stay on the node, but they stop counting under this label.
    node_distinct_.remove_all(name, properties);
    if (active_node_property_indexes_.load(std::memory_order_relaxed) != 0) {
      unindex_node_scope_properties_if_active(id, name, properties);
      // The node's last label puts it back in the unlabelled scope.
      if (left == 0) index_node_scope_properties_if_active(id, Name(), properties);
    }
    const std::span<const Name> scope(&name, 1);
    for (const auto& [key, value] : properties) {
      update_secondary_property(StoredIndexEntity::Node, scope, id, key, &value, nullptr);
    }
    if (recorder_) recorder_->record(MutationEvent::RemoveNodeLabel{id, name.str()});
  }
  return done;
}

}  // namespace zelk::store
