#include "store/index/text_index.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace zelk::store {

namespace {

Trigram trigram_at(std::string_view text, std::size_t i) noexcept {
  return Trigram{static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(text[i + 1]),
                 static_cast<std::uint8_t>(text[i + 2])};
}

// Keeps the ids of `working` (ascending) that `posting` holds: each id is
// binary-searched within the posting chunk whose range covers it, the chunks
// walked once in order alongside the ids.
void keep_held(std::vector<std::uint64_t>& working, const TrigramPosting& posting) {
  std::size_t next = 0, kept = 0;
  posting.for_each_chunk([&](std::span<const TrigramPosting::IdEntry> chunk) {
    auto pos = chunk.begin();
    std::uint64_t last = chunk.back().id;
    for (; next < working.size() && working[next] <= last; ++next) {
      std::uint64_t id = working[next];
      pos = std::lower_bound(pos, chunk.end(), id,
                             [](const TrigramPosting::IdEntry& e, std::uint64_t x) { return e.id < x; });
      if (pos->id == id) working[kept++] = id;
    }
  });
  working.resize(kept);
}

// The id leaves the postings of old's trigrams, then enters new's. An
// unchanged string skips the removal: inserting it again ends where removing
// and re-inserting would, without emptying and re-creating postings.
void update_text(TrigramScope& s, std::uint64_t id, std::optional<std::string_view> old_text,
                 std::optional<std::string_view> new_text) {
  const bool same = old_text && new_text && *old_text == *new_text;
  if (old_text && !same) s.remove(id, *old_text);
  if (new_text) s.insert(id, *new_text);
}

}  // namespace

TextIndexValue TextIndexValue::of(const PropertyValue* value) noexcept {
  if (value == nullptr) return {};
  switch (value->kind()) {
    case PropertyValue::Kind::String: return TextIndexValue{std::string_view(*value->get_if<std::string>()), false};
    case PropertyValue::Kind::List: return TextIndexValue{std::nullopt, true};
    default: return {};
  }
}

// ---- TrigramScope ---------------------------------------------------------

void TrigramScope::insert(std::uint64_t id, std::string_view text) {
  if (text.size() < 3) return;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    Trigram t = trigram_at(text, i);
    // A repeated trigram, or a second insertion of the same string, finds
    // the id present and copies nothing.
    if (const TrigramPosting* p = postings_.lookup(t); p != nullptr && p->contains(id)) continue;
    auto entry = postings_.entry(t);
    TrigramPosting& posting = entry.occupied() ? entry.value() : entry.insert(TrigramPosting());
    posting.insert(id, NoValue{});
  }
}

void TrigramScope::remove(std::uint64_t id, std::string_view text) {
  if (text.size() < 3) return;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    Trigram t = trigram_at(text, i);
    const TrigramPosting* p = postings_.lookup(t);
    if (p == nullptr || !p->contains(id)) continue;
    if (p->len() == 1) {
      postings_.remove(t);
      continue;
    }
    TrigramPosting* m = postings_.get_mut(t);
    check_invariant(m != nullptr, "a posting found by lookup is found for writing");
    m->remove(id);
  }
}

std::optional<std::vector<std::uint64_t>> TrigramScope::candidates(std::string_view pattern) const {
  if (pattern.size() < 3) return std::nullopt;
  // Each of the pattern's trigrams with its posting; a trigram without one
  // sorts last, as if its posting were of the largest size.
  struct Probe {
    const TrigramPosting* posting;
    std::uint64_t size;
  };
  std::vector<Probe> probes;
  probes.reserve(pattern.size() - 2);
  for (std::size_t i = 0; i + 3 <= pattern.size(); ++i) {
    const TrigramPosting* p = postings_.lookup(trigram_at(pattern, i));
    probes.push_back(Probe{p, p ? p->len() : std::numeric_limits<std::uint64_t>::max()});
  }
  std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.size < b.size; });

  if (probes.front().posting == nullptr) return std::nullopt;
  std::vector<std::uint64_t> working = probes.front().posting->ids();
  for (std::size_t k = 1; k < probes.size(); ++k) {
    const TrigramPosting* p = probes[k].posting;
    if (p == nullptr) return std::nullopt;
    if (p == probes[k - 1].posting) continue;  // a repeated trigram filters nothing more
    keep_held(working, *p);
    if (working.empty()) return working;
  }
  return working;
}

std::optional<std::vector<std::uint64_t>> TrigramScope::contains_candidates(
    std::optional<std::string_view> pattern) const {
  if (!pattern) return list_holders_.ids();
  if (pattern->size() < 3) return std::nullopt;
  // With 3 bytes or more an absent trigram answer means a trigram that no
  // string holds: no string matches, the list holders still may.
  std::vector<std::uint64_t> strings = candidates(*pattern).value_or(std::vector<std::uint64_t>{});
  if (list_holders_.empty()) return strings;
  std::vector<std::uint64_t> lists = list_holders_.ids();
  if (strings.empty()) return lists;
  // An entity holds one value, so the two sets are disjoint; the merge keeps
  // the ascending order.
  std::vector<std::uint64_t> out;
  out.reserve(strings.size() + lists.size());
  std::set_union(strings.begin(), strings.end(), lists.begin(), lists.end(), std::back_inserter(out));
  return out;
}

void TrigramScope::add_list_holder(std::uint64_t id) {
  if (!list_holders_.contains(id)) list_holders_.insert(id, NoValue{});
}

void TrigramScope::remove_list_holder(std::uint64_t id) { list_holders_.remove(id); }

// ---- TrigramRegistry ------------------------------------------------------

const TrigramScope* TrigramRegistry::scope(std::string_view label, std::string_view property) const {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

TrigramScope* TrigramRegistry::scope_mut(std::string_view label, std::string_view property) {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

ScopeActivation TrigramRegistry::activate_scope(std::string_view label, std::string_view property) {
  if (label.empty()) return ScopeActivation::Refused;
  auto [it, inserted] =
      scopes_.try_emplace(ScopedPropertyKey{std::string(label), std::string(property)}, TrigramScope());
  TrigramScope& s = it->second;
  std::uint32_t before = s.users_;
  if (s.users_ != std::numeric_limits<std::uint32_t>::max()) ++s.users_;
  // A scope present with a count of 0 cannot arise through this interface;
  // were it to, it would be filled again, which inserting makes harmless.
  return before == 0 ? ScopeActivation::Created : ScopeActivation::Shared;
}

void TrigramRegistry::fill(std::string_view label, std::string_view property, std::span<const TextEntry> entries,
                           std::span<const std::uint64_t> list_holders) {
  TrigramScope* s = scope_mut(label, property);
  if (s == nullptr) return;
  for (const TextEntry& e : entries) s->insert(e.id, e.text);
  for (std::uint64_t id : list_holders) s->add_list_holder(id);
}

bool TrigramRegistry::release_scope(std::string_view label, std::string_view property) {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  if (it == scopes_.end()) return false;
  if (it->second.users_ <= 1) {
    scopes_.erase(it);
    return true;
  }
  --it->second.users_;
  return false;
}

void TrigramRegistry::update(std::string_view label, std::string_view property, std::uint64_t id,
                             std::optional<std::string_view> old_text, std::optional<std::string_view> new_text) {
  TrigramScope* s = scope_mut(label, property);
  if (s == nullptr) return;
  update_text(*s, id, old_text, new_text);
}

void TrigramRegistry::update(std::string_view label, std::string_view property, std::uint64_t id,
                             TextIndexValue old_value, TextIndexValue new_value) {
  TrigramScope* s = scope_mut(label, property);
  if (s == nullptr) return;
  if (old_value.list && !new_value.list) s->remove_list_holder(id);
  if (new_value.list) s->add_list_holder(id);
  update_text(*s, id, old_value.text, new_value.text);
}

std::optional<std::vector<std::uint64_t>> TrigramRegistry::candidates(std::string_view label,
                                                                      std::string_view property,
                                                                      std::string_view pattern) const {
  const TrigramScope* s = scope(label, property);
  if (s == nullptr) return std::nullopt;
  return s->candidates(pattern);
}

std::optional<std::vector<std::uint64_t>> TrigramRegistry::contains_candidates(
    std::string_view label, std::string_view property, std::optional<std::string_view> pattern) const {
  const TrigramScope* s = scope(label, property);
  if (s == nullptr) return std::nullopt;
  return s->contains_candidates(pattern);
}

std::vector<ScopedPropertyKey> TrigramRegistry::scope_keys() const {
  std::vector<ScopedPropertyKey> out;
  out.reserve(scopes_.size());
  for (const auto& [key, s] : scopes_) out.push_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::store
