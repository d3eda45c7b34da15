"""First steps with zelk_python: build a small graph, query it, print rows."""

from zelk_python import Database, ZelkQueryError

db = Database()  # in memory; Database.open_wal("some/dir") keeps it on disk

# Writes: one statement per call, or many rows at once with UNWIND.
db.execute(
    "UNWIND $people AS p CREATE (:Person {name: p.name, age: p.age, city: p.city})",
    {"people": [
        {"name": "Ada", "age": 36, "city": "London"},
        {"name": "Grace", "age": 45, "city": "Arlington"},
        {"name": "Alan", "age": 41, "city": "London"},
    ]},
)
db.execute(
    "MATCH (a:Person {name: $a}), (b:Person {name: $b}) CREATE (a)-[:KNOWS {since: $since}]->(b)",
    {"a": "Ada", "b": "Alan", "since": 1936},
)
db.execute(
    "MATCH (a:Person {name: 'Grace'}), (b:Person {name: 'Ada'}) CREATE (a)-[:KNOWS {since: 1950}]->(b)"
)
print(db)  # <zelk_python.Database nodes=3 relationships=2>

# Reads return {"columns": [...], "rows": [{column: value}, ...]}.
result = db.execute(
    "MATCH (p:Person) WHERE p.city = $city RETURN p.name AS name, p.age AS age ORDER BY age",
    {"city": "London"},
)
print(result["columns"])
for row in result["rows"]:
    print(f"  {row['name']} is {row['age']}")

# Nodes and relationships come back as tagged dictionaries.
for row in db.execute("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS who, k, b")["rows"]:
    print(f"  {row['who']} knows {row['b']['properties']['name']} since {row['k']['properties']['since']}")

# Aggregation: people per city.
for row in db.execute("MATCH (p:Person) RETURN p.city AS city, count(*) AS people ORDER BY city")["rows"]:
    print(f"  {row['city']}: {row['people']}")

# The plan of a statement, without running it.
plan = db.explain("MATCH (p:Person) RETURN p.name AS name")
print("plan:", plan["tree"]["operator"], "<-", plan["tree"]["children"][0]["operator"],
      "estimated rows:", plan["tree"]["children"][0]["estimated_rows"])

# A failed statement says what went wrong: a stable code, then the reason
# (for a parse error, the position and what was expected there).
try:
    db.execute("MATCH (p:Person RETURN p")
except ZelkQueryError as error:
    print("error:", error)

db.close()
