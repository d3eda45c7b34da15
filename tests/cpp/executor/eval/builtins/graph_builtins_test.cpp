// The dispatch frame and the namespaces that read the graph: node, value,
// edge and path.
#include <gtest/gtest.h>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::builtins {
namespace {

using test::list;
using test::map;
// Looks up a dispatcher by its namespace word and calls it directly with a function name,
// arguments and a small graph. A dispatcher answers on two levels: an empty result means it does
// not know the name, while a Null value means the function ran and had no answer. The graph holds
// full, bare and deleted entities, so that the same call can be compared across them. A last test
// leaves the graph aside and checks that the seeded generator repeats itself.
const ZelkValue N;

// GoogleTest builds a new fixture for each test, so a test may delete from the graph, as
// EdgeNamespace does, without disturbing the others.
struct GraphBuiltins : ::testing::Test {
  store::InMemoryGraph g;
  std::uint64_t ab = 0;     // a node with labels A and B and properties
  std::uint64_t bare = 0;   // a node without labels or properties
  std::uint64_t gone = 0;   // a deleted node
  std::uint64_t rel = 0;    // ab -> bare
  std::uint64_t plain = 0;  // bare -> ab, no properties

  void SetUp() override {
    // The properties go in as z, a while the tests expect keys as a, z, so insertion order cannot
    // pass for the expected order.
    ab = g.try_create_node({"A", "B"}, test::props({{"z", 1}, {"a", "x"}}))->id;
    bare = g.try_create_node({}, {})->id;
    gone = g.try_create_node({"A"}, test::props({{"k", 1}}))->id;
    // No node is created after this delete, so the id cannot come to name another node. A failure
    // here also keeps the test body from running.
    ASSERT_TRUE(g.delete_node(gone));
    rel = g.create_relationship(ab, bare, "KNOWS", test::props({{"since", 2020}}))->id;
    plain = g.create_relationship(bare, ab, "BACK", {})->id;
  }

  // Makes a call that must be handled and must raise no error. The error slot lives apart from the
  // result, so it is cleared first; a leftover message would otherwise be blamed on this call. An
  // unhandled name is recorded as a failure before Null is returned, so it cannot pass as an
  // expected Null.
  ZelkValue call(std::string_view ns, std::string_view name, std::vector<ZelkValue> args) {
    Dispatcher d = find_dispatcher(ns);
    EXPECT_NE(d, nullptr) << ns;
    clear_eval_error();
    DispatchResult r = d(name, args, g);
    EXPECT_FALSE(has_eval_error());
    EXPECT_TRUE(r.has_value()) << ns << "." << name << " not handled";
    return r ? *r : ZelkValue();
  }
  // Looks only at whether the name is known, so the node argument need not suit the function.
  bool handled(std::string_view ns, std::string_view name) {
    std::vector<ZelkValue> args{ZelkValue::node(ab)};
    return find_dispatcher(ns)(name, args, g).has_value();
  }
};

TEST_F(GraphBuiltins, NamespaceWordsAreExact) {
  for (const char* word : {"list", "string", "math", "map", "temporal", "number", "bytes", "value", "bits",
                           "edge", "node", "path", "vector", "text", "index", "uuid", "json", "geo",
                           "cast", "crypto", "type"}) {
    EXPECT_NE(find_dispatcher(word), nullptr) << word;
  }
  // Near misses: empty, other case, plural and a cut-off prefix. None may fall back to the closest
  // namespace.
  for (const char* word : {"", "List", "lists", "valu", "nodes", "temporals"}) {
    EXPECT_EQ(find_dispatcher(word), nullptr) << word;
  }
  EXPECT_FALSE(handled("node", "ID"));
  EXPECT_FALSE(handled("value", "sizes"));
  EXPECT_FALSE(handled("edge", "weight"));
  EXPECT_FALSE(handled("path", "middle"));
}

TEST_F(GraphBuiltins, NodeAccessors) {
  const ZelkValue n = ZelkValue::node(ab);
  EXPECT_EQ(call("node", "has_label", {n, "A"}), ZelkValue(true));
  EXPECT_EQ(call("node", "has_label", {n, "a"}), ZelkValue(false));
  EXPECT_EQ(call("node", "has_label", {n, "C"}), ZelkValue(false));
  // A deleted node gives Null and not false: false is kept for a live node that lacks the label.
  EXPECT_EQ(call("node", "has_label", {ZelkValue::node(gone), "A"}), N);
  EXPECT_EQ(call("node", "has_label", {ZelkValue::relationship(rel), "A"}), N);
  EXPECT_EQ(call("node", "has_label", {1, "A"}), N);
  EXPECT_EQ(call("node", "has_label", {N, "A"}), N);
  EXPECT_EQ(call("node", "has_label", {n, 1}), N);
  EXPECT_EQ(call("node", "has_label", {n}), N);
  EXPECT_EQ(call("node", "labels", {n}), list({"A", "B"}));
  EXPECT_EQ(call("node", "labels", {ZelkValue::node(bare)}), list({}));
  EXPECT_EQ(call("node", "labels", {ZelkValue::node(gone)}), N);
  // The id is carried by the value itself, so it survives deletion, while labels must be looked up
  // in the graph and give Null.
  EXPECT_EQ(call("node", "id", {ZelkValue::node(gone)}), ZelkValue(static_cast<std::int64_t>(gone)));
  EXPECT_EQ(call("node", "id", {}), N);
  EXPECT_EQ(call("node", "keys", {n}), list({"a", "z"}));
  EXPECT_EQ(call("node", "keys", {ZelkValue::node(bare)}), list({}));
  EXPECT_EQ(call("node", "properties", {n}), map({{"a", "x"}, {"z", 1}}));
  EXPECT_EQ(call("node", "properties", {ZelkValue::node(bare)}), map({}));
  // A map with an id entry is not taken for a node, even when the number could be a node's id.
  EXPECT_EQ(call("node", "properties", {map({{"id", 0}})}), N);
}

TEST_F(GraphBuiltins, ValueNamespace) {
  // The accented letter takes two bytes, so the string has 6 bytes but 5 characters; size counts
  // characters.
  EXPECT_EQ(call("value", "size", {"h\xC3\xA9llo"}), ZelkValue(5));
  // The inner list counts as one element, so the size is 2 and not 3.
  EXPECT_EQ(call("value", "size", {list({1, list({2, 3})})}), ZelkValue(2));
  EXPECT_EQ(call("value", "size", {map({})}), ZelkValue(0));
  EXPECT_EQ(call("value", "size", {42}), N);
  // Three nodes joined by two edges: the size of a path is its number of edges.
  EXPECT_EQ(call("value", "size", {ZelkValue(ZelkPath{{1, 2, 3}, {7, 8}})}), ZelkValue(2));
  EXPECT_EQ(call("value", "size", {ZelkValue(ZelkBinary::from_bytes({1, 2, 3}))}), ZelkValue(3));
  EXPECT_EQ(call("value", "keys", {ZelkValue::node(gone)}), N);
  EXPECT_EQ(call("value", "properties", {ZelkValue::node(gone)}), N);
  EXPECT_EQ(call("value", "id", {ZelkValue::node(gone)}), ZelkValue(static_cast<std::int64_t>(gone)));
  EXPECT_EQ(call("value", "keys", {map({{"b", 1}, {"a", 2}})}), list({"a", "b"}));
  EXPECT_EQ(call("value", "keys", {ZelkValue::relationship(rel)}), list({"since"}));
  EXPECT_EQ(call("value", "properties", {ZelkValue::node(ab)}), map({{"a", "x"}, {"z", 1}}));
  EXPECT_EQ(call("value", "coalesce", {N, N, 3}), ZelkValue(3));
  EXPECT_EQ(call("value", "first_non_null", {N, "x"}), ZelkValue("x"));
  EXPECT_EQ(call("value", "coalesce", {N}), N);
  EXPECT_EQ(call("value", "is_null", {N}), ZelkValue(true));
  EXPECT_EQ(call("value", "is_null", {0}), ZelkValue(false));
  // A missing argument counts as Null here, so the answer is true, where other functions called
  // without arguments give Null.
  EXPECT_EQ(call("value", "is_null", {}), ZelkValue(true));
  EXPECT_EQ(call("value", "is_not_null", {N}), ZelkValue(false));
  EXPECT_EQ(call("value", "reverse", {"abc"}), ZelkValue("cba"));
  // Reversal goes by character. Reversing the bytes would split the two-byte letter and leave
  // invalid UTF-8.
  EXPECT_EQ(call("value", "reverse", {"h\xC3\xA9"}), ZelkValue("\xC3\xA9h"));
  EXPECT_EQ(call("value", "reverse", {list({1, 2})}), list({2, 1}));
  EXPECT_EQ(call("value", "reverse", {12}), N);
}

TEST_F(GraphBuiltins, EdgeNamespace) {
  const ZelkValue r = ZelkValue::relationship(rel);
  EXPECT_EQ(call("edge", "type", {r}), ZelkValue("KNOWS"));
  EXPECT_EQ(call("edge", "start", {r}), ZelkValue::node(ab));
  EXPECT_EQ(call("edge", "end", {r}), ZelkValue::node(bare));
  EXPECT_EQ(call("edge", "keys", {ZelkValue::relationship(plain)}), list({}));
  EXPECT_EQ(call("edge", "properties", {ZelkValue::relationship(plain)}), map({}));
  EXPECT_EQ(call("edge", "properties", {r}), map({{"since", 2020}}));
  // The argument must be a relationship; a node is refused although it carries an id too.
  EXPECT_EQ(call("edge", "id", {ZelkValue::node(ab)}), N);
  // The value r outlives the relationship it names. Type and start need the graph and turn Null,
  // while the id still comes from the value.
  ASSERT_TRUE(g.delete_relationship(rel));
  EXPECT_EQ(call("edge", "type", {r}), N);
  EXPECT_EQ(call("edge", "start", {r}), N);
  EXPECT_EQ(call("edge", "id", {r}), ZelkValue(static_cast<std::int64_t>(rel)));
}

TEST_F(GraphBuiltins, PathNamespace) {
  // A path lists its node ids, then its relationship ids, one fewer than the nodes. These
  // functions read the path alone: the ids used here need not exist in the fixture graph.
  const ZelkValue single(ZelkPath{{4}, {}});
  EXPECT_EQ(call("path", "length", {single}), ZelkValue(0));
  EXPECT_EQ(call("path", "first", {single}), ZelkValue::node(4));
  EXPECT_EQ(call("path", "last", {single}), ZelkValue::node(4));
  const ZelkValue p(ZelkPath{{1, 2, 3}, {7, 8}});
  EXPECT_EQ(call("path", "nodes", {p}), list({ZelkValue::node(1), ZelkValue::node(2), ZelkValue::node(3)}));
  EXPECT_EQ(call("path", "edges", {p}), list({ZelkValue::relationship(7), ZelkValue::relationship(8)}));
  // A path without nodes has no first node, so the answer is Null.
  EXPECT_EQ(call("path", "first", {ZelkValue(ZelkPath{})}), N);
  EXPECT_EQ(call("path", "length", {list({})}), N);
}

}  // namespace
}  // namespace zelk::executor::builtins

#include "executor/eval/builtins/clock_rng.hpp"

namespace zelk::executor::builtins {
namespace {

TEST(ClockSeededGenerator, StepsAndDrawsAreAFunctionOfTheSeed) {
  ClockSeededGenerator a(1);
  EXPECT_EQ(a.next(), 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL);
  ClockSeededGenerator b(12345);
  ClockSeededGenerator c(12345);
  // Two generators with one seed must agree on ten draws in a row, which also shows that they
  // share no state.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.below(7), c.below(7));
  const double u = ClockSeededGenerator(99).unit();
  // The range is half-open: 0 may be drawn, 1 may not.
  EXPECT_GE(u, 0.0);
  EXPECT_LT(u, 1.0);
}

}  // namespace
}  // namespace zelk::executor::builtins
