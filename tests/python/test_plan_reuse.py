"""One text run over and over reuses its compiled plan; the answers must
follow the parameters, the graph and the schema of each call, and errors
must come back exactly as on the first call."""

import random

import pytest

from zelk_python._native import ZelkError

LOOKUP = "MATCH (p:Person {id: $id}) RETURN p.name AS name, p.age AS age"
HOP1 = "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS n"
HOP2 = ("MATCH (:Person {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) "
        "RETURN count(DISTINCT c) AS n")


class Social:
    """A small graph and its plain-Python reference."""

    def __init__(self, db, n=60, m=240, seed=7):
        rnd = random.Random(seed)
        self.db = db
        self.people = {i: {"name": f"p{i}", "age": 20 + i % 50} for i in range(n)}
        self.knows = [(rnd.randrange(n), rnd.randrange(n)) for _ in range(m)]
        db.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age})",
                   {"rows": [{"id": i, **p} for i, p in self.people.items()]})
        db.execute("UNWIND $rows AS r MATCH (a:Person {id: r.s}), (b:Person {id: r.d}) "
                   "CREATE (a)-[:KNOWS]->(b)",
                   {"rows": [{"s": s, "d": d} for s, d in self.knows]})

    def lookup(self, i):
        p = self.people.get(i)
        return [] if p is None else [{"name": p["name"], "age": p["age"]}]

    def hop1(self, i):
        if i not in self.people:
            return 0
        return sum(1 for s, d in self.knows if s == i and d in self.people)

    def hop2(self, i):
        if i not in self.people:
            return 0
        # The two relationships of one match are different ones.
        live = [(k, s, d) for k, (s, d) in enumerate(self.knows)
                if s in self.people and d in self.people]
        return len({c for k1, s1, f in live if s1 == i
                    for k2, s2, c in live if s2 == f and k2 != k1})

    def check(self, ids):
        for i in ids:
            assert self.db.execute(LOOKUP, {"id": i})["rows"] == self.lookup(i), i
            assert self.db.execute(HOP1, {"id": i})["rows"] == [{"n": self.hop1(i)}], i
            assert self.db.execute(HOP2, {"id": i})["rows"] == [{"n": self.hop2(i)}], i


@pytest.fixture
def social(db):
    return Social(db)


def test_answers_follow_the_parameters_of_each_call(social):
    ids = list(range(-2, 64))
    social.check(ids)
    social.check(reversed(ids))   # the same texts again, now from their cached plans


def test_answers_follow_graph_changes_between_calls(social):
    db = social.db
    social.check(range(0, 60, 7))
    db.execute("MATCH (a:Person {id: 0}), (b:Person {id: 1}) CREATE (a)-[:KNOWS]->(b)")
    social.knows.append((0, 1))
    db.execute("CREATE (:Person {id: 100, name: 'new', age: 1})")
    social.people[100] = {"name": "new", "age": 1}
    db.execute("MATCH (p:Person {id: 3}) SET p.age = 99")
    social.people[3]["age"] = 99
    db.execute("MATCH (p:Person {id: 5}) DETACH DELETE p")
    del social.people[5]
    social.knows = [(s, d) for s, d in social.knows if 5 not in (s, d)]
    social.check([0, 1, 3, 5, 100] + list(range(0, 60, 7)))


def test_answers_follow_schema_changes_between_calls(social):
    db = social.db
    ids = [0, 3, 17, 59, 61]
    social.check(ids)
    db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")
    social.check(ids)
    db.execute("CREATE CONSTRAINT person_name FOR (p:Person) REQUIRE p.name IS UNIQUE")
    social.check(ids)
    db.execute("DROP INDEX person_id")
    social.check(ids)
    db.execute("DROP CONSTRAINT person_name")
    social.check(ids)


def test_two_texts_alternating_and_many_texts_between_runs(social):
    # Alternating texts take turns as the most recently used one; more texts
    # than the cache holds push the first ones out, and they compile again.
    for i in range(10):
        social.check([i])
    for k in range(300):
        assert social.db.execute(f"RETURN {k} AS k")["rows"] == [{"k": k}]
    social.check(range(10))


@pytest.mark.parametrize("query, params, message", [
    (HOP1, {}, "ZELK_INVALID_PARAMS: expected parameter: $id"),
    (LOOKUP, {"other": 1}, "ZELK_INVALID_PARAMS: expected parameter: $id"),
    ("RETURN $b + $a AS x", {"a": 1}, "ZELK_INVALID_PARAMS: expected parameter: $b"),
])
def test_parameter_errors_stay_exact_on_every_call(social, query, params, message):
    social.check([1])  # the text's plan is cached before the failing calls
    for _ in range(3):
        with pytest.raises(ZelkError) as err:
            social.db.execute(query, params)
        assert str(err.value) == message


def test_errors_of_a_cached_plan_stay_exact_and_leave_it_usable(social):
    db = social.db
    text = "MATCH (p:Person {id: $id}) RETURN p.age / $d AS q"
    assert db.execute(text, {"id": 3, "d": 2})["rows"] == [{"q": social.people[3]["age"] // 2}]
    messages = set()
    for _ in range(3):
        with pytest.raises(ZelkError) as err:
            db.execute(text, {"id": 3, "d": 0})
        messages.add(str(err.value))
    assert len(messages) == 1
    assert db.execute(text, {"id": 3, "d": 1})["rows"] == [{"q": social.people[3]["age"]}]
    # A text that does not parse is never cached: the same report each time.
    reports = set()
    for _ in range(3):
        with pytest.raises(ZelkError) as err:
            db.execute("MATCH (p:Person {id: $id}) RETURN", {"id": 1})
        reports.add(str(err.value))
    assert len(reports) == 1
