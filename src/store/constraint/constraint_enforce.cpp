/*
 * Checks records against the constraints of a catalogue and words the refusal. One routine tests
 * presence and property type for both uses of this code; uniqueness is then settled in one of two
 * ways. A pass over existing records hands in a SeenTupleKeys, which files a text key per tuple
 * and answers a repeat with the earlier id. A write hands in none and probes the graph, through
 * the equality index or, when that cannot answer, through the label or type list. Both ways have
 * to agree on what is equal, so a change to the key text must keep step with values_equal.
 */
#include "store/constraint/constraint_enforce.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "store/graph/graph.hpp"
#include "store/types/float_text.hpp"
#include "store/types/value_equality.hpp"

namespace zelk::store {

// ---- violations ---------------------------------------------------------------

ConstraintViolation::ConstraintViolation(Kind kind, const ConstraintDefinition& definition)
    : kind_(kind),
      constraint_name_(definition.name),
      label_(definition.label),
      entity_(definition.entity) {}

ConstraintViolation ConstraintViolation::missing_property(const ConstraintDefinition& definition,
                                                          std::string property) {
  ConstraintViolation v(Kind::MissingProperty, definition);
  v.property_ = std::move(property);
  return v;
}

ConstraintViolation ConstraintViolation::missing_properties(
    const ConstraintDefinition& definition) {
  ConstraintViolation v(Kind::MissingProperties, definition);
  // The whole list is kept, including keys the record does have, so the message states the
  // requirement and not which key was lacking.
  v.properties_ = definition.properties;
  return v;
}

ConstraintViolation ConstraintViolation::property_type_mismatch(
    const ConstraintDefinition& definition, std::string property) {
  ConstraintViolation v(Kind::PropertyTypeMismatch, definition);
  v.property_ = std::move(property);
  // Rendered to text now, so that display() can work from the violation alone without the
  // definition at hand.
  v.expected_type_ = definition.kind.type().text();
  return v;
}

namespace {

std::string join(std::span<const std::string> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

namespace {

void append_value_literal(std::string& out, const PropertyValue& value, std::size_t budget);

// Text in single quotes, a quote and a backslash escaped.
void append_quoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    // The text it's comes out as 'it\'s', so the closing quote stays unambiguous.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}

// A temporal value as the call that makes it: date('2024-01-15').
void append_call(std::string& out, std::string_view function, const std::string& text) {
  out += function;
  out += '(';
  append_quoted(out, text);
  out += ')';
}

// The value as the query language writes it, for messages: 'Ada', 42,
// 1.5, [1, 2], {a: 1}, date('2024-01-15'). A list or map is cut with "..."
// once the text passes `budget` characters, which also bounds the depth of
// the walk.
void append_value_literal(std::string& out, const PropertyValue& value, std::size_t budget) {
  using K = PropertyValue::Kind;
  // The budget is measured against all of `out`, not this value's share, so the values of a tuple
  // draw on one allowance. The test comes before a value is begun: a single long string is still
  // written whole, and whatever follows it becomes "...".
  if (out.size() > budget) {
    out += "...";
    return;
  }
  // Each case dereferences get_if with the type belonging to the kind just selected. Pairing a
  // kind with another type would dereference a null pointer.
  switch (value.kind()) {
    case K::Null: out += "null"; return;
    case K::Bool: out += *value.get_if<bool>() ? "true" : "false"; return;
    case K::Int: out += std::to_string(*value.get_if<std::int64_t>()); return;
    case K::Float: out += float_debug_text(*value.get_if<double>()); return;
    case K::String: append_quoted(out, *value.get_if<std::string>()); return;
    case K::Binary: out += "a byte string of " + std::to_string(value.get_if<ZelkBinary>()->len) + " bytes"; return;
    case K::List: {
      out += '[';
      bool first = true;
      for (const PropertyValue& item : *value.get_if<PropertyValue::List>()) {
        if (!first) out += ", ";
        first = false;
        // Tested after the separator, so a cut list ends in ", ...]". With a budget of 80, a lone
        // list of one-digit numbers measures 79 characters after 26 items and a separator and 82
        // after 27, so the 28th item is the one replaced.
        if (out.size() > budget) {
          out += "...";
          break;
        }
        append_value_literal(out, item, budget);
      }
      out += ']';
      return;
    }
    case K::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *value.get_if<PropertyValue::Map>()) {
        if (!first) out += ", ";
        first = false;
        if (out.size() > budget) {
          out += "...";
          break;
        }
        // Keys are written bare, without the quoting and escaping that string values get.
        out += key;
        out += ": ";
        append_value_literal(out, item, budget);
      }
      out += '}';
      return;
    }
    case K::Date: append_call(out, "date", value.get_if<ZelkDate>()->display()); return;
    case K::Time: append_call(out, "time", value.get_if<ZelkTime>()->display()); return;
    case K::LocalTime: append_call(out, "localtime", value.get_if<ZelkLocalTime>()->display()); return;
    case K::DateTime: append_call(out, "datetime", value.get_if<ZelkDateTime>()->display()); return;
    case K::LocalDateTime:
      append_call(out, "localdatetime", value.get_if<ZelkLocalDateTime>()->display());
      return;
    case K::Duration: append_call(out, "duration", value.get_if<ZelkDuration>()->display()); return;
    case K::Point: {
      const ZelkPoint& p = *value.get_if<ZelkPoint>();
      out += "point({srid: " + std::to_string(p.srid) + ", x: " + float_debug_text(p.x) +
             ", y: " + float_debug_text(p.y);
      if (p.z) out += ", z: " + float_debug_text(*p.z);
      out += "})";
      return;
    }
    case K::Vector: out += "a vector of dimension " + std::to_string(value.get_if<ZelkVector>()->dimension); return;
  }
}

// Room for a value in a message before it is cut.
constexpr std::size_t kValueTextBudget = 80;

std::string entity_text(StoredIndexEntity entity, std::uint64_t id) {
  return (entity == StoredIndexEntity::Node ? "node " : "relationship ") + std::to_string(id);
}

}  // namespace

ConstraintViolation ConstraintViolation::uniqueness(const ConstraintDefinition& definition,
                                                    std::span<const PropertyValue> tuple,
                                                    std::optional<std::uint64_t> holder,
                                                    std::uint64_t other) {
  ConstraintViolation v(Kind::Uniqueness, definition);
  // A constraint on several properties stores them as one text, such as "a, b", which display()
  // then puts inside a single pair of backquotes.
  v.property_ = join(definition.properties);
  // A single value stands bare, as in 42, while several are wrapped, as in (42, 'x').
  if (tuple.size() != 1) v.value_text_ += '(';
  for (std::size_t i = 0; i < tuple.size(); ++i) {
    if (i != 0) v.value_text_ += ", ";
    append_value_literal(v.value_text_, tuple[i], kValueTextBudget);
  }
  if (tuple.size() != 1) v.value_text_ += ')';
  // `holder` is the record being checked and may be absent; `other` is the record that already has
  // the values. The distinction decides the ending of the message in display().
  v.holder_ = holder;
  v.other_ = other;
  return v;
}

std::string_view ConstraintViolation::status_code() const noexcept {
  // These codes are repeated in brackets at the start of the texts in display(); the two have to
  // be changed together.
  switch (kind_) {
    case Kind::MissingProperty:
    case Kind::MissingProperties: return "22N77";
    case Kind::PropertyTypeMismatch: return "22N78";
    case Kind::Uniqueness: return "22N79";
  }
  return "22N77";
}

std::string ConstraintViolation::display() const {
  std::string entity = entity_ == StoredIndexEntity::Node ? "NODE with label `" + label_ + "`"
                                                          : "RELATIONSHIP with type `" + label_ + "`";
  switch (kind_) {
    case Kind::MissingProperty:
      return "[22N77] property presence verification failed. " + entity +
             " must have the property `" + property_ + "`";
    case Kind::MissingProperties:
      return "[22N77] property presence verification failed. " + entity +
             " must have the properties: " + join(properties_);
    case Kind::PropertyTypeMismatch:
      return "[22N78] property type verification failed. " + entity + " must have property `" +
             property_ + "` with value type " + expected_type_;
    case Kind::Uniqueness: {
      std::string text = "[22N79] property uniqueness constraint violated. " + entity +
                         " already has property `" + property_ + "` with the supplied value " + value_text_ +
                         ": ";
      // With holder 7 and other 3 on nodes the text ends "node 7 and node 3 both hold it"; without
      // a holder it ends "node 3 holds it".
      if (holder_) text += entity_text(entity_, *holder_) + " and ";
      // uniqueness() sets other_ on each violation it builds, so the fallback to 0 does not come
      // into play for those.
      text += entity_text(entity_, other_.value_or(0));
      text += holder_ ? " both hold it" : " holds it";
      return text;
    }
  }
  return {};
}

// The wording follows the number of properties the constraint lists, not the number missing. For a
// key on {a, b} where only b is absent, the message names both and `property` goes unused.
ConstraintViolation missing_property_violation(const ConstraintDefinition& definition,
                                               std::string_view property) {
  if (definition.properties.size() == 1) {
    return ConstraintViolation::missing_property(definition, std::string(property));
  }
  return ConstraintViolation::missing_properties(definition);
}

// ---- property types -------------------------------------------------------------

namespace {

// Kinds must match exactly, with no numeric widening: an Int does not satisfy Float, nor a Float
// Integer. Null satisfies none of the scalar types.
bool scalar_admits(StoredScalarType type, PropertyValue::Kind kind) noexcept {
  using K = PropertyValue::Kind;
  switch (type) {
    case StoredScalarType::Boolean: return kind == K::Bool;
    case StoredScalarType::String: return kind == K::String;
    case StoredScalarType::Integer: return kind == K::Int;
    case StoredScalarType::Float: return kind == K::Float;
    case StoredScalarType::Date: return kind == K::Date;
    case StoredScalarType::LocalTime: return kind == K::LocalTime;
    // The value kinds called Time and DateTime are the ones that carry an offset, so they pair
    // with the zoned types. The Local kinds have their own cases.
    case StoredScalarType::ZonedTime: return kind == K::Time;
    case StoredScalarType::LocalDateTime: return kind == K::LocalDateTime;
    case StoredScalarType::ZonedDateTime: return kind == K::DateTime;
    case StoredScalarType::Duration: return kind == K::Duration;
    case StoredScalarType::Point: return kind == K::Point;
    // These two admit no value at all, not even a map. A term of either type therefore adds
    // nothing to what its constraint accepts.
    case StoredScalarType::Map:
    case StoredScalarType::Any: return false;
  }
  return false;
}

// Translates between the type's coordinate enumeration and the one used by stored vectors, so that
// value_matches_term can compare the two kinds directly.
VectorCoordinateType coordinate_type_of(StoredVectorCoordType type) noexcept {
  switch (type) {
    case StoredVectorCoordType::Int8: return VectorCoordinateType::Integer8;
    case StoredVectorCoordType::Int16: return VectorCoordinateType::Integer16;
    case StoredVectorCoordType::Int32: return VectorCoordinateType::Integer32;
    case StoredVectorCoordType::Int64: return VectorCoordinateType::Integer64;
    case StoredVectorCoordType::Float32: return VectorCoordinateType::Float32;
    case StoredVectorCoordType::Float64: return VectorCoordinateType::Float64;
  }
  return VectorCoordinateType::Float64;
}

}  // namespace

bool value_matches_term(const PropertyValue& value, const StoredPropertyTypeTerm& term) {
  switch (term.kind()) {
    case StoredPropertyTypeTerm::Kind::Scalar: return scalar_admits(term.scalar_type(), value.kind());
    case StoredPropertyTypeTerm::Kind::Vector: {
      const ZelkVector* v = value.get_if<ZelkVector>();
      // Both the recorded dimension and the actual number of coordinates must equal the term's,
      // and the coordinate kind must be the same. Three Float32 coordinates do not satisfy a term
      // asking for three of Float64.
      return v != nullptr && v->dimension == term.dimension() &&
             v->values.len() == term.dimension() &&
             v->values.coordinate_type().kind() == coordinate_type_of(term.coord_type()).kind();
    }
    case StoredPropertyTypeTerm::Kind::List: {
      const PropertyValue::List* list = value.get_if<PropertyValue::List>();
      // Only a list can satisfy a LIST term. An empty one satisfies any, since the loop below
      // finds no element to object to.
      if (list == nullptr) return false;
      // Recursion follows the term's LIST levels, which the term's codec
      // and the statement layer bound.
      for (const PropertyValue& element : *list) {
        // Null elements are settled here by the enclosing list term and must not reach the
        // recursive call, where a scalar term would refuse them even if the list allows nulls.
        if (element.is_null()) {
          if (term.not_null()) return false;
          continue;
        }
        if (!value_matches_term(element, term.element())) return false;
      }
      return true;
    }
  }
  return false;
}

bool value_matches_type(const PropertyValue& value, const StoredPropertyType& type) {
  // The terms form a union, so one match is enough. A type without terms admits nothing.
  for (const StoredPropertyTypeTerm& term : type.terms) {
    if (value_matches_term(value, term)) return true;
  }
  return false;
}

// ---- tuple keys -------------------------------------------------------------------

void append_len(std::string& key, std::size_t n) {
  // A length and a colon go ahead of text of varying size, so its content cannot be taken for
  // structure. The string "a:b" is filed as S3:a:b, and its end is known from the 3, whatever
  // characters it contains.
  key += std::to_string(n);
  key += ':';
}

namespace {

// A float as the key writes it: shortest round-trip digits, -0.0 as 0.0
// (the two are equal), NaN as "NaN" (callers that must not match a NaN
// check for it themselves).
void append_float_text(std::string& key, double v) {
  key += v == 0.0 ? std::string("0.0") : float_debug_text(v);
}

// Appends "{prefix}{len}:{fields}".
void append_fields(std::string& key, std::string_view prefix, const std::string& fields) {
  key += prefix;
  append_len(key, fields.size());
  key += fields;
}

// Writes each number followed by a comma, the last one included. The commas keep 1, 12 apart from
// 11, 2, which would otherwise both read 112.
template <class... T>
std::string field_text(const T&... fields) {
  std::string out;
  ((out += std::to_string(fields), out += ','), ...);
  return out;
}

std::string vector_key_text(const ZelkVector& v) {
  // Coordinate kind and dimension lead the text, so vectors with the same numbers but different
  // coordinate types get different keys.
  std::string out = std::to_string(static_cast<int>(v.values.coordinate_type().kind()));
  out += '|';
  out += std::to_string(v.dimension);
  out += '|';
  std::visit(
      [&](const auto& coords) {
        for (const auto& c : coords) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_floating_point_v<C>) {
            // Floating coordinates are widened to double and share the float text, which folds
            // -0.0 into 0.0.
            append_float_text(out, static_cast<double>(c));
          } else {
            // An 8-bit coordinate is promoted to int by this call, so it is written as a number
            // and not as a character.
            out += std::to_string(c);
          }
          out += ',';
        }
      },
      v.values.storage());
  return out;
}

}  // namespace

// Appends a text that is the same for equal values and differs for unequal ones, apart from
// numbers that round to one double. The result is false when a NaN in a float, in a point's
// height, or nested in a list or map makes the value equal to no other; the text is appended even
// then, and the caller has to discard it.
bool append_property_value_key(std::string& key, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  // The prefixes must stay distinguishable from one another. A list writes L followed by a digit,
  // which sets it apart from LT: and LDT:, and BIN: differs from BT and BF in its second letter. A
  // new kind needs a prefix that keeps this true.
  switch (value.kind()) {
    case K::Null: key += 'N'; return true;
    case K::Bool: key += *value.get_if<bool>() ? "BT" : "BF"; return true;
    case K::Int:
      // A number by its nearest double, so that numerically equal Ints and
      // Floats meet; Ints beyond 2^53 that round alike meet too, and the
      // tuples are told apart value by value (SeenTupleKeys).
      key += 'F';
      // The Int 9007199254740993 converts to 9007199254740992.0 and so lands on the key of its
      // neighbour 9007199254740992.
      append_float_text(key, static_cast<double>(*value.get_if<std::int64_t>()));
      return true;
    case K::Float: {
      const double f = *value.get_if<double>();
      key += 'F';
      append_float_text(key, f);
      return !std::isnan(f);
    }
    case K::String: {
      const std::string& s = *value.get_if<std::string>();
      key += 'S';
      // The size is in bytes, matching what is appended next, and not in characters.
      append_len(key, s.size());
      key += s;
      return true;
    }
    case K::Binary: {
      static constexpr char kHex[] = "0123456789abcdef";
      const ZelkBinary& b = *value.get_if<ZelkBinary>();
      key += "BIN:";
      append_len(key, b.len);
      // Segment borders leave no trace in the key, so the same bytes split differently give the
      // same text. Each byte takes two digits: 0xAF becomes "af".
      for (const auto& segment : b.segments) {
        for (std::uint8_t byte : segment) {
          key += kHex[byte >> 4];
          key += kHex[byte & 0xF];
        }
      }
      return true;
    }
    case K::List: {
      const PropertyValue::List& list = *value.get_if<PropertyValue::List>();
      key += 'L';
      append_len(key, list.size());
      bool comparable = true;
      for (const PropertyValue& element : list) {
        // The call stands left of && on purpose: with the flag first, a NaN would stop the
        // remaining elements from being written.
        comparable = append_property_value_key(key, element) && comparable;
      }
      return comparable;
    }
    case K::Map: {
      const PropertyValue::Map& map = *value.get_if<PropertyValue::Map>();
      key += 'M';
      append_len(key, map.size());
      bool comparable = true;
      // Entries go in as the map iterates them, so equal maps share a key only as long as they
      // iterate in the same order. Names carry their length for the same reason as strings do.
      for (const auto& [name, element] : map) {
        append_len(key, name.size());
        key += name;
        comparable = append_property_value_key(key, element) && comparable;
      }
      return comparable;
    }
    case K::Date: {
      const ZelkDate& d = *value.get_if<ZelkDate>();
      // For 2024-01-15 the fields read "2024,1,15,", ten characters, and the key becomes
      // D:10:2024,1,15, with the trailing comma included.
      append_fields(key, "D:", field_text(d.year, d.month, d.day));
      return true;
    }
    case K::Time: {
      const ZelkTime& t = *value.get_if<ZelkTime>();
      // The offset is part of the key and the clock fields are not normalised, so 12:00 at offset
      // 0 and 13:00 at offset 3600 get different keys.
      append_fields(key, "T:",
                    field_text(t.hour, t.minute, t.second, t.nanosecond, t.offset_seconds));
      return true;
    }
    case K::LocalTime: {
      const ZelkLocalTime& t = *value.get_if<ZelkLocalTime>();
      append_fields(key, "LT:", field_text(t.hour, t.minute, t.second, t.nanosecond));
      return true;
    }
    case K::DateTime: {
      const ZelkDateTime& t = *value.get_if<ZelkDateTime>();
      std::string fields = field_text(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                      t.nanosecond, t.offset_seconds);
      // A lone dash marks a value without a named zone. It cannot be confused with an id, whose
      // text contains at least one digit.
      fields += t.zone ? std::to_string(t.zone->id()) : std::string("-");
      append_fields(key, "DT:", fields);
      return true;
    }
    case K::LocalDateTime: {
      const ZelkLocalDateTime& t = *value.get_if<ZelkLocalDateTime>();
      append_fields(key, "LDT:",
                    field_text(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond));
      return true;
    }
    case K::Duration: {
      const ZelkDuration& d = *value.get_if<ZelkDuration>();
      append_fields(key, "DUR:", field_text(d.months, d.days, d.seconds, d.nanoseconds));
      return true;
    }
    case K::Point: {
      const ZelkPoint& p = *value.get_if<ZelkPoint>();
      std::string fields;
      append_float_text(fields, p.x);
      fields += ',';
      append_float_text(fields, p.y);
      fields += ',';
      // The dash keeps a point without a height apart from one whose height is 0.0.
      if (p.z) {
        append_float_text(fields, *p.z);
      } else {
        fields += '-';
      }
      fields += ',';
      fields += std::to_string(p.srid);
      append_fields(key, "P:", fields);
      // A NaN height makes a point unequal to every point.
      return !(p.z && std::isnan(*p.z));
    }
    case K::Vector: {
      append_fields(key, "V:", vector_key_text(*value.get_if<ZelkVector>()));
      return true;
    }
  }
  return true;
}

// ---- record validation ----------------------------------------------------------------

namespace {

// Whether a number of magnitude 2^53 or more stands anywhere in the value:
// only there do two different numbers write one key (Ints that round to one
// double). A tuple key tells by itself whether its tuple holds one.
bool holds_wide_number(const PropertyValue& value) {
  // The magnitude is used because large negative Ints round in the same way. The bound itself has
  // to count as wide, since 2^53 shares its double with 2^53 + 1.
  return any_number(value, [](double d) { return std::fabs(d) >= 9007199254740992.0; });
}

}  // namespace

// Returns the id of an earlier record with an equal tuple, or files this one and returns none. A
// repeat is not filed, so the first record met keeps answering. `properties` must hold each of
// `keys`, because the lookups below are dereferenced untested; validate_record leaves before this
// call when one is absent.
std::optional<std::uint64_t> SeenTupleKeys::insert(std::string key, std::span<const std::string> keys,
                                                   const PropertyMap& properties, std::uint64_t id) {
  // A key is entered once, whatever number of tuples share it. A list under one key grows past a
  // single entry only for tuples with wide numbers.
  auto [it, added] = tuples_.try_emplace(std::move(key));
  std::vector<Met>& met = it->second;
  const bool wide = std::any_of(keys.begin(), keys.end(),
                                [&](const std::string& k) { return holds_wide_number(*properties.get(k)); });
  // Elsewhere equal keys mean equal tuples, and no values are kept.
  if (!wide) {
    // An entry that existed before has at least one element, since each path that adds a key also
    // files a record under it.
    if (!added) return met.front().id;
    met.push_back(Met{{}, id});
    return std::nullopt;
  }
  // An equal key is only a hint here. With 9007199254740992 filed, a record holding
  // 9007199254740993 arrives under the same key, is compared by value, and gets an entry of its
  // own.
  for (const Met& seen : met) {
    // The size test guards the indexing below, because an entry filed without values has an empty
    // tuple.
    bool equal = seen.tuple.size() == keys.size();
    for (std::size_t i = 0; equal && i < keys.size(); ++i) {
      equal = values_equal(seen.tuple[i], *properties.get(keys[i]));
    }
    if (equal) return seen.id;
  }
  Met& added_tuple = met.emplace_back();
  added_tuple.id = id;
  added_tuple.tuple.reserve(keys.size());
  // The values are copied, so the entry does not depend on the caller's properties once this call
  // is over.
  for (const std::string& k : keys) added_tuple.tuple.push_back(*properties.get(k));
  return std::nullopt;
}

namespace {

// validate_record_against_constraint; without a key set the duplicate step
// is skipped (the write-time checks probe the graph instead).
std::optional<ConstraintViolation> validate_record(const ConstraintDefinition& definition,
                                                   const PropertyMap& properties,
                                                   SeenTupleKeys* seen, bool check_presence,
                                                   std::uint64_t id = 0) {
  const ConstraintKind& kind = definition.kind;
  // When check_presence is false, a missing property of a key constraint is not reported here; the
  // uniqueness step below then treats the record as exempt.
  if (check_presence && kind.is_presence()) {
    for (const std::string& key : definition.properties) {
      if (properties.get(key) == nullptr) return missing_property_violation(definition, key);
    }
  }
  // Only the first listed property is tested, and the emptiness check protects front(). A record
  // without that property passes, because its presence is the business of other kinds.
  if (kind.tag() == ConstraintKind::Tag::PropertyType && !definition.properties.empty()) {
    const std::string& key = definition.properties.front();
    const PropertyValue* value = properties.get(key);
    if (value != nullptr && !value_matches_type(*value, kind.type())) {
      return ConstraintViolation::property_type_mismatch(definition, key);
    }
  }
  if (seen != nullptr && kind.is_uniqueness()) {
    std::string tuple_key;
    tuple_key.reserve(64);
    bool comparable = true;
    for (std::size_t i = 0; i < definition.properties.size(); ++i) {
      const PropertyValue* value = properties.get(definition.properties[i]);
      if (value == nullptr) return std::nullopt;  // a tuple with a gap is exempt
      // Separates the values of a tuple. A string that contains this byte cannot shift the border,
      // as its length is written ahead of it.
      if (i != 0) tuple_key += '\x1F';
      comparable = append_property_value_key(tuple_key, *value) && comparable;
    }
    // A tuple holding a NaN equals no other tuple, as at write time.
    if (!comparable) return std::nullopt;
    // Only complete and comparable tuples get this far, so records with gaps or NaNs leave no
    // entry behind.
    if (const auto other = seen->insert(std::move(tuple_key), definition.properties, properties, id)) {
      std::vector<PropertyValue> tuple;
      // The values are gathered again for the message only, and only on a violation. The loop
      // above has already shown each key to be present.
      for (const std::string& key : definition.properties) tuple.push_back(*properties.get(key));
      return ConstraintViolation::uniqueness(definition, tuple, id, *other);
    }
  }
  return std::nullopt;
}

}  // namespace

// `seen` must belong to one constraint and be kept over all its records: the keys do not name the
// constraint, so sharing it would make tuples of different constraints collide. Each record is to
// be passed once, since a second pass with the same tuple would report the record as a duplicate
// of itself.
std::optional<ConstraintViolation> validate_record_against_constraint(
    const ConstraintDefinition& definition, const PropertyMap& properties, SeenTupleKeys& seen,
    bool check_presence, std::uint64_t id) {
  return validate_record(definition, properties, &seen, check_presence, id);
}

// ---- record checks --------------------------------------------------------------------

bool ConstraintLabels::contains(std::string_view label) const {
  // The alternatives are picked by position, so reordering the variant's types would change which
  // branch runs.
  switch (v_.index()) {
    case 0:
      for (const std::string& text : std::get<0>(v_)) {
        // Labels given as plain texts are trimmed before the comparison, so " Person " counts as
        // Person. The other two alternatives are compared without trimming here.
        if (trim_unicode_white_space(text) == label) return true;
      }
      return false;
    case 1: return std::get<1>(v_).contains(label);
    default: return std::get<2>(v_) == label;
  }
}

bool ConstraintRecord::covered_by(const ConstraintDefinition& definition) const {
  // Tested first, so that a node label and a relationship type spelled alike do not bring a record
  // under the wrong constraint.
  if (definition.entity != entity) return false;
  if (entity == StoredIndexEntity::Relationship) return definition.label == rel_type;
  return labels.contains(definition.label);
}

namespace {

// The record's values for the definition's keys, or none when one is absent.
std::optional<std::vector<PropertyValue>> tuple_of(const ConstraintDefinition& definition,
                                                   const PropertyMap& properties) {
  std::vector<PropertyValue> tuple;
  // The values follow the order of the definition's properties, because the probes pair keys and
  // values by position.
  tuple.reserve(definition.properties.size());
  for (const std::string& key : definition.properties) {
    const PropertyValue* value = properties.get(key);
    if (value == nullptr) return std::nullopt;
    tuple.push_back(*value);
  }
  return tuple;
}

// The equality index's candidates for every stored value equal to `value`
// (1 and 1.0 are filed under two keys); none when the index cannot answer
// for one of them, and the caller scans the label or type instead.
std::optional<std::vector<std::uint64_t>> equal_candidates(const InMemoryGraph& graph, StoredIndexEntity entity,
                                                           std::string_view scope, std::string_view key,
                                                           const PropertyValue& value) {
  std::optional<std::vector<PropertyValue>> forms = equal_value_forms(value);
  if (!forms) return std::nullopt;
  std::vector<std::uint64_t> out;
  for (const PropertyValue& form : *forms) {
    std::optional<std::vector<std::uint64_t>> ids = graph.equality_candidates(entity, scope, key, form);
    // A partial list could miss a record that holds the value and let a duplicate through, so one
    // unanswered form discards the whole result.
    if (!ids) return std::nullopt;
    // Ids are gathered without removing repeats. The probes test each candidate themselves and
    // stop at the first that fits, so a repeat costs only time.
    out.insert(out.end(), ids->begin(), ids->end());
  }
  return out;
}

// Whether the stored properties hold, for every key, a value equal to the
// tuple's under the equality of `=` (1 and 1.0 are one value).
bool holds_tuple(const StoredProps& props, std::span<const std::string> keys,
                 std::span<const PropertyValue> tuple) {
  // `tuple` is indexed by the position of the key, so it must be at least as long as `keys`; both
  // probes refuse unequal sizes beforehand.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::optional<ValueRef> stored = props.get(keys[i]);
    if (!stored || !values_equal(*stored, tuple[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<ConstraintViolation> check_record_constraints_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, const ConstraintRecord& record,
    bool check_presence, UniquenessCheck uniqueness) {
  // Constraints are taken in name order and the first violation ends the walk, so a record
  // breaking several is refused for the one whose name sorts first.
  for (const auto& [name, definition] : catalog.definitions()) {
    if (!record.covered_by(definition)) continue;
    if (auto violation = validate_record(definition, *record.properties, nullptr, check_presence)) {
      return violation;
    }
    // Presence and type have been checked by now in either mode. In a mode other than AtWrite,
    // duplicates are not looked for in this call.
    if (!definition.kind.is_uniqueness() || uniqueness != UniquenessCheck::AtWrite) continue;
    const std::optional<std::vector<PropertyValue>> tuple = tuple_of(definition, *record.properties);
    // A record lacking one of the properties is exempt from uniqueness, the same rule
    // validate_record applies when it is given a key set.
    if (!tuple) continue;
    // The record's own id goes along as the one to exclude. Without it, an existing record that
    // keeps its values would be found in the graph and clash with itself.
    const std::optional<std::uint64_t> other =
        record.entity == StoredIndexEntity::Node
            ? any_other_node_with_tuple(graph, definition.label, definition.properties, *tuple,
                                        record.id)
            : any_other_rel_with_tuple(graph, definition.label, definition.properties, *tuple,
                                       record.id);
    if (!other) continue;
    // A record not yet created is named by the id its creation takes next,
    // so the refusal names both records that would hold the value, as it
    // does for a record that exists.
    const std::uint64_t written =
        record.id ? *record.id
                  : (record.entity == StoredIndexEntity::Node ? graph.next_node_id() : graph.next_relationship_id());
    return ConstraintViolation::uniqueness(definition, *tuple, written, *other);
  }
  return std::nullopt;
}

// ---- uniqueness probes ------------------------------------------------------------------

std::optional<std::uint64_t> any_other_node_with_tuple(const InMemoryGraph& graph, std::string_view label,
                                                       std::span<const std::string> keys,
                                                       std::span<const PropertyValue> tuple,
                                                       std::optional<std::uint64_t> exclude) {
  // Without keys each record of the label would count as a match, and front() below needs at least
  // one. Lists of unequal length cannot be paired, so they find nothing.
  if (keys.empty() || keys.size() != tuple.size()) return std::nullopt;
  // Decides on the stored record itself, whichever way the id was found. Excluded ids and ids
  // without a stored blob are passed over. The label and all keys are compared here because the
  // index lookup covers only the first key.
  const auto holds = [&](std::uint64_t id) {
    if (exclude && id == *exclude) return false;
    const Blob* blob = graph.node_blob(id);
    if (blob == nullptr) return false;
    const auto [labels, props] = StoredNode(*blob, graph.names(), id).split();
    return LabelsRef(labels).contains(label) && holds_tuple(props, keys, tuple);
  };
  // Only the first property is looked up. For keys {a, b} and the tuple (1, 2) the candidates are
  // nodes filed with a equal to 1 or 1.0, and `holds` then compares b as well.
  if (const auto candidates = equal_candidates(graph, StoredIndexEntity::Node, label, keys.front(), tuple.front())) {
    const auto found = std::find_if(candidates->begin(), candidates->end(), holds);
    // Once the index has answered, its answer is final, and an empty list means no holder. The
    // scan below is only for the case where it could not answer.
    if (found == candidates->end()) return std::nullopt;
    return *found;
  }
  // Without an index answer each node listed under the label may have to be read, so the cost
  // grows with the size of the label. A label that is not listed has no nodes to clash with.
  const auto list = graph.nodes_by_label().find(label);
  if (list == graph.nodes_by_label().end()) return std::nullopt;
  for (std::uint64_t id : list->second) {
    if (holds(id)) return id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> any_other_rel_with_tuple(const InMemoryGraph& graph, std::string_view rel_type,
                                                      std::span<const std::string> keys,
                                                      std::span<const PropertyValue> tuple,
                                                      std::optional<std::uint64_t> exclude) {
  // The same guard as in the node probe: front() needs a key, and the two lists are paired by
  // position.
  if (keys.empty() || keys.size() != tuple.size()) return std::nullopt;
  const auto holds = [&](std::uint64_t id) {
    if (exclude && id == *exclude) return false;
    const Blob* blob = graph.rel_blob(id);
    if (blob == nullptr) return false;
    const StoredRel rel(*blob, graph.names(), id);
    // A relationship has a single type, so a plain comparison takes the place of the label lookup
    // used for nodes.
    return rel.rel_type().view() == rel_type && holds_tuple(rel.props(), keys, tuple);
  };
  if (const auto candidates =
          equal_candidates(graph, StoredIndexEntity::Relationship, rel_type, keys.front(), tuple.front())) {
    const auto found = std::find_if(candidates->begin(), candidates->end(), holds);
    // As for nodes, an answered lookup without a fitting candidate settles the matter, and the
    // type is not scanned.
    if (found == candidates->end()) return std::nullopt;
    return *found;
  }
  const auto list = graph.relationships_by_type().find(rel_type);
  if (list == graph.relationships_by_type().end()) return std::nullopt;
  for (std::uint64_t id : list->second) {
    if (holds(id)) return id;
  }
  return std::nullopt;
}

// Builds the tuple a record would have once `key` is set to `value`, without changing the record.
// With keys {a, b} and a stored b of 2, setting a to 1 gives (1, 2); if b is not stored the result
// is none, as the tuple has a gap. A `key` outside `keys` leaves the stored tuple as it is.
std::optional<std::vector<PropertyValue>> constrained_tuple_after_set(
    std::span<const std::string> keys, const PropsRef& stored, std::string_view key,
    const PropertyValue& value) {
  std::vector<PropertyValue> tuple;
  tuple.reserve(keys.size());
  for (const std::string& k : keys) {
    // Tested before the stored properties are read, so the new value replaces an old one and also
    // fills in a property the record did not have.
    if (k == key) {
      tuple.push_back(value);
      continue;
    }
    const std::optional<ValueRef> current = stored.get(k);
    if (!current) return std::nullopt;
    // Converted to an owned value, since the result is returned apart from the stored properties
    // it was read from.
    tuple.push_back(current->to_owned());
  }
  return tuple;
}

// `properties` is taken as the complete new set, not as a change to the old one: a property left
// out counts as missing even if the node has it now. The labels come from the stored node, as a
// replacement of properties leaves them alone.
std::optional<ConstraintViolation> check_node_replace_properties_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, std::uint64_t id,
    const PropertyMap& properties, bool check_presence, UniquenessCheck uniqueness) {
  const Blob* blob = graph.node_blob(id);
  // An id without a stored node yields no violation. A caller that must tell this apart from a
  // passed check has to test for the node itself.
  if (blob == nullptr) return std::nullopt;
  const StoredLabels labels = StoredNode(*blob, graph.names(), id).labels();
  // Going in as an existing node, the record carries its id, which keeps the uniqueness probe from
  // matching it. Node 5 can thus be rewritten with the values it already holds.
  return check_record_constraints_with(
      catalog, graph,
      ConstraintRecord::existing_node(id, ConstraintLabels::stored(LabelsRef(labels)), properties),
      check_presence, uniqueness);
}

// The relationship counterpart of the node check, with the stored type in place of the labels.
// Here too `properties` must be the full new set, and an id that is not stored reports nothing.
std::optional<ConstraintViolation> check_relationship_replace_properties_with(
    const ConstraintCatalog& catalog, const InMemoryGraph& graph, std::uint64_t id,
    const PropertyMap& properties, bool check_presence, UniquenessCheck uniqueness) {
  const Blob* blob = graph.rel_blob(id);
  if (blob == nullptr) return std::nullopt;
  const Name type = StoredRel(*blob, graph.names(), id).rel_type();
  return check_record_constraints_with(catalog, graph,
                                       ConstraintRecord::relationship(id, type.view(), properties),
                                       check_presence, uniqueness);
}

}  // namespace zelk::store
