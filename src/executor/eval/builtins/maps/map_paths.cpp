#include "executor/eval/builtins/maps/map_paths.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/value/shared_parts.hpp"
#include "executor/value/value_size.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::map_ns {

namespace {

using list_args::Map;
using list_args::map_arg;
using list_args::string_arg;

std::string too_many_parts(std::string_view function) {
  return "`" + std::string(function) + "` path has more than " + std::to_string(kMaxPathParts) + " parts";
}

// The value under `key`, turned into a Map when it is missing or holds
// another kind.
Map& child_map(Map& m, const std::string& key) {
  ZelkValue* e = m.find(key);
  if (e == nullptr) {
    m.insert_or_assign(key, ZelkValue(Map()));
    e = m.find(key);
  } else if (!e->is_map()) {
    *e = ZelkValue(Map());
  }
  return e->as_map();
}

// The separator of flatten and unflatten: a String argument, else ".".
std::string separator(Args a) {
  const std::string* s = string_arg(a, 1);
  return s ? *s : std::string(".");
}

// A map map.flatten is inside: its entries not yet read, and the length of
// its joined key (its entries' prefix) in the walk's key buffer.
struct FlattenLevel {
  const Map::Entry* next;
  const Map::Entry* end;
  std::size_t prefix;
};

// The entries of `m` into `out` under their joined keys, nested maps walked
// in place of their entries, in order. The maps it is inside wait on a heap
// stack, so any depth is followed on any thread.
void flatten_into(const Map& m, const std::string& sep, Map::Entries& out) {
  std::string joined;  // the joined key of the entry read last
  WalkStack<FlattenLevel> levels;
  levels.push(FlattenLevel{m.entries().data(), m.entries().data() + m.size(), 0});
  while (!levels.empty()) {
    FlattenLevel& level = levels.back();
    if (level.next == level.end) {
      levels.pop();
      continue;
    }
    const auto& [key, value] = *level.next++;
    // The key itself under an empty prefix, else prefix, separator, key.
    joined.resize(level.prefix);
    if (level.prefix != 0) joined += sep;
    joined += key;
    if (value.is_map()) {
      const Map::Entries& inner = value.as_map().entries();
      levels.push(FlattenLevel{inner.data(), inner.data() + inner.size(), joined.size()});
    } else {
      out.emplace_back(joined, value);
    }
  }
}

// What map.flatten builds for a map: its entries, and the bytes of their
// joined keys.
struct FlatSize {
  std::uint64_t entries = 0;
  std::uint64_t key_bytes = 0;
};

// A map being counted by flattening_adds_past_limits: its entries not yet read, what
// they give so far, and its payload when another place holds it too.
struct CountLevel {
  const Map::Entry* next;
  const Map::Entry* end;
  FlatSize size;
  const void* payload;
};

constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
std::uint64_t capped(std::uint64_t v) noexcept { return v > kCap ? kCap : v; }
// a * b for a and b at most kCap, at most kCap.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > kCap / b ? kCap : capped(a * b);
}

// Whether what map.flatten builds for `m` passes the bounds of a built value
// beyond what `m` holds: its entries past the entries of the distinct maps
// walked by more than kMaxValueElements, or their bytes (each entry's key
// and value, the joined key's text) past those maps' by more than
// kMaxValueBytes. A map that shares nothing gives at most the entries it
// holds, each keyed by the path to it. Counted without building anything, a
// map held in several places once, so a map doubled by sharing costs its
// distinct parts.
bool flattening_adds_past_limits(const Map& m, std::size_t sep) {
  constexpr std::uint64_t kEntryBytes = sizeof(Map::Entry);
  const auto bytes = [](const FlatSize& s) { return capped(capped_product(s.entries, kEntryBytes) + s.key_bytes); };
  SharedParts<FlatSize> counted;
  // The entries and key bytes of the distinct maps walked.
  FlatSize held;
  WalkStack<CountLevel> levels;
  levels.push(CountLevel{m.entries().data(), m.entries().data() + m.size(), {}, nullptr});
  for (;;) {
    CountLevel& level = levels.back();
    if (level.next == level.end) {
      const CountLevel done = level;
      levels.pop();
      if (done.payload != nullptr) counted.add(done.payload, done.size);
      if (levels.empty()) {
        const FlatSize& built = done.size;
        return (built.entries > held.entries && built.entries - held.entries > kMaxValueElements) ||
               (bytes(built) > bytes(held) && bytes(built) - bytes(held) > kMaxValueBytes);
      }
      // Each entry of the inner map is keyed under the outer key and the
      // separator too (an upper bound where the outer key is empty).
      CountLevel& up = levels.back();
      const std::uint64_t key = (up.next - 1)->first.size() + sep;
      up.size.entries = capped(up.size.entries + done.size.entries);
      up.size.key_bytes =
          capped(up.size.key_bytes + done.size.key_bytes + capped_product(done.size.entries, key));
      continue;
    }
    const auto& [key, value] = *level.next++;
    held.entries = capped(held.entries + 1);
    held.key_bytes = capped(held.key_bytes + key.size());
    if (!value.is_map()) {
      level.size.entries = capped(level.size.entries + 1);
      level.size.key_bytes = capped(level.size.key_bytes + key.size());
      continue;
    }
    const Map& inner = value.as_map();
    const void* payload = value.is_unshared() ? nullptr : static_cast<const void*>(&inner);
    if (payload != nullptr) {
      if (const FlatSize* known = counted.find(payload)) {
        level.size.entries = capped(level.size.entries + known->entries);
        level.size.key_bytes = capped(level.size.key_bytes + known->key_bytes +
                                      capped_product(known->entries, key.size() + sep));
        continue;
      }
    }
    levels.push(CountLevel{inner.entries().data(), inner.entries().data() + inner.size(), {}, payload});
  }
}

// The pieces of `key` between occurrences of `sep`, empty pieces kept; the
// whole key is one piece when `sep` is empty.
std::vector<std::string> split_key(std::string_view key, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(key);
    return out;
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t at = key.find(sep, from);
    if (at == std::string_view::npos) break;
    out.emplace_back(key.substr(from, at - from));
    from = at + sep.size();
  }
  out.emplace_back(key.substr(from));
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> path_parts(const ZelkValue& path) {
  std::vector<std::string> parts;
  if (path.is_string()) {
    std::string_view rest = path.as_string();
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const std::string_view piece = rest.substr(0, dot);
      if (!piece.empty()) parts.emplace_back(piece);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  } else if (path.is_list()) {
    for (const ZelkValue& e : path.as_list()) {
      if (!e.is_string()) return std::nullopt;
      parts.push_back(e.as_string());
    }
  } else {
    return std::nullopt;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

ZelkValue fn_get_path(Args a) {
  const Map* m = map_arg(a, 0);
  const ZelkValue* path = arg(a, 1);
  if (!m || path == nullptr) return ZelkValue();
  const auto parts = path_parts(*path);
  if (!parts) return ZelkValue();
  const ZelkValue* fallback = arg(a, 2);
  const Map* cur = m;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const ZelkValue* v = cur->find((*parts)[i]);
    if (v == nullptr || (i + 1 < parts->size() && !v->is_map())) {
      return fallback != nullptr ? *fallback : ZelkValue();
    }
    if (i + 1 == parts->size()) return *v;
    cur = &v->as_map();
  }
  return ZelkValue();  // not reached: a valid path has a part
}

ZelkValue fn_set_path(Args a) {
  const Map* m = map_arg(a, 0);
  const ZelkValue* path = arg(a, 1);
  const ZelkValue* value = arg(a, 2);
  if (!m || path == nullptr || value == nullptr) return ZelkValue();
  const auto parts = path_parts(*path);
  if (!parts) return ZelkValue();
  if (parts->size() > kMaxPathParts) return raise(too_many_parts("map.set_path"));
  Map out = *m;
  Map* cur = &out;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) cur = &child_map(*cur, (*parts)[i]);
  cur->insert_or_assign(parts->back(), *value);
  return ZelkValue(std::move(out));
}

ZelkValue fn_remove_path(Args a) {
  const Map* m = map_arg(a, 0);
  const ZelkValue* path = arg(a, 1);
  if (!m || path == nullptr) return ZelkValue();
  const auto parts = path_parts(*path);
  if (!parts) return ZelkValue();
  Map out = *m;
  Map* cur = &out;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    ZelkValue* v = cur->find((*parts)[i]);
    if (v == nullptr || !v->is_map()) return ZelkValue(std::move(out));
    cur = &v->as_map();
  }
  cur->erase(parts->back());
  return ZelkValue(std::move(out));
}

ZelkValue fn_flatten(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  const std::string sep = separator(a);
  // What the call would build is counted first, and what it builds beyond
  // what its argument holds is bounded: a map doubled by sharing flattens
  // into as many entries as it unfolds to.
  if (flattening_adds_past_limits(*m, sep.size())) {
    return raise("`map.flatten` result would exceed the maximum size of a built value (" +
                 std::to_string(kMaxValueElements) + " entries, " + std::to_string(kMaxValueBytes) +
                 " bytes)");
  }
  Map::Entries entries;
  flatten_into(*m, sep, entries);
  // Two paths can join to one key ({a: {b: 1}, "a.b": 2}); the later wins.
  return ZelkValue(Map::from_entries(std::move(entries)));
}

ZelkValue fn_unflatten(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  const std::string sep = separator(a);
  Map out;
  for (const auto& [key, value] : *m) {
    const std::vector<std::string> pieces = split_key(key, sep);
    if (pieces.size() > kMaxPathParts) return raise(too_many_parts("map.unflatten"));
    Map* cur = &out;
    bool dropped = false;
    for (std::size_t i = 0; i + 1 < pieces.size() && !dropped; ++i) {
      ZelkValue* v = cur->find(pieces[i]);
      if (v == nullptr) {
        cur = &child_map(*cur, pieces[i]);
      } else if (v->is_map()) {
        cur = &v->as_map();
      } else {
        dropped = true;  // a plain value already sits where a map would go
      }
    }
    if (!dropped) cur->insert_or_assign(pieces.back(), value);
  }
  return ZelkValue(std::move(out));
}

}  // namespace zelk::executor::builtins::map_ns
