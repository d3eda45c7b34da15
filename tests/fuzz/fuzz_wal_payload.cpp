// Fuzz entry: the log's mutation payload decoder over arbitrary bytes.
//
// The input is tried as it is and behind the payload magic, as a
// single-mutation payload and as a batch (the count then taken from the
// input's first byte). Every attempt either fails with a Decode error or
// decodes to events whose encoding has the size the writer predicts and
// decodes again to the very same bytes. Anything else, or a crash, is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "wal/codec/encode.hpp"
#include "wal/codec/payload_reader.hpp"

using namespace zelk::wal;

namespace {

using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
  if (!condition) std::abort();
}

Bytes encode_all(const std::vector<zelk::store::MutationEvent>& events) {
  Bytes out;
  for (const auto& e : events) {
    std::size_t before = out.size();
    std::size_t predicted = 0;
    require(codec::size_event(e, predicted).has_value());
    require(codec::write_event(out, e).has_value());
    require(out.size() - before == predicted);
  }
  return out;
}

void check_single(const Bytes& payload) {
  auto event = codec::decode_event(payload);
  if (!event) {
    require(event.error().kind() == WalError::Kind::Decode);
    return;
  }
  Bytes body = encode_all({*event});
  Bytes again(codec::kPayloadMagic, codec::kPayloadMagic + 4);
  again.insert(again.end(), body.begin(), body.end());
  auto second = codec::decode_event(again);
  require(second.has_value());
  require(encode_all({*second}) == body);
}

void check_batch(const Bytes& payload) {
  auto events = codec::decode_events(payload);
  if (!events) {
    require(events.error().kind() == WalError::Kind::Decode);
    return;
  }
  Bytes body = encode_all(*events);
  Bytes again(codec::kPayloadMagic, codec::kPayloadMagic + 4);
  const std::uint64_t n = events->size();
  for (int i = 0; i < 8; ++i) again.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  again.insert(again.end(), body.begin(), body.end());
  auto second = codec::decode_events(again);
  require(second.has_value());
  require(encode_all(*second) == body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes raw(data, data + size);
  check_single(raw);
  check_batch(raw);
  Bytes single(codec::kPayloadMagic, codec::kPayloadMagic + 4);
  single.insert(single.end(), raw.begin(), raw.end());
  check_single(single);
  if (size > 0) {
    Bytes batch(codec::kPayloadMagic, codec::kPayloadMagic + 4);
    const std::uint64_t count = data[0] % 8;
    for (int i = 0; i < 8; ++i) batch.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    batch.insert(batch.end(), raw.begin() + 1, raw.end());
    check_batch(batch);
  }
  return 0;
}
