#include "executor/value/zelk_value.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <new>
#include <ostream>

#include "executor/value/nested_pairs.hpp"
#include "executor/value/nesting.hpp"
#include "executor/value/value_size.hpp"
#include "store/types/float_text.hpp"
#include "util/debug_text.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::executor {

namespace detail {
thread_local constinit unsigned nesting_levels = 0;
}  // namespace detail

// ---------------------------------------------------------------- ValueMap

ValueMap ValueMap::from_entries(Entries entries) {
  if (entries.size() <= 1) {
    ValueMap out;
    out.entries_ = std::move(entries);
    return out;
  }
  // A stable sort keeps entries of one key in arrival order; the last of
  // each run wins. Maps of a few keys (parameter rows) are sorted in place
  // by insertion, which allocates nothing; longer ones by merging.
  const auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (entries.size() <= 16) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!less(entries[i], entries[i - 1])) continue;
      Entry moving = std::move(entries[i]);
      std::size_t j = i;
      for (; j > 0 && less(moving, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
      entries[j] = std::move(moving);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  bool unique = true;
  for (std::size_t i = 1; i < entries.size() && unique; ++i) unique = entries[i - 1].first != entries[i].first;
  if (unique) {
    ValueMap out;
    out.entries_ = std::move(entries);
    return out;
  }
  ValueMap out;
  out.entries_.reserve(entries.size());
  for (Entry& e : entries) {
    if (!out.entries_.empty() && out.entries_.back().first == e.first) {
      out.entries_.back().second = std::move(e.second);
    } else {
      out.entries_.push_back(std::move(e));
    }
  }
  return out;
}

ValueMap ValueMap::from_sorted_unique(Entries entries) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // Assertions stay on in every build: the check, which would cost as much
  // as the sort it saves, runs in the sanitizer builds only.
  for (std::size_t i = 1; i < entries.size(); ++i) assert(entries[i - 1].first < entries[i].first);
#endif
  ValueMap out;
  out.entries_ = std::move(entries);
  return out;
}

std::size_t ValueMap::lower_bound(std::string_view key) const noexcept {
  std::size_t lo = 0;
  std::size_t hi = entries_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(entries_[mid].first) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const ZelkValue* ValueMap::find(std::string_view key) const noexcept {
  // The usual parameter map of a key read holds one entry: compared at
  // once, without the search.
  if (entries_.size() == 1) return entries_.front().first == key ? &entries_.front().second : nullptr;
  const std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) return &entries_[i].second;
  return nullptr;
}

void ValueMap::insert_or_assign(std::string key, ZelkValue value) {
  if (entries_.empty() || std::string_view(entries_.back().first) < std::string_view(key)) {
    entries_.emplace_back(std::move(key), std::move(value));
    return;
  }
  const std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_[i].second = std::move(value);
  } else {
    entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(i), std::move(key),
                     std::move(value));
  }
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    if (a.entries_[i].first != b.entries_[i].first) return false;
    if (!(a.entries_[i].second == b.entries_[i].second)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- kinds

std::string_view kind_word(ZelkValue::Kind kind) noexcept {
  static constexpr std::string_view kWords[ZelkValue::kKindCount] = {
      "null",     "bool",     "int",       "float",         "string",   "binary",   "list",
      "map",      "node",     "relationship", "path",       "date",     "time",     "localtime",
      "datetime", "localdatetime", "duration", "point",     "vector"};
  return kWords[static_cast<std::size_t>(kind)];
}

std::string value_kind(const ZelkValue& value) { return std::string(kind_word(value.kind())); }

// ---------------------------------------------------------------- is_large

namespace {

constexpr std::size_t kLargeStringBytes = 256;
constexpr std::size_t kSmallCollection = 7;

// Whether an element one level down makes its list or map large.
bool heavy_element(const ZelkValue& v) noexcept {
  switch (v.kind()) {
    case ZelkValue::Kind::Binary:
    case ZelkValue::Kind::List:
    case ZelkValue::Kind::Map:
    case ZelkValue::Kind::Path:
    case ZelkValue::Kind::Vector:
      return true;
    case ZelkValue::Kind::String:
      return v.as_string().size() >= kLargeStringBytes;
    default:
      return false;
  }
}

}  // namespace

bool is_large(const ZelkValue& value) noexcept {
  switch (value.kind()) {
    case ZelkValue::Kind::String:
      return value.as_string().size() >= kLargeStringBytes;
    case ZelkValue::Kind::Binary:
    case ZelkValue::Kind::Vector:
      return true;
    case ZelkValue::Kind::List: {
      const auto& list = value.as_list();
      if (list.size() > kSmallCollection) return true;
      return std::any_of(list.begin(), list.end(), heavy_element);
    }
    case ZelkValue::Kind::Map: {
      const auto& map = value.as_map();
      if (map.size() > kSmallCollection) return true;
      return std::any_of(map.begin(), map.end(),
                         [](const ValueMap::Entry& e) { return heavy_element(e.second); });
    }
    case ZelkValue::Kind::Path:
      return value.as_path().nodes.size() > kSmallCollection;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- deep values

namespace {

// A list or map with at least one element: what the iterative walks descend
// into. Empty ones and every other kind are leaves.
bool is_nested(const ZelkValue& v) noexcept {
  if (v.is_list()) return !v.as_list().empty();
  if (v.is_map()) return !v.as_map().empty();
  return false;
}

// Structural equality of two lists or maps walked with a stack of its own.
bool equal_nested(const ZelkValue& a, const ZelkValue& b) {
  return all_nested_pairs(a, b, [](const ZelkValue& x, const ZelkValue& y) { return x == y; });
}

}  // namespace

namespace detail {

ListNode* make_node(std::vector<ZelkValue> v) { return new ListNode(std::move(v)); }

MapNode* make_node(ValueMap v) {
  void* at = util::arena_allocate(sizeof(MapNode), alignof(MapNode));
  return ::new (at) MapNode(std::move(v));
}

namespace {

void free_node(ListNode* node) noexcept { delete node; }

void free_node(MapNode* node) noexcept {
  node->~MapNode();
  util::arena_deallocate(node, sizeof(MapNode));
}

}  // namespace

// The release walk: each dying node gives up its holding of every list and
// map element's node before it is freed, so freeing it meets leaves only.
// The element nodes it was the last holder of wait to be freed on a stack
// linked through their own count fields, which nobody reads once the count
// has reached zero: the walk allocates nothing, so a release can never fail,
// not even when memory has run out (a release runs while a failed
// statement unwinds).
struct ReleaseWalk {
  // The top of the stack of nodes waiting to be freed: a node's address with
  // its low bit set for a map node; each one's count field holds the next.
  std::uintptr_t pending = 0;

  template <class Node>
  void push(Node* n, bool is_map) noexcept {
    static_assert(alignof(Node) >= 2 && sizeof(std::size_t) == sizeof(std::uintptr_t));
    n->refs.store(pending, std::memory_order_relaxed);
    pending = reinterpret_cast<std::uintptr_t>(n) | (is_map ? 1u : 0u);
  }
  void drop(ZelkValue& child) noexcept {
    if (child.s_.index() == 6) {
      ListNode* n = std::get_if<6>(&child.s_)->detach();
      if (n != nullptr && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) push(n, false);
    } else if (child.s_.index() == 7) {
      MapNode* n = std::get_if<7>(&child.s_)->detach();
      if (n != nullptr && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) push(n, true);
    }
  }
  void free_one(ListNode* node) noexcept {
    for (ZelkValue& child : node->value) drop(child);
    free_node(node);
  }
  void free_one(MapNode* node) noexcept {
    for (auto& entry : node->value.sorted_entries()) drop(entry.second);
    free_node(node);
  }
  void run() noexcept {
    while (pending != 0) {
      const bool is_map = (pending & 1u) != 0;
      void* node = reinterpret_cast<void*>(pending & ~std::uintptr_t{1});
      if (is_map) {
        MapNode* m = static_cast<MapNode*>(node);
        pending = m->refs.load(std::memory_order_relaxed);
        free_one(m);
      } else {
        ListNode* l = static_cast<ListNode*>(node);
        pending = l->refs.load(std::memory_order_relaxed);
        free_one(l);
      }
    }
  }
};

void release_last(ListNode* node) noexcept {
  ReleaseWalk walk;
  walk.free_one(node);
  walk.run();
}

void release_last(MapNode* node) noexcept {
  ReleaseWalk walk;
  walk.free_one(node);
  walk.run();
}

}  // namespace detail

// ---------------------------------------------------------------- equality

bool operator==(const ZelkValue& a, const ZelkValue& b) {
  if (a.kind() != b.kind()) return false;
  using K = ZelkValue::Kind;
  switch (a.kind()) {
    case K::Null: return true;
    case K::Bool: return a.as_bool() == b.as_bool();
    case K::Int: return a.as_int() == b.as_int();
    case K::Float: return a.as_float() == b.as_float();
    case K::String: return a.as_string() == b.as_string();
    case K::Binary: return a.as_binary() == b.as_binary();
    case K::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      const NestingLevel level;
      if (!level.entered()) return equal_nested(a, b);
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case K::Map: {
      const NestingLevel level;
      if (!level.entered()) return equal_nested(a, b);
      return a.as_map() == b.as_map();
    }
    case K::Node: return a.node_id() == b.node_id();
    case K::Relationship: return a.rel_id() == b.rel_id();
    case K::Path: return a.as_path() == b.as_path();
    case K::Date: return a.as_date() == b.as_date();
    case K::Time: return a.as_time() == b.as_time();
    case K::LocalTime: return a.as_local_time() == b.as_local_time();
    case K::DateTime: return a.as_datetime() == b.as_datetime();
    case K::LocalDateTime: return a.as_local_datetime() == b.as_local_datetime();
    case K::Duration: return a.as_duration() == b.as_duration();
    case K::Point: return a.as_point() == b.as_point();
    case K::Vector: return a.as_vector() == b.as_vector();
  }
  return false;
}

// ---------------------------------------------------------------- debug text

namespace {

void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_signed(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_ids(std::string& out, const PathIdList& ids) {
  out += '[';
  bool first = true;
  ids.for_each([&](std::uint64_t id) {
    if (!first) out += ", ";
    first = false;
    append_unsigned(out, id);
  });
  out += ']';
}

void append_datetime(std::string& out, const ZelkDateTime& v) {
  out += "ZelkDateTime { year: ";
  append_signed(out, v.year);
  out += ", month: ";
  append_unsigned(out, v.month);
  out += ", day: ";
  append_unsigned(out, v.day);
  out += ", hour: ";
  append_unsigned(out, v.hour);
  out += ", minute: ";
  append_unsigned(out, v.minute);
  out += ", second: ";
  append_unsigned(out, v.second);
  out += ", nanosecond: ";
  append_unsigned(out, v.nanosecond);
  out += ", offset_seconds: ";
  append_signed(out, v.offset_seconds);
  out += ", zone: ";
  if (v.zone) {
    // The registry name, unquoted.
    out += "Some(ZoneId(";
    out += v.zone->name();
    out += "))";
  } else {
    out += "None";
  }
  out += " }";
}

}  // namespace

void append_debug_string(std::string& out, std::string_view text) { util::append_debug_quoted(out, text); }

namespace {

void append_debug_any(std::string& out, const ZelkValue& v);

// The debug text of a list or map written level by level with a heap stack
// (the same text as the recursive form).
void append_debug_nested(std::string& out, const ZelkValue& root) {
  struct Frame {
    const ZelkValue* value;
    std::size_t next;
  };
  std::vector<Frame> open;
  const auto enter = [&](const ZelkValue& v) {
    out += v.is_list() ? "List([" : "Map({";
    open.push_back({&v, 0});
  };
  enter(root);
  while (!open.empty()) {
    Frame& top = open.back();
    const bool list = top.value->is_list();
    const std::size_t n = list ? top.value->as_list().size() : top.value->as_map().size();
    if (top.next == n) {
      out += list ? "])" : "})";
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i > 0) out += ", ";
    const ZelkValue* child = nullptr;
    if (list) {
      child = &top.value->as_list()[i];
    } else {
      const auto& entry = top.value->as_map().entries()[i];
      append_debug_string(out, entry.first);
      out += ": ";
      child = &entry.second;
    }
    // `top` is not used past this point: entering may move the frames.
    if (child->is_list() || child->is_map()) {
      enter(*child);
    } else {
      append_debug_any(out, *child);
    }
  }
}

// The debug text by one level of recursion per level of nesting.
void append_debug_of(std::string& out, const ZelkValue& v) {
  using Kind = ZelkValue::Kind;
  switch (v.kind()) {
    case Kind::Null: out += "Null"; return;
    case Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Kind::Int:
      out += "Int(";
      append_signed(out, v.as_int());
      out += ')';
      return;
    case Kind::Float:
      out += "Float(";
      out += store::float_debug_text(v.as_float());
      out += ')';
      return;
    case Kind::String:
      out += "String(";
      append_debug_string(out, v.as_string());
      out += ')';
      return;
    case Kind::Binary:
      out += "Binary(";
      out += v.as_binary().debug();
      out += ')';
      return;
    case Kind::List: {
      out += "List([";
      const auto& list = v.as_list();
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_any(out, list[i]);
      }
      out += "])";
      return;
    }
    case Kind::Map: {
      out += "Map({";
      bool first = true;
      for (const auto& [key, value] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_debug_string(out, key);
        out += ": ";
        append_debug_any(out, value);
      }
      out += "})";
      return;
    }
    case Kind::Node:
      out += "Node(";
      append_unsigned(out, v.node_id());
      out += ')';
      return;
    case Kind::Relationship:
      out += "Relationship(";
      append_unsigned(out, v.rel_id());
      out += ')';
      return;
    case Kind::Path:
      out += "Path(ZelkPath { nodes: ";
      append_ids(out, v.as_path().nodes);
      out += ", rels: ";
      append_ids(out, v.as_path().rels);
      out += " })";
      return;
    case Kind::Date:
      out += "Date(";
      out += v.as_date().debug();
      out += ')';
      return;
    case Kind::Time:
      out += "Time(";
      out += v.as_time().debug();
      out += ')';
      return;
    case Kind::LocalTime:
      out += "LocalTime(";
      out += v.as_local_time().debug();
      out += ')';
      return;
    case Kind::DateTime:
      out += "DateTime(";
      append_datetime(out, v.as_datetime());
      out += ')';
      return;
    case Kind::LocalDateTime:
      out += "LocalDateTime(";
      out += v.as_local_datetime().debug();
      out += ')';
      return;
    case Kind::Duration:
      out += "Duration(";
      out += v.as_duration().debug();
      out += ')';
      return;
    case Kind::Point:
      out += "Point(";
      out += v.as_point().debug();
      out += ')';
      return;
    case Kind::Vector:
      out += "Vector(";
      out += v.as_vector().debug();
      out += ')';
      return;
  }
}

}  // namespace

namespace {

// The debug text of a value measured already: natively while the thread
// has nesting levels left, then with a heap stack.
void append_debug_any(std::string& out, const ZelkValue& v) {
  if (is_nested(v)) {
    const NestingLevel level;
    if (!level.entered()) {
      append_debug_nested(out, v);
    } else {
      append_debug_of(out, v);
    }
    return;
  }
  append_debug_of(out, v);
}

}  // namespace

void ZelkValue::append_debug(std::string& out) const {
  // The text holds the value unfolded: a list or map whose unfolding would
  // add past the bounds of value_size.hpp is refused before any of it is
  // written.
  if (is_nested(*this) && unfolding_adds_past_limits(*this)) throw ValueTooLarge();
  append_debug_any(out, *this);
}

std::string ZelkValue::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ZelkValue& value) { return out << value.debug(); }

}  // namespace zelk::executor
