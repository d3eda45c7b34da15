// Relationships made in one batch: the same graph and events as made one by
// one, and a refused batch that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "store/graph/adjacency_batch.hpp"
#include "store/graph/graph_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::props;
using testing::RecordingRecorder;
using testing::same_lines;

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

// Every relationship's record bytes and both adjacency lists of every node
// byte for byte with their capacity: what a reader cannot see through the
// dump, but memory and later appends depend on.
std::string stored_bytes(const InMemoryGraph& g) {
  std::string out;
  for (std::uint64_t id = 0; id < g.next_relationship_id(); ++id) {
    if (const Blob* blob = g.rel_blob(id)) {
      out += "r" + std::to_string(id) + ":";
      for (std::uint8_t b : blob->bytes()) out += std::to_string(b) + ",";
      out += "\n";
    }
  }
  for (std::uint64_t id = 0; id < g.next_node_id(); ++id) {
    for (AdjacencySide side : {AdjacencySide::Outgoing, AdjacencySide::Incoming}) {
      const AdjList* list = g.adjacency(id, side);
      if (list == nullptr) continue;
      out += "n" + std::to_string(id) + (side == AdjacencySide::Outgoing ? "o" : "i") +
             (list->on_heap() ? " heap " : " inline ") + std::to_string(list->capacity()) +
             (list->fixed_header() ? " fixed " + std::to_string(*list->fixed_header()) : std::string()) + ":";
      for (std::uint8_t b : list->bytes()) out += std::to_string(b) + ",";
      out += "\n";
    }
  }
  return out;
}

// Large batches fill the outgoing lists, the incoming lists and the rest
// side by side, each side's lists split by node over several tasks when
// the batch is large enough; each list must end as making the
// relationships one by one leaves it. The graphs: 3,000 nodes, or enough
// for the appends to be split (lists in several groups of the list store,
// so that the parts cross groups' edges), some lists already filled before the batch (inline, and on
// the heap), a hub on both sides, self loops, pairs repeated, nodes on
// either side of a chunk's and a group's edge, lists that cross the inline
// room and several size classes and pass the pooled buffer sizes, a second
// type, and a copy of the graph taken before the batch, which must keep
// what it held.
TEST(RelationshipBatch, LargeBatchesMakeWhatOneByOneMakes) {
  // Enough nodes for a side's appends to be split (given the threads).
  constexpr std::uint64_t kSplitNodes = kMinAdjacencyPartLists + 5000;
  struct Case {
    const char* what;
    std::size_t count;
    const char* type;
    bool copy_first;
    std::uint64_t nodes = 3000;
    bool slots_first = false;  // the batch's slots grown before the copy
  };
  const Case cases[] = {
      {"just under the side-by-side size", 2047, "KNOWS", false},
      {"the side-by-side size", 2048, "KNOWS", false},
      {"large", 20000, "KNOWS", false},
      {"large, after a copy", 20000, "KNOWS", true},
      {"large, after a copy sharing the batch's grown slots", 20000, "KNOWS", true, 3000, true},
      {"a second type", 6000, "LIKES", false},
      {"a second type, after a copy", 6000, "LIKES", true},
      {"split by node, across groups", 40000, "KNOWS", false, kSplitNodes},
      {"split by node, across groups, after a copy", 40000, "KNOWS", true, kSplitNodes},
  };
  auto build = [&](InMemoryGraph& g, const std::shared_ptr<RecordingRecorder>& recorder, std::uint64_t kNodes) {
    g.set_mutation_recorder(recorder);
    g.ensure_relationship_property_index("since");
    for (std::uint64_t i = 0; i < kNodes; ++i) g.try_create_node({"P"}, props({{"id", static_cast<std::int64_t>(i)}}));
    // Lists filled beforehand: one entry (inline) at every 3rd node, a few
    // (on the heap) at every 7th, many at node 5.
    for (std::uint64_t i = 0; i < kNodes; i += 3) g.create_relationship(i, (i * 31) % kNodes, "KNOWS", {});
    for (std::uint64_t i = 0; i < kNodes; i += 7) {
      for (int k = 0; k < 4; ++k) g.create_relationship(i, (i + 11 * k) % kNodes, "KNOWS", props({{"since", k}}));
    }
    for (int k = 0; k < 200; ++k) g.create_relationship(5, static_cast<std::uint64_t>(k), "KNOWS", {});
    g.delete_node(kNodes - 1);
    recorder->events.clear();
  };
  auto wanted_large = [&](std::size_t count, std::uint64_t kNodes) {
    std::vector<RelationshipRecord> out;
    std::uint64_t state = 12345;
    auto next = [&] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % (kNodes - 1);
    };
    // Nodes on either side of a chunk's edge (512 lists) and, in the larger
    // graph, of groups' edges (65,536 lists).
    const std::uint64_t edges[] = {511, 512, 1023, 1024, 65535, 65536, 131071, 131072, 262143, 262144};
    const std::size_t edge_count = kNodes > 262145 ? 10 : 4;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t src = next();
      std::uint64_t dst = next();
      switch (i % 10) {
        case 0: src = 0; break;                 // hub, outgoing
        case 1: dst = 1; break;                 // hub, incoming
        case 2: dst = src; break;               // self loop
        case 3: src = 17; dst = 23; break;      // a pair repeated
        case 4: src = 5; break;                 // a list filled before
        case 5: src = edges[(i / 10) % edge_count]; break;
        case 6: dst = edges[(i / 10 + 1) % edge_count]; break;
        default: break;
      }
      PropertyMap p = i % 4 == 0 ? PropertyMap{} : props({{"since", static_cast<std::int64_t>(1990 + i % 30)}});
      out.push_back({0, src, dst, Name(), std::move(p)});
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryGraph batch;
    InMemoryGraph single;
    auto batch_events = std::make_shared<RecordingRecorder>();
    auto single_events = std::make_shared<RecordingRecorder>();
    build(batch, batch_events, c.nodes);
    build(single, single_events, c.nodes);
    if (c.slots_first) {
      ASSERT_TRUE(batch.ready_relationship_slot(c.count - 1));
      ASSERT_TRUE(single.ready_relationship_slot(c.count - 1));
    }
    std::optional<InMemoryGraph> copy;
    std::string copy_before;
    std::string copy_bytes_before;
    if (c.copy_first) {
      copy = batch.clone();
      copy_before = dump(*copy);
      copy_bytes_before = stored_bytes(*copy);
    }
    std::vector<RelationshipRecord> records = wanted_large(c.count, c.nodes);
    for (const RelationshipRecord& r : records) {
      ASSERT_TRUE(single.create_relationship(r.src, r.dst, c.type, r.properties));
    }
    const std::uint64_t next = batch.next_relationship_id();
    auto first = batch.try_create_relationships(c.type, records);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, next);
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].id, next + i);
    EXPECT_TRUE(same_lines(dump(batch), dump(single)));
    EXPECT_TRUE(same_lines(stored_bytes(batch), stored_bytes(single)));
    EXPECT_EQ(batch_events->events, single_events->events);
    EXPECT_EQ(batch.next_relationship_id(), single.next_relationship_id());
    if (copy) {
      EXPECT_TRUE(same_lines(dump(*copy), copy_before));
      EXPECT_TRUE(same_lines(stored_bytes(*copy), copy_bytes_before));
    }
  }
}

// Large batches encode their records with the type's id and each key's id
// looked up once per batch, plain values written straight into the record
// block: the record bytes, the ids keys new to the dictionary get (keys met
// first mid-batch, more distinct keys than are kept at once), the
// statistics and the events must be what making them one by one gives,
// for every kind of value and for records with many keys.
TEST(RelationshipBatch, LargeBatchesEncodeEveryValueAsOneByOne) {
  constexpr std::uint64_t kNodes = 400;
  const std::string long_text(300, 'q');  // a length of two varint bytes
  const std::vector<PropertyMap> shapes = {
      {},
      props({{"since", 2001}}),
      props({{"since", -1}, {"w", 0.25}, {"ok", true}}),
      props({{"big", std::numeric_limits<std::int64_t>::max()}, {"small", std::numeric_limits<std::int64_t>::min()}}),
      props({{"none", PropertyValue()}, {"no", false}, {"s", ""}, {"t", long_text}, {"u", "h\xc3\xa9"}}),
      props({{"since", 7}, {"list", PropertyValue::List{1, "a", 2.5}}}),
      props({{"map", PropertyValue::Map{{"k", 1}}}, {"since", 8}}),
      props({{"date", ZelkDate{2012, 3, 4}}, {"w", -0.0}}),
  };
  auto many_keys = [](std::size_t i) {
    // 20 keys on one record (more than are written straight), and keys
    // new to the dictionary well into the batch, more than 16 in all.
    PropertyMap p;
    const std::size_t n = i % 2 == 0 ? 20 : 1;
    for (std::size_t k = 0; k < n; ++k) {
      p.insert(intern("k" + std::to_string((i / 2 + k) % 40)), PropertyValue(static_cast<std::int64_t>(i * k)));
    }
    return p;
  };
  auto records_for = [&](std::size_t count, std::size_t shift) {
    std::vector<RelationshipRecord> out;
    for (std::size_t i = 0; i < count; ++i) {
      PropertyMap p = i > 1000 && i % 97 == 0 ? many_keys(i) : shapes[(i + shift) % shapes.size()];
      out.push_back({0, (i * 7) % kNodes, (i * 13 + 5) % kNodes, Name(), std::move(p)});
    }
    return out;
  };
  auto build = [&](InMemoryGraph& g, const std::shared_ptr<RecordingRecorder>& recorder, bool recorded) {
    if (recorded) g.set_mutation_recorder(recorder);
    // Secondary indexes on the batch's type (and one on another type), and
    // an equality index, each kept up to date beside the records.
    testing::create_index(g, testing::index_request(StoredIndexKind::Range, "KNOWS", {"since"}, std::nullopt,
                                                    StoredIndexEntity::Relationship));
    testing::create_index(g, testing::index_request(StoredIndexKind::Text, "KNOWS", {"s"}, std::nullopt,
                                                    StoredIndexEntity::Relationship));
    testing::create_index(g, testing::index_request(StoredIndexKind::Range, "OTHER", {"w"}, std::nullopt,
                                                    StoredIndexEntity::Relationship));
    g.ensure_relationship_property_index("w");
    for (std::uint64_t i = 0; i < kNodes; ++i) g.try_create_node({"P"}, props({{"id", static_cast<std::int64_t>(i)}}));
    g.create_relationship(0, 1, "OTHER", props({{"w", 1.0}}));
    recorder->events.clear();
  };
  // With events and without (the batch then frees each record's
  // properties as soon as its run is made); runs of records of 1,024 end
  // inside and at the batch's end. Longer batches too, run in an arena of
  // 8 threads (so that the list tasks run beside this thread on any
  // machine), whose first record has no keys or some, keys new to the
  // dictionary being met first well into the batch either way.
  struct Case {
    std::size_t count;
    bool recorded;
    std::size_t shift;  // the shape of the first record
  };
  for (const Case& c : {Case{2048, true, 0}, Case{5000, true, 0}, Case{3071, false, 0}, Case{5000, false, 0},
                        Case{8192, true, 0}, Case{20000, false, 0}, Case{9000, true, 1}, Case{20000, false, 2},
                        Case{20000, true, 5}}) {
    const auto [count, recorded, shift] = c;
    SCOPED_TRACE(count);
    SCOPED_TRACE(recorded);
    SCOPED_TRACE(shift);
    InMemoryGraph batch;
    InMemoryGraph single;
    auto batch_events = std::make_shared<RecordingRecorder>();
    auto single_events = std::make_shared<RecordingRecorder>();
    build(batch, batch_events, recorded);
    build(single, single_events, recorded);
    std::vector<RelationshipRecord> records = records_for(count, shift);
    for (const RelationshipRecord& r : records) {
      ASSERT_TRUE(single.create_relationship(r.src, r.dst, "KNOWS", r.properties));
    }
    tbb::task_arena arena(8);
    bool made = false;
    arena.execute([&] { made = batch.try_create_relationships("KNOWS", records).has_value(); });
    ASSERT_TRUE(made);
    // With a recorder the events take every record's properties; without
    // one they stay in the records, for the caller to free.
    const std::vector<RelationshipRecord> given = records_for(count, shift);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (recorded) {
        ASSERT_TRUE(records[i].properties.empty());
      } else {
        ASSERT_EQ(records[i].properties, given[i].properties);
      }
    }
    EXPECT_EQ(dump(batch), dump(single));
    EXPECT_EQ(stored_bytes(batch), stored_bytes(single));
    EXPECT_EQ(batch_events->events, single_events->events);
    auto names = [](const NameDict& dict) {
      std::vector<std::string> out;
      for (Name n : dict.names()) out.emplace_back(n.view());
      return out;
    };
    EXPECT_EQ(names(batch.property_key_names()), names(single.property_key_names()));
    EXPECT_EQ(names(batch.relationship_type_names()), names(single.relationship_type_names()));
    EXPECT_EQ(batch.relationship_distinct().estimates(), single.relationship_distinct().estimates());
    const PropertyValue lo(std::int64_t{0});
    const PropertyValue hi(std::int64_t{2001});
    EXPECT_EQ(batch.relationship_range_candidates("KNOWS", "since", nullptr, nullptr),
              single.relationship_range_candidates("KNOWS", "since", nullptr, nullptr));
    EXPECT_EQ(batch.relationship_range_candidates("KNOWS", "since", &lo, &hi),
              single.relationship_range_candidates("KNOWS", "since", &lo, &hi));
    EXPECT_EQ(batch.relationship_text_candidates("KNOWS", "s", "q"),
              single.relationship_text_candidates("KNOWS", "s", "q"));
    const auto some = batch.relationship_range_candidates("KNOWS", "since", &lo, &hi);
    ASSERT_TRUE(some.has_value());
    EXPECT_FALSE(some->empty());
    for (const auto& [type, key, estimate] : single.relationship_distinct().estimates()) {
      const DistinctSketch* a = batch.relationship_distinct().sketch(type.view(), key.view());
      const DistinctSketch* b = single.relationship_distinct().sketch(type.view(), key.view());
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_EQ(a->total(), b->total()) << key.view();
    }
  }
}

// Batches in turn as a load makes them while every earlier version of the
// graph is still held (a statement's copy appends into list buffers the
// versions before it share), with a second copy of each version taking a
// batch of its own first, then kept (two statements from one version) or
// dropped (a rolled-back statement): each kept graph still reads what it
// held, byte for byte (the lists of the nodes at the ends of many records
// included, whose buffers are too large for the block pool), and the graph
// ends as making the relationships one by one leaves it.
TEST(RelationshipBatch, BatchesInTurnBesideHeldAndDroppedVersions) {
  constexpr std::uint64_t kNodes = 3000;
  enum class Sibling { None, Kept, Dropped };
  struct Case {
    const char* what;
    Sibling sibling;
  };
  const Case cases[] = {
      {"every version held", Sibling::None},
      {"with a second copy of each version kept", Sibling::Kept},
      {"with a second copy of each version dropped", Sibling::Dropped},
  };
  // Node 11 starts, and node 13 ends, one record in `hub_every`.
  auto records_for = [&](std::uint64_t seed, std::size_t count, std::size_t hub_every) {
    std::vector<RelationshipRecord> out;
    std::uint64_t state = seed;
    auto next = [&] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % kNodes;
    };
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t src = i % hub_every == 0 ? 11 : next();
      const std::uint64_t dst = i % hub_every == hub_every / 2 ? 13 : i % 9 == 0 ? src : next();
      out.push_back({0, src, dst, Name(), props({{"since", static_cast<std::int64_t>(i % 50)}})});
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryGraph batch;
    InMemoryGraph single;
    for (InMemoryGraph* g : {&batch, &single}) {
      for (std::uint64_t i = 0; i < kNodes; ++i) g->try_create_node({"P"}, props({{"id", static_cast<std::int64_t>(i)}}));
    }
    std::vector<InMemoryGraph> held;  // earlier versions, and second copies kept
    std::vector<std::string> held_bytes;
    for (std::uint64_t round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      // The first batch makes the two nodes' lists too large for the block
      // pool's buffers; the later ones add fewer entries than those buffers
      // have room for, so versions keep appending into the buffers they
      // share.
      const std::size_t hub_every = round == 0 ? 14 : 400;
      held.push_back(batch.clone());
      held_bytes.push_back(stored_bytes(held.back()));
      if (c.sibling != Sibling::None) {
        InMemoryGraph sibling = batch.clone();
        std::vector<RelationshipRecord> other = records_for(1000 + round, 4000, hub_every);
        ASSERT_TRUE(sibling.try_create_relationships("KNOWS", other));
        if (c.sibling == Sibling::Kept) {
          held_bytes.push_back(stored_bytes(sibling));
          held.push_back(std::move(sibling));
        }
      }
      std::vector<RelationshipRecord> records = records_for(round + 1, 4000, hub_every);
      for (const RelationshipRecord& r : records) {
        ASSERT_TRUE(single.create_relationship(r.src, r.dst, "KNOWS", r.properties));
      }
      ASSERT_TRUE(batch.try_create_relationships("KNOWS", records));
      for (std::size_t v = 0; v < held.size(); ++v) {
        ASSERT_TRUE(same_lines(stored_bytes(held[v]), held_bytes[v])) << "held graph " << v;
      }
    }
    EXPECT_TRUE(same_lines(dump(batch), dump(single)));
    EXPECT_TRUE(same_lines(stored_bytes(batch), stored_bytes(single)));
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
      // Ends far past every slot, read ahead by the records before them.
      {"absurd target, middle", 40, absurd, "KNOWS", 0, GraphWriteError::Kind::MissingEndNode},
      {"absurd target, last", 49, absurd, "KNOWS", 0, GraphWriteError::Kind::MissingEndNode},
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
    if (c.kind == GraphWriteError::Kind::MissingEndNode) {
      EXPECT_EQ(first.error().message, std::string(c.at == 0 ? "source" : "target") + " node " +
                                           std::to_string(c.missing_end) + " does not exist");
    }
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

// A batch long enough to be checked in several runs side by side, whose
// keys new to the dictionary are first met in different runs, in orders
// that neither the runs' order reversed nor the keys' names give, some met
// again in later runs, and one run with more keys than a short scan keeps:
// every key must get the id making the relationships one by one gives it,
// so the record bytes, the events and the dictionary are those.
TEST(RelationshipBatch, KeysFirstMetInLaterRunsGetTheirOneByOneIds) {
  constexpr std::uint64_t kNodes = 500;
  constexpr std::size_t kCount = 70'000;  // four runs of 17,500
  auto keys_of = [](std::size_t i) -> PropertyMap {
    switch (i) {
      case 20'000: return props({{"c", 1}});
      case 30'000: return props({{"b", 1}, {"c", 2}});
      case 36'000: return props({{"d", 1}, {"b", 2}});
      case 40'000: return props({{"e", 1}});
      case 53'000: return props({{"e", 1}, {"f", 2}, {"d", 3}});
      case 60'000: {
        PropertyMap p;
        for (int k = 11; k >= 0; --k) p.insert(intern("m" + std::to_string(k)), PropertyValue(std::int64_t{k}));
        p.insert(intern("g"), PropertyValue(true));
        return p;
      }
      case 65'000: return props({{"m3", 1}, {"h", 2}, {"g", 3}});
      default: return i % 5 == 0 ? PropertyMap{} : props({{"since", static_cast<std::int64_t>(i % 40)}});
    }
  };
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    InMemoryGraph batch;
    InMemoryGraph single;
    auto batch_events = std::make_shared<RecordingRecorder>();
    auto single_events = std::make_shared<RecordingRecorder>();
    for (auto [g, recorder] : {std::pair{&batch, batch_events}, std::pair{&single, single_events}}) {
      if (recorded) g->set_mutation_recorder(recorder);
      for (std::uint64_t i = 0; i < kNodes; ++i) g->try_create_node({"P"}, props({{"a", 1}}));
      recorder->events.clear();
    }
    std::vector<RelationshipRecord> records;
    for (std::size_t i = 0; i < kCount; ++i) {
      records.push_back({0, (i * 7) % kNodes, (i * 11 + 3) % kNodes, Name(), keys_of(i)});
      ASSERT_TRUE(single.create_relationship(records.back().src, records.back().dst, "KNOWS", records.back().properties));
    }
    tbb::task_arena arena(8);
    std::optional<std::uint64_t> first;
    arena.execute([&] {
      auto made = batch.try_create_relationships("KNOWS", records);
      if (made) first = *made;
    });
    ASSERT_EQ(first, std::optional<std::uint64_t>(0));
    auto names = [](const NameDict& dict) {
      std::vector<std::string> out;
      for (Name n : dict.names()) out.emplace_back(n.view());
      return out;
    };
    const std::vector<std::string> one_by_one = names(single.property_key_names());
    ASSERT_EQ(one_by_one.size(), 21u);  // a, since, c, b, d, e, f, m11..m0, g, h
    EXPECT_EQ(names(batch.property_key_names()), one_by_one);
    // Compared whole: a difference in 70,000 records is not printed.
    EXPECT_TRUE(stored_bytes(batch) == stored_bytes(single));
    EXPECT_TRUE(dump(batch) == dump(single));
    EXPECT_TRUE(batch_events->events == single_events->events);
    EXPECT_EQ(batch.next_relationship_id(), single.next_relationship_id());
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
