"""The README's Python examples run as written and show what they print, and
the quick-start program shows the whole error report."""

import ast
import contextlib
import io
import os
import pathlib
import re
import subprocess
import sys
import time

import pytest

import zelk_python
from conftest import road_errors, roads
from zelk_python import Database, ZelkQueryError

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")


def python_blocks(markdown):
    """The ```python blocks of a Markdown text: (first line number, source, the
    ```text block right after it or None)."""
    fences = list(re.finditer(r"^```(\w*)\n(.*?)^```$", markdown, re.M | re.S))
    return [
        (
            markdown.count("\n", 0, m.start(2)) + 1,
            m.group(2),
            nxt.group(2) if nxt and nxt.group(1) == "text" and nxt.start() == m.end() + 1 else None,
        )
        for m, nxt in zip(fences, fences[1:] + [None])
        if m.group(1) == "python"
    ]


def run_block(source, namespace):
    """Runs the statements of a block one by one. An expression statement
    followed by a comment line states its result: the comment is the repr of
    the value, which is checked."""
    lines = source.splitlines()
    for statement in ast.parse(source).body:
        following = lines[statement.end_lineno] if statement.end_lineno < len(lines) else ""
        if isinstance(statement, ast.Expr) and following.startswith("# "):
            value = eval(compile(ast.Expression(statement.value), "<README>", "eval"), namespace)
            assert repr(value) == following[2:], f"line {statement.lineno}"
        else:
            exec(compile(ast.Module([statement], []), "<README>", "exec"), namespace)


def test_readme_python_examples_run_in_order(tmp_path, monkeypatch):
    """A ```text block right after a block is what that block prints."""
    blocks = python_blocks(README)
    assert len(blocks) >= 4
    assert any(printed for _, _, printed in blocks)
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for first_line, source, printed in blocks:
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                run_block(source, namespace)
        except Exception as error:
            raise AssertionError(f"README block at line {first_line}: {error!r}") from error
        if printed is not None:
            assert out.getvalue() == printed, f"README block at line {first_line}"
    namespace["db"].close()


def test_run_block_checks_stated_results():
    with pytest.raises(AssertionError):
        run_block("1 + 1\n# 3\n", {})
    run_block("x = [1]\nx + [2]\n# [1, 2]\nx\n", {})


# The query forms the README lists as refused: the refused statement, the
# one to write instead, the texts the README shows for them, and for a
# pattern written as an expression the pattern that the error's hint shows
# in the subquery to write.
REFUSED = [
    ("CREATE (:A); CREATE (:B)", "CREATE (:A)", ["CREATE (:A); CREATE (:B)"], None),
    (
        "CREATE CONSTRAINT FOR (p:Person) REQUIRE p.name IS UNIQUE",
        "CREATE CONSTRAINT person_name FOR (p:Person) REQUIRE p.name IS UNIQUE",
        ["CREATE CONSTRAINT person_name FOR (p:Person) REQUIRE p.name IS UNIQUE"],
        None,
    ),
    (
        "MATCH (a) WHERE (a)-[:KNOWS]->() RETURN a",
        "MATCH (a) WHERE EXISTS { (a)-[:KNOWS]->() } RETURN a",
        ["WHERE (a)-[:KNOWS]->()", "WHERE EXISTS { (a)-[:KNOWS]->() }"],
        "(a)-[:KNOWS]->()",
    ),
    (
        "MATCH (a), (b) WHERE NOT (a)-[:KNOWS]->(b) RETURN a",
        "MATCH (a), (b) WHERE NOT EXISTS { (a)-[:KNOWS]->(b) } RETURN a",
        ["EXISTS { ... }"],
        "(a)-[:KNOWS]->(b)",
    ),
    (
        "MATCH (a) WHERE exists((a)-[:KNOWS]->()) RETURN a",
        "MATCH (a) WHERE NOT EXISTS { (a)-[:KNOWS]->() } RETURN a",
        ["WHERE exists((a)-[:KNOWS]->())"],
        "(a)-[:KNOWS]->()",
    ),
    (
        "MATCH (a) RETURN size((a)-->()) AS n",
        "MATCH (a) RETURN COUNT { (a)-->() } AS n",
        ["size((a)-->())", "COUNT { (a)-->() }"],
        "(a)-->()",
    ),
]


def parse_error_on_every_road(db, refused):
    """The parse error that execute, explain, profile, stream and a
    transaction all give for `refused`."""
    roads = [lambda: db.execute(refused), lambda: db.explain(refused), lambda: db.profile(refused),
             lambda: list(db.stream(refused)), lambda: db.transaction([{"query": refused}])]
    messages = []
    for road in roads:
        with pytest.raises(ZelkQueryError, match=r"^ZELK_PARSE: ") as info:
            road()
        messages.append(str(info.value))
    assert len(set(messages)) == 1, messages
    return messages[0]


@pytest.mark.parametrize("refused, instead, shown, hinted", REFUSED)
def test_refused_query_forms_named_in_readme(db, refused, instead, shown, hinted):
    """Each road refuses the form with the same parse error, changing nothing;
    a pattern's error ends with the subquery to write."""
    for text in shown:
        assert f"`{text}`" in README, text
    db.execute("CREATE (:Person {name: 'Ada'})-[:KNOWS]->(:Person {name: 'Alan'})")
    last_line = parse_error_on_every_road(db, refused).splitlines()[-1]
    assert re.match(r"  = (unexpected [^;]*; )?expected ", last_line), last_line
    if hinted:
        assert last_line.endswith(f"; a pattern used as a condition must be written `EXISTS {{ {hinted} }}`, "
                                  f"and counted as `COUNT {{ {hinted} }}`"), last_line
    else:
        assert "EXISTS {" not in last_line
    if refused.startswith("CREATE CONSTRAINT"):
        assert last_line.endswith("; a constraint needs a name, written after CONSTRAINT: "
                                  "`CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`"), last_line
    assert (db.node_count, db.relationship_count) == (2, 1)
    db.execute(instead)


# The older schema forms the README lists: each is refused alike on every
# road with the form to write, and that form, as the README shows it, runs.
@pytest.mark.parametrize("refused, instead, hint", [
    ("CREATE CONSTRAINT ON (c:City) ASSERT c.id IS UNIQUE",
     "CREATE CONSTRAINT city_id FOR (c:City) REQUIRE c.id IS UNIQUE",
     "; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write "
     "`CREATE CONSTRAINT name FOR (c:City) REQUIRE c.id IS UNIQUE`, with a name of your choice"),
    ("CREATE CONSTRAINT ON (c:City) ASSERT exists(c.name)",
     "CREATE CONSTRAINT city_name FOR (c:City) REQUIRE c.name IS NOT NULL",
     "; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write "
     "`CREATE CONSTRAINT name FOR (c:City) REQUIRE c.name IS NOT NULL`, with a name of your choice"),
    ("CREATE INDEX ON :Country(name)", "CREATE INDEX country_name FOR (n:Country) ON (n.name)",
     "; `ON :Label(property)` is the older form of CREATE INDEX: write "
     "`CREATE INDEX name FOR (n:Country) ON (n.name)`, with a name of your choice or none"),
])
def test_older_schema_forms_named_in_readme(db, refused, instead, hint):
    if "exists" in refused:
        assert "`ASSERT exists(c.name)` is `REQUIRE c.name IS NOT NULL`" in README
    else:
        for text in (refused, instead):
            assert f"`{text}`" in README, text
    message = parse_error_on_every_road(db, refused)
    assert message.splitlines()[-1].endswith(hint), message
    db.execute(instead)
    assert db.execute("SHOW INDEXES")["rows"] or db.execute("SHOW CONSTRAINTS")["rows"]


def test_package_exports_the_module_classes():
    from zelk_python import _native

    for name in ["Database", "QueryStream", "OpeningStream", "ZelkError", "ZelkQueryError",
                 "InvalidParamsError", "__version__"]:
        assert getattr(zelk_python, name) is getattr(_native, name), name
        assert name in zelk_python.__all__
    db = Database()
    assert isinstance(db.stream("RETURN 1 AS x"), zelk_python.QueryStream)
    db.close()


def test_quickstart_prints_the_whole_error(tmp_path):
    done = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "quickstart.py")],
        cwd=tmp_path, capture_output=True, text=True, timeout=120, check=True,
    )
    tail = done.stdout[done.stdout.index("error: "):]
    assert tail.startswith("error: ZELK_PARSE: parse error at 0..24:")
    assert "1 | MATCH (p:Person RETURN p" in tail
    assert tail.rstrip().splitlines()[-1].strip().startswith("= expected")


def test_named_database_files_as_the_readme_lists_them(tmp_path):
    """Beside an open named database stand its lock and its log folder; a
    second handle is refused with the text the README quotes; after close()
    only the one container file is left, and a crash's leftovers are
    recovered by the next open."""
    names = ["shop.zelkdb", "shop.zelkdb.lock", "shop.zelkdb.wal"]
    for name in names:
        assert f"`{name.replace('shop', 'name')}" in README, name
    options = {"database_dir": str(tmp_path)}
    db = Database("shop", options)
    db.execute("CREATE (:A)")
    db.close()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["shop.zelkdb"]
    db = Database("shop", options)
    db.execute("CREATE (:A)")
    assert sorted(p.name for p in tmp_path.iterdir()) == names
    message = "database directory is locked by another process or live handle"
    assert f'"{message}"' in README
    with pytest.raises(ZelkQueryError, match=message):
        Database("shop", options)
    db.close()
    crash = ("import os, sys\nfrom zelk_python import Database\n"
             "d = Database('shop', {'database_dir': sys.argv[1]})\n"
             "d.execute('CREATE (:B)')\nos.kill(os.getpid(), 9)\n")
    subprocess.run([sys.executable, "-c", crash, str(tmp_path)], timeout=120)
    assert sorted(p.name for p in tmp_path.iterdir()) == names
    db = Database("shop", options)
    assert db.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": 3}]
    db.close()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["shop.zelkdb"]


SYSTEM_PYTHON = pathlib.Path("/usr/bin/python3")


@pytest.mark.skipif(
    not SYSTEM_PYTHON.exists() or not list(pathlib.Path("/usr/lib").glob("python3*/EXTERNALLY-MANAGED")),
    reason="no system interpreter that refuses pip here",
)
def test_scripts_refuse_a_system_interpreter_with_advice():
    done = subprocess.run(
        [str(ROOT / "scripts" / "bootstrap")], env={**os.environ, "PYTHON": str(SYSTEM_PYTHON)},
        capture_output=True, text=True, timeout=600,
    )
    assert done.returncode != 0
    assert "PYTHON must name the interpreter of a virtual environment" in done.stderr


def test_the_container_file_is_written_after_the_open_and_at_close(tmp_path):
    """The README: about a second after each open the file is written holding
    the graph as it stands then, then only at close(); the commits after
    that write are kept in the work directory beside it."""
    said = " ".join(README.split())
    for text in ("About a second after each open the file is written in the background holding the graph as it "
                 "stands at that write: a commit made before it, right after the open, is in the file, and one "
                 "made after it is not (on the first open the file appears then, commit or not). After that it is "
                 "written again only at `close()`.",
                 "The commits made after that write are kept in the work directory, not in the file",
                 "the next open recovers every commit from the work directory",
                 "the file alone is a copy of the database only once it is closed"):
        assert text in said, text
    options = {"database_dir": str(tmp_path)}
    file = tmp_path / "shop.zelkdb"
    for opening in range(2):
        db = Database("shop", options)
        assert sorted(p.name for p in tmp_path.iterdir())[-2:] == ["shop.zelkdb.lock", "shop.zelkdb.wal"]
        for _ in range(100):
            if file.exists() and file.stat().st_mtime_ns > (opened if opening else 0):
                break
            time.sleep(0.05)
        written = file.stat()
        db.execute("CREATE (:A)")
        time.sleep(2.5)
        assert (file.stat().st_size, file.stat().st_mtime_ns) == (written.st_size, written.st_mtime_ns)
        assert any((tmp_path / "shop.zelkdb.wal").iterdir())
        db.close()
        assert file.stat().st_size != written.st_size
        assert sorted(p.name for p in tmp_path.iterdir()) == ["shop.zelkdb"]
        opened = file.stat().st_mtime_ns
    db = Database("shop", options)
    assert db.node_count == 2
    db.close()


def test_the_container_file_holds_the_graph_as_it_stands_at_its_first_write(tmp_path):
    """A commit made right after the open is in the file written about a
    second later; a commit made after that write is not, until close(). A
    copy of the file taken while the database is open opens as the graph of
    that write."""
    options = {"database_dir": str(tmp_path / "live")}
    os.makedirs(options["database_dir"])
    file = tmp_path / "live" / "shop.zelkdb"
    for opening in range(2):
        db = Database("shop", options)
        db.execute(f"CREATE (:Before {{opening: {opening}}})")
        for _ in range(200):
            if file.exists() and (opening == 0 or file.stat().st_mtime_ns != closed):
                break
            time.sleep(0.05)
        time.sleep(0.2)
        db.execute(f"CREATE (:After {{opening: {opening}}})")
        copy_dir = tmp_path / f"copy{opening}"
        copy_dir.mkdir()
        (copy_dir / "shop.zelkdb").write_bytes(file.read_bytes())
        copy = Database("shop", {"database_dir": str(copy_dir)})
        assert copy.execute("MATCH (n) RETURN labels(n)[0] AS l, n.opening AS o ORDER BY o, l")["rows"] == [
            row for o in range(opening + 1) for row in (
                [{"l": "After", "o": o}] if o < opening else []) + [{"l": "Before", "o": o}]]
        copy.close()
        db.close()
        closed = file.stat().st_mtime_ns
    db = Database("shop", options)
    assert db.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": 4}]
    db.close()


INDEX_PATTERNS = {
    "RANGE": "CREATE INDEX i FOR (n:L) ON (n.x)",
    "TEXT": "CREATE TEXT INDEX i FOR (n:L) ON (n.x)",
    "POINT": "CREATE POINT INDEX i FOR (n:L) ON (n.x)",
    "LOOKUP": "CREATE LOOKUP INDEX i FOR (n) ON EACH node.labels(n)",
    "VECTOR": "CREATE VECTOR INDEX i FOR (n:L) ON (n.x)",
    "FULLTEXT": "CREATE FULLTEXT INDEX i FOR (n:L) ON EACH [n.x]",
}
VECTOR_NEEDS = "`vector.dimensions`: 2, `vector.similarity_function`: 'cosine'"


def readme_providers():
    """The providers the README names per index kind."""
    said = " ".join(README.split())
    sentence = said[said.index("`indexProvider` names one of the providers of the index kind: "):]
    sentence = sentence[:sentence.index(" (each kind has one implementation")]
    named = {}
    for part in re.split(r", (?:and )?| and ", sentence.split(": ", 1)[1]):
        names, kind = part.rsplit(" for ", 1)
        named[kind] = re.findall(r"`([^`]+)`", names)
    return named


def test_index_providers_as_the_readme_names_them(db):
    """Every provider the README names is taken, flat or inside
    `indexConfig`; a provider of another kind, or none the kind has, is
    refused naming the key and the value, and creates nothing."""
    named = readme_providers()
    assert sorted(named) == sorted(INDEX_PATTERNS)
    for kind, names in named.items():
        others = [n for k, ns in named.items() if k != kind for n in ns] + ["no-such-provider"]
        for name in names:
            for options in (f"{{indexProvider: '{name}'}}", f"{{indexConfig: {{indexProvider: '{name}'}}}}"):
                if kind == "VECTOR":
                    options = options[:-1] + f", {VECTOR_NEEDS}}}"
                db.execute(f"{INDEX_PATTERNS[kind]} OPTIONS {options}")
                (row,) = db.execute("SHOW INDEXES YIELD type, options")["rows"]
                assert row["type"] == kind and row["options"]["indexProvider"] == name
                db.execute("DROP INDEX i")
        for wrong in others:
            extra = f", {VECTOR_NEEDS}" if kind == "VECTOR" else ""
            with pytest.raises(ZelkQueryError) as info:
                db.execute(f"{INDEX_PATTERNS[kind]} OPTIONS {{indexConfig: {{indexProvider: '{wrong}'{extra}}}}}")
            assert str(info.value).startswith(f"ZELK_VALIDATION: `indexProvider` of a {kind} index must be ")
            assert f"got '{wrong}'" in str(info.value)
            assert db.execute("SHOW INDEXES")["rows"] == []
    # The vector search structure is chosen by `vector.indexProvider`.
    assert "`vector.indexProvider`, `hnsw` or `flat` (the default)" in " ".join(README.split())
    for backend in ("hnsw", "flat"):
        db.execute(f"{INDEX_PATTERNS['VECTOR']} OPTIONS {{{VECTOR_NEEDS}, `vector.indexProvider`: '{backend}'}}")
        db.execute("DROP INDEX i")


def test_a_duplicate_left_by_a_statement_is_named_as_the_readme_says(db):
    """The refusal names the value, the first entity written that still
    holds it, and another that holds it too."""
    assert ("naming the value, the first entity written that still holds it and another that holds it too"
            in " ".join(README.split()))
    db.execute("CREATE CONSTRAINT person_name FOR (p:Person) REQUIRE p.name IS UNIQUE")
    ada = db.execute("CREATE (p:Person {name: 'Ada'}) RETURN id(p) AS id")["rows"][0]["id"]
    grace = db.execute("CREATE (p:Person {name: 'Grace'}) RETURN id(p) AS id")["rows"][0]["id"]
    alan = db.execute("CREATE (p:Person {name: 'Alan'}) RETURN id(p) AS id")["rows"][0]["id"]
    head = ("ZELK_UNIQUE_CONSTRAINT: [22N79] property uniqueness constraint violated. NODE with label `Person` "
            "already has property `name` with the supplied value ")
    for statement, written, holders, value in [
        ("MATCH (g:Person {name: 'Grace'}), (a:Person {name: 'Alan'}) SET a.name = 'Ada', g.name = 'Ada'",
         alan, {ada, grace}, "'Ada'"),
        ("MATCH (g:Person {name: 'Grace'}), (a:Person {name: 'Alan'}) SET g.name = 'Ada', a.name = 'Ada'",
         grace, {ada, alan}, "'Ada'"),
        ("MATCH (g:Person {name: 'Grace'}) SET g.name = 'Alan'", grace, {alan}, "'Alan'"),
    ]:
        for run in (lambda: db.execute(statement), lambda: db.transaction([{"query": statement}])):
            with pytest.raises(ZelkQueryError) as info:
                run()
            named = re.fullmatch(re.escape(f"{head}{value}: node {written} and node ") + r"(\d+) both hold it",
                                 str(info.value))
            assert named and int(named.group(1)) in holders, (statement, str(info.value))
    assert db.execute("MATCH (p:Person) RETURN p.name AS n ORDER BY n")["rows"] == [
        {"n": "Ada"}, {"n": "Alan"}, {"n": "Grace"}]
    # The code stands once.
    assert "[22N79] [22N79]" not in README


@pytest.mark.parametrize("function", ["cosine", "euclidean", "dot", "dot_product", "manhattan", "Manhattan"])
def test_every_similarity_function_the_readme_names_works(db, function):
    assert f"'{function.lower()}'" in README
    db.execute("CREATE VECTOR INDEX e FOR (d:Doc) ON (d.e) OPTIONS {indexConfig: "
               f"{{`vector.dimensions`: 2, `vector.similarity_function`: '{function}'}}}}")
    db.execute("UNWIND [[1.0, 0.0], [0.0, 1.0]] AS e CREATE (:Doc {e: CAST(e AS VECTOR<FLOAT32>(2))})")
    rows = db.execute("CALL db.index.vector.queryNodes('e', 1, [1.0, 0.0]) YIELD node RETURN node.e AS e")["rows"]
    assert rows[0]["e"]["values"] == [1.0, 0.0]


def test_scripts_and_classes_do_what_the_readme_says():
    # The Python tools the scripts install, by name.
    bootstrap = (ROOT / "scripts" / "bootstrap").read_text()
    tools = re.search(r"^PIP_PACKAGES=\((.*)\)$", bootstrap, re.M).group(1).split()
    install = README[README.index("`scripts/example` installs"):README.index("`JOBS=N`")]
    for tool in tools:
        assert tool in install, tool
    # The test block names the environment, as the first block does.
    assert "PYTHON=~/graph-env/bin/python scripts/test" in README
    # Database is no context manager.
    assert "`Database` is not a context manager" in README and "raises a TypeError" in README
    with pytest.raises(TypeError):
        with Database():
            pass


def words(text):
    """`text` with its runs of blanks and line breaks made single blanks."""
    return " ".join(text.split())


def test_the_first_build_time_reads_alike_in_the_readme_and_the_build_message():
    said = "about 400 files: about 12 minutes on an idle 2-core machine, up to 30 on a busy one"
    assert said in words(README)
    message = (ROOT / "scripts" / "common.sh").read_text()
    assert said in words(message.replace('" \\\n', " ").replace('"', "")), message


def test_database_create_is_the_constructor_under_another_name(tmp_path):
    assert "`Database.create(name, options)` is the constructor under another name" in words(README)
    memory = Database.create()
    assert type(memory) is Database and memory.node_count == 0
    memory.close()
    named = Database.create("shop", {"database_dir": str(tmp_path)})
    named.execute("CREATE (:A)")
    named.close()
    again = Database("shop", {"database_dir": str(tmp_path)})
    assert again.node_count == 1
    again.close()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["shop.zelkdb"]
    with pytest.raises(ZelkQueryError, match=r"^wal_dir/snapshot_dir are not valid for Database.create\(\)"):
        Database.create(None, {"wal_dir": str(tmp_path / "w")})


def test_open_wal_leaves_its_lock_file_which_stops_no_later_open(tmp_path):
    assert "the file `.zelk-wal.lock` in that directory, which `close()` leaves there" in words(README)
    log = tmp_path / "log"
    db = Database.open_wal(str(log))
    db.execute("CREATE (:A)")
    with pytest.raises(ZelkQueryError):
        Database.open_wal(str(log))
    db.close()
    assert ".zelk-wal.lock" in {p.name for p in log.iterdir()}
    db = Database.open_wal(str(log))
    assert db.node_count == 1
    db.close()


def test_union_inside_call_is_refused_as_the_readme_says_and_its_neighbours_answer(db):
    refusal = "unsupported feature: UNION inside CALL { ... } is not yet supported"
    assert f'("{refusal}")' in words(README)
    db.execute("CREATE (:A {x: 1}), (:A {x: 2}), (:B {x: 2}), (:B {x: 3})")
    for union in ("UNION", "UNION ALL"):
        query = f"CALL {{ MATCH (a:A) RETURN a.x AS x {union} MATCH (b:B) RETURN b.x AS x }} RETURN x"
        assert road_errors(db, query, plans=True) == ["ZELK_SEMANTIC: " + refusal] * 5
    written = ["MATCH (a:A) RETURN a.x AS x UNION MATCH (b:B) RETURN b.x AS x",
               "CALL { MATCH (a:A) RETURN collect(a.x) AS xs } CALL { MATCH (b:B) RETURN collect(b.x) AS ys } "
               "UNWIND xs + ys AS x RETURN DISTINCT x"]
    for query in written:
        assert f"`{query}`" in README, query
        assert sorted(r["x"] for r in roads(db, query)["rows"]) == [1, 2, 3]


def test_shortest_paths_in_subqueries_count_as_the_readme_says(db):
    assert "`COUNT { p = allShortestPaths((a)-[:KNOWS*]-(b)) }`" in words(README)
    db.execute("CREATE (a:P {n: 'a'})-[:KNOWS]->(:P)-[:KNOWS]->(b:P {n: 'b'}), (a)-[:KNOWS]->(:P)-[:KNOWS]->(b), "
               "(a)-[:KNOWS]->(:P)-[:KNOWS]->(:P)-[:KNOWS]->(b)")
    query = ("MATCH (a:P {n: 'a'}), (b:P {n: 'b'}) "
             "RETURN COUNT { p = allShortestPaths((a)-[:KNOWS*]-(b)) } AS c")
    assert roads(db, query)["rows"] == [{"c": 2}]
