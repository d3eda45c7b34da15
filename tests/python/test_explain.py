"""explain: the plan of a statement without running it."""

import pytest

from zelk_python._native import ZelkQueryError


def test_plan_dictionary_shape(db):
    plan = db.explain("MATCH (n:Person) WHERE n.age > 3 RETURN n.name AS name, n")
    assert list(plan) == ["query", "shape", "result_columns", "tree"]
    assert plan["query"] == "MATCH (n:Person) WHERE n.age > 3 RETURN n.name AS name, n"
    assert plan["shape"] == "readOnly"
    assert plan["result_columns"] == ["name", "n"]

    def walk(node):
        assert list(node) == ["id", "operator", "details", "estimated_rows", "children"]
        assert isinstance(node["id"], int) and isinstance(node["details"], dict)
        return [node["operator"]] + [op for child in node["children"] for op in walk(child)]

    operators = walk(plan["tree"])
    assert operators[0] == "Projection"
    assert "NodeByLabelScan" in operators


def test_union_root(db):
    tree = db.explain("RETURN 1 AS x UNION RETURN 2 AS x")["tree"]
    assert tree["operator"] == "Union"
    assert tree["id"] == 2**64 - 1
    assert tree["estimated_rows"] is None
    assert [c["operator"] for c in tree["children"]][-1] == "UnionBranch"


def test_writing_query_is_only_planned(db):
    plan = db.explain("CREATE (n:Person {name: $name}) RETURN n")
    assert plan["shape"] == "mutating"
    assert db.node_count == 0
    assert db.explain("RETURN $unsupplied AS x")["result_columns"] == ["x"]


def test_explain_failures(db):
    with pytest.raises(ZelkQueryError) as info:
        db.explain("CREATE INDEX i FOR (n:P) ON (n.a)")
    assert str(info.value) == (
        "ZELK_SEMANTIC: unsupported feature: schema commands are dispatched outside the analyzer")
    with pytest.raises(ZelkQueryError, match="^ZELK_PARSE: "):
        db.explain("RETURN")
    with pytest.raises(TypeError):
        db.explain(None)


def test_a_multi_label_scan_is_estimated_by_its_first_label(db):
    # The scan's "labels" detail reads "Person&Employee"; the estimate takes
    # the count of its first label, so it is never missing.
    db.execute("UNWIND range(1, 10) AS i CREATE (:Person:Employee {i: i})")
    db.execute("UNWIND range(1, 5) AS i CREATE (:Person {i: i})")
    scan = db.explain("MATCH (n:Person:Employee) RETURN n")["tree"]["children"][0]
    assert scan["operator"] == "NodeByLabelScan"
    assert scan["details"]["labels"] == "Person&Employee"
    assert scan["estimated_rows"] == 15
