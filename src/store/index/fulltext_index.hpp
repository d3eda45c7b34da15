// Full-text indexes: the analysis of text into terms, term counting over a
// record's properties, one named index (FulltextIndex) with its ranked query,
// and the per-entity-kind registry of indexes (FulltextRegistry).
//
// Analysis. A term is a maximal run of letters and digits (ASCII, Unicode
// Alphabetic from U+00AA, Unicode Numeric from U+00B2), lower-cased (ASCII
// rules below U+00C0, the full Unicode mapping above) and folded: a few
// letters by a fixed table (ß -> ss, æ -> ae, ø -> o, ...), Hangul syllables
// into their jamo, everything else into its canonical decomposition without
// the combining diacritical marks U+0300..U+036F. No stop words, no stemming,
// no minimum length; indexing and querying share this one analysis. The
// Unicode data come from ICU (the same version for indexing and querying in
// one process).
//
// An index maps each term to its posting (entity id -> occurrences of the
// term over the index's properties) and each entity to the distinct terms it
// holds, so an entity's entry is replaced or removed without scanning the
// dictionary. Both maps are copy-on-write: copying an index (or a registry of
// them) is cheap, and a write copies only what it changes, so an older graph
// version keeps answering from its own contents. An index is written only by
// the owner holding it exclusively; copies may be read concurrently.
//
// Nothing here fails: text without term characters yields no terms, an entity
// without terms is simply not indexed, and an unknown index name is absent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/cow/cow_map.hpp"
#include "store/cow/cow_ord_map.hpp"
#include "store/cow/cow_ptr.hpp"
#include "store/cow/id_map.hpp"
#include "store/random_hash.hpp"
#include "store/types/name.hpp"

namespace zelk::store {

// ---- Analysis ---------------------------------------------------------------

// One term of an analysed text. `prefix` is set only in prefix-marking (query)
// mode, for a term that the text follows directly with "*".
struct AnalyzedTerm {
  std::string term;
  bool prefix = false;
  bool operator==(const AnalyzedTerm&) const = default;
};

// The terms of `text` in text order, repeats kept. Invalid UTF-8 bytes read
// as U+FFFD, a separator.
std::vector<AnalyzedTerm> analyze(std::string_view text, bool prefix_marking);

// The code point at text[i], advancing i past it; a malformed sequence reads
// as U+FFFD and consumes one byte (how the analysis reads text).
char32_t next_text_code_point(std::string_view text, std::size_t& i) noexcept;

// Whether the analysis keeps `c` in a term (a letter or digit); every other
// character separates terms.
bool is_term_character(char32_t c) noexcept;

// ---- Term counts --------------------------------------------------------------

// Occurrences per term, ordered by the terms' bytes. Counts are at least 1
// and saturate at the largest 32-bit value instead of wrapping.
class TermCounts {
 public:
  struct Entry {
    std::string term;
    std::uint32_t count;
    bool operator==(const Entry&) const = default;
  };

  TermCounts() = default;
  TermCounts(std::initializer_list<Entry> entries);

  // Counts every term of the list once per occurrence.
  static TermCounts from_terms(std::vector<std::string> terms);

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  std::span<const Entry> entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  // The count of a term, 0 when absent.
  std::uint32_t count(std::string_view term) const noexcept;
  // Adds n to the term's count (inserting the term); n = 0 changes nothing.
  void add(std::string_view term, std::uint32_t n);
  // Adds every count of `source`.
  void merge(const TermCounts& source);

  bool operator==(const TermCounts&) const = default;

 private:
  std::vector<Entry> entries_;  // strictly ascending terms
};

// Term counts per property key, ordered by the keys' bytes.
using PropertyTermCounts = std::map<Name, TermCounts>;

// analyze(text, false), each occurrence counted.
TermCounts tokenize_to_term_counts(std::string_view text);

// target[term] += n for every (term, n) of source, saturating.
void merge_term_counts(TermCounts& target, const TermCounts& source);

// A property value as the analysis sees it: a string, a list (only its string
// elements count, nested lists and other elements are ignored), or any other
// value (skipped). The views belong to the caller.
struct TextValue {
  enum class Kind : std::uint8_t { String, List, Other };
  Kind kind = Kind::Other;
  std::string_view text;                         // String
  std::span<const std::string_view> list_texts;  // List: its string elements, in order

  static TextValue string(std::string_view s) noexcept { return {Kind::String, s, {}}; }
  static TextValue list(std::span<const std::string_view> strings) noexcept { return {Kind::List, {}, strings}; }
  static TextValue other() noexcept { return {}; }
};

// One property of a record: its key and its value.
struct TextProperty {
  Name key;
  TextValue value;
};

// The term counts of each text-bearing property: a string property always
// gets an entry (empty when it has no terms); a list property gets the summed
// counts of its string elements, only when there is at least one term.
PropertyTermCounts string_property_term_counts(std::span<const TextProperty> properties);

// The counts of the listed keys that have an entry, summed; keys without an
// entry add nothing.
TermCounts term_counts_for_selected_properties(const PropertyTermCounts& counts, std::span<const Name> keys);

// term_counts_for_selected_properties(string_property_term_counts(properties),
// keys), analysing only the listed properties.
TermCounts term_counts_for_properties(std::span<const TextProperty> properties, std::span<const Name> keys);

// ---- Terms --------------------------------------------------------------------

// A shared immutable string: one counted allocation per distinct term of an
// index, shared by its posting key and every entity-terms list holding it.
// Ordered by bytes. A borrowed Term (Term::borrow) only probes the maps and is
// never stored.
class Term {
 public:
  Term() noexcept = default;  // the empty text
  explicit Term(std::string_view text);
  // A lookup key over `text`, which must outlive it.
  static Term borrow(const std::string_view& text) noexcept;
  static Term borrow(const std::string_view&& text) = delete;

  Term(const Term& other) noexcept;
  Term(Term&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  Term& operator=(const Term& other) noexcept;
  Term& operator=(Term&& other) noexcept;
  ~Term();

  std::string_view view() const noexcept;
  // True when both hold the same allocation.
  bool same_text(const Term& other) const noexcept { return bits_ == other.bits_ && !borrowed(); }

  friend bool operator<(const Term& a, const Term& b) noexcept { return a.view() < b.view(); }
  friend bool operator==(const Term& a, const Term& b) noexcept { return a.view() == b.view(); }

 private:
  struct Rep;
  bool borrowed() const noexcept { return (bits_ & 1) != 0; }
  Rep* rep() const noexcept { return reinterpret_cast<Rep*>(bits_); }
  void release() noexcept;
  void swap_bits(Term& other) noexcept { std::swap(bits_, other.bits_); }

  std::uintptr_t bits_ = 0;  // 0, a Rep*, or a borrowed string_view* | 1
};

// ---- Index --------------------------------------------------------------------

struct FulltextQuery;
struct FulltextQueryNode;

// One ranked answer: an entity and its score.
struct FulltextHit {
  std::uint64_t id;
  double score;
  bool operator==(const FulltextHit&) const = default;
};

// Entity id -> occurrences of one term.
using PostingMap = CowIdMap<std::uint32_t>;

// The hits of one query term while a query runs: a live posting of the index,
// or the merged posting of a prefix term (the (id, count) pairs of every term
// it begins, counts of one id added with saturation).
class Posting {
 public:
  struct IdCount {
    std::uint64_t id;
    std::uint32_t count;
  };
  explicit Posting(const PostingMap* live) noexcept : live_(live) {}
  explicit Posting(std::vector<IdCount> merged) noexcept : merged_(std::move(merged)) {}

  std::uint64_t len() const noexcept { return live_ ? live_->len() : merged_.size(); }
  const PostingMap* live() const noexcept { return live_; }
  std::span<const IdCount> merged() const noexcept { return merged_; }
  // The (id, count) pairs in ascending id order.
  std::vector<IdCount> iter() const;

 private:
  const PostingMap* live_ = nullptr;
  std::vector<IdCount> merged_;
};

class FulltextIndex {
 public:
  using TermList = CowPtr<std::vector<Term>>;  // distinct terms, ascending

  FulltextIndex() = default;
  // An empty index over entities with one of `labels` (relationship types for
  // a relationship index), analysing the values of `properties`.
  FulltextIndex(std::vector<Name> labels, std::vector<Name> properties);

  const std::vector<Name>& labels() const noexcept { return labels_; }
  const std::vector<Name>& properties() const noexcept { return properties_; }
  bool covers_label(Name label) const noexcept;
  bool covers_any_label(std::span<const Name> labels) const noexcept;
  bool covers_property(Name key) const noexcept;

  // Replaces everything the index holds for the entity by `counts`; empty
  // counts remove it. Postings that become empty are removed; an unchanged
  // entry copies nothing.
  void reindex_entity(std::uint64_t id, const TermCounts& counts);
  // Removes the entity from every posting of this index; false when it held
  // nothing of it.
  bool remove_entity(std::uint64_t id);
  bool holds(std::uint64_t id) const noexcept { return entity_terms_.contains(id); }

  // The entities that match the query (fulltext_query.hpp): an exact term by
  // equality, a term followed by "*" by any indexed term it begins; scored
  // by the saturating 32-bit sum of their counts over the query terms they
  // match (a repeated query term counts again, an excluded one never).
  // Best score first, ties by ascending id. A query without terms matches
  // nothing.
  std::vector<FulltextHit> query(const FulltextQuery& query) const;
  // query(parse_fulltext_query(text)). The index reports no error: a text
  // without terms ("", "*", "!!!", blanks, operators alone) matches
  // nothing, and so does any other text the query syntax refuses. A caller
  // that serves a user parses the text first, so that the refusal, which
  // says why, reaches the user (the procedures and index functions do).
  std::vector<FulltextHit> query(std::string_view text) const;

  // Inspection.
  std::uint64_t term_count() const noexcept { return postings_.len(); }
  std::uint64_t entity_count() const noexcept { return entity_terms_.len(); }
  const PostingMap* posting(std::string_view term) const noexcept;
  // The distinct terms held for an entity, ascending; null when none.
  const std::vector<Term>* entity_terms(std::uint64_t id) const noexcept;
  // Calls f(const Term&, const PostingMap&) for every term, ascending.
  template <class F>
  void for_each_term(F&& f) const {
    for (const auto& e : postings_.all()) f(e.first, e.second);
  }

 private:
  // The (id, score) pairs of the entities matching a query node, in id order.
  std::vector<Posting::IdCount> matches(const FulltextQueryNode& node) const;
  // The entities holding every term (and in every group's hits), their
  // counts added, in id order.
  std::vector<Posting::IdCount> conjunction(std::span<const AnalyzedTerm> terms, std::vector<Posting> groups) const;
  // The dictionary's own Term for `text`, or a new one when absent.
  Term dictionary_term(std::string_view text) const;
  void remove_from_posting(const Term& term, std::uint64_t id);

  std::vector<Name> labels_;
  std::vector<Name> properties_;
  CowMap<std::uint64_t, TermList> entity_terms_;
  CowOrdMap<Term, PostingMap> postings_;
};

// ---- Registry -----------------------------------------------------------------

// An entity as the upkeep reads it back from the store after a write: its
// labels (a relationship: its type alone) and the term counts of its
// text-bearing properties (string_property_term_counts).
struct FulltextEntityState {
  std::span<const Name> labels;
  PropertyTermCounts counts;
};

// Index names hash with a seed of their own per registry, drawn at random.
struct FulltextNameHash {
  using is_transparent = void;
  std::uint64_t seed = next_hash_seed();
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(seeded_hash_bytes(s, seed));
  }
};

// The full-text indexes of one entity kind, by name. Copying a registry
// copies the name table and each index's label and property lists; the
// dictionaries and postings stay shared copy-on-write.
class FulltextRegistry {
 public:
  FulltextRegistry() = default;

  bool empty() const noexcept { return indexes_.empty(); }
  std::size_t size() const noexcept { return indexes_.size(); }

  // The index of that name, or null.
  const FulltextIndex* get(std::string_view name) const noexcept;
  FulltextIndex* get_mut(std::string_view name) noexcept;

  // Files `index` under `name`, replacing an index of that name. True when the
  // name was new: only then does the number of indexes grow, and only then
  // may the caller raise the graph's active full-text count.
  bool activate(std::string_view name, FulltextIndex index);
  // Removes the index of that name with all its contents. True when it was
  // there: only then may the caller lower the active full-text count.
  bool deactivate(std::string_view name);

  // Some index holds the entity.
  bool holds_entity(std::uint64_t id) const noexcept;
  // Removes the entity from every index (a deletion).
  void remove_entity_everywhere(std::uint64_t id);

  // Property upkeep, check: some index lists `key` and one of `labels`.
  bool has_relevant(std::span<const Name> labels, Name key) const noexcept;
  // Property upkeep, change: every index relevant to (labels, key) takes the
  // entity's terms anew: when `current` is given (the entity exists) and
  // carries one of the index's labels, the counts of the index's properties;
  // otherwise nothing (the entity leaves the index).
  void reindex_relevant(std::span<const Name> labels, Name key, std::uint64_t id, const FulltextEntityState* current);

  // Creation upkeep, check: some index covers one of `labels` and either lists
  // a key of `properties` or already holds the id.
  bool concerns_created(std::span<const Name> labels, std::span<const TextProperty> properties,
                        std::uint64_t id) const noexcept;
  // Creation upkeep, change: every index covering one of `labels` indexes the
  // entity from `properties`.
  void index_created(std::span<const Name> labels, std::span<const TextProperty> properties, std::uint64_t id);

  // Calls f(std::string_view name, const FulltextIndex&) for every index, in
  // no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, index] : indexes_) f(std::string_view(name), index);
  }

 private:
  std::unordered_map<std::string, FulltextIndex, FulltextNameHash, std::equal_to<>> indexes_;
};

// ---- Active index count -------------------------------------------------------

// The graph-wide number of active full-text indexes (node and relationship
// registries together); while it is 0 property upkeep skips full-text work.
// Raise it once for each activate() that answered true and lower it once for
// each deactivate() that answered true; lower() never goes below 0 even if a
// caller gets this wrong. A copy takes the current value.
class ActiveFulltextCount {
 public:
  ActiveFulltextCount() noexcept = default;
  ActiveFulltextCount(const ActiveFulltextCount& other) noexcept : n_(other.load()) {}
  ActiveFulltextCount& operator=(const ActiveFulltextCount& other) noexcept {
    n_.store(other.load(), std::memory_order_relaxed);
    return *this;
  }

  std::uint64_t load() const noexcept { return n_.load(std::memory_order_relaxed); }
  // Adds one (saturating).
  void raise() noexcept;
  // Takes one away unless the count is 0; false when it was 0.
  bool lower() noexcept;
  void reset() noexcept { n_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

}  // namespace zelk::store
