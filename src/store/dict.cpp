#include "store/dict.hpp"

#include <algorithm>
#include <limits>

#include "util/held_alone.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

namespace {

// Slots per name at most: an index fuller than half is doubled.
constexpr std::size_t kSlotsPerName = 2;
// The index's first size, once the dictionary passes the linear scan.
constexpr std::size_t kFirstSlotCount = 32;

// The slot a probe for `hash` starts at: the dictionary hash's bits mixed,
// so that names alike in their last bytes spread over the low bits too.
std::size_t home_slot(std::uint64_t hash, std::size_t slot_count) noexcept {
  hash ^= hash >> 31;
  hash *= 0x9E3779B97F4A7C15ULL;
  hash ^= hash >> 29;
  return static_cast<std::size_t>(hash) & (slot_count - 1);
}

}  // namespace

template <class Text>
std::optional<std::uint32_t> NameDict::find(Text name, std::uint64_t hash) const noexcept {
  if (!inner_) return std::nullopt;
  const Inner& inner = *inner_;
  if (inner.size <= kLinearScanLimit) {
    // Names are interned, so a Name equals only the very same Name.
    for (std::size_t i = 0; i < inner.size; ++i) {
      if (name_at(i) == name) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }
  const std::size_t mask = inner.slot_count - 1;
  for (std::size_t slot = home_slot(hash, inner.slot_count);; slot = (slot + 1) & mask) {
    const std::uint32_t held = inner.pages[slot / kPageSlots]->slots[slot % kPageSlots];
    if (held == 0) return std::nullopt;
    if (name_at(held - 1) == name) return held - 1;
  }
}

std::optional<std::uint32_t> NameDict::id_of(Name name) const noexcept {
  return find(name, name.dict_hash());
}

std::optional<std::uint32_t> NameDict::id_of(std::string_view name) const noexcept {
  if (!inner_) return std::nullopt;
  return find(name, inner_->size <= kLinearScanLimit ? 0 : NameHasher::hash(name));
}

std::size_t NameDict::free_slot(const Inner& inner, std::uint64_t hash) const noexcept {
  const std::size_t mask = inner.slot_count - 1;
  std::size_t slot = home_slot(hash, inner.slot_count);
  while (inner.pages[slot / kPageSlots]->slots[slot % kPageSlots] != 0) slot = (slot + 1) & mask;
  return slot;
}

void NameDict::index_insert(Inner& inner, std::uint64_t hash, std::uint32_t id) {
  const std::size_t slot = free_slot(inner, hash);
  std::shared_ptr<Page>& page = inner.pages[slot / kPageSlots];
  util::make_mut(page).slots[slot % kPageSlots] = id + 1;
}

void NameDict::rebuild_index(Inner& inner, std::size_t slot_count) {
  inner.slot_count = slot_count;
  inner.pages.assign((slot_count + kPageSlots - 1) / kPageSlots, nullptr);
  for (auto& page : inner.pages) page = std::make_shared<Page>();
  for (std::size_t id = 0; id < inner.size; ++id) {
    const Name& name = inner.chunks[id / kChunkNames]->names[id % kChunkNames];
    index_insert(inner, name.dict_hash(), static_cast<std::uint32_t>(id));
  }
}

std::uint32_t NameDict::id_or_insert(Name name) {
  if (auto id = id_of(name)) return *id;
  Inner& inner = make_unique();
  check_invariant(inner.size < std::numeric_limits<std::uint32_t>::max(), "name dictionary is full");
  const auto id = static_cast<std::uint32_t>(inner.size);
  if (id % kChunkNames == 0) {
    inner.chunks.push_back(std::make_shared<Chunk>());
  }
  util::make_mut(inner.chunks.back()).names[id % kChunkNames] = name;
  ++inner.size;
  if (inner.size <= kLinearScanLimit) return id;
  // The index holds every name once the scan is left behind, and doubles
  // before it is more than half full: each name is filed again O(1) times
  // on average.
  if (inner.size * kSlotsPerName > inner.slot_count) {
    rebuild_index(inner, std::max(kFirstSlotCount, inner.slot_count * 2));
  } else {
    index_insert(inner, name.dict_hash(), id);
  }
  return id;
}

const Name& NameDict::name_of(std::uint32_t id) const {
  if (!inner_ || id >= inner_->size) {
    throw InternalError("name id outside the dictionary");
  }
  return name_at(id);
}

std::vector<Name> NameDict::names() const {
  std::vector<Name> out;
  out.reserve(size());
  for (std::size_t id = 0; id < size(); ++id) out.push_back(name_at(id));
  return out;
}

NameDict::Inner& NameDict::make_unique() {
  if (!inner_) {
    inner_ = std::make_shared<Inner>();
  } else if (!util::held_alone(inner_)) {
    // The chunk and page pointers are copied; the chunks and pages stay
    // shared until written.
    inner_ = std::make_shared<Inner>(*inner_);
  }
  return *inner_;
}

}  // namespace zelk::store
