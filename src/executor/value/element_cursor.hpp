// A place in a list's elements or a map's entries, for the walks that keep
// the lists and maps they are inside on a stack of their own
// (executor/value/walk_stack.hpp): trivially copyable, no allocation.
#pragma once

#include <string>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

struct ElementCursor {
  // At the first element (or entry) of `container`, a list or a map.
  explicit ElementCursor(const ZelkValue& container) noexcept : map(container.is_map()) {
    if (map) {
      const ValueMap::Entries& entries = container.as_map().entries();
      entry = entries.data();
      entry_end = entries.data() + entries.size();
    } else {
      const ZelkValue::List& items = container.as_list();
      item = items.data();
      item_end = items.data() + items.size();
    }
  }
  // The next element (for a map, the next entry's value, its key into
  // `key` when given), or null when every one was visited.
  const ZelkValue* next(const std::string** key = nullptr) noexcept {
    if (!map) return item != item_end ? item++ : nullptr;
    if (entry == entry_end) return nullptr;
    if (key != nullptr) *key = &entry->first;
    return &(entry++)->second;
  }

  bool map;
  union {
    const ZelkValue* item;
    const ValueMap::Entry* entry;
  };
  union {
    const ZelkValue* item_end;
    const ValueMap::Entry* entry_end;
  };
};

}  // namespace zelk::executor
