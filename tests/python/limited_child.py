"""Statements run in a child process, under an address-space limit a
little above what the child maps once it has opened its database: `script`
is the child's code, given the statements (a JSON list of [road, query]),
the room in MiB (0: no limit) and a thread stack size (0: the main thread)
as its arguments; it prints one JSON record per statement, with its
"outcome" (an answer, a refusal, or "other ..." for any other exception)
and "after" (what the next statement answered)."""

import json
import subprocess
import sys
import textwrap

# The child's lines that set the limit: `room_mib` above the current mapping.
SET_LIMIT = """
def set_address_limit(room_mib):
    import resource
    with open("/proc/self/status") as f:
        mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, ((mapped << 10) + (room_mib << 20), hard))
"""


# A child that runs each statement on its road (execute, stream,
# transaction, profile) over an empty in-memory database, on the main thread
# or on a thread of `stack` bytes; each record also has "written", the nodes
# the statement left behind. The next statement is `RETURN 1 AS one`.
ROADS_CHILD = SET_LIMIT + textwrap.dedent("""
    import json, sys, threading
    from zelk_python._native import Database, ZelkQueryError
    statements, room_mib, stack = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    db = Database()
    set_address_limit(room_mib)
    roads = {
        "execute": lambda q: db.execute(q)["rows"],
        "stream": lambda q: list(db.stream(q)),
        "transaction": lambda q: db.transaction([{"query": q}])[0]["rows"],
        "profile": lambda q: db.profile(q) and None,
    }
    out = []
    def run():
        for road, query in statements:
            nodes = db.node_count
            try:
                rows = roads[road](query)
                outcome = "answered " + json.dumps(rows)[:200]
            except ZelkQueryError as e:
                outcome = "refused " + str(e)
            except BaseException as e:
                outcome = "other " + type(e).__name__ + ": " + str(e)
            written = db.node_count - nodes
            after = db.execute("RETURN 1 AS one")["rows"]
            out.append({"outcome": outcome, "written": written, "after": after})
    if stack:
        # The statements on a thread with a small stack, as Python threads may have.
        threading.stack_size(stack)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    else:
        run()
    print(json.dumps(out))
""")


def run_child(script, statements, room_mib, stack, after):
    """The records of the statements; the child exits cleanly, every
    statement either answers or raises a ZelkError, and the next statement
    answers `after`."""
    done = subprocess.run([sys.executable, "-c", script, json.dumps(statements), str(room_mib), str(stack)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    results = json.loads(done.stdout)
    assert len(results) == len(statements)
    for (road, query), r in zip(statements, results):
        # The process lives and answers the next statement whatever happened.
        assert r["after"] == after, (road, query, r)
        assert not r["outcome"].startswith("other"), (road, query, r)
    return results
