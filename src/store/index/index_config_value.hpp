// IndexConfigValue: the value of one index option ("vector.dimensions",
// "cellSize", ...), as a schema command gives it and an index definition
// keeps it. A value owns its payload: copying one copies strings, lists and
// maps deeply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelk::store {

class IndexConfigValue {
 public:
  enum class Kind : std::uint8_t { Number, Integer, String, Bool, List, Map, Null };

  using List = std::vector<IndexConfigValue>;
  // Keys ordered by their bytes.
  using Map = std::map<std::string, IndexConfigValue, std::less<>>;
  // One alternative per Kind, in the same order.
  using Storage =
      std::variant<double, std::int64_t, std::string, bool, List, Map, std::monostate>;

  // Null.
  IndexConfigValue() noexcept : storage_(std::monostate{}) {}

  static IndexConfigValue number(double v) { return make<0>(v); }
  static IndexConfigValue integer(std::int64_t v) { return make<1>(v); }
  static IndexConfigValue string(std::string v) { return make<2>(std::move(v)); }
  static IndexConfigValue boolean(bool v) { return make<3>(v); }
  static IndexConfigValue list(List v) { return make<4>(std::move(v)); }
  static IndexConfigValue map(Map v) { return make<5>(std::move(v)); }

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  const Storage& storage() const noexcept { return storage_; }

  // The payload of one kind, or null when the value is of another kind.
  const double* as_number() const noexcept { return std::get_if<0>(&storage_); }
  const std::int64_t* as_integer() const noexcept { return std::get_if<1>(&storage_); }
  const std::string* as_string() const noexcept { return std::get_if<2>(&storage_); }
  const bool* as_bool() const noexcept { return std::get_if<3>(&storage_); }
  const List* as_list() const noexcept { return std::get_if<4>(&storage_); }
  const Map* as_map() const noexcept { return std::get_if<5>(&storage_); }
  bool is_null() const noexcept { return storage_.index() == 6; }

  // Same kind and equal payload; numbers compare as IEEE floats (NaN equals
  // nothing).
  friend bool operator==(const IndexConfigValue&, const IndexConfigValue&) = default;

  // The rendering embedded in option error messages: Number(0.5),
  // Number(1.0), Integer(16), String("cosine"), Bool(true),
  // List([Integer(1), Integer(2)]), Map({"a": Integer(1)}), Null.
  std::string debug() const;
  // The same with every payload on its own line, indented by four spaces
  // per level and followed by a comma:
  //   Integer(
  //       16,
  //   )
  std::string pretty_debug() const;

 private:
  explicit IndexConfigValue(Storage storage) : storage_(std::move(storage)) {}
  template <std::size_t I, class T>
  static IndexConfigValue make(T&& payload) {
    return IndexConfigValue(Storage(std::in_place_index<I>, std::forward<T>(payload)));
  }

  Storage storage_;
};

// The options of an index: option name -> value, names in byte order.
using IndexOptions = IndexConfigValue::Map;

// "Number", "Integer", ..., "Null".
std::string_view kind_name(IndexConfigValue::Kind kind) noexcept;

// The number of list and map levels in the value (0 for a scalar, 1 for a
// list of scalars); stops counting past `limit` and then answers limit + 1.
std::size_t nesting_depth(const IndexConfigValue& value, std::size_t limit);

std::ostream& operator<<(std::ostream& out, const IndexConfigValue& value);

}  // namespace zelk::store
