// Value builders shared by the temporal builtin tests. Every named zone
// used has had the same rules for the years the tests touch on every tzdata
// release, and the current instant is pinned with a StatementClockScope
// wherever a result would depend on it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "executor/value/zelk_value.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::executor::test {

inline ZelkValue date(std::int32_t y, std::uint32_t m, std::uint32_t d) { return ZelkValue(ZelkDate{y, m, d}); }

inline ZelkDateTime dt(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                       std::uint32_t s = 0, std::uint32_t ns = 0, std::int32_t offset = 0) {
  return ZelkDateTime{y, mo, d, h, mi, s, ns, offset, std::nullopt};
}

inline ZelkDateTime in_zone(ZelkDateTime value, const char* zone) {
  value.zone = *store::ZoneId::lookup(zone);
  return value;
}

inline ZelkValue time(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0, std::uint32_t ns = 0,
                      std::int32_t offset = 0) {
  return ZelkValue(ZelkTime{h, m, s, ns, offset});
}

inline ZelkValue map(ValueMap::Entries entries) {
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

inline ZelkValue duration(std::int64_t months, std::int64_t days, std::int64_t seconds,
                          std::int64_t nanos = 0) {
  return ZelkValue(ZelkDuration{months, days, seconds, nanos});
}

}  // namespace zelk::executor::test
