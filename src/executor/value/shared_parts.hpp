// What a walk over a value found in the lists and maps the value holds in
// several places.
//
// A copied list or map shares its payload (executor/value/zelk_value.hpp),
// so one payload can stand at many places of a value: [a, a] built ten
// thousand times over has 2^10000 paths through 10,001 distinct lists. A
// walk whose answer for a part depends on that part alone keeps its
// answers here by payload and reuses them, so it costs the distinct parts
// of a value, not its unfolded size. A payload held by one place only
// (ZelkValue::is_unshared) is met once and need not be kept.
#pragma once

#include <memory>
#include <unordered_map>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// The answers of a walk, by payload. The payloads must stay alive and
// unchanged while it is in use.
template <class Answer>
class SharedParts {
 public:
  const Answer* find(const void* payload) const {
    if (!parts_) return nullptr;
    auto it = parts_->find(payload);
    return it != parts_->end() ? &it->second : nullptr;
  }
  void add(const void* payload, const Answer& answer) {
    if (!parts_) parts_ = std::make_unique<std::unordered_map<const void*, Answer>>();
    parts_->emplace(payload, answer);
  }

 private:
  // Made at the first shared part: most values share none.
  std::unique_ptr<std::unordered_map<const void*, Answer>> parts_;
};

// The payload a list or map shares with its copies, as the identity the
// walks mark; null for any other value.
inline const void* shared_payload(const ZelkValue& value) noexcept {
  if (value.is_list()) return &value.as_list();
  if (value.is_map()) return &value.as_map();
  return nullptr;
}

}  // namespace zelk::executor
