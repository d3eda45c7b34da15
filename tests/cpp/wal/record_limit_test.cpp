// Writes whose event the log could not hold: with the log's largest record
// lowered, every mutator that carries property values is refused exactly
// when the event's batch record would be longer than the largest record,
// before the graph changes, with the recorder neither poisoned nor holding
// anything; writes up to the limit are logged and read back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "log_harness.hpp"
#include "store/graph/graph.hpp"
#include "wal/codec/encode.hpp"
#include "wal/codec/split_creation.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::wal {
namespace {

using namespace testing;
using store::MutationEvent;
using store::PropertyMap;
using store::PropertyValue;

constexpr std::uint32_t kLimit = 400;
// A batch record of one event: framing, magic and count.
constexpr std::size_t kOneEventRecord = 37;

PropertyMap one(std::string key, PropertyValue value) {
  PropertyMap m;
  m.insert(store::intern(key), std::move(value));
  return m;
}

struct Write {
  const char* name;
  // Makes the write with value `v` on g (which holds nodes 0 and 1 and
  // relationship 0); the refusal, or nothing when made.
  std::function<std::optional<store::GraphWriteError>(store::InMemoryGraph&, const PropertyValue&)> run;
  // The event the write records.
  std::function<MutationEvent(const PropertyValue&)> event;
};

template <class T>
std::optional<store::GraphWriteError> refusal_of(const std::expected<T, store::GraphWriteError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::vector<Write> writes() {
  return {
      {"create node",
       [](auto& g, const auto& v) { return refusal_of(g.try_create_node({"Label"}, one("v", v))); },
       [](const auto& v) { return MutationEvent(MutationEvent::CreateNode{9, {"Label"}, one("v", v)}); }},
      {"create nodes",
       [](auto& g, const auto& v) {
         std::vector<PropertyMap> maps = {one("v", 1), one("v", v)};
         const std::vector<std::string> labels = {"Label"};
         return refusal_of(g.try_create_nodes(labels, maps));
       },
       [](const auto& v) { return MutationEvent(MutationEvent::CreateNode{9, {"Label"}, one("v", v)}); }},
      {"create relationship",
       [](auto& g, const auto& v) { return refusal_of(g.create_relationship(0, 1, "TYPE", one("v", v))); },
       [](const auto& v) { return MutationEvent(MutationEvent::CreateRelationship{9, 0, 1, "TYPE", one("v", v)}); }},
      {"create relationships",
       [](auto& g, const auto& v) {
         std::vector<store::RelationshipRecord> records(2);
         records[0] = {0, 1, 0, {}, one("v", 1)};
         records[1] = {0, 0, 1, {}, one("v", v)};
         return refusal_of(g.try_create_relationships("TYPE", records));
       },
       [](const auto& v) { return MutationEvent(MutationEvent::CreateRelationship{9, 0, 1, "TYPE", one("v", v)}); }},
      {"set node property",
       [](auto& g, const auto& v) { return refusal_of(g.set_node_property(0, "key", v)); },
       [](const auto& v) { return MutationEvent(MutationEvent::SetNodeProperty{0, store::intern("key"), v}); }},
      {"set relationship property",
       [](auto& g, const auto& v) { return refusal_of(g.set_relationship_property(0, "key", v)); },
       [](const auto& v) {
         return MutationEvent(MutationEvent::SetRelationshipProperty{0, store::intern("key"), v});
       }},
  };
}

// A string value, and a list holding a string and a map, of about n bytes.
std::vector<PropertyValue> values_of(std::size_t n) {
  return {PropertyValue(std::string(n, 'x')),
          PropertyValue(store::PropertyList{PropertyValue(std::string(n / 2, 'y')),
                                            PropertyValue(PropertyValue::Map{{"k", std::string(n / 2, 'z')}})})};
}

TEST(WalRecordLimit, WritesAreRefusedExactlyPastTheLargestRecordAndChangeNothing) {
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.batch_record_limit = kLimit;
  auto wal = open_ok(config).wal;
  auto recorder = std::make_shared<WalRecorder>(wal);
  store::InMemoryGraph g;
  ASSERT_TRUE(g.try_create_node({"A"}, {}));
  ASSERT_TRUE(g.try_create_node({"B"}, {}));
  ASSERT_TRUE(g.create_relationship(0, 1, "R", {}));
  g.set_mutation_recorder(recorder);
  std::size_t logged = 0;
  for (const Write& write : writes()) {
    std::size_t fitted = 0;
    std::size_t refused = 0;
    for (std::size_t n = 250; n <= 380; ++n) {
      for (const PropertyValue& value : values_of(n)) {
        SCOPED_TRACE(std::string(write.name) + " of about " + std::to_string(n) + " bytes");
        std::size_t size = 0;
        ASSERT_TRUE(codec::size_event(write.event(value), size));
        const bool fits = size + kOneEventRecord <= kLimit;
        const std::uint64_t nodes = g.node_count();
        const std::uint64_t rels = g.relationship_count();
        const std::uint64_t next_node = g.next_node_id();
        ASSERT_TRUE(recorder->arm());
        auto refusal = write.run(g, value);
        if (fits) {
          ASSERT_FALSE(refusal) << refusal->message;
          auto committed = recorder->commit();
          ASSERT_TRUE(committed) << committed.error().display();
          ++logged;
          ++fitted;
          continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, store::GraphWriteError::Kind::EventTooLarge);
        EXPECT_EQ(refusal->message, "log record of " + std::to_string(size + kOneEventRecord) +
                                        " bytes for this write exceeds the largest record the log can hold (" +
                                        std::to_string(kLimit) + " bytes)");
        EXPECT_EQ(g.node_count(), nodes);
        EXPECT_EQ(g.relationship_count(), rels);
        EXPECT_EQ(g.next_node_id(), next_node);
        auto aborted = recorder->abort();
        ASSERT_TRUE(aborted);
        EXPECT_FALSE(*aborted) << "the refused write recorded an event";
        EXPECT_FALSE(recorder->poisoned_reason());
        ++refused;
      }
    }
    EXPECT_GT(fitted, 0u) << write.name;
    EXPECT_GT(refused, 0u) << write.name;
  }
  g.set_mutation_recorder(nullptr);
  recorder.reset();
  wal.reset();
  // Every logged write reads back; nothing refused is there.
  auto reopened = open_ok(config);
  std::size_t creates_and_sets = 0;
  for (const MutationEvent& event : reopened.outcome.events) {
    if (event.kind() != MutationEvent::Kind::Clear) ++creates_and_sets;
  }
  EXPECT_GE(creates_and_sets, logged);
}

TEST(WalRecordLimit, EventMeasureIsTheLogEncoding) {
  // The graph's measure of the events it checks is the log's own size of
  // them, byte for byte.
  const std::vector<std::string> labels = {"A", "Bee"};
  const PropertyMap props = one("key", PropertyValue(store::PropertyList{1, "two", PropertyValue::Map{{"m", 3.5}}}));
  const PropertyValue value("text");
  const PropertyMap none;
  const std::pair<store::EventParts, MutationEvent> cases[] = {
      {store::EventParts::node(labels, props), MutationEvent::CreateNode{1, labels, props}},
      {store::EventParts::node({}, none), MutationEvent::CreateNode{1, {}, {}}},
      {store::EventParts::relationship("TYPE", props), MutationEvent::CreateRelationship{1, 2, 3, "TYPE", props}},
      {store::EventParts::property("key", value), MutationEvent::SetNodeProperty{1, store::intern("key"), value}},
  };
  for (const auto& [parts, event] : cases) {
    std::size_t size = 0;
    ASSERT_TRUE(codec::size_event(event, size));
    EXPECT_EQ(store::event_bytes(parts), size) << store::kind_name(event.kind());
  }
}

// The parts a creation is handed on as, with the size each one encodes to.
std::vector<std::pair<MutationEvent, std::size_t>> parts_of(MutationEvent created, std::size_t largest) {
  std::vector<std::pair<MutationEvent, std::size_t>> out;
  auto r = codec::each_creation_part(std::move(created), largest, [&](const MutationEvent& e) -> WalResult<void> {
    std::size_t bytes = 0;
    EXPECT_TRUE(codec::size_event(e, bytes));
    out.emplace_back(e, bytes);
    return {};
  });
  EXPECT_TRUE(r);
  return out;
}

// A creation that fits is one event; one that does not is the creation with
// the properties that fit, in key order, then one property write per other
// property, in key order: each part fits unless a single value does not.
TEST(WalRecordLimit, ACreationTooLongForOneEventIsHandedOnAsTheWritesThatMakeIt) {
  const std::size_t largest = 300;
  auto props = [](std::initializer_list<std::pair<const char*, std::size_t>> sizes) {
    PropertyMap m;
    for (auto [key, n] : sizes) m.insert(store::intern(key), PropertyValue(std::string(n, *key)));
    return m;
  };
  const auto small = MutationEvent::CreateNode{7, {"L"}, props({{"a", 10}, {"b", 20}})};
  EXPECT_EQ(parts_of(small, largest), (std::vector<std::pair<MutationEvent, std::size_t>>{
                                          {small, parts_of(small, SIZE_MAX)[0].second}}));

  // "c" does not fit beside "a" and "b"; "d", after it, does.
  auto parts = parts_of(MutationEvent::CreateNode{7, {"L"}, props({{"a", 200}, {"b", 5}, {"c", 150}, {"d", 5}})},
                        largest);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first,
            MutationEvent(MutationEvent::CreateNode{7, {"L"}, props({{"a", 200}, {"b", 5}, {"d", 5}})}));
  EXPECT_EQ(parts[0].second, largest - 2);
  EXPECT_EQ(parts[1].first,
            MutationEvent(MutationEvent::SetNodeProperty{7, store::intern("c"), PropertyValue(std::string(150, 'c'))}));

  parts = parts_of(MutationEvent::CreateRelationship{3, 1, 2, "R", props({{"p", 200}, {"q", 200}, {"z", 400}})},
                   largest);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first, MutationEvent(MutationEvent::CreateRelationship{3, 1, 2, "R", props({{"p", 200}})}));
  EXPECT_EQ(parts[1].first, MutationEvent(MutationEvent::SetRelationshipProperty{
                                3, store::intern("q"), PropertyValue(std::string(200, 'q'))}));
  EXPECT_EQ(parts[2].first, MutationEvent(MutationEvent::SetRelationshipProperty{
                                3, store::intern("z"), PropertyValue(std::string(400, 'z'))}));
  EXPECT_LE(parts[0].second, largest);
  EXPECT_LE(parts[1].second, largest);
  EXPECT_GT(parts[2].second, largest) << "a single value too long stays one event, for the log to refuse";
}

}  // namespace
}  // namespace zelk::wal
