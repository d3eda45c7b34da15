"""Schema commands and SHOW through Database.execute."""
import pytest

from zelk_python._native import ZelkQueryError

EMPTY = {"columns": [], "rows": []}
INDEX_COLUMNS = ["name", "type", "entityType", "labelsOrTypes", "properties", "options", "state",
                 "populationPercent"]


def error_of(db, query, params=None):
    with pytest.raises(ZelkQueryError) as info:
        db.execute(query, params)
    return str(info.value)


def test_drop_index(db):
    assert error_of(db, "DROP INDEX nope") == (
        "ZELK_NOT_FOUND: [42N51] no index named `nope` exists in the catalog")
    assert db.execute("DROP INDEX nope IF EXISTS") == EMPTY
    assert db.execute("CREATE INDEX i FOR (n:P) ON (n.a)") == EMPTY
    assert db.execute("DROP INDEX $name", {"name": "i"}) == EMPTY
    assert db.execute("SHOW INDEXES") == {"columns": INDEX_COLUMNS, "rows": []}


def test_equivalent_index_and_option_checks(db):
    db.execute("CREATE INDEX FOR (n:Person) ON (n.name)")
    assert error_of(db, "CREATE INDEX FOR (n:Person) ON (n.name)") == (
        "ZELK_UNIQUE_CONSTRAINT: [22N70] equivalent index already exists: (:Person {name})")
    db.execute("CREATE INDEX IF NOT EXISTS FOR (n:Person) ON (n.name)")
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == ["index_range_node_Person_name"]
    assert error_of(db, "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) "
                        "OPTIONS {indexConfig: {`vector.dimensions`: 3.0}}") == (
        "ZELK_VALIDATION: `vector.dimensions` must be a positive integer, got Number(3.0)")
    assert error_of(db, "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e)") == (
        "ZELK_VALIDATION: CREATE VECTOR INDEX requires OPTIONS { indexConfig: { `vector.dimensions`: N, "
        "`vector.similarity_function`: '...' } }")
    assert error_of(db, "DROP CONSTRAINT $c") == (
        "ZELK_VALIDATION: parameter `$c` was not supplied for constraint name")
    assert len(db.execute("SHOW INDEXES")["rows"]) == 1


def test_show_rows_and_pipelines(db):
    db.execute("CREATE INDEX b FOR (n:Person) ON (n.name)")
    db.execute("CREATE VECTOR INDEX a FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
               "`vector.similarity_function`: 'COSINE'}}")
    rows = db.execute("SHOW INDEXES")["rows"]
    assert rows == [
        {"name": "a", "type": "VECTOR", "entityType": "NODE", "labelsOrTypes": ["Doc"], "properties": ["e"],
         "options": {"vector.dimensions": 2, "vector.similarity_function": "COSINE"}, "state": "ONLINE",
         "populationPercent": 100.0},
        {"name": "b", "type": "RANGE", "entityType": "NODE", "labelsOrTypes": ["Person"],
         "properties": ["name"], "options": {}, "state": "ONLINE", "populationPercent": 100.0},
    ]
    assert db.execute("SHOW INDEXES YIELD * RETURN name, populationPercent * 2") == {
        "columns": ["name", "_expr"],
        "rows": [{"name": "a", "_expr": 200.0}, {"name": "b", "_expr": 200.0}]}
    assert error_of(db, "SHOW INDEXES YIELD NAME") == "ZELK_VALIDATION: unknown column `NAME` in SHOW pipeline"
    assert db.execute("SHOW RANGE INDEXES YIELD name AS n") == {"columns": ["n"], "rows": [{"n": "b"}]}
    assert db.execute("SHOW INDEXES YIELD name WHERE name = $n", {"n": "a"})["rows"] == [{"name": "a"}]
    assert db.execute("SHOW INDEXES YIELD name ORDER BY name DESC LIMIT 1")["rows"] == [{"name": "b"}]


def test_show_pipeline_mistakes_are_user_errors(db):
    db.execute("CREATE INDEX b FOR (n:Person) ON (n.name)")
    assert error_of(db, "SHOW INDEXES YIELD * LIMIT -1") == (
        "ZELK_VALIDATION: LIMIT expects a non-negative integer, got -1")
    assert error_of(db, "SHOW INDEXES YIELD * WHERE name = $missing") == (
        "ZELK_INVALID_PARAMS: expected parameter: $missing")
    assert db.execute("SHOW INDEXES YIELD * WHERE toUpper(name) = 'B' RETURN name")["rows"] == [{"name": "b"}]


def test_constraints(db):
    db.execute("CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE")
    db.execute("CREATE CONSTRAINT t FOR ()-[r:KNOWS]-() REQUIRE r.since IS :: INTEGER | STRING")
    assert db.execute("SHOW CONSTRAINTS")["rows"] == [
        {"name": "t", "type": "RELATIONSHIP_PROPERTY_TYPE", "entityType": "RELATIONSHIP",
         "labelsOrTypes": ["KNOWS"], "properties": ["since"], "ownedIndex": None,
         "propertyType": "INTEGER | STRING"},
        {"name": "u", "type": "NODE_PROPERTY_UNIQUENESS", "entityType": "NODE", "labelsOrTypes": ["Person"],
         "properties": ["email"], "ownedIndex": "u", "propertyType": None},
    ]
    db.execute("CREATE (:Person {email: 'a@b'})")
    message = error_of(db, "UNWIND ['c@d', 'a@b'] AS e CREATE (:Person {email: e})")
    assert message.startswith("ZELK_UNIQUE_CONSTRAINT: ") and "22N79" in message
    assert db.node_count == 1
    assert error_of(db, "CREATE CONSTRAINT t2 FOR (n:P) REQUIRE n.a IS :: LIST<INTEGER>") == (
        "ZELK_VALIDATION: [22N90] property type unsupported in constraint: LIST element type must be `NOT NULL`")


NAME_HINT = "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`"


@pytest.mark.parametrize("statement, hinted", [
    ("CREATE CONSTRAINT FOR (p:Person) REQUIRE p.email IS UNIQUE", "unexpected FOR; expected eq" + NAME_HINT),
    ("CREATE CONSTRAINT IF NOT EXISTS FOR (p:Person) REQUIRE p.email IS UNIQUE",
     "unexpected IF; expected eq" + NAME_HINT),
    ("create constraint for ()-[r:KNOWS]-() require r.since is not null", "unexpected FOR; expected eq" + NAME_HINT),
    ("CREATE CONSTRAINT c FOR (p:Person) REQUIRE p.email IS UNIQE",
     "expected type_predicate, NOT, UNIQUE, NODE, or RELATIONSHIP"),
    ("CREATE CONSTRAINT c FOR (p) REQUIRE p.email IS UNIQUE", "expected escaped_symbolic_name"),
    ("DROP CONSTRAINT IF EXISTS c", "unexpected IF"),
])
def test_a_constraint_without_a_name_is_told_where_it_goes(db, statement, hinted):
    message = error_of(db, statement)
    assert message.startswith("ZELK_PARSE: ") and message.endswith("  = " + hinted), message
    with pytest.raises(ZelkQueryError) as info:
        db.transaction([{"query": "CREATE (:T)"}, {"query": statement}])
    assert str(info.value) == message
    assert db.node_count == 0 and db.execute("SHOW CONSTRAINTS")["rows"] == []


def test_a_range_index_serves_range_queries(db):
    db.execute("UNWIND $ages AS a CREATE (:Person {age: a})", {"ages": [i % 50 for i in range(200)]})
    query = "MATCH (n:Person) WHERE n.age > 46 RETURN n.age AS a ORDER BY a"
    before = db.execute(query)["rows"]
    db.execute("CREATE RANGE INDEX ages FOR (n:Person) ON (n.age)")

    def operators(node):
        yield node["operator"]
        for child in node["children"]:
            yield from operators(child)

    assert "NodeByPropertyRangeScan" in operators(db.explain(query)["tree"])
    assert db.execute(query)["rows"] == before
    assert len(before) == 12
