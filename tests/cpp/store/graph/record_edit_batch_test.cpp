// Property and label changes made to one record in a batch: the same
// records (byte for byte), dictionaries, label lists, statistics, index
// contents and events as the same changes made one call at a time, and
// the same place where a refusal ends them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/graph/graph_test_util.hpp"
#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::create_index;
using testing::dict_names;
using testing::dump;
using testing::index_request;
using testing::props;
using testing::RecordingRecorder;
using Change = InMemoryGraph::PropertyChange;

// A list value of 64-bit integers, so list_of({1, 2}) is the list [1, 2].
PropertyValue list_of(std::initializer_list<std::int64_t> items) {
  std::vector<PropertyValue> out;
  for (std::int64_t i : items) out.emplace_back(i);
  return PropertyValue(std::move(out));
}

// Wraps the integer 1 in one single-item list per level: nested(0) is 1 itself and nested(2) is
// [[1]].
PropertyValue nested(std::size_t depth) {
  PropertyValue v(std::int64_t{1});
  for (std::size_t i = 0; i < depth; ++i) v = PropertyValue(std::vector<PropertyValue>{std::move(v)});
  return v;
}

// A graph with records, indexes of every kind the property upkeep feeds
// and a recorder, the recorded events cleared.
struct Observed {
  InMemoryGraph g;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  // The labels given go to node 0. With the defaults, the Range index on P and the Text index on Q
  // both cover it, while an empty list leaves node 0 unlabelled and outside both.
  explicit Observed(std::vector<std::string> first_labels = {"P", "Q"}) {
    g.set_mutation_recorder(recorder);
    EXPECT_TRUE(g.try_create_node(first_labels, props({{"a", 1}, {"b", "x"}, {"c", list_of({1, 2})}})));
    // Node 1 shares the label P and the value a = 1 with the default node 0, so an edit of node 0
    // has to leave node 1's entry under the same value alone.
    EXPECT_TRUE(g.try_create_node({"P"}, props({{"a", 1}})));
    // Relationship 0 holds a and c but no b, so a removal of b that finds something on node 0
    // finds nothing here.
    EXPECT_TRUE(g.create_relationship(0, 1, "T", props({{"a", 1}, {"c", list_of({3})}})));
    create_index(g, index_request(StoredIndexKind::Range, "P", {"a"}));
    create_index(g, index_request(StoredIndexKind::Text, "Q", {"b"}));
    create_index(g, index_request(StoredIndexKind::Range, "T", {"a"}, std::nullopt,
                                  StoredIndexEntity::Relationship));
    g.ensure_node_property_index("a");
    // No record holds k yet, so whatever a lookup of k finds later was put there by the changes
    // under test.
    g.ensure_node_property_index("k");
    g.ensure_relationship_property_index("a");
    // Clearing comes last, so that the events compared later are those of the changes under test
    // and not of this set-up.
    recorder->events.clear();
  }
};

// Walks every id handed out so far. Each id writes a "|" even when it has no blob, so a missing
// record still holds its place and cannot be mistaken for a shorter list of records.
std::string record_bytes(const InMemoryGraph& g) {
  std::string out;
  const auto append = [&](const Blob* blob) {
    out += "|";
    if (blob != nullptr) out.append(reinterpret_cast<const char*>(blob->bytes().data()), blob->bytes().size());
  };
  for (std::uint64_t id = 0; id < g.next_node_id(); ++id) append(g.node_blob(id));
  for (std::uint64_t id = 0; id < g.next_relationship_id(); ++id) append(g.rel_blob(id));
  return out;
}

// What statistics and indexes answer.
std::string answers(const InMemoryGraph& g) {
  std::string out;
  for (const DistinctStats* stats : {&g.node_distinct(), &g.relationship_distinct()}) {
    for (const auto& [pair, count] : *stats->distinct_values()) {
      out += pair.first + "." + pair.second + "=" + std::to_string(count) + ";";
    }
  }
  // Every answer ends in ";", even an empty one: finding nodes 0 and 1 writes "0,1,;" and finding
  // none writes ";". Without it, ids could move from one lookup to the next and leave the text the
  // same.
  const auto ids = [&](const std::vector<std::uint64_t>& found) {
    for (std::uint64_t id : found) out += std::to_string(id) + ",";
    out += ";";
  };
  // These are values the cases put in or take out: a passes through 1, 2 and 7, k briefly holds 7,
  // and b holds "x". An entry left behind for an earlier value shows up as an extra id.
  for (const PropertyValue& v : {PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2}),
                                 PropertyValue(std::int64_t{7}), PropertyValue("x")}) {
    for (const char* key : {"a", "k", "b"}) {
      ids(g.find_node_ids_by_property(std::nullopt, key, v));
      ids(g.find_node_ids_by_property("P", key, v));
      // L7 is one of the labels that the label batches add, so this lookup finds node 0 only after
      // such a batch.
      ids(g.find_node_ids_by_property("L7", key, v));
    }
  }
  // Nothing is written when the graph offers no candidates, whereas an empty set of them writes
  // ";", so the two outcomes compare as different.
  if (auto range = g.node_range_candidates("P", "a", nullptr, nullptr)) ids(*range);
  return out;
}

void expect_same(const Observed& batch, const Observed& single) {
  EXPECT_EQ(dump(batch.g), dump(single.g));
  EXPECT_EQ(record_bytes(batch.g), record_bytes(single.g));
  EXPECT_EQ(dict_names(batch.g.property_key_names()), dict_names(single.g.property_key_names()));
  EXPECT_EQ(dict_names(batch.g.label_names()), dict_names(single.g.label_names()));
  EXPECT_EQ(answers(batch.g), answers(single.g));
  EXPECT_EQ(batch.recorder->events, single.recorder->events);
}

// The changes made one call at a time, ended where the batch's rule ends
// them; answers how many were taken.
std::size_t one_by_one(InMemoryGraph& g, bool relationship, std::uint64_t id, std::vector<Change> changes,
                       bool stop_at_absent_removal) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Change& c = changes[i];
    // A change with a value sets the key; one without removes it.
    if (c.value) {
      auto set = relationship ? g.set_relationship_property(id, c.key.str(), std::move(*c.value))
                              : g.set_node_property(id, c.key.str(), std::move(*c.value));
      // A refused set is not counted, and nothing after it is tried.
      if (!set) return i;
      continue;
    }
    const bool removed = relationship ? g.remove_relationship_property(id, c.key.view())
                                      : g.remove_node_property(id, c.key.view());
    // Unless told to stop, an absent removal is passed over and still counts as taken. With the
    // stop, {set n1, remove a, remove a, set n2} ends at the second removal and returns 2.
    if (!removed && stop_at_absent_removal) return i;
  }
  return changes.size();
}

Change set(std::string_view key, PropertyValue value) { return Change{intern(key), std::move(value)}; }
Change remove(std::string_view key) { return Change{intern(key), std::nullopt}; }

// Here taken counts the changes gone through, absent removals included. The flag refused is set
// only where a value is turned down; a batch ended by an absent removal is short but not refused.
struct Case {
  std::string name;
  std::vector<Change> changes;
  bool stop_at_absent_removal = false;
  std::size_t taken;
  bool refused = false;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // New keys out of order, more of them than the dictionary scans, a held
  // key replaced, one removed, an absent one removed, one key set, removed
  // and set again, lists (kept as views when last) and a list replaced.
  std::vector<Change> wide;
  // Runs from n40 down to n1 with values i % 3, so n40 is 1, n39 is 0 and n38 is 2.
  for (int i = 40; i > 0; --i) wide.push_back(set("n" + std::to_string(i), PropertyValue(std::int64_t{i % 3})));
  // From here on a goes 1, 2, 1 and b is removed and set back to "x", so node 0 ends with the a
  // and b it began with. An index that kept a = 2 would give itself away in answers().
  wide.push_back(set("a", PropertyValue(std::int64_t{2})));
  wide.push_back(remove("b"));
  wide.push_back(remove("absent"));
  wide.push_back(set("k", PropertyValue(std::int64_t{7})));
  wide.push_back(remove("k"));
  wide.push_back(set("k", list_of({7, 8})));
  wide.push_back(set("c", list_of({5})));
  wide.push_back(set("c", list_of({6, 6})));
  wide.push_back(set("z", list_of({9})));
  wide.push_back(set("b", PropertyValue("x")));
  wide.push_back(set("a", PropertyValue(std::int64_t{1})));
  // All 51 changes count as taken, the removal of the absent key among them.
  out.push_back({"wide", wide, false, wide.size()});
  // SET v = map: every held key removed, then the new map.
  out.push_back({"replace",
                 {remove("a"), remove("b"), remove("c"), set("a", PropertyValue(std::int64_t{7})),
                  set("c", list_of({1, 2})), set("d", PropertyValue(true))},
                 false,
                 6});
  out.push_back({"empty", {}, false, 0});
  out.push_back({"only an absent removal", {remove("absent")}, false, 1});
  // Replay's rule: an absent removal ends the batch, the changes before it
  // made.
  out.push_back({"stop at an absent removal",
                 {set("n1", PropertyValue(std::int64_t{1})), remove("a"), remove("a"), set("n2", list_of({1}))},
                 true,
                 2});
  // A value nested too deeply ends the batch with its refusal.
  out.push_back({"too deep",
                 {set("n1", PropertyValue(std::int64_t{1})), remove("b"), set("deep", nested(kMaxValueNesting + 1)),
                  set("n2", PropertyValue(std::int64_t{2}))},
                 false,
                 2,
                 true});
  return out;
}

TEST(PropertyChangeBatch, MakesWhatOneCallPerChangeMakes) {
  for (bool relationship : {false, true}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name + (relationship ? " on a relationship" : " on a node"));
      Observed batch;
      Observed single;
      // The batch works on its own copy, so the one-by-one run below starts from the same
      // untouched changes.
      std::vector<Change> changes = c.changes;
      // Id 0 names node 0 or relationship 0, depending on the flag.
      const auto done = relationship ? batch.g.change_relationship_properties(0, changes, c.stop_at_absent_removal)
                                     : batch.g.change_node_properties(0, changes, c.stop_at_absent_removal);
      EXPECT_TRUE(done.found);
      EXPECT_EQ(done.taken, c.taken);
      EXPECT_EQ(done.refused.has_value(), c.refused);
      // This also makes the changes on the second graph, so it must run before the two are
      // compared.
      EXPECT_EQ(one_by_one(single.g, relationship, 0, c.changes, c.stop_at_absent_removal), c.taken);
      expect_same(batch, single);
    }
  }
}

TEST(PropertyChangeBatch, MissingRecordChangesNothing) {
  Observed batch;
  const std::string before = dump(batch.g);
  std::vector<Change> changes{set("a", PropertyValue(std::int64_t{2}))};
  // Only nodes 0 and 1 and relationship 0 exist, so 9 is past them all.
  EXPECT_FALSE(batch.g.change_node_properties(9, changes).found);
  EXPECT_FALSE(batch.g.change_relationship_properties(9, changes).found);
  EXPECT_EQ(dump(batch.g), before);
  EXPECT_TRUE(batch.recorder->events.empty());
}

TEST(PropertyChangeBatch, CopyTakenBeforeKeepsWhatItHad) {
  Observed batch;
  const InMemoryGraph copy = batch.g.clone();
  const std::string before = dump(copy);
  const std::string bytes = record_bytes(copy);
  // This relies on the "wide" case staying first: it is the one with many new keys, n1 among them.
  // With a case that never sets n1, the last check would hold without proving anything.
  std::vector<Change> changes = cases().front().changes;
  batch.g.change_node_properties(0, changes);
  EXPECT_EQ(dump(copy), before);
  EXPECT_EQ(record_bytes(copy), bytes);
  // The copy's key dictionary must not gain names added through the original graph.
  EXPECT_FALSE(copy.property_key_names().id_of("n1"));
}

// Labels, added or removed in a batch, against one call per label.
struct LabelCase {
  std::string name;
  std::vector<std::string> first_labels;
  bool add;
  std::vector<std::string> labels;
  bool stop_at_unchanged = false;
  std::size_t taken;
  std::size_t changed;
};

std::vector<LabelCase> label_cases() {
  std::vector<std::string> many;
  for (int i = 30; i > 0; --i) many.push_back("L" + std::to_string(i));
  std::vector<std::string> many_with_repeats = many;
  // The four go in after L26. " L7 " thus comes before the plain L7, which becomes the repeat; ""
  // is empty, P is held and L30 was already added. That makes 34 taken and 30 changed.
  many_with_repeats.insert(many_with_repeats.begin() + 5, {" L7 ", "", "P", "L30"});
  std::vector<std::string> all_of_many = many;
  all_of_many.insert(all_of_many.end(), {"P", "Q"});
  return {
      {"a few", {"P"}, true, {"Q", " R", "Q"}, false, 3, 2},
      {"many, repeated, trimmed and held ones passed over", {"P", "Q"}, true, many_with_repeats, false,
       many_with_repeats.size(), 30},
      {"the first label of an unlabelled node", {}, true, many, false, many.size(), 30},
      {"stop at a held label", {"P", "Q"}, true, {"R", "S", "Q", "T"}, true, 2, 2},
      {"stop at an empty label", {"P"}, true, {"R", "  "}, true, 1, 1},
      {"remove a few, one absent, one untrimmed", {"P", "Q"}, false, {"Q", "X", " P", "P"}, false, 4, 2},
      {"remove every label", {"P", "Q"}, false, {"Q", "P"}, false, 2, 2},
      {"stop at an absent label", {"P", "Q"}, false, {"Q", "Q", "P"}, true, 1, 1},
  };
}

TEST(LabelChangeBatch, MakesWhatOneCallPerLabelMakes) {
  for (const LabelCase& c : label_cases()) {
    SCOPED_TRACE(c.name);
    Observed batch(c.first_labels);
    Observed single(c.first_labels);
    std::vector<std::string> all = c.labels;
    if (!c.add) {
      // A node holding many labels, so that the batch looks them up in a set.
      for (int i = 0; i < 20; ++i) all.push_back("M" + std::to_string(i));
      for (Observed* o : {&batch, &single}) {
        for (int i = 0; i < 20; ++i) o->g.add_node_label(0, "M" + std::to_string(i));
        // Drops the events of these additions, which are not part of the comparison.
        o->recorder->events.clear();
      }
    }
    // The views point into the strings of all, so the list must be complete before they are taken.
    const std::vector<std::string_view> views(all.begin(), all.end());
    const auto done = c.add ? batch.g.add_node_labels(0, views, c.stop_at_unchanged)
                            : batch.g.remove_node_labels(0, views, c.stop_at_unchanged);
    const std::size_t extra = all.size() - c.labels.size();
    // The appended labels count only when the batch reaches them. "remove a few" takes 4 + 20 = 24
    // and changes 2 + 20 = 22, while a stopping case ends before the first of them.
    EXPECT_EQ(done.taken, c.stop_at_unchanged ? c.taken : c.taken + extra);
    EXPECT_EQ(done.changed, c.stop_at_unchanged ? c.changed : c.changed + extra);
    // The single calls know no stop rule, so they are given exactly the labels the batch says it
    // took.
    for (std::size_t i = 0; i < done.taken; ++i) {
      if (c.add) {
        single.g.add_node_label(0, views[i]);
      } else {
        single.g.remove_node_label(0, views[i]);
      }
    }
    expect_same(batch, single);
  }
}

TEST(LabelChangeBatch, MissingNodeTakesNone) {
  Observed batch;
  const std::vector<std::string_view> labels{"A"};
  EXPECT_EQ(batch.g.add_node_labels(9, labels).taken, 0u);
  EXPECT_EQ(batch.g.remove_node_labels(9, labels).taken, 0u);
  EXPECT_TRUE(batch.recorder->events.empty());
}

TEST(NormalizeLabels, LongListsDropRepeatsAndEmptiesKeepingFirstOrder) {
  std::vector<std::string> raw;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    // The 40 rounds give 80 strings. Rounds 0 to 24 bring L0 to L24, and rounds 25 to 39 repeat L0
    // to L14, each padded with spaces and followed by an empty string.
    raw.push_back(" L" + std::to_string(i % 25) + " ");
    raw.push_back("");
    if (i < 25) want.push_back("L" + std::to_string(i));
  }
  std::vector<std::string> got;
  for (Name n : InMemoryGraph::normalize_labels(raw)) got.push_back(n.str());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zelk::store
