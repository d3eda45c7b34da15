// The TEXT (trigram) indexes of one entity kind.
//
// A TrigramScope indexes one (label or relationship type, property) pair:
// for every trigram (3 consecutive bytes of a string's UTF-8 encoding, taken
// at every byte offset, no case folding or normalisation, possibly cutting a
// multi-byte character) it keeps the ordered set of entity ids whose string
// holds that trigram. A posting is never empty; a string shorter than 3 bytes
// has no trigrams and is not indexed.
//
// A scope also keeps the set of entities whose value of the property is a
// List. On a list CONTAINS tests membership (some element equals the
// searched value), which no trigram can answer, so every list holder is a
// candidate of a CONTAINS lookup; STARTS WITH and ENDS WITH never hold for a
// list and use the trigram answer alone.
//
// A TrigramRegistry maps each indexed scope to its TrigramScope. Scopes are
// shared by the TEXT indexes on the same pair: each registration raises the
// scope's user count and only the first one fills it; each drop lowers the
// count and the last one removes the scope.
//
// Copy-on-write: copying a registry copies its scope map and names only; the
// postings are copy-on-write containers shared with the copy, and a write to
// either side copies just the trie path and posting chunk it changes. A
// registry is changed only by one owner holding it exclusively; copies may be
// read on other threads meanwhile.
//
// Candidate lookups answer absent when the index cannot answer (no such
// scope, a pattern under 3 bytes, a pattern trigram that no string holds), in
// which case the caller scans; a present answer is a superset of the matches
// that the caller re-checks entity by entity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/cow/cow_map.hpp"
#include "store/cow/id_map.hpp"
#include "store/index/scoped_property_key.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {

using Trigram = std::array<std::uint8_t, 3>;
// The ids of the entities whose string holds one trigram, ascending.
using TrigramPosting = CowIdMap<NoValue>;

// What a scope keeps of one property value: the trigrams of a String, or
// the entity's place among the list holders for a List; nothing for any
// other value (or none).
struct TextIndexValue {
  std::optional<std::string_view> text;
  bool list = false;

  // Reads only the value's kind (and a string's bytes); borrows the string.
  static TextIndexValue of(const PropertyValue* value) noexcept;
  bool indexed() const noexcept { return text.has_value() || list; }
};

class TrigramScope {
 public:
  TrigramScope() = default;

  // Adds id to the posting of every trigram of text, creating postings for
  // new trigrams. An id already in a posting is left as it is.
  void insert(std::uint64_t id, std::string_view text);
  // Takes id out of the posting of every trigram of text that holds it,
  // dropping postings left empty. Trigrams without a posting, or whose
  // posting lacks id, are skipped.
  void remove(std::uint64_t id, std::string_view text);

  // The candidates for a pattern: absent when the pattern is under 3 bytes
  // or one of its trigrams has no posting; otherwise the intersection of its
  // trigrams' postings, ascending (empty as soon as it empties).
  std::optional<std::vector<std::uint64_t>> candidates(std::string_view pattern) const;
  // The candidates of CONTAINS, ascending: for a string pattern the trigram
  // answer united with the list holders (absent only for a pattern under 3
  // bytes; a trigram that no string holds leaves the list holders alone);
  // for a searched value that is not a string (no pattern), the list holders
  // alone, since a string contains only strings.
  std::optional<std::vector<std::uint64_t>> contains_candidates(
      std::optional<std::string_view> pattern) const;

  // Entering or leaving the list holders; an id already in (or out) is left
  // as it is, nothing copied.
  void add_list_holder(std::uint64_t id);
  void remove_list_holder(std::uint64_t id);
  // The entities whose value is a List, ascending.
  const TrigramPosting& list_holders() const noexcept { return list_holders_; }

  const TrigramPosting* posting(const Trigram& trigram) const noexcept { return postings_.lookup(trigram); }
  // The number of distinct trigrams held.
  std::uint64_t trigram_count() const noexcept { return postings_.len(); }
  const CowMap<Trigram, TrigramPosting>& postings() const noexcept { return postings_; }

  // The number of TEXT indexes using the scope (saturating).
  std::uint32_t users() const noexcept { return users_; }

 private:
  friend class TrigramRegistry;
  CowMap<Trigram, TrigramPosting> postings_;
  TrigramPosting list_holders_;
  std::uint32_t users_ = 0;
};

// One (entity id, string) pair of a fill, in ascending id order.
struct TextEntry {
  std::uint64_t id = 0;
  std::string text;
};

class TrigramRegistry {
 public:
  TrigramRegistry() = default;

  // Registration of one more TEXT index on (label, property): creates the
  // scope empty when absent and raises its user count (saturating at
  // 4294967295). Created tells the caller to fill it from the stored data
  // (fill); Shared means it is already filled. An empty label is refused
  // and creates nothing: it would collide with the scope of unlabelled
  // entities, which no TEXT index covers.
  ScopeActivation activate_scope(std::string_view label, std::string_view property);
  // Inserts each pair into the scope and each id of `list_holders` into its
  // list holders; nothing when the scope has vanished.
  void fill(std::string_view label, std::string_view property, std::span<const TextEntry> entries,
            std::span<const std::uint64_t> list_holders = {});
  // The drop of one TEXT index on (label, property): lowers the user count
  // (not below 0) and removes the scope when the count was 0 or 1. True
  // when the scope was removed; false (and nothing changed) when it is
  // absent or still used.
  bool release_scope(std::string_view label, std::string_view property);

  // Upkeep of one entity's value of the property under one label: the id
  // leaves the postings of old's trigrams, then enters those of new. An
  // absent old or new is a value that is not a string. Nothing happens when
  // the scope does not exist.
  void update(std::string_view label, std::string_view property, std::uint64_t id,
              std::optional<std::string_view> old_text, std::optional<std::string_view> new_text);
  // The same for values of any kind: a string as above, and the id leaves
  // the list holders when old is a List and new is not, enters them when
  // new is a List.
  void update(std::string_view label, std::string_view property, std::uint64_t id, TextIndexValue old_value,
              TextIndexValue new_value);

  // True when some label of the list, tried in order, has a scope for the
  // property. Labels may be std::string, std::string_view or Name.
  template <class Labels>
  bool covers_any(const Labels& labels, std::string_view property) const {
    if (scopes_.empty()) return false;
    for (const auto& label : labels) {
      if (scope(scope_name_view(label), property) != nullptr) return true;
    }
    return false;
  }

  // Candidates of a pattern in the scope (TrigramScope::candidates); absent
  // also when the scope does not exist.
  std::optional<std::vector<std::uint64_t>> candidates(std::string_view label, std::string_view property,
                                                       std::string_view pattern) const;
  // CONTAINS candidates in the scope (TrigramScope::contains_candidates);
  // absent also when the scope does not exist.
  std::optional<std::vector<std::uint64_t>> contains_candidates(std::string_view label, std::string_view property,
                                                                std::optional<std::string_view> pattern) const;

  const TrigramScope* scope(std::string_view label, std::string_view property) const;
  std::size_t size() const noexcept { return scopes_.size(); }
  bool empty() const noexcept { return scopes_.empty(); }
  // The scope keys in ascending order.
  std::vector<ScopedPropertyKey> scope_keys() const;

 private:
  TrigramScope* scope_mut(std::string_view label, std::string_view property);
  ScopedPropertyMap<TrigramScope> scopes_;
};

}  // namespace zelk::store
