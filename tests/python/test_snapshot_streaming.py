"""Snapshots saved and loaded in bounded memory: the snapshots this engine
wrote before load to the same graph and a new save gives the same bytes,
and a save or load that runs out of memory says so and changes nothing."""

import gzip
import json
import os
import struct
import subprocess
import sys
import textwrap

import pytest

from zelk_python._native import Database, ZelkQueryError
from test_snapshot_inflation import blake3  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(__file__), "snapshot_fixtures")
sys.path.insert(0, FIXTURES)
from make_fixtures import CREDENTIALS, OPTIONS  # noqa: E402


def fixture(name):
    with open(os.path.join(FIXTURES, name + ".snap"), "rb") as f:
        return f.read()


def split(data):
    """The manifest and the stored body of snapshot bytes."""
    manifest_len, body_len = struct.unpack_from("<IQ", data, 12)
    assert len(data) == 56 + manifest_len + body_len
    return data[56:56 + manifest_len], data[56 + manifest_len:]


@pytest.mark.parametrize("name", sorted(OPTIONS))
def test_old_snapshots_load_to_the_same_graph(name, tmp_path):
    plain = fixture("plain")
    db = Database()
    meta = db.load_snapshot(fixture(name), options=CREDENTIALS.get(name))
    assert (meta["nodeCount"], meta["relationshipCount"]) == (47, 4)
    # The plain save of what was loaded is the plain fixture, byte for byte.
    assert db.save_snapshot() == plain
    path = tmp_path / "again.snap"
    path.write_bytes(fixture(name))
    other = Database()
    other.load_snapshot(str(path), options=CREDENTIALS.get(name))
    assert other.save_snapshot() == plain
    rows = db.execute("MATCH (n:P {name: 'second'})-[r:R]->(q:Q) RETURN r.w AS w, r.tags AS t")["rows"]
    assert rows == [{"w": 2.5, "t": ["x"]}] * 2


@pytest.mark.parametrize("name", sorted(OPTIONS))
def test_a_new_save_gives_the_old_bytes(name, tmp_path):
    """Same options, same graph: the same bytes where the writer is
    deterministic (plain), the same body under gzip (the deflate stream may
    differ, its header does not), and a snapshot that loads back otherwise;
    to bytes and to a file alike."""
    old = fixture(name)
    db = Database()
    db.load_snapshot(old, options=CREDENTIALS.get(name))
    path = tmp_path / "new.snap"
    db.save_snapshot(str(path), options=OPTIONS[name])
    for new in (db.save_snapshot(options=OPTIONS[name]), path.read_bytes()):
        old_manifest, old_body = split(old)
        new_manifest, new_body = split(new)
        if name == "plain":
            assert new == old
        elif name.startswith("gzip"):
            assert new_body[:10] == old_body[:10]
            assert gzip.decompress(new_body) == gzip.decompress(old_body) == split(fixture("plain"))[1]
            assert new_manifest[:-8] == old_manifest[:-8]
        else:
            # Fresh nonce (and salt): same lengths, and it loads back.
            assert len(new_manifest) == len(old_manifest)
            if name == "raw_key":
                assert len(new_body) == len(old_body)
        again = Database()
        again.load_snapshot(new, options=CREDENTIALS.get(name))
        assert again.save_snapshot() == fixture("plain")


CHILD = textwrap.dedent("""
    import json, os, resource, sys
    from zelk_python._native import Database, ZelkQueryError
    op, variant, extra_mib, workdir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    RAW = {"type": "raw_key", "keyId": "k", "key": list(range(32))}
    options = {"plain": {}, "gzip": {"compression": "gzip"}, "encrypted": {"encryption": RAW}}[variant]
    source = Database()
    source.execute("UNWIND range(1, 20000) AS i CREATE (:N {s: 'abcdefghij' + toString(i), "
                   "l: range(i, i + 12), f: i / 3.0})")
    snap = os.path.join(workdir, "source.snap")
    source.save_snapshot(snap, options=options)
    target = os.path.join(workdir, "target.snap")
    with open(target, "wb") as f:
        f.write(b"previous content")
    db = source if op.startswith("save") else Database()
    if op.startswith("load"):
        db.execute("CREATE (:Keep {k: 1})")
    data = open(snap, "rb").read() if op == "load_bytes" else None
    def answer():
        return db.execute("MATCH (n) RETURN count(n) AS c, sum(n.f) AS f, sum(size(n.l)) AS l")["rows"]
    before = answer()
    with open("/proc/self/status") as f:
        mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
    cap = (mapped << 10) + (extra_mib << 20)
    # Only the soft limit moves, never above a hard limit the run inherited.
    soft0, hard0 = resource.getrlimit(resource.RLIMIT_AS)
    if hard0 != resource.RLIM_INFINITY:
        cap = min(cap, hard0)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard0))
    try:
        if op == "save_file":
            db.save_snapshot(target, options=options)
        elif op == "save_bytes":
            db.save_snapshot(options=options)
        elif op == "load_file":
            db.load_snapshot(snap, options=RAW if variant == "encrypted" else None)
        else:
            db.load_snapshot(data, options=RAW if variant == "encrypted" else None)
        outcome = "ok"
    except ZelkQueryError as e:
        outcome = str(e)
    except MemoryError:
        outcome = "MemoryError"
    resource.setrlimit(resource.RLIMIT_AS, (soft0, hard0))
    after = answer()
    with open(target, "rb") as f:
        target_bytes = f.read()
    print(json.dumps({"outcome": outcome, "unchanged": after == before,
                      "target": "previous" if target_bytes == b"previous content" else "replaced",
                      "tmp_left": os.path.exists(target + ".tmp")}))
""")


@pytest.mark.parametrize("op", ["save_file", "save_bytes", "load_file", "load_bytes"])
@pytest.mark.parametrize("variant", ["plain", "gzip", "encrypted"])
def test_running_out_of_memory_says_so_and_changes_nothing(op, variant, tmp_path):
    memory_text = "ZELK_IO: snapshot {} ran out of memory".format(op.split("_")[0])
    seen = []
    for extra_mib in (0, 1, 2, 4, 8, 16, 32):
        done = subprocess.run([sys.executable, "-c", CHILD, op, variant, str(extra_mib), str(tmp_path)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr[-2000:]
        result = json.loads(done.stdout)
        outcome = result["outcome"]
        seen.append(outcome)
        # Python may not find the memory a load hands it; the bytes of a
        # save are the save's, and say so.
        allowed = ("ok", memory_text) if op == "save_bytes" else ("ok", memory_text, "MemoryError")
        assert outcome in allowed, (extra_mib, outcome)
        assert not result["tmp_left"]
        if outcome != "ok":
            assert result["unchanged"], (extra_mib, outcome)
            assert result["target"] == "previous"
        elif op.startswith("load"):
            assert not result["unchanged"]
    assert memory_text in seen, seen


def resealed(data, body):
    """The snapshot with another stored body, its lengths and checksum valid."""
    manifest, _ = split(data)
    manifest = manifest[:-8] + struct.pack("<Q", len(body))
    return data[:12] + struct.pack("<IQ", len(manifest), len(body)) + blake3(manifest + body) + manifest + body


def flipped(body, at):
    return body[:at] + bytes([body[at] ^ 0x41]) + body[at + 1:]


DAMAGES = {
    "checksum": lambda data, body: data[:-1] + bytes([data[-1] ^ 1]),
    "cut file": lambda data, body: data[:60],
    "first body byte": lambda data, body: resealed(data, flipped(body, 0)),
    "count byte": lambda data, body: resealed(data, flipped(body, 27)),
    "middle byte": lambda data, body: resealed(data, flipped(body, len(body) // 2)),
    "last byte": lambda data, body: resealed(data, flipped(body, len(body) - 1)),
    "short body": lambda data, body: resealed(data, body[:-1]),
    "trailing bytes": lambda data, body: resealed(data, body + b"xyz"),
}


@pytest.mark.parametrize("damage", sorted(DAMAGES))
@pytest.mark.parametrize("name", sorted(OPTIONS))
def test_a_damaged_snapshot_gives_one_error_from_every_source(name, damage, tmp_path):
    """Bytes read in place, a copied bytearray, a memoryview and a file read
    in pieces give the same error for the same damage, and change nothing."""
    data = fixture(name)
    bad = DAMAGES[damage](data, split(data)[1])
    path = tmp_path / "bad.snap"
    path.write_bytes(bad)
    outcomes = []
    for source in (bad, bytearray(bad), memoryview(bad), str(path)):
        db = Database()
        db.execute("CREATE (:Keep)")
        try:
            db.load_snapshot(source, options=CREDENTIALS.get(name))
        except ZelkQueryError as e:
            outcomes.append(str(e))
            assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Keep"]}]
        else:
            # Bytes after a gzip member are not read.
            assert damage == "trailing bytes" and name.startswith(("gzip", "password_gzip"))
            outcomes.append(db.save_snapshot())
    assert len(set(outcomes)) == 1, outcomes


@pytest.mark.parametrize("name", sorted(CREDENTIALS))
def test_wrong_credentials_give_one_error_from_every_source(name, tmp_path):
    data = fixture(name)
    path = tmp_path / "x.snap"
    path.write_bytes(data)
    wrong = dict(CREDENTIALS[name], keyId="other")
    errors = set()
    for source in (data, str(path)):
        for options in (None, wrong):
            with pytest.raises(Exception) as caught:
                Database().load_snapshot(source, options=options)
            errors.add((options is None, str(caught.value)))
    assert len(errors) == 2, errors


def test_a_bytearray_changed_after_the_load_does_not_change_the_graph():
    data = bytearray(fixture("plain"))
    db = Database()
    db.load_snapshot(data)
    data[:] = b"\0" * len(data)
    assert db.save_snapshot() == fixture("plain")
