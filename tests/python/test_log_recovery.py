"""Recovery of a log and of a container's work directory: a crash inside a
commit is a torn tail whatever the commit's data holds, damage followed by
the log's own records is refused, and a log or a container with a segment
missing between its first and last is refused naming it."""

import os
import shutil
import struct
import zlib

import pytest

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
        if road == "log":
            log = case / "log"

            def opener():
                return Database.open_wal(str(log))
        else:
            # A work directory a crash left beside a container that does
            # not exist yet is used as it stands.
            log = case / "g.zelkdb.wal"

            def opener():
                return Database("g", {"database_dir": str(case)})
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


def frame(name, body):
    """A log frame of a database container, stored as it is."""
    name = name.encode()
    header = b"ZELKFRM\x00" + struct.pack("<BBBBHHQQI", 1, 0, 0, 0, len(name), 0, len(body), len(body),
                                          zlib.crc32(name + body)) + bytes(12)
    return header + name + body


CONTAINER_HEADER = b"ZELKDB2\x00" + struct.pack("<II", 1, 0) + bytes(16)


def container_of(log, names):
    return CONTAINER_HEADER + b"".join(frame(n, (log / n).read_bytes()) for n in names)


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
