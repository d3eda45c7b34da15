"""save_snapshot and load_snapshot."""

import io
import os

import pytest

from zelk_python._native import Database, InvalidParamsError, ZelkQueryError


@pytest.fixture
def graph():
    db = Database()
    db.execute("CREATE (:P {name: 'a'})-[:KNOWS {since: 2020}]->(:P {name: 'b'})")
    db.execute("CREATE (:Q)")
    yield db
    db.close()


def counts(db):
    return db.node_count, db.relationship_count


def test_destinations(graph, tmp_path):
    assert isinstance(graph.save_snapshot(), bytes)
    assert isinstance(graph.save_snapshot(format="base64"), str)
    assert isinstance(graph.save_snapshot("base64"), str)
    assert isinstance(graph.save_snapshot("bytes"), bytes)
    assert isinstance(graph.save_snapshot(format="bytes"), bytes)
    path = tmp_path / "g.snap"
    assert isinstance(graph.save_snapshot(str(path), format="binary"), bytes)
    assert not path.exists()
    meta = graph.save_snapshot(path, format="bytes")
    assert meta == {"formatVersion": meta["formatVersion"], "nodeCount": 3, "relationshipCount": 1,
                    "walLsn": None}
    assert path.exists() and not (tmp_path / "g.snap.tmp").exists()

    class Writer:
        calls = []

        def write(self, data):
            self.calls.append(data)

    writer = Writer()
    assert graph.save_snapshot(writer)["nodeCount"] == 3
    assert len(writer.calls) == 1 and isinstance(writer.calls[0], bytes)


@pytest.mark.parametrize("fmt, nearest", [("base46", "base64"), ("Base64", "base64"), ("binray", "binary"),
                                         ("byte", "bytes"), ("gzip", None), ("", None), ("whatever", None)])
def test_unknown_formats_are_refused_and_touch_nothing(graph, tmp_path, fmt, nearest):
    known = ["binary", "bytes", "base64"]
    if nearest:
        known = [nearest] + [k for k in known if k != nearest]
    message = (f"unknown snapshot format `{fmt}`" + (f"; did you mean `{nearest}`?" if nearest else ";")
               + " known snapshot formats: " + ", ".join(f"`{k}`" for k in known))
    text = graph.save_snapshot(format="base64")
    path = tmp_path / "g.snap"
    calls = []
    for call in (lambda: graph.save_snapshot(format=fmt), lambda: graph.save_snapshot(path, fmt),
                 lambda: graph.save_snapshot(io.BytesIO(), format=fmt, options={"compression": "gzip"}),
                 lambda: graph.load_snapshot(text, format=fmt), lambda: graph.load_snapshot(path, fmt),
                 lambda: graph.load_snapshot(graph.save_snapshot(), format=fmt)):
        with pytest.raises(InvalidParamsError) as info:
            call()
        calls.append(str(info.value))
    assert calls == [message] * 6
    assert os.listdir(tmp_path) == [] and counts(graph) == (3, 1)


def test_sources_round_trip(graph, tmp_path):
    data = graph.save_snapshot()
    path = tmp_path / "g.snap"
    path.write_bytes(data)
    sources = [
        (data, None),
        (bytearray(data), None),
        (memoryview(data), None),
        (io.BytesIO(data), None),
        (str(path), None),
        (path, None),
        (graph.save_snapshot(format="base64"), "base64"),
        (data, "binary"),
        (str(path), "bytes"),
    ]
    for source, fmt in sources:
        db = Database()
        meta = db.load_snapshot(source, format=fmt)
        assert (meta["nodeCount"], meta["relationshipCount"]) == (3, 1)
        assert counts(db) == (3, 1)
        names = sorted(r["n"] for r in db.execute("MATCH (p:P) RETURN p.name AS n")["rows"])
        assert names == ["a", "b"]


def test_encrypted_snapshots(graph):
    options = {"compression": "gzip", "encryption": {"type": "password", "password": "s3cret",
                                                     "kdfParams": {"memoryCostKib": 64, "timeCost": 1}}}
    data = graph.save_snapshot(options=options)
    db = Database()
    db.execute("CREATE (:Keep)")
    for creds in (None, {"password": "wrong"}):
        with pytest.raises(ZelkQueryError) as info:
            db.load_snapshot(data, options=creds)
        assert str(info.value) == "ZELK_SNAPSHOT_CRYPTO: snapshot encryption could not be processed"
        assert counts(db) == (1, 0)
    db.load_snapshot(data, options={"password": "s3cret"})
    assert counts(db) == (3, 1)


def test_failures(graph, tmp_path):
    target = tmp_path / "missing" / "g.snap"
    with pytest.raises(ZelkQueryError) as info:
        graph.save_snapshot(str(target))
    assert str(info.value) == f"ZELK_IO: cannot write snapshot file {target}: No such file or directory"
    assert not (tmp_path / "missing").exists()
    with pytest.raises(InvalidParamsError, match="^invalid snapshot options: "):
        graph.save_snapshot(options={"compression": {"format": "gzip", "level": 42}})
    with pytest.raises(InvalidParamsError, match="^unsupported snapshot option type: tuple \\(at `compression`\\)$"):
        graph.save_snapshot(options={"compression": ("gzip",)})
    with pytest.raises(TypeError, match="format"):
        graph.save_snapshot(format=1)
    with pytest.raises(TypeError, match="snapshot reader.read"):
        graph.load_snapshot(io.StringIO("text"))
    with pytest.raises(TypeError):
        graph.load_snapshot(12)
    with pytest.raises(ZelkQueryError, match="^ZELK_IO"):
        graph.load_snapshot(graph.save_snapshot(format="base64"))  # a str is a path
    with pytest.raises(ZelkQueryError, match="^ZELK_SNAPSHOT_CODEC"):
        graph.load_snapshot(b"not a snapshot")
    assert counts(graph) == (3, 1)
    existing = tmp_path / "keep.snap"
    existing.write_bytes(b"old")
    with pytest.raises(InvalidParamsError):
        graph.save_snapshot(str(existing), options={"compression": {"format": "gzip", "level": 42}})
    assert existing.read_bytes() == b"old"


def base64_of(data):
    import base64

    return base64.b64encode(data).decode("ascii")


NOT_BASE64 = [
    "!!!!",                # characters outside the alphabet
    "QUJD$EVG",
    "QUJD-_==",            # the URL-safe alphabet
    "QUJD\u00e9RUY=",      # not ASCII
    "QUJ",                 # a length that is not a multiple of four
    "QUJDR",
    "QUJDRA=",             # padding short of a group
    "QUJDRA===",
    "QUJ=RA==",            # padding before the last character of a group
    "=QUJ",
    "QUJD==RA",
]
GARBAGE = [
    "",                            # no bytes
    "QUJD",                        # decodes to b"ABC"
    "QUJD RA==\n",                 # blanks and line breaks are skipped
    base64_of(b"ZELK" + bytes(60)),
    base64_of(bytes(range(256))),
]


@pytest.mark.parametrize("text", NOT_BASE64 + [t.encode("latin-1") for t in NOT_BASE64[:3]])
def test_text_that_is_not_base64_is_refused_as_a_malformed_snapshot(graph, text):
    with pytest.raises(ZelkQueryError) as info:
        graph.load_snapshot(text, format="base64")
    assert str(info.value) == "ZELK_SNAPSHOT_CODEC: snapshot text is not base64"
    assert counts(graph) == (3, 1)


@pytest.mark.parametrize("text", GARBAGE)
def test_base64_of_garbage_is_refused_as_the_bytes_would_be(graph, text):
    import base64

    with pytest.raises(ZelkQueryError) as info:
        graph.load_snapshot(text, format="base64")
    with pytest.raises(ZelkQueryError) as raw:
        graph.load_snapshot(base64.b64decode(text), format="bytes")
    assert str(info.value) == str(raw.value) == "ZELK_SNAPSHOT_CODEC: snapshot data could not be decoded"
    assert counts(graph) == (3, 1)


def test_base64_sources_of_every_kind_load(graph):
    text = graph.save_snapshot(format="base64")
    wrapped = "\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\n"
    for source in (text, wrapped, text.encode(), bytearray(text.encode()), memoryview(text.encode())):
        db = Database()
        db.load_snapshot(source, format="base64")
        assert counts(db) == (3, 1)
    with pytest.raises(TypeError, match="^base64 snapshot must be a str or a bytes-like object, not int$"):
        Database().load_snapshot(12, format="base64")
