// A large relationship batch is checked in runs side by side: whichever
// runs hold refused records, the batch must be refused for its first
// refused record, as the checks of one record after another find it, and
// change nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::props;
using testing::RecordingRecorder;

constexpr std::uint64_t kNodes = 200;
// Also the modulus for the generated ends, which therefore lie in 0 to 149 and never hit the
// deleted node by chance.
constexpr std::uint64_t kDeleted = 150;
constexpr std::uint64_t kAbsent = 1'000'000;  // past every node slot

enum class Bad { Source, Target, Both, Deep };

// Spoils the record at index at. Several may name the same record.
struct Planted {
  std::size_t at;
  Bad bad;
};

// The loop runs up to and including the limit, which puts kMaxValueNesting + 1 lists around the 1.
PropertyMap too_deep_map() {
  PropertyValue deep(1);
  for (std::size_t i = 0; i <= kMaxValueNesting; ++i) deep = PropertyValue(PropertyValue::List{std::move(deep)});
  return props({{"deep", deep}});
}

TEST(RelationshipBatchRefusal, FirstRefusedRecordWhicheverRunsHoldThem) {
  // 70,000 records: several runs of at least 16,384 records each.
  constexpr std::size_t kCount = 70'000;
  struct Case {
    const char* what;
    std::vector<Planted> planted;
    GraphWriteError::Kind kind;
    // Left empty for too-deep cases, where only the kind of the error is checked.
    std::string message;  // for a missing end
  };
  const std::string absent = std::to_string(kAbsent);
  const std::string deleted = std::to_string(kDeleted);
  const Case cases[] = {
      {"one missing target, late", {{69'999, Bad::Target}}, GraphWriteError::Kind::MissingEndNode,
       "target node " + absent + " does not exist"},
      {"a later run's refusal is not the first", {{50'000, Bad::Source}, {20'000, Bad::Target}},
       GraphWriteError::Kind::MissingEndNode, "target node " + absent + " does not exist"},
      {"both ends missing: the source first", {{40'000, Bad::Both}}, GraphWriteError::Kind::MissingEndNode,
       "source node " + absent + " does not exist"},
      {"either side of a run's edge", {{17'500, Bad::Source}, {17'499, Bad::Deep}},
       GraphWriteError::Kind::ValueTooDeep, ""},
      {"too deep before a missing end", {{30'000, Bad::Deep}, {30'001, Bad::Source}},
       GraphWriteError::Kind::ValueTooDeep, ""},
      {"a missing end before too deep", {{30'000, Bad::Target}, {30'001, Bad::Deep}},
       GraphWriteError::Kind::MissingEndNode, "target node " + absent + " does not exist"},
      {"a missing end and too deep in one record", {{0, Bad::Deep}, {0, Bad::Source}},
       GraphWriteError::Kind::MissingEndNode, "source node " + absent + " does not exist"},
      {"a deleted end in the first run", {{3, Bad::Target}, {60'000, Bad::Source}},
       GraphWriteError::Kind::MissingEndNode, "target node " + deleted + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryGraph g;
    auto recorder = std::make_shared<RecordingRecorder>();
    g.set_mutation_recorder(recorder);
    for (std::uint64_t i = 0; i < kNodes; ++i) g.try_create_node({"P"}, props({{"id", static_cast<std::int64_t>(i)}}));
    // Gives the graph a relationship of the batch's own type to begin with, so the comparison
    // afterwards is not against a graph without any.
    g.create_relationship(1, 2, "KNOWS", props({{"since", 1}}));
    g.delete_node(kDeleted);
    recorder->events.clear();
    std::vector<RelationshipRecord> records;
    for (std::size_t i = 0; i < kCount; ++i) {
      // Both ends are existing nodes: record 100 runs from 700 % 150 = 100 to 1301 % 150 = 101.
      const std::uint64_t src = (i * 7) % kDeleted;
      const std::uint64_t dst = (i * 13 + 1) % kDeleted;
      records.push_back({0, src, dst, Name(), props({{"since", static_cast<std::int64_t>(i % 50)}})});
    }
    for (const Planted& p : c.planted) {
      RelationshipRecord& r = records[p.at];
      // Index 3, used by the deleted-end case alone, points at the deleted node; the others point
      // past every slot.
      const std::uint64_t missing = p.at == 3 ? kDeleted : kAbsent;
      switch (p.bad) {
        case Bad::Source: r.src = missing; break;
        case Bad::Target: r.dst = missing; break;
        case Bad::Both: r.src = r.dst = missing; break;
        // Touches only the properties, so a missing end planted in the same record stays in place
        // beside it.
        case Bad::Deep: r.properties = too_deep_map(); break;
      }
    }
    const std::string before = dump(g);
    const std::uint64_t next = g.next_relationship_id();
    auto first = g.try_create_relationships("KNOWS", records);
    // Must be an ASSERT, because the lines below read the error, which exists only if the batch
    // was refused.
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(first.error().message, c.message);
    }
    EXPECT_EQ(dump(g), before);
    // A refused batch must not use up relationship ids either.
    EXPECT_EQ(g.next_relationship_id(), next);
    EXPECT_TRUE(recorder->events.empty());
  }
}

}  // namespace
}  // namespace zelk::store
