"""Odd statements either run or fail with a ZelkError; none ends the process."""

import pytest

from zelk_python._native import Database, ZelkError

STATEMENTS = [
    "",
    " ",
    ";",
    "RETURN",
    "RETURN 1 AS x;",
    "RETURN 9223372036854775807 + 1 AS x",
    "RETURN -9223372036854775808 - 1 AS x",
    "RETURN 99999999999999999999999 AS x",
    "RETURN 1 / 0 AS x",
    "RETURN 1.0 / 0 AS x",
    "RETURN [1, 2][5] AS x",
    "RETURN 'é' + '\u0000' AS x",
    "RETURN '" + "x" * 100_000 + "' AS x",
    "RETURN " + "(" * 5000 + "1" + ")" * 5000 + " AS x",
    "RETURN " + "[" * 5000 + "]" * 5000 + " AS x",
    "RETURN " + " + ".join(["1"] * 20000) + " AS x",
    "MATCH (n)-[*]->(m) RETURN count(*) AS c",
    "MATCH p = (n)-[*0..]->(m) RETURN p",
    "UNWIND range(1, 10) AS x RETURN x",
    "CREATE (n) SET n = {a: n}",
    "CREATE (n {v: [1, 'a']}) RETURN n",
    "MATCH (n) DELETE n",
    "CALL db.index.vector.queryNodes('nope', 1, [1.0])",
    "CALL db.labels()",
    "SHOW CONSTRAINTS",
    "DROP CONSTRAINT nope",
    "CREATE INDEX FOR (n:P) ON (n.a) OPTIONS {x: [[[[[1]]]]]}",
    "\ud800",
    "MATCH (n) RETURN n ORDER BY n.x SKIP -1",
    "MATCH (n) RETURN n LIMIT 'a'",
    "WITH 1 AS x WITH x RETURN y",
    "RETURN $p AS p",
    "FOREACH (x IN [1, 2] | CREATE (:F {x: x}))",
    "MERGE (a:M {k: 1}) ON CREATE SET a.c = 1 ON MATCH SET a.m = 1 RETURN a",
    "CALL { CREATE (:C) } RETURN 1 AS one",
]


@pytest.mark.parametrize("statement", STATEMENTS, ids=range(len(STATEMENTS)))
def test_statement_runs_or_fails_cleanly(statement):
    db = Database()
    db.execute("CREATE (:P {a: 1})-[:R]->(:P {a: 2})")
    try:
        db.execute(statement, {})
    except ZelkError as error:
        assert str(error).startswith("ZELK_"), str(error)
    except UnicodeEncodeError:
        assert "\ud800" in statement
    assert db.execute("RETURN 1 AS ok")["rows"] == [{"ok": 1}]
    db.close()
