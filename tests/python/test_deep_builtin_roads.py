"""The builtins that walk a nested value (type.of, type.is, json.encode,
list.flatten, map.flatten, map.deep_merge) answer a value nested far deeper
than any thread's stack, or refuse it by a depth limit of their own, with
one outcome on every road and every thread: the main thread and a 256 KiB
one, each before and after a chain of operators at the limit (which runs on
a helper with a larger stack than the statements that follow it).

The threads run in a child process, so that a crash fails the test instead
of killing pytest."""

import json
import subprocess
import sys
import textwrap

DEEP = "reduce(a = [], x IN range(1, 100000) | [a])"
DEEP_MAP = "reduce(a = {v: 1}, x IN range(1, 100000) | {k: a})"
OTHER_MAP = "reduce(a = {w: 2}, x IN range(1, 100000) | {k: a})"
JSON_REFUSAL = "ZELK_VALIDATION: `json.encode` cannot write a value nested more than 1000 levels deep"

# Each call with its value, or the text of its refusal.
CASES = [
    (f"list.flatten({DEEP}, 200000)", []),
    (f"size(list.flatten({DEEP}, 99999))", 1),
    (f"size(type.of({DEEP}))", 100001 * 6 + 3),
    ("type.of(reduce(a = [], x IN range(1, 100000) | [a, 1]))", "LIST<ANY>"),
    ("size(type.of(reduce(a = [], x IN range(1, 5000) | [a, a])))", 5001 * 6 + 3),
    (f"type.is({DEEP}, 'LIST<ANY>')", True),
    (f"json.encode({DEEP})", {"error": JSON_REFUSAL}),
    (f"size(keys(map.flatten({DEEP_MAP}))[0])", 200001),
    (f"size(keys(map.flatten(map.deep_merge({DEEP_MAP}, {OTHER_MAP}))))", 2),
]

CHILD = textwrap.dedent("""
    import json, sys, threading
    from zelk_python import Database, ZelkError

    calls = json.loads(sys.argv[1])
    CHAIN = " ".join(f"UNWIND [1] AS x{i}" for i in range(9998)) + " RETURN count(*) AS c"

    def outcome(run):
        try:
            return run()
        except ZelkError as error:
            return {"error": str(error)}

    def roads(db, call):
        query = f"RETURN {call} AS v"
        return {
            "execute": outcome(lambda: db.execute(query)["rows"][0]["v"]),
            "stream": outcome(lambda: list(db.stream(query))[0]["v"]),
            "transaction": outcome(lambda: db.transaction([{"query": query}])[0]["rows"][0]["v"]),
            "limit": outcome(lambda: db.execute(query + " LIMIT 1")["rows"][0]["v"]),
            "profile": outcome(lambda: db.profile(query) and "ran"),
        }

    def run(after_a_chain, out):
        db = Database()
        if after_a_chain:
            assert db.execute(CHAIN)["rows"] == [{"c": 1}]
        out.append([roads(db, call) for call in calls])

    results = {}
    for after_a_chain in (False, True):
        out = []
        run(after_a_chain, out)
        results[f"main{' after a chain' if after_a_chain else ''}"] = out[0]
        threading.stack_size(256 * 1024)
        thread = threading.Thread(target=run, args=(after_a_chain, out))
        thread.start()
        thread.join()
        threading.stack_size(0)
        results[f"256 KiB{' after a chain' if after_a_chain else ''}"] = out[1]
    print(json.dumps(results))
""")


def test_deep_builtins_have_one_outcome_on_every_road_and_stack():
    calls = [call for call, _ in CASES]
    child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(calls)],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)
    assert sorted(results) == ["256 KiB", "256 KiB after a chain", "main", "main after a chain"]
    for where, outcomes in results.items():
        for (call, want), got in zip(CASES, outcomes, strict=True):
            profiled = want if isinstance(want, dict) else "ran"
            assert got == {"execute": want, "stream": want, "transaction": want, "limit": want,
                           "profile": profiled}, (where, call)
