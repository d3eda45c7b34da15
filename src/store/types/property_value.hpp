// PropertyValue: the value of one property of a node or relationship as the
// store takes and returns it.
//
// A tagged union of 16 variants; the order of PropertyValue::Kind is the
// value's own ordinal (the stored record form and the store codec number
// their tags differently). A list's elements sit in a counted node that its
// copies share (PropertyList), so copying a list value costs the same
// whatever its length, and a change made through one copy first gives that
// copy a node of its own: no copy ever sees another's change. Every other
// payload is copied with the value.
//
// A list may also be held packed: as the store codec bytes the store keeps
// in a record (PropertyList::packed), a few bytes an element instead of a
// value each. The roads that move whole graphs (a snapshot or a log read
// back, a write logged) hold their lists so; reading the elements decodes
// them once, and the store codec's writers copy the bytes as they are.
//
// Map keys are plain owned strings, unique, ordered by their UTF-8 bytes
// compared as unsigned bytes (std::string's ordering).
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/types/binary.hpp"
#include "store/types/spatial.hpp"
#include "store/types/temporal_date.hpp"
#include "store/types/temporal_datetime.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_time.hpp"
#include "store/types/vector.hpp"

namespace zelk::store {

// Lists and maps nested deeper than this many levels are refused by the
// store codec's reader (and by its writer, so that nothing is written that
// could not be read back). The bound keeps recursion over values, which
// untrusted bytes would otherwise control, far from the stack's end.
inline constexpr std::size_t kMaxValueNesting = 1000;

class PropertyValue;

// The elements of a List value, in a node with an atomic count that copies
// of the list share (copy on write). The const members read the shared
// elements in place; every non-const member (begin() and operator[]
// included) first gives this list a node of its own when another list
// shares its node, so a change is never seen through another copy. Lists
// are safe to copy and read on several threads at once; one list object is
// changed by one thread at a time, as a std::vector is.
//
// A packed list's node holds the list's store codec bytes; the elements
// are decoded into it the first time a const member reads them (once, under
// a lock, whichever thread comes first), while size(), empty() and the
// packed accessors never decode. A change first makes the list an ordinary
// one.
class PropertyList {
 public:
  using Items = std::vector<PropertyValue>;
  using value_type = PropertyValue;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = PropertyValue&;
  using const_reference = const PropertyValue&;
  using iterator = Items::iterator;
  using const_iterator = Items::const_iterator;

  PropertyList() noexcept = default;
  PropertyList(Items items);  // NOLINT: a vector of values is a list
  PropertyList(std::initializer_list<PropertyValue> items);
  template <std::input_iterator It>
  PropertyList(It first, It last) : PropertyList(Items(first, last)) {}
  PropertyList(const PropertyList& other) noexcept : node_(other.node_) { retain(); }
  PropertyList(PropertyList&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

  // A list held as `bytes`: the store codec bytes of a list value, tag
  // first, exactly as write_property_value writes the list they decode to,
  // with `count` elements and `depth` levels of lists and maps (1 for a list
  // of scalars). The caller vouches for the bytes (PackedListBuilder makes
  // them); bytes that do not decode so are a broken invariant when the
  // elements are read.
  static PropertyList packed(std::vector<std::uint8_t> bytes, std::size_t count, std::size_t depth);
  // The same over bytes that `keeper` keeps alive (a stored record's block
  // holding them), copied nowhere.
  static PropertyList packed(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper,
                             std::size_t count, std::size_t depth);
  // The store codec bytes of a packed list; empty for any other list.
  std::span<const std::uint8_t> packed_bytes() const noexcept;
  // The nesting depth of a packed list; 0 for any other list.
  std::size_t packed_depth() const noexcept;
  PropertyList& operator=(const PropertyList& other) noexcept {
    if (node_ != other.node_) {
      other.retain();
      release();
      node_ = other.node_;
    }
    return *this;
  }
  PropertyList& operator=(PropertyList&& other) noexcept {
    if (this != &other) {
      release();
      node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
  }
  ~PropertyList() { release(); }

  // ---- reads: never copy (a packed list's elements are decoded once) ------
  const Items& items() const;
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;
  const PropertyValue& operator[](std::size_t i) const;
  const PropertyValue& front() const;
  const PropertyValue& back() const;
  std::size_t capacity() const;

  // ---- changes: the node made this list's own first -----------------------
  Items& edit();
  iterator begin();
  iterator end();
  PropertyValue& operator[](std::size_t i);
  PropertyValue& front();
  PropertyValue& back();
  void reserve(std::size_t n);
  void resize(std::size_t n);
  void clear() noexcept;
  void push_back(const PropertyValue& value);
  void push_back(PropertyValue&& value);
  template <class... Args>
  PropertyValue& emplace_back(Args&&... args);
  void pop_back();
  iterator insert(const_iterator pos, PropertyValue value);
  iterator erase(const_iterator pos);

  // The elements moved out when this list holds its node alone, copied
  // when another shares it; the list is left empty.
  Items take_items();

  // Whether no other list shares this one's node (an empty list never
  // shares).
  bool is_unshared() const noexcept;
  // Whether both share one node (tests and diagnostics).
  bool shares_with(const PropertyList& other) const noexcept {
    return node_ != nullptr && node_ == other.node_;
  }

  friend bool operator==(const PropertyList& a, const PropertyList& b);

 private:
  struct Node;
  struct Packed;
  void retain() const noexcept;
  void release() noexcept;
  // A list on a node of its own holding `packed`, its elements not decoded.
  static PropertyList holding(std::unique_ptr<const Packed> packed);
  // Decodes a packed list's elements into its node.
  void unpack() const;
  // Gives the list a node of its own holding decoded elements only.
  void own_node();
  // The position `pos` (into this list's current node) as an index.
  std::size_t index_of(const_iterator pos) const;

  Node* node_ = nullptr;  // null for an empty list that never had a node
};

class PropertyValue {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    Float,
    String,
    Binary,
    List,
    Map,
    Date,
    Time,
    LocalTime,
    DateTime,
    LocalDateTime,
    Duration,
    Point,
    Vector,
  };

  using List = PropertyList;
  using Map = std::map<std::string, PropertyValue, std::less<>>;
  // One alternative per Kind, in the same order.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, ZelkBinary,
                               List, Map, ZelkDate, ZelkTime, ZelkLocalTime, ZelkDateTime,
                               ZelkLocalDateTime, ZelkDuration, ZelkPoint, ZelkVector>;

  // Null.
  PropertyValue() noexcept = default;

  // Bool only from a real bool, so that pointers and integers never turn
  // into one by accident.
  template <class T>
    requires std::same_as<T, bool>
  PropertyValue(T b) noexcept : storage_(std::in_place_index<1>, b) {}
  // Int from any integer type but bool (an unsigned value above the signed
  // range is the caller's mistake and wraps).
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  PropertyValue(T i) noexcept : storage_(std::in_place_index<2>, static_cast<std::int64_t>(i)) {}
  PropertyValue(double f) noexcept : storage_(std::in_place_index<3>, f) {}
  PropertyValue(std::string s) noexcept : storage_(std::in_place_index<4>, std::move(s)) {}
  PropertyValue(std::string_view s) : storage_(std::in_place_index<4>, s) {}
  PropertyValue(const char* s) : storage_(std::in_place_index<4>, s) {}
  PropertyValue(ZelkBinary b) noexcept : storage_(std::in_place_index<5>, std::move(b)) {}
  PropertyValue(List l) noexcept : storage_(std::in_place_index<6>, std::move(l)) {}
  PropertyValue(List::Items l) : storage_(std::in_place_index<6>, std::move(l)) {}
  PropertyValue(Map m) noexcept : storage_(std::in_place_index<7>, std::move(m)) {}
  PropertyValue(ZelkDate v) noexcept : storage_(std::in_place_index<8>, v) {}
  PropertyValue(ZelkTime v) noexcept : storage_(std::in_place_index<9>, v) {}
  PropertyValue(ZelkLocalTime v) noexcept : storage_(std::in_place_index<10>, v) {}
  PropertyValue(ZelkDateTime v) noexcept : storage_(std::in_place_index<11>, v) {}
  PropertyValue(ZelkLocalDateTime v) noexcept : storage_(std::in_place_index<12>, v) {}
  PropertyValue(ZelkDuration v) noexcept : storage_(std::in_place_index<13>, v) {}
  PropertyValue(ZelkPoint v) noexcept : storage_(std::in_place_index<14>, v) {}
  PropertyValue(ZelkVector v) noexcept : storage_(std::in_place_index<15>, std::move(v)) {}

  PropertyValue(const PropertyValue&) = default;
  PropertyValue(PropertyValue&&) noexcept = default;
  PropertyValue& operator=(const PropertyValue&) = default;
  PropertyValue& operator=(PropertyValue&&) noexcept = default;
  ~PropertyValue() = default;

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // The payload of alternative T, or null when the value holds another.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&storage_);
  }

  const Storage& storage() const noexcept { return storage_; }
  Storage& storage() noexcept { return storage_; }

  // Equality by the value rules: different variants are never equal (Int 1
  // is not Float 1.0); floats by IEEE-754 (NaN equals nothing, 0.0 equals
  // -0.0); byte strings by their joined bytes; lists and maps element by
  // element; temporal values field by field (offset and zone included, so
  // one instant in two zones is two values); durations component by
  // component without normalising; points within 2^-52 per coordinate;
  // vectors by coordinate type and coordinates.
  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

  // Developer form: Int(1), Float(1.0), String("a"), List([Int(1)]),
  // Map({"a": Null}), ... Floats in their shortest round-trip text.
  std::string debug() const;

 private:
  Storage storage_;
};

struct PropertyList::Packed {
  std::span<const std::uint8_t> bytes;  // the list's store codec bytes, tag first
  std::vector<std::uint8_t> owned;      // where `bytes` lie, or empty
  std::shared_ptr<const void> keeper;   // or what keeps them alive
  std::size_t count = 0;
  std::size_t depth = 0;
};

struct PropertyList::Node {
  std::atomic<std::size_t> count{1};
  Items items;
  // Set while the list is packed: its bytes, which never change (a change
  // to the list drops them first).
  std::unique_ptr<const Packed> packed{};
  // False until a packed list's elements are decoded into `items`.
  std::atomic<bool> decoded{true};
};

inline const PropertyList::Items& PropertyList::items() const {
  static const Items kEmpty;
  if (node_ == nullptr) return kEmpty;
  if (!node_->decoded.load(std::memory_order_acquire)) unpack();
  return node_->items;
}
inline std::span<const std::uint8_t> PropertyList::packed_bytes() const noexcept {
  if (node_ == nullptr || node_->packed == nullptr) return {};
  return node_->packed->bytes;
}
inline std::size_t PropertyList::packed_depth() const noexcept {
  return node_ == nullptr || node_->packed == nullptr ? 0 : node_->packed->depth;
}
inline void PropertyList::retain() const noexcept {
  if (node_ != nullptr) node_->count.fetch_add(1, std::memory_order_relaxed);
}
inline bool PropertyList::is_unshared() const noexcept {
  return node_ == nullptr || node_->count.load(std::memory_order_acquire) == 1;
}
inline PropertyList::Items& PropertyList::edit() {
  if (node_ == nullptr) {
    node_ = new Node();
  } else if (node_->packed != nullptr || node_->count.load(std::memory_order_acquire) != 1) {
    own_node();
  }
  return node_->items;
}
// Defined here, past PropertyValue: the vector's constexpr members are
// instantiated where they are used, which needs the complete element type.
inline std::size_t PropertyList::size() const noexcept {
  if (node_ == nullptr) return 0;
  return node_->packed != nullptr ? node_->packed->count : node_->items.size();
}
inline bool PropertyList::empty() const noexcept { return size() == 0; }
inline PropertyList::const_iterator PropertyList::begin() const { return items().begin(); }
inline PropertyList::const_iterator PropertyList::end() const { return items().end(); }
inline PropertyList::const_iterator PropertyList::cbegin() const { return items().begin(); }
inline PropertyList::const_iterator PropertyList::cend() const { return items().end(); }
inline const PropertyValue& PropertyList::operator[](std::size_t i) const { return items()[i]; }
inline const PropertyValue& PropertyList::front() const { return items().front(); }
inline const PropertyValue& PropertyList::back() const { return items().back(); }
inline std::size_t PropertyList::capacity() const { return items().capacity(); }
inline PropertyList::iterator PropertyList::begin() { return edit().begin(); }
inline PropertyList::iterator PropertyList::end() { return edit().end(); }
inline PropertyValue& PropertyList::operator[](std::size_t i) { return edit()[i]; }
inline PropertyValue& PropertyList::front() { return edit().front(); }
inline PropertyValue& PropertyList::back() { return edit().back(); }
inline void PropertyList::pop_back() { edit().pop_back(); }
inline std::size_t PropertyList::index_of(const_iterator pos) const {
  return static_cast<std::size_t>(pos - cbegin());
}
inline void PropertyList::reserve(std::size_t n) {
  if (n > 0 || node_ != nullptr) edit().reserve(n);
}
inline void PropertyList::push_back(const PropertyValue& value) { edit().push_back(value); }
inline void PropertyList::push_back(PropertyValue&& value) { edit().push_back(std::move(value)); }
template <class... Args>
PropertyValue& PropertyList::emplace_back(Args&&... args) {
  return edit().emplace_back(std::forward<Args>(args)...);
}

// The name of a kind: "Null", "Bool", ..., "Vector".
std::string_view kind_name(PropertyValue::Kind kind) noexcept;

// The number of list and map levels in the value (0 for a scalar, 1 for a
// list of scalars); stops counting past `limit` and then answers limit + 1.
std::size_t nesting_depth(const PropertyValue& value, std::size_t limit = kMaxValueNesting);

std::ostream& operator<<(std::ostream& out, const PropertyValue& value);

}  // namespace zelk::store
