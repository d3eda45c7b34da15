// Compile time of realistic statements against their parse time.
//
// The corpus holds the query statements of the parser's corpus (schema
// commands and standalone procedure calls are routed before analysis and
// left out). BM_Parse parses them; BM_AnalyzeCompile analyzes and compiles
// the parsed documents (what a plan-cache miss costs after parsing);
// BM_Compile compiles the analyzed queries alone. "per_statement" is the
// time per statement; the ratio of BM_AnalyzeCompile to BM_Parse is the
// figure to watch. Statements the analyzer refuses are skipped and counted
// in "skipped".
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/stats.hpp"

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
      "CALL db.index.fulltext.queryNodes('articles', 'graph database') YIELD node, score RETURN node.title, "
      "score LIMIT 5",
      "MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN count(b) AS out } RETURN a, out",
      "MATCH (n:A) RETURN n.x AS v UNION MATCH (m:B) RETURN m.y AS v UNION ALL RETURN 0 AS v",
      "RETURN CAST($v AS INTEGER) AS i, TRY_CAST('x' AS FLOAT) AS f, $list::LIST<STRING> AS l",
      kLargeQuery,
  };
  return c;
}

// Statistics of a small social graph with a few indexes, so the index
// passes do their work.
zelk::store::GraphStats sample_stats() {
  zelk::store::GraphStats stats;
  stats.node_count = 100000;
  stats.relationship_count = 400000;
  for (const char* label : {"Person", "Movie", "Customer", "Order", "Product", "Item", "Account"}) {
    stats.label_counts[label] = 10000;
  }
  stats.type_counts["KNOWS"] = 200000;
  stats.node_range_indexed.emplace("Person", "age");
  stats.node_range_indexed.emplace("Movie", "released");
  stats.node_text_indexed.emplace("Doc", "body");
  return stats;
}

struct Parsed {
  std::string text;
  zelk::ast::Document document;
};

struct Analyzed {
  std::vector<Parsed> parsed;
  std::vector<zelk::analyzer::ResolvedQuery> queries;
  std::size_t skipped = 0;
};

const Analyzed& analyzed_corpus() {
  static const Analyzed a = [] {
    Analyzed out;
    for (const std::string& text : corpus()) {
      auto document = zelk::parser::parse_query(text);
      if (!document) {
        ++out.skipped;
        continue;
      }
      zelk::analyzer::Analyzer analyzer;
      auto resolved = analyzer.analyze(*document);
      if (!resolved) {
        ++out.skipped;
        continue;
      }
      out.parsed.push_back(Parsed{text, std::move(*document)});
      out.queries.push_back(std::move(*resolved));
    }
    return out;
  }();
  return a;
}

void per_statement(benchmark::State& state, std::size_t count) {
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["statements"] = static_cast<double>(count);
  state.counters["skipped"] = static_cast<double>(analyzed_corpus().skipped);
}

void BM_Parse(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  for (auto _ : state) {
    for (const Parsed& p : a.parsed) benchmark::DoNotOptimize(zelk::parser::parse_query(p.text));
  }
  per_statement(state, a.parsed.size());
}
BENCHMARK(BM_Parse);

void BM_AnalyzeCompile(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  const zelk::store::GraphStats stats = sample_stats();
  for (auto _ : state) {
    for (const Parsed& p : a.parsed) {
      zelk::analyzer::Analyzer analyzer;
      auto resolved = analyzer.analyze(p.document);
      benchmark::DoNotOptimize(zelk::compiler::Compiler::compile(*resolved, stats));
    }
  }
  per_statement(state, a.parsed.size());
}
BENCHMARK(BM_AnalyzeCompile);

void BM_Compile(benchmark::State& state) {
  const Analyzed& a = analyzed_corpus();
  const zelk::store::GraphStats stats = sample_stats();
  for (auto _ : state) {
    for (const auto& q : a.queries) benchmark::DoNotOptimize(zelk::compiler::Compiler::compile(q, stats));
  }
  per_statement(state, a.queries.size());
}
BENCHMARK(BM_Compile);

}  // namespace
