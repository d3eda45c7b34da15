// The index catalogue of a graph: one IndexDefinition per secondary index,
// keyed by name, and the pure decisions of index registration (naming,
// equivalence, name clashes). Filling and tearing down the index structures
// is the graph's work; this file knows nothing of the graph.
//
// The catalogue is a plain value. A graph holds it in a CatalogCell
// (catalog_cell.hpp): shared between graph copies, copied on the first write
// while shared, behind a reader-writer lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/index/index_config_value.hpp"
#include "store/index/stored_index_entity.hpp"

namespace zelk::store {

enum class StoredIndexKind : std::uint8_t { Range, Text, Point, Lookup, Vector, Fulltext };

inline constexpr std::uint8_t kStoredIndexKindCount = 6;

// "RANGE", "TEXT", "POINT", "LOOKUP", "VECTOR", "FULLTEXT".
std::string_view display_name(StoredIndexKind kind) noexcept;
// "range", "text", ... as generated names spell them.
std::string_view lower_name(StoredIndexKind kind) noexcept;
// "node", "relationship" as generated names spell them.
std::string_view lower_name(StoredIndexEntity entity) noexcept;

enum class StoredIndexState : std::uint8_t { Online, Populating };

// "ONLINE", "POPULATING".
std::string_view display_name(StoredIndexState state) noexcept;

// What a schema command, log replay or snapshot load asks for.
struct IndexRequest {
  // Absent: registration generates one (IndexCatalog::register_request
  // writes it back into the request).
  std::optional<std::string> name;
  StoredIndexKind kind = StoredIndexKind::Range;
  StoredIndexEntity entity = StoredIndexEntity::Node;
  // The node label or relationship type covered; absent for LOOKUP.
  std::optional<std::string> label;
  // Further labels or types; only FULLTEXT indexes use them.
  std::vector<std::string> labels;
  // Property keys in the order the command gave them.
  std::vector<std::string> properties;
  IndexOptions options;

  friend bool operator==(const IndexRequest&, const IndexRequest&) = default;
};

// One catalogue entry. Every definition handed out is an independent copy.
struct IndexDefinition {
  std::string name;
  StoredIndexKind kind = StoredIndexKind::Range;
  StoredIndexEntity entity = StoredIndexEntity::Node;
  std::optional<std::string> label;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  IndexOptions options;
  StoredIndexState state = StoredIndexState::Online;

  friend bool operator==(const IndexDefinition&, const IndexDefinition&) = default;
};

// The request that re-registers a definition (snapshot load): every field
// but the state, which registration sets afresh.
IndexRequest request_from_definition(const IndexDefinition& definition);

// The description used in "equivalent index already exists: {}":
// "(:Person {name, age})", "(:KNOWS {since})", "(:Person)", and "(*)" for a
// definition without a label.
std::string describe_index(const IndexDefinition& definition);

// True when `definition` is equivalent to `request`: same kind and entity,
// and then nothing more for LOOKUP; label, labels and properties (in order)
// for FULLTEXT; label and properties (in order) for the other kinds. Names
// and options never count.
bool index_equivalent(const IndexRequest& request, const IndexDefinition& definition) noexcept;

class CreateIndexError {
 public:
  enum class Kind : std::uint8_t { EquivalentIndexExists, NameExists, Unsupported };

  static CreateIndexError equivalent_index_exists(IndexDefinition existing);
  static CreateIndexError name_exists(IndexDefinition existing);
  static CreateIndexError unsupported(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The existing definition (EquivalentIndexExists, NameExists).
  const std::optional<IndexDefinition>& existing() const noexcept { return existing_; }
  // "equivalent index already exists: (:Person {name})", "an index with the
  // same name already exists: {name}", or the Unsupported message.
  std::string display() const;

  friend bool operator==(const CreateIndexError&, const CreateIndexError&) = default;

 private:
  Kind kind_ = Kind::Unsupported;
  std::optional<IndexDefinition> existing_;
  std::string message_;
};

class DropIndexError {
 public:
  enum class Kind : std::uint8_t { NotFound, OwnedByConstraint, Other };

  static DropIndexError not_found(std::string name);
  static DropIndexError owned_by_constraint(std::string index, std::string constraint);
  static DropIndexError other(std::string message);

  Kind kind() const noexcept { return kind_; }
  // "no index named `{}` exists in the catalog", "index `{}` is owned by
  // constraint `{}` and cannot be dropped directly; use DROP CONSTRAINT
  // instead", or the Other message.
  std::string display() const;

  friend bool operator==(const DropIndexError&, const DropIndexError&) = default;

 private:
  Kind kind_ = Kind::Other;
  std::string first_;   // index name or message
  std::string second_;  // constraint name
};

// The outcome of a registration that did not fail.
struct IndexRegistration {
  IndexDefinition definition;
  // True: filed now (the caller populates it and records the request);
  // false: an existing definition met under IF NOT EXISTS, nothing changed.
  bool created = false;
};

class IndexCatalog {
 public:
  using Definitions = std::map<std::string, IndexDefinition, std::less<>>;

  // Copies of every definition in ascending byte order of the names.
  std::vector<IndexDefinition> list() const;
  // Iteration in name order without copying.
  const Definitions& definitions() const noexcept { return definitions_; }
  std::size_t size() const noexcept { return definitions_.size(); }
  bool empty() const noexcept { return definitions_.empty(); }

  // The definition of that name, or null.
  const IndexDefinition* get(std::string_view name) const;

  // The first definition, in name order, equivalent to the request, or null.
  const IndexDefinition* find_equivalent(const IndexRequest& request) const;

  // Sets the state of the named definition; false (and nothing changes) when
  // no definition has that name.
  bool set_state(std::string_view name, StoredIndexState state);

  // The name an unnamed request gets: "index_{kind}_{entity}" without a
  // label, "index_{kind}_{entity}_{label}_{properties joined by _}" with
  // one; while the candidate is taken, the suffix counter is raised and
  // "{base}_{counter}" tried. Raises the counter once per collision.
  std::string generate_name(const IndexRequest& request);

  // The catalogue half of registration, run under the catalogue's write
  // lock. A named request fails with NameExists when the name is taken,
  // then with EquivalentIndexExists when an equivalent definition exists;
  // an unnamed one checks equivalence first, then gets a generated name.
  // With `if_not_exists` the clashing or equivalent definition is returned,
  // marked not created, instead of the error. Otherwise the definition is
  // filed Online and returned, marked created, and `request.name` is set to
  // the name it was filed under: a request recorded for the log after this
  // call replays to the same name even when the suffix counter, which is
  // not persisted, would generate another. Failures change nothing.
  std::expected<IndexRegistration, CreateIndexError> register_request(IndexRequest& request,
                                                                      bool if_not_exists);

  // Files a definition as it is (snapshot load of already named
  // definitions); false, and nothing changes, when its name is taken.
  bool insert(IndexDefinition definition);

  // Removes and returns the definition of that name, if any.
  std::optional<IndexDefinition> remove(std::string_view name);

  std::uint64_t name_suffix_counter() const noexcept { return name_suffix_counter_; }

  friend bool operator==(const IndexCatalog&, const IndexCatalog&) = default;

 private:
  Definitions definitions_;
  // Raised once per generated-name collision, never lowered.
  std::uint64_t name_suffix_counter_ = 0;
};

}  // namespace zelk::store
