// Property access: the value of `value.key` for any runtime value.
//
// A node's or relationship's stored property (read in place: only the
// requested value is decoded), a map's entry (falling back to the entry of
// its "properties" map, the hydrated form of a node), or a named component
// of a calendar value, duration or point. Never fails and records nothing:
// a key that does not apply, a vanished node, an unsuitable kind give Null.
// Keys are exact and case-sensitive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

ZelkValue eval_property(const ZelkValue& value, std::string_view key,
                        const store::InMemoryGraph& store);

// "Z" for 0, else the sign, two digits of hours, ":", two digits of minutes
// of the absolute offset, and ":" and two digits of seconds when it has any
// ("+05:30", "-00:01", "+00:19:32"), as date-time text writes it.
std::string offset_string(std::int32_t offset_seconds);

// "offset" (String), "offsetMinutes" (Int, truncated), "offsetSeconds"
// (Int); Null for any other key.
ZelkValue offset_component(std::int32_t offset_seconds, std::string_view key);

}  // namespace zelk::executor
