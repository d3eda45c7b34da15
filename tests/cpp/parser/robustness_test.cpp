// Hostile input: bounded nesting, bounded stack, linear work on texts the
// grammar reads twice, and parses that are pure and thread-safe.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "parser/parse_query.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct NestedForm {
  const char* name;
  std::function<std::string(int)> make;
};

// Texts nesting one construct `n` levels deep. Several are read twice at
// every level by the grammar (a cast attempt before a parenthesized
// expression, a slice before an index, a failed cast, list predicate or
// reduce before a call, the three forms of a single-part query), so without
// remembered results their parse time doubles per level.
const std::vector<NestedForm>& nested_forms() {
  static const std::vector<NestedForm> forms = {
      {"parentheses", [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); }},
      {"lists", [](int n) { return "RETURN " + repeat("[", n) + repeat("]", n); }},
      {"maps", [](int n) { return "RETURN " + repeat("{a: ", n) + "1" + repeat("}", n); }},
      {"casts", [](int n) { return "RETURN " + repeat("CAST(", n) + "1" + repeat(" AS INTEGER)", n); }},
      {"bare casts", [](int n) { return "RETURN " + repeat("(", n) + "x" + repeat(" AS INTEGER)", n); }},
      {"failed casts", [](int n) { return "RETURN " + repeat("CAST(", n) + "x" + repeat(")", n); }},
      {"subscripts", [](int n) { return "RETURN " + repeat("a[", n) + "0" + repeat("]", n); }},
      {"slices", [](int n) { return "RETURN " + repeat("a[1..", n) + "2" + repeat("]", n); }},
      {"calls", [](int n) { return "RETURN " + repeat("f(", n) + repeat(")", n); }},
      {"failed list predicates", [](int n) { return "RETURN " + repeat("any(x IN ", n) + "l" + repeat(")", n); }},
      {"failed reduces",
       [](int n) { return "RETURN " + repeat("reduce(a = 0, x IN ", n) + "l" + repeat(")", n); }},
      {"case", [](int n) { return "RETURN " + repeat("CASE WHEN ", n) + "c" + repeat(" THEN 1 END", n); }},
      {"projections", [](int n) { return "RETURN " + repeat("n{k: ", n) + "1" + repeat("}", n); }},
      {"list types", [](int n) { return "RETURN x::" + repeat("LIST<", n) + "INTEGER" + repeat(">", n); }},
      {"pattern elements", [](int n) { return "MATCH " + repeat("(", n) + "(a)" + repeat(")", n) + " RETURN 1"; }},
      {"pattern comprehensions",
       [](int n) { return "RETURN " + repeat("[(a {p: ", n) + "1" + repeat("})|1]", n); }},
      {"subqueries", [](int n) { return repeat("CALL { ", n) + "RETURN 1" + repeat(" }", n); }},
      {"foreach", [](int n) { return repeat("FOREACH (x IN l | ", n) + "SET x.a = 1" + repeat(")", n); }},
      {"constraint types",
       [](int n) {
         return "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: " + repeat("LIST<", n) + "INTEGER" +
                repeat(">", n);
       }},
  };
  return forms;
}

// Runs `fn` on a thread with a stack of `bytes`.
void run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The deep tests run on a thread with a large stack, so that the depth
// limit, not the stack guard, is what they meet (frames are several times
// larger in sanitizer builds).
constexpr std::size_t kLargeStack = 256u << 20;

TEST(Robustness, DeepButBoundedNestingParses) {
  run_with_stack(kLargeStack, [] {
    for (const NestedForm& form : nested_forms()) {
      const std::string text = form.make(1000);
      auto tree = parse(text);
      EXPECT_TRUE(tree.has_value()) << form.name << (tree ? "" : ": " + tree.error().message.substr(0, 300));
      // Without its last character the text is a syntax error, found by the
      // tracking run in linear time too.
      auto broken = parse(std::string_view(text).substr(0, text.size() - 1));
      ASSERT_FALSE(broken.has_value()) << form.name;
      EXPECT_TRUE(broken.error().message.starts_with(" --> 1:")) << form.name;
    }
  });
}

TEST(Robustness, NestingPastTheLimitFailsCleanly) {
  run_with_stack(kLargeStack, [] {
    for (const NestedForm& form : nested_forms()) {
      const std::string text = form.make(10000);
      auto tree = parse(text);
      ASSERT_FALSE(tree.has_value()) << form.name;
      EXPECT_TRUE(tree.error().message.starts_with("statement nested too deeply at line 1, column "))
          << form.name << ": " << tree.error().message.substr(0, 200);
      EXPECT_LT(tree.error().span.start, text.size()) << form.name;
    }
    // The position is where the limit is passed: the expression that would
    // open level kMaxNestingDepth + 1 (the query and the outer expression are
    // levels 1 and 2).
    const std::string text = "RETURN " + repeat("(", 10000) + "1" + repeat(")", 10000);
    auto tree = parse(text);
    ASSERT_FALSE(tree);
    const std::size_t at = 7 + kMaxNestingDepth - 1;
    EXPECT_EQ(tree.error().span, (Span{at, at + 1}));
    EXPECT_EQ(tree.error().message, "statement nested too deeply at line 1, column " + std::to_string(at + 1) +
                                        ": at most " + std::to_string(kMaxNestingDepth) +
                                        " levels of nesting are allowed");
    // Just below the limit still parses.
    const int below = static_cast<int>(kMaxNestingDepth) - 2;
    EXPECT_TRUE(parse("RETURN " + repeat("(", below) + "1" + repeat(")", below)).has_value());
    EXPECT_FALSE(parse("RETURN " + repeat("(", below + 1) + "1" + repeat(")", below + 1)).has_value());
  });
}

TEST(Robustness, LongFlatInputsParse) {
  // Repetition is iterative: long flat lists, chains and sign runs.
  EXPECT_TRUE(parse("RETURN [" + repeat("1, ", 50000) + "1]").has_value());
  EXPECT_TRUE(parse("RETURN 1" + repeat(" + 1", 50000)).has_value());
  EXPECT_TRUE(parse("RETURN " + repeat("-", 50000) + "1").has_value());
  EXPECT_TRUE(parse("RETURN " + repeat("NOT ", 50000) + "true").has_value());
  EXPECT_TRUE(parse("RETURN a" + repeat(".b", 50000)).has_value());
  EXPECT_TRUE(parse("MATCH (a)" + repeat("-->()", 20000) + " RETURN a").has_value());
  EXPECT_TRUE(parse("RETURN 1 /*" + repeat("x", 100000) + "*/").has_value());
}

TEST(Robustness, SmallThreadStacksAreNotExhausted) {
  bool small_ok = false;
  std::optional<ParseError> deep_error;
  run_with_stack(256 * 1024, [&] {
    small_ok = parse("MATCH (n:Person) WHERE n.age > [1, (2)][0] RETURN n.name").has_value();
    auto deep = parse("RETURN " + repeat("(", 2500) + "1" + repeat(")", 2500));
    if (!deep) deep_error = deep.error();
  });
  EXPECT_TRUE(small_ok);
  ASSERT_TRUE(deep_error.has_value());
  // The stack, not the depth limit, stopped the parse, and the message says
  // so: the levels there was room for, and where the next one began.
  const std::string& message = deep_error->message;
  const std::string prefix = "statement nested too deeply at line 1, column " +
                             std::to_string(deep_error->span.start + 1) +
                             ": the calling thread's stack has room for only ";
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_TRUE(message.ends_with(" levels of nesting (at most 3000 are allowed)")) << message;
  const int levels = std::stoi(message.substr(prefix.size()));
  EXPECT_GT(levels, 10);
  EXPECT_LT(levels, 2500);
}

// Statements and non-statements of every area of the grammar.
const std::vector<std::string>& mixed_corpus() {
  static const std::vector<std::string> corpus = {
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name",
      "MATCH (a)-[r:KNOWS*1..3]->(b) WHERE a.name STARTS WITH 'A' RETURN b ORDER BY b.name DESC LIMIT 10",
      "UNWIND range(1, 10) AS i CREATE (:N {i: i, sq: i ^ 2})",
      "MERGE (a:A {id: $id}) ON CREATE SET a.created = timestamp() ON MATCH SET a.seen = a.seen + 1 RETURN a",
      "MATCH (n) WITH n, count { (n)--() } AS deg WHERE deg > 2 RETURN n, deg",
      "RETURN [x IN range(0, 10) WHERE x % 2 = 0 | x * x] AS evens, {a: 1, b: [1, 2]}",
      "RETURN CASE WHEN 1 < 2 THEN 'a' ELSE 'b' END, reduce(s = 0, x IN [1, 2] | s + x)",
      "MATCH p = shortestPath((a)-[*]-(b)) RETURN length(p), nodes(p)[0..2]",
      "CALL db.index.fulltext.queryNodes('idx', 'text') YIELD node, score RETURN node, score",
      "CREATE VECTOR INDEX v IF NOT EXISTS FOR (d:Doc) ON (d.embedding) OPTIONS {dims: 3}",
      "CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY",
      "SHOW INDEXES YIELD name, type WHERE type = 'RANGE' RETURN name",
      "FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET x.done = true)",
      "MATCH (n) RETURN n.name AS name, EXISTS { MATCH (n)-->(m) WHERE m.x > 1 } AS has",
      "RETURN CAST(x AS LIST<INTEGER>), TRY_CAST('1' AS INTEGER), (y AS VECTOR<FLOAT32>(3))",
      "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m",
      "CALL { MATCH (n) RETURN n } RETURN n",
      "MATCH (n) RETURN n ORDER BY n LIMIT 1 SKIP 1",
      "MATCH (n) RETURN n.",
      "CREATE (n)-[:R]->",
      "RETURN [x IN l, y]",
      // Lists of constants, read as one leaf per item, and lists that
      // begin as such and turn out not to be, at every prefix.
      "RETURN [1, 0x1F, 017, 1.5e-3, .5, 'a\\'b', \"c\", TRUE, false, Null /* c */ , // l\n 3 ] AS l",
      "RETURN [1, 'a', 2 + 3, -4, true.x, nullx, [5]] AS l, [1, 2][0], ['a', 'b'] + ['c']",
      "RETURN [1, 2,, 3], [1 2]",
      "MATCH (a)->(b) RETURN a",
      "DROP INDEX",
      "CREATE INDEX if FOR (n:L) ON (n.p)",
      "SHOW INDEXES YIELD * RETURN name WHERE name = 'x'",
      "RETURN CAST(x AS LIST<>)",
      "RETURN (((a AS INTEGER) AS STRING)",
      "MATCH (n) SET n.a += 1",
      "RETURN any(x IN any(y IN [1] WHERE y > 0) WHERE x) AND none(z IN [[1]][0..] )",
      "RETURN a[b[c[1..2]]..][0]{.x, y: z[0]}::STRING",
      "RETURN f(CAST(g(CAST(1 AS INTEGER) AS FLOAT)), reduce(a = 0, x IN reduce(b = 1, y IN l)))",
      "",
      ";",
      "RETURN 'unterminated",
      "MATCH (n) RETURN n // comment\n;",
  };
  return corpus;
}

TEST(Robustness, StrategiesAgree) {
  // Every prefix of every corpus text: with and without remembered results,
  // tracking expected rules in one run or only after a failed run, the trees
  // and the reports are identical.
  const std::vector<detail::ParseStrategy> strategies = {{false, false}, {true, false}, {false, true}};
  std::size_t compared = 0;
  for (const std::string& full : mixed_corpus()) {
    for (std::size_t len = 0; len <= full.size(); ++len) {
      const std::string text = full.substr(0, len);
      auto reference = parse(text);
      const std::string expected = reference ? reference->dump() : reference.error().debug();
      for (const detail::ParseStrategy& strategy : strategies) {
        auto got = detail::parse_with(text, strategy);
        const std::string actual = got ? got->dump() : got.error().debug();
        ASSERT_EQ(actual, expected) << "text: " << text << "\nremember " << strategy.remember << ", untracked first "
                                    << strategy.untracked_first;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3000u);
}

TEST(Robustness, StrategiesAgreeOnTokenSoup) {
  // Random sequences of the language's words and signs: mostly syntax
  // errors at every kind of place, some statements.
  const std::vector<std::string_view> vocabulary = {
      "MATCH", "OPTIONAL", "RETURN", "WITH", "WHERE", "CREATE", "MERGE", "ON", "SET", "DELETE", "DETACH",
      "REMOVE", "UNWIND", "AS", "CALL", "YIELD", "UNION", "ALL", "ORDER", "BY", "SKIP", "LIMIT", "DISTINCT",
      "AND", "OR", "XOR", "NOT", "IN", "IS", "NULL", "TRUE", "CASE", "WHEN", "THEN", "ELSE", "END", "EXISTS",
      "COUNT", "CAST", "INDEX", "CONSTRAINT", "FOR", "IF", "SHOW", "DROP", "REQUIRE", "UNIQUE", "LIST",
      "VECTOR", "INTEGER", "LOCAL TIME", "node.labels", "shortestPath", "any", "reduce", "n", "m", "x",
      "`a b`", "f", "db.labels", "1", "0x1F", "1.5e3", "'s'", "\"t\"", "$p", "(", ")", "[", "]", "{", "}",
      ":", "::", ".", "..", ",", "|", "=", "<>", "<", ">", "<=", "+", "-", "*", "/", "^", "=~", "->", "<-",
      "--", ";", "/* c */", "// l\n"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::vector<detail::ParseStrategy> strategies = {{false, false}, {true, false}, {false, true}};
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(next() % 24);
    for (int k = 0; k < length; ++k) {
      if (!text.empty() && next() % 3 != 0) text += ' ';
      text += vocabulary[next() % vocabulary.size()];
    }
    auto reference = parse(text);
    accepted += reference.has_value() ? 1 : 0;
    // What parses also lowers, or fails with a ParseError: never a throw.
    ASSERT_NO_THROW((void)parse_query(text)) << "text: " << text;
    const std::string expected = reference ? fingerprint(*reference) : reference.error().debug();
    for (const detail::ParseStrategy& strategy : strategies) {
      auto got = detail::parse_with(text, strategy);
      ASSERT_EQ(got ? fingerprint(*got) : got.error().debug(), expected) << "text: " << text;
    }
  }
  EXPECT_GT(accepted, 0);
}

TEST(Robustness, ConcurrentParsesMatchSerialOnes) {
  std::vector<std::string> texts = mixed_corpus();
  texts.push_back("RETURN " + repeat("(", 500) + "1" + repeat(")", 500));
  std::vector<std::string> serial;
  for (const std::string& text : texts) {
    auto tree = parse(text);
    serial.push_back(tree ? fingerprint(*tree) : tree.error().debug());
  }
  constexpr int kThreads = 32;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different text so that different texts are
      // parsed at the same moment.
      results[t].resize(texts.size());
      for (std::size_t round = 0; round < 3 * texts.size(); ++round) {
        const std::size_t i = (round + static_cast<std::size_t>(t) * 7) % texts.size();
        auto tree = parse(texts[i]);
        std::string out = tree ? fingerprint(*tree) : tree.error().debug();
        results[t][i] = std::move(out);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(results[t][i], serial[i]) << "thread " << t << ", text " << texts[i].substr(0, 80);
    }
  }
}

TEST(Robustness, LoweringEveryPrefixNeverThrows) {
  // Whatever the grammar accepts lowers into a syntax tree or fails with a
  // ParseError inside the text; a syntax error is the grammar's own report.
  std::size_t lowered = 0;
  for (const std::string& full : mixed_corpus()) {
    for (std::size_t len = 0; len <= full.size(); ++len) {
      const std::string text = full.substr(0, len);
      auto tree = parse(text);
      std::expected<ast::Document, ParseError> document;
      ASSERT_NO_THROW(document = parse_query(text)) << "text: " << text;
      if (!tree) {
        ASSERT_FALSE(document.has_value()) << "text: " << text;
        EXPECT_EQ(document.error(), tree.error()) << "text: " << text;
        continue;
      }
      if (document) {
        ++lowered;
      } else {
        EXPECT_LE(document.error().span.start, document.error().span.end) << "text: " << text;
        EXPECT_LE(document.error().span.end, text.size()) << "text: " << text;
      }
    }
  }
  EXPECT_GT(lowered, 100u);
}

}  // namespace
}  // namespace zelk::parser::testing
