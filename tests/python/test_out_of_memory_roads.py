"""Running out of memory on a durable road, a write or a snapshot is said
as such: ZELK_IO "{road} ran out of memory", never damage of the files nor
an internal error (nor, for a snapshot saved as bytes or text, a bare
MemoryError of the bytes Python could not make); the failed call changes nothing (graph, files, the
log's health) and leaves no temporary file, and the same call succeeds
once memory allows.

Each road runs in a child process that sets up its graph and files, then
tries the call under an address-space limit that grows a step at a time
above what the process maps, checking after every failure that nothing
changed, until the call succeeds."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import hashlib, json, os, resource, sys
    from zelk_python._native import Database, ZelkQueryError
    road, work = sys.argv[1], sys.argv[2]
    # Long lists: the memory a road needs lies mostly in decoding, encoding
    # and copying them.
    LISTS = "UNWIND range(1, $n) AS i CREATE (:S {k: i, l: range(i, i + $len - 1)})"
    ANSWER = ("MATCH (n) RETURN count(n) AS c, sum(size(n.l)) AS s, sum(n.l[-1]) AS last, "
              "collect(crypto.blake3(n.t)) AS t")
    # Long texts: a snapshot of them is made in one piece, and so are its
    # bytes in Python.
    TEXTS = "UNWIND range(1, 4) AS i CREATE (:S {k: i, l: [i], t: $t + toString(i)})"
    WRITE = "MATCH (n:S) SET n.l = n.l + [2]"

    def build(db, n=16, length=60000):
        db.execute(LISTS, {"n": n, "len": length})

    def answer(db):
        return db.execute(ANSWER)["rows"]

    def files():
        # Every file under the work folder with a digest of its bytes.
        out = {}
        for root, _, names in os.walk(work):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    out[os.path.relpath(path, work)] = hashlib.blake2b(f.read()).hexdigest()
        return out

    if sys.argv[3] == "prepare":
        # The files a road reads, made in a process of their own: the memory
        # that made them is not left free in the process that reads them.
        if road in ("load file", "load bytes"):
            source = Database()
            build(source)
            source.save_snapshot(work + "/graph.snap")
        elif road == "open log":
            source = Database.open_wal(work + "/log")
            build(source)
        elif road == "open container":
            source = Database("g", {"database_dir": work + "/dbs"})
            build(source)
        else:
            sys.exit(0)
        with open(work + "/expected.json", "w") as f:
            json.dump(answer(source), f)
        source.close()
        sys.exit(0)

    db = None
    expected = None
    if os.path.exists(work + "/expected.json"):
        with open(work + "/expected.json") as f:
            expected = json.load(f)
    # Kept under the log's segment size, so that no write rotates it.
    if road in ("write memory", "transaction memory"):
        db = Database()
        build(db, n=32, length=20000)
    elif road in ("write log", "transaction log"):
        db = Database.open_wal(work + "/log")
        build(db, n=32, length=20000)
    elif road == "save file":
        db = Database()
        build(db)
        with open(work + "/target.snap", "wb") as f:
            f.write(b"previous content")
    elif road in ("save bytes", "save base64"):
        db = Database()
        db.execute(TEXTS, {"t": "x" * (8 << 20)})
    elif road in ("load file", "load bytes"):
        data = open(work + "/graph.snap", "rb").read() if road == "load bytes" else None
        db = Database()
        db.execute("CREATE (:Keep {l: [1]})")

    def attempt():
        if road in ("write memory", "write log"):
            return db.execute(WRITE)
        if road in ("transaction memory", "transaction log"):
            return db.transaction([{"query": WRITE}])
        if road == "save file":
            return db.save_snapshot(work + "/target.snap")
        if road == "save bytes":
            return db.save_snapshot()
        if road == "save base64":
            return db.save_snapshot(format="base64")
        if road == "load file":
            return db.load_snapshot(work + "/graph.snap")
        if road == "load bytes":
            return db.load_snapshot(data)
        if road == "open log":
            return Database.open_wal(work + "/log")
        return Database("g", {"database_dir": work + "/dbs"})

    def state():
        return {"graph": answer(db) if db is not None else None, "files": files()}

    before = state()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    outcomes = []
    opened = None
    for extra_mib in (0, 1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 1024):
        with open("/proc/self/status") as f:
            mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
        cap = (mapped << 10) + (extra_mib << 20)
        if hard != resource.RLIM_INFINITY:
            cap = min(cap, hard)
        resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
        try:
            opened = attempt()
            outcome = "ok"
        except ZelkQueryError as e:
            outcome = str(e)
        except MemoryError:
            outcome = "MemoryError"
        except BaseException as e:
            outcome = type(e).__name__ + ": " + str(e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        outcomes.append(outcome)
        if outcome == "ok":
            break
        now = state()
        if now != before:
            print(json.dumps({"outcomes": outcomes, "changed": [before, now]}))
            sys.exit(0)

    # Done once: the call did what it does, exactly once.
    if road.startswith(("write", "transaction")):
        (row,) = before["graph"]
        after = answer(db)
        done = after == [dict(row, s=row["s"] + row["c"], last=2 * row["c"])]
        if road.endswith("log"):
            db.close()
            done = done and answer(Database.open_wal(work + "/log")) == after
    elif road == "save file":
        loaded = Database()
        loaded.load_snapshot(work + "/target.snap")
        done = answer(loaded) == before["graph"]
    elif road.startswith("save"):
        loaded = Database()
        loaded.load_snapshot(opened, format="base64" if road == "save base64" else None)
        done = answer(loaded) == before["graph"]
    elif road.startswith("load"):
        done = answer(db) == expected
    else:
        done = answer(opened) == expected
    leftovers = [name for name in files() if name.endswith(".tmp") or ".extract." in name]
    print(json.dumps({"outcomes": outcomes, "done": done, "leftovers": leftovers}))
""")

# The roads, and what each says when it runs out of memory: a transaction
# runs out in its statement or in its commit. An open shows the message
# alone, as every failed open does.
ROADS = {
    "save file": ("snapshot save",),
    "save bytes": ("snapshot save",),
    "save base64": ("snapshot save",),
    "load file": ("snapshot load",),
    "load bytes": ("snapshot load",),
    "write memory": ("statement",),
    "write log": ("statement",),
    "transaction memory": ("statement", "transaction commit"),
    "transaction log": ("statement", "transaction commit"),
    "open log": ("write-ahead log open",),
    "open container": ("database container open",),
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_running_out_of_memory_says_so_and_changes_nothing(road, tmp_path):
    for phase in ("prepare", "attempt"):
        done = subprocess.run([sys.executable, "-c", CHILD, road, str(tmp_path), phase],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr[-3000:]
    result = json.loads(done.stdout)
    outcomes = result["outcomes"]
    assert "changed" not in result, result
    code = "" if road.startswith("open") else "ZELK_IO: "
    memory_texts = {"{}{} ran out of memory".format(code, what) for what in ROADS[road]}
    # Python itself may be the one that cannot get its memory, but not for
    # the bytes or text of a snapshot: the save says so as the engine does.
    python = set() if road.startswith("save") else {"MemoryError"}
    assert set(outcomes[:-1]) <= memory_texts | python, outcomes
    assert memory_texts & set(outcomes), outcomes
    assert outcomes[-1] == "ok", outcomes
    assert result["done"], outcomes
    assert result["leftovers"] == [], result


STATEMENT_CHILD = textwrap.dedent("""
    import json, resource, sys
    from zelk_python._native import Database, ZelkQueryError
    db = Database.open_wal(sys.argv[1]) if sys.argv[1] != "memory" else Database()
    db.execute("CREATE (:Before)")
    # A text doubled until no memory holds it.
    huge = "RETURN size(reduce(acc = 'ab', i IN range(1, 45) | acc + acc)) AS n"
    writing = "CREATE (:W) WITH 1 AS one " + huge
    # Room for a few hundred MiB above what the process maps.
    with open("/proc/self/status") as f:
        mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, ((mapped << 10) + (256 << 20), hard))
    roads = {
        "execute": lambda q: db.execute(q),
        "stream": lambda q: list(db.stream(q)),
        "transaction": lambda q: db.transaction([{"query": q}]),
    }
    out = {}
    for name, road in roads.items():
        for kind, query in (("read", huge), ("write", writing)):
            try:
                road(query)
                out[name + " " + kind] = "answered"
            except ZelkQueryError as e:
                out[name + " " + kind] = str(e)
            except BaseException as e:
                out[name + " " + kind] = type(e).__name__ + ": " + str(e)
    out["after"] = db.execute("MATCH (n) RETURN labels(n) AS l")["rows"]
    print(json.dumps(out))
""")


@pytest.mark.parametrize("where", ["memory", "log"])
def test_statement_out_of_memory_is_the_same_error_on_every_road(where, tmp_path):
    target = "memory" if where == "memory" else str(tmp_path / "log")
    done = subprocess.run([sys.executable, "-c", STATEMENT_CHILD, target],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout)
    # The failed writes wrote nothing; the database answers afterwards.
    assert out.pop("after") == [{"l": ["Before"]}]
    assert out == {road: "ZELK_IO: statement ran out of memory" for road in out}, out
    assert len(out) == 6
