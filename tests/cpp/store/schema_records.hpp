// Builds index and constraint requests and definitions from a source of
// choices, for the codec tests (a seeded generator) and the schema-codec
// fuzz entry (the fuzz input's bytes). `Source` has
// `std::uint64_t below(std::uint64_t n)`, answering in [0, n) (0 for n 0).
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"

namespace zelk::store::testing {

// Every record is built from successive draws on one shared source, so moving, adding or removing
// a draw changes what an existing seed or fuzz input produces from that point on. Recursion ends
// whatever the source answers, because each nested list or map lowers `depth`.
template <class Source>
class SchemaRecords {
 public:
  explicit SchemaRecords(Source& source) : src_(source) {}

  std::string text() {
    // The table mixes the empty string, a space, a dot and non-ASCII bytes. In the third-last
    // group of escapes, `t` ends the hex escape before it only because it is not a hex digit.
    static const char* const kTexts[] = {"",      "a",         "name", "Person", "KNOWS",
                                         "vector.dimensions", "\xC3\xA9t\xC3\xA9", "x y",
                                         "cellSize", "\xF0\x9F\x98\x80"};
    return kTexts[src_.below(std::size(kTexts))];
  }

  // `max` is inclusive, so the default gives 0 to 4 strings; duplicates and empty strings can
  // occur.
  std::vector<std::string> texts(std::uint64_t max = 4) {
    std::vector<std::string> out(src_.below(max + 1));
    for (auto& s : out) s = text();
    return out;
  }

  // A present value may itself be empty, so absent and empty both turn up as separate cases.
  std::optional<std::string> optional_text() {
    if (src_.below(3) == 0) return std::nullopt;
    return text();
  }

  // `depth`: how many more list or map levels may open.
  IndexConfigValue config_value(int depth) {
    // At depth 0 the draw stops at 4, which rules out the list and map cases and ends the
    // recursion.
    switch (src_.below(depth > 0 ? 7 : 5)) {
      case 0: {
        static const double kNumbers[] = {
            0.5, 1.0, -0.0, 1e300, std::numeric_limits<double>::infinity(), 128.0};
        return IndexConfigValue::number(kNumbers[src_.below(std::size(kNumbers))]);
      }
      case 1: {
        static const std::int64_t kInts[] = {0, 16, -5, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
        return IndexConfigValue::integer(kInts[src_.below(std::size(kInts))]);
      }
      case 2: return IndexConfigValue::string(text());
      case 3: return IndexConfigValue::boolean(src_.below(2) == 1);
      case 4: return IndexConfigValue();
      case 5: {
        IndexConfigValue::List list(src_.below(4));
        for (auto& e : list) e = config_value(depth - 1);
        return IndexConfigValue::list(std::move(list));
      }
      default: return IndexConfigValue::map(options(depth - 1));
    }
  }

  IndexOptions options(int depth) {
    IndexOptions out;
    std::uint64_t n = src_.below(4);
    // A repeated key overwrites the earlier value, so the map can hold fewer than `n` entries:
    // keys "a", "name", "a" leave two. `depth` goes on unchanged because `config_value` already
    // lowered it when opening this map.
    for (std::uint64_t i = 0; i < n; ++i) out.insert_or_assign(text(), config_value(depth));
    return out;
  }

  // The bound limits the cast to values 0 to 5; a kind numbered higher is not drawn until it is
  // raised.
  StoredIndexKind index_kind() { return static_cast<StoredIndexKind>(src_.below(6)); }
  StoredIndexEntity entity() { return static_cast<StoredIndexEntity>(src_.below(2)); }

  IndexRequest index_request() {
    IndexRequest r;
    r.name = optional_text();
    r.kind = index_kind();
    r.entity = entity();
    r.label = optional_text();
    r.labels = texts();
    r.properties = texts();
    // Depth 2 allows two levels inside the top map, such as a list of lists of scalars.
    r.options = options(2);
    return r;
  }

  IndexDefinition index_definition() {
    IndexDefinition d;
    d.name = text();
    d.kind = index_kind();
    d.entity = entity();
    d.label = optional_text();
    d.labels = texts();
    d.properties = texts();
    d.options = options(2);
    d.state = static_cast<StoredIndexState>(src_.below(2));
    return d;
  }

  StoredPropertyTypeTerm term(int depth) {
    switch (src_.below(depth > 0 ? 3 : 2)) {
      case 0: return StoredPropertyTypeTerm::scalar(static_cast<StoredScalarType>(src_.below(13)));
      case 1: {
        // The dimensions include both ends of the 32-bit range, 0 and 0xFFFFFFFF.
        static const std::uint32_t kDims[] = {0, 1, 3, 128, 4096, 0xFFFFFFFFu};
        return StoredPropertyTypeTerm::vector(static_cast<StoredVectorCoordType>(src_.below(6)),
                                              kDims[src_.below(std::size(kDims))]);
      }
      default: return StoredPropertyTypeTerm::list(term(depth - 1), src_.below(2) == 1);
    }
  }

  ConstraintKind constraint_kind() {
    switch (src_.below(5)) {
      case 0: return ConstraintKind::unique();
      case 1: return ConstraintKind::exists();
      case 2: return ConstraintKind::node_key();
      case 3: return ConstraintKind::relationship_key();
      default: {
        StoredPropertyType type;
        // Zero is a possible count, giving a property type with no terms. Depth 3 lets a term wrap
        // a scalar or vector in up to three lists.
        std::uint64_t n = src_.below(4);
        for (std::uint64_t i = 0; i < n; ++i) type.terms.push_back(term(3));
        return ConstraintKind::property_type(std::move(type));
      }
    }
  }

  ConstraintRequest constraint_request() {
    ConstraintRequest r;
    r.name = text();
    r.label = text();
    r.properties = texts();
    r.kind = constraint_kind();
    // Drawn independently of the kind, so either entity can accompany any constraint kind.
    r.entity = entity();
    return r;
  }

  ConstraintDefinition constraint_definition() {
    ConstraintDefinition d;
    d.name = text();
    d.label = text();
    d.properties = texts();
    d.owned_index = optional_text();
    d.kind = constraint_kind();
    d.entity = entity();
    return d;
  }

 private:
  // Held by reference, so the source must outlive this object.
  Source& src_;
};

}  // namespace zelk::store::testing
