/*
 * Builds an error's texts, reading contexts from the back because the newest is appended last.
 */
#include "util/any_error.hpp"

namespace zelk::util {

std::string AnyError::display() const {
  if (!contexts_.empty()) return contexts_.back();
  return inner_display();
}

std::string AnyError::inner_display() const { return inner_ ? inner_->display() : std::string(); }

// Contexts "read" then "load" around "denied" give "load: read: denied", then any causes.
std::string AnyError::chain() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += inner_display();
  if (inner_) {
    for (const auto& cause : inner_->causes()) {
      out += ": ";
      out += cause;
    }
  }
  return out;
}

}  // namespace zelk::util
