// GroupValueKey: the key under which grouping, DISTINCT (in projections and
// inside aggregate calls) and UNION de-duplication tell values apart, with
// a total order of keys that breaks ties between groups whose values the
// total order of values (compare_values_total) places as equal.
//
// Two values share a key only when they are of the same kind and equal,
// numbers by their exact numeric value:
//   Null, Bool, Int, Node, Relationship   by value;
//   Float     a whole Float within the Int range takes the key of that Int
//             (1.0 and 1 are one key, so are 0.0, -0.0 and 0); any other
//             Float by its bits (every NaN is one key), ordered as its
//             shortest plain decimal text, so 10.5 before 2.5;
//   String    by its bytes;
//   Binary    segment by segment (the same bytes split differently differ);
//   List, Map item by item, entry by entry;
//   Path      by its node ids and relationship ids;
//   Date, Time, LocalTime, DateTime, LocalDateTime, Duration, Point, Vector
//             by a canonical text, each kind apart from the others and from
//             String (a Date never shares a key with the String of its text).
// Keys of different kinds order by the Kind number below.
//
// Keys are small values: scalars live inline, compound payloads behind an
// immutable shared block, so copying a key is cheap. Building a key
// evaluates nothing; it fails only for a list or map whose unfolding would
// add past the bounds of executor/value/value_size.hpp, by throwing
// ValueTooLarge before anything is built.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

class GroupValueKey {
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
    Node,
    Relationship,
    Path,
    Date,
    Time,
    LocalTime,
    DateTime,
    LocalDateTime,
    Duration,
    Point,
    Vector,
  };

  GroupValueKey() noexcept = default;  // the Null key
  static GroupValueKey from_value(const ZelkValue& value);

  Kind kind() const noexcept { return kind_; }
  std::size_t hash() const noexcept;

  friend bool operator==(const GroupValueKey& a, const GroupValueKey& b) noexcept;
  friend std::strong_ordering operator<=>(const GroupValueKey& a, const GroupValueKey& b);

 private:
  struct Compound;

  // The key of a value already measured (from_value's, or inside one).
  static GroupValueKey nested(const ZelkValue& value);
  // The key built level by level (recursing into lists and maps).
  static GroupValueKey structured(const ZelkValue& value);
  // The flat form of a List or Map met past the native recursion budget.
  static std::string flat_form(const ZelkValue& value);

  Kind kind_ = Kind::Null;
  // Bool (0 or 1), Int (its bits), Float (its bits, every NaN one pattern),
  // Node and Relationship ids.
  std::uint64_t bits_ = 0;
  // String, and the canonical texts of the temporal, point and vector kinds.
  std::string text_;
  // Binary, List, Map and Path.
  std::shared_ptr<const Compound> compound_;
};

// The key of a row: one key per grouping item (or per filled slot).
using GroupKeyList = std::vector<GroupValueKey>;

struct GroupKeyListHash {
  std::size_t operator()(const GroupKeyList& keys) const noexcept;
};
struct GroupValueKeyHash {
  std::size_t operator()(const GroupValueKey& key) const noexcept { return key.hash(); }
};

// The shortest plain decimal text of a float (2.0 gives "2", -0.0 gives
// "-0"; "NaN", "inf", "-inf"): the text of Float keys and of the SKIP/LIMIT
// messages.
std::string float_key_text(double value);

}  // namespace zelk::executor
