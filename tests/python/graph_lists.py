"""Reading back a graph's relationships and each node's adjacency lists, for
tests comparing the graphs that different load roads make."""


def relationships_and_lists(db, label=""):
    """Every relationship (id, ends, properties) in id order, then each node's
    outgoing and incoming relationship ids in their stored order; nodes of
    `label` only when one is given."""
    node = f"a:{label}" if label else "a"
    rels = db.execute("MATCH (a)-[k]->(b) RETURN id(k) AS k, id(a) AS a, id(b) AS b, "
                      "properties(k) AS p ORDER BY k")["rows"]
    out = db.execute(f"MATCH ({node}) OPTIONAL MATCH (a)-[k]->() RETURN id(a) AS a, collect(id(k)) AS ks "
                     "ORDER BY a")["rows"]
    inc = db.execute(f"MATCH ({node}) OPTIONAL MATCH (a)<-[k]-() RETURN id(a) AS a, collect(id(k)) AS ks "
                     "ORDER BY a")["rows"]
    return rels, out, inc
