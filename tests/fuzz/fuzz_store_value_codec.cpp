// Fuzz entry: the store codec's reader over arbitrary bytes.
//
// Any input either fails with a Decode error or decodes to a value that
// writes back to bytes which decode again and write back to the very same
// bytes (the writer's form is a fixed point), with the size the writer
// predicts. Anything else, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "store/codec.hpp"

using zelk::store::decode_property_value;
using zelk::store::property_value_encoded_size;
using zelk::store::StoreCodecError;
using zelk::store::write_property_value;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = decode_property_value(std::span<const std::uint8_t>(data, size));
  if (!value) {
    require(value.error().kind == StoreCodecError::Kind::Decode);
    require(!value.error().message.empty());
    return 0;
  }
  std::vector<std::uint8_t> first;
  require(write_property_value(first, *value).has_value());
  require(property_value_encoded_size(*value).value_or(0) == first.size());
  // Canonical input (ordered unique map keys, bool bytes 0/1) writes back as
  // it was read.
  require(first.size() <= size);
  auto again = decode_property_value(first);
  require(again.has_value());
  std::vector<std::uint8_t> second;
  require(write_property_value(second, *again).has_value());
  require(second == first);
  return 0;
}
