/*
 * Hands a creation to the callback whole when it fits the limit, and otherwise as a smaller
 * creation followed by one event per property left out. The properties are moved out of the event,
 * sized one by one against what the bare creation takes, and moved on rather than copied. The
 * creation goes first, since the later events name the entity only by its id.
 */
#include "wal/codec/split_creation.hpp"

#include <utility>
#include <vector>

#include "wal/codec/encode.hpp"

namespace zelk::wal::codec {

namespace {

using Each = std::function<WalResult<void>(const store::MutationEvent&)>;

template <class SetProperty, class Create>
WalResult<void> each_part(store::MutationEvent& event, Create& created, std::size_t largest, const Each& each) {
  const std::uint64_t id = created.id;
  store::PropertyMap::Entries entries = created.properties.take_entries();
  std::size_t held = 0;
  if (!size_event(event, held)) {
    created.properties = store::PropertyMap::from_entries(std::move(entries));
    return each(event);
  }
  store::PropertyMap::Entries fitting;
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t with = held;
    // A property that does not fit does not end the search. With a limit of 100, 40 held and
    // properties adding 50, 30 and 10, the first and third stay (100 in all) and the second goes
    // later.
    if (size_string(with, entries[i].first.size()) && size_value(entries[i].second, with) && with <= largest) {
      held = with;
      fitting.push_back(std::move(entries[i]));
    } else {
      later.push_back(i);
    }
  }
  created.properties = store::PropertyMap::from_entries(std::move(fitting));
  if (auto r = each(event); !r) return r;
  // Each value is dropped once handed on.
  for (std::size_t i : later) {
    auto r = each(SetProperty{id, entries[i].first, std::exchange(entries[i].second, {})});
    if (!r) return r;
  }
  return {};
}

}  // namespace

WalResult<void> each_creation_part(store::MutationEvent created, std::size_t largest, const Each& each) {
  std::size_t whole = 0;
  if (!size_event(created, whole) || whole <= largest) return each(created);
  using E = store::MutationEvent;
  if (auto* node = std::get_if<E::CreateNode>(&created.storage())) {
    return each_part<E::SetNodeProperty>(created, *node, largest, each);
  }
  if (auto* rel = std::get_if<E::CreateRelationship>(&created.storage())) {
    return each_part<E::SetRelationshipProperty>(created, *rel, largest, each);
  }
  return each(created);
}

}  // namespace zelk::wal::codec
