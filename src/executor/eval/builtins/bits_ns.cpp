// The `bits` namespace: bitwise operations on the two's-complement patterns
// of Ints. Any other kind gives Null; the shifts raise their count and
// overflow errors (numbers/bits_shift.hpp, shared with `number.bitop`).
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/numbers/bits_shift.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"

namespace zelk::executor::builtins::bits_ns {

namespace {

using text_args::int_arg;

template <class Op>
ZelkValue two_ints(Args a, Op op) {
  const std::int64_t* x = int_arg(a, 0);
  const std::int64_t* y = int_arg(a, 1);
  if (!x || !y) return ZelkValue();
  return op(*x, *y);
}

ZelkValue from(std::expected<std::int64_t, std::string> shifted) {
  if (!shifted) return raise(std::move(shifted.error()));
  return ZelkValue(*shifted);
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "and") {
    return two_ints(args, [](std::int64_t x, std::int64_t y) { return ZelkValue(x & y); });
  }
  if (name == "or") {
    return two_ints(args, [](std::int64_t x, std::int64_t y) { return ZelkValue(x | y); });
  }
  if (name == "xor") {
    return two_ints(args, [](std::int64_t x, std::int64_t y) { return ZelkValue(x ^ y); });
  }
  if (name == "not") {
    const std::int64_t* x = int_arg(args, 0);
    return x ? ZelkValue(~*x) : ZelkValue();
  }
  if (name == "shift_left") {
    return two_ints(args, [](std::int64_t x, std::int64_t n) {
      return from(shift_left(x, n, "bits.shift_left"));
    });
  }
  if (name == "shift_right") {
    return two_ints(args, [](std::int64_t x, std::int64_t n) {
      return from(shift_right(x, n, "bits.shift_right"));
    });
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::bits_ns
