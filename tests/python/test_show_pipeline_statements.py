"""A SHOW pipeline (YIELD ... WHERE ... RETURN ...) answers its expressions
exactly as an ordinary statement does over the same rows, and refuses what
a statement may not write before it runs, whether or not a row reaches it."""
import pytest

from conftest import road_errors

SCHEMA = [
    "CREATE INDEX a_idx FOR (n:Person) ON (n.name)",
    "CREATE TEXT INDEX b_idx FOR (n:Person) ON (n.bio)",
    "CREATE VECTOR INDEX v_idx FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
    "`vector.similarity_function`: 'cosine'}}",
    "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.email IS UNIQUE",
    "CREATE CONSTRAINT t FOR ()-[r:KNOWS]-() REQUIRE r.since IS :: INTEGER | STRING",
]

SHOWS = ["SHOW INDEXES", "SHOW INDEX", "SHOW ALL INDEXES", "SHOW RANGE INDEXES", "SHOW TEXT INDEXES",
         "SHOW VECTOR INDEXES", "SHOW POINT INDEXES", "SHOW FULLTEXT INDEXES", "SHOW LOOKUP INDEXES",
         "SHOW CONSTRAINTS", "SHOW CONSTRAINT"]


@pytest.fixture(params=["with rows", "without rows"])
def schema_db(db, request):
    if request.param == "with rows":
        for text in SCHEMA:
            db.execute(text)
    return db


def statement_over_listing(db, show, yield_items, where, ret, params=None):
    """The ordinary statement over the rows `show` lists: the YIELD's
    columns bound as variables, then WHERE and RETURN as written."""
    listing = db.execute(show)
    columns = listing["columns"]
    rows = [[row[c] for c in columns] for row in listing["rows"]]
    if yield_items == "*":
        picked = ", ".join(f"r[{i}] AS `{c}`" for i, c in enumerate(columns))
    else:
        picked = ", ".join(f"r[{columns.index(source)}] AS `{alias}`" for source, alias in yield_items)
    query = f"UNWIND $show_rows AS r WITH {picked}"
    if where:
        query += f" WHERE {where}"
    query += f" RETURN {ret}"
    return db.execute(query, {"show_rows": rows, **(params or {})})


def pipeline(show, yield_items, where, ret):
    if yield_items == "*":
        text = f"{show} YIELD *"
    else:
        text = f"{show} YIELD " + ", ".join(s if s == a else f"{s} AS {a}" for s, a in yield_items)
    if where:
        text += f" WHERE {where}"
    return text + f" RETURN {ret}"


EXPRESSIONS = [
    "name + '!'", "7 / 2", "7 % 2", "1 + 2", "2 ^ 3", "-populationPercent", "toUpper(name)",
    "size(labelsOrTypes)", "labelsOrTypes[0]", "properties[-1]", "{n: name, t: type}",
    "CASE WHEN type = 'RANGE' THEN 1 ELSE 2 END", "[p IN properties | p + '?']", "name IN ['a_idx', 'u']",
    "options.`vector.dimensions`", "name STARTS WITH 'a'", "name =~ 'a.*'", "coalesce(populationPercent, 0) * 2",
    "name < 5", "name <> null", "type CONTAINS 'NODE'", "state IS NULL",
]


@pytest.mark.parametrize("expr", EXPRESSIONS)
def test_return_expressions_answer_as_in_a_statement(schema_db, expr):
    show = "SHOW INDEXES"
    items = "*"
    ret = f"name AS n, {expr} AS x ORDER BY n"
    assert schema_db.execute(pipeline(show, items, None, ret)) == statement_over_listing(
        schema_db, show, items, None, ret)


CONDITIONS = [
    "name <> null", "name <= 5", "name = 'a_idx' OR type = 'TEXT'", "NOT name ENDS WITH 'idx'",
    "size(properties) = 1", "any(p IN properties WHERE p = 'name')", "populationPercent > 50.0",
    "name IN $names", "type = $kind", "labelsOrTypes[0] = 'Person'", "name = toLower('A_IDX')",
]


@pytest.mark.parametrize("where", CONDITIONS)
def test_where_filters_as_in_a_statement(schema_db, where):
    params = {"names": ["a_idx", "v_idx"], "kind": "RANGE"}
    items = [("name", "name"), ("type", "type"), ("properties", "properties"),
             ("labelsOrTypes", "labelsOrTypes"), ("populationPercent", "populationPercent")]
    ret = "name ORDER BY name"
    assert schema_db.execute(pipeline("SHOW INDEXES", items, where, ret), params) == statement_over_listing(
        schema_db, "SHOW INDEXES", items, where, ret, params)


@pytest.mark.parametrize("show", SHOWS)
def test_every_show_form_with_yield_where_and_return(schema_db, show):
    items = [("name", "n"), ("type", "type")]
    where = "n <> 'zzz' AND type IS NOT NULL"
    ret = "n + '!' AS x, type, size(n) AS s ORDER BY x DESC SKIP 0 LIMIT 10"
    got = schema_db.execute(pipeline(show, items, where, ret))
    assert got == statement_over_listing(schema_db, show, items, where, ret)
    assert got["columns"] == ["x", "type", "s"]
    (in_transaction,) = schema_db.transaction([{"query": pipeline(show, items, where, ret)}])
    assert in_transaction == got
    stream = schema_db.stream(pipeline(show, items, where, ret))
    assert {"columns": stream.columns(), "rows": list(stream)} == got
    assert schema_db.stream(show).columns() == schema_db.execute(show)["columns"]


@pytest.mark.parametrize("show", ["SHOW INDEXES", "SHOW CONSTRAINTS"])
def test_aggregates_fold_the_listed_rows(schema_db, show):
    listed = len(schema_db.execute(show)["rows"])
    assert schema_db.execute(f"{show} YIELD name RETURN count(*) AS c")["rows"] == [{"c": listed}]
    assert schema_db.execute(f"{show} YIELD * WHERE name <> 'u' RETURN count(name) AS c, collect(name) AS l") == \
        statement_over_listing(schema_db, show, "*", "name <> 'u'", "count(name) AS c, collect(name) AS l")
    grouped = f"{show} YIELD type RETURN type, count(*) AS c ORDER BY type"
    assert schema_db.execute(grouped) == statement_over_listing(
        schema_db, show, [("type", "type")], None, "type, count(*) AS c ORDER BY type")


def test_the_yield_order_skip_and_limit_come_after_where(db):
    for text in SCHEMA:
        db.execute(text)
    got = db.execute("SHOW INDEXES YIELD name ORDER BY name DESC SKIP 1 LIMIT 1 WHERE name <> 'v_idx' "
                     "RETURN name")
    assert got == {"columns": ["name"], "rows": [{"name": "b_idx"}]}
    assert db.execute("SHOW INDEXES YIELD * RETURN *")["columns"] == db.execute("SHOW INDEXES")["columns"]
    assert db.execute("SHOW INDEXES YIELD name, type AS t RETURN *, 1 AS one LIMIT 1")["columns"] == [
        "name", "t", "one"]
    # `*` leaves a column written as an item of its own to that item, as in
    # a statement's RETURN.
    assert db.execute("SHOW INDEXES YIELD name, type RETURN *, name LIMIT 1")["columns"] == ["type", "name"]
    assert db.execute("SHOW INDEXES YIELD name, type RETURN name, * LIMIT 1")["columns"] == ["name", "type"]
    # Unaliased items keep the pipeline's column labels.
    assert db.execute("SHOW INDEXES YIELD * WHERE name = 'a_idx' RETURN name, options.x, "
                      "populationPercent * 2") == {
        "columns": ["name", "options.x", "_expr"],
        "rows": [{"name": "a_idx", "options.x": None, "_expr": 200.0}]}
    # Labels two columns would share give way to the texts as written: every
    # column keeps a value of its own, with rows and without.
    for where in ["name = 'a_idx'", "false"]:
        got = db.execute(f"SHOW INDEXES YIELD * WHERE {where} RETURN 1 + 1, populationPercent  *  2, "
                         "name AS _expr")
        assert got["columns"] == ["1 + 1", "populationPercent  *  2", "_expr"]
        assert all(len(row) == 3 for row in got["rows"])
    assert got["rows"] == []


REFUSED = [
    ("SHOW INDEXES YIELD nope", "ZELK_VALIDATION: unknown column `nope` in SHOW pipeline"),
    ("SHOW INDEXES YIELD name WHERE type = 'RANGE'", "ZELK_VALIDATION: unknown column `type` in SHOW pipeline"),
    ("SHOW CONSTRAINTS YIELD name AS n RETURN name", "ZELK_VALIDATION: unknown column `name` in SHOW pipeline"),
    ("SHOW INDEXES YIELD * WHERE count(*) > 1",
     "ZELK_SEMANTIC: aggregation functions are not allowed in WHERE clause"),
    ("SHOW INDEXES YIELD * WHERE name = $missing", "ZELK_INVALID_PARAMS: expected parameter: $missing"),
    ("SHOW INDEXES YIELD * RETURN nosuch(name)", "ZELK_SEMANTIC: unknown function `nosuch` at 28..40"),
    ("SHOW INDEXES YIELD name, type RETURN name, type, name",
     "ZELK_SEMANTIC: duplicate result column `name`: give each column its own name with AS"),
    ("SHOW INDEXES YIELD * RETURN 1 AS name, *",
     "ZELK_SEMANTIC: duplicate result column `name`: give each column its own name with AS"),
    ("SHOW INDEXES YIELD name ORDER BY count(*)",
     "ZELK_SEMANTIC: ORDER BY can't aggregate here: the projection doesn't aggregate"),
    ("SHOW CONSTRAINTS YIELD name, name", "ZELK_SEMANTIC: duplicate projection alias `name`"),
    ("SHOW INDEXES YIELD * LIMIT -1", "ZELK_VALIDATION: LIMIT expects a non-negative integer, got -1"),
    ("SHOW INDEXES YIELD * SKIP 'x'", "ZELK_VALIDATION: SKIP expects a non-negative integer, got string"),
    ("SHOW INDEXES YIELD * WHERE " + "-" * 5000 + "1",
     "ZELK_SEMANTIC: unsupported feature: expressions nested more than 3000 levels deep"),
]


@pytest.mark.parametrize("query, expected", REFUSED)
def test_refusals_are_decided_before_any_row(db, query, expected):
    assert road_errors(db, query) == [expected] * 3
    for text in SCHEMA:
        db.execute(text)
    before = db.execute("SHOW INDEXES")
    assert road_errors(db, query) == [expected] * 3
    assert db.execute("SHOW INDEXES") == before
