#include "store/index/property_index.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "util/fork_guard.hpp"
#include "util/internal_error.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {
namespace {

template <class F>
void for_each_scope(StoredIndexEntity entity, std::span<const Name> names, F&& f) {
  if (entity == StoredIndexEntity::Node) {
    for_each_node_scope(names, f);
  } else {
    for (Name type : names) for_each_relationship_scope(type, f);
  }
}

bool has_scope_label(std::span<const Name> labels) noexcept {
  for (Name label : labels) {
    if (!label.empty()) return true;
  }
  return false;
}

}  // namespace

PropertyIndexState::PropertyIndexState()
    : active_(CowPtr<PropertyNameSet>::make()),
      scopes_(CowPtr<ScopeTables>::make()),
      any_active_(CowPtr<PropertyNameSet>::make()),
      any_(CowPtr<PropertyTable>::make()) {}

// ---- Activation ------------------------------------------------------------

bool PropertyIndexState::activate(Name property) {
  if (active_->contains(property)) return false;
  active_.make_mut().insert(property);
  return true;
}

bool PropertyIndexState::is_active(std::string_view property) const noexcept {
  return !active_->empty() && active_->find(property) != active_->end();
}

bool PropertyIndexState::is_any_scope_active(std::string_view property) const noexcept {
  return !any_active_->empty() && any_active_->find(property) != any_active_->end();
}

void PropertyIndexState::activate_any_scope(Name property) {
  if (any_active_->contains(property)) return;
  ValueIdMap built;
  for (const auto& [scope_name, table] : *scopes_) {
    auto it = table->find(property);
    if (it == table->end()) continue;
    for (const ValueIdMap::Entry& entry : it->second) {
      ValueIdMap::EntryRef slot = built.entry(entry.key);
      if (!slot.occupied()) {
        slot.insert(entry.value);  // shares a large set's chunks
        continue;
      }
      IdSet& ids = slot.value();
      for (std::uint64_t id : entry.value) ids.insert(id);
    }
  }
  if (!built.empty()) any_.make_mut().insert_or_assign(property, std::move(built));
  any_active_.make_mut().insert(property);
}

bool PropertyIndexState::activate_from_scan(StoredIndexEntity entity, Name property, Scan scan) {
  if (active_->contains(property)) return false;

  // First walk: the routes of every scope's keys, so that each new value map
  // is created with its leaves sized for them.
  std::unordered_map<Name, std::vector<std::uint64_t>, NameBytesHash, NameBytesEq> routes;
  scan([&](std::uint64_t, std::span<const Name> names, const ValueRef& value) {
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value_ref(value);
    if (!key) return;
    std::uint64_t route = key_route(*key);
    for_each_scope(entity, names, [&](Name scope) { routes[scope].push_back(route); });
  });
  for (auto& [scope, scope_routes] : routes) {
    PropertyTable& table = scope_mut(scope);
    if (!table.contains(property)) table.emplace(property, ValueIdMap::with_shape(std::move(scope_routes)));
  }
  routes.clear();

  // Second walk: fill the prepared maps.
  bool into_any = is_any_scope_active(property.view());
  scan([&](std::uint64_t id, std::span<const Name> names, const ValueRef& value) {
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value_ref(value);
    if (!key) return;
    if (into_any) insert_value(any_.make_mut(), id, property, *key);
    for_each_scope(entity, names, [&](Name scope) { insert_value(scope_mut(scope), id, property, *key); });
  });
  return activate(property);
}

// ---- Upkeep by store event ---------------------------------------------------

void PropertyIndexState::node_created(std::uint64_t id, std::span<const Name> labels, const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (is_active(name.view())) insert_with_scopes(id, labels, name, value);
  }
}

void PropertyIndexState::node_deleted(std::uint64_t id, std::span<const Name> labels, const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (is_active(name.view())) remove_with_scopes(id, labels, name, value);
  }
}

void PropertyIndexState::node_property_set(std::uint64_t id, std::span<const Name> labels, Name property,
                                           const PropertyValue* old_value, const PropertyValue& new_value) {
  if (!is_active(property.view())) return;
  if (old_value) remove_with_scopes(id, labels, property, *old_value);
  insert_with_scopes(id, labels, property, new_value);
}

void PropertyIndexState::node_property_removed(std::uint64_t id, std::span<const Name> labels, Name property,
                                               const PropertyValue& old_value) {
  if (!is_active(property.view())) return;
  remove_with_scopes(id, labels, property, old_value);
}

void PropertyIndexState::node_label_added(std::uint64_t id, std::span<const Name> labels_after, Name label,
                                          const PropertyMap& properties) {
  // An empty label is no scope: the node's scopes do not change.
  if (!has_active() || label.empty()) return;
  bool had_scope_label = false;
  for (Name other : labels_after) {
    if (!other.empty() && other != label) had_scope_label = true;
  }
  index_scope_properties(id, label, properties);
  if (!had_scope_label) unindex_scope_properties(id, "", properties);
}

void PropertyIndexState::node_label_removed(std::uint64_t id, std::span<const Name> labels_after, Name label,
                                            const PropertyMap& properties) {
  if (!has_active() || label.empty()) return;
  unindex_scope_properties(id, label.view(), properties);
  if (!has_scope_label(labels_after)) index_scope_properties(id, Name(), properties);
}

void PropertyIndexState::relationship_created(std::uint64_t id, Name type, const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (is_active(name.view())) insert_with_scopes(id, type, name, value);
  }
}

void PropertyIndexState::relationship_deleted(std::uint64_t id, Name type, const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (is_active(name.view())) remove_with_scopes(id, type, name, value);
  }
}

void PropertyIndexState::relationship_property_set(std::uint64_t id, Name type, Name property,
                                                   const PropertyValue* old_value, const PropertyValue& new_value) {
  if (!is_active(property.view())) return;
  if (old_value) remove_with_scopes(id, type, property, *old_value);
  insert_with_scopes(id, type, property, new_value);
}

void PropertyIndexState::relationship_property_removed(std::uint64_t id, Name type, Name property,
                                                       const PropertyValue& old_value) {
  if (!is_active(property.view())) return;
  remove_with_scopes(id, type, property, old_value);
}

// ---- Primitives --------------------------------------------------------------

void PropertyIndexState::insert_with_scopes(std::uint64_t id, std::span<const Name> labels, Name property,
                                            const PropertyValue& value) {
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return;
  if (is_any_scope_active(property.view())) insert_value(any_.make_mut(), id, property, *key);
  for_each_node_scope(labels, [&](Name scope) { insert_value(scope_mut(scope), id, property, *key); });
}

namespace {

// One filing of insert_nodes: one (value, target map). An Int key, the
// usual key of a load, is carried in the filing itself; any other key waits
// in a side list (one copy per filing) and the filing names its place
// there. Filings are then plain words, moved by copying while they are
// grouped, and each key is moved only into its map.
constexpr std::uint32_t kIntKey = ~std::uint32_t{0};
struct Filing {
  std::uint64_t route;
  std::uint64_t id;
  std::int64_t int_key;
  std::uint32_t key_at;
  std::uint32_t map_at;  // the map's place among the batch's target maps
};

// The ids are those of nodes just created, so no (key, id) pair is held yet
// and each entry is made without a read-only probe first.
// `coming`: the map's sizing hint (CowMap::entry_routed), from LeafRuns.
template <class Target, class Coming>
void file(Target& target, const Filing& f, std::vector<PropertyIndexKey>& keys, Coming coming) {
  ValueIdMap::EntryRef entry = target.entry_routed(
      f.route, f.key_at == kIntKey ? PropertyIndexKey::of_int(f.int_key) : std::move(keys[f.key_at]), coming);
  if (entry.occupied()) {
    entry.value().insert(f.id);
  } else {
    entry.insert(IdSet(f.id));
  }
}

// The sizing hint of a pass that files filings [.., end) in order, every
// filing of the maps it files: when a leaf has to grow (or be copied) for
// filing i's new key, it is told how many distinct keys the filings from i
// on bring it in a row (those of the same map whose routes share the
// leaf's top digits). Filings are grouped by the top kGroupBits of their
// routes, so all a leaf at depth 2 or less gets in a batch comes in one
// row, and it grows once per batch instead of once for each block of Int
// keys; a deeper leaf gets at least the rest of the block (ids of one block
// are filed in a row).
class LeafRuns {
 public:
  LeafRuns(std::span<const Filing> filings, std::size_t end) noexcept : filings_(filings), end_(end) {}
  auto at(std::size_t i) const noexcept {
    return [this, i](unsigned depth, std::size_t most) { return distinct_from(i, depth, most); };
  }

 private:
  // Distinct routes, counted up to `most`, of filing i's map among the
  // filings from i on in a row whose routes share its top 5 * depth bits
  // (other maps' filings among them, such as those of the same values
  // into other scopes, are passed over). Routes are counted where they
  // change from one filing of the map to its next (the filings of one key
  // are in a row).
  std::size_t distinct_from(std::size_t i, unsigned depth, std::size_t most) const noexcept {
    const Filing& f = filings_[i];
    const unsigned bits = std::min(5 * depth, 64u);
    const std::uint64_t mask = bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
    std::size_t distinct = 1;
    std::uint64_t last = f.route;
    for (std::size_t j = i + 1; j < end_ && distinct < most; ++j) {
      const Filing& g = filings_[j];
      if (((g.route ^ f.route) & mask) != 0) break;
      if (g.map_at != f.map_at) continue;
      if (g.route != last) ++distinct;
      last = g.route;
    }
    return distinct;
  }

  std::span<const Filing> filings_;
  std::size_t end_;
};

// Filings are grouped by the top kGroupBits of their routes; the root digit
// of a value map is the top 5 of them.
constexpr unsigned kGroupBits = 12;
constexpr unsigned kRootParts = ValueIdMap::kFanout;
constexpr unsigned kGroupsPerPart = (1u << kGroupBits) / kRootParts;
static_assert(kRootParts == 32 && kGroupsPerPart == 128);

// From this many filings on, a map whose root is a Branch is filed part by
// part on pool tasks (each root child by one task). Below it the tasks
// cost more than they save.
constexpr std::size_t kFileInPartsFrom = 16'384;

// Runs body(d) for every root digit d on pool tasks and waits; the waiting
// thread takes only these tasks. A forked child, which has no pool
// (util/fork_guard.hpp), runs them here in turn.
template <class Body>
void for_each_root_part(const Body& body) {
  if (util::fork_guard::forked_child()) {
    for (unsigned d = 0; d < kRootParts; ++d) body(d);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(0u, kRootParts, hand_off.task(body));
  });
}

// Files grouped filings (`bounds[d]` .. `bounds[d + 1]`: those of root digit
// d) into their maps. `empty` tells the maps that were empty before the
// batch. Each map ends as filing the filings one by one in the given order
// leaves it: a map filed in parts gets each part's filings in that order,
// and an empty map is shaped first as with_shape shapes it for all its
// routes.
void file_in_parts(std::span<const Filing> sorted, const std::array<std::size_t, kRootParts + 1>& bounds,
                   std::span<ValueIdMap* const> maps, std::span<const char> empty, std::vector<PropertyIndexKey>& keys) {
  const std::size_t n_maps = maps.size();
  // The distinct routes of each (empty map, root digit), ascending.
  std::vector<std::vector<std::uint64_t>> routes(n_maps * kRootParts);
  const bool any_empty = std::ranges::find(empty, 1) != empty.end();
  if (any_empty) {
    for_each_root_part([&](unsigned d) {
      // Filings of one route mostly follow one another (Int keys of one
      // block share a route): a route the list ends with already is not
      // added again, which leaves far fewer to sort.
      for (std::size_t i = bounds[d]; i < bounds[d + 1]; ++i) {
        const Filing& f = sorted[i];
        if (!empty[f.map_at]) continue;
        std::vector<std::uint64_t>& r = routes[f.map_at * kRootParts + d];
        if (r.empty() || r.back() != f.route) r.push_back(f.route);
      }
      for (std::size_t m = 0; m < n_maps; ++m) {
        std::vector<std::uint64_t>& r = routes[m * kRootParts + d];
        std::ranges::sort(r);
        r.erase(std::unique(r.begin(), r.end()), r.end());
      }
    });
  }
  // Which maps are filed in parts; the others are filed here, in order.
  std::vector<char> in_parts(n_maps, 0);
  std::vector<char> shape_parts(n_maps, 0);
  for (std::size_t m = 0; m < n_maps; ++m) {
    if (empty[m]) {
      std::size_t distinct = 0;
      for (unsigned d = 0; d < kRootParts; ++d) distinct += routes[m * kRootParts + d].size();
      if (distinct > ValueIdMap::kLeafMax) {
        maps[m]->shape_into_parts();
        in_parts[m] = shape_parts[m] = 1;
      } else {
        std::vector<std::uint64_t> all;
        all.reserve(distinct);
        for (unsigned d = 0; d < kRootParts; ++d) {
          std::vector<std::uint64_t>& r = routes[m * kRootParts + d];
          all.insert(all.end(), r.begin(), r.end());
        }
        *maps[m] = ValueIdMap::with_shape(std::move(all));
      }
    } else {
      in_parts[m] = maps[m]->split_into_parts() ? 1 : 0;
    }
  }
  {
    const LeafRuns runs(sorted, sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const Filing& f = sorted[i];
      if (!in_parts[f.map_at]) file(*maps[f.map_at], f, keys, runs.at(i));
    }
  }
  // The parts of the maps filed in parts, 32 a map from parts_at[m] on.
  std::vector<ValueIdMap::Part> parts;
  std::vector<std::size_t> parts_at(n_maps, 0);
  for (std::size_t m = 0; m < n_maps; ++m) {
    if (!in_parts[m]) continue;
    parts_at[m] = parts.size();
    for (unsigned d = 0; d < kRootParts; ++d) parts.push_back(maps[m]->part(d));
  }
  // A held map's part copies the shared leaves it writes with room for
  // the keys they can expect: the batch's keys of that root digit spread
  // evenly over the part's keys (about a 32nd of the map's), as keys routed
  // by their hashes are; a leaf gets room for the keys the batch brings it
  // in a row (LeafRuns) when that is more.
  std::vector<std::uint64_t> held(n_maps, 0);
  for (std::size_t m = 0; m < n_maps; ++m) {
    if (in_parts[m] && !shape_parts[m]) held[m] = maps[m]->len() / kRootParts;
  }
  for_each_root_part([&](unsigned d) {
    std::vector<std::uint64_t> incoming(n_maps, 0);
    for (std::size_t i = bounds[d]; i < bounds[d + 1]; ++i) ++incoming[sorted[i].map_at];
    for (std::size_t m = 0; m < n_maps; ++m) {
      if (shape_parts[m]) parts[parts_at[m] + d].shape(routes[m * kRootParts + d]);
      if (held[m] != 0) parts[parts_at[m] + d].expect(incoming[m], held[m]);
    }
    const LeafRuns runs(sorted, bounds[d + 1]);
    for (std::size_t i = bounds[d]; i < bounds[d + 1]; ++i) {
      const Filing& f = sorted[i];
      if (in_parts[f.map_at]) file(parts[parts_at[f.map_at] + d], f, keys, runs.at(i));
    }
  });
  for (std::size_t m = 0; m < n_maps; ++m) {
    if (!in_parts[m]) continue;
    for (unsigned d = 0; d < kRootParts; ++d) maps[m]->add_part(parts[parts_at[m] + d]);
  }
}

}  // namespace

namespace {

// The values [begin, end) of insert_nodes share their target maps: those at
// places [targets_at, targets_at + targets) of the batch's target list.
struct TargetRun {
  std::size_t begin;
  std::size_t end;
  std::size_t targets_at;
  std::size_t targets;
};

// The filings of values [begin, end) in order, their non-Int keys appended
// to `keys` (key_at counted from `key_base`), each filing counted in
// group_count (entry g + 1 counts group g). True when a Float key was met.
bool make_filings(std::span<const PropertyIndexState::NodeValue> values, std::size_t begin, std::size_t end,
                  std::span<const TargetRun> runs, std::span<const std::uint32_t> target_places,
                  std::vector<Filing>& filings, std::vector<PropertyIndexKey>& keys, std::size_t key_base,
                  std::span<std::uint32_t> group_count) {
  bool floats = false;
  // The run holding `begin`.
  std::size_t r = static_cast<std::size_t>(
      std::ranges::upper_bound(runs, begin, {}, [](const TargetRun& run) { return run.begin; }) - runs.begin() - 1);
  for (std::size_t i = begin; i < end; ++i) {
    while (i >= runs[r].end) ++r;
    const TargetRun& run = runs[r];
    const PropertyIndexState::NodeValue& v = values[i];
    const std::int64_t* as_int = v.value->get_if<std::int64_t>();
    if (as_int != nullptr) {
      const std::uint64_t route = int_key_route(*as_int);
      for (std::size_t t = 0; t < run.targets; ++t) {
        filings.push_back({route, v.id, *as_int, kIntKey, target_places[run.targets_at + t]});
        ++group_count[(route >> (64 - kGroupBits)) + 1];
      }
      continue;
    }
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(*v.value);
    if (!key) continue;
    if (key->tag() == PropertyIndexKey::Tag::Float) floats = true;
    const std::uint64_t route = key_route(*key);
    for (std::size_t t = 0; t < run.targets; ++t) {
      filings.push_back({route, v.id, 0, static_cast<std::uint32_t>(key_base + keys.size()),
                         target_places[run.targets_at + t]});
      ++group_count[(route >> (64 - kGroupBits)) + 1];
      if (t + 1 < run.targets) {
        keys.push_back(*key);
      } else {
        keys.push_back(std::move(*key));
      }
    }
  }
  return floats;
}

// Batches of values from this size up have their filings made and grouped
// in parts of kFilingPart values, side by side.
constexpr std::size_t kFilingsInPartsFrom = 16'384;
constexpr std::size_t kFilingPart = 8'192;

}  // namespace

void PropertyIndexState::insert_nodes(std::span<const NodeValue> values) {
  // The target maps of each run of values sharing (labels, property): the
  // nodes of a batch mostly share both, so the scope and property tables
  // are looked up once. Maps live in node-based tables made this state's
  // own, so the pointers stay valid while later targets are added.
  auto map_of = [&](PropertyTable& table, Name property) -> ValueIdMap* {
    auto it = table.find(property);
    if (it == table.end()) it = table.emplace(property, ValueIdMap()).first;
    return &it->second;
  };
  auto same_labels = [](std::span<const Name> a, std::span<const Name> b) {
    return a.data() == b.data() ? a.size() == b.size() : std::ranges::equal(a, b);
  };

  // Every target map of the batch, in the order first met, and whether it
  // was empty before this batch (a first load into the index).
  std::vector<ValueIdMap*> maps;
  std::vector<char> was_empty;
  std::vector<TargetRun> runs;
  std::vector<std::uint32_t> target_places;
  {
    // A run starts at a value with a key whose (labels, property) differs
    // from the run before; values without a key file nothing, whichever
    // run holds them.
    std::vector<ValueIdMap*> targets;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const NodeValue& v = values[i];
      if (!runs.empty() && v.property == values[runs.back().begin].property &&
          same_labels(v.labels, values[runs.back().begin].labels)) {
        continue;
      }
      if (v.value->get_if<std::int64_t>() == nullptr && !PropertyIndexKey::from_value(*v.value)) continue;
      if (!runs.empty()) runs.back().end = i;
      targets.clear();
      if (is_any_scope_active(v.property.view())) targets.push_back(map_of(any_.make_mut(), v.property));
      for_each_node_scope(v.labels, [&](Name scope) { targets.push_back(map_of(scope_mut(scope), v.property)); });
      runs.push_back({i, values.size(), target_places.size(), targets.size()});
      for (ValueIdMap* map : targets) {
        auto found = std::ranges::find(maps, map);
        if (found == maps.end()) {
          maps.push_back(map);
          was_empty.push_back(map->empty() ? 1 : 0);
          found = maps.end() - 1;
        }
        target_places.push_back(static_cast<std::uint32_t>(found - maps.begin()));
      }
    }
  }
  if (runs.empty()) return;
  // Values before the first run have no key.
  runs.front().begin = 0;

  std::vector<Filing> filings;
  std::vector<PropertyIndexKey> keys;
  // Filed grouped by the top bits of their routes (a stable counting sort),
  // so that successive filings go down the same trie path into the same
  // leaves; those of one key keep their given order. At most 64 filings
  // are filed as given.
  std::unique_ptr<Filing[]> sorted;
  std::span<const Filing> order;
  std::size_t count = 0;
  std::array<std::size_t, kRootParts + 1> bounds{};
  constexpr std::size_t kGroups = std::size_t{1} << kGroupBits;
  if (values.size() < kFilingsInPartsFrom || util::fork_guard::forked_child()) {
    filings.reserve(values.size());
    std::vector<std::uint32_t> group_start(kGroups + 1, 0);
    if (make_filings(values, 0, values.size(), runs, target_places, filings, keys, 0, group_start)) {
      float_keys_ = true;
    }
    count = filings.size();
    order = filings;
    if (count > 64) {
      std::vector<std::uint32_t>& start = group_start;
      for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (unsigned d = 0; d <= kRootParts; ++d) bounds[d] = start[d * kGroupsPerPart];
      // Written whole by the placement below, so not cleared first.
      sorted = std::make_unique_for_overwrite<Filing[]>(count);
      for (const Filing& f : filings) sorted[start[f.route >> (64 - kGroupBits)]++] = f;
      order = std::span<const Filing>(sorted.get(), count);
    }
  } else {
    // Each part makes the filings of its values, in order, with keys and
    // group counts of its own; the parts' filings are then placed side by
    // side, part p of each group after those of parts before it, which is
    // the order the counting sort of all the filings in turn gives. The
    // keys, joined in part order, are the list one pass would make.
    struct Part {
      std::vector<Filing> filings;
      std::vector<PropertyIndexKey> keys;
      std::vector<std::uint32_t> group_count;
      bool floats = false;
    };
    const std::size_t n_parts = (values.size() + kFilingPart - 1) / kFilingPart;
    std::vector<Part> parts(n_parts);
    tbb::this_task_arena::isolate([&] {
      const util::sanitizer::PoolHandOff hand_off;
      tbb::parallel_for(std::size_t{0}, n_parts, hand_off.task([&](std::size_t p) {
        Part& part = parts[p];
        const std::size_t begin = p * kFilingPart;
        const std::size_t end = std::min(values.size(), begin + kFilingPart);
        part.filings.reserve(end - begin);
        part.group_count.assign(kGroups + 1, 0);
        part.floats = make_filings(values, begin, end, runs, target_places, part.filings, part.keys, 0,
                                   part.group_count);
      }));
    });
    std::vector<std::size_t> key_base(n_parts, 0);
    std::size_t key_total = 0;
    for (std::size_t p = 0; p < n_parts; ++p) {
      if (parts[p].floats) float_keys_ = true;
      key_base[p] = key_total;
      key_total += parts[p].keys.size();
      count += parts[p].filings.size();
    }
    keys.reserve(key_total);
    for (Part& part : parts) std::ranges::move(part.keys, std::back_inserter(keys));
    auto rebased = [&](Filing f, std::size_t p) {
      if (f.key_at != kIntKey) f.key_at += static_cast<std::uint32_t>(key_base[p]);
      return f;
    };
    if (count <= 64) {
      filings.reserve(count);
      for (std::size_t p = 0; p < n_parts; ++p) {
        for (const Filing& f : parts[p].filings) filings.push_back(rebased(f, p));
      }
      order = filings;
    } else {
      // start[g * n_parts + p]: where part p's filings of group g go.
      std::vector<std::size_t> start(kGroups * n_parts);
      std::size_t at = 0;
      for (std::size_t g = 0; g < kGroups; ++g) {
        if (g % kGroupsPerPart == 0) bounds[g / kGroupsPerPart] = at;
        for (std::size_t p = 0; p < n_parts; ++p) {
          start[g * n_parts + p] = at;
          at += parts[p].group_count[g + 1];
        }
      }
      bounds[kRootParts] = at;
      sorted = std::make_unique_for_overwrite<Filing[]>(count);
      tbb::this_task_arena::isolate([&] {
        const util::sanitizer::PoolHandOff hand_off;
        tbb::parallel_for(std::size_t{0}, n_parts, hand_off.task([&](std::size_t p) {
          for (const Filing& f : parts[p].filings) {
            sorted[start[(f.route >> (64 - kGroupBits)) * n_parts + p]++] = rebased(f, p);
          }
          std::vector<Filing>().swap(parts[p].filings);
        }));
      });
      order = std::span<const Filing>(sorted.get(), count);
    }
  }
  if (count == 0) return;
  if (count >= kFileInPartsFrom) {
    std::vector<Filing>().swap(filings);
    file_in_parts(order, bounds, maps, was_empty, keys);
    return;
  }

  // A map that was empty is made anew with its trie built for the routes
  // it receives, each leaf's table sized for them (as an index built from
  // a scan is), so that filing fills the leaves in place instead of growing
  // and splitting them as they fill. It holds the same entries either way.
  for (std::size_t m = 0; m < maps.size(); ++m) {
    if (!was_empty[m]) continue;
    std::vector<std::uint64_t> routes;
    routes.reserve(order.size());
    for (const Filing& f : order) {
      if (f.map_at == m && (routes.empty() || routes.back() != f.route)) routes.push_back(f.route);
    }
    *maps[m] = ValueIdMap::with_shape(std::move(routes));
  }
  const LeafRuns leaf_runs(order, order.size());
  for (std::size_t i = 0; i < order.size(); ++i) file(*maps[order[i].map_at], order[i], keys, leaf_runs.at(i));
}

void PropertyIndexState::insert_with_scopes(std::uint64_t id, Name type, Name property, const PropertyValue& value) {
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return;
  if (is_any_scope_active(property.view())) insert_value(any_.make_mut(), id, property, *key);
  for_each_relationship_scope(type, [&](Name scope) { insert_value(scope_mut(scope), id, property, *key); });
}

void PropertyIndexState::remove_with_scopes(std::uint64_t id, std::span<const Name> labels, Name property,
                                            const PropertyValue& value) {
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return;
  if (holds(*any_, property.view(), *key)) remove_value(any_.make_mut(), id, property.view(), *key);
  for_each_node_scope(labels, [&](Name scope) { remove_from_scope(id, scope.view(), property.view(), *key); });
}

void PropertyIndexState::remove_with_scopes(std::uint64_t id, Name type, Name property, const PropertyValue& value) {
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return;
  if (holds(*any_, property.view(), *key)) remove_value(any_.make_mut(), id, property.view(), *key);
  for_each_relationship_scope(type,
                              [&](Name scope) { remove_from_scope(id, scope.view(), property.view(), *key); });
}

void PropertyIndexState::remove_from_scope(std::uint64_t id, std::string_view scope, std::string_view property,
                                           const PropertyIndexKey& key) {
  if (scopes_->empty()) return;
  auto found = scopes_->find(scope);
  if (found == scopes_->end() || !holds(*found->second, property, key)) return;
  ScopeTables& scopes = scopes_.make_mut();
  auto it = scopes.find(scope);
  check_invariant(it != scopes.end(), "scope inserted above");
  PropertyTable& table = it->second.make_mut();
  remove_value(table, id, property, key);
  if (table.empty()) scopes.erase(it);
}

void PropertyIndexState::index_scope_properties(std::uint64_t id, Name scope, const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (!is_active(name.view())) continue;
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
    if (key) insert_value(scope_mut(scope), id, name, std::move(*key));
  }
}

void PropertyIndexState::unindex_scope_properties(std::uint64_t id, std::string_view scope,
                                                  const PropertyMap& properties) {
  if (!has_active()) return;
  for (const auto& [name, value] : properties) {
    if (!is_active(name.view())) continue;
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
    if (key) remove_from_scope(id, scope, name.view(), *key);
  }
}

PropertyTable& PropertyIndexState::scope_mut(Name scope) {
  ScopeTables& scopes = scopes_.make_mut();
  auto it = scopes.find(scope);
  if (it == scopes.end()) it = scopes.emplace(scope, CowPtr<PropertyTable>::make()).first;
  return it->second.make_mut();
}

void PropertyIndexState::insert_value(PropertyTable& table, std::uint64_t id, Name property, PropertyIndexKey key) {
  if (key.tag() == PropertyIndexKey::Tag::Float) float_keys_ = true;
  auto it = table.find(property);
  if (it == table.end()) it = table.emplace(property, ValueIdMap()).first;
  ValueIdMap& map = it->second;
  // A present (key, id) pair changes nothing and copies nothing.
  if (const IdSet* ids = map.lookup(key); ids && ids->contains(id)) return;
  ValueIdMap::EntryRef entry = map.entry(std::move(key));
  if (entry.occupied()) {
    entry.value().insert(id);
  } else {
    entry.insert(IdSet(id));
  }
}

void PropertyIndexState::remove_value(PropertyTable& table, std::uint64_t id, std::string_view property,
                                      const PropertyIndexKey& key) {
  auto it = table.find(property);
  if (it == table.end()) return;
  ValueIdMap& map = it->second;
  std::uint64_t route = key_route(key);
  const IdSet* present = map.lookup_routed(route, key);
  if (present && present->contains(id)) {
    IdSet* ids = map.get_mut(key);
    check_invariant(ids != nullptr, "present");
    if (ids->remove(id)) map.remove(key);
  }
  if (map.empty()) table.erase(it);
}

bool PropertyIndexState::holds(const PropertyTable& table, std::string_view property, const PropertyIndexKey& key) {
  if (table.empty()) return false;
  auto it = table.find(property);
  return it != table.end() && it->second.lookup_routed(key_route(key), key) != nullptr;
}

// ---- Lookups -------------------------------------------------------------------

const IdSet* PropertyIndexState::scoped_ids_for(std::string_view scope, std::string_view property,
                                                const PropertyValue& value) const {
  if (scope.empty()) return nullptr;
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return nullptr;
  return scoped_ids_for_key(scope, property, *key);
}

const IdSet* PropertyIndexState::scoped_ids_for_key(std::string_view scope, std::string_view property,
                                                    const PropertyIndexKey& key) const {
  if (scope.empty()) return nullptr;
  const PropertyTable* table = this->scope(scope);
  if (!table) return nullptr;
  auto it = table->find(property);
  if (it == table->end()) return nullptr;
  return it->second.lookup(key);
}

namespace {

// Each key's probe runs in three steps kStep keys apart, so that the cache
// misses of successive keys overlap instead of following each other: (1) its
// route is hashed, the trie walked down to its leaf (the branches are few and
// stay cached) and the leaf's home slot for it (its tag and its entry)
// fetched, whose addresses need nothing of the leaf read; (2) the tags are
// read for the first candidate position, whose entry is fetched (usually
// the home one, already on its way); (3) the candidate's key is compared, a
// full search made only when it holds another key. Ring slot j % kRing
// holds key j from its first step to its last. `Keys` tells of key i
// whether it is probed at all (`probed`), its route (`route`) and whether a
// held key is it (`is`).
template <class Keys>
void probe_in_steps(const ValueIdMap& map, const Keys& keys, std::size_t n, std::span<const IdSet*> out) {
  using Table = ValueIdMap::Table;
  constexpr std::size_t kStep = 16;
  constexpr std::size_t kRing = 64;
  static_assert(kRing > 2 * kStep);
  struct Started {
    std::uint64_t hash = 0;
    const Table* table = nullptr;  // null: the key cannot match
    std::size_t pos = Table::npos;
  };
  std::array<Started, kRing> ring{};
  for (std::size_t t = 0; t < n + 2 * kStep; ++t) {
    if (t < n) {
      Started& s = ring[t % kRing];
      s.table = nullptr;
      if (keys.probed(t)) {
        const std::uint64_t route = keys.route(t);
        const ValueIdMap::Node* node = &map.root();
        unsigned depth = 0;
        while (node->is_branch()) node = &node->branch().children[ValueIdMap::digit(route, depth++)];
        if (node->is_leaf()) {
          s.hash = hash_of_route(route);
          s.table = &node->table();
          s.table->prefetch_probe(s.hash);
        }
      }
    }
    if (t >= kStep && t - kStep < n) {
      Started& s = ring[(t - kStep) % kRing];
      if (s.table != nullptr) {
        s.pos = s.table->candidate(s.hash);
        if (s.pos != Table::npos) s.table->prefetch_entry(s.pos);
      }
    }
    if (t >= 2 * kStep) {
      const std::size_t i = t - 2 * kStep;
      const Started& s = ring[i % kRing];
      if (s.table != nullptr) {
        out[i] = s.table->get_at_if(s.pos, s.hash, [&](const PropertyIndexKey& held) { return keys.is(i, held); });
      }
    }
  }
}

}  // namespace

const ValueIdMap* PropertyIndexState::scoped_value_map(std::string_view scope, std::string_view property) const {
  if (scope.empty()) return nullptr;
  const PropertyTable* table = this->scope(scope);
  if (!table) return nullptr;
  auto found = table->find(property);
  return found == table->end() ? nullptr : &found->second;
}

void PropertyIndexState::scoped_ids_for_keys(std::string_view scope, std::string_view property,
                                             std::span<const PropertyIndexKey> keys,
                                             std::span<const IdSet*> out) const {
  check_invariant(out.size() == keys.size(), "one answer per key");
  std::ranges::fill(out, nullptr);
  if (keys.empty()) return;
  const ValueIdMap* map = scoped_value_map(scope, property);
  if (map == nullptr) return;
  struct {
    std::span<const PropertyIndexKey> keys;
    bool floats;
    bool probed(std::size_t i) const noexcept { return keys[i].tag() != PropertyIndexKey::Tag::Float || floats; }
    std::uint64_t route(std::size_t i) const noexcept { return key_route(keys[i]); }
    bool is(std::size_t i, const PropertyIndexKey& held) const noexcept { return held == keys[i]; }
  } const general{keys, float_keys_};
  probe_in_steps(*map, general, keys.size(), out);
}

bool PropertyIndexState::scoped_ids_for_int_keys(std::string_view scope, std::string_view property,
                                                 std::span<const std::int64_t> keys,
                                                 std::span<const IdSet*> out) const {
  check_invariant(out.size() == keys.size(), "one answer per key");
  if (float_keys_) return false;
  std::ranges::fill(out, nullptr);
  if (keys.empty()) return true;
  const ValueIdMap* map = scoped_value_map(scope, property);
  if (map == nullptr) return true;
  struct {
    std::span<const std::int64_t> keys;
    bool probed(std::size_t) const noexcept { return true; }
    std::uint64_t route(std::size_t i) const noexcept { return int_key_route(keys[i]); }
    bool is(std::size_t i, const PropertyIndexKey& held) const noexcept {
      return held.tag() == PropertyIndexKey::Tag::Int && held.as_int() == keys[i];
    }
  } const ints{keys};
  probe_in_steps(*map, ints, keys.size(), out);
  return true;
}

const IdSet* PropertyIndexState::any_ids_for_key(std::string_view property, const PropertyIndexKey& key) const {
  if (any_->empty()) return nullptr;
  auto it = any_->find(property);
  if (it == any_->end()) return nullptr;
  return it->second.lookup(key);
}

EqualityAnswer PropertyIndexState::find_in_scope(std::string_view scope, std::string_view property,
                                                 const PropertyValue& value) const {
  if (scope.empty() || !is_active(property)) return EqualityAnswer::unanswered();
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return EqualityAnswer::unanswered();
  return EqualityAnswer::of(scoped_ids_for_key(scope, property, *key));
}

EqualityAnswer PropertyIndexState::find_in_any_scope(std::string_view property, const PropertyValue& value) const {
  if (!is_any_scope_active(property)) return EqualityAnswer::unanswered();
  std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value);
  if (!key) return EqualityAnswer::unanswered();
  return EqualityAnswer::of(any_ids_for_key(property, *key));
}

const PropertyTable* PropertyIndexState::scope(std::string_view name) const noexcept {
  if (scopes_->empty()) return nullptr;
  auto it = scopes_->find(name);
  return it == scopes_->end() ? nullptr : it->second.get();
}

}  // namespace zelk::store
