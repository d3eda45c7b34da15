/*
 * Turns values into keys that can be hashed, tested for equality and ordered, so that equal values
 * fall into one group. from_value checks the size of a list or map once, then nested and
 * structured call one another down the value; past the recursion budget flat_form writes the
 * remaining subtree as bytes, with a stack of its own. Scalars end up in the key's kind, bits and
 * text, while lists, maps, binaries and paths hang a Compound with a hash computed during
 * building. Hash, equality and ordering all read these parts, so a new kind or field must be
 * carried through each of them.
 */
#include "executor/read/aggregate/group_key.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "executor/value/nesting.hpp"
#include "executor/value/value_size.hpp"

#include "store/types/float_text.hpp"

namespace zelk::executor {

// The payload of keys that bits and text cannot hold. It is filled before the key takes hold of it
// and then only read, so copies of a key can share one Compound.
struct GroupValueKey::Compound {
  std::vector<std::string> segments;  // Binary
  std::vector<GroupValueKey> items;   // List items, Map values
  std::vector<std::string> keys;      // Map keys
  std::vector<std::uint64_t> nodes;   // Path
  std::vector<std::uint64_t> rels;    // Path
  // A List or Map met past the native recursion budget: the whole value as
  // one prefix-free byte string (items and keys stay empty), so building,
  // comparing and releasing the key recurse no deeper. Every operator builds
  // its keys from the same level, so equal values get equal forms.
  std::string flat;
  // Computed once while building, so hashing a key does not walk the tree again and equality can
  // reject most unequal compounds early.
  std::size_t hash = 0;
};

namespace {

using K = ZelkValue::Kind;
using GK = GroupValueKey::Kind;

// A double holds 2^63 exactly but not the largest Int, 2^63 - 1, so the range test in structured
// uses a strict upper bound against this value.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

std::size_t mix(std::size_t seed, std::size_t v) noexcept {
  // The 64-bit finalizer of MurmurHash3 over the running combination.
  std::uint64_t x = seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// NaN has many bit patterns; folding them into one puts every NaN in the same group.
std::uint64_t float_bits(double f) noexcept {
  if (std::isnan(f)) return 0x7ff8000000000000ULL;
  return std::bit_cast<std::uint64_t>(f);
}

std::string point_text(const ZelkPoint& p) {
  std::string out = "point({";
  if (p.srid == 4326 || p.srid == 4979) {
    out += "srid:";
    out += std::to_string(p.srid);
    out += ", ";
  }
  out += "x:";
  out += float_key_text(p.x);
  out += ", y:";
  out += float_key_text(p.y);
  if (p.z) {
    out += ", z:";
    out += float_key_text(*p.z);
  }
  out += "})";
  return out;
}

// string_view compares bytes as unsigned, so the bytes of non-ASCII UTF-8 text sort after ASCII
// ones.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

template <class T>
std::strong_ordering compare_ids(const std::vector<T>& a, const std::vector<T>& b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Fixed width in the machine's own byte order: good for equality and for a consistent order within
// the process, but that order need not follow the numbers.
void put_u64(std::string& out, std::uint64_t v) {
  char bytes[8];
  std::memcpy(bytes, &v, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

// The length keeps neighbouring texts apart: "ab","c" and "a","bc" join to the same bytes, but
// their lengths 2,1 and 1,2 differ.
void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

}  // namespace

// Each value as its kind byte and payload, a list as its length and items,
// a map as its size and (key, value) pairs, every text length-prefixed; a
// leaf through its own key. Two values share the form exactly when they
// would share a structured key.
std::string GroupValueKey::flat_form(const ZelkValue& root) {
  std::string out;
  // Frames point into root's value, which must stay alive and unchanged until the walk ends.
  struct Frame {
    const ZelkValue* value;
    std::size_t next;
  };
  std::vector<Frame> open;
  const auto put = [&](const ZelkValue& v) {
    if (v.is_list() || v.is_map()) {
      out += static_cast<char>(v.kind());
      put_u64(out, v.is_list() ? v.as_list().size() : v.as_map().size());
      open.push_back({&v, 0});
      return;
    }
    // Going through structured gives leaves the same folding as elsewhere, so 1.0 and 1 write the
    // same bytes here too.
    const GroupValueKey leaf = structured(v);
    out += static_cast<char>(leaf.kind_);
    put_u64(out, leaf.bits_);
    put_text(out, leaf.text_);
    if (leaf.compound_) {
      const Compound& c = *leaf.compound_;
      put_u64(out, c.segments.size());
      for (const std::string& segment : c.segments) put_text(out, segment);
      put_u64(out, c.nodes.size());
      for (std::uint64_t id : c.nodes) put_u64(out, id);
      put_u64(out, c.rels.size());
      for (std::uint64_t id : c.rels) put_u64(out, id);
    }
  };
  put(root);
  // Depth first, items in order. For [1,[2]]: put(root) writes the header with length 2, then come
  // leaf 1, the inner header with length 1 and leaf 2; after that both frames are popped.
  while (!open.empty()) {
    Frame& top = open.back();
    const ZelkValue& v = *top.value;
    const std::size_t n = v.is_list() ? v.as_list().size() : v.as_map().size();
    if (top.next == n) {
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    // `top` is not used past this point: put may move the frames.
    if (v.is_list()) {
      put(v.as_list()[i]);
    } else {
      const auto& entry = v.as_map().entries()[i];
      put_text(out, entry.first);
      put(entry.second);
    }
  }
  return out;
}

GroupValueKey GroupValueKey::from_value(const ZelkValue& v) {
  if (!v.is_list() && !v.is_map()) return structured(v);
  // A key holds its value unfolded: one whose unfolding would add past the
  // bounds of value_size.hpp is refused before any of it is built.
  if (unfolding_adds_past_limits(v)) throw ValueTooLarge();
  return nested(v);
}

// One step of the recursion. The NestingLevel lives until structured returns, so the levels of the
// enclosing lists and maps are all held while their items are built; once no level can be entered,
// this subtree becomes a flat key.
GroupValueKey GroupValueKey::nested(const ZelkValue& v) {
  if (!v.is_list() && !v.is_map()) return structured(v);
  const NestingLevel level;
  if (level.entered()) return structured(v);
  GroupValueKey k;
  k.kind_ = v.is_list() ? GK::List : GK::Map;
  auto c = std::make_shared<Compound>();
  c->flat = flat_form(v);
  c->hash = mix(v.is_list() ? 6 : 7, std::hash<std::string_view>{}(c->flat));
  k.compound_ = std::move(c);
  return k;
}

std::string float_key_text(double value) { return store::float_plain_text(value); }

GroupValueKey GroupValueKey::structured(const ZelkValue& v) {
  GroupValueKey k;
  auto compound = [] { return std::make_shared<Compound>(); };
  switch (v.kind()) {
    case K::Null: break;
    case K::Bool:
      k.kind_ = GK::Bool;
      k.bits_ = v.as_bool() ? 1 : 0;
      break;
    case K::Int:
      k.kind_ = GK::Int;
      k.bits_ = static_cast<std::uint64_t>(v.as_int());
      break;
    case K::Float: {
      // A whole Float that is exactly an Int takes that Int's key: 1.0 groups
      // with 1 (and -0.0 with 0 and 0.0), at any depth, the way `=` equates
      // them. The test is exact, so the key stays an equivalence: an Int
      // beyond 2^53 that no double represents keeps its own key, apart from
      // the Float nearest to it (as the order of values also tells them apart).
      const double f = v.as_float();
      // NaN fails the first test and the infinities pass it but fail the range, so all of them
      // stay Float. 2.0 becomes Int 2, 2.5 keeps its bits, and -2^63 is still accepted. The range
      // must be tested before the cast, which is undefined outside it.
      if (std::trunc(f) == f && f >= -kTwo63 && f < kTwo63) {
        k.kind_ = GK::Int;
        k.bits_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(f));
      } else {
        k.kind_ = GK::Float;
        k.bits_ = float_bits(f);
      }
      break;
    }
    case K::String:
      k.kind_ = GK::String;
      k.text_ = v.as_string();
      break;
    case K::Binary: {
      k.kind_ = GK::Binary;
      auto c = compound();
      std::size_t h = 5;
      // Segments stay separate, so the same bytes cut at different places give different keys.
      for (const auto& seg : v.as_binary().segments) {
        c->segments.emplace_back(seg.begin(), seg.end());
        h = mix(h, std::hash<std::string_view>{}(c->segments.back()));
      }
      c->hash = h;
      k.compound_ = std::move(c);
      break;
    }
    case K::List: {
      k.kind_ = GK::List;
      auto c = compound();
      const auto& list = v.as_list();
      c->items.reserve(list.size());
      std::size_t h = 6;
      for (const ZelkValue& item : list) {
        // nested rather than from_value: the size check at the root already covered the whole
        // value, and repeating it at every level would walk the subtrees again.
        c->items.push_back(nested(item));
        h = mix(h, c->items.back().hash());
      }
      c->hash = h;
      k.compound_ = std::move(c);
      break;
    }
    case K::Map: {
      k.kind_ = GK::Map;
      auto c = compound();
      const auto& map = v.as_map();
      c->items.reserve(map.size());
      c->keys.reserve(map.size());
      std::size_t h = 7;
      // keys[i] belongs to items[i]; pairs are taken in the map's iteration order and later
      // compared position by position.
      for (const auto& [key, value] : map) {
        c->keys.push_back(key);
        c->items.push_back(nested(value));
        h = mix(mix(h, std::hash<std::string_view>{}(key)), c->items.back().hash());
      }
      c->hash = h;
      k.compound_ = std::move(c);
      break;
    }
    case K::Node:
      k.kind_ = GK::Node;
      k.bits_ = v.node_id();
      break;
    case K::Relationship:
      k.kind_ = GK::Relationship;
      k.bits_ = v.rel_id();
      break;
    case K::Path: {
      k.kind_ = GK::Path;
      auto c = compound();
      c->nodes = v.as_path().nodes.to_vector();
      c->rels = v.as_path().rels.to_vector();
      std::size_t h = 10;
      for (std::uint64_t id : c->nodes) h = mix(h, id);
      // Marks where nodes end, so that nodes 1,2 with relationship 3 and node 1 with relationships
      // 2,3 mix different sequences.
      h = mix(h, 0xFFFF);
      for (std::uint64_t id : c->rels) h = mix(h, id);
      c->hash = h;
      k.compound_ = std::move(c);
      break;
    }
    case K::Date:
      // From here on the text is the identity: values that print alike share a group, and their
      // keys sort as text.
      k.kind_ = GK::Date;
      k.text_ = v.as_date().display();
      break;
    case K::Time:
      k.kind_ = GK::Time;
      k.text_ = v.as_time().display();
      break;
    case K::LocalTime:
      k.kind_ = GK::LocalTime;
      k.text_ = v.as_local_time().display();
      break;
    case K::DateTime:
      k.kind_ = GK::DateTime;
      k.text_ = v.as_datetime().display();
      break;
    case K::LocalDateTime:
      k.kind_ = GK::LocalDateTime;
      k.text_ = v.as_local_datetime().display();
      break;
    case K::Duration:
      k.kind_ = GK::Duration;
      k.text_ = v.as_duration().display();
      break;
    case K::Point:
      k.kind_ = GK::Point;
      k.text_ = point_text(v.as_point());
      break;
    case K::Vector:
      k.kind_ = GK::Vector;
      k.text_ = v.as_vector().to_key_string();
      break;
  }
  return k;
}

std::size_t GroupValueKey::hash() const noexcept {
  std::size_t h = mix(static_cast<std::size_t>(kind_), bits_);
  // Skipping an empty text is harmless, as the kind mixed in above still tells an empty String
  // from Null.
  if (!text_.empty()) h = mix(h, std::hash<std::string_view>{}(text_));
  if (compound_) h = mix(h, compound_->hash);
  return h;
}

bool operator==(const GroupValueKey& a, const GroupValueKey& b) noexcept {
  if (a.kind_ != b.kind_ || a.bits_ != b.bits_ || a.text_ != b.text_) return false;
  // Copies of one key share their Compound, which settles equality without descending; two keys
  // without one also end here.
  if (a.compound_ == b.compound_) return true;
  if (!a.compound_ || !b.compound_) return false;
  const auto& x = *a.compound_;
  const auto& y = *b.compound_;
  return x.hash == y.hash && x.segments == y.segments && x.keys == y.keys && x.items == y.items &&
         x.nodes == y.nodes && x.rels == y.rels && x.flat == y.flat;
}

// Kinds rank first, by their enumerator order, so reordering the enumerators changes how keys
// sort. The Binary, List, Map and Path cases dereference compound_ unchecked, relying on
// structured and nested having set it.
std::strong_ordering operator<=>(const GroupValueKey& a, const GroupValueKey& b) {
  using SO = std::strong_ordering;
  if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
  switch (a.kind_) {
    case GK::Null: return SO::equal;
    case GK::Bool:
    case GK::Node:
    case GK::Relationship: return a.bits_ <=> b.bits_;
    // The bits are unsigned: without the casts -1 would sort after every non-negative Int.
    case GK::Int: return static_cast<std::int64_t>(a.bits_) <=> static_cast<std::int64_t>(b.bits_);
    case GK::Float: {
      if (a.bits_ == b.bits_) return SO::equal;
      // The order is that of the printed text, not of the numbers: a text starting with 1 comes
      // before one starting with 9, whatever their sizes.
      return compare_bytes(float_key_text(std::bit_cast<double>(a.bits_)),
                           float_key_text(std::bit_cast<double>(b.bits_)));
    }
    case GK::Binary: {
      const auto& x = a.compound_->segments;
      const auto& y = b.compound_->segments;
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_bytes(x[i], y[i]); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case GK::List:
    case GK::Map:
      // A flat form is never empty, as it starts with a kind byte and a length, so a structured
      // key sorts before a flat one of the same kind.
      if (!a.compound_->flat.empty() || !b.compound_->flat.empty()) {
        return compare_bytes(a.compound_->flat, b.compound_->flat);
      }
      if (a.kind_ == GK::List) {
        const auto& x = a.compound_->items;
        const auto& y = b.compound_->items;
        return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
      } else {
        const auto& x = *a.compound_;
        const auto& y = *b.compound_;
        const std::size_t n = std::min(x.keys.size(), y.keys.size());
        // The first differing key or value decides: {a: 1, b: 0} sorts before {a: 2} because 1 <
        // 2, although it has more entries. Size counts only when one map is a prefix of the other.
        for (std::size_t i = 0; i < n; ++i) {
          if (auto c = compare_bytes(x.keys[i], y.keys[i]); c != 0) return c;
          if (auto c = x.items[i] <=> y.items[i]; c != 0) return c;
        }
        return x.keys.size() <=> y.keys.size();
      }
    case GK::Path: {
      if (auto c = compare_ids(a.compound_->nodes, b.compound_->nodes); c != 0) return c;
      return compare_ids(a.compound_->rels, b.compound_->rels);
    }
    default: return compare_bytes(a.text_, b.text_);
  }
}

std::size_t GroupKeyListHash::operator()(const GroupKeyList& keys) const noexcept {
  // Starting from the count and mixing in sequence makes the hash depend on length and position;
  // an empty list hashes to 0.
  std::size_t h = keys.size();
  for (const GroupValueKey& k : keys) h = mix(h, k.hash());
  return h;
}

}  // namespace zelk::executor
