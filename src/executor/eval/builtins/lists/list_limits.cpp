/*
 * Measures how large a value or list is and turns a breach of either bound into an error text. A
 * builder passes its element count and byte estimate to check_size before it allocates, and an
 * empty answer means it may go ahead. An estimate is one running total, which add_footprint raises
 * value by value so that counting can stop as soon as the limit is passed.
 */
#include "executor/eval/builtins/lists/list_limits.hpp"

#include <limits>
#include <vector>

namespace zelk::executor::builtins::list_limits {

std::string too_many_elements(std::string_view function) {
  std::string msg = "`";
  msg += function;
  msg += "` result would exceed the maximum list size of ";
  msg += std::to_string(kMaxListElements);
  msg += " elements";
  return msg;
}

std::string too_many_bytes(std::string_view function) {
  std::string msg = "`";
  msg += function;
  msg += "` result would exceed the maximum result size of ";
  msg += std::to_string(kMaxResultBytes);
  msg += " bytes";
  return msg;
}

namespace {

// The footprint of a value that is no list or map, header included.
std::uint64_t leaf_footprint(const ZelkValue& value) {
  // Kinds without a case below count as the bare header; a String of 5 bytes counts
  // sizeof(ZelkValue) + 5.
  std::uint64_t bytes = sizeof(ZelkValue);
  switch (value.kind()) {
    case ZelkValue::Kind::String: bytes += value.as_string().size(); break;
    case ZelkValue::Kind::Binary: bytes += value.as_binary().len; break;
    case ZelkValue::Kind::Path: {
      const ZelkPath& p = value.as_path();
      bytes += (p.nodes.size() + p.rels.size()) * sizeof(std::uint64_t);
      break;
    }
    case ZelkValue::Kind::Vector: bytes += value.as_vector().dimension * sizeof(double); break;
    default: break;
  }
  return bytes;
}

// Adds the footprint of `value` to `total`, stopping once it passes `limit`.
// Nested lists and maps wait on a heap stack, so any depth is measured.
void add_footprint(const ZelkValue& value, std::uint64_t limit, std::uint64_t& total) {
  // The pointers refer into `value`, which must stay unchanged during the walk. `total` is not
  // reset here, so list_footprint can apply one limit across all its elements.
  std::vector<const ZelkValue*> nested;
  const auto add = [&](const ZelkValue& v) {
    if (v.is_list() || v.is_map()) {
      // Only the header is counted now; the contents follow when the container is popped.
      total += sizeof(ZelkValue);
      nested.push_back(&v);
    } else {
      total += leaf_footprint(v);
    }
    return total <= limit;
  };
  if (!add(value)) return;
  while (!nested.empty()) {
    const ZelkValue* v = nested.back();
    nested.pop_back();
    if (v->is_list()) {
      for (const ZelkValue& e : v->as_list()) {
        if (!add(e)) return;
      }
    } else {
      for (const auto& [key, e] : v->as_map()) {
        // The key's bytes are checked against the limit by the add of its value just below.
        total += key.size();
        if (!add(e)) return;
      }
    }
  }
}

}  // namespace

std::uint64_t footprint(const ZelkValue& value, std::uint64_t limit) {
  std::uint64_t total = 0;
  add_footprint(value, limit, total);
  return total;
}

std::uint64_t list_footprint(const ZelkValue::List& list, std::uint64_t limit) {
  std::uint64_t total = 0;
  for (const ZelkValue& e : list) {
    add_footprint(e, limit, total);
    if (total > limit) break;
  }
  return total;
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> check_size(std::string_view function, std::optional<std::uint64_t> elements,
                                      std::optional<std::uint64_t> bytes) {
  // Elements are tested first: list.combinations leaves `bytes` absent when its count overflowed,
  // and the message must then name the element bound. Exactly 2^24 elements still pass.
  if (!elements || *elements > kMaxListElements) return too_many_elements(function);
  if (!bytes || *bytes > kMaxResultBytes) return too_many_bytes(function);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::list_limits
