// The `value` namespace: sizes, keys and properties of maps, nodes and
// relationships, reversal, Null tests, the first non-Null argument and the
// id of a graph element. Besides the catalogue words it answers
// `first_non_null` for `coalesce`.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/graph_reads.hpp"

namespace zelk::executor::builtins::value {

namespace {

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Unicode scalar values of UTF-8 text: the bytes that are not continuation
// bytes.
std::int64_t char_count(std::string_view text) noexcept {
  std::int64_t n = 0;
  for (char c : text) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// The text with its scalar values in reverse order.
std::string reverse_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t end = text.size();
  while (end > 0) {
    // Finds the lead byte of the last character and copies the sequence whole, so its bytes keep
    // their order. For 61 C3 A9 this appends C3 A9, then 61. A combining mark is a character of
    // its own and ends up before its base letter.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    out.append(text.substr(start, end - start));
    end = start;
  }
  return out;
}

// Turns a graph read that found nothing into Null, so callers need not tell the two apart.
ZelkValue or_null(std::optional<ZelkValue> v) { return v ? std::move(*v) : ZelkValue(); }

ZelkValue size(const ZelkValue* v) {
  if (v == nullptr) return ZelkValue();
  switch (v->kind()) {
    // Text is measured in characters, not bytes: "é" takes two bytes and has size 1.
    case ZelkValue::Kind::String: return ZelkValue(char_count(v->as_string()));
    case ZelkValue::Kind::List: return ZelkValue(v->as_list().size());
    case ZelkValue::Kind::Map: return ZelkValue(v->as_map().size());
    case ZelkValue::Kind::Binary: return ZelkValue(v->as_binary().len);
    // A path's size is its number of relationships, so a path with two relationships has size 2.
    case ZelkValue::Kind::Path: return ZelkValue(v->as_path().rels.size());
    case ZelkValue::Kind::Vector: return ZelkValue(v->as_vector().dimension);
    // Null itself also lands here, as do numbers, nodes and relationships.
    default: return ZelkValue();
  }
}

ZelkValue keys(const ZelkValue* v, const Graph& store) {
  if (v == nullptr) return ZelkValue();
  if (v->is_map()) {
    ZelkValue::List out;
    out.reserve(v->as_map().size());
    // Keys come out in the map's own iteration order; nothing is sorted here.
    for (const auto& entry : v->as_map()) out.emplace_back(entry.first);
    return ZelkValue(std::move(out));
  }
  if (v->is_node()) return or_null(node_keys(store, v->node_id()));
  if (v->is_relationship()) return or_null(relationship_keys(store, v->rel_id()));
  return ZelkValue();
}

ZelkValue properties(const ZelkValue* v, const Graph& store) {
  if (v == nullptr) return ZelkValue();
  // A map already is its own set of properties and is returned as a copy.
  if (v->is_map()) return *v;
  if (v->is_node()) return or_null(node_properties(store, v->node_id()));
  if (v->is_relationship()) return or_null(relationship_properties(store, v->rel_id()));
  return ZelkValue();
}

ZelkValue reverse(const ZelkValue* v) {
  if (v == nullptr) return ZelkValue();
  if (v->is_list()) {
    // Only the outer order is reversed; a list inside the list keeps its own order.
    ZelkValue::List out(v->as_list().rbegin(), v->as_list().rend());
    return ZelkValue(std::move(out));
  }
  if (v->is_string()) return ZelkValue(reverse_chars(v->as_string()));
  return ZelkValue();
}

// Returns a copy of the first argument that is not Null, or Null when there are none. The
// arguments arrive already evaluated, so stopping early saves no evaluation.
ZelkValue coalesce(Args args) {
  for (const ZelkValue& v : args) {
    if (!v.is_null()) return v;
  }
  return ZelkValue();
}

// Only nodes and relationships have an id here. A map gives Null even if it holds a key named
// "id".
ZelkValue id(const ZelkValue* v) {
  if (v == nullptr) return ZelkValue();
  if (v->is_node()) return ZelkValue(static_cast<std::int64_t>(v->node_id()));
  if (v->is_relationship()) return ZelkValue(static_cast<std::int64_t>(v->rel_id()));
  return ZelkValue();
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& store) {
  // This pointer is null when the call has no arguments, so each helper tests it before reading
  // the value.
  const ZelkValue* first = arg(args, 0);
  if (name == "size") return size(first);
  if (name == "keys") return keys(first, store);
  if (name == "properties") return properties(first, store);
  if (name == "reverse") return reverse(first);
  if (name == "coalesce" || name == "first_non_null") return coalesce(args);
  // A missing argument counts as Null, so the answer is true here and false for is_not_null. These
  // two tests give a Boolean for every input, where the other functions would give Null.
  if (name == "is_null") return ZelkValue(first == nullptr || first->is_null());
  if (name == "is_not_null") return ZelkValue(first != nullptr && !first->is_null());
  if (name == "id") return id(first);
  // No result at all means the name is unknown here, which differs from a result that holds Null.
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::value
