// ZelkValue: the one value type of query execution.
//
// Every expression evaluates to a ZelkValue, every row slot holds one, and
// the builtin functions take and return them. A tagged union of 19 kinds (the
// order of ZelkValue::Kind is observable: it is the value's "kind" number).
// Graph entities are references only (a node id, a relationship id, a path
// of ids) until results are hydrated.
//
// Ownership: a List or Map payload is held by an atomically counted node, so
// copying such a value costs the same whatever its size: the copy shares the
// node. A write through a mutable accessor (as_list(), as_map(), the non-const
// get_if<List>() and get_if<Map>(), emplace_map()) first gives the value a
// node of its own when another value shares it (copy-on-write: one level is
// copied, each element by a copy that shares in turn), so no value ever sees
// another's writes. Take a mutable reference only to write at once through
// it: a copy made while it is held shares what it then writes. Every other
// kind is copied whole. Values cross threads (the parallel read road,
// streams): copies of one value may be read and released on different
// threads. A moved-from value is valid but unspecified.
//
// Layout: 40 bytes. Four payloads (Path, DateTime, Point, Vector) are held
// in a private deep-copying box (a path's box copies the references to its
// shared ids), lists and maps in their shared node; get_if<T>() and the
// as_*() accessors hide both, so callers always see the plain payload.
//
// Maps keep their keys unique and ascending by byte order (ValueMap).
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "executor/value/path_ids.hpp"
#include "store/types/binary.hpp"
#include "store/types/spatial.hpp"
#include "store/types/temporal_date.hpp"
#include "store/types/temporal_datetime.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_time.hpp"
#include "store/types/vector.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::executor {

using store::ZelkBinary;
using store::ZelkDate;
using store::ZelkDateTime;
using store::ZelkDuration;
using store::ZelkLocalDateTime;
using store::ZelkLocalTime;
using store::ZelkPoint;
using store::ZelkTime;
using store::ZelkVector;

class ZelkValue;

// The payload of a Node value: the node's id.
struct NodeId {
  std::uint64_t id = 0;
  friend bool operator==(NodeId, NodeId) = default;
};
// The payload of a Relationship value: the relationship's id.
struct RelId {
  std::uint64_t id = 0;
  friend bool operator==(RelId, RelId) = default;
};

// A path: its node ids and relationship ids, each in path order. A path
// made one step longer than another shares the other's ids (path_ids.hpp),
// so the walks of a variable-length step cost a step each, not their length.
struct ZelkPath {
  PathIdList nodes;
  PathIdList rels;
  // A copy whose appends never write in place (PathIdList::sealed).
  ZelkPath sealed() const { return ZelkPath{nodes.sealed(), rels.sealed()}; }
  friend bool operator==(const ZelkPath&, const ZelkPath&) = default;
};

// The payload of a Map value: entries unique by key and ascending by the
// keys' bytes (unsigned byte order, a prefix first). A sorted vector: lookups
// are binary searches, ordered walks are a plain loop, and a map built from
// keys that arrive in ascending order costs one append per key.
//
// The entries vector takes its memory from the open arena scope of the
// thread that makes it, if any (util/scoped_arena.hpp): the rows of a
// converted parameter list then cost no general-allocator call each.
class ValueMap {
 public:
  using Entry = std::pair<std::string, ZelkValue>;
  using Entries = std::vector<Entry, util::ArenaAllocator<Entry>>;
  using const_iterator = Entries::const_iterator;
  using iterator = Entries::iterator;

  ValueMap() noexcept = default;
  // From entries in any order; of two entries with one key the later wins.
  static ValueMap from_entries(Entries entries);
  // From entries the caller knows to be unique and ascending by key already
  // (for example placed by a known key order): taken as they are, without
  // the sort and the check of from_entries (checked in sanitizer builds).
  static ValueMap from_sorted_unique(Entries entries) noexcept;

  // Defined after ZelkValue: they need the entry type complete.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void reserve(std::size_t n);
  void clear() noexcept;

  // The value under `key`, or null.
  const ZelkValue* find(std::string_view key) const noexcept;
  ZelkValue* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Puts `value` under `key`, replacing the value the key held. Appending a
  // key greater than every key present costs no search.
  void insert_or_assign(std::string key, ZelkValue value);
  // Removes the key; false when absent.
  bool erase(std::string_view key);

  // Entries in key order. Values may be changed through the mutable
  // iterators; keys must not be.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const Entries& entries() const noexcept { return entries_; }
  // The entries themselves, for a builder that appends them unique and
  // ascending by key (as from_sorted_unique takes them), in place.
  Entries& sorted_entries() noexcept { return entries_; }
  // Hands the entries over (in key order), leaving the map empty.
  Entries take_entries() noexcept;

  // Same keys, and values equal by the value's structural equality.
  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  // Index of the first entry whose key is not less than `key`.
  std::size_t lower_bound(std::string_view key) const noexcept;

  Entries entries_;
};

namespace detail {

// A heap-held payload with value semantics: copying copies the payload.
// Never empty except after a move, and ZelkValue never exposes a moved-from
// box (a moved-from value becomes Null).
template <class T>
class Boxed {
 public:
  explicit Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  const T& get() const noexcept { return *p_; }
  T& get() noexcept { return *p_; }

 private:
  std::unique_ptr<T> p_;
};

// What a list node knows of the membership tests made against its list
// (executor/eval/list_membership.hpp): while no index is built, how many
// elements the scans of `x IN list` have read (odd: the count shifted left
// once, with the low bit set; 0 before the first); then the address of the
// index built for the list, which the node owns and frees with itself. A
// write to the list in place (Shared::mut) forgets it: an index only ever
// describes the list as it was built from, which no holder can change
// while another shares the node.
struct MembershipSlot {
  MembershipSlot() noexcept = default;
  MembershipSlot(const MembershipSlot&) = delete;
  MembershipSlot& operator=(const MembershipSlot&) = delete;
  ~MembershipSlot() { forget(); }

  // Back to "nothing read": frees the index, if one was built.
  void forget() noexcept {
    if (state.load(std::memory_order_relaxed) != 0) reset();
  }
  void reset() noexcept;

  std::atomic<std::uintptr_t> state{0};
};
struct NoMembershipSlot {};

// The counted node of a List or Map payload; a list node also carries its
// membership slot.
template <class T>
struct SharedNode {
  explicit SharedNode(T v) noexcept : value(std::move(v)) {}
  std::atomic<std::size_t> refs{1};
  T value;
  [[no_unique_address]] std::conditional_t<std::is_same_v<T, std::vector<ZelkValue>>, MembershipSlot,
                                           NoMembershipSlot>
      membership;
};
using ListNode = SharedNode<std::vector<ZelkValue>>;
using MapNode = SharedNode<ValueMap>;

// Makes a node holding `v`. Map nodes come from the open arena scope, as the
// map's entries do (util/scoped_arena.hpp); list nodes from the heap.
ListNode* make_node(std::vector<ZelkValue> v);
MapNode* make_node(ValueMap v);
// Frees a node whose last holder has let it go, with the lists and maps only
// it held, level by level with a heap stack: releasing a value nested a
// million levels deep takes no native frame per level, on any thread.
void release_last(ListNode* node) noexcept;
void release_last(MapNode* node) noexcept;
struct ReleaseWalk;
template <class T>
struct ValueIndex;

// A List or Map payload shared by count. Copying shares the node; mut()
// gives the holder a node of its own first when the node is shared. Never
// null except after a move or a release walk, and then it reads as an empty
// payload.
template <class T>
class Shared {
 public:
  using Node = SharedNode<T>;

  explicit Shared(T v) : n_(make_node(std::move(v))) {}
  Shared(const Shared& o) noexcept : n_(o.n_) {
    if (n_ != nullptr) n_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  Shared& operator=(const Shared& o) noexcept {
    Shared copy(o);
    std::swap(n_, copy.n_);
    return *this;
  }
  Shared& operator=(Shared&& o) noexcept {
    Shared taken(std::move(o));
    std::swap(n_, taken.n_);
    return *this;
  }
  ~Shared() { release(n_); }

  const T& get() const noexcept { return n_ != nullptr ? n_->value : empty(); }
  // The payload to write: this holder's own. A list's membership index,
  // made for the payload as it is, is let go first.
  T& mut() {
    if (n_ == nullptr || n_->refs.load(std::memory_order_acquire) != 1) {
      unshare();
    } else if constexpr (std::is_same_v<T, std::vector<ZelkValue>>) {
      n_->membership.forget();
    }
    return n_->value;
  }
  // Whether no other holder shares the node.
  bool unique() const noexcept {
    return n_ == nullptr || n_->refs.load(std::memory_order_acquire) == 1;
  }
  // Hands the node (and this holder's count) over, leaving this empty.
  Node* detach() noexcept { return std::exchange(n_, nullptr); }
  const void* identity() const noexcept { return n_; }
  // The list node's membership slot, or null for an empty payload. Written
  // through a const holder: it describes the payload, which stays as it is.
  MembershipSlot* membership() const noexcept
    requires std::is_same_v<T, std::vector<ZelkValue>>
  {
    return n_ != nullptr ? &n_->membership : nullptr;
  }

  static void release(Node* n) noexcept {
    if (n != nullptr && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) release_last(n);
  }

 private:
  // A node of this holder's own with a copy of the payload (its lists and
  // maps shared one level down).
  void unshare() {
    Node* own = make_node(n_ != nullptr ? T(n_->value) : T());
    release(std::exchange(n_, own));
  }

  static const T& empty() noexcept {
    static const T kEmpty;
    return kEmpty;
  }
  Node* n_;
};

}  // namespace detail

class ZelkValue {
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
  static constexpr std::size_t kKindCount = 19;

  using List = std::vector<ZelkValue>;
  using Map = ValueMap;

  // Null.
  ZelkValue() noexcept = default;

  // Bool only from a real bool, so pointers and integers never turn into one.
  template <class T>
    requires std::same_as<T, bool>
  ZelkValue(T b) noexcept : s_(std::in_place_index<1>, b) {}
  // Int from any integer type but bool.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  ZelkValue(T i) noexcept : s_(std::in_place_index<2>, static_cast<std::int64_t>(i)) {}
  ZelkValue(double f) noexcept : s_(std::in_place_index<3>, f) {}
  ZelkValue(std::string s) noexcept : s_(std::in_place_index<4>, std::move(s)) {}
  ZelkValue(std::string_view s) : s_(std::in_place_index<4>, s) {}
  ZelkValue(const char* s) : s_(std::in_place_index<4>, s) {}
  ZelkValue(ZelkBinary b) noexcept : s_(std::in_place_index<5>, std::move(b)) {}
  ZelkValue(List l) : s_(std::in_place_index<6>, std::move(l)) {}
  ZelkValue(Map m) : s_(std::in_place_index<7>, std::move(m)) {}
  ZelkValue(NodeId n) noexcept : s_(std::in_place_index<8>, n) {}
  ZelkValue(RelId r) noexcept : s_(std::in_place_index<9>, r) {}
  ZelkValue(ZelkPath p) : s_(std::in_place_index<10>, std::move(p)) {}
  ZelkValue(ZelkDate v) noexcept : s_(std::in_place_index<11>, v) {}
  ZelkValue(ZelkTime v) noexcept : s_(std::in_place_index<12>, v) {}
  ZelkValue(ZelkLocalTime v) noexcept : s_(std::in_place_index<13>, v) {}
  ZelkValue(ZelkDateTime v) : s_(std::in_place_index<14>, v) {}
  ZelkValue(ZelkLocalDateTime v) noexcept : s_(std::in_place_index<15>, v) {}
  ZelkValue(ZelkDuration v) noexcept : s_(std::in_place_index<16>, v) {}
  ZelkValue(ZelkPoint v) : s_(std::in_place_index<17>, v) {}
  ZelkValue(ZelkVector v) : s_(std::in_place_index<18>, std::move(v)) {}

  // The Node and Relationship constructors as plain functions of an id (the
  // index-hit builders pass one of the two as a function argument).
  static ZelkValue node(std::uint64_t id) noexcept { return ZelkValue(NodeId{id}); }
  static ZelkValue relationship(std::uint64_t id) noexcept { return ZelkValue(RelId{id}); }

  // Copying a list or map shares its node; releasing the last holder of a
  // value nested a million levels deep (REDUCE can build one) walks it with a
  // heap stack, so any thread stack holds it.
  ZelkValue(const ZelkValue& o) = default;
  ZelkValue& operator=(const ZelkValue& o) {
    if (this != &o) *this = ZelkValue(o);
    return *this;
  }
  // Moving leaves the source valid but unspecified: Null for the boxed
  // kinds, an emptied payload (or the same scalar) otherwise.
  ZelkValue(ZelkValue&& o) noexcept : s_(std::move(o.s_)) { o.forget_box(); }
  ZelkValue& operator=(ZelkValue&& o) noexcept {
    if (this != &o) {
      s_ = std::move(o.s_);
      o.forget_box();
    }
    return *this;
  }
  ~ZelkValue() = default;

  Kind kind() const noexcept { return static_cast<Kind>(s_.index()); }
  bool is_null() const noexcept { return s_.index() == 0; }
  bool is_bool() const noexcept { return s_.index() == 1; }
  bool is_int() const noexcept { return s_.index() == 2; }
  bool is_float() const noexcept { return s_.index() == 3; }
  bool is_number() const noexcept { return s_.index() == 2 || s_.index() == 3; }
  bool is_string() const noexcept { return s_.index() == 4; }
  bool is_list() const noexcept { return s_.index() == 6; }
  bool is_map() const noexcept { return s_.index() == 7; }
  bool is_node() const noexcept { return s_.index() == 8; }
  bool is_relationship() const noexcept { return s_.index() == 9; }

  // The payload of kind T, or null when the value holds another kind. T is
  // one of: bool, std::int64_t, double, std::string, ZelkBinary, List, Map,
  // NodeId, RelId, ZelkPath, ZelkDate, ZelkTime, ZelkLocalTime, ZelkDateTime,
  // ZelkLocalDateTime, ZelkDuration, ZelkPoint, ZelkVector.
  template <class T>
  const T* get_if() const noexcept;
  // The mutable form unshares a list or map first (see Ownership above).
  template <class T>
  T* get_if();

  // Unchecked payload access: the caller has tested the kind.
  bool as_bool() const noexcept { return *std::get_if<1>(&s_); }
  std::int64_t as_int() const noexcept { return *std::get_if<2>(&s_); }
  double as_float() const noexcept { return *std::get_if<3>(&s_); }
  const std::string& as_string() const noexcept { return *std::get_if<4>(&s_); }
  std::string& as_string() noexcept { return *std::get_if<4>(&s_); }
  const ZelkBinary& as_binary() const noexcept { return *std::get_if<5>(&s_); }
  const List& as_list() const noexcept { return std::get_if<6>(&s_)->get(); }
  const Map& as_map() const noexcept { return std::get_if<7>(&s_)->get(); }
  // The list or map to write: unshared first (see Ownership above).
  List& as_list() { return std::get_if<6>(&s_)->mut(); }
  Map& as_map() { return std::get_if<7>(&s_)->mut(); }
  // Whether the list or map is held by this value alone (so a write
  // through as_list() or as_map() copies nothing); true for other kinds.
  bool is_unshared() const noexcept {
    if (s_.index() == 6) return std::get_if<6>(&s_)->unique();
    if (s_.index() == 7) return std::get_if<7>(&s_)->unique();
    return true;
  }
  // Whether two lists or two maps share one payload (tests and benchmarks).
  friend bool shares_payload(const ZelkValue& a, const ZelkValue& b) noexcept {
    if (a.s_.index() != b.s_.index()) return false;
    if (a.s_.index() == 6) return std::get_if<6>(&a.s_)->identity() == std::get_if<6>(&b.s_)->identity();
    if (a.s_.index() == 7) return std::get_if<7>(&a.s_)->identity() == std::get_if<7>(&b.s_)->identity();
    return false;
  }
  // The membership slot of a List's shared node (null for any other kind,
  // and for an empty payload): see executor/eval/list_membership.hpp.
  detail::MembershipSlot* list_membership() const noexcept {
    const auto* p = std::get_if<6>(&s_);
    return p != nullptr ? p->membership() : nullptr;
  }
  // Makes the value an empty map or string, in place, and returns it to be
  // filled.
  Map& emplace_map() { return s_.emplace<7>(Map()).mut(); }
  std::string& emplace_string() noexcept { return s_.emplace<4>(); }
  std::uint64_t node_id() const noexcept { return std::get_if<8>(&s_)->id; }
  std::uint64_t rel_id() const noexcept { return std::get_if<9>(&s_)->id; }
  const ZelkPath& as_path() const noexcept { return std::get_if<10>(&s_)->get(); }
  const ZelkDate& as_date() const noexcept { return *std::get_if<11>(&s_); }
  const ZelkTime& as_time() const noexcept { return *std::get_if<12>(&s_); }
  const ZelkLocalTime& as_local_time() const noexcept { return *std::get_if<13>(&s_); }
  const ZelkDateTime& as_datetime() const noexcept { return std::get_if<14>(&s_)->get(); }
  const ZelkLocalDateTime& as_local_datetime() const noexcept { return *std::get_if<15>(&s_); }
  const ZelkDuration& as_duration() const noexcept { return *std::get_if<16>(&s_); }
  const ZelkPoint& as_point() const noexcept { return std::get_if<17>(&s_)->get(); }
  const ZelkVector& as_vector() const noexcept { return std::get_if<18>(&s_)->get(); }

  // Truthiness of a condition: neither Null nor Bool false.
  bool is_truthy() const noexcept { return !(is_null() || (is_bool() && !as_bool())); }

  // Structural equality: same kind and equal payloads. Float by IEEE (NaN
  // equals nothing, 0.0 equals -0.0); Binary by its joined bytes; lists and
  // maps element by element with this same equality; Paths by their ids;
  // DateTime with its zone; Points within 2^-52 per coordinate; Vectors by
  // coordinate type and IEEE-equal coordinates. An Int never equals a Float.
  // The query language's `=` is value_eq (executor/eval/compare.hpp).
  // Lists and maps nested deeper than a thread recurses through natively
  // are walked with a stack that takes memory; running out of it throws
  // std::bad_alloc (a comparison is no release).
  friend bool operator==(const ZelkValue& a, const ZelkValue& b);

  // The compact developer text: Int(1), Float(1.0), String("a"),
  // List([Int(1), Null]), Map({"a": Null}), Node(3), Path(ZelkPath { ... }).
  // A list or map whose unfolding would add past the bounds of
  // value_size.hpp is refused: ValueTooLarge, before any text is written.
  // Observable: the total order of values compares these texts.
  std::string debug() const;
  void append_debug(std::string& out) const;

 private:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, ZelkBinary,
                   detail::Shared<List>, detail::Shared<Map>, NodeId, RelId,
                   detail::Boxed<ZelkPath>, ZelkDate, ZelkTime, ZelkLocalTime,
                   detail::Boxed<ZelkDateTime>, ZelkLocalDateTime, ZelkDuration,
                   detail::Boxed<ZelkPoint>, detail::Boxed<ZelkVector>>;

  // The release walk takes the nodes of a dying list's or map's elements.
  friend struct detail::ReleaseWalk;

  // A moved-from box holds no payload; the value becomes Null instead.
  void forget_box() noexcept {
    const std::size_t i = s_.index();
    if (i == 10 || i == 14 || i == 17 || i == 18) s_.emplace<0>();
  }

  Storage s_;
};

inline std::size_t ValueMap::size() const noexcept { return entries_.size(); }
inline bool ValueMap::empty() const noexcept { return entries_.empty(); }
inline void ValueMap::reserve(std::size_t n) { entries_.reserve(n); }
inline void ValueMap::clear() noexcept { entries_.clear(); }
inline ValueMap::Entries ValueMap::take_entries() noexcept { return std::move(entries_); }

namespace detail {
#define ZELK_VALUE_INDEX(T, I, BOXED, SHARED)       \
  template <>                                       \
  struct ValueIndex<T> {                            \
    static constexpr std::size_t index = I;         \
    static constexpr bool boxed = BOXED;            \
    static constexpr bool shared = SHARED;          \
  };
ZELK_VALUE_INDEX(bool, 1, false, false)
ZELK_VALUE_INDEX(std::int64_t, 2, false, false)
ZELK_VALUE_INDEX(double, 3, false, false)
ZELK_VALUE_INDEX(std::string, 4, false, false)
ZELK_VALUE_INDEX(ZelkBinary, 5, false, false)
ZELK_VALUE_INDEX(std::vector<ZelkValue>, 6, false, true)
ZELK_VALUE_INDEX(ValueMap, 7, false, true)
ZELK_VALUE_INDEX(NodeId, 8, false, false)
ZELK_VALUE_INDEX(RelId, 9, false, false)
ZELK_VALUE_INDEX(ZelkPath, 10, true, false)
ZELK_VALUE_INDEX(ZelkDate, 11, false, false)
ZELK_VALUE_INDEX(ZelkTime, 12, false, false)
ZELK_VALUE_INDEX(ZelkLocalTime, 13, false, false)
ZELK_VALUE_INDEX(ZelkDateTime, 14, true, false)
ZELK_VALUE_INDEX(ZelkLocalDateTime, 15, false, false)
ZELK_VALUE_INDEX(ZelkDuration, 16, false, false)
ZELK_VALUE_INDEX(ZelkPoint, 17, true, false)
ZELK_VALUE_INDEX(ZelkVector, 18, true, false)
#undef ZELK_VALUE_INDEX
}  // namespace detail

template <class T>
const T* ZelkValue::get_if() const noexcept {
  constexpr std::size_t kIndex = detail::ValueIndex<T>::index;
  const auto* p = std::get_if<kIndex>(&s_);
  if constexpr (detail::ValueIndex<T>::boxed || detail::ValueIndex<T>::shared) {
    return p != nullptr ? &p->get() : nullptr;
  } else {
    return p;
  }
}

template <class T>
T* ZelkValue::get_if() {
  constexpr std::size_t kIndex = detail::ValueIndex<T>::index;
  auto* p = std::get_if<kIndex>(&s_);
  if constexpr (detail::ValueIndex<T>::shared) {
    return p != nullptr ? &p->mut() : nullptr;
  } else if constexpr (detail::ValueIndex<T>::boxed) {
    return p != nullptr ? &p->get() : nullptr;
  } else {
    return p;
  }
}

inline ZelkValue* ValueMap::find(std::string_view key) noexcept {
  return const_cast<ZelkValue*>(static_cast<const ValueMap*>(this)->find(key));
}

// The lower-case word of a kind: "null", "bool", "int", "float", "string",
// "binary", "list", "map", "node", "relationship", "path", "date", "time",
// "localtime", "datetime", "localdatetime", "duration", "point", "vector".
std::string_view kind_word(ZelkValue::Kind kind) noexcept;
// The kind word of the value as an owned text (for messages).
std::string value_kind(const ZelkValue& value);

// Whether a row slot keeps the value behind a shared pointer: Strings of 256
// bytes or more, every Binary and Vector, Lists and Maps of more than 7
// elements or holding a Binary, List, Map, Path, Vector or long String one
// level down, and Paths of more than 7 nodes.
bool is_large(const ZelkValue& value) noexcept;

// Writes `text` as the value's debug text writes a string: the one escaping
// rule of every debug text (util::append_debug_quoted).
void append_debug_string(std::string& out, std::string_view text);

std::ostream& operator<<(std::ostream& out, const ZelkValue& value);

}  // namespace zelk::executor
