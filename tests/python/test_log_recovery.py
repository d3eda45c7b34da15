"""Recovery of a log and of a container's work directory: a crash inside a
commit is a torn tail whatever the commit's data holds, damage followed by
the log's own records is refused whatever the damaged record's length says,
and a log or a container with a segment missing, between its first and last
or after its last, is refused naming it; every refusal leaves the files as
they were."""

import os
import shutil
import struct
import zlib

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from container_bytes import container_of
from zelk_python._native import Database, ZelkQueryError

SEGMENT = "0000000001.wal"


def record(kind, lsn, tx):
    """The image of a record without payload."""
    body = struct.pack("<IBQQ", 25, kind, lsn, tx)
    return body + struct.pack("<I", zlib.crc32(body))


def ascii_record(kind, lsn):
    """A record image every byte of which is ASCII: its tx field is chosen
    so that the checksum is ASCII too."""
    tx = 0x20202020
    while True:
        image = record(kind, lsn, tx)
        if all(b < 0x80 for b in image):
            return image.decode("ascii")
        tx += 1


# The first transaction takes lsns 1 to 3; the one carrying the images
# begins at 4 (its batch is 5, its commit 6, the next begin 7).
PLAUSIBLE = record(3, 6, 4) + record(2, 7, 0) + record(6, 5, 4) + record(2, 14, 0)
IMPLAUSIBLE = record(2, 0, 0) + record(3, 1 << 40, 4) + record(5, 2, 1)

CARRIED = {
    "the issue's bytes": {"b": record(2, 14, 0) + bytes(6000)},
    "bytes at start, middle and end": {
        "b": PLAUSIBLE + IMPLAUSIBLE + bytes(500) + PLAUSIBLE + b"x" * 300 + IMPLAUSIBLE + PLAUSIBLE},
    "text": {"b": ascii_record(3, 6) + "a" * 700 + ascii_record(2, 7) + ascii_record(2, 5)},
    "texts and bytes in a list": {
        "b": [ascii_record(2, 5), "plain", ascii_record(3, 6) * 3 + "z" * 200],
        "c": bytes(100) + PLAUSIBLE * 5},
}


def image_offsets(data):
    """Where record images start in the bytes of a segment."""
    found = set()
    for image in [PLAUSIBLE[i:i + 25] for i in range(0, len(PLAUSIBLE), 25)] + \
            [ascii_record(3, 6).encode(), ascii_record(2, 7).encode(), ascii_record(2, 5).encode()]:
        at = data.find(image)
        while at != -1:
            found.add(at)
            at = data.find(image, at + 1)
    return found


def log_with_carrying_commit(directory, params):
    """A log whose last transaction carries `params`: answers where that
    transaction's records start and end."""
    db = Database.open_wal(str(directory))
    db.execute("CREATE (:W {t: 0})")
    db.close()
    start = os.path.getsize(directory / SEGMENT)
    db = Database.open_wal(str(directory))
    db.execute("CREATE (:W {t: 1, b: $b" + (", c: $c" if "c" in params else "") + "})", params)
    db.close()
    return start, os.path.getsize(directory / SEGMENT)


def cuts_inside(data, start, end, dense):
    """Cuts spread over the transaction, and on both sides of every image
    (and, `dense`, of its end) and of the last record's framing."""
    cuts = set(range(start + 1, end, max(1, (end - start) // (40 if dense else 20))))
    for at in image_offsets(data[:end]):
        cuts.update({at, at + 1, at + 24, at + 25, at + 26} if dense else {at, at + 1})
    cuts.update({start + 1, start + 25, start + 26, start + 29, end - 26, end - 25, end - 1})
    return sorted(c for c in cuts if start < c < end)


def opened_rows(db):
    return db.execute("MATCH (w:W) RETURN w.t AS t ORDER BY t")["rows"]


def open_road(road, case):
    """Puts nothing in place: answers the directory the log goes into and
    how the road opens it."""
    if road == "log":
        log = case / "log"
        return log, lambda: Database.open_wal(str(log))
    # A work directory a crash left beside a container that does not exist
    # yet is used as it stands.
    return case / "g.zelkdb.wal", lambda: Database("g", {"database_dir": str(case)})


@pytest.mark.parametrize("road", ["log", "container work directory"])
@pytest.mark.parametrize("carried", list(CARRIED))
def test_a_cut_anywhere_inside_a_commit_carrying_record_images_is_a_torn_tail(tmp_path, road, carried):
    source = tmp_path / "source"
    start, end = log_with_carrying_commit(source, CARRIED[carried])
    data = (source / SEGMENT).read_bytes()
    assert image_offsets(data[start:end])  # the images are in the log as they are
    # The container's road runs the same recovery: fewer cuts there.
    for cut in cuts_inside(data, start, end, dense=road == "log"):
        case = tmp_path / f"cut{cut}"
        case.mkdir()
        log, opener = open_road(road, case)
        shutil.copytree(source, log)
        os.truncate(log / SEGMENT, cut)
        db = opener()
        assert opened_rows(db) == [{"t": 0}], cut
        db.execute("CREATE (:W {t: 2})")
        db.close()
        db = opener()
        assert opened_rows(db) == [{"t": 0}, {"t": 2}], cut
        db.close()
        shutil.rmtree(case)


def test_damage_before_the_logs_own_records_stays_refused_whatever_the_record_holds(tmp_path):
    # The carrying transaction is followed by another: a damaged length
    # field of its batch (longer, past the end of the file; or out of
    # bounds) or a damaged payload byte is refused, and nothing changes.
    source = tmp_path / "source"
    start, end = log_with_carrying_commit(source, CARRIED["bytes at start, middle and end"])
    db = Database.open_wal(str(source))
    db.execute("CREATE (:W {t: 3})")
    db.close()
    original = (source / SEGMENT).read_bytes()
    batch = start + 25
    (length,) = struct.unpack_from("<I", original, batch)
    damages = {
        "length past the end of the file": lambda b: struct.pack_into("<I", b, batch, length + (1 << 20)),
        "length set huge": lambda b: struct.pack_into("<I", b, batch, 0x10000000),
        "length past the maximum": lambda b: struct.pack_into("<I", b, batch, 0xFFFFFFFF),
        "length one longer": lambda b: struct.pack_into("<I", b, batch, length + 1),
        "a payload byte": lambda b: b.__setitem__(batch + length // 2, b[batch + length // 2] ^ 0x10),
    }
    for what, damage in damages.items():
        log = tmp_path / what.replace(" ", "_")
        shutil.copytree(source, log)
        damaged = bytearray(original)
        damage(damaged)
        (log / SEGMENT).write_bytes(bytes(damaged))
        for _ in range(2):
            with pytest.raises(ZelkQueryError, match=r"WAL structure is malformed: damaged record at offset "
                               + str(batch) + r" of segment .* is followed by an intact record at offset \d+: "):
                Database.open_wal(str(log))
            assert (log / SEGMENT).read_bytes() == bytes(damaged), what


# ---- a segment missing between the first and the last ----

BIG = bytes(1_000_000)  # 9 commits to a segment of 8 MiB


def four_segment_log(directory):
    db = Database.open_wal(str(directory))
    for i in range(28):
        db.execute("CREATE (:S {i: $i, b: $b})", {"i": i, "b": BIG})
    db.close()
    names = sorted(p.name for p in directory.iterdir() if p.suffix == ".wal")
    assert names == [f"{i:010d}.wal" for i in range(1, 5)]
    return names


def snapshot_of(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir() if p.is_file()}


@pytest.fixture(scope="module")
def segmented(tmp_path_factory):
    directory = tmp_path_factory.mktemp("segmented") / "log"
    return directory, four_segment_log(directory)


@pytest.mark.parametrize("missing", [2, 3])
def test_a_log_missing_a_middle_segment_is_refused_on_every_open(tmp_path, segmented, missing):
    source, _ = segmented
    log = tmp_path / "log"
    shutil.copytree(source, log)
    (log / f"{missing:010d}.wal").unlink()
    before = snapshot_of(log)
    reason = (f"segment {missing + 1:010d}.wal does not follow {missing - 1:010d}.wal: "
              f"segment {missing:010d}.wal is missing ({log})")
    for _ in range(3):
        with pytest.raises(ZelkQueryError) as info:
            Database.open_wal(str(log))
        assert str(info.value).endswith("WAL structure is malformed: " + reason), str(info.value)
        assert snapshot_of(log) == before


@pytest.mark.parametrize("missing", [None, 2, 3])
def test_a_container_missing_a_middle_log_frame_is_refused_on_every_open(tmp_path, segmented, missing):
    source, names = segmented
    path = tmp_path / "g.zelkdb"
    kept = [n for n in names if n != f"{missing:010d}.wal"] if missing else names
    path.write_bytes(container_of(source, kept))
    before = path.read_bytes()
    if missing is None:
        db = Database("g", {"database_dir": str(tmp_path)})
        assert db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"] == [{"c": 28}]
        db.close()
        return
    for _ in range(3):
        with pytest.raises(ZelkQueryError) as info:
            Database("g", {"database_dir": str(tmp_path)})
        assert str(info.value) == (
            f"database container {path} is incomplete: log frame {missing + 1:010d}.wal does not follow "
            f"{missing - 1:010d}.wal: log frame {missing:010d}.wal is missing")
        assert path.read_bytes() == before
        assert sorted(p.name for p in tmp_path.iterdir()) == ["g.zelkdb"]


def test_a_log_whose_oldest_segments_a_checkpoint_removed_opens(tmp_path):
    log, snaps = tmp_path / "log", tmp_path / "snaps"
    options = {"snapshot_dir": str(snaps), "snapshot_every_commits": 10}
    db = Database.open_wal(str(log), options)
    for i in range(25):
        db.execute("CREATE (:S {i: $i, b: $b})", {"i": i, "b": BIG})
    db.close()
    ids = sorted(int(p.stem) for p in log.iterdir() if p.suffix == ".wal")
    assert ids[0] > 1 and ids == list(range(ids[0], ids[-1] + 1))
    for session in range(2):
        db = Database.open_wal(str(log), options)
        assert db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"] == [{"c": 25 + session}]
        db.execute("CREATE (:S {i: 100})")
        db.close()


# ---- a damaged length past the end with a second damage ----

def damaged_table_log(directory):
    """The carrying log of the table below, with a third transaction after
    the carrying one: answers the segment's bytes and where the carrying
    transaction's batch starts."""
    start, _ = log_with_carrying_commit(directory, CARRIED["bytes at start, middle and end"])
    db = Database.open_wal(str(directory))
    db.execute("CREATE (:W {t: 3})")
    db.close()
    return (directory / SEGMENT).read_bytes(), start + 25


def set_u64(b, at, value):
    struct.pack_into("<Q", b, at, value)


@pytest.fixture(scope="module")
def table_log(tmp_path_factory):
    directory = tmp_path_factory.mktemp("table") / "log"
    data, batch = damaged_table_log(directory)
    # The batch's payload: magic, event count, then the CreateNode event:
    # tag, node id, the label count and the label "W" (its length first).
    assert struct.unpack_from("<QQ", data, batch + 42) == (1, 1) and data[batch + 58:batch + 59] == b"W"
    return data, batch


SECOND_DAMAGES = {
    "nothing else": lambda b, batch, length: None,
    "a payload byte": lambda b, batch, length: b.__setitem__(batch + length // 2, b[batch + length // 2] ^ 0x10),
    "the event count": lambda b, batch, length: set_u64(b, batch + 25, struct.unpack_from("<Q", b, batch + 25)[0] + 1),
    "a label's length, longer": lambda b, batch, length: set_u64(b, batch + 50, 2),
    "a label's length, zero": lambda b, batch, length: set_u64(b, batch + 50, 0),
    "a label's length, past the end": lambda b, batch, length: set_u64(b, batch + 50, 8 << 20),
    "the crc": lambda b, batch, length: b.__setitem__(batch + length - 1, b[batch + length - 1] ^ 0x10),
    "the kind": lambda b, batch, length: b.__setitem__(batch + 4, b[batch + 4] ^ 0x10),
    "the lsn": lambda b, batch, length: b.__setitem__(batch + 5, b[batch + 5] ^ 0x01),
}


@pytest.mark.parametrize("road", ["log", "container work directory"])
@pytest.mark.parametrize("length", ["past the end", "8 MiB", "the maximum"])
def test_a_length_past_the_end_with_a_second_damage_is_refused(tmp_path, table_log, road, length):
    original, batch = table_log
    (true_length,) = struct.unpack_from("<I", original, batch)
    new_length = {"past the end": len(original) - batch + (1 << 20), "8 MiB": 8 << 20,
                  "the maximum": 0x10000000}[length]
    for what, second in SECOND_DAMAGES.items():
        case = tmp_path / what.replace(" ", "_").replace("'", "")
        case.mkdir()
        log, opener = open_road(road, case)
        log.mkdir()
        damaged = bytearray(original)
        struct.pack_into("<I", damaged, batch, new_length)
        second(damaged, batch, true_length)
        (log / SEGMENT).write_bytes(bytes(damaged))
        for _ in range(2):
            with pytest.raises(ZelkQueryError, match=r"damaged record at offset " + str(batch) +
                               r" of segment .* is followed by an intact record at offset \d+: "):
                opener()
            assert (log / SEGMENT).read_bytes() == bytes(damaged), what
            assert sorted(p.name for p in case.iterdir()) == [log.name], what


# ---- properties: damage is refused, prefixes open ----

@pytest.fixture(scope="module")
def property_log(tmp_path_factory):
    """A small log of three transactions carrying record images: its bytes,
    where its last record starts, and where each transaction ends."""
    directory = tmp_path_factory.mktemp("property") / "log"
    ends = []
    db = Database.open_wal(str(directory))
    for t, params in enumerate([{"b": b"plain"}, {"b": PLAUSIBLE + bytes(40) + IMPLAUSIBLE},
                                {"b": ascii_record(3, 9) + "x" * 30 + ascii_record(2, 10)}]):
        db.execute("CREATE (:W {t: $t, b: $b})", {"t": t, **params})
        db.close()
        ends.append(os.path.getsize(directory / SEGMENT))
        db = Database.open_wal(str(directory))
    db.close()
    data = (directory / SEGMENT).read_bytes()
    return data, len(data) - 25, ends


def fresh_log(data):
    """A new directory holding `data` as its one segment."""
    import tempfile
    directory = tempfile.mkdtemp(prefix="zelk-property-")
    with open(os.path.join(directory, SEGMENT), "wb") as f:
        f.write(data)
    return directory


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.data())
def test_damage_before_the_logs_last_record_is_refused_and_changes_nothing(property_log, data):
    original, last, _ = property_log
    at = data.draw(st.integers(32, last - 1), label="at")
    block = data.draw(st.binary(min_size=1, max_size=min(16, last - at)), label="block")
    flip = data.draw(st.booleans(), label="flip")
    damaged = bytearray(original)
    for i, b in enumerate(block):
        damaged[at + i] = damaged[at + i] ^ (b | 1) if flip else b
    damaged = bytes(damaged)
    if damaged == original:
        return
    directory = fresh_log(damaged)
    try:
        with pytest.raises(ZelkQueryError, match="WAL"):
            Database.open_wal(directory)
        with open(os.path.join(directory, SEGMENT), "rb") as f:
            assert f.read() == damaged
    finally:
        shutil.rmtree(directory)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.data())
def test_any_prefix_of_a_log_opens_with_the_transactions_it_holds_whole(property_log, data):
    original, _, ends = property_log
    cut = data.draw(st.integers(32, len(original)), label="cut")
    directory = fresh_log(original[:cut])
    try:
        db = Database.open_wal(directory)
        assert opened_rows(db) == [{"t": t} for t, end in enumerate(ends) if end <= cut]
        db.close()
    finally:
        shutil.rmtree(directory)


# ---- the newest segment, log frame or work-directory segment lost ----

def lost_newest(log, last):
    return (f"segment {last + 1:010d}.wal is missing: segment {last:010d}.wal is sealed, "
            f"and a segment is sealed only once the next one exists ({log})")


@pytest.mark.parametrize("road", ["log", "container work directory", "container"])
def test_a_lost_newest_segment_or_log_frame_is_refused_naming_it(tmp_path, segmented, road):
    source, names = segmented
    kept = names[:-1]
    if road == "container":
        path = tmp_path / "g.zelkdb"
        path.write_bytes(container_of(source, kept))
        expected = (f"database container {path} is incomplete: log frame 0000000004.wal is missing: "
                    "log frame 0000000003.wal is sealed, and a segment is sealed only once the next one exists")

        def opener():
            return Database("g", {"database_dir": str(tmp_path)})
    else:
        log, opener = open_road(road, tmp_path)
        log.mkdir()
        for name in kept:
            shutil.copy(source / name, log / name)
        expected = lost_newest(log, 3)
    def stored():
        return {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file() and p.suffix in (".wal", ".zelkdb")}

    files = stored()
    for _ in range(2):
        with pytest.raises(ZelkQueryError) as info:
            opener()
        assert str(info.value).endswith(expected), str(info.value)
        assert stored() == files
    if road == "container":
        assert sorted(p.name for p in tmp_path.iterdir()) == ["g.zelkdb"]
