// The property keys of a run of a batch's records, in the order the run
// first meets them.
//
// A batch checked in runs side by side notes each run's keys there; the
// runs' lists, entered into the key dictionary one run after another, enter
// every key of the batch in the order entering each record's keys in turn
// would: a key first met in a run was met in no run before it, and the
// keys first met in one run keep the order of their first records there.
#pragma once

#include <cstddef>
#include <span>
#include <unordered_set>
#include <vector>

#include "store/dict.hpp"
#include "store/types/property_map.hpp"

namespace zelk::store {

class BatchKeys {
 public:
  // Notes the keys of one record, after those of the records noted before.
  void note(const PropertyMap& properties) {
    for (const auto& entry : properties) {
      if (!seen(entry.first)) {
        keys_.push_back(entry.first);
        if (!set_.empty()) set_.insert(entry.first);
      }
    }
  }
  // Every key noted, in the order first met.
  std::span<const Name> keys() const noexcept { return keys_; }

 private:
  // Runs with up to this many keys (the common case: a batch's records
  // share a few keys) are searched by a scan; past it, by a set.
  static constexpr std::size_t kLinear = 8;

  bool seen(Name key) {
    if (keys_.size() <= kLinear) {
      for (Name known : keys_) {
        if (known == key) return true;
      }
      return false;
    }
    if (set_.empty()) set_.insert(keys_.begin(), keys_.end());  // the scan's limit just passed
    return set_.contains(key);
  }

  std::vector<Name> keys_;
  std::unordered_set<Name, NameHasher> set_;
};

}  // namespace zelk::store
