"""Compressed snapshots and container frames take the memory of what they hold.

Crafted snapshots with a valid checksum whose gzip body inflates to about
1 GiB (zeros, a body past the counts its manifest declares, a valid body
followed by zeros) and a container whose gzip frame does the same are
refused with their exact error, change nothing, and are refused after a few
megabytes: the loading process's peak resident memory stays far below the
inflated size, with an address-space limit and without one. Snapshots this
engine wrote with a large property value still load, compressed and
encrypted too.
"""

import functools
import struct
import subprocess
import sys
import textwrap
import zlib

import pytest

from zelk_python._native import Database, ZelkQueryError

GIB = 1 << 30
# A refused load may take this much more than the interpreter and the
# module take on their own: far below the 1 GiB the bodies inflate to.
PEAK_SLACK_KIB = 96 << 10


class Bits:
    """A deflate bit writer: values least significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, n):
        self.acc |= value << self.n
        self.n += n
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, c, n):  # a Huffman code: most significant bit first
        self.put(int(format(c, f"0{n}b")[::-1], 2), n)


@functools.lru_cache(maxsize=8)
def zero_bomb(blocks, prefix=b""):
    """One gzip member inflating to `prefix` and then 1 + 258 * (1 + 8 *
    blocks) zero bytes: the prefix in stored blocks, then a fixed-Huffman
    block of a literal 0 and matches of 258 at distance 1, eight matches
    (13 bytes) repeated `blocks` times."""
    out = bytearray(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff")
    for at in range(0, len(prefix), 65535):
        piece = prefix[at:at + 65535]
        out += struct.pack("<BHH", 0, len(piece), len(piece) ^ 0xFFFF) + piece
    head = Bits()
    head.put(1, 1)  # final block
    head.put(1, 2)  # fixed Huffman codes
    head.code(0x30, 8)  # literal 0
    head.code(0xC5, 8)  # length 258 (code 285) ...
    head.put(0, 5)  # ... at distance 1: 24 bits, so the matches that follow are byte-aligned
    assert head.n == 0
    eight = Bits()
    for _ in range(8):
        eight.code(0xC5, 8)
        eight.put(0, 5)
    tail = Bits()
    tail.code(0, 7)  # end of block
    tail.put(0, 8 - tail.n)
    out += head.out + bytes(eight.out) * blocks + tail.out
    zeros = 1 + 258 * (1 + 8 * blocks)
    crc = zlib.crc32(prefix)
    chunk = bytes(1 << 20)
    left = zeros
    while left:
        n = min(left, len(chunk))
        crc = zlib.crc32(chunk[:n] if n < len(chunk) else chunk, crc)
        left -= n
    out += struct.pack("<II", crc, (len(prefix) + zeros) & 0xFFFFFFFF)
    return bytes(out)


BLOCKS_1GIB = GIB // (258 * 8)


def blake3(data):
    db = Database()
    try:
        return bytes.fromhex(db.execute("RETURN crypto.blake3($b) AS h", {"b": data})["rows"][0]["h"])
    finally:
        db.close()


def snapshot_of(gzip_body, nodes, relationships):
    """A snapshot envelope around a gzip body, its checksum valid."""
    manifest = (struct.pack("<IB", 2, 0) + struct.pack("<QQ", nodes, relationships)
                + struct.pack("<BI", 1, 9) + b"\x00" + struct.pack("<Q", len(gzip_body)))
    header = b"ZIZAVUR1" + struct.pack("<IIQ", 2, len(manifest), len(gzip_body))
    return header + blake3(manifest + gzip_body) + manifest + gzip_body


def empty_body():
    db = Database()
    try:
        data = db.save_snapshot()
    finally:
        db.close()
    manifest_len, body_len = struct.unpack_from("<IQ", data, 12)
    return data[56 + manifest_len:]


LOAD_IN_CHILD = textwrap.dedent("""
    import json, resource, sys
    limit_mib = int(sys.argv[2])
    if limit_mib:
        with open("/proc/self/status") as f:
            mapped = next(int(l.split()[1]) for l in f if l.startswith("VmSize:"))
        cap = (mapped << 10) + (limit_mib << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    from zelk_python._native import Database, ZelkQueryError
    db = Database()
    db.execute("CREATE (:Keep)")
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    outcome = {}
    try:
        with open(sys.argv[1], "rb") as f:
            data = f.read()
        if sys.argv[3] == "snapshot":
            db.load_snapshot(data)
        else:
            Database("g", {"database_dir": sys.argv[1].rsplit("/", 1)[0]})
        outcome["error"] = "loaded"
    except ZelkQueryError as e:
        outcome["error"] = str(e)
    outcome["count"] = db.node_count
    outcome["growth_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
    print(json.dumps(outcome))
""")


def load_in_child(path, limit_mib, what="snapshot"):
    import json
    done = subprocess.run([sys.executable, "-c", LOAD_IN_CHILD, str(path), str(limit_mib), what],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


CODEC = "ZELK_SNAPSHOT_CODEC: snapshot data could not be decoded"


@pytest.fixture(scope="module")
def bombs():
    body = empty_body()
    return {
        "zeros": snapshot_of(zero_bomb(BLOCKS_1GIB), 0, 0),
        # Version 5, next ids 0 and 0, then 100 million node ids where the
        # manifest declares none.
        "past the manifest": snapshot_of(
            zero_bomb(BLOCKS_1GIB, struct.pack("<IQQQ", 5, 0, 0, 100_000_000)), 0, 0),
        "a valid body, then zeros": snapshot_of(zero_bomb(BLOCKS_1GIB, body), 0, 0),
    }


@pytest.mark.parametrize("kind", ["zeros", "past the manifest", "a valid body, then zeros"])
@pytest.mark.parametrize("limit_mib", [0, 1024])
def test_a_crafted_snapshot_is_refused_after_a_few_megabytes(bombs, kind, limit_mib, tmp_path):
    path = tmp_path / "bomb.snap"
    path.write_bytes(bombs[kind])
    outcome = load_in_child(path, limit_mib)
    assert outcome["error"] == CODEC
    assert outcome["count"] == 1  # nothing changed
    assert outcome["growth_kib"] < PEAK_SLACK_KIB, outcome


def test_a_crafted_snapshot_changes_nothing_in_process(bombs):
    db = Database()
    db.execute("CREATE (:Keep {v: 1})")
    for data in bombs.values():
        with pytest.raises(ZelkQueryError) as info:
            db.load_snapshot(data)
        assert str(info.value) == CODEC
    assert db.execute("MATCH (n:Keep) RETURN n.v AS v")["rows"] == [{"v": 1}]
    db.close()


def container_with_frame(stored, declared):
    frame_name = b"snapshot.lsnap"
    crc = zlib.crc32(stored, zlib.crc32(frame_name))
    header = (b"ZELKFRM\x00" + struct.pack("<BBBBHH", 2, 1, 1, 0, len(frame_name), 0)
              + struct.pack("<QQI", len(stored), declared, crc) + bytes(12))
    return b"ZELKDB2\x00" + struct.pack("<II", 1, 0) + bytes(16) + header + frame_name + stored


@pytest.mark.parametrize("limit_mib", [0, 1024])
def test_a_container_frame_inflating_past_its_declared_length_is_refused(tmp_path, limit_mib):
    # The frame and its gzip trailer both declare 1 MiB; the stream inflates
    # to 1 GiB of zeros.
    stored = bytearray(zero_bomb(BLOCKS_1GIB))
    stored[-4:] = struct.pack("<I", 1 << 20)
    path = tmp_path / "g.zelkdb"
    path.write_bytes(container_with_frame(bytes(stored), 1 << 20))
    outcome = load_in_child(path, limit_mib, "container")
    assert outcome["error"] == (f"database container {path} cannot be opened: database container frame "
                                "snapshot.lsnap decoded to more than 1048576 bytes, expected 1048576"), outcome
    assert outcome["growth_kib"] < PEAK_SLACK_KIB, outcome
    assert path.read_bytes()[:8] == b"ZELKDB2\x00"


def big_graph(text_len):
    db = Database()
    text = "".join(chr(97 + (i // 4096) % 26) for i in range(0, text_len, 4096))
    text = "".join(c * 4096 for c in text)[:text_len]
    db.execute("CREATE (:Big {text: $t})", {"t": text})
    return db, text


@pytest.mark.parametrize("options,credentials", [
    ({"compression": "gzip"}, None),
    ({"compression": {"format": "gzip", "level": 9}}, None),
    ({"compression": "gzip", "encryption": {"type": "password", "password": "pw",
                                            "kdfParams": {"memoryCostKib": 64, "timeCost": 1}}},
     {"password": "pw"}),
])
def test_a_large_value_this_engine_wrote_still_loads(options, credentials):
    source, text = big_graph(40 << 20)
    data = source.save_snapshot(options=options)
    source.close()
    assert len(data) < len(text) // 20
    db = Database()
    meta = db.load_snapshot(data, options=credentials)
    assert (meta["nodeCount"], meta["relationshipCount"]) == (1, 0)
    got = db.execute("MATCH (n:Big) RETURN n.text AS t")["rows"][0]["t"]
    assert got == text
    db.close()


def test_a_large_value_survives_a_named_database(tmp_path):
    source, text = big_graph(24 << 20)
    data = source.save_snapshot()
    source.close()
    db = Database("g", {"database_dir": str(tmp_path)})
    db.load_snapshot(data)
    db.close()
    db = Database("g", {"database_dir": str(tmp_path)})
    assert db.execute("MATCH (n:Big) RETURN size(n.text) AS s")["rows"] == [{"s": len(text)}]
    db.close()
