/*
 * Keeps an inverted index of text: a term-ordered dictionary leads from a term to its posting
 * (entity ids with counts), and a second map leads from an entity id back to its terms. Both maps
 * change together in the reindex and remove methods, so an update touches just the postings the
 * entity is or will be in. A query is parsed into a tree, matched recursively into id-ordered (id,
 * count) sets that are intersected, added up or subtracted, and ranked by summed count at the very
 * end. The registry holds indexes by name and passes entity changes on to those whose labels and
 * properties cover them.
 */
#include "store/index/fulltext_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "store/index/fulltext_query.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967295 + 2 gives
// 1, which is below a, so the maximum is returned.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t sum = a + b;
  return sum < a ? kMaxCount : sum;
}

}  // namespace

// ---- Term -----------------------------------------------------------------------

struct Term::Rep : RcHeader {
  std::size_t size = 0;
  // The text lies directly behind the header in the same allocation, so this pointer is good only
  // for a Rep built by the Term constructor, which asks for the extra bytes.
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// Header and text share one raw allocation. The text gets no terminating zero, so its length is
// known from size alone.
Term::Term(std::string_view text) {
  void* mem = ::operator new(sizeof(Rep) + text.size());
  Rep* r = new (mem) Rep();
  r->size = text.size();
  if (!text.empty()) std::memcpy(r->data(), text.data(), text.size());
  bits_ = reinterpret_cast<std::uintptr_t>(r);
}

// Stores the address of the caller's string_view object, not of its characters, with the low bit
// set as the mark of a borrowed term; alignment keeps that bit clear in a real address. Both the
// view object and its text must outlive the term and its copies, so a borrowed term suits lookups
// and must not be stored as a key.
Term Term::borrow(const std::string_view& text) noexcept {
  Term t;
  t.bits_ = reinterpret_cast<std::uintptr_t>(&text) | 1;
  return t;
}

// Copying an owned term shares its Rep and takes one more reference. A copy of a borrowed term
// points at the same string_view and does nothing to keep it alive.
Term::Term(const Term& other) noexcept : bits_(other.bits_) {
  if (bits_ != 0 && !borrowed()) rep()->retain();
}

Term& Term::operator=(const Term& other) noexcept {
  // The temporary takes its reference before the old value is let go, so assigning a term to
  // itself cannot free the text in between; the temporary's destructor then releases the old
  // value.
  Term(other).swap_bits(*this);
  return *this;
}

Term& Term::operator=(Term&& other) noexcept {
  Term(std::move(other)).swap_bits(*this);
  return *this;
}

Term::~Term() { release(); }

// Empty and borrowed terms own nothing. The last owner runs the destructor by hand and frees the
// raw memory, matching the placement new in the constructor. Clearing bits_ makes a second call do
// nothing.
void Term::release() noexcept {
  if (bits_ == 0 || borrowed()) return;
  Rep* r = rep();
  if (r->release()) {
    r->~Rep();
    ::operator delete(r);
  }
  bits_ = 0;
}

std::string_view Term::view() const noexcept {
  if (bits_ == 0) return {};
  // The tag bit has to be masked off before the value is an address again.
  if (borrowed()) return *reinterpret_cast<const std::string_view*>(bits_ & ~std::uintptr_t{1});
  Rep* r = rep();
  return {r->data(), r->size};
}

// ---- Posting --------------------------------------------------------------------

std::vector<Posting::IdCount> Posting::iter() const {
  if (!live_) return merged_;
  std::vector<IdCount> out;
  out.reserve(live_->len());
  live_->for_each([&](std::uint64_t id, std::uint32_t count) { out.push_back(IdCount{id, count}); });
  return out;
}

namespace {

using IdCount = Posting::IdCount;

// The pairs in id order, the counts of one id added with saturation.
std::vector<IdCount> sum_by_id(std::vector<IdCount> out) {
  // Sorting brings equal ids together, then the pairs are compacted in place: (7,2), (3,1), (7,4)
  // becomes (3,1), (7,6). The write position n never passes the read position i, so no unread pair
  // is overwritten.
  std::sort(out.begin(), out.end(), [](const IdCount& a, const IdCount& b) { return a.id < b.id; });
  std::size_t n = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (n > 0 && out[n - 1].id == out[i].id) {
      out[n - 1].count = saturating_add(out[n - 1].count, out[i].count);
    } else {
      out[n++] = out[i];
    }
  }
  out.resize(n);
  return out;
}

// The merged posting of a prefix term: every (id, count) pair of the matched
// postings, one pair per id with the counts added (saturating). Entity ids
// are slot numbers, so the ids usually lie close together: then the counts
// accumulate in an array over the id range; otherwise the pairs are sorted.
std::vector<IdCount> merge_postings(std::span<const PostingMap* const> postings) {
  // An id found in several postings is counted several times here, so total is an upper bound on
  // the number of merged pairs.
  std::uint64_t total = 0;
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t hi = 0;
  for (const PostingMap* p : postings) {
    total += p->len();
    p->for_each_chunk([&](std::span<const PostingMap::IdEntry> es) {
      if (es.empty()) return;
      // Taking the first and last entry as the bounds relies on ids ascending within a chunk.
      lo = std::min(lo, es.front().id);
      hi = std::max(hi, es.back().id);
    });
  }
  std::vector<IdCount> out;
  if (total == 0) return out;
  // Limits the array to 4 * total + 64 slots. With 10 pairs the limit is 104: ids 100 to 203
  // differ by 103 and use the array, while ids 100 to 204 are sorted.
  if (hi - lo < 4 * total + 64) {
    // Posting counts are at least 1, so 0 marks an id no posting holds.
    std::vector<std::uint32_t> acc(hi - lo + 1, 0);
    for (const PostingMap* p : postings) {
      p->for_each_chunk([&](std::span<const PostingMap::IdEntry> es) {
        for (const PostingMap::IdEntry& e : es) {
          std::uint32_t& slot = acc[e.id - lo];
          slot = saturating_add(slot, e.value);
        }
      });
    }
    out.reserve(std::min<std::uint64_t>(total, acc.size()));
    for (std::size_t i = 0; i < acc.size(); ++i) {
      if (acc[i] != 0) out.push_back(IdCount{lo + i, acc[i]});
    }
    return out;
  }
  out.reserve(total);
  for (const PostingMap* p : postings) {
    p->for_each_chunk([&](std::span<const PostingMap::IdEntry> es) {
      for (const PostingMap::IdEntry& e : es) out.push_back(IdCount{e.id, e.value});
    });
  }
  return sum_by_id(std::move(out));
}

// The hits of an id-ordered working set, best score first and equal scores in
// id order. Scores are small integers in practice: a counting sort places
// them when their spread is not much larger than the number of hits.
std::vector<FulltextHit> rank_hits(const std::vector<IdCount>& working) {
  std::vector<FulltextHit> hits(working.size());
  std::uint32_t lo = kMaxCount;
  std::uint32_t hi = 0;
  for (const IdCount& w : working) {
    lo = std::min(lo, w.count);
    hi = std::max(hi, w.count);
  }
  // Computed in 64 bits because the full 32-bit range has 2^32 values. For an empty set lo is
  // still above hi and the subtraction wraps, so the emptiness test below must stay in front of
  // the counting sort.
  std::uint64_t spread = std::uint64_t{hi} - lo + 1;
  if (working.empty() || spread > working.size() + 1024) {
    for (std::size_t i = 0; i < working.size(); ++i) {
      hits[i] = FulltextHit{working[i].id, static_cast<double>(working[i].count)};
    }
    // The sort must be stable: the hits arrive in id order, and that is what orders equal scores.
    std::stable_sort(hits.begin(), hits.end(), [](const FulltextHit& a, const FulltextHit& b) { return a.score > b.score; });
    return hits;
  }
  // Bucket 0 holds the highest score.
  std::vector<std::size_t> start(spread + 1, 0);
  // Counts go one slot too far on purpose, so that the running sum turns slot b into the first
  // position of bucket b. Scores 5, 2, 5 give start = 0, 2, 2, 2, 3: the fives go to positions 0
  // and 1, the two to position 2.
  for (const IdCount& w : working) ++start[hi - w.count + 1];
  for (std::size_t b = 1; b <= spread; ++b) start[b] += start[b - 1];
  for (const IdCount& w : working) hits[start[hi - w.count]++] = FulltextHit{w.id, static_cast<double>(w.count)};
  return hits;
}

// Keeps the ids of `working` that the posting holds, adding its counts.
void intersect(std::vector<IdCount>& working, const Posting& posting) {
  std::size_t out = 0;
  if (const PostingMap* live = posting.live()) {
    // With 10 working ids, a posting of 161 entries or more is probed by id; a shorter one is
    // walked in step with the working set.
    if (working.size() * 16 < live->len()) {
      // Few ids against a long posting: look each one up.
      for (const IdCount& w : working) {
        if (const std::uint32_t* c = live->get(w.id)) working[out++] = IdCount{w.id, saturating_add(w.count, *c)};
      }
    } else {
      auto it = live->begin();
      for (const IdCount& w : working) {
        while (it != live->end() && it->id < w.id) ++it;
        // The remaining working ids are larger than the posting's last id, so none of them can
        // match.
        if (it == live->end()) break;
        if (it->id == w.id) working[out++] = IdCount{w.id, saturating_add(w.count, it->value)};
      }
    }
  } else {
    std::span<const IdCount> m = posting.merged();
    auto it = m.begin();
    for (const IdCount& w : working) {
      // The search resumes at the previous position, since the working ids ascend; this skips over
      // long stretches of the merged posting.
      it = std::lower_bound(it, m.end(), w.id, [](const IdCount& e, std::uint64_t id) { return e.id < id; });
      if (it == m.end()) break;
      if (it->id == w.id) working[out++] = IdCount{w.id, saturating_add(w.count, it->count)};
    }
  }
  working.resize(out);
}

}  // namespace

// ---- FulltextIndex --------------------------------------------------------------

FulltextIndex::FulltextIndex(std::vector<Name> labels, std::vector<Name> properties)
    : labels_(std::move(labels)), properties_(std::move(properties)) {}

bool FulltextIndex::covers_label(Name label) const noexcept {
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

bool FulltextIndex::covers_any_label(std::span<const Name> labels) const noexcept {
  for (Name l : labels) {
    if (covers_label(l)) return true;
  }
  return false;
}

bool FulltextIndex::covers_property(Name key) const noexcept {
  return std::find(properties_.begin(), properties_.end(), key) != properties_.end();
}

const PostingMap* FulltextIndex::posting(std::string_view term) const noexcept {
  return postings_.get(Term::borrow(term));
}

const std::vector<Term>* FulltextIndex::entity_terms(std::uint64_t id) const noexcept {
  const TermList* list = entity_terms_.lookup(id);
  return list ? list->get() : nullptr;
}

// Returns the key already in the dictionary when there is one, so entity term lists share its
// text; a new allocation is made just for a term the dictionary lacks. The range has the probe as
// both bounds and so holds at most that one key.
Term FulltextIndex::dictionary_term(std::string_view text) const {
  Term probe = Term::borrow(text);
  auto range = postings_.range(Bound<Term>::included(probe), Bound<Term>::included(probe));
  auto it = range.begin();
  if (it != range.end()) return it->first;
  return Term(text);
}

// A posting that becomes empty leaves the dictionary too, so a term found there has at least one
// entity, and prefix scans meet no dead terms.
void FulltextIndex::remove_from_posting(const Term& term, std::uint64_t id) {
  PostingMap* posting = postings_.get_mut(term);
  if (!posting) return;
  posting->remove(id);
  if (posting->empty()) postings_.remove(term);
}

// The term list is taken out of the map first and stays alive in old while it names the postings
// to clean. An unknown id returns false and changes nothing.
bool FulltextIndex::remove_entity(std::uint64_t id) {
  std::optional<TermList> old = entity_terms_.remove(id);
  if (!old) return false;
  for (const Term& t : **old) remove_from_posting(t, id);
  return true;
}

// With old terms apple:1, pear:2 and new counts apple:1, plum:1, apple is left alone, pear's
// posting loses the id, plum's gains it, and a new term list is stored.
void FulltextIndex::reindex_entity(std::uint64_t id, const TermCounts& counts) {
  // An entity without terms gets no entry at all, rather than an empty list.
  if (counts.empty()) {
    remove_entity(id);
    return;
  }
  // The old entry and the new counts are both in term order: walk them
  // together so terms kept with the same count copy nothing, terms dropped
  // leave their postings and new terms join theirs. The outcome equals
  // removing the old entry and entering the new one.
  TermList old;
  if (const TermList* found = entity_terms_.lookup(id)) old = *found;
  static const std::vector<Term> kNone;
  const std::vector<Term>& old_terms = old ? *old : kNone;

  std::vector<Term> terms;
  terms.reserve(counts.size());
  bool same_terms = old_terms.size() == counts.size();
  auto o = old_terms.begin();
  auto n = counts.begin();
  while (o != old_terms.end() || n != counts.end()) {
    if (n == counts.end() || (o != old_terms.end() && o->view() < std::string_view(n->term))) {
      remove_from_posting(*o, id);
      same_terms = false;
      ++o;
    } else if (o == old_terms.end() || std::string_view(n->term) < o->view()) {
      // The key is kept in the dictionary and in the entity's list, so it must own its text;
      // dictionary_term sees to that.
      Term key = dictionary_term(n->term);
      postings_.find_or_insert_with(key, [] { return PostingMap(); }).insert(id, n->count);
      terms.push_back(std::move(key));
      same_terms = false;
      ++n;
    } else {
      const PostingMap* posting = postings_.get(*o);
      const std::uint32_t* current = posting ? posting->get(id) : nullptr;
      check_invariant(current != nullptr, "a full-text entity's term lists the entity in its posting");
      // Mutable access is requested just for a changed count. The check above has shown that the
      // posting exists, so get_mut finds it.
      if (*current != n->count) postings_.get_mut(*o)->insert(id, n->count);
      terms.push_back(*o);
      ++o;
      ++n;
    }
  }
  // The list stores terms without counts, so a change of counts alone leaves it valid. The new
  // list was built in term order, which the next reindexing walk depends on.
  if (!same_terms) entity_terms_.insert(id, TermList::make(std::move(terms)));
}

// Text that does not parse gives no hits, the same result as a query that matches nothing.
std::vector<FulltextHit> FulltextIndex::query(std::string_view text) const {
  auto parsed = parse_fulltext_query(text);
  if (!parsed) return {};
  return query(*parsed);
}

std::vector<FulltextHit> FulltextIndex::query(const FulltextQuery& query) const {
  if (!query.root || postings_.empty()) return {};
  return rank_hits(matches(*query.root));
}

// Results come back in id order with one pair per id; the binary searches in the exclusion step
// and in intersect depend on it.
std::vector<Posting::IdCount> FulltextIndex::matches(const FulltextQueryNode& node) const {
  using Kind = FulltextQueryNode::Kind;
  if (node.kind == Kind::Any) {
    // Every option's hits; an entity matched by several adds their scores.
    std::vector<IdCount> all;
    for (const FulltextQueryNode& option : node.required) {
      std::vector<IdCount> hits = matches(option);
      all.insert(all.end(), hits.begin(), hits.end());
    }
    // Joining the options' hits breaks the id order and can repeat ids; this restores both. An
    // entity scoring 2 in one option and 3 in another ends with 5.
    return sum_by_id(std::move(all));
  }
  if (node.kind == Kind::Terms) return conjunction(node.terms, {});
  // The terms of required words join one intersection; groups are matched
  // first and join it as merged postings.
  std::vector<AnalyzedTerm> terms;
  std::vector<Posting> groups;
  for (const FulltextQueryNode& part : node.required) {
    if (part.kind == Kind::Terms) {
      terms.insert(terms.end(), part.terms.begin(), part.terms.end());
      continue;
    }
    std::vector<IdCount> hits = matches(part);
    // A required group without hits rules out every entity, so the rest need not be matched.
    if (hits.empty()) return {};
    groups.emplace_back(std::move(hits));
  }
  // With no required part this comes back empty, so a node made of exclusions alone matches
  // nothing.
  std::vector<IdCount> working = conjunction(terms, std::move(groups));
  for (const FulltextQueryNode& part : node.excluded) {
    if (working.empty()) break;
    const std::vector<IdCount> out = matches(part);
    std::size_t kept = 0;
    auto it = out.begin();
    for (const IdCount& w : working) {
      it = std::lower_bound(it, out.end(), w.id, [](const IdCount& e, std::uint64_t id) { return e.id < id; });
      // Keeps the ids absent from the excluded hits, with their scores unchanged. Once the
      // excluded hits run out, it stays at the end and the remaining ids are kept.
      if (it == out.end() || it->id != w.id) working[kept++] = w;
    }
    working.resize(kept);
  }
  return working;
}

std::vector<Posting::IdCount> FulltextIndex::conjunction(std::span<const AnalyzedTerm> terms,
                                                         std::vector<Posting> groups) const {
  // One posting per query term (a repeated term twice): exact terms use their
  // live posting, a prefix term the merge of every term it begins (or that
  // term's live posting when it begins just one).
  std::vector<Posting> live;
  std::vector<Posting> merged;
  std::vector<const PostingMap*> matched;
  for (const AnalyzedTerm& t : terms) {
    std::string_view word = t.term;
    // The probe points at the local variable word, which therefore has to be declared before it
    // and live as long.
    Term probe = Term::borrow(word);
    if (!t.prefix) {
      const PostingMap* p = postings_.get(probe);
      if (!p) return {};
      live.emplace_back(p);
      continue;
    }
    matched.clear();
    // Terms that share a prefix are neighbours in term order, so the scan starts at the word
    // itself and stops at the first term without it: for "car" it takes car, card and cart and
    // stops at cat.
    for (const auto& e : postings_.range(Bound<Term>::included(probe), Bound<Term>::unbounded())) {
      if (!e.first.view().starts_with(word)) break;
      matched.push_back(&e.second);
    }
    if (matched.empty()) return {};
    if (matched.size() == 1) {
      live.emplace_back(matched.front());
    } else {
      merged.emplace_back(merge_postings(matched));
    }
  }
  std::vector<Posting> all = std::move(live);
  for (Posting& p : merged) all.push_back(std::move(p));
  for (Posting& p : groups) all.push_back(std::move(p));
  if (all.empty()) return {};
  // Smallest first: the working set never outgrows the smallest posting.
  std::stable_sort(all.begin(), all.end(), [](const Posting& a, const Posting& b) { return a.len() < b.len(); });

  // The smallest posting supplies the candidates and their first scores; each intersection can
  // drop candidates and adds its counts to the rest.
  std::vector<IdCount> working = all.front().iter();
  for (std::size_t k = 1; k < all.size(); ++k) {
    intersect(working, all[k]);
    if (working.empty()) return {};
  }
  return working;
}

// ---- FulltextRegistry -----------------------------------------------------------

const FulltextIndex* FulltextRegistry::get(std::string_view name) const noexcept {
  if (indexes_.empty()) return nullptr;
  auto it = indexes_.find(name);
  return it == indexes_.end() ? nullptr : &it->second;
}

FulltextIndex* FulltextRegistry::get_mut(std::string_view name) noexcept {
  if (indexes_.empty()) return nullptr;
  auto it = indexes_.find(name);
  return it == indexes_.end() ? nullptr : &it->second;
}

// Returns true when the name was new and false when an index of that name was replaced; the new
// index is in place in both cases.
bool FulltextRegistry::activate(std::string_view name, FulltextIndex index) {
  return indexes_.insert_or_assign(std::string(name), std::move(index)).second;
}

bool FulltextRegistry::deactivate(std::string_view name) {
  auto it = indexes_.find(name);
  if (it == indexes_.end()) return false;
  indexes_.erase(it);
  return true;
}

bool FulltextRegistry::holds_entity(std::uint64_t id) const noexcept {
  for (const auto& [name, index] : indexes_) {
    if (index.holds(id)) return true;
  }
  return false;
}

void FulltextRegistry::remove_entity_everywhere(std::uint64_t id) {
  for (auto& [name, index] : indexes_) index.remove_entity(id);
}

// One and the same index has to cover both the property and a label; a match split over two
// indexes does not count.
bool FulltextRegistry::has_relevant(std::span<const Name> labels, Name key) const noexcept {
  for (const auto& [name, index] : indexes_) {
    if (index.covers_property(key) && index.covers_any_label(labels)) return true;
  }
  return false;
}

// The arguments labels and key choose which indexes to refresh, while current decides what they
// will hold. If current is null or its labels are no longer covered, counts stays empty and
// reindex_entity removes the entity. Otherwise the counts span the index's properties, not key
// alone, because the entry is replaced as a whole.
void FulltextRegistry::reindex_relevant(std::span<const Name> labels, Name key, std::uint64_t id,
                                        const FulltextEntityState* current) {
  for (auto& [name, index] : indexes_) {
    if (!index.covers_property(key) || !index.covers_any_label(labels)) continue;
    TermCounts counts;
    if (current && index.covers_any_label(current->labels)) {
      counts = term_counts_for_selected_properties(current->counts, index.properties());
    }
    index.reindex_entity(id, counts);
  }
}

// Tells whether index_created could change anything. An id already held counts even without a
// covered property, since reindexing would then have to remove or replace that entry.
bool FulltextRegistry::concerns_created(std::span<const Name> labels, std::span<const TextProperty> properties,
                                        std::uint64_t id) const noexcept {
  for (const auto& [name, index] : indexes_) {
    if (!index.covers_any_label(labels)) continue;
    if (index.holds(id)) return true;
    for (const TextProperty& p : properties) {
      if (index.covers_property(p.key)) return true;
    }
  }
  return false;
}

void FulltextRegistry::index_created(std::span<const Name> labels, std::span<const TextProperty> properties,
                                     std::uint64_t id) {
  for (auto& [name, index] : indexes_) {
    if (!index.covers_any_label(labels)) continue;
    // Any entry already held under this id is replaced, or removed when the new properties yield
    // no terms.
    index.reindex_entity(id, term_counts_for_properties(properties, index.properties()));
  }
}

// ---- ActiveFulltextCount --------------------------------------------------------

void ActiveFulltextCount::raise() noexcept {
  std::uint64_t n = n_.load(std::memory_order_relaxed);
  while (n != std::numeric_limits<std::uint64_t>::max() &&
         !n_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
  }
}

// Returns false at 0 without changing the count, so it cannot wrap below zero; true means this
// call took one off.
bool ActiveFulltextCount::lower() noexcept {
  std::uint64_t n = n_.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace zelk::store
