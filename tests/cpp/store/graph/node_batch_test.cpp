// Nodes made in one batch: the same records (byte for byte), dictionaries,
// label lists, statistics, index contents and events as made one by one,
// for batches small enough to be brought up to date in turn and large
// enough to be brought up to date side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"
#include "store/types/temporal_duration.hpp"
#include "util/deferred_release.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::dict_names;
using testing::dump;
using testing::f32v;
using testing::index_request;
using testing::props;
using testing::RecordingRecorder;

struct Observed {
  InMemoryGraph g;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  Observed() {
    g.set_mutation_recorder(recorder);
    // One node before the batch, holding a key the batch uses later, so
    // that the dictionaries start non-empty.
    EXPECT_TRUE(g.try_create_node({"Old"}, props({{"w", 1}})));
    create_index(g, index_request(StoredIndexKind::Range, "P", {"v"}));
    create_index(g, index_request(StoredIndexKind::Range, "Q", {"id"}));
    g.ensure_node_property_index("id");
    g.ensure_node_property_index("name");
    recorder->events.clear();
  }
};

// Rows whose keys first appear at different rows (so the property key
// dictionary grows in the middle of the batch, and more than its linear
// scan holds), with empty maps, repeated values, Ints beside equal Floats,
// strings and lists.
std::vector<PropertyMap> rows(int count) {
  std::vector<PropertyMap> out;
  for (int i = 0; i < count; ++i) {
    PropertyMap p;
    // Mostly Int ids; some Floats (equal to an Int id or not), texts,
    // durations (which have no key: never filed) and lists, so that keys
    // of every sort share the batch.
    if (i % 23 == 7) {
      p.insert(intern("id"), PropertyValue(i % 2 == 0 ? static_cast<double>(i % 997) : (i % 997) + 0.5));
    } else if (i % 29 == 3) {
      p.insert(intern("id"), PropertyValue("s" + std::to_string(i % 7)));
    } else if (i % 31 == 2) {
      p.insert(intern("id"), PropertyValue(ZelkDuration{0, i % 5, 0, 0}));
    } else if (i % 37 == 4) {
      p.insert(intern("id"), PropertyValue(std::vector<PropertyValue>{PropertyValue(std::int64_t{i % 3})}));
    } else if (i % 11 != 5) {
      p.insert(intern("id"), PropertyValue(std::int64_t{i % 997}));
    }
    if (i % 3 == 0) p.insert(intern("v"), PropertyValue(static_cast<double>(i % 50)));
    if (i % 3 == 1) p.insert(intern("v"), PropertyValue(std::int64_t{i % 50}));
    if (i % 7 == 0) p.insert(intern("name"), PropertyValue("n" + std::to_string(i % 13)));
    if (i >= count / 2 && i % 5 == 0) p.insert(intern("late"), PropertyValue(true));
    if (i == count - 1) {
      for (int k = 0; k < 12; ++k) p.insert(intern("k" + std::to_string(k)), PropertyValue(std::int64_t{k}));
    }
    if (i % 17 == 0) p.insert(intern("w"), PropertyValue(std::vector<PropertyValue>{PropertyValue(std::int64_t{i})}));
    out.push_back(std::move(p));
  }
  return out;
}

std::string bytes(const InMemoryGraph& g) {
  std::string out;
  for (std::uint64_t id = 0; id < g.next_node_id(); ++id) {
    const Blob* blob = g.node_blob(id);
    if (blob == nullptr) {
      out += "|-";
      continue;
    }
    out += "|";
    out.append(reinterpret_cast<const char*>(blob->bytes().data()), blob->bytes().size());
  }
  return out;
}

// What the indexes answer, for keys present, absent and of other kinds.
std::string index_answers(const InMemoryGraph& g) {
  std::string out;
  auto ids = [&](const std::vector<std::uint64_t>& found) {
    for (std::uint64_t id : found) out += std::to_string(id) + ",";
    out += ";";
  };
  for (int k : {0, 1, 5, 13, 30, 76, 996, 997}) {
    ids(g.find_node_ids_by_property("P", "id", PropertyValue(std::int64_t{k})));
    ids(g.find_node_ids_by_property("Q", "id", PropertyValue(std::int64_t{k})));
    ids(g.find_node_ids_by_property(std::nullopt, "id", PropertyValue(std::int64_t{k})));
  }
  for (const char* n : {"n0", "n12", "x"}) ids(g.find_node_ids_by_property("Q", "name", PropertyValue(n)));
  for (const std::optional<std::string>& label : {std::optional<std::string>("P"), std::optional<std::string>()}) {
    for (double f : {30.0, 7.5, 53.5, 76.0, 100.0}) ids(g.find_node_ids_by_property(label, "id", PropertyValue(f)));
    for (const char* s : {"s3", "s4", "s7"}) ids(g.find_node_ids_by_property(label, "id", PropertyValue(s)));
    // An integer searched in both its forms: the float form is passed over
    // only while the index holds no Float key.
    for (std::int64_t k : {30, 53, 76}) {
      const std::vector<PropertyValue> forms{PropertyValue(k), PropertyValue(static_cast<double>(k))};
      ids(g.find_node_ids_by_property_forms(label, "id", forms));
    }
    for (std::int64_t k : {1, 2, 5}) {
      ids(g.find_node_ids_by_property(label, "id", PropertyValue(std::vector<PropertyValue>{PropertyValue(k)})));
    }
  }
  const PropertyValue lo(std::int64_t{10});
  const PropertyValue hi(20.5);
  for (const auto& [label, key] : {std::pair{"P", "v"}, std::pair{"Q", "id"}}) {
    auto all = g.node_range_candidates(label, key, nullptr, nullptr);
    auto some = g.node_range_candidates(label, key, &lo, &hi);
    out += all ? "" : "none";
    if (all) ids(*all);
    out += some ? "" : "none";
    if (some) ids(*some);
  }
  return out;
}

std::string distinct(const InMemoryGraph& g) {
  std::string out;
  for (const auto& [pair, count] : *g.node_distinct().distinct_values()) {
    out += pair.first + "." + pair.second + "=" + std::to_string(count) + ";";
  }
  return out;
}

TEST(NodeBatch, MakesWhatOneByOneMakes) {
  // Sizes on both sides of the point where the upkeep goes side by side.
  // Several labels, and one label (its statistics counted a run at a time).
  for (const std::vector<std::string>& labels :
       {std::vector<std::string>{" P ", "Q", "P", ""}, std::vector<std::string>{"P"}}) {
    // From 16,384 on, records are encoded (and a label's statistics
    // counted) in parts of 8,192: a batch at that size, and one whose last
    // part holds one record.
    for (int count : {1, 300, 2047, 2048, 6000, 16'384, 20'000, 24'577}) {
      SCOPED_TRACE(::testing::Message() << count << " " << labels.size());
      Observed batch;
      Observed single;
      std::vector<PropertyMap> maps = rows(count);
      for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node(labels, p));
      auto first = batch.g.try_create_nodes(labels, maps);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, 1u);
      EXPECT_EQ(dump(batch.g), dump(single.g));
      EXPECT_EQ(bytes(batch.g), bytes(single.g));
      EXPECT_EQ(dict_names(batch.g.property_key_names()), dict_names(single.g.property_key_names()));
      EXPECT_EQ(dict_names(batch.g.label_names()), dict_names(single.g.label_names()));
      EXPECT_EQ(index_answers(batch.g), index_answers(single.g));
      EXPECT_EQ(distinct(batch.g), distinct(single.g));
      EXPECT_EQ(batch.recorder->events, single.recorder->events);
      EXPECT_EQ(batch.g.next_node_id(), single.g.next_node_id());
      EXPECT_EQ(batch.g.node_count(), single.g.node_count());
    }
  }
}

TEST(NodeBatch, LongBatchesIntoIndexesTheyFilledBefore) {
  // Long batches, the later ones into index maps already filled by the
  // earlier ones with the same keys (and, after the second, with a copy of
  // the graph kept, which must keep what it had).
  Observed batch;
  Observed single;
  const std::vector<std::string> labels{"Q", "P"};
  std::optional<InMemoryGraph> copy;
  std::string copy_dump;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<PropertyMap> maps = rows(18'000 + round * 1000);
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node(labels, p));
    ASSERT_TRUE(batch.g.try_create_nodes(labels, maps));
    EXPECT_EQ(dump(batch.g), dump(single.g));
    EXPECT_EQ(bytes(batch.g), bytes(single.g));
    EXPECT_EQ(index_answers(batch.g), index_answers(single.g));
    EXPECT_EQ(distinct(batch.g), distinct(single.g));
    if (round == 1) {
      copy.emplace(batch.g.clone());
      copy_dump = index_answers(*copy);
    }
  }
  EXPECT_EQ(index_answers(*copy), copy_dump);
  EXPECT_EQ(batch.recorder->events, single.recorder->events);
}

TEST(NodeBatch, EveryIndexFamilyPresentOrNotAnswersAsOneFilledAfterwards) {
  // Batches whose rows hold texts, points, vectors and numbers, with each
  // family's index on the graph or not: every family answers as an index
  // created after the same rows does.
  using K = StoredIndexKind;
  struct Case {
    const char* name;
    std::vector<K> kinds;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"text", {K::Text}},
      {"point", {K::Point}},
      {"vector", {K::Vector}},
      {"range", {K::Range}},
      {"all", {K::Text, K::Point, K::Vector, K::Range}},
  };
  std::vector<PropertyMap> maps;
  for (int i = 0; i < 300; ++i) {
    PropertyMap p;
    if (i % 2 == 0) p.insert(intern("t"), PropertyValue("abc" + std::to_string(i % 9)));
    if (i % 3 == 0) p.insert(intern("at"), PropertyValue(ZelkPoint{double(i % 10), double(i % 7), {}, kSridCartesian}));
    if (i % 5 == 0) p.insert(intern("v"), PropertyValue(f32v({1, float(i % 4)})));
    if (i % 4 == 0) p.insert(intern("n"), PropertyValue(std::int64_t{i % 20}));
    maps.push_back(std::move(p));
  }
  auto answers = [](const InMemoryGraph& g) {
    std::string out;
    auto ids = [&](const std::optional<std::vector<std::uint64_t>>& found) {
      if (!found) {
        out += "none;";
        return;
      }
      for (std::uint64_t id : *found) out += std::to_string(id) + ",";
      out += ";";
    };
    ids(g.node_text_candidates("L", "t", "abc"));
    ids(g.node_text_candidates("L", "t", "bc4"));
    ids(g.node_point_within_bbox("L", "at", 0, 0, 4, 3));
    const PropertyValue lo(std::int64_t{3});
    const PropertyValue hi(std::int64_t{12});
    ids(g.node_range_candidates("L", "n", &lo, &hi));
    std::vector<std::uint64_t> hits;
    for (const VectorHit& h : g.vector_search("vec", f32v({1, 2}), 1000, nullptr)) {
      hits.push_back(h.id);
    }
    std::ranges::sort(hits);
    ids(hits);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed batch;
    Observed single;
    auto create_indexes = [&](InMemoryGraph& g) {
      for (K kind : c.kinds) {
        const char* property = kind == K::Text ? "t" : kind == K::Point ? "at" : kind == K::Vector ? "v" : "n";
        create_index(g, index_request(kind, "L", {property}, kind == K::Vector ? std::optional<std::string>("vec")
                                                                            : std::nullopt));
      }
    };
    // The reference creates its indexes after its rows, so they are filled
    // from the stored rows and not by the upkeep of creation.
    const std::vector<std::string> labels{"L"};
    create_indexes(batch.g);
    std::vector<PropertyMap> taken = maps;  // the batch takes its maps
    ASSERT_TRUE(batch.g.try_create_nodes(labels, taken));
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node(labels, p));
    create_indexes(single.g);
    EXPECT_EQ(answers(batch.g), answers(single.g));
    EXPECT_EQ(dump(batch.g), dump(single.g));
  }
}

TEST(NodeBatch, LargeBatchesAnswerAsOneByOneWhateverIsIndexedOrRecorded) {
  // A large batch gathers the values the equality index files in parts
  // side by side when few keys are indexed (a part whose records lack an
  // indexed key leaves room the gathering closes up), in one pass when
  // many are, and not at all when none is; a graph without a recorder
  // frees the batch's records on the releasing thread once its nodes are
  // made. Each answers as the same rows made one by one, before and after
  // those frees have run.
  struct Case {
    const char* name;
    std::vector<std::string> indexed;
    int first_with_id;  // rows before it hold no id
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"nothing indexed", {}, 0, false},
      {"id", {"id"}, 0, false},
      {"id, recorded", {"id"}, 0, true},
      {"id from the second part", {"id"}, 9'000, false},
      {"id from the last part", {"id", "t"}, 19'500, true},
      {"five keys", {"id", "t", "f", "b", "absent"}, 5'000, false},
  };
  auto make_rows = [](const Case& c) {
    std::vector<PropertyMap> out;
    for (int i = 0; i < 20'000; ++i) {
      PropertyMap p;
      if (i >= c.first_with_id) p.insert(intern("id"), PropertyValue(std::int64_t{i}));
      p.insert(intern("t"), PropertyValue("t" + std::to_string(i % 7)));
      if (i % 2 == 0) p.insert(intern("f"), PropertyValue(static_cast<double>(i % 5)));
      if (i % 3 == 0) p.insert(intern("b"), PropertyValue(i % 6 == 0));
      out.push_back(std::move(p));
    }
    return out;
  };
  auto answers = [](const InMemoryGraph& g) {
    std::string out;
    for (const std::optional<std::string>& label : {std::optional<std::string>("P"), std::optional<std::string>()}) {
      const std::vector<PropertyValue> probes{PropertyValue(std::int64_t{0}),     PropertyValue(std::int64_t{8'191}),
                                              PropertyValue(std::int64_t{8'192}), PropertyValue(std::int64_t{19'999}),
                                              PropertyValue("t3"),                PropertyValue(4.0),
                                              PropertyValue(true)};
      for (const char* key : {"id", "t", "f", "b"}) {
        for (const PropertyValue& probe : probes) {
          for (std::uint64_t id : g.find_node_ids_by_property(label, key, probe)) out += std::to_string(id) + ",";
          out += ";";
        }
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryGraph batch;
    InMemoryGraph single;
    auto recorder = std::make_shared<RecordingRecorder>();
    auto single_recorder = std::make_shared<RecordingRecorder>();
    if (c.recorded) {
      batch.set_mutation_recorder(recorder);
      single.set_mutation_recorder(single_recorder);
    }
    for (const std::string& key : c.indexed) {
      batch.ensure_node_property_index(key);
      single.ensure_node_property_index(key);
    }
    const std::vector<std::string> labels{"P"};
    std::vector<PropertyMap> maps = make_rows(c);
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.try_create_node(labels, p));
    ASSERT_TRUE(batch.try_create_nodes(labels, maps));
    const std::string expected = answers(single);
    EXPECT_EQ(answers(batch), expected);
    EXPECT_EQ(dump(batch), dump(single));
    EXPECT_EQ(bytes(batch), bytes(single));
    EXPECT_EQ(distinct(batch), distinct(single));
    EXPECT_EQ(recorder->events, single_recorder->events);
    util::wait_released();
    EXPECT_EQ(util::releases_pending(), 0u);
    EXPECT_EQ(answers(batch), expected);
    EXPECT_EQ(bytes(batch), bytes(single));
  }
}

TEST(NodeBatch, LargeBatchWithoutLabelsOrProperties) {
  for (const std::vector<std::string>& labels : {std::vector<std::string>{}, std::vector<std::string>{"P"}}) {
    Observed batch;
    Observed single;
    std::vector<PropertyMap> maps(3000);
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node(labels, p));
    ASSERT_TRUE(batch.g.try_create_nodes(labels, maps));
    EXPECT_EQ(dump(batch.g), dump(single.g));
    EXPECT_EQ(bytes(batch.g), bytes(single.g));
    EXPECT_EQ(dict_names(batch.g.label_names()), dict_names(single.g.label_names()));
    EXPECT_EQ(index_answers(batch.g), index_answers(single.g));
    EXPECT_EQ(batch.recorder->events, single.recorder->events);
  }
}

TEST(NodeBatch, KeysFirstMetAcrossManyChunks) {
  // A large batch is checked and its keys gathered a chunk at a time: keys
  // first met in later chunks, more distinct keys in a chunk than a short
  // list holds, and maps repeating the keys of the map before them must
  // give the dictionary order creating one by one gives.
  for (int count : {2048, 5000}) {
    SCOPED_TRACE(count);
    Observed batch;
    Observed single;
    std::vector<PropertyMap> maps;
    for (int i = 0; i < count; ++i) {
      PropertyMap p;
      p.insert(intern("id"), PropertyValue(std::int64_t{i}));
      // A run of same-keyed maps, then maps with keys of their own: 700
      // distinct keys, many first met past the first chunk, some only in
      // the last maps.
      if (i % 10 >= 5) p.insert(intern("u" + std::to_string((i * 7) % 700)), PropertyValue(std::int64_t{i}));
      if (i >= count - 3) p.insert(intern("tail" + std::to_string(i % 3)), PropertyValue(true));
      maps.push_back(std::move(p));
    }
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node({"P"}, p));
    ASSERT_TRUE(batch.g.try_create_nodes(std::vector<std::string>{"P"}, maps));
    EXPECT_EQ(dict_names(batch.g.property_key_names()), dict_names(single.g.property_key_names()));
    EXPECT_EQ(bytes(batch.g), bytes(single.g));
    EXPECT_EQ(batch.recorder->events, single.recorder->events);
  }
}

TEST(NodeBatch, RangeEntriesOfKeysFirstMetInLaterPartsAnswerAsOneByOne) {
  // From 16,384 records on, range entries are collected in parts of 8,192
  // records: keys covered by an index first met in the second and last
  // parts, under two labels, beside a key met from the start.
  for (int count : {16'384, 30'000}) {
    SCOPED_TRACE(count);
    Observed batch;
    Observed single;
    for (Observed* o : {&batch, &single}) {
      create_index(o->g, index_request(StoredIndexKind::Range, "P", {"second"}));
      create_index(o->g, index_request(StoredIndexKind::Range, "Q", {"last"}));
    }
    std::vector<PropertyMap> maps;
    for (int i = 0; i < count; ++i) {
      PropertyMap p;
      p.insert(intern("v"), PropertyValue(std::int64_t{i % 40}));
      if (i >= 9'000 && i % 3 == 0) p.insert(intern("second"), PropertyValue(std::int64_t{i % 25}));
      if (i >= count - 2'000) p.insert(intern("last"), PropertyValue(static_cast<double>(i % 30)));
      maps.push_back(std::move(p));
    }
    const std::vector<std::string> labels{"Q", "P"};
    for (const PropertyMap& p : maps) ASSERT_TRUE(single.g.try_create_node(labels, p));
    ASSERT_TRUE(batch.g.try_create_nodes(labels, maps));
    const PropertyValue lo(std::int64_t{3});
    const PropertyValue hi(std::int64_t{21});
    for (const auto& [label, key] : {std::pair{"P", "v"}, std::pair{"P", "second"}, std::pair{"Q", "last"}}) {
      SCOPED_TRACE(key);
      const auto answer = batch.g.node_range_candidates(label, key, &lo, &hi);
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->empty());
      EXPECT_EQ(answer, single.g.node_range_candidates(label, key, &lo, &hi));
    }
    EXPECT_EQ(index_answers(batch.g), index_answers(single.g));
  }
}

TEST(NodeBatch, LargeBatchRefusesItsFirstTooDeepMapAndChangesNothing) {
  PropertyValue deep;
  for (std::size_t i = 0; i <= kMaxValueNesting; ++i) deep = PropertyValue(PropertyValue::List{std::move(deep)});
  const std::string bound = std::to_string(kMaxValueNesting);
  // Positions of too-deep maps (each under a key naming its position), at
  // chunk edges and with a later one found first by another thread.
  const std::vector<std::vector<int>> cases = {{0}, {1023}, {1024}, {4999}, {1500, 3000}, {4000, 100}};
  for (const auto& at : cases) {
    SCOPED_TRACE(at.front());
    Observed batch;
    const std::string was = dump(batch.g) + bytes(batch.g) + index_answers(batch.g) + distinct(batch.g);
    const auto keys_before = dict_names(batch.g.property_key_names());
    std::vector<PropertyMap> maps = rows(5000);
    for (int i : at) maps[i].insert(intern("d" + std::to_string(i)), deep);
    auto made = batch.g.try_create_nodes(std::vector<std::string>{"P"}, maps);
    ASSERT_FALSE(made);
    const int first = *std::ranges::min_element(at);
    EXPECT_EQ(made.error().kind, GraphWriteError::Kind::ValueTooDeep);
    EXPECT_EQ(made.error().message,
              "property `d" + std::to_string(first) + "`: property value nesting exceeds " + bound + " levels");
    EXPECT_EQ(dump(batch.g) + bytes(batch.g) + index_answers(batch.g) + distinct(batch.g), was);
    EXPECT_EQ(dict_names(batch.g.property_key_names()), keys_before);
    EXPECT_TRUE(batch.recorder->events.empty());
    EXPECT_EQ(batch.g.next_node_id(), 1u);
  }
}

TEST(NodeBatch, CopyTakenBeforeALargeBatchKeepsWhatItHad) {
  Observed batch;
  const InMemoryGraph before = batch.g.clone();
  const std::string was = dump(before) + bytes(before) + index_answers(before) + distinct(before);
  std::vector<PropertyMap> maps = rows(5000);
  ASSERT_TRUE(batch.g.try_create_nodes(std::vector<std::string>{"P", "Q"}, maps));
  EXPECT_EQ(dump(before) + bytes(before) + index_answers(before) + distinct(before), was);
  EXPECT_EQ(batch.g.node_count(), 5001u);
}

}  // namespace
}  // namespace zelk::store
