"""The OPTIONS of CREATE ... INDEX are read against what the index kind
takes: an unknown key, flat or inside `indexConfig`, is refused with the
nearest known key; a value of the wrong kind or out of range is refused
naming the key and the value. A refused statement creates nothing, on any
road and in no log; every valid form of every key is still taken."""
import os

import pytest

from zelk_python._native import Database, ZelkQueryError

VECTOR_KEYS = ["vector.dimensions", "vector.similarity_function", "vector.indexProvider", "vector.hnsw.m",
               "vector.hnsw.ef_construction", "vector.hnsw.ef_search", "vector.hnsw.quantization",
               "vector.populate.async"]
FULLTEXT_KEYS = ["fulltext.analyzer", "fulltext.eventually_consistent"]
# `indexProvider` is read flat or inside `indexConfig`; `indexConfig` only
# in OPTIONS itself.
OWN_KEYS = ["indexProvider", "indexConfig"]
INNER_KEYS = ["indexProvider"]


def providers(kind, names, got):
    """The refusal of a provider the index kind does not have."""
    valid = ", ".join(f"'{n}'" for n in names[:-1]) + (" or " if len(names) > 1 else "") + f"'{names[-1]}'"
    text = f"`indexProvider` of a {kind} index must be {valid}, got '{got}'"
    return text + ("; the vector backend is chosen by `vector.indexProvider`" if kind == "VECTOR" else "")


PROVIDERS = {"RANGE": ["range-1.0"], "TEXT": ["text-2.0", "text-1.0"], "POINT": ["point-1.0"],
             "LOOKUP": ["token-lookup-1.0"], "VECTOR": ["vector-2.0", "vector-1.0"], "FULLTEXT": ["fulltext-1.0"]}


def known(kind, keys, nearest=None):
    """The list closing an unknown-key refusal: the nearest key first."""
    keys = ([nearest] if nearest else []) + [k for k in keys if k != nearest]
    return f"known options of a {kind} index: " + ", ".join(f"`{k}`" for k in keys)


def vector(extra="", pattern="(n:V) ON (n.e)", similarity="'cosine'"):
    return (f"CREATE VECTOR INDEX v FOR {pattern} OPTIONS {{indexConfig: {{`vector.dimensions`: 2, "
            f"`vector.similarity_function`: {similarity}{extra}}}}}")


RANGE = "CREATE INDEX i FOR (n:L) ON (n.x) OPTIONS "
RANGE_REL = "CREATE INDEX i FOR ()-[r:R]-() ON (r.x) OPTIONS "
TEXT = "CREATE TEXT INDEX t FOR (n:L) ON (n.s) OPTIONS "
TEXT_REL = "CREATE TEXT INDEX t FOR ()-[r:R]-() ON (r.s) OPTIONS "
LOOKUP = "CREATE LOOKUP INDEX l FOR (n) ON EACH node.labels(n) OPTIONS "
LOOKUP_REL = "CREATE LOOKUP INDEX l FOR ()-[r]-() ON EACH edge.type(r) OPTIONS "
POINT = "CREATE POINT INDEX p FOR (n:L) ON (n.p) OPTIONS "
POINT_REL = "CREATE POINT INDEX p FOR ()-[r:R]-() ON (r.p) OPTIONS "
FULLTEXT = "CREATE FULLTEXT INDEX f FOR (n:D) ON EACH [n.body] OPTIONS "
FULLTEXT_REL = "CREATE FULLTEXT INDEX f FOR ()-[r:R]-() ON EACH [r.body] OPTIONS "
VREL = "()-[r:R]-() ON (r.e)"
def none_there(kind, key="foo"):
    return f"unknown option `{key}` in `indexConfig`; " + known(kind, INNER_KEYS)

REFUSED = [
    # Unknown and misspelt keys, flat and inside `indexConfig`.
    (RANGE + "{foo: 1}", "unknown option `foo`; " + known("RANGE", OWN_KEYS)),
    (RANGE + "{indexConfig: {foo: 1}}", none_there("RANGE")),
    (RANGE_REL + "{indexConfig: {foo: 1}, indexProvider: 'range-1.0'}", none_there("RANGE")),
    (RANGE_REL + "{indexProvidr: 'range-1.0'}",
     "unknown option `indexProvidr`; did you mean `indexProvider`? " + known("RANGE", OWN_KEYS, "indexProvider")),
    (TEXT + "{foo: 1}", "unknown option `foo`; " + known("TEXT", OWN_KEYS)),
    (TEXT_REL + "{indexConfig: {foo: 1}}", none_there("TEXT")),
    (LOOKUP + "{foo: 1}", "unknown option `foo`; " + known("LOOKUP", OWN_KEYS)),
    (LOOKUP_REL + "{indexConfig: {foo: 1}}", none_there("LOOKUP")),
    (POINT + "{cellsize: 5}",
     "unknown option `cellsize`; did you mean `cellSize`? " + known("POINT", ["cellSize"] + OWN_KEYS)),
    (POINT_REL + "{indexConfig: {cell_size: 5}}",
     "unknown option `cell_size` in `indexConfig`; did you mean `cellSize`? "
     + known("POINT", ["cellSize"] + INNER_KEYS)),
    (POINT + "{indexConfig: {cellSize: 5, indexProvidr: 'point-1.0'}}",
     "unknown option `indexProvidr` in `indexConfig`; did you mean `indexProvider`? "
     + known("POINT", ["cellSize"] + INNER_KEYS, "indexProvider")),
    (vector(", `vector.dimentions`: 3"),
     "unknown option `vector.dimentions` in `indexConfig`; did you mean `vector.dimensions`? "
     + known("VECTOR", VECTOR_KEYS + INNER_KEYS, "vector.dimensions")),
    (vector(", `vector.quantization`: 'int8'"),
     "unknown option `vector.quantization` in `indexConfig`; did you mean `vector.hnsw.quantization`? "
     + known("VECTOR", VECTOR_KEYS + INNER_KEYS, "vector.hnsw.quantization")),
    (vector(", `Vector.Populate.Async`: true", VREL),
     "unknown option `Vector.Populate.Async` in `indexConfig`; did you mean `vector.populate.async`? "
     + known("VECTOR", VECTOR_KEYS + INNER_KEYS, "vector.populate.async")),
    ("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {`vector.dimensions`: 2, "
     "`vector.similarity_function`: 'cosine', dims: 2}",
     "unknown option `dims`; " + known("VECTOR", VECTOR_KEYS + OWN_KEYS)),
    (FULLTEXT + "{indexConfig: {`fulltext.analyser`: 'standard'}}",
     "unknown option `fulltext.analyser` in `indexConfig`; did you mean `fulltext.analyzer`? "
     + known("FULLTEXT", FULLTEXT_KEYS + INNER_KEYS, "fulltext.analyzer")),
    (FULLTEXT_REL + "{analyzer: 'standard'}", "unknown option `analyzer`; " + known("FULLTEXT", FULLTEXT_KEYS + OWN_KEYS)),
    # The keys OPTIONS itself takes.
    (RANGE + "{indexProvider: 5}", "`indexProvider` must be a string, got Integer(5)"),
    (TEXT + "{indexConfig: {indexProvider: null}}", "`indexProvider` must be a string, got Null"),
    (RANGE + "{indexConfig: {indexProvider: 'range-1.0'}, indexProvider: 'range-1.0'}",
     "option `indexProvider` is given both inside `indexConfig` and beside it; give it once"),
    # A provider the index kind does not have, flat or inside `indexConfig`.
    (RANGE + "{indexProvider: 'no-such-provider'}", providers("RANGE", PROVIDERS["RANGE"], "no-such-provider")),
    (RANGE_REL + "{indexConfig: {indexProvider: 'text-2.0'}}", providers("RANGE", PROVIDERS["RANGE"], "text-2.0")),
    (TEXT + "{indexProvider: 'range-1.0'}", providers("TEXT", PROVIDERS["TEXT"], "range-1.0")),
    (TEXT_REL + "{indexConfig: {indexProvider: 'text-3.0'}}", providers("TEXT", PROVIDERS["TEXT"], "text-3.0")),
    (POINT + "{indexProvider: ''}", providers("POINT", PROVIDERS["POINT"], "")),
    (POINT_REL + "{indexConfig: {cellSize: 1, indexProvider: 'point'}}", providers("POINT", PROVIDERS["POINT"], "point")),
    (LOOKUP + "{indexProvider: 'lookup-1.0'}", providers("LOOKUP", PROVIDERS["LOOKUP"], "lookup-1.0")),
    (LOOKUP_REL + "{indexConfig: {indexProvider: 'range-1.0'}}", providers("LOOKUP", PROVIDERS["LOOKUP"], "range-1.0")),
    (FULLTEXT + "{indexProvider: 'fulltext-2.0'}", providers("FULLTEXT", PROVIDERS["FULLTEXT"], "fulltext-2.0")),
    (FULLTEXT_REL + "{indexConfig: {indexProvider: ' fulltext-1.0'}}",
     providers("FULLTEXT", PROVIDERS["FULLTEXT"], " fulltext-1.0")),
    (vector(", indexProvider: 'hnsw'"), providers("VECTOR", PROVIDERS["VECTOR"], "hnsw")),
    ("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexProvider: 'vector-3.0', `vector.dimensions`: 2, "
     "`vector.similarity_function`: 'cosine'}", providers("VECTOR", PROVIDERS["VECTOR"], "vector-3.0")),
    (TEXT + "{indexConfig: 5}", "`indexConfig` must be a map, got Integer(5)"),
    (POINT + "{indexConfig: [1], indexProvider: 'point-1.0'}", "`indexConfig` must be a map, got List([Integer(1)])"),
    (POINT + "{indexConfig: {cellSize: 5}, cellSize: 6}",
     "option `cellSize` is given both inside `indexConfig` and beside it; give it once"),
    (RANGE + "{indexConfig: {}, IndexConfig: {}}", "OPTIONS give both `IndexConfig` and `indexConfig`; give one of them"),
    # Values of the wrong kind or out of range.
    *((POINT + "{indexConfig: {cellSize: %s}}" % written, f"`cellSize` must be a finite number above 0, got {shown}")
      for written, shown in [("'big'", 'String("big")'), ("-1", "Integer(-1)"), ("0", "Integer(0)"),
                             ("0.0", "Number(0.0)"), ("-2.5", "Number(-2.5)"), ("null", "Null"),
                             ("true", "Bool(true)"), ("[1]", "List([Integer(1)])")]),
    (POINT_REL + "{cellSize: -0.5}", "`cellSize` must be a finite number above 0, got Number(-0.5)"),
    ("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 0}}",
     "`vector.dimensions` must be in 1..=4096, got 0"),
    ("CREATE VECTOR INDEX v FOR ()-[r:R]-() ON (r.e) OPTIONS {`vector.dimensions`: 4097}",
     "`vector.dimensions` must be in 1..=4096, got 4097"),
    ("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {`vector.dimensions`: '2'}",
     "`vector.dimensions` must be a positive integer, got String(\"2\")"),
    (vector(similarity="'jaccard'"),
     "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', 'dot_product', "
     "got 'jaccard'"),
    (vector(similarity="'dot product'", pattern=VREL),
     "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', 'dot_product', "
     "got 'dot product'"),
    (vector(similarity="1"), "`vector.similarity_function` must be a string, got Integer(1)"),
    (vector(", `vector.indexProvider`: 'ivf'"), "`vector.indexProvider` must be 'flat' or 'hnsw', got 'ivf'"),
    (vector(", `vector.indexProvider`: true"), "`vector.indexProvider` must be a string, got Bool(true)"),
    *((vector(f", `{key}`: {value}"), f"`{key}` must be in {low}..={high}, got {value}")
      for key, low, high in [("vector.hnsw.m", 4, 128), ("vector.hnsw.ef_construction", 16, 2000),
                             ("vector.hnsw.ef_search", 16, 2000)]
      for value in (low - 1, high + 1)),
    (vector(", `vector.hnsw.m`: 16.0"), "`vector.hnsw.m` must be a positive integer, got Number(16.0)"),
    (vector(", `vector.hnsw.ef_search`: '64'", VREL),
     "`vector.hnsw.ef_search` must be a positive integer, got String(\"64\")"),
    (vector(", `vector.populate.async`: 'yes'"), "`vector.populate.async` must be a boolean, got String(\"yes\")"),
    (vector(", `vector.hnsw.quantization`: 'int4'"), "`vector.hnsw.quantization` must be 'none' or 'int8', got 'int4'"),
    (vector(", `vector.hnsw.quantization`: 'int8'", similarity="'euclidean'"),
     "`vector.hnsw.quantization` = 'int8' currently requires `vector.similarity_function` = 'cosine'"),
    (FULLTEXT + "{indexConfig: {`fulltext.analyzer`: 'english'}}",
     "fulltext analyzer `english` is not supported; only `standard` and `simple` are currently available"),
    (FULLTEXT_REL + "{`fulltext.analyzer`: 3}", "`fulltext.analyzer` must be a string, got Integer(3)"),
    (FULLTEXT + "{`fulltext.eventually_consistent`: 'no'}",
     "`fulltext.eventually_consistent` must be a boolean, got String(\"no\")"),
]

# Valid forms of every key, with the options SHOW INDEXES lists for them:
# the values as written, an `indexConfig` beside `indexProvider` read flat.
ACCEPTED = [
    (RANGE + "{}", {}),
    (RANGE + "{indexProvider: 'range-1.0'}", {"indexProvider": "range-1.0"}),
    (RANGE_REL + "{indexConfig: {}, indexProvider: 'range-1.0'}", {"indexProvider": "range-1.0"}),
    (TEXT + "{indexConfig: {}}", {}),
    (TEXT_REL + "{indexProvider: 'text-2.0'}", {"indexProvider": "text-2.0"}),
    (LOOKUP + "{indexProvider: 'token-lookup-1.0'}", {"indexProvider": "token-lookup-1.0"}),
    (POINT + "{indexConfig: {cellSize: 5}}", {"cellSize": 5}),
    (POINT + "{cellSize: 0.5}", {"cellSize": 0.5}),
    (POINT_REL + "{INDEXCONFIG: {cellSize: 1e-3}, indexProvider: 'point-1.0'}",
     {"cellSize": 0.001, "indexProvider": "point-1.0"}),
    (vector(similarity="'COSINE'"), {"vector.dimensions": 2, "vector.similarity_function": "COSINE"}),
    *((vector(similarity=f"'{name}'", pattern=pattern), {"vector.dimensions": 2, "vector.similarity_function": name})
      for name, pattern in [("Dot_Product", VREL), ("dot", "(n:V) ON (n.e)"), ("Manhattan", VREL),
                            ("EUCLIDEAN", "(n:V) ON (n.e)")]),
    ("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexProvider: 'vector-2.0', indexConfig: "
     "{`vector.dimensions`: 4096, `vector.similarity_function`: 'cosine', `vector.indexProvider`: 'HNSW', "
     "`vector.hnsw.m`: 4, `vector.hnsw.ef_construction`: 2000, `vector.hnsw.ef_search`: 16, "
     "`vector.hnsw.quantization`: 'Int8', `vector.populate.async`: true}}",
     {"indexProvider": "vector-2.0", "vector.dimensions": 4096, "vector.similarity_function": "cosine",
      "vector.indexProvider": "HNSW", "vector.hnsw.m": 4, "vector.hnsw.ef_construction": 2000,
      "vector.hnsw.ef_search": 16, "vector.hnsw.quantization": "Int8", "vector.populate.async": True}),
    ("CREATE VECTOR INDEX v FOR ()-[r:R]-() ON (r.e) OPTIONS {`vector.dimensions`: 1, "
     "`vector.similarity_function`: 'euclidean', `vector.indexProvider`: 'Flat', `vector.hnsw.m`: 128, "
     "`vector.hnsw.ef_construction`: 16, `vector.hnsw.ef_search`: 2000, `vector.hnsw.quantization`: 'NONE', "
     "`vector.populate.async`: false}",
     {"vector.dimensions": 1, "vector.similarity_function": "euclidean", "vector.indexProvider": "Flat",
      "vector.hnsw.m": 128, "vector.hnsw.ef_construction": 16, "vector.hnsw.ef_search": 2000,
      "vector.hnsw.quantization": "NONE", "vector.populate.async": False}),
    (FULLTEXT + "{IndexConfig: {`fulltext.analyzer`: 'STANDARD', `fulltext.eventually_consistent`: false}}",
     {"fulltext.analyzer": "STANDARD", "fulltext.eventually_consistent": False}),
    (FULLTEXT_REL + "{`fulltext.analyzer`: 'Simple', indexProvider: 'fulltext-1.0'}",
     {"fulltext.analyzer": "Simple", "indexProvider": "fulltext-1.0"}),
    # `indexProvider` read inside `indexConfig` as beside it, every provider
    # of every kind, in any letter case.
    (RANGE + "{indexConfig: {indexProvider: 'range-1.0'}}", {"indexProvider": "range-1.0"}),
    (TEXT + "{indexConfig: {indexProvider: 'text-1.0'}}", {"indexProvider": "text-1.0"}),
    (TEXT + "{indexProvider: 'TEXT-2.0'}", {"indexProvider": "TEXT-2.0"}),
    (POINT + "{indexConfig: {cellSize: 2, indexProvider: 'point-1.0'}}", {"cellSize": 2, "indexProvider": "point-1.0"}),
    (LOOKUP_REL + "{indexConfig: {indexProvider: 'token-lookup-1.0'}}", {"indexProvider": "token-lookup-1.0"}),
    (FULLTEXT + "{indexConfig: {indexProvider: 'fulltext-1.0', `fulltext.analyzer`: 'simple'}}",
     {"indexProvider": "fulltext-1.0", "fulltext.analyzer": "simple"}),
    (vector(", indexProvider: 'vector-1.0'"),
     {"indexProvider": "vector-1.0", "vector.dimensions": 2, "vector.similarity_function": "cosine"}),
]


def refusal(call):
    with pytest.raises(ZelkQueryError) as info:
        call()
    return str(info.value)


@pytest.mark.parametrize("statement, message", REFUSED)
def test_refused_options_create_nothing(statement, message):
    db = Database()
    db.execute("CREATE INDEX keep FOR (n:K) ON (n.k)")
    shown = db.execute("SHOW INDEXES")
    assert refusal(lambda: db.execute(statement)) == "ZELK_VALIDATION: " + message
    assert refusal(lambda: db.transaction([{"query": "CREATE (:T)"}, {"query": statement}])) == (
        "ZELK_VALIDATION: " + message)
    assert db.execute("SHOW INDEXES") == shown
    assert db.node_count == 0


@pytest.mark.parametrize("statement, options", ACCEPTED)
def test_valid_options_are_taken_as_written(statement, options):
    for road in ("execute", "transaction"):
        db = Database()
        if road == "execute":
            db.execute(statement)
        else:
            db.transaction([{"query": statement}])
        (row,) = db.execute("SHOW INDEXES YIELD name, options")["rows"]
        assert row["options"] == options


def test_a_point_index_reads_cell_size_beside_index_provider():
    """An `indexConfig` beside `indexProvider` is read: the index answers as
    one without options does."""
    db = Database()
    db.execute("UNWIND range(0, 30) AS i CREATE (:L {i: i, p: point({x: i * 0.37, y: i % 5})})")
    query = "MATCH (n:L) WHERE point.distance(n.p, point({x: 3, y: 2})) < 2.5 RETURN n.i AS i ORDER BY i"
    want = db.execute(query)["rows"]
    db.execute(POINT + "{indexProvider: 'point-1.0', indexConfig: {cellSize: 0.25}}")
    assert db.execute(query)["rows"] == want and want


def folder_bytes(path):
    return {name: open(os.path.join(path, name), "rb").read() for name in sorted(os.listdir(path))
            if not name.startswith(".")}


def test_refusals_write_no_log_record(tmp_path):
    wal = str(tmp_path / "wal")
    db = Database.open_wal(wal)
    db.execute("CREATE INDEX keep FOR (n:K) ON (n.k)")
    before = folder_bytes(wal)
    for statement, message in REFUSED:
        assert refusal(lambda: db.execute(statement)) == "ZELK_VALIDATION: " + message
        assert refusal(lambda: db.transaction([{"query": "CREATE (:T)"}, {"query": statement}])) == (
            "ZELK_VALIDATION: " + message)
    assert folder_bytes(wal) == before
    db.close()
    db = Database.open_wal(wal)
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == ["keep"]
    assert db.node_count == 0
    db.close()
