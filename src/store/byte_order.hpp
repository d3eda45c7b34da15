// Little-endian loads of fixed-width integers and floats from byte buffers,
// as every stored form of this engine (codec, log, snapshots) writes them.
// `p` must point at sizeof(T) readable bytes; alignment does not matter.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelk::store {

template <class T>
T load_le(const std::uint8_t* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
    value = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(value)));
  }
  return value;
}

}  // namespace zelk::store
