// Conversions between the store's property values and runtime values.
//
// Stored to runtime never fails: from a borrowed ValueRef (a property read in
// place), from a PropertyValue by move or by copy. Runtime to stored refuses
// what cannot be stored: nodes, relationships and paths at any depth, and a
// vector inside a list (a vector directly under a top-level map is fine).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "executor/value/zelk_value.hpp"
#include "store/types/property_value.hpp"
#include "store/types/view_value.hpp"

namespace zelk::executor {

class PropertyConversionError {
 public:
  enum class Kind : std::uint8_t { Unstorable, VectorInList };

  // `phrase` is "a node", "a relationship" or "a path".
  static PropertyConversionError unstorable(std::string phrase) {
    return PropertyConversionError(Kind::Unstorable, std::move(phrase));
  }
  static PropertyConversionError vector_in_list() {
    return PropertyConversionError(Kind::VectorInList, {});
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& phrase() const noexcept { return phrase_; }

  // "cannot store {} as a property" with the phrase, or "lists stored as
  // properties cannot contain VECTOR values".
  std::string display() const;

  friend bool operator==(const PropertyConversionError&, const PropertyConversionError&) = default;

 private:
  PropertyConversionError(Kind kind, std::string phrase) : kind_(kind), phrase_(std::move(phrase)) {}
  Kind kind_;
  std::string phrase_;
};

// A stored value read in place: a text is copied, other kinds are decoded
// once.
ZelkValue from_value_ref(const store::ValueRef& ref);
ZelkValue from_property(store::PropertyValue&& value);
ZelkValue from_property(const store::PropertyValue& value);

// Whether the value's lists and maps nest deeper than `limit` levels (a
// scalar has none, a list of scalars one). Walks with a heap stack so that
// any depth is measured without recursion.
bool nests_deeper_than(const ZelkValue& value, std::size_t limit);

// Checks that the value can be stored (depth first, the first refusal wins;
// nothing is converted on a refusal), then converts it. The value nests at
// most store::kMaxValueNesting levels (the callers test nests_deeper_than
// first): the check and the conversion recurse once per level.
std::expected<store::PropertyValue, PropertyConversionError> zelk_value_to_property(
    ZelkValue&& value);

// The conversion behind zelk_value_to_property without the check: a Node
// becomes the String "node:{id}", a Relationship "rel:{id}", a Path Null.
store::PropertyValue to_property_unchecked(ZelkValue&& value);

}  // namespace zelk::executor
