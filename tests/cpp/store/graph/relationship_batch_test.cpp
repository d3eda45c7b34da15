// Relationships made in one batch: the same graph and events as made one by
// one, and a refused batch that changes nothing.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::props;
using testing::RecordingRecorder;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Observed {
  InMemoryGraph g;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  Observed() {
    g.set_mutation_recorder(recorder);
    g.ensure_relationship_property_index("since");
    for (int i = 0; i < 40; ++i) g.try_create_node({"P"}, props({{"id", i}}));
    g.create_relationship(1, 2, "KNOWS", props({{"since", 1}}));
    g.delete_node(39);
    recorder->events.clear();
  }
};

std::vector<RelationshipRecord> wanted(int count) {
  std::vector<RelationshipRecord> out;
  for (int i = 0; i < count; ++i) {
    // Repeated ends and self loops, so that lists grow past their inline room.
    const std::uint64_t src = static_cast<std::uint64_t>((i * 7) % 5);
    const std::uint64_t dst = static_cast<std::uint64_t>((i * 13) % 38);
    PropertyMap p = i % 3 == 0 ? PropertyMap{} : props({{"since", 1990 + i % 30}, {"n", "x"}});
    out.push_back({0, src, dst, Name(), std::move(p)});
  }
  return out;
}

TEST(RelationshipBatch, MakesWhatOneByOneMakes) {
  for (int count : {0, 1, 17, 300}) {
    SCOPED_TRACE(count);
    Observed batch;
    Observed single;
    std::vector<RelationshipRecord> records = wanted(count);
    for (const RelationshipRecord& r : records) {
      ASSERT_TRUE(single.g.create_relationship(r.src, r.dst, " KNOWS ", r.properties));
    }
    auto first = batch.g.try_create_relationships(" KNOWS ", records);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(dump(batch.g), dump(single.g));
    EXPECT_EQ(batch.recorder->events, single.recorder->events);
    EXPECT_EQ(batch.g.next_relationship_id(), single.g.next_relationship_id());
  }
}

TEST(RelationshipBatch, RefusalAnywhereChangesNothing) {
  struct Case {
    const char* what;
    std::size_t at;  // the record made bad (past the end: none)
    std::uint64_t missing_end;
    const char* type;
    std::uint64_t next_id;
    GraphWriteError::Kind kind;
  };
  const std::uint64_t absurd = std::uint64_t{1} << 50;
  const Case cases[] = {
      {"missing source, first", 0, 99, "KNOWS", 0, GraphWriteError::Kind::MissingEndNode},
      {"deleted end, last", 49, 39, "KNOWS", 0, GraphWriteError::Kind::MissingEndNode},
      {"too deep, middle", 25, kMax, "KNOWS", 0, GraphWriteError::Kind::ValueTooDeep},
      {"blank type", 50, kMax, " \t", 0, GraphWriteError::Kind::EmptyType},
      {"ids exhausted", 50, kMax, "KNOWS", kMax - 10, GraphWriteError::Kind::IdsExhausted},
      {"slots cannot grow", 50, kMax, "KNOWS", absurd, GraphWriteError::Kind::NoRoom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Observed o;
    if (c.next_id != 0) o.g.raise_next_relationship_id(c.next_id);
    std::vector<RelationshipRecord> records = wanted(50);
    if (c.at < records.size()) {
      if (c.missing_end != kMax) {
        (c.at == 0 ? records[c.at].src : records[c.at].dst) = c.missing_end;
      } else {
        PropertyValue deep(1);
        for (std::size_t i = 0; i <= kMaxValueNesting; ++i) deep = PropertyValue(PropertyValue::List{std::move(deep)});
        records[c.at].properties = props({{"deep", deep}});
      }
    }
    const std::string before = dump(o.g);
    const std::uint64_t next = o.g.next_relationship_id();
    auto first = o.g.try_create_relationships(c.type, records);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, c.kind);
    EXPECT_EQ(dump(o.g), before);
    EXPECT_EQ(o.g.next_relationship_id(), next);
    EXPECT_TRUE(o.recorder->events.empty());
    // What a single relationship would be refused for, told beforehand.
    if (c.kind == GraphWriteError::Kind::EmptyType || c.kind == GraphWriteError::Kind::ValueTooDeep) {
      auto told = o.g.relationship_refusal(c.type, records[std::min<std::size_t>(c.at, 49)].properties);
      ASSERT_TRUE(told);
      EXPECT_EQ(told->kind, c.kind);
    }
  }
}

TEST(RelationshipBatch, ReadySlotFollowsTheIdCounter) {
  InMemoryGraph g;
  EXPECT_TRUE(g.ready_relationship_slot(0));
  EXPECT_TRUE(g.ready_relationship_slot(1000));
  EXPECT_FALSE(g.relationship_refusal("T", props({{"a", 1}})));
  g.raise_next_relationship_id(kMax - 2);
  EXPECT_TRUE(g.relationship_refusal("T", {}) == std::nullopt);
  EXPECT_FALSE(g.ready_relationship_slot(2));
  EXPECT_FALSE(g.ready_relationship_slot(kMax));
}

}  // namespace
}  // namespace zelk::store
