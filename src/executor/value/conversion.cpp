/*
 * Converts values both ways between the store's form and the runtime's, recursing through lists
 * and maps. From the store, both from_property overloads share one template that moves or copies
 * by how its argument is passed, and from_value_ref builds scalars directly and passes the
 * remaining kinds to them. Towards the store, zelk_value_to_property first runs find_unstorable
 * over the whole value and only then to_property_unchecked, which refuses nothing itself. Both
 * directions empty a list only when nobody else shares it. nests_deeper_than measures depth
 * without recursion, so it can run ahead of the recursive steps.
 */
#include "executor/value/conversion.hpp"

#include <utility>
#include <variant>
#include <vector>

namespace zelk::executor {

std::string PropertyConversionError::display() const {
  // The phrase is empty for this kind, so the kind has to be tested before the phrase is used.
  if (kind_ == Kind::VectorInList) return "lists stored as properties cannot contain VECTOR values";
  return "cannot store " + phrase_ + " as a property";
}

// ---------------------------------------------------------------- stored -> runtime

namespace {

template <class PV>
ZelkValue convert_property(PV&& value) {
  // PV is deduced as a plain type for an rvalue and as a const reference for an lvalue, so this
  // one flag picks moving or copying for the whole conversion.
  constexpr bool kMove = !std::is_lvalue_reference_v<PV>;
  using K = store::PropertyValue::Kind;
  auto& storage = value.storage();
  auto take = [&]<std::size_t I>() -> decltype(auto) {
    if constexpr (kMove) {
      return std::move(*std::get_if<I>(&storage));
    } else {
      return *std::get_if<I>(&storage);
    }
  };
  switch (value.kind()) {
    case K::Null: return ZelkValue();
    case K::Bool: return ZelkValue(take.template operator()<1>());
    case K::Int: return ZelkValue(take.template operator()<2>());
    case K::Float: return ZelkValue(take.template operator()<3>());
    case K::String: return ZelkValue(std::string(take.template operator()<4>()));
    case K::Binary: return ZelkValue(ZelkBinary(take.template operator()<5>()));
    case K::List: {
      auto&& list = take.template operator()<6>();
      ZelkValue::List out;
      out.reserve(list.size());
      // Elements of a list held alone are moved out; those of a list
      // another value shares are read in place and converted from copies.
      if constexpr (kMove) {
        if (list.is_unshared()) {
          for (auto& element : list) out.push_back(convert_property(std::move(element)));
          return ZelkValue(std::move(out));
        }
      }
      // Reached when copying, and also when moving from a list that is shared. The const view
      // makes each element select the copying instantiation, so the other holders keep their
      // elements.
      for (const auto& element : std::as_const(list)) out.push_back(convert_property(element));
      return ZelkValue(std::move(out));
    }
    case K::Map: {
      auto&& map = take.template operator()<7>();
      ValueMap out;
      out.reserve(map.size());
      if constexpr (kMove) {
        // Keys arrive ascending: each insertion is an append. Nodes are
        // extracted so the keys move rather than copy.
        while (!map.empty()) {
          auto node = map.extract(map.begin());
          out.insert_or_assign(std::move(node.key()), convert_property(std::move(node.mapped())));
        }
      } else {
        for (const auto& [key, element] : map) out.insert_or_assign(key, convert_property(element));
      }
      return ZelkValue(std::move(out));
    }
    case K::Date: return ZelkValue(take.template operator()<8>());
    case K::Time: return ZelkValue(take.template operator()<9>());
    case K::LocalTime: return ZelkValue(take.template operator()<10>());
    case K::DateTime: return ZelkValue(ZelkDateTime(take.template operator()<11>()));
    case K::LocalDateTime: return ZelkValue(take.template operator()<12>());
    case K::Duration: return ZelkValue(take.template operator()<13>());
    case K::Point: return ZelkValue(ZelkPoint(take.template operator()<14>()));
    case K::Vector: return ZelkValue(ZelkVector(take.template operator()<15>()));
  }
  // Each kind returns inside the switch; this covers a kind value outside the enumeration and
  // yields Null.
  return ZelkValue();
}

}  // namespace

ZelkValue from_property(store::PropertyValue&& value) { return convert_property(std::move(value)); }

ZelkValue from_property(const store::PropertyValue& value) { return convert_property(value); }

ZelkValue from_value_ref(const store::ValueRef& ref) {
  switch (ref.kind()) {
    case store::ValueRef::Kind::Null: return ZelkValue();
    case store::ValueRef::Kind::Bool: return ZelkValue(ref.as_bool());
    case store::ValueRef::Kind::Int: return ZelkValue(ref.as_int());
    case store::ValueRef::Kind::Float: return ZelkValue(ref.as_float());
    case store::ValueRef::Kind::String: return ZelkValue(std::string(ref.as_string()));
    case store::ValueRef::Kind::Other: {
      const store::OtherValue& other = ref.as_other();
      // A value still in stored form is first turned into one of its own and then converted.
      // Otherwise the value behind the pointer is an lvalue, so it is copied and the source stays
      // intact.
      if (other.is_stored()) return from_property(other.to_owned());
      return from_property(*other.get());
    }
  }
  return ZelkValue();
}

// ---------------------------------------------------------------- runtime -> stored

namespace {

// The first part that cannot be stored, depth first.
std::optional<PropertyConversionError> find_unstorable(const ZelkValue& value, bool in_list) {
  switch (value.kind()) {
    case ZelkValue::Kind::Node: return PropertyConversionError::unstorable("a node");
    case ZelkValue::Kind::Relationship: return PropertyConversionError::unstorable("a relationship");
    case ZelkValue::Kind::Path: return PropertyConversionError::unstorable("a path");
    case ZelkValue::Kind::Vector:
      // Only a vector that has a list somewhere above it is refused; on its own or under maps
      // alone it can be stored.
      if (in_list) return PropertyConversionError::vector_in_list();
      return std::nullopt;
    case ZelkValue::Kind::List:
      for (const ZelkValue& element : value.as_list()) {
        // Once inside a list, the flag stays true for everything below.
        if (auto error = find_unstorable(element, true)) return error;
      }
      return std::nullopt;
    case ZelkValue::Kind::Map:
      for (const auto& entry : value.as_map()) {
        // A map passes the flag on instead of clearing it, so a list still counts through the maps
        // inside it. A map holding a vector passes, and so does a map within a map, but a list
        // holding a map that holds a vector is refused.
        if (auto error = find_unstorable(entry.second, in_list)) return error;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// Consumes the value, recursing once per level of nesting, so the caller has to keep the depth
// within what the stack can take.
store::PropertyValue to_property_unchecked(ZelkValue&& value) {
  using K = ZelkValue::Kind;
  switch (value.kind()) {
    case K::Null: return store::PropertyValue();
    case K::Bool: return store::PropertyValue(value.as_bool());
    case K::Int: return store::PropertyValue(value.as_int());
    case K::Float: return store::PropertyValue(value.as_float());
    case K::String: return store::PropertyValue(std::move(value.as_string()));
    case K::Binary: return store::PropertyValue(std::move(*value.get_if<ZelkBinary>()));
    case K::List: {
      // A list another value shares is read in place, each element
      // converted from a copy (which shares in turn); one held alone gives
      // its elements up.
      store::PropertyValue::List out;
      out.reserve(std::as_const(value).as_list().size());
      if (!value.is_unshared()) {
        for (const ZelkValue& element : std::as_const(value).as_list()) {
          // The function takes an rvalue and may empty what it is given, so it gets a copy here;
          // passing the element itself would strip it from the other holders.
          out.push_back(to_property_unchecked(ZelkValue(element)));
        }
        return store::PropertyValue(std::move(out));
      }
      for (ZelkValue& element : value.as_list()) out.push_back(to_property_unchecked(std::move(element)));
      return store::PropertyValue(std::move(out));
    }
    case K::Map: {
      store::PropertyValue::Map out;
      if (!value.is_unshared()) {
        for (const auto& entry : std::as_const(value).as_map()) {
          // The hint at the end makes an insertion cheap when keys come in ascending order. It
          // affects only speed: a key out of order still lands in its place.
          out.emplace_hint(out.end(), entry.first, to_property_unchecked(ZelkValue(entry.second)));
        }
        return store::PropertyValue(std::move(out));
      }
      // Taking the entries out of the map gives keys that can be moved, not just values.
      for (auto& entry : value.as_map().take_entries()) {
        out.emplace_hint(out.end(), std::move(entry.first), to_property_unchecked(std::move(entry.second)));
      }
      return store::PropertyValue(std::move(out));
    }
    // These three kinds get here only when the check was skipped, since find_unstorable refuses
    // them. The result does not convert back: node 42 is stored as the text node:42 and is read
    // again as a String, and a path is lost as Null.
    case K::Node: return store::PropertyValue("node:" + std::to_string(value.node_id()));
    case K::Relationship: return store::PropertyValue("rel:" + std::to_string(value.rel_id()));
    case K::Path: return store::PropertyValue();
    case K::Date: return store::PropertyValue(value.as_date());
    case K::Time: return store::PropertyValue(value.as_time());
    case K::LocalTime: return store::PropertyValue(value.as_local_time());
    case K::DateTime: return store::PropertyValue(value.as_datetime());
    case K::LocalDateTime: return store::PropertyValue(value.as_local_datetime());
    case K::Duration: return store::PropertyValue(value.as_duration());
    case K::Point: return store::PropertyValue(value.as_point());
    case K::Vector: return store::PropertyValue(std::move(*value.get_if<ZelkVector>()));
  }
  return store::PropertyValue();
}

// The outermost list or map is level 1, even when empty. For a list holding a list of numbers, a
// limit of 1 gives true, because the inner list is at depth 2, and a limit of 2 gives false. With
// a limit of 0 any list or map gives true.
bool nests_deeper_than(const ZelkValue& value, std::size_t limit) {
  if (!value.is_list() && !value.is_map()) return false;
  std::vector<std::pair<const ZelkValue*, std::size_t>> stack;
  stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    // The pair is copied, not bound by reference, because pop_back destroys the entry and later
    // pushes may reallocate the stack.
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return true;
    if (v->is_list()) {
      for (const ZelkValue& e : v->as_list()) {
        // Only lists and maps are pushed, which spares scalars the trip and lets the else branch
        // below take whatever is not a list as a map.
        if (e.is_list() || e.is_map()) stack.emplace_back(&e, depth + 1);
      }
    } else {
      for (const auto& [k, e] : v->as_map()) {
        if (e.is_list() || e.is_map()) stack.emplace_back(&e, depth + 1);
      }
    }
  }
  return false;
}

std::expected<store::PropertyValue, PropertyConversionError> zelk_value_to_property(
    ZelkValue&& value) {
  // The check only reads, and it covers the whole value before anything is moved, so after a
  // refusal the caller's value is unchanged.
  if (auto error = find_unstorable(value, false)) return std::unexpected(std::move(*error));
  return to_property_unchecked(std::move(value));
}

}  // namespace zelk::executor
