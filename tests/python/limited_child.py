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

# The child's lines that set the limit: `room_mib` above the current mapping.
SET_LIMIT = """
def set_address_limit(room_mib):
    import resource
    with open("/proc/self/status") as f:
        mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, ((mapped << 10) + (room_mib << 20), hard))
"""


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
