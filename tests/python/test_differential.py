"""Differential test: random queries over a random graph, each answered by
the engine and by the reference evaluator of graph_model, with and without
range and text indexes on the filtered properties.

The default run uses a fixed set of seeds and is fast.  A larger run:
    ZELK_DIFF_SEEDS=40 ZELK_DIFF_QUERIES=60 pytest tests/python/test_differential.py
"""

from __future__ import annotations

import math
import os
import random

import pytest

from zelk_python._native import Database, ZelkQueryError

import graph_model as gm
from graph_model import (
    Bin,
    Case,
    Chain,
    Func,
    IsNull,
    Index,
    ListComp,
    ListPred,
    Lit,
    MapProj,
    Neg,
    Not,
    Param,
    Prop,
    Reduce,
    Slice,
    Var,
)

SEED_COUNT = int(os.environ.get("ZELK_DIFF_SEEDS", "3"))
SEEDS = list(range(1, SEED_COUNT + 1))
QUERIES = int(os.environ.get("ZELK_DIFF_QUERIES", "25"))
MODES = ["plain", "range", "text"]

RANGE_INDEXES = [
    "CREATE RANGE INDEX FOR (n:{label}) ON (n.{key})".format(label=label, key=key)
    for label in ("A", "B", "C")
    for key in ("i", "f", "s", "m", "g", "k")
] + ["CREATE RANGE INDEX FOR ()-[r:{t}]-() ON (r.w)".format(t=t) for t in ("R", "S")]
TEXT_INDEXES = [
    "CREATE TEXT INDEX FOR (n:{label}) ON (n.{key})".format(label=label, key=key)
    for label in ("A", "B", "C")
    # `m` and `l` may hold lists, where CONTAINS tests membership.
    for key in ("s", "m", "g", "l")
] + ["CREATE TEXT INDEX FOR ()-[r:{t}]-() ON (r.q)".format(t=t) for t in ("R", "S")]


def make_db(seed, mode, n_nodes=24, n_rels=48):
    """A database and its mirror.  Range indexes exist before the data
    (kept current by every write); text indexes are built over the data."""
    db = Database()
    if mode == "range":
        for stmt in RANGE_INDEXES:
            db.execute(stmt)
    model = gm.build(db, seed, n_nodes, n_rels)
    if mode == "text":
        for stmt in TEXT_INDEXES:
            db.execute(stmt)
    return db, model


_DBS: dict = {}


def shared_db(seed, mode):
    """Read-only families share one database per seed and mode."""
    if (seed, mode) not in _DBS:
        _DBS[(seed, mode)] = make_db(seed, mode)
    return _DBS[(seed, mode)]


# ---------------------------------------------------------------------------
# Random expressions

POOLS = {
    "i": gm.INTS,
    "f": gm.FLOATS,
    "s": gm.STRINGS,
    "m": gm.MIXED,
    "g": gm.GROUPS,
    "b": [True, False],
    "l": [[], [1], [0, 2], [1, 2], [2, 1]],
    "w": gm.INTS,
    "q": gm.STRINGS,
}
NODE_PROPS = ["i", "f", "s", "m", "g", "b", "l"]
REL_PROPS = ["w", "q"]
ALL_SCALARS = gm.INTS + gm.FLOATS + gm.STRINGS + [True, False, None]


class PatternExpr(gm.Expr):
    """EXISTS { (v)-[:T]->(m:L) WHERE m.x op c }, COUNT { ... } or the pattern
    comprehension [(v)-[:T]->(m:L) WHERE ... | m.k] over the mirror."""

    def __init__(self, form, model, var, direction, types, groups, where):
        self.form, self.model, self.var = form, model, var
        self.direction, self.types, self.groups, self.where = direction, types, groups, where

    def text(self):
        pattern = f"({self.var}){arrow(self.direction, types_text(self.types))}(pm{gm.label_text(self.groups)})"
        where = f" WHERE {self.where.text()}" if self.where else ""
        if self.form == "exists":
            return f"EXISTS {{ {pattern}{where} }}"
        if self.form == "count":
            return f"COUNT {{ {pattern}{where} }}"
        return f"[{pattern}{where} | pm.k]"

    def matches(self, env):
        source = env[self.var]
        out = []
        for _, mk in self.model.steps(source.key, self.direction, self.types):
            m = self.model.nodes[mk]
            if gm.labels_match(m, self.groups) and (
                self.where is None or gm.truthy(self.where.ev(dict(env, pm=m)))
            ):
                out.append(mk)
        return out

    def ev(self, env):
        if env[self.var] is None:
            # A null node (an OPTIONAL MATCH that found nothing) matches nothing.
            return {"exists": False, "count": 0, "collect": []}[self.form]
        found = self.matches(env)
        if self.form == "exists":
            return bool(found)
        if self.form == "count":
            return len(found)
        return found


class KeyIndex(Prop):
    """`v['key']`: a node's or relationship's property read by subscript,
    which answers as `v.key` does."""

    def text(self):
        return f"{self.var}[{gm.literal_text(self.key)}]"


class ListOf(gm.Expr):
    """A list literal of expressions: `[a, b]`."""

    def __init__(self, *items):
        self.items = items

    def text(self):
        return "[" + ", ".join(i.text() for i in self.items) + "]"

    def ev(self, env):
        return [i.ev(env) for i in self.items]


class Gen:
    """Expression generator over the variables in scope (name -> 'node'/'rel')."""

    def __init__(self, rng, scope, params, model=None):
        self.rng, self.scope, self.params, self.model = rng, scope, params, model
        # Pattern comprehensions come back in adjacency order; keys that group
        # or de-duplicate must not depend on it.
        self.allow_collect = True

    def var(self):
        return self.rng.choice(sorted(self.scope))

    def prop(self, keys=None):
        var = self.var()
        pool = NODE_PROPS if self.scope[var] == "node" else REL_PROPS
        if keys:
            pool = [k for k in pool if k in keys] or pool
        key = self.rng.choice(pool)
        return key, (KeyIndex if self.rng.random() < 0.1 else Prop)(var, None)

    def pick_prop(self, keys=None):
        key, p = self.prop(keys)
        p.key = key
        return key, p

    def constant(self, key):
        rng = self.rng
        if rng.random() < 0.8:
            value = rng.choice(POOLS[key])
        elif rng.random() < 0.5:
            value = rng.choice(ALL_SCALARS)
        else:
            value = rng.choice(POOLS[rng.choice(list(POOLS))])
        return self.lit(value)

    def lit(self, value):
        if self.rng.random() < 0.25:
            name = f"p{len(self.params)}"
            self.params[name] = value
            return Param(name, value)
        return Lit(value)

    def atom(self):
        rng = self.rng
        choice = rng.random()
        if choice < 0.35:
            key, p = self.pick_prop()
            op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
            return Bin(op, p, self.constant(key))
        if choice < 0.45:
            key, p = self.pick_prop(["i", "f", "m", "s"])
            _, q = self.pick_prop(["i", "f", "m", "s"])
            return Bin(rng.choice(["=", "<>", "<", ">=", "<="]), p, q)
        if choice < 0.55:
            key, p = self.pick_prop()
            items = [rng.choice(POOLS[key]) for _ in range(rng.randint(0, 3))]
            if rng.random() < 0.3:
                items.append(None)
            return Bin("IN", p, self.lit(items))
        if choice < 0.65:
            key, p = self.pick_prop(["s", "m", "g", "q", "l"])
            op = rng.choice(["STARTS WITH", "ENDS WITH", "CONTAINS"])
            rhs = rng.choice(["", "a", "b", "ab", "é", "B"]) if rng.random() < 0.85 else rng.choice([1, None])
            return Bin(op, p, self.lit(rhs))
        if choice < 0.72:
            if rng.random() < 0.5:
                return self.chain()
            key, p = self.pick_prop()
            return IsNull(p, rng.random() < 0.5)
        if choice < 0.76:
            # A bare property as a condition: any non-null value but false passes.
            return self.pick_prop(["b", "i", "s"])[1]
        if choice < 0.82:
            _, p = self.pick_prop(["l"])
            if not isinstance(p, Prop) or p.key != "l":
                return IsNull(p)
            x = Var("x")
            pred = Bin(rng.choice([">", "=", "<"]), x, Lit(rng.choice([0, 1, 2])))
            return ListPred(rng.choice(["any", "all", "none", "single"]), "x", p, pred)
        if choice < 0.86:
            _, p = self.pick_prop(["l"])
            if p.key == "l":
                if rng.random() < 0.5:
                    return Bin(">=", Func("size", p), Lit(rng.randint(0, 3)))
                return Bin("IN", Lit(rng.choice([0, 1, 2, None])), p)
            return IsNull(p)
        if choice < 0.92:
            key, p = self.pick_prop(["i", "f"])
            return Bin(rng.choice([">", "<="]), Func("coalesce", p, Lit(rng.choice([0, 10]))), self.constant(key))
        nodes = [v for v, k in self.scope.items() if k == "node"]
        if choice < 0.96 and self.model is not None and nodes:
            where = None
            if rng.random() < 0.5:
                where = Bin(rng.choice([">", "=", "<"]), Prop("pm", rng.choice(["i", "f"])), Lit(rng.choice([0, 1, 2])))
            expr = PatternExpr(rng.choice(["exists", "count"]), self.model, rng.choice(nodes),
                               rng.choice([">", "<", "-"]), types_for(rng), labels_for(rng), where)
            if expr.form == "count":
                return Bin(rng.choice([">", ">=", "="]), expr, Lit(rng.choice([0, 1, 2])))
            return expr
        return Case(
            [(self.atom(), self.atom())], self.atom() if rng.random() < 0.7 else None
        )

    def chain(self):
        """A chain of comparisons: `c1 < v.x <= c2` (a range the planner may
        serve from an index) or two or three operands under any of the six
        comparison operators."""
        rng = self.rng
        key, p = self.pick_prop(["i", "f", "s", "m", "w", "q"])
        if rng.random() < 0.5:
            ops = [rng.choice(["<", "<="]), rng.choice(["<", "<="])]
            if rng.random() < 0.3:
                ops = [{"<": ">", "<=": ">="}[op] for op in ops]
            return Chain([self.constant(key), p, self.constant(key)], ops)
        operands = [p] + [self.constant(key) if rng.random() < 0.6 else self.pick_prop([key])[1]
                          for _ in range(rng.randint(1, 2))]
        rng.shuffle(operands)
        ops = [rng.choice(["=", "<>", "<", "<=", ">", ">="]) for _ in operands[1:]]
        return Chain(operands, ops)

    def pred(self, depth=2):
        rng = self.rng
        if depth == 0 or rng.random() < 0.35:
            return self.atom()
        choice = rng.random()
        if choice < 0.15:
            return Not(self.pred(depth - 1))
        op = "AND" if choice < 0.55 else "OR" if choice < 0.9 else "XOR"
        return Bin(op, self.pred(depth - 1), self.pred(depth - 1))

    def value(self):
        """A projection expression; never one whose evaluation fails."""
        rng = self.rng
        choice = rng.random()
        if choice < 0.25:
            return self.pick_prop()[1]
        if choice < 0.45:
            _, a = self.pick_prop(["i", "f"])
            _, b = self.pick_prop(["i", "f"])
            op = rng.choice(["+", "-", "*"])
            return Bin(op, a, b if rng.random() < 0.5 else self.lit(rng.choice([2, -1, 0.5])))
        if choice < 0.55:
            _, a = self.pick_prop(["s", "q"])
            _, b = self.pick_prop(["s", "i", "f", "g"])
            return Bin("+", a, b if rng.random() < 0.5 else Lit("z"))
        if choice < 0.62:
            _, a = self.pick_prop(["l"])
            if a.key != "l":
                return a
            return Bin("+", a, Lit(rng.choice([3, [4, 5], None]))) if rng.random() < 0.6 else Bin("+", Lit(9), a)
        if choice < 0.72:
            _, g = self.pick_prop(["g", "s", "i"])
            return Case(
                [(self.constant(g.key), self.pick_prop()[1]) for _ in range(rng.randint(1, 2))],
                self.pick_prop()[1] if rng.random() < 0.6 else None,
                input=g,
            )
        if choice < 0.8:
            return Case([(self.pred(1), self.pick_prop()[1])], self.pick_prop()[1] if rng.random() < 0.7 else None)
        if choice < 0.86:
            _, p = self.pick_prop(["l"])
            if p.key != "l":
                return p
            x = Var("x")
            where = Bin(">", x, Lit(rng.choice([0, 1]))) if rng.random() < 0.6 else None
            mapping = Bin("*", x, Lit(2)) if rng.random() < 0.6 else None
            return ListComp("x", p, where, mapping)
        if choice < 0.93:
            return self.value_extra()
        return self.pred(1)

    def value_extra(self):
        """Division, modulo, negation, indexing, slicing, REDUCE, map projections
        and pattern comprehensions."""
        rng = self.rng
        choice = rng.random()
        if choice < 0.2:
            _, a = self.pick_prop(["i", "f"])
            divisor = rng.choice([2, -3, 0.5, -2.0, 0.0]) if rng.random() < 0.7 else self.pick_prop(["f"])[1]
            return Bin(rng.choice(["/", "%"]), a, divisor if isinstance(divisor, gm.Expr) else Lit(divisor))
        if choice < 0.3:
            return Neg(self.pick_prop(["i", "f", "s"])[1])
        _, p = self.pick_prop(["l"])
        if p.key != "l":
            return p
        if choice < 0.45:
            return Index(p, Lit(rng.choice([0, 1, -1, -4, 5])))
        if choice < 0.6:
            lo = rng.choice([None, Lit(1), Lit(-2), Lit(None)])
            hi = rng.choice([None, Lit(2), Lit(-1)])
            return Slice(p, lo, hi)
        if choice < 0.7:
            return Reduce("acc", Lit(0), "x", p, Bin("+", Var("acc"), Var("x")))
        var = p.var
        if choice < 0.85 or self.model is None or self.scope[var] != "node" or not self.allow_collect:
            return MapProj(var, rng.sample(["i", "s", "zz"], 2), [("one", Lit(1))])
        return PatternExpr("collect", self.model, var, rng.choice([">", "<", "-"]), types_for(rng),
                           labels_for(rng), None)


def sortable_value(gen):
    """An ORDER BY key, list-valued ones included (lists order element by
    element, a proper prefix first)."""
    rng = gen.rng
    choice = rng.random()
    if choice < 0.5:
        return gen.pick_prop(["i", "f", "s", "g", "b", "m"])[1]
    if choice < 0.65:
        _, a = gen.pick_prop(["i", "f"])
        _, b = gen.pick_prop(["i", "f"])
        return Bin(rng.choice(["+", "-"]), a, b)
    if choice < 0.75:
        return Func("coalesce", gen.pick_prop(["s", "g"])[1], Lit("zz"))
    if choice < 0.85:
        return gen.pick_prop(["l"])[1]
    # A list of two properties: Nulls and mixed kinds inside.
    return ListOf(gen.pick_prop(["i", "f", "s", "m", "l"])[1], gen.pick_prop(["i", "s", "g", "l"])[1])


def labels_for(rng, allow_none=True):
    choice = rng.random()
    if allow_none and choice < 0.2:
        return []
    if choice < 0.6:
        return [[rng.choice(gm.NODE_LABELS)]]
    if choice < 0.8:
        a, b = rng.sample(gm.NODE_LABELS, 2)
        return [[a], [b]]
    return [rng.sample(gm.NODE_LABELS, 2)]


def types_for(rng):
    choice = rng.random()
    if choice < 0.3:
        return []
    if choice < 0.85:
        return [rng.choice(gm.REL_TYPES)]
    return list(gm.REL_TYPES)


def types_text(types):
    return (":" + "|".join(types)) if types else ""


def arrow(direction, inner):
    return {">": f"-[{inner}]->", "<": f"<-[{inner}]-", "-": f"-[{inner}]-"}[direction]


class Query:
    def __init__(self, text, params, expected, columns, ordered=False, unordered_lists=()):
        self.text, self.params, self.expected = text, params, expected
        self.columns, self.ordered = columns, ordered
        self.unordered_lists = set(unordered_lists)

    def check(self, db):
        try:
            result = db.execute(self.text, self.params)
        except ZelkQueryError as error:
            return f"raised {error}"
        if result["columns"] != self.columns:
            return f"columns {result['columns']} != {self.columns}"
        actual = [self._fix(r) for r in result["rows"]]
        expected = [self._fix(r) for r in self.expected]
        if gm.same_rows(actual, expected, self.columns, self.ordered):
            return None
        return f"rows differ:\n  engine:   {result['rows']}\n  expected: {self.expected}"

    def _fix(self, row):
        """Collected lists whose order the query leaves open compare sorted."""
        if not self.unordered_lists:
            return row
        row = dict(row)
        for c in self.unordered_lists:
            if isinstance(row[c], list):
                row[c] = sorted(row[c], key=lambda v: repr(gm.normalize(v)))
        return row


def unordered(columns):
    """The columns holding a pattern comprehension, whose order follows the
    store's adjacency and is left open."""
    return [c for c, e in columns.items() if isinstance(e, PatternExpr) and e.form == "collect"]


# ---------------------------------------------------------------------------
# Query families: each returns one Query built from rng and the model.


def fam_scan(rng, model):
    params = {}
    groups = labels_for(rng)
    gen = Gen(rng, {"n": "node"}, params, model)
    pred = gen.pred()
    text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} RETURN n.k AS k"
    expected = [
        {"k": n.key}
        for n in model.nodes.values()
        if gm.labels_match(n, groups) and gm.truthy(pred.ev({"n": n}))
    ]
    return Query(text, params, expected, ["k"])


def fam_project(rng, model):
    params = {}
    groups = labels_for(rng)
    gen = Gen(rng, {"n": "node"}, params, model)
    pred = gen.pred(1) if rng.random() < 0.5 else None
    values = [gen.value() for _ in range(2)]
    where = f" WHERE {pred.text()}" if pred else ""
    text = (
        f"MATCH (n{gm.label_text(groups)}){where} RETURN n.k AS k, "
        f"{values[0].text()} AS v0, {values[1].text()} AS v1"
    )
    expected = []
    for n in model.nodes.values():
        env = {"n": n}
        if gm.labels_match(n, groups) and (pred is None or gm.truthy(pred.ev(env))):
            expected.append({"k": n.key, "v0": values[0].ev(env), "v1": values[1].ev(env)})
    return Query(text, params, expected, ["k", "v0", "v1"],
                 unordered_lists=unordered({"v0": values[0], "v1": values[1]}))


def fam_order(rng, model):
    params = {}
    groups = labels_for(rng)
    gen = Gen(rng, {"n": "node"}, params, model)
    pred = gen.pred(1) if rng.random() < 0.5 else None
    keys = [(sortable_value(gen), rng.random() < 0.5) for _ in range(rng.randint(1, 2))]
    where = f" WHERE {pred.text()}" if pred else ""
    skip = rng.choice([None, 0, 2, 5])
    limit = rng.choice([None, 0, 1, 3, 7, 100])
    order = ", ".join(f"{e.text()}{' DESC' if d else ''}" for e, d in keys)
    text = f"MATCH (n{gm.label_text(groups)}){where} RETURN n.k AS k, {keys[0][0].text()} AS v ORDER BY {order}, k"
    if skip is not None:
        text += f" SKIP {skip}"
    if limit is not None:
        text += " LIMIT " + (f"$lim" if rng.random() < 0.3 else str(limit))
        if "$lim" in text:
            params["lim"] = limit
    rows = [
        n for n in model.nodes.values()
        if gm.labels_match(n, groups) and (pred is None or gm.truthy(pred.ev({"n": n})))
    ]
    sort_keys = [((lambda n, e=e: e.ev({"n": n})), d) for e, d in keys] + [(lambda n: n.key, False)]
    rows = gm.sort_rows(rows, sort_keys)
    rows = rows[(skip or 0):]
    if limit is not None:
        rows = rows[:limit]
    expected = [{"k": n.key, "v": keys[0][0].ev({"n": n})} for n in rows]
    return Query(text, params, expected, ["k", "v"], ordered=True)


def fam_one_hop(rng, model):
    params = {}
    la, lb = labels_for(rng), labels_for(rng)
    types = types_for(rng)
    direction = rng.choice([">", "<", "-"])
    rel_map = {}
    if rng.random() < 0.2:
        rel_map = {"w": rng.choice(gm.INTS)}
    inner = "r" + types_text(types) + (f" {gm.literal_text(rel_map)}" if rel_map else "")
    gen = Gen(rng, {"a": "node", "r": "rel", "b": "node"}, params, model)
    pred = gen.pred() if rng.random() < 0.8 else None
    where = f" WHERE {pred.text()}" if pred else ""
    # Property maps on the nodes: Int and Float match by value, lists by element.
    maps = {}
    for var in ("a", "b"):
        if rng.random() < 0.2:
            key = rng.choice(["g", "i", "f", "l", "s"])
            value = rng.choice(POOLS[key] + ([1.0, 2.0] if key == "i" else [1, 2] if key == "f" else []))
            maps[var] = {key: value}
    amap = f" {gm.literal_text(maps['a'])}" if "a" in maps else ""
    bmap = f" {gm.literal_text(maps['b'])}" if "b" in maps else ""
    text = (
        f"MATCH (a{gm.label_text(la)}{amap}){arrow(direction, inner)}(b{gm.label_text(lb)}{bmap}){where} "
        "RETURN a.k AS ak, r.rk AS rk, b.k AS bk"
    )
    expected = []
    def map_ok(entity, var):
        return all(gm.own_eq_prop(entity.props.get(key), v) for key, v in maps.get(var, {}).items())

    for a in model.nodes.values():
        if not gm.labels_match(a, la) or not map_ok(a, "a"):
            continue
        for r, bk in model.steps(a.key, direction, types):
            b = model.nodes[bk]
            if not gm.labels_match(b, lb) or not map_ok(b, "b"):
                continue
            if any(not gm.own_eq_prop(r.props.get(key), v) for key, v in rel_map.items()):
                continue
            if pred is None or gm.truthy(pred.ev({"a": a, "r": r, "b": b})):
                expected.append({"ak": a.key, "rk": r.key, "bk": b.key})
    return Query(text, params, expected, ["ak", "rk", "bk"])


def fam_two_hop(rng, model):
    params = {}
    la, lc = labels_for(rng), labels_for(rng)
    t1, t2 = types_for(rng), types_for(rng)
    d1, d2 = rng.choice([">", "<", "-"]), rng.choice([">", "<", "-"])
    gen = Gen(rng, {"a": "node", "r1": "rel", "b": "node", "r2": "rel", "c": "node"}, params, model)
    pred = gen.pred(1) if rng.random() < 0.7 else None
    where = f" WHERE {pred.text()}" if pred else ""
    form = rng.choice(["chain", "comma", "two_matches"])
    first = f"(a{gm.label_text(la)}){arrow(d1, 'r1' + types_text(t1))}(b)"
    second = f"(b){arrow(d2, 'r2' + types_text(t2))}(c{gm.label_text(lc)})"
    if form == "chain":
        pattern = f"MATCH {first}{arrow(d2, 'r2' + types_text(t2))}(c{gm.label_text(lc)})"
    elif form == "comma":
        pattern = f"MATCH {first}, {second}"
    else:
        pattern = f"MATCH {first} MATCH {second}"
    text = f"{pattern}{where} RETURN a.k AS ak, r1.rk AS r1, b.k AS bk, r2.rk AS r2, c.k AS ck"
    expected = []
    for a in model.nodes.values():
        if not gm.labels_match(a, la):
            continue
        for r1, bk in model.steps(a.key, d1, t1):
            for r2, ck in model.steps(bk, d2, t2):
                # One MATCH pattern never uses a relationship twice; two MATCH
                # clauses are independent.
                if form != "two_matches" and r1 is r2:
                    continue
                c = model.nodes[ck]
                if not gm.labels_match(c, lc):
                    continue
                env = {"a": a, "r1": r1, "b": model.nodes[bk], "r2": r2, "c": c}
                if pred is None or gm.truthy(pred.ev(env)):
                    expected.append({"ak": a.key, "r1": r1.key, "bk": bk, "r2": r2.key, "ck": ck})
    return Query(text, params, expected, ["ak", "r1", "bk", "r2", "ck"])


def fam_var_length(rng, model):
    params = {}
    la, lb = labels_for(rng), labels_for(rng)
    types = types_for(rng)
    direction = rng.choice([">", "<", "-"])
    lo = rng.choice([0, 1, 1, 2])
    hi = rng.choice([1, 2, 3, 3])
    hi = max(hi, lo)
    starts = rng.sample(sorted(model.nodes), min(4, len(model.nodes)))
    params["starts"] = starts
    inner = "rs" + types_text(types) + f"*{lo}..{hi}"
    grouped = rng.random() < 0.4
    head = f"MATCH (a{gm.label_text(la)}){arrow(direction, inner)}(b{gm.label_text(lb)}) WHERE a.k IN $starts"
    if grouped:
        text = head + " RETURN a.k AS ak, b.k AS bk, count(*) AS walks, sum(size(rs)) AS hops"
        columns = ["ak", "bk", "walks", "hops"]
    else:
        text = head + " RETURN a.k AS ak, b.k AS bk, size(rs) AS n, [r IN rs | r.rk] AS path"
        columns = ["ak", "bk", "n", "path"]
    rows = []
    for ak in starts:
        a = model.nodes.get(ak)
        if a is None or not gm.labels_match(a, la):
            continue
        for path, bk in model.walks(ak, direction, types, lo, hi):
            if gm.labels_match(model.nodes[bk], lb):
                rows.append((ak, bk, path))
    if grouped:
        groups = {}
        for ak, bk, path in rows:
            entry = groups.setdefault((ak, bk), [0, 0])
            entry[0] += 1
            entry[1] += len(path)
        expected = [{"ak": a, "bk": b, "walks": w, "hops": h} for (a, b), (w, h) in groups.items()]
    else:
        expected = [{"ak": a, "bk": b, "n": len(p), "path": [r.key for r in p]} for a, b, p in rows]
    return Query(text, params, expected, columns)


def fam_optional(rng, model):
    params = {}
    la, lb = labels_for(rng), labels_for(rng)
    types = types_for(rng)
    direction = rng.choice([">", "<", "-"])
    gen_a = Gen(rng, {"a": "node"}, params, model)
    pa = gen_a.pred(1) if rng.random() < 0.5 else None
    gen_b = Gen(rng, {"a": "node", "r": "rel", "b": "node"}, params, model)
    pb = gen_b.pred(1) if rng.random() < 0.7 else None
    text = f"MATCH (a{gm.label_text(la)})"
    if pa:
        text += f" WHERE {pa.text()}"
    text += f" OPTIONAL MATCH (a){arrow(direction, 'r' + types_text(types))}(b{gm.label_text(lb)})"
    if pb:
        text += f" WHERE {pb.text()}"
    value = Gen(rng, {"b": "node"}, params, model).value()
    text += f" RETURN a.k AS ak, r.rk AS rk, b.k AS bk, {value.text()} AS v"
    expected = []
    for a in model.nodes.values():
        if not gm.labels_match(a, la) or (pa and not gm.truthy(pa.ev({"a": a}))):
            continue
        found = []
        for r, bk in model.steps(a.key, direction, types):
            b = model.nodes[bk]
            if gm.labels_match(b, lb) and (pb is None or gm.truthy(pb.ev({"a": a, "r": r, "b": b}))):
                found.append({"ak": a.key, "rk": r.key, "bk": bk, "v": value.ev({"b": b})})
        expected += found or [{"ak": a.key, "rk": None, "bk": None, "v": value.ev({"b": None})}]
    return Query(text, params, expected, ["ak", "rk", "bk", "v"], unordered_lists=unordered({"v": value}))


AGGREGATES = [
    ("count(*)", lambda vals: len(vals), None),
    ("count({e})", lambda vals: sum(v is not None for v in vals), "any"),
    ("sum({e})", "sum", "num"),
    ("avg({e})", "avg", "num"),
    ("min({e})", "min", "any"),
    ("max({e})", "max", "any"),
    ("collect({e})", "collect", "any"),
    ("count(DISTINCT {e})", "count_distinct", "any"),
    ("collect(DISTINCT {e})", "collect_distinct", "any"),
    ("sum(DISTINCT {e})", "sum_distinct", "num"),
    ("stdev({e})", "stdev", "num"),
    ("stdevp({e})", "stdevp", "num"),
    ("percentileCont({e}, 0.4)", "pcont", "num"),
    ("percentileDisc({e}, 0.5)", "pdisc", "num"),
]


def dedup(vals):
    seen, out = set(), []
    for v in vals:
        key = gm.group_key(v)
        if key not in seen:
            seen.add(key)
            out.append(v)
    return out


def agg_value(kind, vals):
    present = [v for v in vals if v is not None]
    if callable(kind):
        return kind(vals)
    if kind in ("sum", "sum_distinct"):
        nums = [v for v in (dedup(vals) if kind == "sum_distinct" else vals) if gm.is_num(v)]
        if any(isinstance(v, float) for v in nums):
            return float(sum(nums))
        return sum(nums)
    if kind == "avg":
        nums = [v for v in vals if gm.is_num(v)]
        return sum(float(v) for v in nums) / len(nums) if nums else None
    if kind in ("min", "max"):
        if not present:
            return None
        best = present[0]
        for v in present[1:]:
            c = gm.total_cmp(best, v)
            if (kind == "min" and c > 0) or (kind == "max" and c < 0):
                best = v
        return best
    if kind in ("stdev", "stdevp"):
        xs = [float(v) for v in vals if gm.is_num(v)]
        n = len(xs)
        if n == 0 or (n == 1 and kind == "stdev"):
            return 0.0
        mean = sum(xs) / n
        ss = sum((x - mean) ** 2 for x in xs)
        return math.sqrt(ss / (n - 1 if kind == "stdev" else n))
    if kind in ("pcont", "pdisc"):
        pairs = sorted(((float(v), v) for v in vals if gm.is_num(v)), key=lambda p: p[0])
        if not pairs:
            return None
        n = len(pairs)
        if kind == "pcont":
            pos = 0.4 * (n - 1)
            lo, hi = math.floor(pos), math.ceil(pos)
            if hi >= n or lo == hi:
                return pairs[lo][0]
            f = pos - lo
            return (1 - f) * pairs[lo][0] + f * pairs[hi][0]
        index = min(n - 1, math.floor(0.5 * (n - 1) + 0.5))
        return pairs[index][1]
    if kind == "collect":
        return present
    if kind == "count_distinct":
        return len(dedup(present))
    if kind == "collect_distinct":
        return dedup(present)
    raise AssertionError(kind)


def fam_aggregate(rng, model):
    params = {}
    expand = rng.random() < 0.3
    if expand:
        scope = {"a": "node", "r": "rel", "b": "node"}
        types = types_for(rng)
        direction = rng.choice([">", "<", "-"])
        la = labels_for(rng)
        match = f"MATCH (a{gm.label_text(la)}){arrow(direction, 'r' + types_text(types))}(b)"
        bindings = [
            {"a": a, "r": r, "b": model.nodes[bk]}
            for a in model.nodes.values() if gm.labels_match(a, la)
            for r, bk in model.steps(a.key, direction, types)
        ]
    else:
        scope = {"n": "node"}
        groups = labels_for(rng)
        match = f"MATCH (n{gm.label_text(groups)})"
        bindings = [{"n": n} for n in model.nodes.values() if gm.labels_match(n, groups)]
    gen = Gen(rng, scope, params, model)
    gen.allow_collect = False
    pred = gen.pred(1) if rng.random() < 0.5 else None
    if pred is not None:
        match += f" WHERE {pred.text()}"
        bindings = [env for env in bindings if gm.truthy(pred.ev(env))]
    keys = []
    for _ in range(rng.choice([0, 0, 1, 1, 2])):
        keys.append(gen.pick_prop(["g", "b", "i", "s", "m", "w"])[1] if rng.random() < 0.8 else gen.value())
    aggs = []
    for _ in range(rng.randint(1, 3)):
        template, kind, arg = rng.choice(AGGREGATES)
        if arg is None:
            aggs.append((template, kind, None))
            continue
        keyset = ["i", "f", "m", "w"] if arg == "num" else ["i", "f", "s", "m", "g", "b", "w", "q"]
        if kind in ("min", "max"):
            keyset = keyset + ["l"]
        e = gen.pick_prop(keyset)[1]
        aggs.append((template.format(e=e.text()), kind, e))
    items = [f"{k.text()} AS g{i}" for i, k in enumerate(keys)]
    items += [f"{t} AS a{i}" for i, (t, _, _) in enumerate(aggs)]
    columns = [f"g{i}" for i in range(len(keys))] + [f"a{i}" for i in range(len(aggs))]
    text = f"{match} RETURN {', '.join(items)}"
    groups_out = {}
    for env in bindings:
        kv = [k.ev(env) for k in keys]
        key = tuple(gm.group_key(v) for v in kv)
        groups_out.setdefault(key, (kv, []))[1].append(env)
    if not keys and not groups_out:
        groups_out[()] = ([], [])
    expected = []
    for kv, envs in groups_out.values():
        row = {f"g{i}": v for i, v in enumerate(kv)}
        for i, (_, kind, e) in enumerate(aggs):
            vals = [None] * len(envs) if e is None else [e.ev(env) for env in envs]
            row[f"a{i}"] = agg_value(kind, vals)
        expected.append(row)
    unordered = [f"a{i}" for i, (t, _, _) in enumerate(aggs) if t.startswith("collect")]
    return Query(text, params, expected, columns, unordered_lists=unordered)


def fam_distinct(rng, model):
    params = {}
    groups = labels_for(rng)
    gen = Gen(rng, {"n": "node"}, params, model)
    gen.allow_collect = False
    exprs = [gen.pick_prop()[1] if rng.random() < 0.7 else gen.value() for _ in range(rng.randint(1, 2))]
    pred = gen.pred(1) if rng.random() < 0.4 else None
    where = f" WHERE {pred.text()}" if pred else ""
    columns = [f"v{i}" for i in range(len(exprs))]
    text = (
        f"MATCH (n{gm.label_text(groups)}){where} RETURN DISTINCT "
        + ", ".join(f"{e.text()} AS v{i}" for i, e in enumerate(exprs))
    )
    seen, expected = set(), []
    for n in model.nodes.values():
        if not gm.labels_match(n, groups) or (pred and not gm.truthy(pred.ev({"n": n}))):
            continue
        vals = [e.ev({"n": n}) for e in exprs]
        key = tuple(gm.group_key(v) for v in vals)
        if key not in seen:
            seen.add(key)
            expected.append(dict(zip(columns, vals)))
    return Query(text, params, expected, columns)


def fam_union(rng, model):
    params = {}
    parts, rows = [], []
    for _ in range(rng.randint(2, 3)):
        groups = labels_for(rng)
        gen = Gen(rng, {"n": "node"}, params, model)
        pred = gen.pred(1)
        value = gen.pick_prop(["g", "i", "s", "b", "m"])[1]
        parts.append(f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} RETURN {value.text()} AS v")
        rows += [
            {"v": value.ev({"n": n})}
            for n in model.nodes.values()
            if gm.labels_match(n, groups) and gm.truthy(pred.ev({"n": n}))
        ]
    union_all = rng.random() < 0.5
    text = (" UNION ALL " if union_all else " UNION ").join(parts)
    if not union_all:
        rows = [{"v": v} for v in dedup([r["v"] for r in rows])]
    return Query(text, params, rows, ["v"])


def unwind_values(rng):
    pool = gm.INTS + gm.FLOATS + gm.STRINGS + [None, True, False, [1, 2], [], ["a"]]
    return [rng.choice(pool) for _ in range(rng.randint(0, 8))]


def fam_unwind(rng, model):
    params = {}
    choice = rng.random()
    if choice < 0.5:
        xs = unwind_values(rng)
        params["xs"] = xs
        gen = Gen(rng, {}, params, model)
        x = Var("x")
        other = gen.lit(rng.choice(ALL_SCALARS))
        exprs = [
            Bin(rng.choice(["=", "<>", "<", ">="]), x, other),
            Bin("IN", x, gen.lit(rng.choice([[1, None], [], ["a", 2.5], [[1, 2]]]))),
            IsNull(x),
            Case([(Bin(">", x, Lit(0)), Lit("pos"))], Lit("other")),
            Bin(rng.choice(["AND", "OR", "XOR"]), x, Lit(rng.choice([True, False, None]))),
            Not(x),
            Bin(rng.choice(["STARTS WITH", "CONTAINS"]), x, Lit("a")),
        ]
        e = rng.choice(exprs)
        text = f"UNWIND $xs AS x RETURN x AS x, {e.text()} AS y"
        expected = [{"x": v, "y": e.ev({"x": v})} for v in xs]
        return Query(text, params, expected, ["x", "y"])
    if choice < 0.8:
        groups = labels_for(rng)
        text = f"MATCH (n{gm.label_text(groups)}) UNWIND n.l AS x RETURN n.k AS k, x AS x"
        expected = [
            {"k": n.key, "x": x}
            for n in model.nodes.values() if gm.labels_match(n, groups)
            for x in (n.props.get("l") or [])
        ]
        return Query(text, params, expected, ["k", "x"])
    xs = unwind_values(rng)
    params["xs"] = xs
    text = "UNWIND $xs AS x WITH x WHERE x IS NOT NULL RETURN x AS x, count(*) AS c"
    counts = {}
    for v in xs:
        if v is not None:
            counts.setdefault(gm.group_key(v), [v, 0])[1] += 1
    expected = [{"x": v, "c": c} for v, c in counts.values()]
    return Query(text, params, expected, ["x", "c"])


def fam_with(rng, model):
    params = {}
    groups = labels_for(rng)
    gen = Gen(rng, {"n": "node"}, params, model)
    gen.allow_collect = False
    nodes = [n for n in model.nodes.values() if gm.labels_match(n, groups)]
    choice = rng.random()
    if choice < 0.35:
        key = gen.pick_prop(["g", "b", "s"])[1]
        agg = gen.pick_prop(["i", "f"])[1]
        threshold = rng.choice([1, 2, 3])
        text = (
            f"MATCH (n{gm.label_text(groups)}) WITH {key.text()} AS g, count(*) AS c, sum({agg.text()}) AS s "
            f"WHERE c >= {threshold} RETURN g AS g, c AS c, s AS s"
        )
        grouped = {}
        for n in nodes:
            v = key.ev({"n": n})
            grouped.setdefault(gm.group_key(v), (v, []))[1].append(agg.ev({"n": n}))
        expected = [
            {"g": v, "c": len(vals), "s": agg_value("sum", vals)}
            for v, vals in grouped.values() if len(vals) >= threshold
        ]
        return Query(text, params, expected, ["g", "c", "s"])
    if choice < 0.7:
        sort = sortable_value(gen)
        desc = rng.random() < 0.5
        limit = rng.choice([1, 3, 7, 50])
        text = (
            f"MATCH (n{gm.label_text(groups)}) WITH n ORDER BY {sort.text()}{' DESC' if desc else ''}, n.k "
            f"LIMIT {limit} RETURN collect(n.k) AS ks, count(*) AS c"
        )
        ordered = gm.sort_rows(nodes, [(lambda n: sort.ev({"n": n}), desc), (lambda n: n.key, False)])
        ks = [n.key for n in ordered[:limit]]
        return Query(text, params, [{"ks": ks, "c": len(ks)}], ["ks", "c"])
    pred = gen.pred(1)
    value = gen.value()
    text = (
        f"MATCH (n{gm.label_text(groups)}) WITH n WHERE {pred.text()} "
        f"WITH n.k AS k, {value.text()} AS v WHERE v IS NOT NULL RETURN k AS k, v AS v"
    )
    expected = []
    for n in nodes:
        if gm.truthy(pred.ev({"n": n})):
            v = value.ev({"n": n})
            if v is not None:
                expected.append({"k": n.key, "v": v})
    return Query(text, params, expected, ["k", "v"])


def fam_count_fast_path(rng, model):
    groups = labels_for(rng)
    form = rng.choice(["count(*)", "count(n)"])
    text = f"MATCH (n{gm.label_text(groups)}) RETURN {form} AS c"
    c = sum(gm.labels_match(n, groups) for n in model.nodes.values())
    return Query(text, {}, [{"c": c}], ["c"])


class SubsetQuery(Query):
    """A LIMIT without ORDER BY: any `count` rows of the expected ones."""

    def __init__(self, text, params, expected, columns, count):
        super().__init__(text, params, expected, columns)
        self.count = count

    def check(self, db):
        try:
            result = db.execute(self.text, self.params)
        except ZelkQueryError as error:
            return f"raised {error}"
        actual = gm.normalize_rows(result["rows"], self.columns)
        pool = gm.normalize_rows(self.expected, self.columns)
        if len(actual) != self.count:
            return f"{len(actual)} rows, expected {self.count}: {result['rows']}"
        for row in actual:
            if row not in pool:
                return f"row {row} is no answer; expected some of {self.expected}"
            pool.remove(row)
        return None


def fam_limit(rng, model):
    """LIMIT over scans, expansions and filters (the pull pipeline's road)."""
    params = {}
    la, lb = labels_for(rng), labels_for(rng)
    if rng.random() < 0.5:
        gen = Gen(rng, {"n": "node"}, params, model)
        pred = gen.pred(1)
        text = f"MATCH (n{gm.label_text(la)}) WHERE {pred.text()} RETURN n.k AS k, n.s AS s"
        rows = [{"k": n.key, "s": n.props.get("s")} for n in model.nodes.values()
                if gm.labels_match(n, la) and gm.truthy(pred.ev({"n": n}))]
        columns = ["k", "s"]
    else:
        types, direction = types_for(rng), rng.choice([">", "<", "-"])
        gen = Gen(rng, {"a": "node", "r": "rel", "b": "node"}, params, model)
        pred = gen.pred(1)
        text = (f"MATCH (a{gm.label_text(la)}){arrow(direction, 'r' + types_text(types))}(b{gm.label_text(lb)}) "
                f"WHERE {pred.text()} RETURN a.k AS ak, r.rk AS rk, b.k AS bk")
        rows = []
        for a in model.nodes.values():
            if not gm.labels_match(a, la):
                continue
            for r, bk in model.steps(a.key, direction, types):
                b = model.nodes[bk]
                if gm.labels_match(b, lb) and gm.truthy(pred.ev({"a": a, "r": r, "b": b})):
                    rows.append({"ak": a.key, "rk": r.key, "bk": bk})
        columns = ["ak", "rk", "bk"]
    skip = rng.choice([None, 0, 1, 4])
    limit = rng.choice([0, 1, 2, 5, 50])
    if skip is not None:
        text += f" SKIP {skip}"
    text += f" LIMIT {limit}"
    count = min(limit, max(0, len(rows) - (skip or 0)))
    return SubsetQuery(text, params, rows, columns, count)


def fam_ordered_groups(rng, model):
    """Aggregates ordered by their values, OPTIONAL MATCH counts, WITH DISTINCT."""
    params = {}
    la = labels_for(rng)
    nodes = [n for n in model.nodes.values() if gm.labels_match(n, la)]
    choice = rng.random()
    if choice < 0.4:
        key = rng.choice(["g", "b", "s", "i"])
        desc = rng.random() < 0.5
        limit = rng.choice([1, 2, 4, 20])
        text = (f"MATCH (n{gm.label_text(la)}) RETURN n.{key} AS g, count(*) AS c, sum(n.i) AS s "
                f"ORDER BY c{' DESC' if desc else ''}, g LIMIT {limit}")
        groups = {}
        for n in nodes:
            v = n.props.get(key)
            groups.setdefault(gm.group_key(v), [v, []])[1].append(n.props.get("i"))
        rows = [{"g": v, "c": len(vals), "s": agg_value("sum", vals)} for v, vals in groups.values()]
        rows = gm.sort_rows(rows, [(lambda r: r["c"], desc), (lambda r: r["g"], False)])[:limit]
        return Query(text, params, rows, ["g", "c", "s"], ordered=True)
    types, direction = types_for(rng), rng.choice([">", "<", "-"])
    lb = labels_for(rng)
    if choice < 0.75:
        text = (f"MATCH (a{gm.label_text(la)}) OPTIONAL MATCH (a){arrow(direction, 'r' + types_text(types))}"
                f"(b{gm.label_text(lb)}) RETURN a.k AS ak, count(b) AS c, count(*) AS rows, "
                "collect(b.k) AS ks, max(r.w) AS w")
        rows = []
        for a in nodes:
            found = [(r, model.nodes[bk]) for r, bk in model.steps(a.key, direction, types)
                     if gm.labels_match(model.nodes[bk], lb)]
            rows.append({"ak": a.key, "c": len(found), "rows": max(1, len(found)),
                         "ks": [b.key for _, b in found],
                         "w": agg_value("max", [r.props.get("w") for r, _ in found])})
        return Query(text, params, rows, ["ak", "c", "rows", "ks", "w"], unordered_lists=["ks"])
    text = (f"MATCH (a{gm.label_text(la)}){arrow(direction, types_text(types))}(b{gm.label_text(lb)}) "
            "WITH DISTINCT b WITH b ORDER BY b.k DESC RETURN collect(b.k) AS ks")
    seen = []
    for a in nodes:
        for _, bk in model.steps(a.key, direction, types):
            if gm.labels_match(model.nodes[bk], lb) and bk not in seen:
                seen.append(bk)
    return Query(text, params, [{"ks": sorted(seen, reverse=True)}], ["ks"], ordered=True)


FAMILIES = {
    "scan": fam_scan,
    "project": fam_project,
    "order": fam_order,
    "one_hop": fam_one_hop,
    "two_hop": fam_two_hop,
    "var_length": fam_var_length,
    "optional": fam_optional,
    "aggregate": fam_aggregate,
    "distinct": fam_distinct,
    "union": fam_union,
    "unwind": fam_unwind,
    "with": fam_with,
    "count": fam_count_fast_path,
    "limit": fam_limit,
    "ordered_groups": fam_ordered_groups,
}


def run_family(db, model, family, seed, count):
    rng = random.Random(f"{family}-{seed}")
    failures = []
    for _ in range(count):
        query = FAMILIES[family](rng, model)
        problem = query.check(db)
        if problem:
            failures.append(f"{query.text}\n  params: {query.params}\n  {problem}")
    return failures


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("family", list(FAMILIES))
def test_reads_match_the_reference(family, mode):
    failures = []
    for seed in SEEDS:
        db, model = shared_db(seed, mode)
        failures += [f"[seed {seed}] {f}" for f in run_family(db, model, family, seed, QUERIES)]
    assert not failures, f"{len(failures)} mismatches; first ones:\n" + "\n\n".join(failures[:4])


def test_the_built_graph_matches_its_mirror():
    for mode in MODES:
        db, model = shared_db(SEEDS[0], mode)
        assert gm.engine_dump(db) == model.dump()


@pytest.mark.parametrize(
    "mode, query, operator",
    [
        ("range", "MATCH (n:A) WHERE n.i > 2 RETURN n.k AS k", "Range"),
        # A chain is a conjunction of its pairs, so it is a range too.
        ("range", "MATCH (n:A) WHERE 1 < n.i <= 5 RETURN n.k AS k", "Range"),
        ("range", "MATCH (n:A) WHERE n.s STARTS WITH 'a' RETURN n.k AS k", "Range"),
        ("text", "MATCH (n:B) WHERE n.s CONTAINS 'a' RETURN n.k AS k", "Text"),
        ("range", "MATCH ()-[r:R]->() WHERE r.w >= 3 RETURN r.rk AS rk", "Range"),
        ("text", "MATCH ()-[r:S]->() WHERE r.q ENDS WITH 'b' RETURN r.rk AS rk", "Text"),
    ],
)
def test_the_index_modes_use_their_indexes(mode, query, operator):
    """Without this the index modes could silently compare the scan path
    with itself."""
    db, _ = shared_db(SEEDS[0], mode)

    def operators(node):
        yield node["operator"]
        for child in node["children"]:
            yield from operators(child)

    found = list(operators(db.explain(query)["tree"]))
    assert any(operator in op for op in found), found


# ---------------------------------------------------------------------------
# Writes: a random sequence of writing statements, each applied to the
# engine and to the mirror, the whole graph compared after every statement
# and random reads in between (which also checks index upkeep).

WRITE_STEPS = int(os.environ.get("ZELK_DIFF_WRITES", "30"))


class Writer:
    def __init__(self, db, model, rng):
        self.db, self.model, self.rng = db, model, rng
        self.next_k = max(model.nodes, default=-1) + 1
        self.next_rk = max(model.rels, default=-1) + 1
        self.step = 0

    def fresh_k(self):
        self.next_k += 1
        return self.next_k - 1

    def fresh_rk(self):
        self.next_rk += 1
        return self.next_rk - 1

    def node_pred(self, params, var="n"):
        if self.rng.random() < 0.3 and self.model.nodes:
            ks = self.rng.sample(sorted(self.model.nodes), min(3, len(self.model.nodes)))
            params["ks"] = ks
            return Bin("IN", Prop(var, "k"), Param("ks", ks))
        return Gen(self.rng, {var: "node"}, params).pred(1)

    def matched(self, groups, pred):
        return [
            n for n in list(self.model.nodes.values())
            if gm.labels_match(n, groups) and gm.truthy(pred.ev({"n": n}))
        ]

    def run(self, text, params, expected=None, columns=None):
        """Runs a write; compares its rows when a RETURN is expected."""
        result = self.db.execute(text, params)
        if expected is not None:
            query = Query(text, params, expected, columns)
            actual = [query._fix(r) for r in result["rows"]]
            assert result["columns"] == columns, (text, result["columns"])
            assert gm.same_rows(actual, expected, columns, False), (
                f"{text}\n  params: {params}\n  engine: {result['rows']}\n  expected: {expected}"
            )

    # -- the statements -------------------------------------------------

    def create_node(self):
        gm.create_node(self.db, self.model, self.fresh_k(), gm.random_labels(self.rng),
                       gm.random_node_props(self.rng))

    def create_rel(self):
        keys = sorted(self.model.nodes)
        if not keys:
            return self.create_node()
        gm.create_rel(self.db, self.model, self.fresh_rk(), self.rng.choice(gm.REL_TYPES),
                      self.rng.choice(keys), self.rng.choice(keys), gm.random_rel_props(self.rng))

    def merge_node(self):
        label = self.rng.choice(gm.NODE_LABELS)
        holders = [n.key for n in self.model.nodes.values() if label in n.labels]
        k = self.rng.choice(holders) if holders and self.rng.random() < 0.5 else self.fresh_k()
        c = self.rng.choice(gm.INTS)
        text = (f"MERGE (n:{label} {{k: $k}}) ON CREATE SET n.i = $c "
                "ON MATCH SET n.i = coalesce(n.i, 0) + 1 RETURN n.k AS k, n.i AS i")
        node = self.model.nodes.get(k)
        if node is not None:
            node.props["i"] = (node.props.get("i") or 0) + 1
        else:
            node = self.model.add_node(k, [label], {"i": c})
        self.run(text, {"k": k, "c": c}, [{"k": k, "i": node.props["i"]}], ["k", "i"])

    def merge_rel(self):
        keys = sorted(self.model.nodes)
        if not keys:
            return self.create_node()
        a, b = self.rng.choice(keys), self.rng.choice(keys)
        t = self.rng.choice(gm.REL_TYPES)
        undirected = self.rng.random() < 0.3
        rk = self.next_rk
        pattern = f"(a)-[r:{t}]-(b)" if undirected else f"(a)-[r:{t}]->(b)"
        text = (f"MATCH (a {{k: $a}}), (b {{k: $b}}) MERGE {pattern} ON CREATE SET r.rk = $rk, r.w = 0 "
                "ON MATCH SET r.w = coalesce(r.w, 0) + 10 RETURN r.rk AS rk, r.w AS w")
        found = [r for r, nb in self.model.steps(a, "-" if undirected else ">", [t]) if nb == b]
        if undirected and a == b:
            found = [r for r in found]
        rows = []
        for r in found:
            r.props["w"] = (r.props.get("w") or 0) + 10
            rows.append({"rk": r.key, "w": r.props["w"]})
        if not found:
            self.fresh_rk()
            self.model.add_rel(rk, t, a, b, {"w": 0})
            rows.append({"rk": rk, "w": 0})
        self.run(text, {"a": a, "b": b, "rk": rk}, rows, ["rk", "w"])

    SET_VALUES = {
        "i": ["(n.i + 1)", "(n.i * 2)", "7", "null", "size(n.l)", "coalesce(n.i, -1)"],
        "f": ["(n.f * 2)", "(n.i + 0.5)", "1.25", "null"],
        "s": ["(n.s + 'x')", "(coalesce(n.s, '') + n.g)", "'new'", "null"],
        "g": ["(CASE WHEN n.i > 0 THEN 'x' ELSE 'y' END)", "n.s", "'z'"],
        "l": ["[x IN n.l | (x + 1)]", "(n.l + 7)", "[]", "[1, 2]", "null"],
    }

    def value_expr(self, key, text):
        """Parses one of SET_VALUES back into a model expression."""
        n = "n"
        table = {
            "(n.i + 1)": Bin("+", Prop(n, "i"), Lit(1)),
            "(n.i * 2)": Bin("*", Prop(n, "i"), Lit(2)),
            "7": Lit(7),
            "null": Lit(None),
            "size(n.l)": Func("size", Prop(n, "l")),
            "coalesce(n.i, -1)": Func("coalesce", Prop(n, "i"), Lit(-1)),
            "(n.f * 2)": Bin("*", Prop(n, "f"), Lit(2)),
            "(n.i + 0.5)": Bin("+", Prop(n, "i"), Lit(0.5)),
            "1.25": Lit(1.25),
            "(n.s + 'x')": Bin("+", Prop(n, "s"), Lit("x")),
            "(coalesce(n.s, '') + n.g)": Bin("+", Func("coalesce", Prop(n, "s"), Lit("")), Prop(n, "g")),
            "'new'": Lit("new"),
            "(CASE WHEN n.i > 0 THEN 'x' ELSE 'y' END)": Case([(Bin(">", Prop(n, "i"), Lit(0)), Lit("x"))], Lit("y")),
            "n.s": Prop(n, "s"),
            "'z'": Lit("z"),
            "[x IN n.l | (x + 1)]": ListComp("x", Prop(n, "l"), None, Bin("+", Var("x"), Lit(1))),
            "(n.l + 7)": Bin("+", Prop(n, "l"), Lit(7)),
            "[]": Lit([]),
            "[1, 2]": Lit([1, 2]),
        }
        return table[text]

    def set_prop(self):
        params = {}
        groups = labels_for(self.rng)
        pred = self.node_pred(params)
        key = self.rng.choice(list(self.SET_VALUES))
        text_value = self.rng.choice(self.SET_VALUES[key])
        value = self.value_expr(key, text_value)
        returning = self.rng.random() < 0.5
        text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} SET n.{key} = {text_value}"
        if returning:
            text += f" RETURN n.k AS k, n.{key} AS v"
        rows = []
        for n in self.matched(groups, pred):
            v = value.ev({"n": n})
            if v is None:
                n.props.pop(key, None)
            else:
                n.props[key] = v
            rows.append({"k": n.key, "v": v})
        self.run(text, params, rows if returning else None, ["k", "v"])

    def set_map(self):
        params = {}
        groups = labels_for(self.rng)
        pred = self.node_pred(params)
        matched = self.matched(groups, pred)
        if self.rng.random() < 0.6:
            params["i"] = self.rng.choice(gm.INTS + [None])
            params["s"] = self.rng.choice(gm.STRINGS + [None])
            text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} SET n += {{i: $i, s: $s}}"
            for n in matched:
                for key in ("i", "s"):
                    if params[key] is None:
                        n.props.pop(key, None)
                    else:
                        n.props[key] = params[key]
        else:
            text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} SET n = {{k: n.k, g: 'q', i: n.i}}"
            for n in matched:
                old = n.props
                n.props = {key: v for key, v in (("k", old["k"]), ("g", "q"), ("i", old.get("i"))) if v is not None}
        self.run(text, params)

    def set_labels(self):
        params = {}
        groups = labels_for(self.rng)
        pred = self.node_pred(params)
        label = self.rng.choice(gm.NODE_LABELS)
        remove = self.rng.random() < 0.5
        clause = f"REMOVE n:{label}" if remove else f"SET n:{label}"
        text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} {clause} RETURN n.k AS k"
        rows = []
        for n in self.matched(groups, pred):
            (n.labels.discard if remove else n.labels.add)(label)
            rows.append({"k": n.key})
        self.run(text, params, rows, ["k"])

    def remove_props(self):
        params = {}
        groups = labels_for(self.rng)
        pred = self.node_pred(params)
        keys = self.rng.sample(["i", "f", "s", "l", "m"], 2)
        text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} REMOVE n.{keys[0]}, n.{keys[1]}"
        for n in self.matched(groups, pred):
            for key in keys:
                n.props.pop(key, None)
        self.run(text, params)

    def delete_rels(self):
        params = {}
        t = self.rng.choice(gm.REL_TYPES)
        gen = Gen(self.rng, {"a": "node", "r": "rel", "b": "node"}, params)
        pred = gen.pred(1)
        text = f"MATCH (a)-[r:{t}]->(b) WHERE {pred.text()} DELETE r"
        doomed = [
            r for r in self.model.rels.values()
            if r.type == t and gm.truthy(pred.ev({"a": self.model.nodes[r.src], "r": r,
                                                  "b": self.model.nodes[r.dst]}))
        ]
        for r in doomed:
            del self.model.rels[r.key]
        self.run(text, params)

    def detach_delete(self):
        params = {}
        groups = labels_for(self.rng, allow_none=False)
        ks = self.rng.sample(sorted(self.model.nodes), min(3, len(self.model.nodes)))
        params["ks"] = ks
        pred = Bin("AND", Bin("IN", Prop("n", "k"), Param("ks", ks)), Gen(self.rng, {"n": "node"}, params).pred(1))
        text = f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} DETACH DELETE n"
        for n in self.matched(groups, pred):
            for r in self.model.rels_of(n.key):
                del self.model.rels[r.key]
            del self.model.nodes[n.key]
        self.run(text, params)

    def delete_node(self):
        if not self.model.nodes:
            return self.create_node()
        k = self.rng.choice(sorted(self.model.nodes))
        text = "MATCH (n) WHERE n.k = $k DELETE n"
        if self.model.rels_of(k):
            with pytest.raises(ZelkQueryError):
                self.db.execute(text, {"k": k})
        else:
            del self.model.nodes[k]
            self.run(text, {"k": k})

    def set_rel(self):
        params = {}
        t = self.rng.choice(gm.REL_TYPES)
        gen = Gen(self.rng, {"a": "node", "r": "rel", "b": "node"}, params)
        pred = gen.pred(1)
        text = (f"MATCH (a)-[r:{t}]->(b) WHERE {pred.text()} "
                "SET r.w = coalesce(a.i, 0) - coalesce(b.i, 0), r.q = b.s")
        for r in list(self.model.rels.values()):
            a, b = self.model.nodes[r.src], self.model.nodes[r.dst]
            if r.type == t and gm.truthy(pred.ev({"a": a, "r": r, "b": b})):
                r.props["w"] = (a.props.get("i") or 0) - (b.props.get("i") or 0)
                if b.props.get("s") is None:
                    r.props.pop("q", None)
                else:
                    r.props["q"] = b.props["s"]
        self.run(text, params)

    def create_from_match(self):
        params = {}
        groups = labels_for(self.rng)
        # Keys stay unique: only original nodes (k below 100000) get a copy.
        pred = Bin("AND", Bin("<", Prop("n", "k"), Lit(100000)), self.node_pred(params))
        self.step += 1
        params["off"] = off = 100000 * self.step
        text = (f"MATCH (n{gm.label_text(groups)}) WHERE {pred.text()} "
                "CREATE (n)-[:S {rk: n.k + $off}]->(c:C {k: n.k + $off, i: n.i}) RETURN count(*) AS c")
        matched = self.matched(groups, pred)
        for n in matched:
            self.model.add_node(n.key + off, ["C"], {"i": n.props.get("i")})
            self.model.add_rel(n.key + off, "S", n.key, n.key + off, {})
        self.run(text, params, [{"c": len(matched)}], ["c"])

    def unwind_create(self):
        rows = [{"k": self.fresh_k(), "s": self.rng.choice(gm.STRINGS + [None]),
                 "i": self.rng.choice(gm.INTS + [None])} for _ in range(self.rng.randint(0, 3))]
        text = "UNWIND $rows AS row CREATE (n:B {k: row.k, s: row.s, i: row.i})"
        for row in rows:
            self.model.add_node(row["k"], ["B"], {"s": row["s"], "i": row["i"]})
        self.run(text, {"rows": rows})

    def failing_write(self):
        """A statement that fails part-way changes nothing."""
        if not self.model.nodes:
            return self.create_node()
        k = self.rng.choice(sorted(self.model.nodes))
        with pytest.raises(ZelkQueryError):
            self.db.execute("MATCH (n) SET n.i = 1 / (n.k - $k)", {"k": k})

    OPS = [
        (create_node, 2), (create_rel, 2), (merge_node, 2), (merge_rel, 2), (set_prop, 4),
        (set_map, 2), (set_labels, 2), (remove_props, 2), (delete_rels, 1), (detach_delete, 1),
        (delete_node, 1), (set_rel, 2), (create_from_match, 1), (unwind_create, 1),
        (failing_write, 1),
    ]

    def random_op(self):
        ops, weights = zip(*self.OPS)
        return self.rng.choices(ops, weights)[0]


READ_CHECKS = ["scan", "one_hop", "two_hop", "aggregate", "var_length", "optional", "order"]


@pytest.mark.parametrize("mode", MODES)
def test_writes_match_the_reference(mode):
    failures = []
    for seed in SEEDS:
        db, model = make_db(seed, mode, n_nodes=16, n_rels=24)
        rng = random.Random(f"writes-{seed}")
        writer = Writer(db, model, rng)
        for step in range(WRITE_STEPS):
            op = writer.random_op()
            op(writer)
            assert gm.engine_dump(db) == model.dump(), f"[seed {seed}] after {op.__name__} (step {step})"
            if step % 3 == 2:
                family = rng.choice(READ_CHECKS)
                query = FAMILIES[family](rng, model)
                problem = query.check(db)
                if problem:
                    failures.append(f"[seed {seed} step {step}] {query.text}\n  params: {query.params}\n  {problem}")
    assert not failures, f"{len(failures)} mismatches; first ones:\n" + "\n\n".join(failures[:4])


# ---------------------------------------------------------------------------
# Minimal cases of the faults the differential test found.  Each query runs
# without and with an index; both must give the expected rows.

FAULT_GRAPH = (
    "CREATE (:P {k: 1, v: true, w: ['abc', 'x']}), (:P {k: 2, v: false, w: 'abcd'}), "
    "(:P {k: 3, v: [1, 2], w: [1, 2]}), (:P {k: 4, v: [0], w: 'x'}), (:P {k: 5, v: 1}), "
    "(:P {k: 6, v: 'a'})"
)
FAULT_RELS = (
    "MATCH (a:P {k: 1}), (b:P {k: 2}) CREATE (a)-[:T {k: 1, v: true}]->(b), "
    "(a)-[:T {k: 2, v: false}]->(b), (a)-[:T {k: 3, v: [2]}]->(b)"
)


@pytest.mark.parametrize(
    "index, query, params, expected",
    [
        # A range scan lost Bools and Lists, which the comparison operators order.
        ("CREATE RANGE INDEX FOR (n:P) ON (n.v)", "MATCH (n:P) WHERE n.v >= true RETURN n.k AS k", {}, [1]),
        ("CREATE RANGE INDEX FOR (n:P) ON (n.v)", "MATCH (n:P) WHERE n.v < $b RETURN n.k AS k", {"b": True}, [2]),
        ("CREATE RANGE INDEX FOR (n:P) ON (n.v)", "MATCH (n:P) WHERE n.v > [0, 5] RETURN n.k AS k", {}, [3]),
        ("CREATE RANGE INDEX FOR (n:P) ON (n.v)", "MATCH (n:P) WHERE n.v <= [1] RETURN n.k AS k", {}, [4]),
        ("CREATE RANGE INDEX FOR (n:P) ON (n.v)",
         "MATCH (n:P) WHERE n.v >= false RETURN n.k AS k ORDER BY n.v DESC", {}, [1, 2]),
        ("CREATE RANGE INDEX FOR ()-[r:T]-() ON (r.v)",
         "MATCH ()-[r:T]->() WHERE r.v > false RETURN r.k AS k", {}, [1]),
        ("CREATE RANGE INDEX FOR ()-[r:T]-() ON (r.v)",
         "MATCH ()-[r:T]->() WHERE r.v < [3] RETURN r.k AS k", {}, [3]),
    ],
)
def test_an_index_does_not_change_a_result(index, query, params, expected):
    for with_index in (False, True):
        db = Database()
        if with_index:
            db.execute(index)
        db.execute(FAULT_GRAPH)
        db.execute(FAULT_RELS)
        rows = db.execute(query, params)["rows"]
        got = [r["k"] for r in rows]
        assert (got if "ORDER BY" in query else sorted(got)) == expected, (with_index, query)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (n:P) WHERE n.w CONTAINS 'abc' RETURN n.k AS k", [1, 2]),
        ("MATCH (n:P) WHERE n.w CONTAINS 1 RETURN n.k AS k", [3]),
    ],
)
def test_a_text_index_keeps_list_membership(query, expected):
    for with_index in (False, True):
        db = Database()
        if with_index:
            db.execute("CREATE TEXT INDEX FOR (n:P) ON (n.w)")
        db.execute(FAULT_GRAPH)
        assert sorted(r["k"] for r in db.execute(query)["rows"]) == expected, with_index


# ---------------------------------------------------------------------------
# A graph large enough for the parallel read road (plans of scans, filters and
# projections switch to the worker pool at 20000 input rows).

BIG_NODES = int(os.environ.get("ZELK_DIFF_BIG_NODES", "20500"))
BIG_QUERIES = int(os.environ.get("ZELK_DIFF_BIG_QUERIES", "3"))


def build_big(db, seed, n_nodes):
    rng = random.Random(seed)
    model = gm.Model()
    batches: dict = {}
    for k in range(n_nodes):
        labels = tuple(gm.random_labels(rng))
        props = gm.random_node_props(rng)
        model.add_node(k, labels, props)
        batches.setdefault(labels, []).append(dict(props, k=k))
    fields = ", ".join(f"{key}: r.{key}" for key in ("k",) + gm.NODE_KEYS)
    for labels, rows in batches.items():
        db.execute(f"UNWIND $rows AS r CREATE (n{gm.label_text([[l] for l in labels])} {{{fields}}})",
                   {"rows": rows})
    return model


@pytest.mark.parametrize("mode", ["plain", "range"])
def test_large_reads_match_the_reference(mode):
    db = Database()
    if mode == "range":
        for stmt in RANGE_INDEXES:
            db.execute(stmt)
    model = build_big(db, 99, BIG_NODES)
    failures = []
    for family in ("scan", "project", "distinct", "count", "limit"):
        failures += run_family(db, model, family, 99, BIG_QUERIES)
    assert not failures, f"{len(failures)} mismatches; first ones:\n" + "\n\n".join(f[:3000] for f in failures[:3])


# ---------------------------------------------------------------------------
# Answers that must not depend on the road: values that carry nodes inside
# maps, lists and function answers, the index functions, Int keys above 2^53
# against integral Float keys, and points of mixed SRIDs. Every query runs in
# every index mode and through execute, stream, the LIMIT road (the pull
# pipeline) and a transaction; all must give the same rows, or all the same
# error.

ROAD_GRAPH = [
    "CREATE (a:A {k: 1})-[:T {w: 2, text: 'red fox'}]->(:B {k: 2})",
    "CREATE (:V {k: 'int', v: 9007199254740993}), (:V {k: 'int2', v: 9007199254740992}), "
    "(:V {k: 'flt', v: 9007199254740992.0}), (:V {k: 'neg', v: -9007199254740993}), "
    "(:V {k: 'big', v: 288230376151711745}), (:V {k: 'max', v: 9223372036854775807}), "
    "(:V {k: 'one', v: 1}), (:V {k: 'str', v: '9007199254740992'})",
    "CREATE (:G {k: 'c', p: point({x: 0, y: 0})}), (:G {k: 'w', p: point({longitude: 0, latitude: 0})}), "
    "(:G {k: 'c9', p: point({x: 900, y: 900})})",
    "CREATE (:H {k: 'c', p: point({x: 0, y: 0})}), (:H {k: 'far', p: point({longitude: 100, latitude: 50})})",
    "CREATE (:C {k: 'c', p: point({x: 1, y: 1})}), (:C {k: 'd', p: point({x: 50, y: 50})})",
    "CREATE (:Doc {k: 'd1', text: 'hello world'}), (:Doc {k: 'd2', text: 'other words'})",
    "CREATE (:E {k: 'e1', emb: $e1}), (:E {k: 'e2', emb: $e2})",
]


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


ROAD_PARAMS = {"e1": vec([1.0, 0.0]), "e2": vec([0.0, 1.0])}
SEARCH_INDEXES = [
    "CREATE FULLTEXT INDEX docs FOR (n:Doc) ON EACH [n.text]",
    "CREATE FULLTEXT INDEX rels FOR ()-[r:T]-() ON EACH [r.text]",
    "CREATE VECTOR INDEX embs FOR (n:E) ON (n.emb) OPTIONS {indexConfig: "
    "{`vector.dimensions`: 2, `vector.similarity_function`: 'cosine'}}",
]
ROAD_MODES = {
    "plain": [],
    "equality": ["CREATE INDEX FOR (n:V) ON (n.v)", "CREATE INDEX FOR (n:A) ON (n.k)"],
    "range": ["CREATE RANGE INDEX FOR (n:V) ON (n.v)", "CREATE RANGE INDEX FOR (n:G) ON (n.p)"],
    "point": ["CREATE POINT INDEX FOR (n:G) ON (n.p)", "CREATE POINT INDEX FOR (n:H) ON (n.p)",
              "CREATE POINT INDEX FOR (n:C) ON (n.p)"],
    "text": ["CREATE TEXT INDEX FOR (n:Doc) ON (n.text)", "CREATE TEXT INDEX FOR (n:V) ON (n.k)"],
}
SRID_ERROR = "Cannot compute distance between points with different SRIDs"
BBOX_ERROR = "geo.within_bbox requires the point and bbox corners to share an SRID"


def node_of(k, label):
    return {"kind": "node", "labels": [label], "properties": {"k": k}}


A1, B2 = node_of(1, "A"), node_of(2, "B")
T12 = {"kind": "relationship", "type": "T", "properties": {"w": 2, "text": "red fox"}}

# (query, params, expected rows or the text the error ends with); rows are
# compared without their ids, in order when the query orders them.
ROAD_CASES = [
    # Nodes and relationships carried by other values.
    ("MATCH (n:A) WITH {a: n} AS m RETURN m.a AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) WITH {a: n} AS m RETURN m['a'] AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) WITH {a: {b: [n]}} AS m RETURN m.a.b[0] AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) RETURN {a: n}.a AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) WITH {a: n} AS m RETURN m {.a} AS x", {}, [{"x": {"a": A1}}]),
    ("MATCH (n:A) WITH {a: n} AS m RETURN m {.*, b: 1} AS x", {}, [{"x": {"a": A1, "b": 1}}]),
    ("MATCH (n:A) RETURN [n, 1][0..1] AS x", {}, [{"x": [A1]}]),
    ("MATCH (n:A)-[r]->(m) RETURN CASE WHEN m.k > 1 THEN {r: r} END.r AS x", {}, [{"x": T12}]),
    ("MATCH (n:A) RETURN coalesce(null, {a: n}).a AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) RETURN list.last([1, n]) AS x, list.rest([n, n]) AS y", {}, [{"x": A1, "y": [A1]}]),
    ("MATCH (n:A) RETURN map.values({a: n}) AS x", {}, [{"x": [A1]}]),
    ("MATCH (n:A) RETURN [n] + [1] AS x", {}, [{"x": [A1, 1]}]),
    ("MATCH (n:A) RETURN reduce(acc = n, x IN [] | 1) AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) RETURN collect({a: n})[0].a AS x", {}, [{"x": A1}]),
    ("MATCH (n:A) RETURN [(n)-[t]->(m) | {m: m}][0].m AS x", {}, [{"x": B2}]),
    ("MATCH (n:A) CALL { WITH n RETURN {a: n} AS m } RETURN m.a AS x", {}, [{"x": A1}]),
    ("UNWIND [1] AS i MATCH (n:A) WITH i, {a: n} AS m RETURN m.a AS x", {}, [{"x": A1}]),
    # The index functions answer hydrated entities.
    ("RETURN index.fulltext_nodes('docs', 'world')[0].node AS x", {},
     [{"x": {"kind": "node", "labels": ["Doc"], "properties": {"k": "d1", "text": "hello world"}}}]),
    ("RETURN index.fulltext_relationships('rels', 'fox')[0].relationship AS x", {}, [{"x": T12}]),
    ("RETURN [h IN index.vector_nodes('embs', 1, $q) | h.node.k] AS x", {"q": vec([1.0, 0.0])},
     [{"x": ["e1"]}]),
    ("RETURN index.vector_nodes('embs', 1, $q)[0].node AS x", {"q": vec([1.0, 0.0])},
     [{"x": {"kind": "node", "labels": ["E"], "properties": {"k": "e1", "emb": vec([1.0, 0.0])}}}]),
    ("UNWIND index.fulltext_nodes('docs', 'words') AS h RETURN h.node AS x", {},
     [{"x": {"kind": "node", "labels": ["Doc"], "properties": {"k": "d2", "text": "other words"}}}]),
    # Int keys above 2^53 that an integral Float equals, and the other way.
    ("MATCH (n:V) WHERE n.v = 9007199254740992.0 RETURN n.k AS k ORDER BY k", {},
     [{"k": "flt"}, {"k": "int"}, {"k": "int2"}]),
    ("MATCH (n:V {v: $f}) RETURN n.k AS k ORDER BY k", {"f": 9007199254740992.0},
     [{"k": "flt"}, {"k": "int"}, {"k": "int2"}]),
    ("MATCH (n:V) WHERE n.v IN [9007199254740992.0, 1.0] RETURN n.k AS k ORDER BY k", {},
     [{"k": "flt"}, {"k": "int"}, {"k": "int2"}, {"k": "one"}]),
    ("MATCH (n:V) WHERE n.v = 9007199254740993 RETURN n.k AS k ORDER BY k", {}, [{"k": "flt"}, {"k": "int"}]),
    ("MATCH (n:V) WHERE n.v = -9007199254740992.0 RETURN n.k AS k", {}, [{"k": "neg"}]),
    ("MATCH (n:V) WHERE n.v = 288230376151711744.0 RETURN n.k AS k", {}, [{"k": "big"}]),
    ("MATCH (n:V) WHERE n.v = 9223372036854775807.0 RETURN n.k AS k", {}, [{"k": "max"}]),
    ("MATCH (n:V) WHERE n.v = 1.0 RETURN n.k AS k", {}, [{"k": "one"}]),
    # Points of another SRID reach the predicate, which refuses them.
    ("MATCH (n:G) WHERE geo.distance(n.p, point({x: 0, y: 0})) < 1 RETURN count(*) AS c", {}, SRID_ERROR),
    ("MATCH (n:H) WHERE geo.distance(n.p, point({x: 0, y: 0})) < 1 RETURN n.k AS k", {}, SRID_ERROR),
    ("MATCH (n:H) WHERE geo.distance(n.p, point({longitude: 100, latitude: 50})) < 10 RETURN n.k AS k", {},
     SRID_ERROR),
    ("MATCH (n:G) WHERE geo.within_bbox(n.p, point({x: -1, y: -1}), point({x: 1, y: 1})) RETURN n.k AS k", {},
     BBOX_ERROR),
    ("MATCH (n:C) WHERE geo.within_bbox(n.p, point({x: 0, y: 0}), point({longitude: 2, latitude: 2})) "
     "RETURN n.k AS k", {}, BBOX_ERROR),
    ("MATCH (n:C) WHERE geo.distance(n.p, point({x: 0, y: 0})) < 2 RETURN n.k AS k", {}, [{"k": "c"}]),
    ("MATCH (n:C) WHERE geo.within_bbox(n.p, point({x: 0, y: 0}), point({x: 2, y: 2})) RETURN n.k AS k", {},
     [{"k": "c"}]),
    ("MATCH (n:C) WHERE geo.distance(n.p, point({longitude: 1, latitude: 1})) < 2 RETURN n.k AS k", {},
     SRID_ERROR),
]


def without_ids(value):
    if isinstance(value, list):
        return [without_ids(v) for v in value]
    if isinstance(value, dict):
        return {k: without_ids(v) for k, v in value.items() if k not in ("id", "startId", "endId")}
    return value


def road_db(mode):
    db = Database()
    for stmt in ROAD_MODES[mode]:
        db.execute(stmt)
    for stmt in ROAD_GRAPH:
        db.execute(stmt, ROAD_PARAMS)
    for stmt in SEARCH_INDEXES:
        db.execute(stmt)
    return db


def answers(run):
    try:
        return ("rows", without_ids(run()))
    except ZelkQueryError as error:
        return ("error", str(error))


def roads(db, query, params):
    """The answer of each road: rows without ids, or the error text."""
    limited = query if "ORDER BY" in query or "count(" in query else query + " LIMIT 1000"
    return {
        "execute": answers(lambda: db.execute(query, params)["rows"]),
        "stream": answers(lambda: list(db.stream(query, params))),
        "limit": answers(lambda: db.execute(limited, params)["rows"]),
        "transaction": answers(lambda: db.transaction([{"query": query, "params": params}])[0]["rows"]),
    }


@pytest.mark.parametrize("mode", list(ROAD_MODES))
def test_answers_do_not_depend_on_the_index_or_the_road(mode):
    db = road_db(mode)
    failures = []
    for query, params, expected in ROAD_CASES:
        for road, (kind, got) in roads(db, query, params).items():
            if isinstance(expected, str):
                ok = kind == "error" and got.endswith(expected)
            else:
                ok = kind == "rows" and got == expected
            if not ok:
                failures.append(f"[{mode} / {road}] {query}\n  got {kind}: {got}\n  expected: {expected}")
    assert not failures, f"{len(failures)} mismatches:\n" + "\n".join(failures[:6])


@pytest.mark.parametrize(
    "mode, query, operator",
    [
        ("point", "MATCH (n:G) WHERE geo.distance(n.p, point({x: 0, y: 0})) < 1 RETURN n.k AS k", "PointScan"),
        ("point", "MATCH (n:C) WHERE geo.within_bbox(n.p, point({x: 0, y: 0}), point({x: 2, y: 2})) RETURN n.k AS k",
         "PointScan"),
        ("equality", "MATCH (n:V) WHERE n.v = 9007199254740992.0 RETURN n.k AS k", "PropertyScan"),
    ],
)
def test_the_road_modes_use_their_indexes(mode, query, operator):
    def operators(node):
        yield node["operator"]
        for child in node["children"]:
            yield from operators(child)

    found = list(operators(road_db(mode).explain(query)["tree"]))
    assert any(operator in op for op in found), found
