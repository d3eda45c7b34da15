"""A variable of the outer row stays bound inside EXISTS, COUNT and a
pattern comprehension whatever it holds.  A node or relationship variable
of the subquery's pattern that holds a value of another kind raises the
error the same pattern raises in a MATCH; Null matches nothing, as it does
there.  Each subquery is compared with its MATCH twin over the same value,
on execute, stream and a transaction, with and without LIMIT, and where the
subquery stands in a WHERE."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import road_errors, roads


@pytest.fixture(scope="module")
def db():
    d = Database()
    d.execute("CREATE (:A {v: 1})-[:R]->(:B {v: 2})")
    return d


def outcome(db, query):
    """('rows', rows) or ('error', text) of a query, the same on execute,
    stream and a transaction; an error changes nothing."""
    try:
        return ("rows", roads(db, query)["rows"])
    except ZelkQueryError:
        pass
    texts = road_errors(db, query)
    assert texts[0] == texts[1] == texts[2], texts
    return ("error", texts[0])


VALUES = ["5", "'x'", "1.5", "true", "[1]", "[]", "{k: 1}", "date('2024-01-02')", "null"]

# (subquery over `m` or `r`, the MATCH twin's pattern, the subquery's answer
# when the twin matches nothing)
FORMS = [
    ("EXISTS { MATCH (m)-->() }", "(m)-->()", False),
    ("EXISTS { (m)-->() }", "(m)-->()", False),
    ("EXISTS { ()-->(m) }", "()-->(m)", False),
    ("EXISTS { (m) }", "(m)", False),
    ("EXISTS { (a:A), (m) }", "(a:A), (m)", False),
    ("COUNT { (m)-->() }", "(m)-->()", 0),
    ("COUNT { MATCH (:A)-[:R]->(m) }", "(:A)-[:R]->(m)", 0),
    ("[(m)-->(o) | o]", "(m)-->(o)", []),
    ("[(m)-[*]->(o) | o]", "(m)-[*]->(o)", []),
    ("[(m)<-[*0..2]-(o) | o.v]", "(m)<-[*0..2]-(o)", []),
    # nested subqueries: the inner one reads the outermost row's variable
    ("EXISTS { (a:A)-->() WHERE EXISTS { (m)<--(a) } }", "(m)<--(a:A)", False),
    ("[(a:A) | COUNT { (a)-->(m) }]", "(a:A)-->(m)", [0]),
    ("COUNT { (a:A) WHERE size([(a)-->(m) | 1]) > 0 }", "(a:A)-->(m)", 0),
    # relationship variables: single hop, and variable length
    ("EXISTS { ()-[r]->() }", "()-[r]->()", False),
    ("COUNT { (:A)-[r:R]-() }", "(:A)-[r:R]-()", 0),
    ("[()-[r]->(o) | o]", "()-[r]->(o)", []),
    ("EXISTS { ()-[r*]->() }", "()-[r*]->()", False),
    ("[(a)-[r*0..1]->(o) | o]", "(a)-[r*0..1]->(o)", []),
]


def variable_of(form):
    return "r" if "[r" in form else "m"


@pytest.mark.parametrize("form,twin,empty", FORMS)
@pytest.mark.parametrize("value", VALUES)
def test_a_subquery_keeps_an_outer_variable_bound(db, form, twin, empty, value):
    var = variable_of(form)
    source = f"WITH {value} AS {var}"
    outside = outcome(db, f"{source} MATCH {twin} RETURN 1 AS r")
    if outside[0] == "error":
        want = outside
    elif outside[1]:
        # An empty list spells out the walk of no relationships.
        assert value == "[]" and "*0" in twin, (value, twin)
        got = outcome(db, f"{source} RETURN {form} AS s")
        assert got[0] == "rows" and got[1] != [{"s": empty}], (value, form)
        return
    else:
        # Null, and a list of no relationships in a walk: nothing matches.
        want = ("rows", [{"s": empty}])
    assert outcome(db, f"{source} RETURN {form} AS s") == want, (value, form)
    assert outcome(db, f"{source} RETURN {form} AS s LIMIT 1") == want, (value, form)
    # In a WHERE, the error is the same; no match keeps no row.
    where = outcome(db, f"{source} MATCH (n:B) WHERE {form} IS NOT NULL RETURN n.v AS s")
    assert where == (want if want[0] == "error" else ("rows", [{"s": 2}])), (value, form)


def test_the_errors_are_the_match_errors(db):
    # The texts name the variable as the statement writes it, as the MATCH
    # error does.
    assert outcome(db, "WITH 5 AS m RETURN EXISTS { MATCH (m)-->() } AS e") == (
        "error",
        "ZELK_VALIDATION: expected variable m to contain a node before expanding a "
        "relationship, but found int",
    )
    assert outcome(db, "WITH 'x' AS r RETURN [()-[r]->(o) | o] AS l") == (
        "error",
        "ZELK_VALIDATION: expected variable r to contain a relationship during EXPAND, "
        "but found string",
    )


BOUND = [
    ("MATCH (m:A) RETURN EXISTS { (m)-->() } AS s", [{"s": True}]),
    ("MATCH (m:B) RETURN EXISTS { (m)-->() } AS s", [{"s": False}]),
    ("MATCH (a:A) WITH a AS m RETURN COUNT { (m)-->() } AS s", [{"s": 1}]),
    ("MATCH (m:B) RETURN [(m)<--(o) | o.v] AS s", [{"s": [1]}]),
    ("MATCH ()-[r]->() WITH r RETURN EXISTS { ()-[r]->() } AS s", [{"s": True}]),
    ("MATCH ()-[r]->() WITH r RETURN COUNT { (:B)-[r]->() } AS s", [{"s": 0}]),
    ("MATCH ()-[r]->() WITH [r] AS r RETURN [()-[r*]->(o) | o.v] AS s", [{"s": [2]}]),
    ("MATCH ()-[r]->() WITH [r, r] AS r RETURN [()-[r*]->(o) | o.v] AS s", [{"s": []}]),
    ("OPTIONAL MATCH (m:C) RETURN EXISTS { (m)-->() } AS s", [{"s": False}]),
    ("OPTIONAL MATCH (m:C) RETURN [(m)-->(o) | o] AS s", [{"s": []}]),
]


@pytest.mark.parametrize("query,rows", BOUND)
def test_nodes_relationships_and_null_answer_as_before(db, query, rows):
    assert roads(db, query)["rows"] == rows


def test_an_error_in_a_write_transaction_changes_nothing(db):
    before = (db.node_count, db.relationship_count)
    with pytest.raises(ZelkQueryError) as err:
        db.transaction(
            [
                {"query": "CREATE (:X)"},
                {"query": "WITH 5 AS m RETURN COUNT { (m)-->() } AS c"},
            ]
        )
    assert "to contain a node before expanding a relationship, but found int" in str(err.value)
    with pytest.raises(ZelkQueryError):
        db.execute("CREATE (x:X) WITH 5 AS m RETURN EXISTS { (m)-->() } AS e")
    assert (db.node_count, db.relationship_count) == before
