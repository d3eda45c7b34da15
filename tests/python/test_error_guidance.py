"""Errors that say what to write: an index property without parentheses,
EXPLAIN or PROFILE inside a statement, a standalone CALL of a procedure
there is none of, a variable a WITH passed on only inside a column, an
unknown transaction mode. Each refusal with its exact text on execute,
stream and in a transaction, changing nothing; the valid neighbours
unchanged."""
import pytest

from conftest import road_errors, roads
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
