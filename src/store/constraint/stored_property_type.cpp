/*
 * Builds, copies, compares and prints the types a property constraint can name. A term is a tagged
 * value whose kind decides which fields count, and a list owns its element term on the heap, so
 * nested lists form a chain ending in a scalar or vector. Copying, printing and comparing all
 * follow that chain. A moved-from list keeps its kind but loses its element, so it must be
 * assigned anew before it is printed or compared.
 */
#include "store/constraint/stored_property_type.hpp"

namespace zelk::store {

std::string_view display_name(StoredScalarType type) noexcept {
  switch (type) {
    case StoredScalarType::Boolean: return "BOOLEAN";
    case StoredScalarType::String: return "STRING";
    case StoredScalarType::Integer: return "INTEGER";
    case StoredScalarType::Float: return "FLOAT";
    case StoredScalarType::Date: return "DATE";
    case StoredScalarType::LocalTime: return "LOCAL TIME";
    case StoredScalarType::ZonedTime: return "ZONED TIME";
    case StoredScalarType::LocalDateTime: return "LOCAL DATETIME";
    case StoredScalarType::ZonedDateTime: return "ZONED DATETIME";
    case StoredScalarType::Duration: return "DURATION";
    case StoredScalarType::Point: return "POINT";
    case StoredScalarType::Map: return "MAP";
    case StoredScalarType::Any: return "ANY";
  }
  // Reached only by a value outside the enumerators, since the switch names each one and has no
  // default.
  return "ANY";
}

std::string_view display_name(StoredVectorCoordType type) noexcept {
  switch (type) {
    case StoredVectorCoordType::Int8: return "INT8";
    case StoredVectorCoordType::Int16: return "INT16";
    case StoredVectorCoordType::Int32: return "INT32";
    case StoredVectorCoordType::Int64: return "INT64";
    case StoredVectorCoordType::Float32: return "FLOAT32";
    case StoredVectorCoordType::Float64: return "FLOAT64";
  }
  return "FLOAT64";
}

// The default constructor is private, so terms start from these factories; fields foreign to the
// kind keep their defaults.
StoredPropertyTypeTerm StoredPropertyTypeTerm::scalar(StoredScalarType type) {
  StoredPropertyTypeTerm t;
  t.kind_ = Kind::Scalar;
  t.scalar_ = type;
  return t;
}

// `not_null` describes the elements of this list, not the list itself. The element is taken by
// value and moved to the heap, so the new term owns its whole chain.
StoredPropertyTypeTerm StoredPropertyTypeTerm::list(StoredPropertyTypeTerm element,
                                                    bool not_null) {
  StoredPropertyTypeTerm t;
  t.kind_ = Kind::List;
  t.not_null_ = not_null;
  t.element_ = std::make_unique<StoredPropertyTypeTerm>(std::move(element));
  return t;
}

StoredPropertyTypeTerm StoredPropertyTypeTerm::vector(StoredVectorCoordType coord_type,
                                                      std::uint32_t dimension) {
  StoredPropertyTypeTerm t;
  t.kind_ = Kind::Vector;
  t.coord_ = coord_type;
  t.dimension_ = dimension;
  return t;
}

// Written out because unique_ptr cannot be copied; each list level copies the next, down to the
// innermost term.
StoredPropertyTypeTerm::StoredPropertyTypeTerm(const StoredPropertyTypeTerm& other)
    : kind_(other.kind_),
      scalar_(other.scalar_),
      not_null_(other.not_null_),
      coord_(other.coord_),
      dimension_(other.dimension_),
      element_(other.element_ ? std::make_unique<StoredPropertyTypeTerm>(*other.element_)
                              : nullptr) {}

StoredPropertyTypeTerm& StoredPropertyTypeTerm::operator=(const StoredPropertyTypeTerm& other) {
  // The full copy is made before the old chain is released. A failed allocation thus leaves this
  // term unchanged, and assigning a term its own element works.
  if (this != &other) *this = StoredPropertyTypeTerm(other);
  return *this;
}

std::string StoredPropertyTypeTerm::text() const {
  switch (kind_) {
    case Kind::Scalar: return std::string(display_name(scalar_));
    case Kind::List:
      // Each level prints its own flag: a list of lists of non-null integers gives
      // "LIST<LIST<INTEGER NOT NULL>>".
      return "LIST<" + element_->text() + (not_null_ ? " NOT NULL>" : ">");
    case Kind::Vector:
      return "VECTOR<" + std::string(display_name(coord_)) + ">(" + std::to_string(dimension_) +
             ")";
  }
  return {};
}

bool operator==(const StoredPropertyTypeTerm& a, const StoredPropertyTypeTerm& b) noexcept {
  const StoredPropertyTypeTerm* x = &a;
  const StoredPropertyTypeTerm* y = &b;
  // Walks the two element chains side by side.
  while (true) {
    // Equal kinds are established first, so both sides have an element when the list case steps
    // down.
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case StoredPropertyTypeTerm::Kind::Scalar: return x->scalar_ == y->scalar_;
      case StoredPropertyTypeTerm::Kind::Vector:
        return x->coord_ == y->coord_ && x->dimension_ == y->dimension_;
      case StoredPropertyTypeTerm::Kind::List:
        if (x->not_null_ != y->not_null_) return false;
        x = x->element_.get();
        y = y->element_.get();
        break;
    }
  }
}

std::size_t nesting_depth(const StoredPropertyTypeTerm& term, std::size_t limit) {
  std::size_t depth = 0;
  for (const StoredPropertyTypeTerm* t = &term; t->kind() == StoredPropertyTypeTerm::Kind::List;
       t = &t->element()) {
    // The break bounds the walk on deep terms: with limit 2 and five levels, it stops at 3.
    if (++depth > limit) break;
  }
  return depth;
}

// Keeps the order of the alternatives; an empty list gives an empty string.
std::string StoredPropertyType::text() const {
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i != 0) out += " | ";
    out += terms[i].text();
  }
  return out;
}

}  // namespace zelk::store
