import pytest

from zelk_python._native import Database, InvalidParamsError, ZelkQueryError


def nodes(tree):
    yield tree
    for child in tree["children"]:
        yield from nodes(child)


def test_profile_of_a_read(db):
    profile = db.profile("UNWIND [1,2,3] AS x RETURN x")
    assert list(profile) == ["plan", "metrics"]
    plan, metrics = profile["plan"], profile["metrics"]
    assert plan["shape"] == "readOnly" and plan["result_columns"] == ["x"]
    assert all(node["estimated_rows"] is None for node in nodes(plan["tree"]))
    assert list(metrics) == ["total_elapsed_ns", "total_rows", "mutated", "per_operator"]
    assert metrics["total_rows"] == 3 and metrics["mutated"] is False
    assert isinstance(metrics["total_elapsed_ns"], int)
    per_operator = metrics["per_operator"]
    assert all(isinstance(k, int) for k in per_operator)
    assert list(per_operator) == sorted(per_operator)
    root = per_operator[plan["tree"]["id"]]
    assert list(root) == ["rows", "db_hits", "elapsed_ns", "next_calls"]
    assert (root["rows"], root["next_calls"], root["db_hits"]) == (3, 4, 0)
    assert all(entry["db_hits"] == 0 for entry in per_operator.values())
    assert db.node_count == 0


def test_limit_stops_pulling_its_input(db):
    db.execute("UNWIND range(1, 5000) AS i CREATE (:N {i: i})")
    profile = db.profile("MATCH (n:N) RETURN n.i AS i LIMIT 1")
    assert profile["metrics"]["total_rows"] == 1
    scans = [n for n in nodes(profile["plan"]["tree"]) if "Scan" in n["operator"]]
    assert len(scans) == 1
    assert profile["metrics"]["per_operator"][scans[0]["id"]]["rows"] < 5000


def test_union_parts_add_into_one_entry(db):
    profile = db.profile("UNWIND [1, 2] AS x RETURN x UNION ALL UNWIND [3] AS x RETURN x")
    metrics = profile["metrics"]
    assert metrics["total_rows"] == 3
    # Both parts number their operators alike; the projections share an index.
    assert max(entry["rows"] for entry in metrics["per_operator"].values()) == 3


def test_profile_of_a_write_runs_it(db):
    explained = db.explain("CREATE (:A)")
    assert explained["shape"] == "mutating" and db.node_count == 0
    profile = db.profile("UNWIND [1, 2] AS x CREATE (:A {x: x}) RETURN x")
    assert profile["metrics"]["mutated"] is True
    assert profile["metrics"]["total_rows"] == 2
    assert profile["plan"]["shape"] == "mutating"
    assert db.node_count == 2


@pytest.mark.parametrize(
    "query, rows",
    [
        ("UNWIND [1, 2, 3] AS x CREATE (n {x: x})", 3),
        ("MATCH (n:P) SET n.y = 1", 2),
        ("UNWIND [1, 2, 3] AS x CREATE (n {x: x}) RETURN n.x AS x", 3),
        ("MATCH (n:P) WITH n WHERE n.v > 0 MERGE (n)-[:S]->(:Q {v: n.v})", 2),
        ("MATCH (n:P) DETACH DELETE n", 2),
    ],
)
def test_profile_of_a_write_meters_its_operators(db, query, rows):
    """Every operator of a writing plan shows, with the keys of a read."""
    db.execute("CREATE (:P {v: 1}), (:P {v: 2})")
    profile = db.profile(query)
    tree, per_operator = profile["plan"]["tree"], profile["metrics"]["per_operator"]
    ids = sorted(node["id"] for node in nodes(tree))
    assert sorted(per_operator) == ids
    for entry in per_operator.values():
        assert list(entry) == ["rows", "db_hits", "elapsed_ns", "next_calls"]
        assert entry["next_calls"] >= entry["rows"] + 1
    root = per_operator[tree["id"]]
    assert (root["rows"], root["next_calls"]) == (rows, rows + 1)


def test_profile_errors(db):
    with pytest.raises(ZelkQueryError) as err:
        db.profile("RETURN $x AS x")
    assert str(err.value) == "ZELK_INVALID_PARAMS: expected parameter: $x"
    assert not isinstance(err.value, InvalidParamsError)
    assert db.explain("RETURN $x AS x")["result_columns"] == ["x"]
    with pytest.raises(ZelkQueryError, match="^ZELK_PARSE: "):
        db.profile("RETURN (")
    with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION: integer division by zero"):
        db.profile("UNWIND [1, 0] AS x RETURN 1 / x AS y")
    # Profiling leaves no collector behind: a later statement runs as usual.
    assert db.execute("UNWIND [1, 2] AS x RETURN x")["rows"] == [{"x": 1}, {"x": 2}]
    db.close()
    with pytest.raises(ZelkQueryError, match="database is closed"):
        db.profile("RETURN 1")


def test_profile_signature():
    assert Database.profile.__text_signature__ == "($self, query, params=None)"
