"""Errors that say what to write: an index property without parentheses,
EXPLAIN or PROFILE inside a statement, a standalone CALL of a procedure
there is none of, a variable a WITH passed on only inside a column, an
unknown transaction mode, LOAD CSV, filter() and extract(), CALL { } IN
TRANSACTIONS, the token functions of a LOOKUP index, the older schema forms
(`CREATE CONSTRAINT ON ... ASSERT`, `CREATE INDEX ON :L(p)` and their DROP
forms), and a query ending with a call of a procedure there is none of. Each refusal with its exact
text on execute, stream and in a transaction, changing nothing; the valid
neighbours unchanged."""
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import on_small_stack, road_errors, roads
from zelk_python._native import InvalidParamsError, ZelkQueryError

PROCEDURES = ("db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, "
              "db.index.vector.queryRelationships")
VECTOR_OPTIONS = "OPTIONS {indexConfig: {`vector.dimensions`: 3, `vector.similarity_function`: 'cosine'}}"


def syntax_error_hint(db, statement):
    """The last line of the syntax error report, on execute and in a
    transaction (which agree), with nothing changed."""
    texts = []
    before = (db.node_count, db.execute("SHOW INDEXES")["rows"])
    for run in (lambda: db.execute(statement), lambda: db.transaction([{"query": "CREATE (:T)"}, {"query": statement}])):
        with pytest.raises(ZelkQueryError) as info:
            run()
        texts.append(str(info.value))
    assert texts[0] == texts[1]
    assert texts[0].startswith("ZELK_PARSE: parse error at ")
    assert (db.node_count, db.execute("SHOW INDEXES")["rows"]) == before
    return texts[0].rstrip().splitlines()[-1].strip()


@pytest.mark.parametrize("statement, hint", [
    (f"CREATE VECTOR INDEX m FOR (m:Movie) ON m.embedding {VECTOR_OPTIONS}",
     "; the indexed property goes in parentheses: `ON (m.embedding)`"),
    ("CREATE INDEX FOR (p:Person) ON p.name", "; the indexed property goes in parentheses: `ON (p.name)`"),
    ("create index i if not exists for ()-[r:R]-() on r.since",
     "; the indexed property goes in parentheses: `ON (r.since)`"),
    ("CREATE INDEX i FOR (p:Person) ON p.name, p.born",
     "; the indexed properties go in parentheses: `ON (p.name, p.born)`"),
    ("CREATE TEXT INDEX t FOR (p:Person) ON p . `full name`",
     "; the indexed property goes in parentheses: `ON (p . `full name`)`"),
    ("CREATE POINT INDEX FOR (p:Place) ON p.location", "; the indexed property goes in parentheses: `ON (p.location)`"),
    ("CREATE FULLTEXT INDEX f FOR (m:Movie) ON m.title, m.plot",
     "; the indexed properties go in brackets after EACH: `ON EACH [m.title, m.plot]`"),
])
def test_an_index_property_without_parentheses(db, statement, hint):
    assert syntax_error_hint(db, statement).endswith("expected index_property_spec" + hint)


@pytest.mark.parametrize("statement", [
    f"CREATE VECTOR INDEX m FOR (m:Movie) ON (m.embedding) {VECTOR_OPTIONS}",
    "CREATE INDEX FOR (p:Person) ON (p.name, p.born)",
    "CREATE FULLTEXT INDEX f FOR (m:Movie) ON EACH [m.title, m.plot]",
    "CREATE LOOKUP INDEX l FOR (n) ON EACH node.labels(n)",
])
def test_the_written_forms_are_taken(db, statement):
    db.execute(statement)
    assert len(db.execute("SHOW INDEXES")["rows"]) == 1


def test_other_index_syntax_errors_carry_no_hint(db):
    for statement in ("CREATE INDEX i FOR (p:Person) ON (p.name", "CREATE INDEX i FOR (p:Person) ON p",
                      "CREATE INDEX i FOR (p:Person) ON 5", "MATCH (n) WHERE n.x ON n.y RETURN n"):
        with pytest.raises(ZelkQueryError) as info:
            db.execute(statement)
        assert "go in parentheses" not in str(info.value) and "goes in parentheses" not in str(info.value)


EXPLAIN_HINT = ("; EXPLAIN and PROFILE are not part of a statement: call `db.explain(query)` for the plan without "
                "running it, or `db.profile(query)` to run it and get the plan with its per-operator metrics")


@pytest.mark.parametrize("statement", ["EXPLAIN MATCH (n) RETURN n", "PROFILE MATCH (n) RETURN n",
                                       "  explain CREATE (:X)", "Profile\nRETURN 1", "EXPLAIN"])
def test_explain_and_profile_in_a_statement(db, statement):
    assert syntax_error_hint(db, statement).endswith("expected statement" + EXPLAIN_HINT)
    # The stream refuses it alike.
    with pytest.raises(ZelkQueryError, match="call `db.explain"):
        list(db.stream(statement))


def test_explain_and_profile_calls_are_unchanged(db):
    db.execute("CREATE (:N)")
    assert db.explain("MATCH (n) RETURN n")["tree"]["operator"]
    assert db.profile("MATCH (n) RETURN n")["metrics"]["total_rows"] == 1
    for statement in ("MATCH (explain) RETURN explain", "WITH 1 AS profile RETURN profile"):
        assert len(db.execute(statement)["rows"]) == 1
    with pytest.raises(ZelkQueryError) as info:
        db.execute("MATCH (n) EXPLAIN RETURN n")
    assert "db.explain" not in str(info.value)


@pytest.mark.parametrize("name, written", [
    ("db.labels", "CALL db.labels()"),
    ("db.labels", "CALL db.labels"),
    ("db.labels", "CALL db.labels() YIELD label"),
    ("dbms.procedures", "call dbms.procedures()"),
    ("db.index.vector.queryNodesX", "CALL db.index.vector.queryNodesX('v', 1, [1.0])"),
])
def test_a_standalone_call_of_an_unknown_procedure(db, name, written):
    want = f"ZELK_SEMANTIC: unsupported feature: unknown procedure `{name}` (the procedures are {PROCEDURES})"
    assert road_errors(db, written) == [want] * 3


def test_in_query_and_known_procedure_calls_are_unchanged(db):
    with pytest.raises(ZelkQueryError) as info:
        db.execute("CALL db.labels() YIELD label RETURN label")
    assert str(info.value) == ("ZELK_SEMANTIC: unsupported feature: unknown procedure `db.labels` "
                               f"(supported in CALL ... YIELD: {PROCEDURES})")
    db.execute("CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) " + VECTOR_OPTIONS)
    db.execute("CREATE (:Doc {e: CAST([1.0, 0.0, 0.0] AS VECTOR<FLOAT32>(3))})")
    (row,) = db.execute("CALL db.index.vector.queryNodes('v', 1, [1.0, 0.0, 0.0])")["rows"]
    assert row["score"] == pytest.approx(1.0)
    (row,) = roads(db, "CALL db.index.vector.queryNodes('v', 1, [1.0, 0.0, 0.0]) YIELD node, score "
                       "RETURN score")["rows"]
    assert row["score"] == pytest.approx(1.0)


def with_hint(name, item, column, alias=None):
    alias = alias or column
    return (f"ZELK_SEMANTIC: unknown variable `{name}`: WITH passes on `{item}` as the column `{column}`, not "
            f"`{name}` itself; name such an item with AS (`{item} AS {alias}`) and read that name, or carry "
            f"`{name}` by listing it (`WITH {name}, {item} AS ...`)")


@pytest.mark.parametrize("statement, message", [
    ("MATCH (p) WITH p.name RETURN p.name", with_hint("p", "p.name", "name")),
    ("MATCH (p:P) WITH p.name RETURN p", with_hint("p", "p.name", "name")),
    ("MATCH (p) WITH p.name WHERE p.name <> '' RETURN name", with_hint("p", "p.name", "name")),
    ("MATCH (p) WITH p.address.city RETURN p.name", with_hint("p", "p.address.city", "city")),
    ("MATCH (p) WITH p.name, 1 AS one RETURN p.name", with_hint("p", "p.name", "name")),
    ("MATCH (p) WITH p.name ORDER BY p.name RETURN p.name", with_hint("p", "p.name", "name")),
    ("MATCH (p) WITH toUpper(p.name) RETURN p.name", with_hint("p", "toUpper(p.name)", "toUpper", "name")),
    ("WITH 1 AS x WITH x + 1 RETURN x", with_hint("x", "x + 1", "expr", "name")),
    ("MATCH (p) WITH p.name SET p.seen = true", with_hint("p", "p.name", "name")),
    ("MATCH (p) WITH p.name DELETE p", with_hint("p", "p.name", "name")),
])
def test_a_variable_a_with_passed_on_only_inside_a_column(db, statement, message):
    db.execute("CREATE (:P {name: 'Ada'})")
    assert road_errors(db, statement) == [message] * 3
    assert db.execute("MATCH (p:P) RETURN properties(p) AS p")["rows"] == [{"p": {"name": "Ada"}}]


@pytest.mark.parametrize("statement, rows", [
    ("MATCH (p:P) WITH p.name AS n RETURN n", [{"n": "Ada"}]),
    ("MATCH (p:P) WITH p.name RETURN name", [{"name": "Ada"}]),
    ("MATCH (p:P) WITH p.name RETURN 1 AS one", [{"one": 1}]),
    ("MATCH (p:P) WITH p.name WHERE name <> '' RETURN name", [{"name": "Ada"}]),
    ("MATCH (p:P) WITH p, p.name RETURN p.name AS n, name", [{"n": "Ada", "name": "Ada"}]),
    ("MATCH (p:P) WITH *, p.name RETURN p.name AS n", [{"n": "Ada"}]),
    ("MATCH (p:P) WITH p.name AS name MATCH (p:P) RETURN p.name AS n", [{"n": "Ada"}]),
])
def test_with_neighbours_are_unchanged(db, statement, rows):
    db.execute("CREATE (:P {name: 'Ada'})")
    assert roads(db, statement)["rows"] == rows


def test_a_variable_never_bound_has_no_hint(db):
    for statement in ("MATCH (p) RETURN q", "MATCH (p) WITH p.name RETURN q", "WITH 1 AS x RETURN y"):
        texts = road_errors(db, statement)
        assert all(text.endswith("`") for text in texts), texts


MODES = "; the modes are 'read_write' (the default; also 'readwrite', 'rw') and 'read_only' (also 'readonly', 'ro')"


@pytest.mark.parametrize("mode", ["foo", "RW", "read-write", "ReadOnly", ""])
def test_an_unknown_transaction_mode_names_the_modes(db, mode):
    with pytest.raises(InvalidParamsError) as info:
        db.transaction([{"query": "CREATE (:A)"}], mode=mode)
    assert str(info.value) == f"unknown transaction mode '{mode}'{MODES}"
    assert db.node_count == 0


@pytest.mark.parametrize("mode", ["read_write", "readwrite", "rw", "read_only", "readonly", "ro"])
def test_the_modes_named_are_taken(db, mode):
    (result,) = db.transaction([{"query": "MATCH (n) RETURN count(n) AS c"}], mode=mode)
    assert result["rows"] == [{"c": 0}]


def parse_error_line(db, statement):
    """The last line of the syntax error report, alike on execute, stream
    and in a transaction, with nothing changed."""
    texts = []
    before = (db.node_count, db.relationship_count, db.execute("SHOW INDEXES")["rows"])
    for run in (lambda: db.execute(statement), lambda: list(db.stream(statement)),
                lambda: db.transaction([{"query": "CREATE (:T)"}, {"query": statement}])):
        with pytest.raises(ZelkQueryError) as info:
            run()
        texts.append(str(info.value))
    assert texts[0] == texts[1] == texts[2], texts
    assert texts[0].startswith("ZELK_PARSE: parse error at 0..")
    assert (db.node_count, db.relationship_count, db.execute("SHOW INDEXES")["rows"]) == before
    return texts[0].rstrip().splitlines()[-1].strip()


def csv_hint(reader, variable):
    return (f"; LOAD CSV is not supported: read the file in Python (`{reader}`) and pass its rows as a "
            f"parameter to `UNWIND $rows AS {variable} ...`")


@pytest.mark.parametrize("statement, expected, hint", [
    ("LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row RETURN row", "expected statement",
     csv_hint("csv.DictReader", "row")),
    ("load csv from 'file:///people as list.csv' as line create (:P {name: line[0]})", "expected statement",
     csv_hint("csv.reader", "line")),
    ("// import\n  LOAD  CSV WITH HEADERS FROM $url AS `the row` FIELDTERMINATOR ';' RETURN 1",
     "expected statement", csv_hint("csv.DictReader", "`the row`")),
    ("LOAD CSV FROM 'file:///x.csv'", "expected statement", csv_hint("csv.reader", "row")),
    ("MATCH (n) LOAD CSV WITH HEADERS FROM 'f.csv' AS r SET n.x = r.x", None, csv_hint("csv.DictReader", "r")),
    ("WITH 1 AS x LOAD CSV FROM 'f.csv' AS r RETURN x", None, csv_hint("csv.reader", "r")),
])
def test_load_csv_names_the_parameter_road(db, statement, expected, hint):
    line = parse_error_line(db, statement)
    assert line.endswith(hint), line
    message = line[2:-len(hint)]
    if expected:
        assert message == expected
    else:
        assert message.startswith("expected ") and ";" not in message


def comprehension_hint(function, written):
    return f"; `{function}(...)` is not supported: write a list comprehension `[{written}]`"


@pytest.mark.parametrize("statement, hint", [
    ("RETURN filter(x IN [1, 2, 3] WHERE x > 1)", comprehension_hint("filter", "x IN [1, 2, 3] WHERE x > 1")),
    ("MATCH (n) RETURN size(FILTER(x IN n.list WHERE x > 1)) AS c",
     comprehension_hint("filter", "x IN n.list WHERE x > 1")),
    ("WITH [1, 2] AS l RETURN extract(x IN l | x * 2) AS doubled", comprehension_hint("extract", "x IN l | x * 2")),
    ("RETURN extract(x IN filter(y IN [1, 2, 3] WHERE y > 1) | [x, ')']) AS l",
     comprehension_hint("filter", "y IN [1, 2, 3] WHERE y > 1")),
    ("RETURN extract(x IN [1, 2]\n   WHERE x > 1 | x) AS l", comprehension_hint("extract", "x IN [1, 2] WHERE x > 1 | x")),
    ("MATCH (n) WHERE size(filter(x IN n.tags WHERE x = 'a')) > 0 RETURN n",
     comprehension_hint("filter", "x IN n.tags WHERE x = 'a'")),
])
def test_filter_and_extract_name_the_list_comprehension(db, statement, hint):
    line = parse_error_line(db, statement)
    assert line.endswith(hint), line
    assert line.startswith("= expected ") and ";" not in line[:-len(hint)]


TRANSACTIONS_HINT = ("; `CALL { ... } IN TRANSACTIONS` is not supported: run each batch as a statement of its own, "
                     "or all of them as one transaction from Python with `db.transaction([...])`")


@pytest.mark.parametrize("statement", [
    "UNWIND range(1, 30) AS i CALL { WITH i CREATE (:N {i: i}) } IN TRANSACTIONS OF 10 ROWS",
    "MATCH (n) CALL { WITH n DETACH DELETE n } IN TRANSACTIONS",
    "CALL { CREATE (:N) } in 4 concurrent transactions of 2 rows",
    "CALL { CREATE (:N) }\n  IN $n CONCURRENT TRANSACTIONS",
])
def test_call_in_transactions_names_the_batches(db, statement):
    line = parse_error_line(db, statement)
    assert line.endswith(TRANSACTIONS_HINT), line
    assert line.startswith("= expected EOI, ") and ";" not in line[:-len(TRANSACTIONS_HINT)]


@pytest.mark.parametrize("statement, form", [
    ("CREATE LOOKUP INDEX lk FOR (n) ON EACH labels(n)", "node.labels(n)"),
    ("create lookup index if not exists for (m) on each LABELS( m )", "node.labels(m)"),
    ("CREATE LOOKUP INDEX lr FOR ()-[r]-() ON EACH type(r)", "edge.type(r)"),
    ("CREATE LOOKUP INDEX lr FOR ()-[`the r`]->() ON EACH type(`the r`)", "edge.type(`the r`)"),
])
def test_a_lookup_index_names_the_token_function(db, statement, form):
    what = "a node's labels" if form.startswith("node") else "a relationship's type"
    hint = f"; a LOOKUP index reads {what} with `{form}`: write `ON EACH {form}`"
    assert parse_error_line(db, statement) == "= expected index_token_func" + hint


def unknown_in_query(name):
    return (f"ZELK_SEMANTIC: unsupported feature: unknown procedure `{name}` "
            f"(supported in CALL ... YIELD: {PROCEDURES})")


@pytest.mark.parametrize("statement, name", [
    ("MATCH (m:Movie) CALL db.create.setNodeVectorProperty(m, 'embedding', [0.0, 1.0])",
     "db.create.setNodeVectorProperty"),
    ("MATCH (m) CALL apoc.create.addLabels(m, ['X']) YIELD node", "apoc.create.addLabels"),
    ("UNWIND [1] AS x CALL db.awaitIndexes(x) ;", "db.awaitIndexes"),
    ("MATCH (m) CALL { WITH m CALL db.create.x(m) } RETURN m", "db.create.x"),
    ("RETURN 1 AS a UNION MATCH (m) CALL db.y(m) YIELD a WHERE a > 1", "db.y"),
    ("MATCH (m) WITH m CALL db.index.vector.queryNodesX('v', 1, m.e)", "db.index.vector.queryNodesX"),
])
def test_an_unknown_procedure_ending_a_query_is_refused_by_its_name(db, statement, name):
    db.execute("CREATE (:Movie)")
    assert road_errors(db, statement) == [unknown_in_query(name)] * 3
    # The same refusal as with a RETURN after the call.
    returned = statement.rstrip(" ;") + " RETURN 1 AS one" if "CALL {" not in statement else statement
    assert road_errors(db, returned) == [unknown_in_query(name)] * 3


def test_an_earlier_error_comes_first_as_with_a_return(db):
    statement = "MATCH (m) WHERE q > 1 CALL db.create.x(m)"
    assert road_errors(db, statement) == road_errors(db, statement + " RETURN m") == [
        "ZELK_SEMANTIC: unknown variable `q`"] * 3


def test_a_known_procedure_ending_a_query_keeps_its_syntax_error(db):
    line = parse_error_line(db, "MATCH (m) CALL db.index.vector.queryNodes('v', 1, [1.0, 0.0])")
    assert line == "= expected reading_clause, updating_clause, RETURN, WHERE, WITH, or YIELD"
    line = parse_error_line(db, "MATCH (m) CALL db.index.vector.queryNodes('v', 1, [1.0]) YIELD node")
    assert "unknown procedure" not in line and line.startswith("= expected ")


@pytest.mark.parametrize("statement, rows", [
    ("WITH [1, 2, 3] AS filter RETURN [x IN filter WHERE x > 1] AS f", [{"f": [2, 3]}]),
    ("WITH [1, 2] AS extract RETURN [x IN extract | x * 2] AS e", [{"e": [2, 4]}]),
    ("MATCH (n:L) RETURN n.filter AS f, n.extract AS e, n.load AS l", [{"f": 1, "e": 2, "l": 3}]),
    ("WITH 1 AS load, 2 AS csv RETURN load + csv AS s", [{"s": 3}]),
    ("MATCH (n:L) RETURN [x IN [1, 2, 3] WHERE x > 1 | x * 10] AS l", [{"l": [20, 30]}]),
    ("MATCH (n:L) RETURN labels(n) AS l", [{"l": ["L"]}]),
    ("MATCH (n:L) CALL { WITH n RETURN n.filter AS in_tx } RETURN in_tx", [{"in_tx": 1}]),
    ("UNWIND [1, 2] AS i CALL { WITH i RETURN i * 2 AS j } RETURN sum(j) AS s", [{"s": 6}]),
    ("MATCH (n:L) WHERE n.filter IN [1] RETURN n.extract AS e", [{"e": 2}]),
])
def test_lookalikes_of_the_refused_forms_still_answer(db, statement, rows):
    db.execute("CREATE (:L {filter: 1, extract: 2, load: 3})")
    assert roads(db, statement)["rows"] == rows


def test_lookalike_writes_and_indexes_still_work(db):
    db.execute("UNWIND [1, 2] AS i CALL { WITH i CREATE (:N {i: i}) }")
    assert db.node_count == 2
    db.execute("CREATE (:Load {csv: 'x'})")
    assert db.execute("MATCH (n:Load) RETURN n.csv AS c")["rows"] == [{"c": "x"}]
    db.execute("CREATE LOOKUP INDEX lk FOR (n) ON EACH node.labels(n)")
    db.execute("CREATE LOOKUP INDEX lr FOR ()-[r]-() ON EACH edge.type(r)")
    assert sorted(row["name"] for row in db.execute("SHOW INDEXES")["rows"]) == ["lk", "lr"]


# The child: runs each statement on a thread of the given stack size and
# prints one JSON line per statement, its error text (or its rows). A crash
# ends it early with a nonzero status.
HINT_CHILD = textwrap.dedent(r'''
    import json, sys, threading
    from zelk_python import Database, ZelkQueryError

    def run():
        db = Database()
        for statement in json.loads(sys.argv[1]):
            for road in ("execute", "stream"):
                try:
                    out = db.execute(statement)["rows"] if road == "execute" else list(db.stream(statement))
                except ZelkQueryError as error:
                    out = str(error)
                print(json.dumps(out), flush=True)

    threading.stack_size(int(sys.argv[2]))
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
''')


@pytest.mark.parametrize("stack", [256 * 1024, 1024 * 1024])
def test_the_hints_and_the_trailing_call_on_small_stacks(stack):
    nested = "[" * 300 + "1" + "]" * 300
    deep = "[" * 20000 + "1" + "]" * 20000
    statements = [
        f"RETURN filter(x IN {nested} WHERE x > 1)",
        f"MATCH (m) WITH {nested} AS l CALL db.create.x(m, l)",
        "LOAD CSV WITH HEADERS FROM 'f' AS row RETURN row",
        f"RETURN filter(x IN {deep} WHERE x > 1)",
        f"MATCH (m) WITH {deep} AS l CALL db.create.x(m, l)",
    ]
    done = subprocess.run([sys.executable, "-c", HINT_CHILD, json.dumps(statements), str(stack)],
                          capture_output=True, text=True, timeout=600)
    answers = [json.loads(line) for line in done.stdout.splitlines()]
    assert done.returncode == 0, done.stderr[-2000:]
    assert len(answers) == 2 * len(statements)
    assert answers[0::2] == answers[1::2]  # execute and stream agree
    filtered, unknown, csv, deep_filter, deep_unknown = answers[0::2]
    assert filtered.endswith("write a list comprehension `[...]`")
    assert unknown == unknown_in_query("db.create.x")
    assert csv.endswith(csv_hint("csv.DictReader", "row"))
    # Too deep for the thread: refused naming the nesting, no hint, alive.
    for text in (deep_filter, deep_unknown):
        assert text.startswith("ZELK_PARSE: parse error at ") and "nested too deeply" in text, text


# The older schema forms that reference scripts carry: each refusal names the
# current form to write, built from what the statement names, alike on
# every road, changing nothing.
def older_constraint(form, named=False):
    return (f"; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write `{form}`"
            + ("" if named else ", with a name of your choice"))


def older_index(form, named=False):
    return (f"; `ON :Label(property)` is the older form of CREATE INDEX: write `{form}`"
            + ("" if named else ", with a name of your choice or none"))


def older_drop(kind, show):
    what = "an index" if kind == "INDEX" else "a constraint"
    shape = ":Label(property)" if kind == "INDEX" else "... ASSERT"
    return (f"; `DROP {kind} ON {shape}` is the older form: {what} is dropped by its name, `DROP {kind} name`; "
            f"`{show}` gives the name of this one")


OLDER_FORMS = [
    ("CREATE CONSTRAINT ON (n:City) ASSERT n.id IS UNIQUE",
     older_constraint("CREATE CONSTRAINT name FOR (n:City) REQUIRE n.id IS UNIQUE")),
    ("CREATE CONSTRAINT ON (n:City) ASSERT exists(n.name)",
     older_constraint("CREATE CONSTRAINT name FOR (n:City) REQUIRE n.name IS NOT NULL")),
    ("CREATE CONSTRAINT ON (c:City) ASSERT c.name IS NOT NULL",
     older_constraint("CREATE CONSTRAINT name FOR (c:City) REQUIRE c.name IS NOT NULL")),
    ("CREATE CONSTRAINT ON (p:Person) ASSERT (p.first, p.last) IS NODE KEY",
     older_constraint("CREATE CONSTRAINT name FOR (p:Person) REQUIRE (p.first, p.last) IS NODE KEY")),
    ("CREATE CONSTRAINT ON (p:Person) ASSERT (p.first, p.last) IS UNIQUE",
     older_constraint("CREATE CONSTRAINT name FOR (p:Person) REQUIRE (p.first, p.last) IS UNIQUE")),
    ("CREATE CONSTRAINT ON ()-[r:RATED]-() ASSERT exists(r.stars)",
     older_constraint("CREATE CONSTRAINT name FOR ()-[r:RATED]-() REQUIRE r.stars IS NOT NULL")),
    ("CREATE CONSTRAINT ON ()-[r:RATED]->() ASSERT r.stars IS NOT NULL",
     older_constraint("CREATE CONSTRAINT name FOR ()-[r:RATED]->() REQUIRE r.stars IS NOT NULL")),
    ("CREATE CONSTRAINT city_id IF NOT EXISTS ON (n:City) ASSERT n.id IS UNIQUE",
     older_constraint("CREATE CONSTRAINT city_id IF NOT EXISTS FOR (n:City) REQUIRE n.id IS UNIQUE", named=True)),
    ("CREATE INDEX ON :Country(name)", older_index("CREATE INDEX name FOR (n:Country) ON (n.name)")),
    ("CREATE INDEX ON :Country(name, code)", older_index("CREATE INDEX name FOR (n:Country) ON (n.name, n.code)")),
    ("DROP INDEX ON :Country(name)",
     older_drop("INDEX", "SHOW INDEXES YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = ['Country'] "
                         "AND properties = ['name']")),
    ("DROP INDEX ON :Country(name, code)",
     older_drop("INDEX", "SHOW INDEXES YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = ['Country'] "
                         "AND properties = ['name', 'code']")),
    ("DROP CONSTRAINT ON (n:City) ASSERT n.id IS UNIQUE",
     older_drop("CONSTRAINT", "SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = "
                              "['City'] AND properties = ['id']")),
    ("DROP CONSTRAINT ON ()-[r:RATED]-() ASSERT exists(r.stars)",
     older_drop("CONSTRAINT", "SHOW CONSTRAINTS YIELD name, labelsOrTypes, properties WHERE labelsOrTypes = "
                              "['RATED'] AND properties = ['stars']")),
]


@pytest.mark.parametrize("statement, hint", OLDER_FORMS)
def test_an_older_schema_form_names_the_form_to_write(db, statement, hint):
    texts = road_errors(db, statement, plans=True)
    assert len(set(texts)) == 1, texts
    assert texts[0].startswith("ZELK_PARSE: parse error at 0..")
    line = parse_error_line(db, statement)
    assert line.endswith(hint), line
    assert line[2:-len(hint)] in ("expected FOR or IF", "expected FOR", "expected EOI or IF",
                                  "unexpected IF; expected eq"), line
    assert on_small_stack(lambda: parse_error_line(db, statement)) == line


def written_form(line):
    """The statement a refusal says to write: the backquoted text after the
    first "write " (or after "DROP ... name`; "), with the name chosen."""
    return line.split("write `", 1)[1].split("`", 1)[0]


@pytest.mark.parametrize("statement, hint", [case for case in OLDER_FORMS if case[0].startswith("CREATE")])
def test_writing_what_the_refusal_says_makes_the_schema(db, statement, hint):
    form = written_form(parse_error_line(db, statement)).replace(" name ", " chosen ", 1)
    db.execute(form)
    kind = "CONSTRAINTS" if "CONSTRAINT" in form else "INDEXES"
    rows = db.execute(f"SHOW {kind} YIELD name, labelsOrTypes, properties")["rows"]
    names = {row["name"] for row in rows}
    assert "chosen" in names or "city_id" in names, rows
    # The constraints hold as the older form meant: a second City with the
    # same id, or one without a name, is refused.
    if "REQUIRE n.id IS UNIQUE" in form:
        db.execute("CREATE (:City {id: 1})")
        with pytest.raises(ZelkQueryError):
            db.execute("CREATE (:City {id: 1})")
    if "REQUIRE n.name IS NOT NULL" in form:
        with pytest.raises(ZelkQueryError):
            db.execute("CREATE (:City {id: 2})")


@pytest.mark.parametrize("create, drop", [
    ("CREATE INDEX country_name FOR (n:Country) ON (n.name)", "DROP INDEX ON :Country(name)"),
    ("CREATE INDEX FOR (n:Country) ON (n.name, n.code)", "DROP INDEX ON :Country(name, code)"),
    ("CREATE CONSTRAINT city_id FOR (n:City) REQUIRE n.id IS UNIQUE",
     "DROP CONSTRAINT ON (n:City) ASSERT n.id IS UNIQUE"),
    ("CREATE CONSTRAINT rated FOR ()-[r:RATED]-() REQUIRE r.stars IS NOT NULL",
     "DROP CONSTRAINT ON ()-[r:RATED]-() ASSERT exists(r.stars)"),
])
def test_the_show_a_drop_refusal_gives_finds_the_name_to_drop(db, create, drop):
    db.execute(create)
    kind = "INDEX" if "INDEX" in create else "CONSTRAINT"
    show = parse_error_line(db, drop).split("; `", 2)[2].split("`", 1)[0]
    (row,) = db.execute(show)["rows"]
    db.execute(f"DROP {kind} `{row['name']}`")
    assert db.execute(show)["rows"] == []


# The current forms, with the older forms' words as names, and their
# mistakes, which keep their own hints.
@pytest.mark.parametrize("statement", [
    "CREATE CONSTRAINT on FOR (n:On) REQUIRE n.assert IS UNIQUE",
    "CREATE CONSTRAINT assert IF NOT EXISTS FOR (on:Assert) REQUIRE on.on IS NOT NULL",
    "CREATE CONSTRAINT exists FOR ()-[r:ON]-() REQUIRE r.assert IS NOT NULL",
    "CREATE INDEX on FOR (on:On) ON (on.on)",
    "CREATE INDEX assert IF NOT EXISTS FOR (n:Country) ON (n.name, n.code)",
    "CREATE TEXT INDEX `on` FOR (n:Country) ON (n.code)",
])
def test_current_forms_named_like_the_older_words_answer(db, statement):
    db.execute(statement)
    name = statement.split()[3 if "TEXT" in statement else 2].strip("`")
    kind, show = ("CONSTRAINT", "SHOW CONSTRAINTS") if "CONSTRAINT" in statement else ("INDEX", "SHOW INDEXES")
    shown = db.execute(show)["rows"]
    assert name in {row["name"] for row in shown}, shown
    db.execute(f"DROP {kind} {name}")
    db.execute(f"DROP {kind} {name} IF EXISTS")
    assert name not in {row["name"] for row in db.execute(show)["rows"]}


@pytest.mark.parametrize("statement, hint", [
    ("CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE",
     "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`"),
    ("CREATE INDEX on FOR (p:Person) ON p.name", "; the indexed property goes in parentheses: `ON (p.name)`"),
    ("CREATE CONSTRAINT on FOR (n:L) REQUIRE n.p IS UNIQE", ""),
    ("DROP INDEX on on", ""),
    ("CREATE CONSTRAINT c FOR (n:L) ASSERT n.p IS UNIQUE", ""),
])
def test_mistakes_in_a_current_form_keep_their_hints(db, statement, hint):
    line = parse_error_line(db, statement)
    assert "older form" not in line, line
    if hint:
        assert line.endswith(hint), line
    else:
        assert "`" not in line, line
