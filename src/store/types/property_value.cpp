/*
 * Implements the list type behind property values, together with value equality, debug text and
 * nesting depth. A list points to a counted node that other lists may share, so elements are
 * changed or moved out only when one holder is left, and are copied otherwise. A node may start
 * with encoded bytes alone; its elements are then decoded once, under a lock, and an atomic flag
 * publishes them.
 */
#include "store/types/property_value.hpp"

#include <mutex>
#include <ostream>

#include "store/codec.hpp"
#include "store/types/float_text.hpp"
#include "util/debug_text.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

// The node's count starts at 1 for this list, and release() gives that share back.
PropertyList::PropertyList(Items items) : node_(new Node{{1}, std::move(items)}) {}

PropertyList::PropertyList(std::initializer_list<PropertyValue> items)
    : node_(new Node{{1}, Items(items)}) {}

PropertyList PropertyList::holding(std::unique_ptr<const Packed> packed) {
  PropertyList list;
  list.node_ = new Node();
  list.node_->packed = std::move(packed);
  // Relaxed order is enough because no other thread can reach the new node yet.
  list.node_->decoded.store(false, std::memory_order_relaxed);
  return list;
}

PropertyList PropertyList::packed(std::vector<std::uint8_t> bytes, std::size_t count,
                                  std::size_t depth) {
  auto packed = std::make_unique<Packed>();
  packed->owned = std::move(bytes);
  // The view is taken after the move, so that it points into the vector stored in the same Packed.
  // Handing on the unique_ptr leaves that object where it is.
  packed->bytes = packed->owned;
  packed->count = count;
  packed->depth = depth;
  return holding(std::move(packed));
}

PropertyList PropertyList::packed(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper,
                                  std::size_t count, std::size_t depth) {
  auto packed = std::make_unique<Packed>();
  // These bytes are not copied and must stay valid as long as the node holds them; `keeper` is
  // stored next to the view for that purpose.
  packed->bytes = bytes;
  packed->keeper = std::move(keeper);
  packed->count = count;
  packed->depth = depth;
  return holding(std::move(packed));
}

void PropertyList::unpack() const {
  // Decoding a packed list is rare (the roads that make them mostly copy
  // their bytes on), so one lock serves every list.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Another thread may have decoded this list while this one waited for the lock. Relaxed order is
  // enough here, since the lock already orders the two.
  if (node_->decoded.load(std::memory_order_relaxed)) return;
  auto value = decode_property_value(node_->packed->bytes);
  // A failed decode, a value that is not a list and a differing element count all throw before the
  // flag is set, so the list stays marked as undecoded.
  PropertyList* list = value ? value->get_if<PropertyList>() : nullptr;
  if (list == nullptr || list->size() != node_->packed->count) {
    throw InternalError("a packed list decodes to its elements: it was encoded by this process");
  }
  node_->items = list->take_items();
  // Stored after the elements are in place: a thread that reads true with acquire order also sees
  // the filled items.
  node_->decoded.store(true, std::memory_order_release);
}

void PropertyList::own_node() {
  // Fetching the elements first matters for a packed list, whose bytes may be dropped below. The
  // list must have a node here, as node_ is used without a null check.
  const Items& current = items();
  if (node_->count.load(std::memory_order_acquire) != 1) {
    // `current` refers into the old node, so the copy must be finished before release() can free
    // that node. The new node carries no packed bytes.
    Node* own = new Node{{1}, current};
    release();
    node_ = own;
  } else {
    // Alone on the node: the bytes are dropped before the elements change.
    node_->packed.reset();
  }
}

void PropertyList::release() noexcept {
  // The last holder frees the node; acquire so that its frees see every
  // change the other holders made before they let go.
  if (node_ != nullptr && node_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  node_ = nullptr;
}

void PropertyList::resize(std::size_t n) {
  // Resizing a list without a node to zero leaves it without one, which saves an allocation.
  if (n > 0 || node_ != nullptr) edit().resize(n);
}

void PropertyList::clear() noexcept {
  if (is_unshared()) {
    if (node_ != nullptr) {
      node_->items.clear();
      node_->packed.reset();
      // With the bytes gone there is nothing left to decode, so the flag must say that the empty
      // items are valid.
      node_->decoded.store(true, std::memory_order_relaxed);
    }
    return;
  }
  // Other lists still use the node, so this one just lets go of it and their elements stay
  // untouched.
  release();
}

PropertyList::iterator PropertyList::insert(const_iterator pos, PropertyValue value) {
  // The position is turned into an index first, because moving the list onto its own node would
  // leave `pos` pointing into the old elements.
  const std::size_t at = index_of(pos);
  Items& own = edit();
  return own.insert(own.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

PropertyList::iterator PropertyList::erase(const_iterator pos) {
  const std::size_t at = index_of(pos);
  Items& own = edit();
  return own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
}

PropertyList::Items PropertyList::take_items() {
  if (node_ != nullptr) (void)items();  // a packed list's elements decoded first
  // Moving from a shared node would empty the other lists too, so their elements are copied
  // instead. Either way this list ends without a node.
  Items out = is_unshared() && node_ != nullptr ? std::move(node_->items) : items();
  release();
  return out;
}

bool operator==(const PropertyList& a, const PropertyList& b) {
  // Compared element by element even when the node is shared: a NaN
  // element equals nothing, itself included.
  return a.items() == b.items();
}

bool operator==(const PropertyValue& a, const PropertyValue& b) {
  // Each alternative's own equality carries the value rules: double is
  // IEEE-754, ZelkBinary ignores segment boundaries, ZelkPoint compares
  // within 2^-52, the temporal types compare every field and the zone, and
  // the containers recurse through this operator.
  return a.storage_ == b.storage_;
}

std::string_view kind_name(PropertyValue::Kind kind) noexcept {
  using K = PropertyValue::Kind;
  switch (kind) {
    case K::Null: return "Null";
    case K::Bool: return "Bool";
    case K::Int: return "Int";
    case K::Float: return "Float";
    case K::String: return "String";
    case K::Binary: return "Binary";
    case K::List: return "List";
    case K::Map: return "Map";
    case K::Date: return "Date";
    case K::Time: return "Time";
    case K::LocalTime: return "LocalTime";
    case K::DateTime: return "DateTime";
    case K::LocalDateTime: return "LocalDateTime";
    case K::Duration: return "Duration";
    case K::Point: return "Point";
    case K::Vector: return "Vector";
  }
  // Reached only by a number outside the enumerators, since each case above returns.
  return "?";
}

namespace {

// Writes the kind name and an opening parenthesis, then the payload, recursing into lists and
// maps. A list of the integer 1 and a null gives "List([Int(1), Null])".
void append_debug(std::string& out, const PropertyValue& value) {
  out += kind_name(value.kind());
  out += '(';
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Takes back the parenthesis already written, and the return skips the closing one.
          out.pop_back();  // "Null", no parentheses
          return;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += float_debug_text(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += util::debug_quote(v);
        } else if constexpr (std::is_same_v<T, PropertyValue::List>) {
          out += '[';
          bool first = true;
          for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            append_debug(out, e);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, PropertyValue::Map>) {
          out += '{';
          bool first = true;
          for (const auto& [k, e] : v) {
            if (!first) out += ", ";
            first = false;
            out += util::debug_quote(k);
            out += ": ";
            append_debug(out, e);
          }
          out += '}';
        } else {
          out += v.debug();
        }
        out += ')';
      },
      value.storage());
}

// A scalar counts 0 and an empty container 1. With limit 1, a list nested three deep asks its
// child with limit 0, gets 1 back without a look inside, and returns 2, meaning deeper than the
// limit.
std::size_t depth_below(const PropertyValue& value, std::size_t limit) {
  std::size_t deepest = 0;
  if (const auto* list = value.get_if<PropertyValue::List>()) {
    // A non-zero recorded depth answers at once, without visiting the elements.
    if (const std::size_t packed = list->packed_depth(); packed != 0) return std::min(packed, limit + 1);
    if (limit == 0) return 1;
    for (const auto& e : *list) {
      deepest = std::max(deepest, depth_below(e, limit - 1));
      // Once the limit is reached, further siblings could not change the capped answer.
      if (deepest >= limit) break;
    }
    return deepest + 1;
  }
  if (const auto* map = value.get_if<PropertyValue::Map>()) {
    if (limit == 0) return 1;
    for (const auto& [k, e] : *map) {
      deepest = std::max(deepest, depth_below(e, limit - 1));
      if (deepest >= limit) break;
    }
    return deepest + 1;
  }
  return 0;
}

}  // namespace

std::string PropertyValue::debug() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

std::size_t nesting_depth(const PropertyValue& value, std::size_t limit) {
  // Results up to `limit` are exact, and limit + 1 stands for anything deeper. The limit also
  // bounds the recursion, so very deep values do not use up the stack beyond it.
  return std::min(depth_below(value, limit), limit + 1);
}

std::ostream& operator<<(std::ostream& out, const PropertyValue& value) {
  return out << value.debug();
}

}  // namespace zelk::store
