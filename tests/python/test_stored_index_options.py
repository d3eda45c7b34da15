"""Indexes stored by an engine that took any OPTIONS (unknown and misspelt
keys, values of the wrong kind or out of range) keep loading from a log, a
container and a snapshot, and answer as they did when they were written:
only CREATE INDEX checks OPTIONS; filling a stored index falls back to the
defaults as before."""
import json
import os
import shutil
import sys

import pytest

from zelk_python._native import Database, ZelkQueryError

HERE = os.path.dirname(__file__)
LOGS = os.path.join(HERE, "log_fixtures")
sys.path.insert(0, LOGS)

from make_index_option_fixtures import INDEXES, QUERIES  # noqa: E402

with open(os.path.join(LOGS, "index_options.json")) as f:
    EXPECTED = json.load(f)


def answers(db):
    return [db.execute(query)["rows"] for query in QUERIES]


def check(db):
    assert answers(db) == EXPECTED
    # Upkeep goes on as before: a write reaches every stored index.
    db.execute("CREATE (:L {i: 100, x: 3, y: 100, s: 'abz', p: point({x: 1, y: 0})})")
    assert db.execute(QUERIES[0])["rows"] == EXPECTED[0] + [{"i": 100}]
    assert db.execute(QUERIES[3])["rows"] == EXPECTED[3] + [{"i": 100}]


def test_the_statements_are_refused_now():
    for statement in INDEXES:
        with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION: "):
            Database().execute(statement)


def test_a_log_written_before_loads_and_answers_as_before(tmp_path):
    wal = tmp_path / "index_options.wal"
    shutil.copytree(os.path.join(LOGS, "index_options.wal"), wal)
    db = Database.open_wal(str(wal))
    check(db)
    db.close()
    db = Database.open_wal(str(wal))
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == [r["name"] for r in EXPECTED[-1]]
    db.close()


def test_a_container_written_before_loads_and_answers_as_before(tmp_path):
    shutil.copy(os.path.join(LOGS, "index_options.zelkdb"), tmp_path)
    db = Database("index_options", {"database_dir": str(tmp_path)})
    check(db)
    db.close()


def test_a_snapshot_written_before_loads_and_answers_as_before():
    with open(os.path.join(HERE, "snapshot_fixtures", "index_options.snap"), "rb") as f:
        data = f.read()
    db = Database()
    db.load_snapshot(data)
    check(db)
    # Saved again and loaded, the definitions keep their options as stored.
    again = Database()
    again.load_snapshot(db.save_snapshot())
    assert again.execute("SHOW INDEXES")["rows"] == EXPECTED[-1]
