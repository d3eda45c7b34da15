"""The Database class: opening, its options, handle access, close and repr."""

import pytest

from zelk_python import _native
from zelk_python._native import Database, InvalidParamsError, ZelkError, ZelkQueryError


def test_class_shape():
    assert Database.__module__ == "zelk_python._native"
    assert Database.__text_signature__ == "(database_name=None, options=None)"
    assert Database.__doc__.startswith("Synchronous Zelk graph database handle.\n\n")
    assert Database.execute.__text_signature__ == "($self, query, params=None)"
    assert Database.create.__text_signature__ == "(database_name=None, options=None)"
    assert Database.open_wal.__doc__ == "Open or create an explicit WAL-backed database."
    assert Database.close.__doc__ == "Release the native database handle. Idempotent."
    assert _native.QueryStream.__module__ == "zelk_python._native"
    assert _native.OpeningStream.__doc__.startswith("A mutating stream whose actor")


@pytest.mark.parametrize(
    "make",
    [
        lambda: Database(),
        lambda: Database.create(),
        lambda: Database(None, {}),
        lambda: Database(database_name=None, options=None),
    ],
)
def test_in_memory_databases(make):
    db = make()
    assert isinstance(db, Database)
    assert repr(db) == "<zelk_python.Database nodes=0 relationships=0>"
    assert db.node_count == 0 and db.relationship_count == 0


def test_close_and_repr():
    db = Database()
    assert db.close() is None
    assert db.close() is None
    assert repr(db) == "<zelk_python.Database closed>"
    for call in (
        lambda: db.execute("RETURN 1 AS x"),
        lambda: db.explain("RETURN 1 AS x"),
        lambda: db.clear(),
        lambda: db.node_count,
        lambda: db.relationship_count,
        lambda: db.save_snapshot(),
    ):
        with pytest.raises(ZelkQueryError) as info:
            call()
        assert str(info.value) == "database is closed"


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        ((), {"options": {"database_dir": "x"}}, ZelkQueryError,
         "database_name is required when database_dir is provided"),
        ((), {"options": {"databaseDir": "x"}}, ZelkQueryError,
         "database_name is required when database_dir is provided"),
        (("db",), {"options": {"walDir": "w"}}, ZelkQueryError,
         "wal_dir/snapshot_dir are not valid for Database.create(); use Database.open_wal()"),
        (("db",), {"options": {"snapshot_options": None}}, ZelkQueryError,
         "wal_dir/snapshot_dir are not valid for Database.create(); use Database.open_wal()"),
        ((), {"options": {"snapshot_every_commits": 3}}, ZelkQueryError,
         "wal_dir/snapshot_dir are not valid for Database.create(); use Database.open_wal()"),
        (("a/../b",), {}, ZelkQueryError, "database name `a/../b` is reserved"),
        (("",), {}, ZelkQueryError, "database name must not be empty"),
        (("/x",), {}, ZelkQueryError,
         "invalid database name `/x`: use a relative path under `database_dir`"),
        (("a b",), {}, ZelkQueryError,
         "invalid database name `a b`: use relative path components containing only letters, "
         "digits, `+`, `_`, `-`, with an optional `.zelkdb` suffix on the basename"),
    ],
)
def test_opening_refusals(args, kwargs, exc, message):
    for opener in (Database, Database.create):
        with pytest.raises(exc) as info:
            opener(*args, **kwargs)
        assert str(info.value) == message


def test_option_types():
    # The kinds and ranges of every option are in test_option_tables.py.
    with pytest.raises(TypeError):
        Database(options=[("database_dir", "x")])
    with pytest.raises(TypeError):
        Database(3)
    with pytest.raises(InvalidParamsError) as info:
        Database("x", {"snapshot_options": {"compression": {"format": "gzip", "level": 12}}})
    assert str(info.value).startswith("invalid snapshot options: ")


@pytest.mark.parametrize(
    "options, exc, message",
    [
        ({"wal_dir": "w"}, InvalidParamsError,
         "wal_dir must be passed as the first argument to open_wal"),
        ({"walDir": "w"}, InvalidParamsError,
         "wal_dir must be passed as the first argument to open_wal"),
        ({"database_dir": "d"}, ZelkQueryError, "database_dir is not valid for Database.open_wal()"),
        ({"snapshot_every_commits": 10}, ZelkQueryError,
         "snapshot_dir is required when managed snapshot options are provided"),
        ({"snapshotOptions": None}, ZelkQueryError,
         "snapshot_dir is required when managed snapshot options are provided"),
    ],
)
def test_open_wal_refusals(tmp_path, options, exc, message):
    with pytest.raises(exc) as info:
        Database.open_wal(str(tmp_path / "wal"), options)
    assert str(info.value) == message
    assert not (tmp_path / "wal").exists()


def test_open_wal_argument_types():
    with pytest.raises(TypeError, match="wal_dir"):
        Database.open_wal(5)
    with pytest.raises(TypeError):
        Database.open_wal()


def test_argument_binding(db):
    assert db.execute(query="RETURN 1 AS x") == {"columns": ["x"], "rows": [{"x": 1}]}
    assert db.execute("RETURN 1 AS x", None) == db.execute("RETURN 1 AS x")
    with pytest.raises(TypeError):
        db.execute()
    with pytest.raises(TypeError, match="query"):
        db.execute(1)
    with pytest.raises(TypeError):
        db.execute("RETURN 1", {}, 3)
    with pytest.raises(TypeError):
        db.execute("RETURN 1", query="RETURN 2")
    with pytest.raises(TypeError):
        db.execute("RETURN 1", bogus=1)
    with pytest.raises(TypeError):
        db.clear(1)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((None,), {}),
    (("RETURN 1", {}, 3), {}),
    (("RETURN 1", None, 3, 4), {}),
    (("RETURN 1",), {"query": "RETURN 2"}),
    (("RETURN 1", {}), {"params": {}}),
    (("RETURN 1",), {"bogus": 1}),
    ((), {"params": {}}),
    ((), {"params": {}, "bogus": 1}),
    ((), {"bogus": 1, "query": "RETURN 1"}),
    ((b"RETURN 1",), {}),
])
def test_execute_binds_arguments_as_the_other_statement_methods(db, args, kwargs):
    """execute is called without an argument tuple; its argument errors are
    those of explain, which binds the same (query, params) from a tuple."""
    with pytest.raises(TypeError) as executed:
        db.execute(*args, **kwargs)
    with pytest.raises(TypeError) as explained:
        db.explain(*args, **kwargs)
    assert str(executed.value) == str(explained.value).replace("explain()", "execute()")
    assert "execute()" in str(executed.value)


def test_execute_takes_its_arguments_by_position_or_name(db):
    want = {"columns": ["a"], "rows": [{"a": 1}]}
    for args, kwargs in [(("RETURN $a AS a", {"a": 1}), {}), (("RETURN $a AS a",), {"params": {"a": 1}}),
                         ((), {"query": "RETURN $a AS a", "params": {"a": 1}}),
                         ((), {"params": {"a": 1}, "query": "RETURN $a AS a"})]:
        assert db.execute(*args, **kwargs) == want, (args, kwargs)
    assert db.execute("RETURN 1 AS a", params=None) == want
    with pytest.raises(InvalidParamsError, match="^params must be a dict keyed by parameter name$"):
        db.execute("RETURN 1 AS a", [1])


def test_engine_failures_carry_their_code(db):
    cases = [
        ("MATCH (n RETURN n", "ZELK_PARSE: parse error at "),
        ("RETURN x", "ZELK_SEMANTIC: "),
        ("RETURN $b + $a AS x", "ZELK_INVALID_PARAMS: expected parameters: $a, $b"),
        ("RETURN $a AS x", "ZELK_INVALID_PARAMS: expected parameter: $a"),
        ("call db.index.vector.queryNodesX('i', 1, [1.0])",
         "ZELK_SEMANTIC: unsupported feature: unknown procedure `db.index.vector.queryNodesX` (the procedures are "),
    ]
    for query, prefix in cases:
        with pytest.raises(ZelkQueryError) as info:
            db.execute(query)
        assert str(info.value).startswith(prefix), str(info.value)
        assert isinstance(info.value, ZelkError)
    # A parameter check failure is a query error, not a conversion error.
    with pytest.raises(ZelkQueryError) as info:
        db.execute("RETURN $a AS x")
    assert not isinstance(info.value, InvalidParamsError)


def test_reads(db):
    assert db.execute("UNWIND [1, 2, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x")["rows"] == [
        {"x": 1}, {"x": 2}, {"x": 3}]
    assert len(db.execute("UNWIND [1, 2, 2] AS x RETURN x UNION ALL UNWIND [2, 3] AS x RETURN x")["rows"]) == 5
    assert db.execute("MATCH (n) RETURN n.name AS name, n") == {"columns": ["name", "n"], "rows": []}


def test_column_names_across_many_statements(db):
    # More column lists than the module keeps the names of, in turn and then
    # in reverse, with rows and without, and one list's names in both orders.
    cases = [("RETURN 1 AS p, 2 AS q", {"p": 1, "q": 2}), ("RETURN 2 AS q, 1 AS p", {"q": 2, "p": 1})]
    for i in range(20):
        names = [f"c{i}_{j}" for j in range(i % 3 + 1)]
        cases.append(("RETURN " + ", ".join(f"{i} AS {n}" for n in names), dict.fromkeys(names, i)))
        cases.append(("MATCH (x:Missing) RETURN " + ", ".join(f"x AS {n}" for n in names), dict.fromkeys(names)))
    for query, row in cases + cases[::-1]:
        rows = [] if query.startswith("MATCH") else [row]
        result = db.execute(query)
        assert result == {"columns": list(row), "rows": rows}
        assert [list(r) for r in result["rows"]] == [list(row)] * len(rows)
