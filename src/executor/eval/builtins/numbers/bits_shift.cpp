/*
 * Shifts 64-bit Ints with a checked count, returning either the result or a message that starts
 * with the caller's name.
 */
#include "executor/eval/builtins/numbers/bits_shift.hpp"

namespace zelk::executor::builtins::bits_ns {
namespace {

std::string bad_count(std::string_view name, std::int64_t n) {
  std::string msg(name);
  msg += " shift must be between 0 and 63, got ";
  msg += std::to_string(n);
  return msg;
}

}  // namespace

std::expected<std::int64_t, std::string> shift_left(std::int64_t a, std::int64_t n, std::string_view name) {
  // As unsigned, a negative count becomes huge, so one comparison refuses both -1 and 64.
  if (static_cast<std::uint64_t>(n) >= 64) return std::unexpected(bad_count(name, n));
  const auto r = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << n);
  // Shifting back exposes lost bits or a changed sign: 2^62 shifted by 1 gives -2^63, which
  // returns as -2^62.
  if ((r >> n) != a) return std::unexpected(std::string(name) + " overflowed");
  return r;
}

std::expected<std::int64_t, std::string> shift_right(std::int64_t a, std::int64_t n, std::string_view name) {
  if (static_cast<std::uint64_t>(n) >= 64) return std::unexpected(bad_count(name, n));
  return a >> n;
}

}  // namespace zelk::executor::builtins::bits_ns
