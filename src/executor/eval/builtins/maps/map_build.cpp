#include "executor/eval/builtins/maps/map_build.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/eval/builtins/maps/stringify.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::map_ns {

namespace {

using list_args::ascii_lower;
using list_args::List;
using list_args::list_arg;
using list_args::Map;
using list_args::map_arg;
using list_args::string_arg;

enum class Mode { Left, Right, Error };

// The merge mode of argument 2, or nullopt for an unknown word.
std::optional<Mode> merge_mode(Args a) {
  const std::string* word = string_arg(a, 2);
  if (!word) return Mode::Right;
  const std::string w = ascii_lower(*word);
  if (w == "right") return Mode::Right;
  if (w == "left") return Mode::Left;
  if (w == "error") return Mode::Error;
  return std::nullopt;
}

// A map being merged: the merged map (a copy of the left map, owned by the
// walk), the right map's entries not yet merged into it, and for an inner
// one the payloads it was merged from (kept when the right one is held in
// several places, so the same pair met again takes the same merged map).
struct MergeLevel {
  Map out;
  const Map::Entry* next;
  const Map::Entry* end;
  std::pair<const void*, const void*> from;
};

struct PairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& k) const noexcept {
    return std::hash<const void*>{}(k.first) ^ (std::hash<const void*>{}(k.second) * 0x9e3779b97f4a7c15ULL);
  }
};

// b merged into a copy of a; nullopt on a conflict in mode "error". Deep, a
// key whose values are maps on both sides holds the two merged in turn,
// built before the key's entry is set. Two maps merged once are merged
// once: the merged map is shared by every place the same pair meets again,
// so merging maps doubled by sharing costs their distinct parts and gives a
// map that shares as they do. The maps being merged wait on a heap stack,
// so any depth is followed on any thread.
std::optional<Map> merge_maps(const Map& a, const Map& b, Mode mode, bool deep) {
  std::unordered_map<std::pair<const void*, const void*>, ZelkValue, PairHash> merged;
  std::vector<MergeLevel> levels;
  levels.push_back(MergeLevel{a, b.entries().data(), b.entries().data() + b.size(), {nullptr, nullptr}});
  for (;;) {
    MergeLevel& level = levels.back();
    if (level.next == level.end) {
      if (levels.size() == 1) return std::move(level.out);
      ZelkValue done(std::move(level.out));
      const auto from = level.from;
      levels.pop_back();
      if (from.second != nullptr) merged.emplace(from, done);
      MergeLevel& up = levels.back();
      *up.out.find((up.next - 1)->first) = std::move(done);
      continue;
    }
    const auto& [key, value] = *level.next++;
    ZelkValue* mine = level.out.find(key);
    if (mine == nullptr) {
      level.out.insert_or_assign(key, value);
    } else if (deep && mine->is_map() && value.is_map()) {
      const Map& left = std::as_const(*mine).as_map();
      const Map& right = value.as_map();
      const std::pair<const void*, const void*> from(&left, value.is_unshared() ? nullptr : &right);
      if (from.second != nullptr) {
        if (auto it = merged.find(from); it != merged.end()) {
          *mine = it->second;
          continue;
        }
      }
      // `mine` is set when the inner merge is done; the map holding it
      // takes no entry meanwhile.
      levels.push_back(MergeLevel{left, right.entries().data(), right.entries().data() + right.size(), from});
    } else if (mode == Mode::Error) {
      return std::nullopt;
    } else if (mode == Mode::Right) {
      *mine = value;
    }
  }
}

ZelkValue merge(Args a, bool deep) {
  const Map* x = map_arg(a, 0);
  const Map* y = map_arg(a, 1);
  if (!x || !y) return ZelkValue();
  const auto mode = merge_mode(a);
  if (!mode) return ZelkValue();
  auto merged = merge_maps(*x, *y, *mode, deep);
  return merged ? ZelkValue(std::move(*merged)) : ZelkValue();
}

// The key text of each Map element's value under `key` with the element;
// elements that are no Map or lack the key are skipped.
template <class Add>
bool for_each_keyed(Args a, Add add) {
  const List* l = list_arg(a, 0);
  const std::string* key = string_arg(a, 1);
  if (!l || !key) return false;
  for (const ZelkValue& e : *l) {
    if (!e.is_map()) continue;
    const ZelkValue* v = e.as_map().find(*key);
    if (v != nullptr) add(stringify(*v), e);
  }
  return true;
}

}  // namespace

ZelkValue fn_from(Args a) {
  const List* first = list_arg(a, 0);
  if (!first) return ZelkValue();
  Map::Entries pairs;
  if (const List* values = list_arg(a, 1)) {
    // Keys and values position by position, up to the shorter list.
    const std::size_t n = std::min(first->size(), values->size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!(*first)[i].is_string()) return ZelkValue();
      pairs.emplace_back((*first)[i].as_string(), (*values)[i]);
    }
  } else if (std::all_of(first->begin(), first->end(), [](const ZelkValue& e) { return e.is_list(); })) {
    // [key, value] pairs.
    for (const ZelkValue& e : *first) {
      const List& pair = e.as_list();
      if (pair.size() != 2 || !pair[0].is_string()) return ZelkValue();
      pairs.emplace_back(pair[0].as_string(), pair[1]);
    }
  } else {
    // Alternating keys and values; a trailing key without a value is ignored.
    for (std::size_t i = 0; i + 1 < first->size(); i += 2) {
      if (!(*first)[i].is_string()) return ZelkValue();
      pairs.emplace_back((*first)[i].as_string(), (*first)[i + 1]);
    }
  }
  return ZelkValue(Map::from_entries(std::move(pairs)));
}

ZelkValue fn_merge(Args a) { return merge(a, false); }

ZelkValue fn_deep_merge(Args a) { return merge(a, true); }

ZelkValue fn_group_by(Args a) {
  std::map<std::string, List> groups;  // ordered by the names' bytes
  if (!for_each_keyed(a, [&](std::string name, const ZelkValue& e) { groups[std::move(name)].push_back(e); })) {
    return ZelkValue();
  }
  Map out;
  out.reserve(groups.size());
  for (auto& [name, members] : groups) out.insert_or_assign(name, ZelkValue(std::move(members)));
  return ZelkValue(std::move(out));
}

ZelkValue fn_index_by(Args a) {
  Map::Entries pairs;
  if (!for_each_keyed(a, [&](std::string name, const ZelkValue& e) { pairs.emplace_back(std::move(name), e); })) {
    return ZelkValue();
  }
  return ZelkValue(Map::from_entries(std::move(pairs)));  // a later element wins
}

ZelkValue fn_invert(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  Map::Entries pairs;
  pairs.reserve(m->size());
  // Keys ascend, so of several keys with one value text the greatest wins.
  for (const auto& [key, value] : *m) pairs.emplace_back(stringify(value), ZelkValue(key));
  return ZelkValue(Map::from_entries(std::move(pairs)));
}

}  // namespace zelk::executor::builtins::map_ns
