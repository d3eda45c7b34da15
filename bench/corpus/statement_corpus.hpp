// The statement corpus the parser, analyzer and compiler benchmarks share:
// realistic query statements, a standalone procedure call, the schema
// commands, and one large statement. The facade routes schema commands and
// standalone procedure calls before analysis, so the analyzer and compiler
// benchmarks take only the query statements.
#pragma once

#include <string>
#include <vector>

namespace zelk::bench {

// Adjacent literals join into one statement before compilation, so each piece must bring its own
// separator: most end in a newline, and the piece ending in "48.85, " relies on its trailing
// space. WITH passes on only the names it lists, so an edit has to carry names forward. The first
// WITH drops contains and product, which is why their values travel inside the lines maps, and
// nearby_addresses and cities must be listed after the CALL block to reach RETURN. The text is in
// none of the lists below; the compiler benchmark appends it to its own copy.
inline const char* const kLargeQuery =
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

// Query statements: what a plan-cache miss parses, analyzes and compiles.
inline const std::vector<std::string>& query_statements() {
  // A comma ends a statement, while two literals with no comma between them form one. The
  // n.released entry is such a pair, and without the space before its second half the text would
  // read "n.releasedORDER BY". A forgotten comma still compiles but fuses two statements into one.
  // Every entry should parse: the analyzer benchmark's parse run reports an error for one that
  // does not, yet its per_statement figure still divides by the full list size. That benchmark
  // also reads each parsed document with std::get as a regular query, which throws if an entry
  // lowers to something else.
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
  };
  // The reference is to a function-local static, built on the first call and shared by later ones,
  // so timed loops pay for no copy. A caller that wants more statements must copy first, as both
  // corpus() functions do by initialising a vector by value and then appending to that.
  return c;
}

// A standalone procedure call (routed before analysis).
inline const std::vector<std::string>& procedure_statements() {
  // This entry stays out of query_statements() because both corpus() functions start from that
  // list. Moving it there would send it through the analyzer and compiler loops and raise the
  // count their per_statement figures are divided by.
  static const std::vector<std::string> c = {
      "CALL db.labels() YIELD label RETURN label ORDER BY label",
  };
  // The vector outlives the call, so a caller may loop directly over the returned reference or
  // keep pointers to the strings until static destruction at program exit.
  return c;
}

// Schema commands: index and constraint creation, drops and SHOW.
inline const std::vector<std::string>& schema_statements() {
  // These are separate texts, not a script: DROP INDEX person_name matches the name in the first
  // entry, but nothing here runs them in order. The backticks around fulltext.analyzer and
  // vector.dimensions make the dotted word a single map key. The FULLTEXT and VECTOR entries are
  // each split over two literals, and the break needs the space that ends the first one, after
  // OPTIONS or after the colon.
  static const std::vector<std::string> c = {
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
  };
  // Initialisation of the static is thread-safe, and if building the vector throws, the next call
  // tries again, so a caller never sees a half-filled list. Entries come back in the order
  // written.
  return c;
}

// Statements whose clauses are mostly expressions: projections, filters,
// list and map work, CASE, casts and calls (no patterns inside expressions).
inline const std::vector<std::string>& expression_statements() {
  // The analyzer benchmark adds these to its corpus, so they count in both its parse and its
  // analysis times; the compiler benchmark does not use them. The squares and total expressions
  // also occur in query_statements(), so the analyzer benchmark measures them twice. In the first
  // entry, 9223372036854775808 is one more than the largest signed 64-bit integer,
  // 9223372036854775807, so the number fits only when taken together with its minus sign.
  static const std::vector<std::string> c = {
      "RETURN 1 + 2 * 3 - 4 / 5 % 6 ^ 7 AS arithmetic, -9223372036854775808 AS smallest",
      "UNWIND range(1, 100) AS i RETURN i, i * i AS square, i % 2 = 0 AS even, toString(i) + '!' AS label",
      "WITH $rows AS rows UNWIND rows AS row WITH row WHERE row.age >= 18 AND row.age < 65 AND NOT row.retired "
      "AND row.name STARTS WITH 'A' RETURN row.name AS name, row.age AS age",
      "RETURN [x IN range(0, 100) WHERE x % 3 = 0 | x * x] AS squares, reduce(s = 0, x IN range(1, 10) | s + x) "
      "AS total, any(x IN [1, 2, 3] WHERE x > 2) AS some, all(y IN $ys WHERE y IS NOT NULL) AS every",
      "RETURN CASE $kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 WHEN 'c' THEN 3 ELSE 0 END AS code, CASE WHEN $x > 10 "
      "THEN 'big' WHEN $x > 5 THEN 'medium' ELSE 'small' END AS size, coalesce($y, $z, 'none') AS fallback",
      "RETURN {name: $name, age: $age, tags: ['a', 'b', 'c'], address: {city: 'Paris', zip: '75001', "
      "geo: point({latitude: 48.85, longitude: 2.35})}, scores: [1.5, 2.25, 3.125e2, .5]} AS record",
      "WITH $doc AS d RETURN d.title AS title, d.sections[0].heading AS first, d.sections[1..3] AS middle, "
      "d.sections[-1]{.heading, .*, words: size(split(d.body, ' '))} AS last",
      "RETURN CAST($v AS INTEGER) AS i, TRY_CAST('x' AS FLOAT) AS f, $list::LIST<STRING> AS l, "
      "($vec AS VECTOR<FLOAT32>(3)) AS v, date($d)::STRING AS d, (x AS LOCAL DATETIME) AS ldt",
      "WITH 'The quick brown fox' AS s RETURN toUpper(s) AS up, substring(s, 4, 5) AS part, "
      "s =~ '(?i).*FOX.*' AS has_fox, s CONTAINS 'quick' AS quick, s ENDS WITH 'fox' AS ends, "
      "string.replace(s, 'quick', 'slow') AS slow, list.sort(split(s, ' ')) AS words",
      "UNWIND $events AS e WITH e WHERE e.ts >= datetime($from) AND e.ts < datetime($to) AND (e.kind = 'click' "
      "OR e.kind = 'view' XOR e.bot) RETURN e.user AS user, count(*) AS n, sum(e.value) AS total, "
      "avg(e.value) AS mean, collect(DISTINCT e.page)[..10] AS pages, max(e.ts) - min(e.ts) AS span "
      "ORDER BY total DESC, user SKIP $offset LIMIT $limit",
  };
  // The analyzer benchmark copies this range onto the end of its own vector, so the query
  // statements keep their positions and this list is left unchanged. Adding or removing an entry
  // shifts the average that per_statement reports, so compare timings only between runs that use
  // the same list.
  return c;
}

}  // namespace zelk::bench
