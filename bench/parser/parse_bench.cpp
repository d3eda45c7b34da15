// Parse time of realistic statements and of pathologically nested ones.
//
// BM_ParseCorpus parses 50 statements (reads, writes, schema commands, 20
// to 2,000 bytes) and reports bytes per second; BM_ParseLargeQuery one
// statement of about 2 KB. BM_Nested* grow the nesting of parentheses,
// lists and casts (as call, as "( ... AS t)" and failed casts that the
// grammar reads twice) and fit the time to n: it must stay linear, also for
// the syntax errors of brackets left open (BM_Unclosed*).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/parse.hpp"
#include "parser/parse_query.hpp"

namespace {

const char* const kLargeQuery =
    "MATCH (customer:Customer {region: $region})-[placed:PLACED]->(order:Order)\n"
    "WHERE order.created_at >= datetime($from) AND order.created_at < datetime($to)\n"
    "  AND NOT order.status IN ['cancelled', 'refunded'] AND customer.tier <> 'test'\n"
    "OPTIONAL MATCH (order)-[contains:CONTAINS]->(product:Product)-[:IN_CATEGORY]->(category:Category)\n"
    "WHERE product.active = true AND (category.name STARTS WITH 'Home' OR category.name CONTAINS 'Garden')\n"
    "WITH customer, order, collect(DISTINCT {sku: product.sku, qty: contains.quantity,\n"
    "     price: contains.unit_price, discount: coalesce(contains.discount, 0.0)}) AS lines,\n"
    "     count(DISTINCT category) AS categories\n"
    "WHERE size(lines) > 0\n"
    "WITH customer, order, lines, categories,\n"
    "     reduce(total = 0.0, line IN lines | total + line.qty * line.price * (1 - line.discount)) AS revenue,\n"
    "     [line IN lines WHERE line.qty >= 10 | line.sku] AS bulk_skus\n"
    "CALL {\n"
    "  WITH customer\n"
    "  MATCH (customer)-[:HAS_ADDRESS]->(address:Address)\n"
    "  WHERE address.kind = 'shipping' AND point.distance(address.location, point({latitude: 48.85, "
    "longitude: 2.35})) < 50000\n"
    "  RETURN count(address) AS nearby_addresses, collect(address.city)[0..3] AS cities\n"
    "}\n"
    "WITH customer, order, revenue, bulk_skus, categories, nearby_addresses, cities,\n"
    "     CASE\n"
    "       WHEN revenue > 10000 THEN 'platinum'\n"
    "       WHEN revenue > 1000 THEN 'gold'\n"
    "       WHEN revenue > 100 THEN 'silver'\n"
    "       ELSE 'bronze'\n"
    "     END AS band,\n"
    "     EXISTS { MATCH (customer)-[:FILED]->(:Complaint {open: true}) } AS has_complaint\n"
    "RETURN customer.id AS customer_id, customer.name AS name, band,\n"
    "       sum(revenue) AS total_revenue, avg(revenue) AS average_order, max(order.created_at) AS last_order,\n"
    "       collect(DISTINCT bulk_skus) AS bulk, sum(categories) AS category_count,\n"
    "       any(c IN cities WHERE c STARTS WITH 'Par') AS parisian,\n"
    "       customer{.email, .phone, since: toString(customer.since)} AS contact,\n"
    "       has_complaint, nearby_addresses,\n"
    "       CAST(sum(revenue) / count(order) AS INTEGER) AS rounded_average,\n"
    "       [(customer)-[:REFERRED]->(friend:Customer) WHERE friend.active | friend.id][..5] AS referrals\n"
    "ORDER BY total_revenue DESC, customer_id ASC\n"
    "SKIP $offset\n"
    "LIMIT $page_size";

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> c = {
      "RETURN 1",
      "MATCH (n) RETURN n",
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name",
      "MATCH (n:Person {name: $name}) RETURN n",
      "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, b.name LIMIT 25",
      "MATCH (a)-[r:KNOWS*1..3]->(b) WHERE a.name STARTS WITH 'A' RETURN b ORDER BY b.name DESC LIMIT 10",
      "MATCH (n:Movie) WHERE n.released >= 1990 AND n.released < 2000 RETURN n.title, n.released "
      "ORDER BY n.released",
      "MATCH (p:Person)-[:ACTED_IN]->(m:Movie)<-[:DIRECTED]-(d:Person) WHERE p = d RETURN p.name, m.title",
      "MATCH (n) WITH n, count { (n)--() } AS degree WHERE degree > 2 RETURN n, degree ORDER BY degree DESC",
      "MATCH (u:User)-[:FOLLOWS]->(f:User)-[:POSTED]->(p:Post) WHERE p.created > datetime() - duration('P7D') "
      "RETURN f.handle, count(p) AS posts ORDER BY posts DESC LIMIT 20",
      "MATCH p = shortestPath((a:Station {name: 'A'})-[:LINK*]-(b:Station {name: 'B'})) RETURN length(p), "
      "[n IN nodes(p) | n.name] AS stops",
      "OPTIONAL MATCH (n:Account {id: $id})-[:OWNS]->(c:Card) RETURN n, collect(c) AS cards",
      "MATCH (n:Item) RETURN n.category AS category, count(*) AS items, avg(n.price) AS avg_price, "
      "percentileCont(n.price, 0.9) AS p90",
      "UNWIND $rows AS row MATCH (p:Product {sku: row.sku}) SET p.price = row.price, p.updated = timestamp()",
      "UNWIND range(1, 1000) AS i CREATE (:Node {id: i, square: i ^ 2, even: i % 2 = 0})",
      "CREATE (a:Person {name: 'Alice', age: 30})-[:KNOWS {since: 2010}]->(b:Person {name: 'Bob', age: 32})",
      "MERGE (a:Account {id: $id}) ON CREATE SET a.created = timestamp(), a.visits = 1 ON MATCH SET "
      "a.visits = a.visits + 1 RETURN a",
      "MATCH (a:Person {name: $a}), (b:Person {name: $b}) MERGE (a)-[r:KNOWS]->(b) ON CREATE SET r.since = "
      "date() RETURN r",
      "MATCH (n:Temp) WHERE n.expires < datetime() DETACH DELETE n",
      "MATCH (n:Person) WHERE n.email IS NULL REMOVE n:Verified, n.verified_at SET n:Unverified",
      "MATCH (n:Order {id: $id}) SET n += {status: 'shipped', shipped_at: datetime()} RETURN n",
      "FOREACH (x IN $items | CREATE (:Item {name: x.name, tags: x.tags}) MERGE (:Tag {name: x.tag}))",
      "MATCH (c:Customer) WITH c ORDER BY c.score DESC LIMIT 100 SET c:Top RETURN count(c)",
      "MATCH (n) RETURN n.name AS name, EXISTS { MATCH (n)-->(m:Flag) WHERE m.active } AS flagged",
      "RETURN [x IN range(0, 100) WHERE x % 3 = 0 | x * x] AS squares, reduce(s = 0, x IN range(1, 10) | s + x) "
      "AS total",
      "RETURN CASE $kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 0 END AS code, coalesce($x, 'none') AS x",
      "MATCH (n:Doc) WHERE n.title =~ '(?i).*graph.*' OR n.body CONTAINS 'vertex' RETURN n.title",
      "MATCH (n:Sensor) RETURN n.id, n.readings[-1] AS last, n.readings[0..10] AS first_ten, "
      "size(n.readings) AS count",
      "MATCH (n:Person) RETURN n{.name, .age, friends: [(n)-[:KNOWS]->(f) | f.name]} AS person",
      "CALL db.labels() YIELD label RETURN label ORDER BY label",
      "CALL db.index.fulltext.queryNodes('articles', 'graph database') YIELD node, score RETURN node.title, "
      "score LIMIT 5",
      "MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN count(b) AS out } RETURN a, out",
      "MATCH (n:A) RETURN n.x AS v UNION MATCH (m:B) RETURN m.y AS v UNION ALL RETURN 0 AS v",
      "RETURN CAST($v AS INTEGER) AS i, TRY_CAST('x' AS FLOAT) AS f, $list::LIST<STRING> AS l",
      "CREATE INDEX person_name IF NOT EXISTS FOR (n:Person) ON (n.name)",
      "CREATE RANGE INDEX FOR (n:Person) ON (n.age, n.city)",
      "CREATE TEXT INDEX doc_body FOR (d:Doc) ON (d.body)",
      "CREATE POINT INDEX place_loc FOR (p:Place) ON (p.location)",
      "CREATE LOOKUP INDEX node_labels FOR (n) ON EACH node.labels(n)",
      "CREATE FULLTEXT INDEX articles FOR (a:Article|Post) ON EACH [a.title, a.body] OPTIONS "
      "{indexConfig: {`fulltext.analyzer`: 'english'}}",
      "CREATE VECTOR INDEX embeddings FOR (d:Doc) ON (d.embedding) OPTIONS {indexConfig: "
      "{`vector.dimensions`: 384, `vector.similarity_function`: 'cosine'}}",
      "DROP INDEX person_name IF EXISTS",
      "SHOW INDEXES YIELD name, type, labelsOrTypes WHERE type = 'RANGE' RETURN name ORDER BY name",
      "CREATE CONSTRAINT person_email IF NOT EXISTS FOR (p:Person) REQUIRE p.email IS UNIQUE",
      "CREATE CONSTRAINT order_key FOR (o:Order) REQUIRE (o.region, o.number) IS NODE KEY",
      "CREATE CONSTRAINT rating_type FOR ()-[r:RATED]->() REQUIRE r.stars IS :: INTEGER | FLOAT",
      "CREATE CONSTRAINT emb_type FOR (d:Doc) REQUIRE d.embedding IS :: VECTOR<FLOAT32>(384)",
      "DROP CONSTRAINT person_email",
      "SHOW CONSTRAINTS YIELD * WHERE type = 'UNIQUENESS' RETURN name, labelsOrTypes",
      kLargeQuery,
  };
  return c;
}

std::size_t corpus_bytes() {
  std::size_t total = 0;
  for (const std::string& s : corpus()) total += s.size();
  return total;
}

void BM_ParseCorpus(benchmark::State& state) {
  for (const std::string& s : corpus()) {
    if (!zelk::parser::parse(s)) state.SkipWithError(("does not parse: " + s).c_str());
  }
  for (auto _ : state) {
    for (const std::string& s : corpus()) benchmark::DoNotOptimize(zelk::parser::parse(s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["statements"] = static_cast<double>(corpus().size());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMicrosecond);

// The same corpus through parse_query: parsing plus lowering into the syntax
// tree. Against BM_ParseCorpus it gives the share spent lowering.
void BM_ParseAndLowerCorpus(benchmark::State& state) {
  for (const std::string& s : corpus()) {
    if (!zelk::parser::parse_query(s)) state.SkipWithError(("does not lower: " + s).c_str());
  }
  for (auto _ : state) {
    for (const std::string& s : corpus()) benchmark::DoNotOptimize(zelk::parser::parse_query(s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["statements"] = static_cast<double>(corpus().size());
}
BENCHMARK(BM_ParseAndLowerCorpus)->Unit(benchmark::kMicrosecond);

void BM_ParseLargeQuery(benchmark::State& state) {
  const std::string text = kLargeQuery;
  if (!zelk::parser::parse(text)) state.SkipWithError("large query does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseLargeQuery)->Unit(benchmark::kMicrosecond);

// A syntax error costs a second, tracking run.
void BM_ParseSyntaxError(benchmark::State& state) {
  const std::string text = std::string(kLargeQuery) + " RETURN";
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSyntaxError)->Unit(benchmark::kMicrosecond);

std::string repeat(std::string_view s, std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

void run_nested(benchmark::State& state, const std::string& text, bool valid = true) {
  if (zelk::parser::parse(text).has_value() != valid) state.SkipWithError("unexpected parse outcome");
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::parse(text));
  state.SetComplexityN(state.range(0));
}

void BM_NestedParentheses(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "1" + repeat(")", n));
}
BENCHMARK(BM_NestedParentheses)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedLists(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("[", n) + "1" + repeat("]", n));
}
BENCHMARK(BM_NestedLists)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("CAST(", n) + "1" + repeat(" AS INTEGER)", n));
}
BENCHMARK(BM_NestedCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedBareCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "x" + repeat(" AS INTEGER)", n));
}
BENCHMARK(BM_NestedBareCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedFailedCasts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("CAST(", n) + "x" + repeat(")", n));
}
BENCHMARK(BM_NestedFailedCasts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_NestedSubscripts(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("a[", n) + "0" + repeat("]", n));
}
BENCHMARK(BM_NestedSubscripts)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

// One closing parenthesis missing: the untracked run fails and the
// tracking run builds the report.
void BM_NestedParenthesesSyntaxError(benchmark::State& state) {
  const auto n = state.range(0);
  run_nested(state, "RETURN " + repeat("(", n) + "1" + repeat(")", n - 1), false);
}
BENCHMARK(BM_NestedParenthesesSyntaxError)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

// Brackets left open, none closed: the expected rules of the constructs the
// grammar reads twice are replayed at every level, and must not pile up.
void BM_UnclosedParentheses(benchmark::State& state) {
  run_nested(state, "RETURN" + repeat("(", state.range(0)), false);
}
BENCHMARK(BM_UnclosedParentheses)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_UnclosedSubqueries(benchmark::State& state) { run_nested(state, repeat("CALL{", state.range(0)), false); }
BENCHMARK(BM_UnclosedSubqueries)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

void BM_UnclosedListComprehensions(benchmark::State& state) {
  run_nested(state, "RETURN " + repeat("[x IN", state.range(0)), false);
}
BENCHMARK(BM_UnclosedListComprehensions)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);

}  // namespace
