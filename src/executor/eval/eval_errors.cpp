/*
 * Pairs a per-thread flag, which the header's inline wrappers test first, with a string built on
 * first use and meaningful only while the flag is set.
 */
#include "executor/eval/eval_errors.hpp"

#include <utility>

namespace zelk::executor {

namespace detail {
[[gnu::tls_model("initial-exec")]] thread_local constinit bool eval_error_set = false;
}  // namespace detail

namespace {
// The message of the slot; meaningful only while eval_error_set.
std::string& slot_message() {
  thread_local std::string message;
  return message;
}
}  // namespace

void set_eval_error(std::string message) {
  slot_message() = std::move(message);
  detail::eval_error_set = true;
}

void clear_eval_error_slow() noexcept {
  detail::eval_error_set = false;
  // Swapping with a temporary releases a long message's buffer, which clear() would normally keep.
  std::string().swap(slot_message());
}

std::optional<std::string> take_eval_error_slow() noexcept {
  detail::eval_error_set = false;
  // The moved-from string needs no reset, since set_eval_error overwrites it before raising the
  // flag again.
  return std::optional<std::string>(std::move(slot_message()));
}

}  // namespace zelk::executor
