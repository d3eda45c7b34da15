"""A label or relationship type written with blanks around it (text pasted
from documents) means the trimmed name the store keeps, at every use:
MERGE finds what it made, MATCH, label tests, SET and REMOVE of labels and
the schema commands read the same name, on every road, and an index on the
trimmed name answers as the scan does. String literals and property keys
stay as written."""
import pytest

from conftest import on_small_stack, roads, rows_on

# Unicode White_Space: blank, tab, next line, no-break space, em space,
# ideographic space.
PADS = [" ", "\t", "\u0085", "\u00a0", "\u2003", "\u3000"]
PAD_IDS = ["space", "tab", "U+0085", "U+00A0", "U+2003", "U+3000"]
# Before, after and around the name.
SHAPES = [lambda pad, name: pad + name, lambda pad, name: name + pad, lambda pad, name: pad + name + pad + pad]
SHAPE_IDS = ["before", "after", "around"]


def padded(pad, shape, name):
    return "`" + shape(pad, name) + "`"


ROADS = ["execute", "stream", "transaction"]


@pytest.mark.parametrize("shape", SHAPES, ids=SHAPE_IDS)
@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
def test_merge_of_a_padded_label_finds_what_it_made(db, pad, shape):
    label = padded(pad, shape, "Tag")
    for road in ROADS:
        rows_on(db, road, f"MERGE (n:{label} {{k: 1}}) RETURN n.k AS k")
    assert db.node_count == 1
    assert roads(db, "MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Tag"]}]
    # Found by the padded name, the plain name, and a label test of either.
    for written in (label, "Tag"):
        assert roads(db, f"MATCH (n:{written}) RETURN n.k AS k")["rows"] == [{"k": 1}]
        assert roads(db, f"MATCH (n) WHERE n:{written} RETURN n.k AS k")["rows"] == [{"k": 1}]
        assert roads(db, f"MATCH (n) RETURN n:{written} AS t")["rows"] == [{"t": True}]
        assert roads(db, f"MATCH (n) WHERE n:Other|{written} RETURN count(*) AS c")["rows"] == [{"c": 1}]
        assert roads(db, f"MATCH (n) RETURN [x IN [n] WHERE x:{written}] <> [] AS t")["rows"] == [{"t": True}]
        assert roads(db, f"RETURN EXISTS {{ MATCH (:{written}) }} AS t")["rows"] == [{"t": True}]


@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
@pytest.mark.parametrize("road", ROADS)
def test_set_and_remove_of_a_padded_label(db, pad, road):
    db.execute("CREATE (:Tag {k: 1})")
    rows_on(db, road, f"MATCH (n:{padded(pad, SHAPES[2], 'Tag')}) SET n:{padded(pad, SHAPES[0], 'Other')}")
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Tag", "Other"]}]
    rows_on(db, road, f"MATCH (n) REMOVE n:{padded(pad, SHAPES[1], 'Tag')}")
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Other"]}]
    rows_on(db, road, f"MATCH (n) REMOVE n:{padded(pad, SHAPES[0], 'Other')}, n.k")
    assert db.execute("MATCH (n) RETURN labels(n) AS l, keys(n) AS k")["rows"] == [{"l": [], "k": []}]


@pytest.mark.parametrize("shape", SHAPES, ids=SHAPE_IDS)
@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
def test_merge_of_a_padded_relationship_type_finds_what_it_made(db, pad, shape):
    rel_type = padded(pad, shape, "Knows")
    db.execute("CREATE (:A), (:B)")
    for road in ROADS:
        rows_on(db, road, f"MATCH (a:A), (b:B) MERGE (a)-[r:{rel_type}]->(b) RETURN type(r) AS t")
    assert db.relationship_count == 1
    for written in (rel_type, "Knows"):
        assert roads(db, f"MATCH ()-[r:{written}]->() RETURN type(r) AS t")["rows"] == [{"t": "Knows"}]
        assert roads(db, f"MATCH ()-[r:Other|{written}]-() RETURN count(*) AS c")["rows"] == [{"c": 2}]
        assert roads(db, f"MATCH ()-[r]->() WHERE r:{written} RETURN count(*) AS c")["rows"] == [{"c": 1}]
        assert roads(db, f"MATCH p = (:A)-[:{written}*1..2]->(:B) RETURN length(p) AS n")["rows"] == [{"n": 1}]
    # MERGE of the whole pattern, both ends included, finds it too.
    db.execute(f"MERGE (:A)-[:{rel_type}]->(:B)")
    assert (db.node_count, db.relationship_count) == (2, 1)


@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
def test_a_padded_name_is_the_trimmed_name_in_every_clause(db, pad):
    label, rel_type = padded(pad, SHAPES[2], "P"), padded(pad, SHAPES[2], "R")
    db.execute(f"CREATE (a:{label} {{n: 1}})-[:{rel_type}]->(b:P {{n: 2}})")
    db.execute(f"UNWIND [1, 2] AS i FOREACH (x IN [i] | MERGE (:{label} {{n: x}}))")
    assert db.node_count == 2
    assert roads(db, f"MATCH (a:P)-[:{rel_type}]->(b:{label}) RETURN a.n AS a, b.n AS b")["rows"] == [
        {"a": 1, "b": 2}]
    assert roads(db, f"MATCH (a:{label}) CALL {{ WITH a MATCH (a)-[:R]->(b:{label}) RETURN b.n AS b }} "
                     "RETURN a.n AS a, b")["rows"] == [{"a": 1, "b": 2}]
    assert roads(db, f"MATCH (a:{label} {{n: 1}}) RETURN size([(a)-[:{rel_type}]->(b:P) | b]) AS c")["rows"] == [
        {"c": 1}]
    assert roads(db, f"MATCH (a:{label}) RETURN a.n AS n ORDER BY n LIMIT 1")["rows"] == [{"n": 1}]
    assert db.profile(f"MATCH (a:{label}) RETURN a")["metrics"]["total_rows"] == 2
    # One variable with the padded and the plain name is one label set.
    assert roads(db, f"MATCH (a:{label})-->(a:P) RETURN count(*) AS c")["rows"] == [{"c": 0}]


@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
def test_an_index_on_the_trimmed_name_answers_as_the_scan(db, pad):
    label = padded(pad, SHAPES[2], "Tag")
    db.execute("UNWIND range(1, 50) AS i CREATE (:Tag {k: i % 5, t: 'w' + toString(i)})")
    queries = [f"MATCH (n:{label} {{k: 3}}) RETURN count(*) AS c",
               f"MATCH (n:{label}) WHERE n.k >= 3 RETURN count(*) AS c",
               f"MATCH (n:{label}) WHERE n.t STARTS WITH 'w1' RETURN count(*) AS c"]
    before = [roads(db, q)["rows"] for q in queries]
    # Written padded, the index is the one on Tag: listed, used and the same
    # plan as for the plain name.
    db.execute(f"CREATE INDEX byk FOR (n:{label}) ON (n.k)")
    db.execute(f"CREATE TEXT INDEX byt FOR (n:{label}) ON (n.t)")
    assert {row["labelsOrTypes"][0] for row in db.execute("SHOW INDEXES")["rows"]} == {"Tag"}
    assert [roads(db, q)["rows"] for q in queries] == before == [[{"c": 10}], [{"c": 20}], [{"c": 11}]]
    for query in queries:
        assert db.explain(query)["tree"] == db.explain(query.replace(label, "Tag"))["tree"]
    assert "NodeByPropertyRangeScan" in operators(db.explain(queries[1])["tree"])
    assert "NodeByTextScan" in operators(db.explain(queries[2])["tree"])


def operators(tree):
    return [tree["operator"]] + [op for child in tree["children"] for op in operators(child)]


@pytest.mark.parametrize("pad", PADS, ids=PAD_IDS)
def test_a_constraint_on_a_padded_name_holds_for_the_trimmed_name(db, pad):
    from zelk_python import ZelkQueryError

    db.execute(f"CREATE CONSTRAINT u FOR (n:{padded(pad, SHAPES[0], 'Tag')}) REQUIRE n.k IS UNIQUE")
    db.execute("CREATE (:Tag {k: 1})")
    with pytest.raises(ZelkQueryError):
        db.execute(f"CREATE (:{padded(pad, SHAPES[1], 'Tag')} {{k: 1}})")
    db.execute(f"MERGE (:{padded(pad, SHAPES[2], 'Tag')} {{k: 1}})")
    assert db.node_count == 1


def test_string_literals_and_property_keys_stay_as_written(db):
    db.execute("CREATE (n:Tag {` k`: 1})-[:R]->()")
    assert roads(db, "MATCH (n:Tag) RETURN keys(n) AS k, n.` k` AS v, n.k AS plain")["rows"] == [
        {"k": [" k"], "v": 1, "plain": None}]
    rows = roads(db, "MATCH (n)-[r]->() RETURN type(r) = 'R ' AS t, 'Tag ' IN labels(n) AS l, "
                     "type(r) = 'R' AS t2")["rows"]
    assert rows == [{"t": False, "l": False, "t2": True}]
    # Labels inside the name stay: only the ends are trimmed.
    db.execute("CREATE (:`Two\u00a0Words`)")
    assert roads(db, "MATCH (n:` Two\u00a0Words `) RETURN labels(n) AS l")["rows"] == [{"l": ["Two\u00a0Words"]}]


def test_nothing_but_blanks_is_the_empty_name_as_before(db):
    # A name of blanks only trims to the empty name, which the store keeps
    # on no node: matched by nothing, as a backquoted empty name.
    db.execute("CREATE (:A)")
    for written in ("` `", "`\u00a0\u3000`", "``"):
        assert roads(db, f"MATCH (n:{written}) RETURN count(n) AS c")["rows"] == [{"c": 0}]


@pytest.mark.parametrize("stack", [256 * 1024, 1024 * 1024])
def test_padded_names_on_small_thread_stacks(db, stack):
    def work():
        for _ in range(3):
            db.execute("MERGE (:`\u00a0Tag`)-[:`R\u3000`]->(:`Tag\t`)")
        return db.execute("MATCH (:` Tag`)-[r:`R `]->(:Tag) RETURN count(r) AS c")["rows"]

    assert on_small_stack(work, stack) == [{"c": 1}]
    assert (db.node_count, db.relationship_count) == (2, 1)


def test_padded_names_on_the_parallel_read_road(db):
    # Past 20000 rows a plan of scans, filters and projections runs on the
    # worker pool: the padded name reads the same nodes there.
    db.execute("UNWIND range(1, 20500) AS i CREATE (:Tag {k: i})")
    for query in ("MATCH (n:`\u00a0Tag\u3000`) WHERE n.k % 2 = 0 RETURN n.k AS k",
                  "MATCH (n) WHERE n:` Tag` AND n.k % 2 = 0 RETURN n.k AS k"):
        rows = roads(db, query)["rows"]
        assert sorted(row["k"] for row in rows) == list(range(2, 20501, 2))
