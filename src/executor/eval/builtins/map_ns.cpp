// The `map` namespace: 22 functions that read, build, reshape, merge and
// invert maps. Reading and single-key edits live here; building from lists
// and merging in maps/map_build, key paths and nesting in maps/map_paths.
// Every result is a fresh map (the argument maps are never changed); a wrong
// kind gives Null, and a result that cannot be allocated refuses the
// statement for want of memory (dispatch.hpp).
#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "executor/eval/builtins/word_table.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/lists/list_args.hpp"
#include "executor/eval/builtins/maps/map_build.hpp"
#include "executor/eval/builtins/maps/map_paths.hpp"

namespace zelk::executor::builtins::map_ns {

namespace {

using list_args::List;
using list_args::list_arg;
using list_args::Map;
using list_args::map_arg;
using list_args::string_arg;

ZelkValue fn_get(Args a) {
  const Map* m = map_arg(a, 0);
  const std::string* key = string_arg(a, 1);
  if (!m || !key) return ZelkValue();
  if (const ZelkValue* v = m->find(*key)) return *v;  // a present Null stays Null
  // The third argument matters only when the key is absent; without it the answer is Null.
  const ZelkValue* fallback = arg(a, 2);
  return fallback != nullptr ? *fallback : ZelkValue();
}

ZelkValue fn_set(Args a) {
  const Map* m = map_arg(a, 0);
  const std::string* key = string_arg(a, 1);
  const ZelkValue* value = arg(a, 2);
  if (!m || !key || value == nullptr) return ZelkValue();
  Map out = *m;
  // A value already stored under the key is replaced, in the copy only.
  out.insert_or_assign(*key, *value);
  return ZelkValue(std::move(out));
}

ZelkValue fn_remove(Args a) {
  const Map* m = map_arg(a, 0);
  const ZelkValue* keys = arg(a, 1);
  if (!m || keys == nullptr) return ZelkValue();
  // The second argument may be one key or a list of keys; any other kind gives Null.
  if (keys->is_string()) {
    Map out = *m;
    out.erase(keys->as_string());
    return ZelkValue(std::move(out));
  }
  if (keys->is_list()) {
    Map out = *m;
    for (const ZelkValue& k : keys->as_list()) {
      // Elements that are not Strings are passed over, whereas fn_pick answers Null for them.
      if (k.is_string()) out.erase(k.as_string());
    }
    return ZelkValue(std::move(out));
  }
  return ZelkValue();
}

ZelkValue fn_has_key(Args a) {
  const Map* m = map_arg(a, 0);
  const std::string* key = string_arg(a, 1);
  if (!m || !key) return ZelkValue();
  return ZelkValue(m->contains(*key));
}

ZelkValue fn_size(Args a) {
  const Map* m = map_arg(a, 0);
  return m ? ZelkValue(m->size()) : ZelkValue();
}

ZelkValue fn_keys(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  List out;
  out.reserve(m->size());
  for (const auto& entry : *m) out.emplace_back(entry.first);
  return ZelkValue(std::move(out));
}

ZelkValue fn_values(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  List out;
  // A second argument that is missing or not a List falls through to returning every value.
  if (const List* keys = list_arg(a, 1)) {
    // The values of the listed keys that are present, in the list's order.
    for (const ZelkValue& k : *keys) {
      if (!k.is_string()) continue;
      // Absent keys leave no gap, so the result can be shorter than the key list and its positions
      // need not line up with it. A key listed twice gives its value twice.
      if (const ZelkValue* v = m->find(k.as_string())) out.push_back(*v);
    }
    return ZelkValue(std::move(out));
  }
  out.reserve(m->size());
  for (const auto& entry : *m) out.push_back(entry.second);
  return ZelkValue(std::move(out));
}

ZelkValue fn_entries(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  List out;
  out.reserve(m->size());
  // Each entry becomes a two-element list, so {a: 1} gives [["a", 1]].
  for (const auto& [key, value] : *m) out.emplace_back(List{ZelkValue(key), value});
  return ZelkValue(std::move(out));
}

ZelkValue fn_pick(Args a) {
  const Map* m = map_arg(a, 0);
  const List* keys = list_arg(a, 1);
  if (!m || !keys) return ZelkValue();
  Map::Entries picked;
  for (const ZelkValue& k : *keys) {
    // One key that is not a String makes the whole call Null, even after others were picked.
    if (!k.is_string()) return ZelkValue();
    // Absent keys are left out rather than set to Null. `picked` follows the order of the key list
    // and may repeat a key, so it is not yet in map form; from_entries builds the map from it.
    if (const ZelkValue* v = m->find(k.as_string())) picked.emplace_back(k.as_string(), *v);
  }
  return ZelkValue(Map::from_entries(std::move(picked)));
}

ZelkValue fn_rename(Args a) {
  const Map* m = map_arg(a, 0);
  const std::string* from = string_arg(a, 1);
  const std::string* to = string_arg(a, 2);
  if (!m || !from || !to) return ZelkValue();
  Map out = *m;
  ZelkValue* v = out.find(*from);
  // Renaming an absent key gives an unchanged copy, and an existing `to` entry is left alone.
  if (v == nullptr) return ZelkValue(std::move(out));
  // The value is moved out before the erase, which removes the entry that v points to. The insert
  // then replaces any value already under `to`: renaming a to b in {a: 1, b: 2} gives {b: 1}. If
  // both names are the same, the entry is erased and put back.
  ZelkValue moved = std::move(*v);
  out.erase(*from);
  out.insert_or_assign(*to, std::move(moved));
  return ZelkValue(std::move(out));
}

ZelkValue fn_compact(Args a) {
  const Map* m = map_arg(a, 0);
  if (!m) return ZelkValue();
  Map out;
  // The full size is an upper bound, since Null values are dropped below.
  out.reserve(m->size());
  for (const auto& [key, value] : *m) {
    if (!value.is_null()) out.insert_or_assign(key, value);  // ascending: appends
  }
  return ZelkValue(std::move(out));
}

using Entry = WordEntry;

// Ordered by word length first and alphabetically within one length, so "set" comes before "from"
// and "values" before "compact". A new function must go in at its place in that order, and the
// count asserted below must be raised with it.
constexpr std::array kFunctions = {
    Entry{"get", &fn_get},
    Entry{"set", &fn_set},
    Entry{"from", &fn_from},
    Entry{"keys", &fn_keys},
    Entry{"pick", &fn_pick},
    Entry{"size", &fn_size},
    Entry{"merge", &fn_merge},
    Entry{"invert", &fn_invert},
    Entry{"remove", &fn_remove},
    Entry{"rename", &fn_rename},
    Entry{"values", &fn_values},
    Entry{"compact", &fn_compact},
    Entry{"entries", &fn_entries},
    Entry{"flatten", &fn_flatten},
    Entry{"has_key", &fn_has_key},
    Entry{"get_path", &fn_get_path},
    Entry{"group_by", &fn_group_by},
    Entry{"index_by", &fn_index_by},
    Entry{"set_path", &fn_set_path},
    Entry{"unflatten", &fn_unflatten},
    Entry{"deep_merge", &fn_deep_merge},
    Entry{"remove_path", &fn_remove_path},
};
static_assert(kFunctions.size() == 22);

// A misplaced entry stops the build here instead of making a lookup miss its word at run time.
static_assert(words_ordered(kFunctions), "the function table must be ordered for the binary search");

}  // namespace

// The graph goes unused because these functions work on their arguments alone. The name is looked
// up in kFunctions by run_word, which also receives the namespace word "map".
DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  return run_word(kFunctions, "map", name, args);
}

}  // namespace zelk::executor::builtins::map_ns
