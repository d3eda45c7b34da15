import os
import warnings

import pytest

from zelk_python import _native
from zelk_python._native import Database, InvalidParamsError, ZelkQueryError


def test_statements_run_in_order_and_commit_together(db):
    results = db.transaction(
        [
            {"query": "CREATE (:A {v: $v})", "params": {"v": 1}},
            {"query": "CREATE (:A {v: 2})"},
            {"query": "MATCH (a:A) RETURN a.v AS v ORDER BY v", "params": None},
        ]
    )
    assert results == [
        {"columns": [], "rows": []},
        {"columns": [], "rows": []},
        {"columns": ["v"], "rows": [{"v": 1}, {"v": 2}]},
    ]
    assert db.node_count == 2
    # Any iterable of dicts, empty included.
    assert db.transaction(iter(({"query": "RETURN 1 AS one"},))) == [
        {"columns": ["one"], "rows": [{"one": 1}]}
    ]
    assert db.transaction([]) == []


def test_a_failing_statement_drops_the_whole_transaction(db):
    db.execute("CREATE (:Keep)")
    with pytest.raises(ZelkQueryError) as err:
        db.transaction([{"query": "CREATE (:Lost)"}, {"query": "UNWIND [1, 0] AS x RETURN 1 / x AS y"}])
    assert str(err.value) == "ZELK_VALIDATION: integer division by zero"
    assert db.node_count == 1
    assert db.execute("MATCH (n:Lost) RETURN n")["rows"] == []


def test_a_missing_parameter_fails_with_its_message_and_changes_nothing(db):
    before = db.node_count
    with pytest.raises(ZelkQueryError) as err:
        db.transaction([{"query": "CREATE (:A)"}, {"query": "CREATE (:A {v: $x})"}])
    assert str(err.value) == "ZELK_INVALID_PARAMS: expected parameter: $x"
    assert not isinstance(err.value, InvalidParamsError)
    assert db.node_count == before


def test_read_only_transactions_refuse_writes(db):
    db.execute("CREATE (:A)")
    with pytest.raises(ZelkQueryError) as err:
        db.transaction([{"query": "CREATE (:B)"}], mode="ro")
    assert str(err.value).startswith(
        "ZELK_READ_ONLY: this query modifies the graph, but it was executed in read-only mode (CREATE at plan node "
    )
    with pytest.raises(ZelkQueryError) as err:
        db.transaction([{"query": "CREATE INDEX i FOR (n:A) ON (n.v)"}], mode="read_only")
    assert str(err.value) == "ZELK_READ_ONLY: cannot execute mutating query in read-only transaction"
    assert db.node_count == 1
    count, show = db.transaction([{"query": "MATCH (n) RETURN count(n) AS c"}, {"query": "SHOW INDEXES"}], mode="readonly")
    assert count == {"columns": ["c"], "rows": [{"c": 1}]}
    assert show == db.execute("SHOW INDEXES")
    assert show["rows"] == [] and show["columns"][:2] == ["name", "type"]


@pytest.mark.parametrize("mode", ["read_write", "readwrite", "rw"])
def test_read_write_mode_names(db, mode):
    db.transaction([{"query": "CREATE (:M)"}], mode=mode)
    assert db.node_count == 1


# The refusal of a mode text names the modes there are.
MODES = "; the modes are 'read_write' (the default; also 'readwrite', 'rw') and 'read_only' (also 'readonly', 'ro')"


@pytest.mark.parametrize(
    "statements, mode, exc, message",
    [
        ([], "RW", InvalidParamsError, "unknown transaction mode 'RW'" + MODES),
        ([], "", InvalidParamsError, "unknown transaction mode ''" + MODES),
        ([{"query": "CREATE (:A)"}], "foo", InvalidParamsError, "unknown transaction mode 'foo'" + MODES),
        ([{"query": "CREATE (:A)"}], "read-only", InvalidParamsError, "unknown transaction mode 'read-only'" + MODES),
        (5, "rw", InvalidParamsError, "transaction statements must be an iterable"),
        ([("CREATE (:A)",)], "rw", InvalidParamsError, "transaction statement must be a mapping"),
        ([{"params": {}}], "rw", InvalidParamsError, "transaction statement requires query"),
        ([{"query": b"CREATE (:A)"}], "rw", InvalidParamsError, "transaction statement query must be a string"),
        ([{"query": "CREATE (:A)"}, {"query": "RETURN $x", "params": {"x": object()}}], "rw", TypeError, None),
    ],
)
def test_bad_arguments_run_nothing(db, statements, mode, exc, message):
    with pytest.raises(exc) as err:
        db.transaction(statements, mode=mode)
    if message is not None:
        assert str(err.value) == message
    assert db.node_count == 0


def test_mode_must_be_a_string(db):
    with pytest.raises(TypeError, match="mode"):
        db.transaction([], mode=None)
    with pytest.raises(TypeError, match="mode"):
        db.transaction([], 1)


def test_an_exception_while_iterating_propagates(db):
    def statements():
        yield {"query": "CREATE (:A)"}
        raise KeyError("boom")

    with pytest.raises(KeyError):
        db.transaction(statements())
    assert db.node_count == 0


def test_schema_commands_and_show_inside_a_transaction(db):
    results = db.transaction(
        [
            {"query": "CREATE INDEX person_name FOR (p:Person) ON (p.name)"},
            {"query": "SHOW INDEXES YIELD name RETURN name"},
            {"query": "CREATE (:Person {name: 'a'})"},
        ]
    )
    assert results[1]["rows"] == [{"name": "person_name"}]
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == ["person_name"]


def test_closed_database(db):
    db.close()
    with pytest.raises(ZelkQueryError, match="database is closed"):
        db.transaction([])


def test_transactions_are_durable(tmp_path):
    path = str(tmp_path / "wal")
    db = Database.open_wal(path)
    db.transaction([{"query": "CREATE (:A {v: 1})"}, {"query": "MATCH (a:A) SET a.v = 2"}])
    with pytest.raises(ZelkQueryError):
        db.transaction([{"query": "CREATE (:Lost)"}, {"query": "RETURN $missing"}])
    db.close()
    del db
    db = Database.open_wal(path)
    assert db.execute("MATCH (n) RETURN n.v AS v")["rows"] == [{"v": 2}]


def test_a_failed_checkpoint_keeps_the_transaction_and_warns(tmp_path):
    wal, snaps = str(tmp_path / "wal"), str(tmp_path / "snaps")
    db = Database.open_wal(wal, {"snapshot_dir": snaps, "snapshot_every_commits": 1})
    db.execute("CREATE (:A)")
    # The snapshot directory is replaced by a file: the next checkpoint fails.
    os.rename(snaps, snaps + ".kept")
    open(snaps, "w").close()
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            db.transaction([{"query": "CREATE (:B)"}])
        assert [w.category for w in caught] == [RuntimeWarning]
        assert "checkpoint after a committed write failed" in str(caught[0].message)
        assert db.node_count == 2
    finally:
        db.close()
        os.remove(snaps)
        os.rename(snaps + ".kept", snaps)
    del db
    db = Database.open_wal(wal, {"snapshot_dir": snaps, "snapshot_every_commits": 1})
    assert db.node_count == 2


def test_docstring():
    assert Database.transaction.__text_signature__ == '($self, statements, mode="read_write")'
    assert _native.Database.profile.__doc__.startswith("Execute a query and return the plan")


def test_each_writing_statement_reads_one_instant(db):
    db.transaction([{"query": "UNWIND range(1, 500) AS i CREATE (:T {t: toString(localdatetime())})"}])
    assert db.execute("MATCH (n:T) RETURN count(DISTINCT n.t) AS c")["rows"] == [{"c": 1}]
    profile = db.profile("UNWIND range(1, 500) AS i WITH toString(localdatetime()) AS t RETURN count(DISTINCT t) AS c")
    assert profile["metrics"]["total_rows"] == 1
