"""Every options dictionary is read against its table: a key that no table
knows, or a value of the wrong kind or range, is refused with
InvalidParamsError naming the key, before anything is opened, written or
loaded. Known keys keep working in both spellings. Failures on a file or
folder the caller named say what failed, where and why."""

import io
import os
import pathlib

import pytest

from zelk_python import _native
from zelk_python._native import Database, InvalidParamsError, ZelkQueryError

OPEN_SNAKE = ("`database_dir`, `wal_dir`, `snapshot_dir`, `snapshot_every_commits`, "
              "`snapshot_keep_old`, `snapshot_options`")
OPEN_CAMEL = ("`databaseDir`, `walDir`, `snapshotDir`, `snapshotEveryCommits`, "
              "`snapshotKeepOld`, `snapshotOptions`")
SNAPSHOT_KNOWN = ("`compression`, `credentials`, `encryption`, `type`, `kind`, `key_id`, `key`, "
                  "`key_bytes`, `password`, `params`, `kdf_params`")
FAST_KDF = {"memoryCostKib": 64, "timeCost": 1}


def listing(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


NO_FORMAT = 'snapshot compression object needs a `format` (or `type`): "gzip" or "none"'
SNAPSHOT_UNUSED = [
    ({"compression": {"level": 3}}, NO_FORMAT),
    ({"compression": {"format": None, "level": 9}, "password": "p"}, NO_FORMAT),
    ({"compression": {}}, NO_FORMAT),
    ({"compression": {"format": "gzip", "type": "gzip"}},
     "snapshot options give both `format` and `type` in `compression`; give one of them"),
    ({"password": "p", "key": list(range(32))}, "snapshot options give both `key` and `password`; give one of them"),
    ({"credentials": {"type": "password", "password": "p", "keyBytes": list(range(32))}},
     "snapshot options give both `keyBytes` and `password` in `credentials`; give one of them"),
    ({"encryption": {"key": list(range(32)), "kdfParams": {"timeCost": 1}}},
     "snapshot options give both `key` and `kdfParams`; a raw key takes no key derivation params"),
    ({"credentials": {"password": "p"}, "encryption": {"password": "q"}},
     "snapshot options give both `credentials` and `encryption`; give one of them"),
    ({"encryption": {"password": "p"}, "password": "q"},
     "snapshot options give both `encryption` and `password`; give one of them"),
    ({"type": "password"}, "snapshot options give `type` but no `key` or `password` to use it with"),
    ({"password": "p", "keyId": "a", "key_id": "b"},
     "snapshot options give both `keyId` and `key_id`; give one of them"),
]


def raised(call):
    with pytest.raises(InvalidParamsError) as info:
        call()
    return str(info.value)


# ---- the opening options: constructor, create and open_wal ----

OPEN_UNKNOWN = [
    ({"databse_dir": "D"},
     "unknown option `databse_dir`; did you mean `database_dir`? known options: " + OPEN_SNAKE),
    ({"databaseDri": "D"},
     "unknown option `databaseDri`; did you mean `databaseDir`? known options: " + OPEN_CAMEL),
    ({"snapshot_evry_commits": 2},
     "unknown option `snapshot_evry_commits`; did you mean `snapshot_every_commits`? known options: "
     "`snapshot_every_commits`, `database_dir`, `wal_dir`, `snapshot_dir`, `snapshot_keep_old`, "
     "`snapshot_options`"),
    ({"snapshotKeepOlds": 2},
     "unknown option `snapshotKeepOlds`; did you mean `snapshotKeepOld`? known options: "
     "`snapshotKeepOld`, `databaseDir`, `walDir`, `snapshotDir`, `snapshotEveryCommits`, "
     "`snapshotOptions`"),
    ({"Database_Dir": "D"},
     "unknown option `Database_Dir`; did you mean `databaseDir`? known options: " + OPEN_CAMEL),
    ({"snapshot_dir": "S", "color": "red"}, "unknown option `color`; known options: " + OPEN_SNAKE),
    ({1: "x"}, "option keys must be str, not int"),
]


@pytest.mark.parametrize("options, message", OPEN_UNKNOWN)
def test_unknown_opening_keys_open_nothing(tmp_path, monkeypatch, options, message):
    monkeypatch.chdir(tmp_path)
    options = {k: str(tmp_path / v) if v in ("D", "S") else v for k, v in options.items()}
    openers = [lambda: Database("shop", options), lambda: Database.create("shop", options),
               lambda: Database(options=options),
               lambda: Database.open_wal(str(tmp_path / "wal"), options)]
    for opener in openers:
        assert raised(opener) == message
    assert listing(tmp_path) == []


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


OPEN_VALUES = [
    ("database_dir", 5, "must be a str or os.PathLike[str], not int"),
    ("database_dir", None, "must be a str or os.PathLike[str], not NoneType"),
    ("database_dir", b"d", "must be a str or os.PathLike[str], not bytes"),
    ("databaseDir", "", "must not be empty"),
    ("database_dir", "a\0b", "must not contain a NUL character"),
    ("wal_dir", ["w"], "must be a str or os.PathLike[str], not list"),
    ("snapshot_dir", 1.5, "must be a str or os.PathLike[str], not float"),
    ("snapshotDir", FsPath(""), "must not be empty"),
    ("snapshot_dir", FsPath(b"s"), "must be a str or os.PathLike[str], not bytes"),
    ("snapshot_every_commits", -1, "must be between 0 and 18446744073709551615, not -1"),
    ("snapshot_every_commits", "2", "must be an int, not str"),
    ("snapshot_every_commits", True, "must be an int, not bool"),
    ("snapshot_every_commits", 2.0, "must be an int, not float"),
    ("snapshotEveryCommits", 2**64, "must be between 0 and 18446744073709551615, not 18446744073709551616"),
    ("snapshot_keep_old", -(2**70), f"must be between 0 and 18446744073709551615, not {-(2**70)}"),
    ("snapshot_keep_old", None, "must be an int, not NoneType"),
]


@pytest.mark.parametrize("key, value, what", OPEN_VALUES)
def test_opening_values_of_the_wrong_kind_or_range(tmp_path, monkeypatch, key, value, what):
    monkeypatch.chdir(tmp_path)
    message = f"option `{key}` {what}"
    assert raised(lambda: Database("shop", {key: value})) == message
    assert raised(lambda: Database.open_wal(str(tmp_path / "wal"), {key: value})) == message
    assert listing(tmp_path) == []


@pytest.mark.parametrize(
    "value, message",
    [
        ("gzip", "invalid snapshot options: snapshot options must be a dict, not str"),
        ([1], "invalid snapshot options: snapshot options must be a dict, not list"),
        ({"compresion": "gzip"}, "invalid snapshot options: unknown option `compresion`; did you "
         "mean `compression`? known options: " + SNAPSHOT_KNOWN),
        ({"compression": {"level": 2**64}},
         "snapshot option integer does not fit in i64 (at `snapshot_options.compression.level`)"),
        ({"compression": {"format": "gzip", "level": 10}},
         "invalid snapshot options: gzip snapshot compression level must be between 0 and 9"),
        *((value, "invalid snapshot options: " + message) for value, message in SNAPSHOT_UNUSED),
    ],
)
def test_snapshot_options_of_a_durable_database(tmp_path, value, message):
    assert raised(lambda: Database.open_wal(
        str(tmp_path / "wal"), {"snapshot_dir": str(tmp_path / "s"), "snapshot_options": value})) == message
    assert listing(tmp_path) == []


def test_known_opening_keys_in_both_spellings(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for spelling, folder in (("database_dir", "a"), ("databaseDir", "b")):
        db = Database("shop", {spelling: tmp_path / folder})  # a path-like folder too
        db.execute("CREATE (:P)")
        db.close()
        assert Database("shop", {spelling: str(tmp_path / folder)}).node_count == 1
    assert not (tmp_path / "shop.zelkdb").exists()
    for names in (("snapshot_dir", "snapshot_every_commits", "snapshot_keep_old", "snapshot_options"),
                  ("snapshotDir", "snapshotEveryCommits", "snapshotKeepOld", "snapshotOptions")):
        wal, snaps = tmp_path / ("wal-" + names[0]), tmp_path / ("snaps-" + names[0])
        options = dict(zip(names, (snaps, 2, 1, {"compression": {"type": "gzip", "level": 3}})))
        db = Database.open_wal(str(wal), options)
        for _ in range(4):
            db.execute("CREATE (:P)")
        db.close()
        assert [p.name for p in snaps.iterdir() if p.name.endswith(".lsnap")]
        assert Database.open_wal(str(wal), options).node_count == 4


# ---- save_snapshot and load_snapshot, every destination and source ----

SNAPSHOT_UNKNOWN = [
    ({"compresion": "gzip"},
     "unknown option `compresion`; did you mean `compression`? known options: " + SNAPSHOT_KNOWN),
    ({"pasword": "x"},
     "unknown option `pasword`; did you mean `password`? known options: `password`, `compression`, "
     "`credentials`, `encryption`, `type`, `kind`, `key_id`, `key`, `key_bytes`, `params`, `kdf_params`"),
    ({"password": "x", "kdfParams": {"timeCots": 1}},
     "unknown option `timeCots` in `kdfParams`; did you mean `timeCost`? known options: `timeCost`, "
     "`memoryCostKib`, `parallelism`"),
    ({"compression": {"formatt": "gzip"}},
     "unknown option `formatt` in `compression`; did you mean `format`? known options: `format`, "
     "`type`, `level`"),
    ({"encryption": {"password": "x", "keyID": "k"}},
     "unknown option `keyID` in `encryption`; did you mean `keyId`? known options: `keyId`, `type`, "
     "`kind`, `key`, `keyBytes`, `password`, `params`, `kdfParams`"),
    ({"credentials": {"key": [0] * 32, "salt": 1}},
     "unknown option `salt` in `credentials`; known options: `type`, `kind`, `key_id`, `key`, "
     "`key_bytes`, `password`, `params`, `kdf_params`"),
]

SNAPSHOT_VALUES = [
    ("gzip", "snapshot options must be a dict, not str", None),
    (7, "snapshot options must be a dict, not int", None),
    ({"compression": 3}, "snapshot compression must be a string or object with a format field", None),
    ({"compression": {"format": "gzip", "level": -1}},
     "snapshot field 'level' must be a non-negative integer", None),
    ({"compression": {"format": "gzip", "level": True}}, "snapshot field 'level' must be an integer", None),
    ({"password": 5}, "snapshot field 'password' must be a string", None),
    ({"password": "x", "params": {"parallelism": 0}},
     "snapshot password params memoryCostKib, timeCost, and parallelism must be greater than zero", None),
    ({"key": [256] + [0] * 31}, "snapshot field 'key' item 0 must be between 0 and 255", None),
    ({"keyBytes": [0] * 31}, "snapshot field 'keyBytes' must contain exactly 32 byte values", None),
    # Settings that reading would leave unused.
    *((options, message, None) for options, message in SNAPSHOT_UNUSED),
    # Refused while converting, before the tables are read: no prefix.
    ({"compression": {"level": 2**63}}, None,
     "snapshot option integer does not fit in i64 (at `compression.level`)"),
    ({"key": [0, float("nan")]}, None, "snapshot option float must be finite (at `key[1]`)"),
    ({"credentials": {"password": ("x",)}}, None,
     "unsupported snapshot option type: tuple (at `credentials.password`)"),
    ({"params": {1: 2}}, None, "snapshot option keys must be str (at `params`)"),
]


def snapshot_refusals():
    for options, message in SNAPSHOT_UNKNOWN:
        yield options, message, None
    for options, message, bare in SNAPSHOT_VALUES:
        yield options, message, bare


class Writer:
    def __init__(self):
        self.calls = 0

    def write(self, data):
        self.calls += 1


@pytest.mark.parametrize("options, message, bare", list(snapshot_refusals()))
def test_snapshot_option_refusals_write_and_load_nothing(tmp_path, options, message, bare):
    db = Database()
    db.execute("CREATE (:Old)")
    plain = Database().save_snapshot()
    target = tmp_path / "g.snap"
    plain_file = tmp_path / "plain.snap"
    plain_file.write_bytes(plain)
    writer = Writer()

    saves = [lambda: db.save_snapshot(options=options),
             lambda: db.save_snapshot(format="base64", options=options),
             lambda: db.save_snapshot("base64", options=options),
             lambda: db.save_snapshot(str(target), options=options),
             lambda: db.save_snapshot(target, format="bytes", options=options),
             lambda: db.save_snapshot(writer, options=options)]
    for save in saves:
        assert raised(save) == (bare or "invalid snapshot options: " + message)
    assert not target.exists() and not (tmp_path / "g.snap.tmp").exists() and writer.calls == 0

    reader = io.BytesIO(plain)
    loads = [lambda: db.load_snapshot(plain, options=options),
             lambda: db.load_snapshot(bytearray(plain), options=options),
             lambda: db.load_snapshot(memoryview(plain), options=options),
             lambda: db.load_snapshot(Database().save_snapshot(format="base64"), "base64", options),
             lambda: db.load_snapshot(str(plain_file), options=options),
             lambda: db.load_snapshot(plain_file, options=options),
             lambda: db.load_snapshot(reader, options=options)]
    for load in loads:
        assert raised(load) == (bare or "invalid snapshot credentials: " + message)
    assert reader.tell() == 0
    assert db.execute("MATCH (n:Old) RETURN count(n) AS c")["rows"] == [{"c": 1}]
    assert sorted(os.listdir(tmp_path)) == ["plain.snap"]


@pytest.mark.parametrize(
    "save_options, load_options",
    [
        ({"compression": "gzip", "password": "pw", "kdfParams": FAST_KDF}, None),
        ({"compression": {"format": "gzip"}, "credentials": {
            "kind": "passphrase", "key_id": "k", "password": "pw",
            "kdf_params": {"memory_cost_kib": 64, "time_cost": 1, "parallelism": 1}}}, None),
        ({"encryption": {"type": "rawKey", "keyId": "k", "keyBytes": list(range(32))}}, None),
        ({"key_bytes": bytes(range(32)), "type": "raw_key"}, {"key_bytes": bytes(range(32))}),
    ],
)
def test_known_snapshot_keys_in_both_spellings(save_options, load_options):
    """One dictionary serves both save and load; each spelling is read."""
    source = Database()
    source.execute("CREATE (:P {v: 1})")
    data = source.save_snapshot(options=save_options)
    with pytest.raises(ZelkQueryError, match="^ZELK_SNAPSHOT_CRYPTO"):
        Database().load_snapshot(data)
    db = Database()
    db.load_snapshot(data, options=load_options or save_options)
    assert db.execute("MATCH (p:P) RETURN p.v AS v")["rows"] == [{"v": 1}]


# ---- transaction statements ----

@pytest.mark.parametrize(
    "statement, message",
    [
        ({"query": "CREATE (:P {v: $v})", "parms": {"v": 1}},
         "unknown transaction statement key `parms`; did you mean `params`? known keys: `params`, `query`"),
        ({"qeury": "CREATE (:P)"},
         "unknown transaction statement key `qeury`; did you mean `query`? known keys: `query`, `params`"),
        ({"query": "CREATE (:P)", 2: 1}, "transaction statement keys must be str, not int"),
    ],
)
def test_transaction_statement_keys(db, statement, message):
    assert raised(lambda: db.transaction([{"query": "CREATE (:P)"}, statement])) == message
    assert db.node_count == 0
    db.transaction([{"query": "CREATE (:P {v: $v})", "params": {"v": 1}}, {"query": "CREATE (:P)"}])
    assert db.node_count == 2


# ---- failures on a file or folder the caller named ----

def test_snapshot_file_failures_name_the_path_and_reason(tmp_path):
    db = Database()
    db.execute("CREATE (:P)")
    folder = tmp_path / "folder"
    folder.mkdir()
    cases = [
        (lambda: db.load_snapshot("no-such-file.snap"), "snapshot file not found: no-such-file.snap"),
        (lambda: db.load_snapshot(tmp_path / "gone" / "x.snap"),
         f"snapshot file not found: {tmp_path}/gone/x.snap"),
        (lambda: db.load_snapshot(folder), f"cannot read snapshot file {folder}: Is a directory"),
        (lambda: db.save_snapshot(tmp_path / "gone" / "x.snap"),
         f"cannot write snapshot file {tmp_path}/gone/x.snap: No such file or directory"),
        (lambda: db.save_snapshot(str(folder)), f"cannot write snapshot file {folder}: Is a directory"),
        (lambda: db.save_snapshot(str(tmp_path / "plain" / "x.snap")),
         f"cannot write snapshot file {tmp_path}/plain/x.snap: Not a directory"),
    ]
    (tmp_path / "plain").write_bytes(b"a file")
    for call, message in cases:
        with pytest.raises(ZelkQueryError) as info:
            call()
        assert str(info.value) == "ZELK_IO: " + message
    assert sorted(os.listdir(tmp_path)) == ["folder", "plain"] and os.listdir(folder) == []
    assert db.node_count == 1


def test_opening_failures_name_the_path_and_reason(tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(b"a file")
    snaps = tmp_path / "snaps"
    (snaps / "CURRENT").mkdir(parents=True)
    cases = [
        (lambda: Database.open_wal(str(plain / "wal")), f"create directory {plain}/wal: Not a directory"),
        (lambda: Database.open_wal(str(tmp_path / "w1"), {"snapshot_dir": plain / "s"}),
         f"cannot create snapshot directory {plain}/s: Not a directory"),
        (lambda: Database.open_wal(str(tmp_path / "w2"), {"snapshot_dir": snaps}),
         f"read {snaps}/CURRENT: Is a directory"),
        (lambda: Database("shop", {"database_dir": plain}), f"{plain}"),
    ]
    for call, needle in cases:
        with pytest.raises(ZelkQueryError) as info:
            call()
        assert needle in str(info.value)
        assert "temporarily unavailable" not in str(info.value)


# ---- docstrings name only what exists ----

def docstrings():
    import zelk_python

    yield "zelk_python", zelk_python.__doc__
    yield "_native", _native.__doc__
    for name in dir(_native):
        obj = getattr(_native, name)
        if isinstance(obj, type):
            yield name, obj.__doc__
            for member_name, member in vars(obj).items():
                if getattr(member, "__doc__", None) and not member_name.startswith("__"):
                    yield f"{name}.{member_name}", member.__doc__


def test_docstrings_name_only_what_exists():
    import re

    checked = 0
    for where, doc in docstrings():
        assert doc, where
        assert "::" not in doc, where
        for token in re.findall(r"`([^`]+)`", doc):
            name = re.match(r"[A-Za-z_][A-Za-z0-9_.]*", token)
            if not name or not name.group(0)[0].isupper() or not any(c.islower() for c in name.group(0)):
                continue  # not a class name: ZELK_*, CREATE, a parameter
            head, *rest = name.group(0).split(".")
            assert hasattr(_native, head), f"{where} names `{token}`"
            obj = getattr(_native, head)
            for part in rest:
                assert hasattr(obj, part), f"{where} names `{token}`"
                obj = getattr(obj, part)
            checked += 1
    assert checked >= 5


# ---- an option under both its spellings ----

def known_names(call):
    """The names a table knows, as its unknown-key refusal lists them."""
    import re

    message = raised(call)
    return re.findall(r"`([^`]+)`", message.split("known options: ")[1])


def spelling_pairs(refusal_of):
    """(snake, camel) for every option of a table whose two spellings
    differ, read from the table itself: its refusal of an unknown key lists
    the names in the style of that key, in table order."""
    snake, camel = known_names(lambda: refusal_of("zzz")), known_names(lambda: refusal_of("zZz"))
    assert len(snake) == len(camel)
    return [(s, c) for s, c in zip(snake, camel) if s != c]


OPEN_PAIRS = spelling_pairs(lambda key: Database(options={key: 1}))
OPEN_VALUE = {"database_dir": "a", "wal_dir": "w", "snapshot_dir": "s", "snapshot_every_commits": 2,
              "snapshot_keep_old": 1, "snapshot_options": {}}


def test_every_opening_option_has_its_pair():
    assert OPEN_PAIRS == [("database_dir", "databaseDir"), ("wal_dir", "walDir"), ("snapshot_dir", "snapshotDir"),
                          ("snapshot_every_commits", "snapshotEveryCommits"), ("snapshot_keep_old", "snapshotKeepOld"),
                          ("snapshot_options", "snapshotOptions")]


@pytest.mark.parametrize("snake, camel", OPEN_PAIRS)
@pytest.mark.parametrize("agree", [True, False])
def test_an_opening_option_under_both_spellings_opens_nothing(tmp_path, monkeypatch, snake, camel, agree):
    monkeypatch.chdir(tmp_path)
    first = OPEN_VALUE[snake]
    second = first if agree else (first + "2" if isinstance(first, str) else
                                  {"compression": "gzip"} if isinstance(first, dict) else first + 1)
    options = {snake: first, camel: second}
    message = f"options give both `{snake}` and `{camel}`, two spellings of one option; give one of them"
    openers = [lambda: Database("shop", options), lambda: Database.create("shop", options),
               lambda: Database(options=options), lambda: Database.open_wal(str(tmp_path / "wal"), options)]
    for opener in openers:
        assert raised(opener) == message
    # Written the other way round, the refusal is the same.
    assert raised(lambda: Database.open_wal(str(tmp_path / "wal"), {camel: second, snake: first})) == message
    assert listing(tmp_path) == []


SNAPSHOT_TABLES = {
    # where the table stands: (the options holding a key there, the options it needs beside)
    "options": (lambda key, value: {"password": "p", key: value}),
    "credentials": (lambda key, value: {"credentials": {"password": "p", key: value}}),
    "kdfParams": (lambda key, value: {"password": "p", "kdfParams": {"parallelism": 1, key: value}}),
}
SNAPSHOT_VALUE = {"key_id": "k", "key_bytes": list(range(32)), "kdf_params": FAST_KDF, "memory_cost_kib": 64,
                  "time_cost": 1}


def snapshot_pairs():
    for where, place in SNAPSHOT_TABLES.items():
        pairs = spelling_pairs(lambda key: Database().save_snapshot(options=place(key, 1)))
        for snake, camel in pairs:
            yield where, snake, camel


SNAPSHOT_PAIRS = list(snapshot_pairs())


def test_every_snapshot_option_pair_is_found():
    assert SNAPSHOT_PAIRS == [
        ("options", "key_id", "keyId"), ("options", "key_bytes", "keyBytes"), ("options", "kdf_params", "kdfParams"),
        ("credentials", "key_id", "keyId"), ("credentials", "key_bytes", "keyBytes"),
        ("credentials", "kdf_params", "kdfParams"),
        ("kdfParams", "memory_cost_kib", "memoryCostKib"), ("kdfParams", "time_cost", "timeCost")]


@pytest.mark.parametrize("where, snake, camel", SNAPSHOT_PAIRS)
def test_a_snapshot_option_under_both_spellings_saves_and_loads_nothing(tmp_path, where, snake, camel):
    place = SNAPSHOT_TABLES[where]
    value = SNAPSHOT_VALUE[snake]
    options = place(snake, value)
    inner = options if where == "options" else options["credentials" if where == "credentials" else "kdfParams"]
    inner[camel] = value
    if snake == "key_bytes":
        inner.pop("password")
    db = Database()
    db.execute("CREATE (:Old)")
    plain = Database().save_snapshot()
    save = raised(lambda: db.save_snapshot(tmp_path / "g.snap", options=options))
    load = raised(lambda: db.load_snapshot(plain, options=options))
    assert save.startswith("invalid snapshot options: snapshot options give both `")
    assert load == save.replace("invalid snapshot options: ", "invalid snapshot credentials: ")
    assert f"`{snake}`" in save and f"`{camel}`" in save and save.endswith("; give one of them")
    assert os.listdir(tmp_path) == []
    assert db.execute("MATCH (n:Old) RETURN count(n) AS c")["rows"] == [{"c": 1}]
