/*
 * Answers a property access by switching on the kind of the value and handing the key to a helper
 * for that kind. Stored entities are looked up in the graph, maps in their own entries, and
 * calendar values, durations and points compute the named component from their fields. Date and
 * clock keys are shared: a helper tries the date group, then the clock group, then its own keys. A
 * key that nothing claims falls through to a default ZelkValue, which is Null.
 */
#include "executor/eval/property.hpp"


#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"
#include "store/types/temporal_text.hpp"

namespace zelk::executor {

// The offset as date-time text writes it ("Z", "+01:00", "+00:19:32").
std::string offset_string(std::int32_t offset_seconds) {
  char buf[32];
  // The result of write_offset marks where the text ends, so the buffer needs no terminator. The
  // longest form, such as "+00:19:32", fits easily.
  return std::string(buf, store::temporal_text::write_offset(buf, offset_seconds));
}

ZelkValue offset_component(std::int32_t offset_seconds, std::string_view key) {
  if (key == "offset") return ZelkValue(offset_string(offset_seconds));
  // Integer division drops the seconds towards zero: 1172 (+00:19:32) gives 19, and -90 gives -1.
  if (key == "offsetMinutes") return ZelkValue(offset_seconds / 60);
  if (key == "offsetSeconds") return ZelkValue(offset_seconds);
  return ZelkValue();
}

namespace {

// year, month, day and the date-derived keys of a Date or DateTime.
bool date_component(const ZelkDate& date, std::string_view key, ZelkValue& out) {
  // Writes out only when it returns true. False means the key is not a date key, and the caller
  // goes on to its next group with out still Null.
  if (key == "year") {
    out = ZelkValue(date.year);
  } else if (key == "month") {
    out = ZelkValue(date.month);
  } else if (key == "day") {
    out = ZelkValue(date.day);
  } else {
    return false;
  }
  return true;
}

// Has the same contract as date_component: out is touched only on true.
bool clock_component(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                     std::uint32_t nanosecond, std::string_view key, ZelkValue& out) {
  if (key == "hour") {
    out = ZelkValue(hour);
  } else if (key == "minute") {
    out = ZelkValue(minute);
  } else if (key == "second") {
    out = ZelkValue(second);
  } else if (key == "millisecond") {
    // Whole milliseconds within the second, cut and not rounded: 123999999 nanoseconds gives 123.
    out = ZelkValue(nanosecond / 1000000);
  } else {
    return false;
  }
  return true;
}

ZelkValue date_value(const ZelkDate& d, std::string_view key) {
  ZelkValue out;
  if (date_component(d, key, out)) return out;
  if (key == "dayOfWeek") return ZelkValue(d.day_of_week());
  if (key == "dayOfYear") return ZelkValue(d.day_of_year());
  return ZelkValue();
}

ZelkValue time_value(const ZelkTime& t, std::string_view key) {
  ZelkValue out;
  if (clock_component(t.hour, t.minute, t.second, t.nanosecond, key, out)) return out;
  // For a time, timezone is the same text as offset, since a time is read here by its offset
  // alone.
  if (key == "timezone") return ZelkValue(offset_string(t.offset_seconds));
  return offset_component(t.offset_seconds, key);
}

ZelkValue local_time_value(const ZelkLocalTime& t, std::string_view key) {
  ZelkValue out;
  if (clock_component(t.hour, t.minute, t.second, t.nanosecond, key, out)) return out;
  return ZelkValue();
}

ZelkValue datetime_value(const ZelkDateTime& t, std::string_view key) {
  ZelkValue out;
  // Taken once, because both the shared date keys and the day-of-week and day-of-year keys below
  // read it.
  const ZelkDate date = t.date();
  if (date_component(date, key, out)) return out;
  if (clock_component(t.hour, t.minute, t.second, t.nanosecond, key, out)) return out;
  if (key == "dayOfWeek") return ZelkValue(date.day_of_week());
  if (key == "dayOfYear") return ZelkValue(date.day_of_year());
  if (key == "epochMillis") return ZelkValue(t.to_epoch_millis());
  if (key == "epochSeconds") return ZelkValue(t.epoch_seconds());
  if (key == "timezone") {
    // A named zone answers with its name, and otherwise the offset text stands in. The offset keys
    // below read offset_seconds in both cases.
    if (t.zone) return ZelkValue(std::string(t.zone->name()));
    return ZelkValue(offset_string(t.offset_seconds));
  }
  return offset_component(t.offset_seconds, key);
}

ZelkValue local_datetime_value(const ZelkLocalDateTime& t, std::string_view key) {
  ZelkValue out;
  if (date_component(t.date(), key, out)) return out;
  if (clock_component(t.hour, t.minute, t.second, t.nanosecond, key, out)) return out;
  return ZelkValue();
}

// Months, days and seconds are separate amounts, and nothing carries between them. 14 months read
// as years 1 and months 2. 7384 seconds read as hours 2, minutes 3 and seconds 4, while 90000
// seconds read as hours 25 and leave days unchanged.
ZelkValue duration_value(const ZelkDuration& d, std::string_view key) {
  if (key == "years") return ZelkValue(d.months / 12);
  if (key == "months") return ZelkValue(d.months % 12);
  if (key == "days") return ZelkValue(d.days);
  if (key == "hours") return ZelkValue(d.seconds / 3600);
  if (key == "minutes") return ZelkValue(d.seconds % 3600 / 60);
  if (key == "seconds") return ZelkValue(d.seconds % 60);
  return ZelkValue();
}

ZelkValue point_value(const ZelkPoint& p, std::string_view key) {
  // x, y and z answer for every point, while longitude, latitude and height are the same numbers
  // under names that apply only to a geographic SRID. On a cartesian point those three give Null.
  const bool geographic = store::srid_is_geographic(p.srid);
  if (key == "x") return ZelkValue(p.x);
  if (key == "y") return ZelkValue(p.y);
  if (key == "z") return p.z ? ZelkValue(*p.z) : ZelkValue();
  if (key == "longitude") return geographic ? ZelkValue(p.x) : ZelkValue();
  if (key == "latitude") return geographic ? ZelkValue(p.y) : ZelkValue();
  if (key == "height") return geographic && p.z ? ZelkValue(*p.z) : ZelkValue();
  if (key == "srid") return ZelkValue(p.srid);
  if (key == "crs") {
    switch (p.srid) {
      case store::kSridCartesian: return ZelkValue("cartesian");
      case store::kSridCartesian3d: return ZelkValue("cartesian-3D");
      case store::kSridWgs84: return ZelkValue("WGS-84-2D");
      case store::kSridWgs84_3d: return ZelkValue("WGS-84-3D");
      // An SRID outside the four named ones still gives a String, not Null.
      default: return ZelkValue("unknown");
    }
  }
  return ZelkValue();
}

ZelkValue map_value(const ValueMap& map, std::string_view key) {
  // A direct entry wins even when it holds Null: {name: null, properties: {name: 'b'}} gives Null
  // for name. The fallback goes one level down and is skipped when "properties" is not a map.
  if (const ZelkValue* v = map.find(key)) return *v;
  if (const ZelkValue* props = map.find("properties"); props != nullptr && props->is_map()) {
    if (const ZelkValue* v = props->as_map().find(key)) return *v;
  }
  return ZelkValue();
}

}  // namespace

ZelkValue eval_property(const ZelkValue& value, std::string_view key,
                        const store::InMemoryGraph& store) {
  switch (value.kind()) {
    case ZelkValue::Kind::Node: {
      // The value is built in the result directly, not moved out of the
      // lookup's answer.
      ZelkValue out;
      store.with_node(value.node_id(), [&](const store::NodeRef& node) {
        // Without a node or the key, out is never assigned and stays Null. The stored value is
        // converted inside the callback, while the node reference is at hand.
        if (auto v = node.properties().get(key)) out = from_value_ref(*v);
        return true;
      });
      return out;
    }
    case ZelkValue::Kind::Relationship: {
      auto rel = store.rel_at(value.rel_id());
      // A relationship that is no longer found gives Null, like a vanished node.
      if (!rel) return ZelkValue();
      auto v = rel->properties().get(key);
      return v ? from_value_ref(*v) : ZelkValue();
    }
    case ZelkValue::Kind::Map: return map_value(value.as_map(), key);
    case ZelkValue::Kind::Date: return date_value(value.as_date(), key);
    case ZelkValue::Kind::Time: return time_value(value.as_time(), key);
    case ZelkValue::Kind::LocalTime: return local_time_value(value.as_local_time(), key);
    case ZelkValue::Kind::DateTime: return datetime_value(value.as_datetime(), key);
    case ZelkValue::Kind::LocalDateTime: return local_datetime_value(value.as_local_datetime(), key);
    case ZelkValue::Kind::Duration: return duration_value(value.as_duration(), key);
    case ZelkValue::Kind::Point: return point_value(value.as_point(), key);
    // Kinds without components, such as Int, String or List, give Null for every key.
    default: return ZelkValue();
  }
}

}  // namespace zelk::executor
