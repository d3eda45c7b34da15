// The `index` namespace over a graph with vector, full-text and range
// indexes: hit lists, their order, and every argument fault's message.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::builtins {
namespace {

using store::IndexConfigValue;
using store::IndexRequest;
using store::StoredIndexEntity;
using store::StoredIndexKind;
using test::list;
using test::map;

// Runs the index functions through their dispatcher on one graph with five Doc nodes, a LINK
// relationship and five indexes of differing kind, entity and options. Entities are created first
// and the indexes registered afterwards, so the searches also rely on registration picking up
// existing data. ok() and fails() wrap a call with the clearing and reading of the error slot;
// ids() and scores() then take a hit list apart. The vectors are simple enough to rank by hand and
// include an exact tie, which makes the order of hits fully predictable.
const ZelkValue kNull;

// The braces matter: a braced list is evaluated left to right, so the size is read before the
// vector is moved from. Constructor parentheses would leave that order open.
ZelkVector f32v(std::vector<float> xs) { return {xs.size(), store::VectorValues(std::move(xs))}; }

// Leaves the options at their defaults; a caller that wants some adds them before registering.
IndexRequest request(std::string name, StoredIndexKind kind, StoredIndexEntity entity, std::string label,
                     std::string property) {
  IndexRequest r;
  r.name = std::move(name);
  r.kind = kind;
  r.entity = entity;
  r.label = std::move(label);
  r.properties = {std::move(property)};
  return r;
}

struct IndexBuiltins : ::testing::Test {
  store::InMemoryGraph g;
  // Tests name nodes by position here. The tie between docs[1] and docs[3] is settled by id, so it
  // matters that docs[1] is created first.
  std::vector<std::uint64_t> docs;  // Doc nodes, in creation order
  std::uint64_t link = 0;           // a LINK relationship with a vector

  std::uint64_t doc(std::vector<float> v, std::string body) {
    // `w` holds the vector again, for the index without a dimension option.
    auto n = g.try_create_node({"Doc"}, test::props({{"v", f32v(v)}, {"w", f32v(v)}, {"body", body}}));
    EXPECT_TRUE(n.has_value());
    docs.push_back(n->id);
    return n->id;
  }
  // ASSERT leaves only this helper, so SetUp goes on to the next index, but the recorded fatal
  // failure keeps the test body from running.
  void add_index(IndexRequest r) {
    auto outcome = g.register_index_with_recording(std::move(r), false, false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  }

  void SetUp() override {
    // The five vectors have length 1 (0.64 + 0.36 = 1 for the slanted ones). Against the query (1,
    // 0, 0) their dot products are 1, 0.8, 0, 0.8 and -1, which gives the ranking docs[0],
    // docs[1], docs[3], docs[2], docs[4].
    doc({1, 0, 0}, "red apple");           // docs[0]
    doc({0.8f, 0.6f, 0}, "green apple");   // docs[1]
    doc({0, 1, 0}, "red car");             // docs[2]
    doc({0.8f, 0.6f, 0}, "green apple");   // docs[3], the same as docs[1]
    doc({-1, 0, 0}, "blue sky");           // docs[4]
    link = g.create_relationship(docs[0], docs[1], "LINK", test::props({{"v", f32v({1, 0})}}))->id;

    IndexRequest vectors = request("docs", StoredIndexKind::Vector, StoredIndexEntity::Node, "Doc", "v");
    // Only this index declares a dimension, so it is the one that can refuse a query of another
    // length.
    vectors.options.emplace("vector.dimensions", IndexConfigValue::integer(3));
    add_index(std::move(vectors));
    add_index(request("nodims", StoredIndexKind::Vector, StoredIndexEntity::Node, "Doc", "w"));
    add_index(request("links", StoredIndexKind::Vector, StoredIndexEntity::Relationship, "LINK", "v"));
    IndexRequest text = request("bodies", StoredIndexKind::Fulltext, StoredIndexEntity::Node, "Doc", "body");
    add_index(std::move(text));
    // Covers the same property as `bodies`, but as a range index: a name that exists and still
    // cannot serve a vector search.
    add_index(request("plain", StoredIndexKind::Range, StoredIndexEntity::Node, "Doc", "body"));
  }

  // A call that must succeed without an error.
  ZelkValue ok(std::string_view name, std::vector<ZelkValue> args) {
    // The slot may still hold a message from an earlier call, which would be taken for an error of
    // this one.
    clear_eval_error();
    DispatchResult r = find_dispatcher("index")(name, args, g);
    EXPECT_TRUE(r.has_value()) << name;
    const std::optional<std::string> error = take_eval_error();
    // The streamed text is evaluated only when the check fails, and then the optional holds a
    // message, so reading it there is valid.
    EXPECT_FALSE(error.has_value()) << *error;
    return r ? *r : ZelkValue();
  }
  // The message of a call that must fail (and give Null).
  std::string fails(std::string_view name, std::vector<ZelkValue> args) {
    clear_eval_error();
    DispatchResult r = find_dispatcher("index")(name, args, g);
    // A fault must still count as handled: the result is present and Null, unlike the empty result
    // for an unknown name.
    EXPECT_TRUE(r.has_value() && r->is_null()) << name;
    return take_eval_error().value_or("<no error>");
  }

  // The ids of a hit list, checking that every hit is a map of exactly
  // `key` and "score".
  static std::vector<std::uint64_t> ids(const ZelkValue& hits, std::string_view key = "node") {
    std::vector<std::uint64_t> out;
    EXPECT_TRUE(hits.is_list()) << hits;
    if (!hits.is_list()) return out;
    for (const ZelkValue& h : hits.as_list()) {
      EXPECT_TRUE(h.is_map());
      // A malformed hit is recorded and skipped, so the returned list is also shorter than the
      // caller expects.
      if (!h.is_map()) continue;
      // Two entries in all, together with both lookups below succeeding, means the map holds these
      // two keys and no others.
      EXPECT_EQ(h.as_map().size(), 2u);
      const ZelkValue* entity = h.as_map().find(key);
      const ZelkValue* score = h.as_map().find("score");
      EXPECT_TRUE(entity && score && score->is_float()) << h;
      if (!entity) continue;
      // The key also picks the accessor: "node" reads a node id, any other key a relationship id.
      out.push_back(key == "node" ? entity->node_id() : entity->rel_id());
    }
    return out;
  }
  // Reads the entries without checking them, so pass hits that ids() has already gone through.
  static std::vector<double> scores(const ZelkValue& hits) {
    std::vector<double> out;
    for (const ZelkValue& h : hits.as_list()) out.push_back(h.as_map().find("score")->as_float());
    return out;
  }
};

TEST_F(IndexBuiltins, VectorSearchRanksAndCuts) {
  // k = 10 is more than the five nodes; the search returns what there is, without padding or
  // error.
  const ZelkValue all = ok("vector_nodes", {"docs", 10, ZelkValue(f32v({1, 0, 0}))});
  // Best first; docs[1] and docs[3] tie and come by ascending id.
  EXPECT_EQ(ids(all), (std::vector<std::uint64_t>{docs[0], docs[1], docs[3], docs[2], docs[4]}));
  const std::vector<double> s = scores(all);
  EXPECT_DOUBLE_EQ(s[0], 1.0);
  EXPECT_DOUBLE_EQ(s[1], s[2]);
  // docs[4] points exactly away from the query and still scores 0, not a negative number.
  EXPECT_DOUBLE_EQ(s[4], 0.0);
  // The cut at 2 falls inside the tie, so the tie rule decides which node is kept: docs[1], with
  // the lower id.
  EXPECT_EQ(ids(ok("vector_nodes", {"docs", 2, ZelkValue(f32v({1, 0, 0}))})),
            (std::vector<std::uint64_t>{docs[0], docs[1]}));
  // A list of Ints is searched as a FLOAT32 vector of its length.
  EXPECT_EQ(ok("vector_nodes", {"docs", 10, list({1, 0, 0})}), all);
  // Ints and Floats may be mixed in the list, and a Null in the options place equals leaving the
  // options out.
  EXPECT_EQ(ok("vector_nodes", {"docs", 10, list({1.0, 0, 0.0}), kNull}), all);
  // An index without a dimension option is searched without the check.
  EXPECT_EQ(ok("vector_nodes", {"nodims", 10, list({1, 0, 0})}), all);
}

TEST_F(IndexBuiltins, VectorSearchOverRelationships) {
  const ZelkValue hits = ok("vector_relationships", {"links", 1, list({1, 0})});
  // Relationship hits carry their entity under "relationship" and not "node".
  EXPECT_EQ(ids(hits, "relationship"), std::vector<std::uint64_t>{link});
}

TEST_F(IndexBuiltins, RestrictTo) {
  const ZelkValue q = list({1, 0, 0});
  // An empty list allows nothing and gives no hits. That differs from leaving the option out,
  // which restricts nothing and gives all five.
  EXPECT_EQ(ok("vector_nodes", {"docs", 10, q, map({{"restrictTo", list({})}})}), list({}));
  // Naming an id twice does not produce the hit twice.
  EXPECT_EQ(ids(ok("vector_nodes", {"docs", 10, q, map({{"restrictTo", list({ZelkValue(docs[4]), ZelkValue(docs[4])})}})})),
            std::vector<std::uint64_t>{docs[4]});
  // Entries may be integers, nodes or relationships, and just the id number counts: the
  // relationship value here selects node docs[4]. Hits come back by score, not in the order of the
  // list.
  EXPECT_EQ(ids(ok("vector_nodes", {"docs", 10, q,
                                    map({{"restrictTo", list({ZelkValue::node(docs[2]), ZelkValue(docs[3]),
                                                              ZelkValue::relationship(docs[4])})}})})),
            (std::vector<std::uint64_t>{docs[3], docs[2], docs[4]}));
  EXPECT_EQ(ids(ok("vector_nodes", {"docs", 10, q, map({})})).size(), 5u);
  // An id that matches no node is not a fault; it simply selects nothing.
  EXPECT_EQ(ids(ok("vector_nodes", {"docs", 10, q, map({{"restrictTo", list({999})}})})), std::vector<std::uint64_t>{});
}

TEST_F(IndexBuiltins, VectorArgumentFaults) {
  const ZelkValue q = list({1, 0, 0});
  struct Case {
    std::vector<ZelkValue> args;
    std::string message;
  };
  // In the messages None stands for an argument that was not passed and Some(Null) for one passed
  // as Null. With several things wrong the first is reported: an empty call complains of the name,
  // a call with just a name complains of k, and the list 1, "a", Null complains of "a".
  const Case cases[] = {
      {{1, 10, q}, "indexName must be a string, got Some(Int(1))"},
      {{kNull, 10, q}, "indexName must be a string, got Some(Null)"},
      {{}, "indexName must be a string, got None"},
      {{"docs", 0, q}, "k must be a positive integer, got Some(Int(0))"},
      {{"docs", -3, q}, "k must be a positive integer, got Some(Int(-3))"},
      {{"docs", 1.0, q}, "k must be a positive integer, got Some(Float(1.0))"},
      {{"docs"}, "k must be a positive integer, got None"},
      {{"docs", 1}, "query must be a VECTOR or LIST<NUMBER>, got None"},
      {{"docs", 1, "[1, 0, 0]"}, "query must be a VECTOR or LIST<NUMBER>, got Some(String(\"[1, 0, 0]\"))"},
      {{"docs", 1, list({1, "a", kNull})}, "query list elements must be numbers, got String(\"a\")"},
      {{"docs", 1, list({1, kNull})}, "query list elements must be numbers, got Null"},
      {{"docs", 1, list({})}, "invalid query vector: vector dimension must be between 1 and 4096, got 0"},
      {{"docs", 1, list({1, std::nan("")})}, "invalid query vector: vector coordinates cannot be NaN or Infinity"},
      {{"docs", 1, q, 5}, "vector options must be a MAP, got Int(5)"},
      {{"docs", 1, q, map({{"limit", 3}})}, "unknown vector option `limit` (known: `restrictTo`)"},
      {{"docs", 1, q, map({{"limit", 3}, {"restrictTo", list({})}})}, "unknown vector option `limit` (known: `restrictTo`)"},
      {{"docs", 1, q, map({{"restrictTo", 5}})}, "`restrictTo` must be a LIST of ids, got Int(5)"},
      {{"docs", 1, q, map({{"restrictTo", list({1, -1})}})}, "`restrictTo` entries must be ids, got Int(-1)"},
      {{"docs", 1, q, map({{"restrictTo", list({1.0})}})}, "`restrictTo` entries must be ids, got Float(1.0)"},
      {{"docs", 1, q, map({{"restrictTo", list({kNull})}})}, "`restrictTo` entries must be ids, got Null"},
      {{"nope", 1, q}, "no VECTOR index named `nope`"},
      {{"bodies", 1, q}, "index `bodies` is not a VECTOR index (kind=FULLTEXT)"},
      {{"plain", 1, q}, "index `plain` is not a VECTOR index (kind=RANGE)"},
      {{"links", 1, list({1, 0})}, "index `links` is on RELATIONSHIP entities; procedure expects NODE"},
      {{"docs", 1, list({1, 0, 0, 0})}, "query vector has dimension 4 but index `docs` expects 3"},
      // Arguments are checked before the index: a bad query on a missing
      // index reports the query.
      {{"nope", 1, list({"x"})}, "query list elements must be numbers, got String(\"x\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails("vector_nodes", c.args), c.message);
  // 1e300 is finite as a double but far beyond the FLOAT32 maximum of about 3.4e38, so it passes
  // the NaN and Infinity check and fails on narrowing. The number is printed in full, so only the
  // start and end of the message are compared.
  const std::string too_big = fails("vector_nodes", {"docs", 1, list({1e300, 0, 0})});
  EXPECT_TRUE(too_big.starts_with("invalid query vector: value `1000")) << too_big;
  EXPECT_TRUE(too_big.ends_with("` is out of range for coordinate type `FLOAT32`")) << too_big;
  EXPECT_EQ(fails("vector_relationships", {"docs", 1, q}),
            "index `docs` is on NODE entities; procedure expects RELATIONSHIP");
  // The message value part of the k fault as the acceptance reads it.
  EXPECT_EQ(fails("vector_relationships", {"links", 0, q}), "k must be a positive integer, got Some(Int(0))");
}

TEST_F(IndexBuiltins, FulltextSearch) {
  const ZelkValue apples = ok("fulltext_nodes", {"bodies", "apple"});
  const std::vector<std::uint64_t> found = ids(apples);
  // Which nodes match is compared as a set, since the scores are not worked out here; the loop
  // below checks the order on its own.
  EXPECT_EQ(std::set<std::uint64_t>(found.begin(), found.end()),
            (std::set<std::uint64_t>{docs[0], docs[1], docs[3]}));
  const std::vector<double> s = scores(apples);
  // Compares each hit with the one before it: scores never rise, and equal scores come by
  // ascending id. docs[1] and docs[3] have the same body, which sets up such a tie.
  for (std::size_t i = 1; i < s.size(); ++i) {
    EXPECT_GE(s[i - 1], s[i]);
    if (s[i - 1] == s[i]) {
      EXPECT_LT(found[i - 1], found[i]);
    }
  }
  // A third argument is ignored here, where the vector search would check it as options.
  EXPECT_EQ(ok("fulltext_nodes", {"bodies", "apple", "ignored"}), apples);
  EXPECT_EQ(ok("fulltext_nodes", {"bodies", "zebra"}), list({}));
  EXPECT_EQ(fails("fulltext_nodes", {"bodies", 5}), "queryString must be a string, got Some(Int(5))");
  EXPECT_EQ(fails("fulltext_nodes", {"bodies"}), "queryString must be a string, got None");
  EXPECT_EQ(fails("fulltext_nodes", {kNull, "x"}), "indexName must be a string, got Some(Null)");
  EXPECT_EQ(fails("fulltext_nodes", {"docs", "x"}), "index `docs` is not a FULLTEXT index (kind=VECTOR)");
  EXPECT_EQ(fails("fulltext_nodes", {"nope", "x"}), "no FULLTEXT index named `nope`");
  EXPECT_EQ(fails("fulltext_relationships", {"bodies", "x"}),
            "index `bodies` is on NODE entities; procedure expects RELATIONSHIP");
  // A text without a word, which the index itself answers with no hits, is
  // refused saying so.
  for (const char* word : {"fulltext_nodes", "fulltext_relationships"}) {
    for (const char* text : {"", " ", "!!!", "*", "-*"}) {
      // `bodies` is a node index, so for fulltext_relationships this also fixes an order: the
      // missing word must be reported before the entity mismatch that the query "x" gets above.
      EXPECT_TRUE(fails(word, {"bodies", text}).starts_with("full-text query holds no word")) << word << text;
    }
  }
}

TEST_F(IndexBuiltins, UnknownWordsAreNotHandled) {
  // These arguments are valid for vector_nodes, so the name alone can be the reason for a refusal.
  const std::vector<ZelkValue> args{"docs", 1, list({1, 0, 0})};
  for (const char* word : {"vector", "vectorNodes", "queryNodes", "fulltext_node", ""}) {
    // An unknown name gives an empty result, not a Null value, so the caller can tell it from a
    // search that failed.
    EXPECT_FALSE(find_dispatcher("index")(word, args, g).has_value()) << word;
  }
}

}  // namespace
}  // namespace zelk::executor::builtins
