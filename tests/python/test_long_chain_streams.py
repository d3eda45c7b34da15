"""A long plan streams as a short one does.

A chain of any length (either side of the 64 operators at which the
executor once computed a statement whole) is pulled row by row on every
road: LIMIT, a stream's first rows and close() give the prefix of the
whole result, and profile meters every operator of the plan, on the main
thread and on a 256 KiB thread. LIMIT stops the work below OPTIONAL
MATCHes and per-row CALLs on every road, the read parts of writing
statements included: a row past the limit that would fail is never
computed. The answers are checked, not the time."""
import pytest

from conftest import on_small_stack
from zelk_python import Database

STACKS = {"main": None, "256 KiB": 256 * 1024}
# Either side of 64 chained operators, and far past it.
LENGTHS = (10, 61, 62, 70, 300)


def on_stack(stack, work):
    return work() if stack is None else on_small_stack(work, stack)


@pytest.fixture(scope="module")
def db():
    db = Database()
    # 30 (:P), each but every third with two (:Q) neighbours, and one (:A).
    db.execute("UNWIND range(1, 30) AS i CREATE (p:P {i: i}) "
               "FOREACH (j IN CASE WHEN i % 3 = 0 THEN [] ELSE [1, 2] END | "
               "CREATE (p)-[:R]->(:Q {i: i * 10 + j}))")
    db.execute("CREATE (:A)")
    yield db
    db.close()


def shape(name, n):
    """A statement of about n chained clauses, without RETURN's tail."""
    if name == "with":
        return ("MATCH (p:P) WITH p.i AS v0 " + " ".join(f"WITH v{i} + 1 AS v{i + 1}" for i in range(n))
                + f" RETURN v{n} AS v")
    if name == "carry":
        return "MATCH (p:P) " + " ".join(f"WITH p, {i} AS w{i}" for i in range(n)) + f" RETURN p.i AS i, w{n - 1} AS w"
    if name == "optional":
        # Two matches a row for the first two clauses, one or none after.
        return ("MATCH (p:P) " + " ".join(
            f"OPTIONAL MATCH (p)-[:R]->(b{i}{'' if i < 2 else ' {i: p.i * 10 + 1}'})" for i in range(n))
                + f" RETURN p.i AS i, b0.i AS first, b{n - 1}.i AS last")
    if name == "call":
        return ("MATCH (p:P) WITH p, p.i AS v " + "CALL { WITH v RETURN v + 1 AS w } WITH p, w AS v " * (n // 2)
                + "RETURN p.i AS i, v")
    if name == "fanout":
        # Each CALL yields two rows per row for the first three, one after.
        return ("MATCH (p:P) WITH p.i AS v0 "
                + " ".join(f"CALL {{ WITH v{i} UNWIND range(1, {2 if i < 3 else 1}) AS k "
                           f"RETURN v{i} + k AS v{i + 1} }}" for i in range(n // 2))
                + f" RETURN v{n // 2} AS v")
    if name == "comma":
        return "MATCH (p:P), " + ", ".join(f"(a{i}:A)" for i in range(n)) + " RETURN p.i AS i"
    if name == "unwind":
        return "MATCH (p:P) " + " ".join(f"UNWIND [p.i] AS x{i}" for i in range(n)) + f" RETURN x{n - 1} AS x"
    raise ValueError(name)


SHAPES = ("with", "carry", "optional", "call", "fanout", "comma", "unwind")


def tree_ids(tree):
    ids, level = [], [tree]
    while level:
        ids += [node["id"] for node in level]
        level = [child for node in level for child in node["children"]]
    return sorted(ids)


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
@pytest.mark.parametrize("n", LENGTHS)
def test_profile_meters_every_operator_of_a_read_plan(db, n, stack):
    text = "MATCH (p:P) " + " ".join(f"WITH p, {i} AS w{i}" for i in range(n)) + " RETURN count(*) AS c"

    def work():
        return db.explain(text), db.profile(text)

    explained, profiled = on_stack(stack, work)
    ids = tree_ids(explained["tree"])
    assert len(ids) == n + 2
    per_operator = profiled["metrics"]["per_operator"]
    assert sorted(per_operator) == ids
    assert profiled["metrics"]["total_rows"] == 1
    # Every projection of the chain passed every (:P) row once.
    assert sorted(entry["rows"] for entry in per_operator.values()) == [1] + [30] * (n + 1)


def prefixes(db, text, k):
    """The first k rows of `text` on every road: LIMIT k on execute, stream,
    a transaction and profile (its row count, and the most rows any operator
    passed), and the first k rows of a stream of the whole result, closed
    there."""
    limited = f"{text} LIMIT {k}"
    stream = db.stream(text)
    first = [row for _, row in zip(range(k), stream)]
    stream.close()
    (in_transaction,) = db.transaction([{"query": limited}])
    metrics = db.profile(limited)["metrics"]
    return {
        "execute": db.execute(limited)["rows"],
        "stream": list(db.stream(limited)),
        "transaction": in_transaction["rows"],
        "first rows": first,
        "profile": (metrics["total_rows"], max(e["rows"] for e in metrics["per_operator"].values()),
                    sorted(metrics["per_operator"]) == tree_ids(db.explain(limited)["tree"])),
    }


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
@pytest.mark.parametrize("name", SHAPES)
def test_limit_first_rows_and_close_give_the_whole_results_prefix(db, name, stack):
    for n in LENGTHS:
        text = shape(name, n)

        def work():
            return db.execute(text)["rows"], [prefixes(db, text, k) for k in (1, 3)]

        whole, got = on_stack(stack, work)
        assert len(whole) >= 3, (name, n)
        for k, roads in zip((1, 3), got):
            # Every operator ran, and none went on past the rows the limit
            # needed (a row of (:P) gives at most eight).
            total, most, every = roads.pop("profile")
            assert total == k and most <= 8 and every, (name, n, k, most, every)
            for road, rows in roads.items():
                assert rows == whole[:k], (name, n, k, road)


# Each row past the second fails (1 / 0); LIMIT 2 must stop before it. The
# clauses between the rows and the limit run per row.
BETWEEN = {
    "with": " ".join(f"WITH x, {i} AS w{i}" for i in range(70)),
    "optional": " ".join(f"OPTIONAL MATCH (p:P {{i: x}})-[:R]->(b{i})" for i in range(10)) + " WITH x",
    "call": "CALL { WITH x RETURN x + 1 AS v } WITH x CALL { WITH x UNWIND [x] AS u RETURN u } WITH x",
    "where": " ".join(f"WITH x WHERE x <> {i + 10}" for i in range(70)),
    "unwind": " ".join(f"UNWIND [x] AS u{i}" for i in range(70)) + " WITH x",
    "hop": "MATCH (p:P {i: 1})-[:R]->(q) MATCH (q)<-[:R]-(r) WITH x",
    "walk": "MATCH (p:P {i: 1})-[:R*0..1]->(q) WHERE q:Q WITH x",
}


@pytest.mark.parametrize("between", list(BETWEEN))
def test_rows_past_the_limit_are_never_computed_on_any_road(between):
    db = Database()
    db.execute("UNWIND range(1, 3) AS i CREATE (p:P {i: i})-[:R]->(:Q)")
    head = f"UNWIND [1, 2, 0, 0] AS x {BETWEEN[between]} WITH x, 1 / x AS y "
    read = head + "RETURN y LIMIT 2"
    (in_transaction,) = db.transaction([{"query": read}])
    assert db.execute(read)["rows"] == list(db.stream(read)) == in_transaction["rows"] == [{"y": 1}, {"y": 0}]
    assert db.profile(read)["metrics"]["total_rows"] == 2
    # A writing statement's read part stops at its limit too: two nodes a
    # statement, on every road.
    write = head + "LIMIT 2 CREATE (:N {y: y}) RETURN count(*) AS c"
    (written,) = db.transaction([{"query": write}])
    assert db.execute(write)["rows"] == list(db.stream(write)) == written["rows"] == [{"c": 2}]
    assert db.profile(write)["metrics"]["total_rows"] == 1
    assert db.execute("MATCH (n:N) RETURN n.y AS y, count(*) AS c ORDER BY y")["rows"] == [
        {"y": 0, "c": 4}, {"y": 1, "c": 4}]
    # A LIMIT inside a CALL body run per row stops its body alike.
    body = "UNWIND [1, 2] AS v CALL { WITH v UNWIND [v, 0] AS x RETURN v / x AS y LIMIT 1 } RETURN v, y"
    (in_transaction,) = db.transaction([{"query": body}])
    assert db.execute(body)["rows"] == list(db.stream(body)) == in_transaction["rows"] == [
        {"v": 1, "y": 1}, {"v": 2, "y": 1}]
    db.close()
