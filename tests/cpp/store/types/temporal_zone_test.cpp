#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_posix_tz.hpp"
#include "store/types/temporal_zone.hpp"
#include "util/debug_text.hpp"

namespace zelk::store {
namespace {

using Kind = LocalResolution::Kind;

// Epoch seconds of a UTC reading.
std::int64_t utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::int64_t h = 0,
                 std::int64_t mi = 0) {
  return epoch_days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

ZoneId zone(const char* name) {
  auto z = ZoneId::lookup(name);
  EXPECT_TRUE(z.has_value()) << name;
  return *z;
}

TEST(TemporalZone, RegistryListsTheSystemZonesSorted) {
  const auto& names = ZoneRegistry::instance().names();
  ASSERT_GT(names.size(), 300u);
  EXPECT_LE(names.size(), 65534u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(names.front(), "Africa/Abidjan");
  EXPECT_EQ(names.back(), "Zulu");
  for (const char* alias : {"UTC", "GMT", "Etc/UTC", "US/Eastern", "Europe/Paris"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), alias)) << alias;
  }
  // The machine's own zone is never offered.
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "localtime"));
}

TEST(TemporalZone, LookupByNameLinkAndCaseInsensitively) {
  const ZoneId paris = zone("Europe/Paris");
  EXPECT_EQ(paris.name(), "Europe/Paris");
  EXPECT_EQ(paris.display(), "Europe/Paris");
  EXPECT_EQ(paris.debug(), "ZoneId(\"Europe/Paris\")");
  EXPECT_EQ(*ZoneId::lookup("europe/paris"), paris);
  EXPECT_EQ(*ZoneId::lookup("EUROPE/PARIS"), paris);
  EXPECT_EQ(zone("utc").name(), "UTC");
  EXPECT_EQ(zone("america/port-au-prince").name(), "America/Port-au-Prince");
  EXPECT_EQ(zone("etc/gmt+5").name(), "Etc/GMT+5");
  // A link keeps its own name and the rules of its target.
  const ZoneId eastern = zone("US/Eastern");
  EXPECT_EQ(eastern.name(), "US/Eastern");
  EXPECT_EQ(eastern.offset_at(utc(2024, 7, 1)), zone("America/New_York").offset_at(utc(2024, 7, 1)));
  for (std::string_view unknown :
       {std::string_view("Mars/Base"), std::string_view(""), std::string_view("Europe"),
        std::string_view("Europe/Paris "), std::string_view("localtime"),
        std::string_view("posixrules"), std::string_view("../../etc/passwd"),
        std::string_view("Europe/Paris\0x", 14)}) {
    EXPECT_FALSE(ZoneId::lookup(unknown).has_value()) << unknown;
  }
  // Ids are one plus the position of the name.
  const auto& names = ZoneRegistry::instance().names();
  EXPECT_EQ(names[paris.id() - 1u], "Europe/Paris");
  EXPECT_EQ(*ZoneId::from_id(paris.id()), paris);
  EXPECT_FALSE(ZoneId::from_id(0));
  EXPECT_FALSE(ZoneId::from_id(static_cast<std::uint16_t>(names.size() + 1)));
  // Every name finds itself, exactly and case-folded.
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(ZoneRegistry::instance().find(names[i]), i) << names[i];
    std::string upper = names[i];
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    auto found = ZoneRegistry::instance().find(upper);
    ASSERT_TRUE(found.has_value()) << upper;
    ASSERT_EQ(util::ascii_lower(names[*found]), util::ascii_lower(names[i])) << upper;
  }
}

TEST(TemporalZone, ParisOffsetsIncludingAfterTheLastListedTransition) {
  const ZoneId paris = zone("Europe/Paris");
  EXPECT_EQ(paris.offset_at(utc(2024, 7, 1, 10)), 7200);
  EXPECT_EQ(paris.offset_at(utc(2024, 1, 1)), 3600);
  EXPECT_EQ(paris.offset_at(utc(2040, 7, 1, 10)), 7200);
  EXPECT_EQ(paris.offset_at(utc(2040, 1, 1)), 3600);
  EXPECT_EQ(paris.offset_at(utc(2999, 8, 1)), 7200);
  // The 2040 changes: last Sunday of March at 01:00 UTC, last Sunday of October at 01:00 UTC.
  EXPECT_EQ(paris.offset_at(utc(2040, 3, 25, 1) - 1), 3600);
  EXPECT_EQ(paris.offset_at(utc(2040, 3, 25, 1)), 7200);
  EXPECT_EQ(paris.offset_at(utc(2040, 10, 28, 1) - 1), 7200);
  EXPECT_EQ(paris.offset_at(utc(2040, 10, 28, 1)), 3600);
  // Outside the supported range the offset is the one at its nearer end.
  EXPECT_EQ(paris.offset_at(253402207200 + 1), paris.offset_at(253402207200));
  EXPECT_EQ(paris.offset_at(std::numeric_limits<std::int64_t>::max()), paris.offset_at(253402207200));
  EXPECT_EQ(paris.offset_at(std::numeric_limits<std::int64_t>::min()), paris.offset_at(-377705023200));
  const ZoneId sydney = zone("Australia/Sydney");
  EXPECT_EQ(sydney.offset_at(253402207200 + 86400 * 200), sydney.offset_at(253402207200));
  EXPECT_EQ(sydney.offset_at(utc(2050, 1, 1)), 39600);
  EXPECT_EQ(sydney.offset_at(utc(2050, 7, 1)), 36000);
}

TEST(TemporalZone, ResolvesGapsAndFoldsOfWallClockReadings) {
  struct Case {
    const char* zone;
    std::int64_t local;
    LocalResolution expected;
  };
  const Case cases[] = {
      {"Europe/Paris", utc(2024, 3, 31, 2, 30), {Kind::Gap, 3600, 7200}},
      {"Europe/Paris", utc(2024, 10, 27, 2, 30), {Kind::Fold, 7200, 3600}},
      {"Europe/Paris", utc(2024, 10, 27, 3, 0), {Kind::Unique, 3600, 3600}},
      {"Europe/Paris", utc(2024, 3, 31, 3, 0), {Kind::Unique, 7200, 7200}},
      {"Europe/Paris", utc(2024, 3, 31, 2, 0), {Kind::Gap, 3600, 7200}},
      {"Europe/Paris", utc(2024, 3, 31, 1, 59), {Kind::Unique, 3600, 3600}},
      {"Europe/Paris", utc(2040, 3, 25, 2, 30), {Kind::Gap, 3600, 7200}},
      {"Europe/Paris", utc(2040, 10, 28, 2, 30), {Kind::Fold, 7200, 3600}},
      {"Europe/Paris", utc(2040, 7, 1, 12), {Kind::Unique, 7200, 7200}},
      // Past the tabulated years the rule itself answers.
      {"Europe/Paris", utc(2200, 3, 30, 2, 30), {Kind::Gap, 3600, 7200}},
      {"Europe/Paris", utc(2200, 10, 26, 2, 30), {Kind::Fold, 7200, 3600}},
      {"Europe/Paris", utc(9998, 3, 29, 2, 0), {Kind::Gap, 3600, 7200}},
      {"Europe/Paris", utc(9998, 10, 25, 2, 59), {Kind::Fold, 7200, 3600}},
      {"Europe/Paris", utc(9998, 10, 25, 3, 0), {Kind::Unique, 3600, 3600}},
      {"America/New_York", utc(2024, 3, 10, 2, 30), {Kind::Gap, -18000, -14400}},
      {"America/New_York", utc(2024, 11, 3, 1, 30), {Kind::Fold, -14400, -18000}},
      {"Australia/Sydney", utc(2045, 4, 2, 2, 30), {Kind::Fold, 39600, 36000}},
      {"Australia/Sydney", utc(2045, 10, 1, 2, 30), {Kind::Gap, 36000, 39600}},
      {"UTC", utc(2024, 3, 31, 2, 30), {Kind::Unique, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zone(c.zone).resolve_local(c.local), c.expected) << c.zone << " " << c.local;
  }
}

// Every zone agrees with the zone library on every listed transition from
// 1850 to the last one, on the offsets and on the wall-clock readings
// around each change.
TEST(TemporalZone, AgreesWithTheZoneLibraryOnEveryListedTransition) {
  using std::chrono::seconds;
  const std::int64_t from = utc(1850, 1, 1);
  const std::int64_t to = utc(2037, 12, 31);
  int changes = 0;
  for (const auto& name : ZoneRegistry::instance().names()) {
    const date::time_zone* lib = date::locate_zone(name);
    const ZoneId z = *ZoneId::lookup(name);
    date::sys_info info = lib->get_info(date::sys_seconds{seconds{from}});
    while (info.end.time_since_epoch().count() < to) {
      const std::int64_t at = info.end.time_since_epoch().count();
      const auto before = static_cast<std::int32_t>(info.offset.count());
      info = lib->get_info(info.end);
      const auto after = static_cast<std::int32_t>(info.offset.count());
      ASSERT_EQ(z.offset_at(at - 1), before) << name << " " << at;
      ASSERT_EQ(z.offset_at(at), after) << name << " " << at;
      if (before == after) continue;
      ++changes;
      for (std::int64_t delta : {-7200, -3601, -3600, -1800, -1, 0, 1, 1800, 3599, 3600, 7200}) {
        const std::int64_t local = at + before + delta;
        const date::local_info li = lib->get_info(date::local_seconds{seconds{local}});
        const LocalResolution r = z.resolve_local(local);
        const auto first = static_cast<std::int32_t>(li.first.offset.count());
        const auto second = static_cast<std::int32_t>(li.second.offset.count());
        switch (li.result) {
          case date::local_info::unique:
            ASSERT_EQ(r, (LocalResolution{Kind::Unique, first, first})) << name << " " << local;
            break;
          case date::local_info::nonexistent:
            ASSERT_EQ(r, (LocalResolution{Kind::Gap, first, second})) << name << " " << local;
            break;
          case date::local_info::ambiguous:
            ASSERT_EQ(r, (LocalResolution{Kind::Fold, first, second})) << name << " " << local;
            break;
        }
      }
    }
  }
  EXPECT_GT(changes, 20000);
}

// The rule at the end of each zone file reproduces the library's offsets for
// the years it also lists (2030 to 2037), which is what it is trusted for
// afterwards. Zones whose listed transitions go on past 2037 (changes the
// rule cannot express, such as Ramadan-based ones) are trusted to the rule
// only after the last of those and are skipped here. Whether a zone is one
// of them is read off its last listed transition, never off the offsets
// around some date: the listed dates move from one release of the zone data
// to the next (Casablanca's periods around mid-2038 began before 2038 in
// one release and after in another).
TEST(TemporalZone, FileRulesMatchTheListedYears) {
  using std::chrono::seconds;
  int with_dst = 0;
  int compared = 0;
  for (const auto& name : ZoneRegistry::instance().names()) {
    auto rule = ZoneRules::read_file_rule(name);
    ASSERT_TRUE(rule.has_value()) << name;
    with_dst += rule->has_dst() ? 1 : 0;
    const date::time_zone* lib = date::locate_zone(name);
    const std::int64_t listed_until =
        lib->get_info(date::sys_seconds{seconds{utc(9000, 1, 1)}}).begin.time_since_epoch().count();
    if (listed_until >= utc(2038, 1, 1)) continue;
    ++compared;
    // Only the years the zone's current rules already govern.
    const std::int64_t stable_from = utc(2030, 1, 1);
    for (std::int64_t t = stable_from; t < utc(2037, 12, 1); t += 86400 * 7) {
      ASSERT_EQ(rule->offset_at(t), lib->get_info(date::sys_seconds{seconds{t}}).offset.count())
          << name << " " << t;
    }
    date::sys_info info = lib->get_info(date::sys_seconds{seconds{stable_from}});
    while (info.end.time_since_epoch().count() < utc(2037, 12, 1)) {
      const std::int64_t at = info.end.time_since_epoch().count();
      ASSERT_EQ(rule->offset_at(at - 1), info.offset.count()) << name << " " << at;
      info = lib->get_info(info.end);
      ASSERT_EQ(rule->offset_at(at), info.offset.count()) << name << " " << at;
    }
  }
  EXPECT_GT(with_dst, 50);
  EXPECT_GT(compared, 500);
}

TEST(TemporalZone, PosixRules) {
  struct Case {
    const char* text;
    std::int64_t instant;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2041, 3, 31, 1) - 1, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2041, 3, 31, 1), 7200},
      {"<+0330>-3:30", utc(2050, 1, 1), 12600},
      {"UTC0", utc(2050, 1, 1), 0},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2041, 3, 10, 7), -14400},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2041, 3, 10, 7) - 1, -18000},
      {"EST5EDT", utc(2041, 7, 1), -14400},  // no rule given: the customary one
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2041, 7, 1), -3600},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2041, 1, 1), -7200},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2041, 1, 1), 39600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2041, 7, 1), 36000},
      {"IST-2IDT,M3.4.4/26,M10.5.0", utc(2041, 7, 1), 10800},
      // Daylight saving all year.
      {"EST5EDT,0/0,J365/25", utc(2041, 1, 1), -14400},
      {"EST5EDT,0/0,J365/25", utc(2041, 12, 31, 23), -14400},
      // J counts days without February 29, n counts them from 0 with it.
      {"XXX0YYY,J60/0,J300/0", utc(2040, 3, 1) - 1, 0},
      {"XXX0YYY,J60/0,J300/0", utc(2040, 3, 1), 3600},
      {"XXX0YYY,59/0,300/0", utc(2040, 2, 29) - 1, 0},
      {"XXX0YYY,59/0,300/0", utc(2040, 2, 29), 3600},
  };
  for (const auto& c : cases) {
    auto tz = PosixTz::parse(c.text);
    ASSERT_TRUE(tz.has_value()) << c.text;
    EXPECT_EQ(tz->offset_at(c.instant), c.offset) << c.text << " at " << c.instant;
  }
  for (const char* bad : {"", "C", "CET", "CET-", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0",
                          "<+03", "XXX-1YYY,J0,J365", "CET-1CEST,M3.5.0,M10.5.0/200",
                          "CET-1CEST,M3.5.0,M10.5.0x", "CET-25"}) {
    EXPECT_FALSE(PosixTz::parse(bad).has_value()) << bad;
  }
}

// The quick answer inside a year agrees with the changes of the surrounding
// years taken in time order.
TEST(TemporalZone, PosixRuleOffsetsMatchTheOrderedChanges) {
  const char* rules[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                         "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "IST-2IDT,M3.4.4/26,M10.5.0",
                         "EST5EDT,0/0,J365/25", "XXX0YYY,J60/0,J300/0", "<+13>-13<+14>,M9.5.0/3,M4.1.0/4",
                         "NZST-12NZDT,M9.5.0,M4.1.0/3", "XXX3YYY,M1.2.0/-100,M12.3.6/160"};
  for (const char* text : rules) {
    const PosixTz tz = *PosixTz::parse(text);
    auto reference = [&](std::int64_t t) {
      const std::int64_t year = civil_from_epoch_days(floor_div(t, 86400)).year;
      std::vector<PosixTz::Transition> all;
      for (std::int64_t y = year - 2; y <= year + 2; ++y) {
        PosixTz::Transition pair[2];
        all.insert(all.end(), pair, pair + tz.transitions_in_year(y, pair));
      }
      std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
      std::int32_t offset = all.front().offset;
      for (const auto& c : all) {
        if (c.at <= t) offset = c.offset;
      }
      return offset;
    };
    for (std::int64_t t = utc(2030, 1, 1); t < utc(2060, 1, 1); t += 3 * 3600 + 17) {
      ASSERT_EQ(tz.offset_at(t), reference(t)) << text << " " << t;
    }
  }
}

// From the last listed transition to 2101 the offsets come from a table built
// out of the file's rule; they must be the rule's own.
TEST(TemporalZone, RuleYearsAfterTheListedOnesMatchTheRule) {
  for (const auto& name : ZoneRegistry::instance().names()) {
    const ZoneId z = *ZoneId::lookup(name);
    const auto rule = ZoneRules::read_file_rule(name);
    const date::time_zone* lib = date::locate_zone(name);
    using std::chrono::seconds;
    const std::int64_t listed_until =
        lib->get_info(date::sys_seconds{seconds{utc(9000, 1, 1)}}).begin.time_since_epoch().count();
    for (std::int64_t t = std::max(listed_until + 1, utc(2038, 1, 1)); t < utc(2110, 1, 1);
         t += 86400 * 3 + 3607) {
      ASSERT_EQ(z.offset_at(t), rule->offset_at(t)) << name << " " << t;
    }
  }
}

TEST(TemporalZone, ConcurrentFirstUseLoadsEachZoneOnce) {
  const auto& names = ZoneRegistry::instance().names();
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  const std::int64_t t = utc(2045, 7, 1);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[(i * 7 + static_cast<std::size_t>(k)) % names.size()];
        auto z = ZoneId::lookup(name);
        if (!z || z->offset_at(t) != ZoneRegistry::instance().rules(z->id() - 1u).offset_at(t)) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zelk::store
