"""MERGE finds the same matches in the same order whichever node its search
starts from. A pattern whose head the row does not bind, with a bound node
further on, may be searched from that bound node; its rows must be those of
the search from the head: head candidates in their order (ascending id when
looked up by property or taken from every node, the label list's order
otherwise), then each step's relationships in the order the walk from the
node before them meets them (outgoing before incoming for an undirected
step, each list in the order its relationships were attached).

A small reference search over the graph read back from the database gives
the expected rows; the graphs are built so that the bound node has few
relationships and the head's candidates many (the search starts at the
bound node), and again the other way round (it starts at the head)."""

from __future__ import annotations

import pytest

from zelk_python._native import Database


def graph_of(db):
    """(nodes: id -> (labels, properties), rels: id -> (type, src, dst))."""
    nodes = {r["i"]: (set(r["l"]), r["p"]) for r in
             db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p")["rows"]}
    rels = {r["i"]: (r["t"], r["s"], r["d"]) for r in db.execute(
        "MATCH (a)-[r]->(b) RETURN id(r) AS i, type(r) AS t, id(a) AS s, id(b) AS d")["rows"]}
    return nodes, rels


def expand(rels, node, direction, types):
    """The walk from `node`: (relationship, neighbour) pairs, outgoing ones
    first for an undirected step, self-loops once, in attach order (which
    is id order for graphs built by CREATE alone)."""
    out = [(i, d) for i, (t, s, d) in sorted(rels.items()) if s == node and (not types or t in types)]
    inc = [(i, s) for i, (t, s, d) in sorted(rels.items()) if d == node and (not types or t in types)]
    if direction == "->":
        return out
    if direction == "<-":
        return inc
    return out + [(i, s) for i, s in inc if s != node]


def reference(graph, heads, steps, bound):
    """The search from the head: heads in order, steps depth first. A step
    is (direction, types, node test); `bound` maps a step's index to the
    node the row binds there. Each match as (head, [(rel, node), ...])."""
    nodes, rels = graph
    found = []

    def walk(at, node, pairs):
        if at == len(steps):
            found.append((pairs[0][1], [p for p in pairs[1:]]))
            return
        direction, types, test = steps[at]
        for rel, neighbour in expand(rels, node, direction, types):
            if at in bound and bound[at] != neighbour:
                continue
            if any(rel == r for r, _ in pairs[1:]):
                continue
            if not test(nodes[neighbour]):
                continue
            walk(at + 1, neighbour, pairs + [(rel, neighbour)])

    for head in heads:
        walk(0, head, [(None, head)])
    return found


def port(labels_props, number=80):
    labels, props = labels_props
    return "Port" in labels and props.get("port") == number


def anything(_):
    return True


def ports_graph(db, busy_ports):
    """Ports 80 (three, created apart), ports 443, interfaces 1 and 2, with
    EXPOSES from interface 1 to the Ports 80 in a shuffled order, a
    parallel pair to one of them, one each way to another, and a HAS from
    hosts; with `busy_ports` every Port 80 and every host also gets many
    relationships from other interfaces, so that the bound interface is the
    cheaper start."""
    db.execute("CREATE (:Port {port: 80, n: 'p1'}), (:Port {port: 443, n: 'q1'}), "
               "(:Port {port: 80, n: 'p2'}), (:Other {port: 80, n: 'o'}), "
               "(:Port {port: 80, n: 'p3'}), (:Port {port: 443, n: 'q2'})")
    db.execute("CREATE (:Interface {id: 1}), (:Interface {id: 2}), (:Host {n: 'h1'}), (:Host {n: 'h2'})")
    for target in ["p3", "p1", "q2", "p1", "o", "p2", "q1"]:
        db.execute("MATCH (i:Interface {id: 1}), (p {n: $t}) CREATE (i)-[:EXPOSES]->(p)", {"t": target})
    # p2 also exposes interface 1 the other way.
    db.execute("MATCH (i:Interface {id: 1}), (p {n: 'p2'}) CREATE (p)-[:EXPOSES]->(i)")
    db.execute("MATCH (i:Interface {id: 2}), (p {n: 'p1'}) CREATE (i)-[:EXPOSES]->(p)")
    for host, iface in [("h2", 1), ("h1", 2), ("h1", 1), ("h2", 1)]:
        db.execute("MATCH (h:Host {n: $h}), (i:Interface {id: $i}) CREATE (h)-[:HAS]->(i)",
                   {"h": host, "i": iface})
    if busy_ports:
        db.execute("UNWIND range(1, 40) AS k CREATE (x:Interface {id: 100 + k}) WITH x "
                   "MATCH (p:Port {port: 80}) CREATE (x)-[:EXPOSES]->(p), (p)-[:EXPOSES]->(x)")
        db.execute("UNWIND range(1, 40) AS k CREATE (x:Interface {id: 200 + k}) WITH x "
                   "MATCH (h:Host) CREATE (h)-[:HAS]->(x)")
    else:
        db.execute("UNWIND range(1, 40) AS k CREATE (x:Leaf {k: k}) WITH x "
                   "MATCH (i:Interface {id: 1}) CREATE (i)-[:EXPOSES]->(x), (x)-[:EXPOSES]->(i)")


def ids(db, label, where=""):
    return [r["i"] for r in db.execute(f"MATCH (n:{label}) {where} RETURN id(n) AS i ORDER BY i")["rows"]]


def iface(db, k):
    return ids(db, "Interface", f"WHERE n.id = {k}")[0]


IF1 = "MATCH (i:Interface {id: 1}) "
RETURNED = " RETURN id(h) AS h, [x IN relationships(p) | id(x)] AS r, [x IN nodes(p) | id(x)] AS n"


def port80(db):
    return ids(db, "Port", "WHERE n.port = 80")


def hosts(db):
    return ids(db, "Host")


# name: (statement, heads(db), steps, bound step index -> node(db))
CASES = {
    "tail bound": (
        IF1 + "MERGE p = (h:Port {port: 80})<-[:EXPOSES]-(i)" + RETURNED,
        port80, [("<-", ["EXPOSES"], anything)], {0: lambda db: iface(db, 1)}),
    "tail bound, float key": (
        IF1 + "MERGE p = (h:Port {port: 80.0})<-[:EXPOSES]-(i)" + RETURNED,
        port80, [("<-", ["EXPOSES"], anything)], {0: lambda db: iface(db, 1)}),
    "tail bound, undirected": (
        IF1 + "MERGE p = (h:Port {port: 80})-[:EXPOSES]-(i)" + RETURNED,
        port80, [("-", ["EXPOSES"], anything)], {0: lambda db: iface(db, 1)}),
    "tail bound, any type": (
        IF1 + "MERGE p = (h:Port {port: 80})-[]-(i)" + RETURNED,
        port80, [("-", [], anything)], {0: lambda db: iface(db, 1)}),
    "tail bound, label only": (
        IF1 + "MERGE p = (h:Port)<-[:EXPOSES]-(i)" + RETURNED,
        lambda db: ids(db, "Port"), [("<-", ["EXPOSES"], anything)], {0: lambda db: iface(db, 1)}),
    "tail bound, no label": (
        IF1 + "MERGE p = (h {port: 80})<-[:EXPOSES]-(i)" + RETURNED,
        lambda db: sorted(port80(db) + ids(db, "Other")), [("<-", ["EXPOSES"], anything)],
        {0: lambda db: iface(db, 1)}),
    "tail bound, neither": (
        IF1 + "MERGE p = (h)<-[:EXPOSES]-(i)" + RETURNED,
        lambda db: [r["i"] for r in db.execute("MATCH (n) RETURN id(n) AS i ORDER BY i")["rows"]],
        [("<-", ["EXPOSES"], anything)], {0: lambda db: iface(db, 1)}),
    "head and tail bound": (
        "MATCH (h:Port {n: 'p1'}), (i:Interface {id: 1}) MERGE p = (h)<-[:EXPOSES]-(i)" + RETURNED,
        lambda db: ids(db, "Port", "WHERE n.n = 'p1'"), [("<-", ["EXPOSES"], anything)],
        {0: lambda db: iface(db, 1)}),
    "head and tail bound, undirected": (
        "MATCH (h:Port {n: 'p2'}), (i:Interface {id: 1}) MERGE p = (h)-[:EXPOSES]-(i)" + RETURNED,
        lambda db: ids(db, "Port", "WHERE n.n = 'p2'"), [("-", ["EXPOSES"], anything)],
        {0: lambda db: iface(db, 1)}),
    "bound node in the middle": (
        IF1 + "MERGE p = (h:Host)-[:HAS]->(i)-[:EXPOSES]->(:Port {port: 80})" + RETURNED,
        hosts, [("->", ["HAS"], anything), ("->", ["EXPOSES"], port)], {0: lambda db: iface(db, 1)}),
    "bound node two steps on": (
        IF1 + "MERGE p = (h:Port {port: 80})<-[:EXPOSES]-(:Interface)<-[:HAS]-(:Host)-[:HAS]->(i)"
        + RETURNED,
        port80, [("<-", ["EXPOSES"], lambda n: "Interface" in n[0]),
                 ("<-", ["HAS"], lambda n: "Host" in n[0]), ("->", ["HAS"], anything)],
        {2: lambda db: iface(db, 1)}),
    "same node reached twice": (
        IF1 + "MERGE p = (h:Host)-[:HAS]->(i)<-[:HAS]-(h)" + RETURNED,
        hosts, [("->", ["HAS"], anything), ("<-", ["HAS"], anything)], {0: lambda db: iface(db, 1)}),
}


def expected_rows(db, case):
    _, heads, steps, bound = case
    nodes = {k: f(db) for k, f in bound.items()}
    found = reference(graph_of(db), heads(db), steps, nodes)
    # Repeated variables: the last step of "same node reached twice" must
    # come back to the head.
    if case is CASES["same node reached twice"]:
        found = [(h, pairs) for h, pairs in found if pairs[-1][1] == h]
    return [{"h": h, "r": [r for r, _ in pairs], "n": [h] + [n for _, n in pairs]} for h, pairs in found]


def run_roads(db, query):
    executed = db.execute(query)["rows"]
    streamed = list(db.stream(query))
    (in_transaction,) = db.transaction([{"query": query}])
    limited = db.execute(query + " LIMIT 1")["rows"]
    assert streamed == executed, query
    assert in_transaction["rows"] == executed, query
    assert limited == executed[:1], query
    return executed


@pytest.mark.parametrize("busy_ports", [True, False], ids=["busy-head", "busy-tail"])
@pytest.mark.parametrize("name", CASES.keys())
def test_merge_finds_the_matches_of_the_search_from_the_head(name, busy_ports):
    db = Database()
    ports_graph(db, busy_ports)
    case = CASES[name]
    expected = expected_rows(db, case)
    assert len(expected) >= 1, name
    counts = (db.node_count, db.relationship_count)
    assert run_roads(db, case[0]) == expected, name
    assert (db.node_count, db.relationship_count) == counts
    db.close()


def test_several_matches_are_found_in_order_with_an_index():
    db = Database()
    db.execute("CREATE INDEX FOR (p:Port) ON (p.port)")
    ports_graph(db, True)
    case = CASES["tail bound"]
    assert len(expected_rows(db, case)) == 4
    assert run_roads(db, case[0]) == expected_rows(db, case)
    db.close()


def test_label_list_order_decides_between_heads():
    # A node given the label later stands last in the label's list, though
    # its id is lower: the search from the head takes it last.
    db = Database()
    db.execute("CREATE (a:Spare {n: 'a'}), (b:Port {n: 'b'}), (i:Interface {id: 1}), "
               "(i)-[:EXPOSES]->(a), (i)-[:EXPOSES]->(b)")
    db.execute("MATCH (a:Spare) SET a:Port")
    db.execute("UNWIND range(1, 30) AS k CREATE (x:Interface) WITH x MATCH (p:Port) "
               "CREATE (x)-[:EXPOSES]->(p)")
    rows = db.execute(IF1 + "MERGE (p:Port)<-[:EXPOSES]-(i) RETURN p.n AS n")["rows"]
    assert rows == [{"n": "b"}, {"n": "a"}]
    db.close()


def test_the_first_match_takes_on_match_first_and_no_match_creates_once():
    db = Database()
    ports_graph(db, True)
    first = expected_rows(db, CASES["tail bound"])[0]
    rows = db.execute(IF1 + "MERGE (h:Port {port: 80})<-[r:EXPOSES]-(i) "
                      "ON MATCH SET h.seen = coalesce(h.seen, 0) + 1 RETURN id(h) AS h, id(r) AS r, "
                      "h.seen AS s LIMIT 1")["rows"]
    assert rows[0]["h"] == first["h"] and rows[0]["r"] == first["r"][0]
    # Interface 2 has no Port 8080: one is made per row, the second row finds it.
    made = db.execute("MATCH (i:Interface {id: 2}) UNWIND [1, 2] AS k "
                      "MERGE (h:Port {port: 8080})<-[r:EXPOSES]-(i) ON CREATE SET h.k = k "
                      "RETURN h.k AS k")["rows"]
    assert made == [{"k": 1}, {"k": 1}]
    db.close()


def test_a_map_reading_the_patterns_own_variable_is_searched_as_written():
    db = Database()
    db.execute("CREATE (i:Interface {id: 1}), (p:Port {port: 80, tag: 'x'}), (q:Port {port: 80, tag: 'y'}), "
               "(i)-[:EXPOSES {tag: 'y'}]->(p), (i)-[:EXPOSES {tag: 'y'}]->(q)")
    db.execute("UNWIND range(1, 30) AS k CREATE (x:Interface) WITH x MATCH (p:Port) "
               "CREATE (x)-[:EXPOSES {tag: 'z'}]->(p)")
    rows = db.execute(IF1 + "MERGE (p:Port {port: 80})<-[r:EXPOSES {tag: p.tag}]-(i) "
                      "RETURN p.tag AS t")["rows"]
    assert rows == [{"t": "y"}]
    db.close()


@pytest.mark.parametrize("query, message", [
    (IF1 + "MERGE (p:Port {port: null})<-[:EXPOSES]-(i)",
     "ZELK_VALIDATION: cannot merge the following node because of null property value for 'port': "
     "(:Port {port: null})"),
    (IF1 + "MERGE (p:Port {port: 80})<-[:EXPOSES {w: null}]-(i)",
     "ZELK_VALIDATION: cannot merge the following relationship because of null property value for "
     "'w': ()<-[:EXPOSES {w: null}]-()"),
    (IF1 + "MERGE (p:Port {port: 80})<-[:EXPOSES]-(:X {k: null})-[:HAS]->(i)",
     "ZELK_VALIDATION: cannot merge the following node because of null property value for 'k': "
     "(:X {k: null})"),
])
def test_a_null_in_a_pattern_searched_from_its_bound_node_is_refused(query, message):
    from test_merge_matches import check_refused

    db = Database()
    ports_graph(db, True)
    check_refused(db, query, None, message)
    db.close()


LONG_CHAIN_CHILD = r'''
import json, sys, threading
from zelk_python import Database

n, stack = int(sys.argv[1]), int(sys.argv[2])
hops = "-[:R]->()" * n
forms = {
    "from the head": "MERGE p = (:H {k: 1})" + hops + " RETURN length(p) AS l",
    "from a bound tail": ("MATCH (x:X) MERGE p = (:H {k: 2})" + hops + "-[:R]->(x) "
                          "RETURN length(p) AS l"),
}


def run():
    db = Database()
    db.execute("CREATE (:X)")
    out = {}
    for name, text in forms.items():
        made = db.execute(text)["rows"]
        counts = (db.node_count, db.relationship_count)
        found = [db.execute(text)["rows"], list(db.stream(text)),
                 db.transaction([{"query": text}])[0]["rows"]]
        out[name] = [made, found, counts == (db.node_count, db.relationship_count)]
    print(json.dumps(out), flush=True)


threading.stack_size(stack)
worker = threading.Thread(target=run)
worker.start()
worker.join()
'''


@pytest.mark.parametrize("stack", [256 * 1024, 1024 * 1024], ids=["256KiB", "1MiB"])
def test_a_long_chain_is_matched_on_a_small_stack(stack):
    import json
    import subprocess
    import sys

    n = 20000
    done = subprocess.run([sys.executable, "-c", LONG_CHAIN_CHILD, str(n), str(stack)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"the process died (status {done.returncode}): {done.stderr[-2000:]}"
    out = json.loads(done.stdout)
    assert out["from the head"] == [[{"l": n}], [[{"l": n}]] * 3, True]
    assert out["from a bound tail"] == [[{"l": n + 1}], [[{"l": n + 1}]] * 3, True]
