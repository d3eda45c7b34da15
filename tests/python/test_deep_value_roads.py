"""A value nested as deeply as the engine accepts (1,000 levels of lists and
maps) goes through every road on any thread with at least 256 KiB of stack
and comes back equal; one level deeper is refused naming the limit; the
process never dies. (Parameter conversion, the store's, the log's and the
snapshots' codecs crashed threads with small stacks at 300 to 1,000 levels.)

Each stack runs in a child process, so that a crash fails the test instead
of killing pytest; the child reports each road as it ends it."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import io, json, os, sys, threading
    from zelk_python import Database, ZelkError

    stack, work = sys.argv[1], sys.argv[2]
    depths = [int(x) for x in sys.argv[3].split(",")]

    def nested(d):
        # Lists and maps in turn, the innermost a list around 1.
        v = 1
        for i in range(d):
            v = [v] if i % 2 == 0 else {"k": v}
        return v

    def depth_of(v):
        # Walked in a loop: Python's own comparison of such values recurses.
        d = 0
        while True:
            if isinstance(v, list) and len(v) == 1:
                v = v[0]
            elif isinstance(v, dict) and list(v) == ["k"]:
                v = v["k"]
            else:
                return d if v == 1 else -1
            d += 1

    BUILD = "reduce(a = 1, i IN range(1, $d) | CASE WHEN i % 2 = 1 THEN [a] ELSE {k: a} END)"
    CREATE = "CREATE (:N {v: " + BUILD + "})"

    def run():
        for n, d in enumerate(depths):
            v = nested(d)

            def stored(db):
                # The stored value read back, and compared in the engine with
                # the parameter (equality, DISTINCT, ORDER BY).
                row = db.execute("MATCH (n:N) WITH DISTINCT n.v AS x ORDER BY x "
                                 "RETURN x, x = $v AS same, size(keys(x)) AS k", {"v": v})["rows"][0]
                return depth_of(row["x"]) == d and row["same"] is True

            def created():
                db = Database()
                db.execute(CREATE, {"d": d})
                return db

            def snapshot(save, load):
                target = Database()
                load(target, save(created()))
                return stored(target)

            def reopened(opener):
                db = opener()
                db.execute(CREATE, {"d": d})
                db.close()
                db = opener()
                try:
                    return stored(db)
                finally:
                    db.close()

            path = os.path.join(work, "snap%d" % n)
            roads = {
                "parameter": lambda: depth_of(Database().execute("RETURN $v AS v", {"v": v})["rows"][0]["v"]) == d,
                "unused parameter": lambda: Database().execute("RETURN 1 AS x", {"v": v})["rows"] == [{"x": 1}],
                "create and read": lambda: stored(created()),
                "stream": lambda: depth_of(next(iter(created().stream("MATCH (n) RETURN n.v AS v")))["v"]) == d,
                "transaction": lambda: depth_of(Database().transaction(
                    [{"query": CREATE, "params": {"d": d}},
                     {"query": "MATCH (n) RETURN n.v AS v"}])[1]["rows"][0]["v"]) == d,
                "snapshot bytes": lambda: snapshot(lambda s: s.save_snapshot(), lambda t, b: t.load_snapshot(b)),
                "snapshot base64": lambda: snapshot(lambda s: s.save_snapshot(format="base64"),
                                                    lambda t, b: t.load_snapshot(b, format="base64")),
                "snapshot file": lambda: snapshot(lambda s: (s.save_snapshot(path), path)[1],
                                                  lambda t, p: t.load_snapshot(p)),
                "snapshot writer": lambda: snapshot(
                    lambda s: (lambda f: (s.save_snapshot(f), f.getvalue())[1])(io.BytesIO()),
                    lambda t, b: t.load_snapshot(io.BytesIO(b))),
                "log reopened": lambda: reopened(lambda: Database.open_wal(os.path.join(work, "log%d" % n))),
                "named reopened": lambda: reopened(lambda: Database("g%d" % n, {"database_dir": work})),
            }
            for name, road in roads.items():
                try:
                    outcome = "equal" if road() else "different"
                except ZelkError as e:
                    outcome = str(e)
                except Exception as e:
                    outcome = type(e).__name__ + ": " + str(e)
                print(json.dumps([name, d, outcome]), flush=True)

    if stack == "main":
        run()
    else:
        threading.stack_size(int(stack) * 1024)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
""")

ROADS = 11
DEPTHS = (900, 1000, 1001)
STACKS = ("256", "512", "1024", "main")


def test_deep_values_on_every_road_and_stack(tmp_path):
    children = {}
    for stack in STACKS:
        work = tmp_path / stack
        work.mkdir()
        children[stack] = subprocess.Popen(
            [sys.executable, "-c", CHILD, stack, str(work), ",".join(map(str, DEPTHS))],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for stack, child in children.items():
        out, err = child.communicate(timeout=600)
        assert child.returncode == 0, (stack, out[-2000:], err[-2000:])
        outcomes = [json.loads(line) for line in out.splitlines()]
        assert len(outcomes) == ROADS * len(DEPTHS), (stack, outcomes)
        for road, depth, outcome in outcomes:
            if depth <= 1000:
                assert outcome == "equal", (stack, road, depth, outcome)
            else:
                # The parameter's refusal, or the store's.
                assert outcome in (
                    "parameter value is nested too deeply (more than 1000 levels of lists and maps)",
                    "ZELK_VALIDATION: property `v`: property value nesting exceeds 1000 levels",
                ), (stack, road, depth, outcome)


RESULT_CHILD = textwrap.dedent("""
    import sys, threading
    from zelk_python import Database, ZelkError

    def run():
        db = Database()
        out = []
        for d in (10000, 10001):
            try:
                v = db.execute("RETURN reduce(a = 1, i IN range(1, $d) | [a]) AS v", {"d": d})["rows"][0]["v"]
                n = 0
                while isinstance(v, list):
                    v, n = v[0], n + 1
                out.append(n)
            except ZelkError as e:
                out.append(str(e))
        print(out)

    threading.stack_size(256 * 1024)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
""")


def test_results_deeper_than_stored_values_convert_on_a_small_stack():
    # A result is not stored: it may nest up to the conversion's own bound,
    # on a small stack as on the main thread.
    done = subprocess.run([sys.executable, "-c", RESULT_CHILD], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == str(
        [10000, "ZELK_VALIDATION: result value is nested too deeply to convert (more than 10000 levels of lists "
                "and maps)"])
