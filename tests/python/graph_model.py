"""A small reference evaluator for the differential test.

The graph is mirrored in plain Python: nodes are keyed by their unique
property `k`, relationships by their unique property `rk`.  Expressions are
small syntax trees that render themselves as query text and evaluate
themselves against the mirror with the engine's value rules: three-valued
logic, the partial order of the comparison operators, equality that joins
Int and Float, the total order of ORDER BY, and the grouping key of
DISTINCT, grouping and UNION.

Values are Python objects: None, bool, int, float, str, list, dict.  A bool is
never a number here, although Python treats it as one, so every rule looks at
the kind first.
"""

from __future__ import annotations

import functools
import math
import random

# ---------------------------------------------------------------------------
# Values


def kind(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, int):
        return "int"
    if isinstance(v, float):
        return "float"
    if isinstance(v, str):
        return "str"
    if isinstance(v, list):
        return "list"
    if isinstance(v, dict):
        return "map"
    raise TypeError(f"no kind for {v!r}")


def is_num(v):
    return kind(v) in ("int", "float")


def truthy(v):
    """Conditions accept every value but Null and false."""
    return v is not None and v is not False


def float_text(f):
    """The shortest text of a float, without exponent and without `.0`."""
    if math.isnan(f):
        return "NaN"
    if math.isinf(f):
        return "inf" if f > 0 else "-inf"
    if f == int(f) and abs(f) < 1e16:
        text = str(int(f))
        return "-0" if text == "0" and math.copysign(1.0, f) < 0 else text
    text = repr(f)
    assert "e" not in text, text
    return text


def own_eq(a, b):
    """Structural equality: same kind, same content (Null equals Null)."""
    ka, kb = kind(a), kind(b)
    if ka != kb:
        return False
    if ka == "list":
        return len(a) == len(b) and all(own_eq(x, y) for x, y in zip(a, b))
    if ka == "map":
        return a.keys() == b.keys() and all(own_eq(a[x], b[x]) for x in a)
    return a == b


def value_eq(a, b):
    """Equality of `=`, IN and simple CASE (Null equals Null here); lists and
    maps element by element under this same equality, so [1] equals [1.0]."""
    if is_num(a) and is_num(b):
        return float(a) == float(b) if kind(a) != kind(b) else a == b
    ka, kb = kind(a), kind(b)
    if ka == kb == "list":
        return len(a) == len(b) and all(value_eq(x, y) for x, y in zip(a, b))
    if ka == kb == "map":
        return a.keys() == b.keys() and all(value_eq(a[x], b[x]) for x in a)
    return own_eq(a, b)


def compare(a, b):
    """The partial order of `<` and friends: -1, 0, 1 or None."""
    if a is None or b is None:
        return None
    ka, kb = kind(a), kind(b)
    if ka == "bool" and kb == "bool":
        return (a > b) - (a < b)
    if is_num(a) and is_num(b):
        if isinstance(a, float) and math.isnan(a) or isinstance(b, float) and math.isnan(b):
            return None
        # Exact comparison: Python compares int and float exactly.
        return (a > b) - (a < b)
    if ka == "str" and kb == "str":
        ea, eb = a.encode(), b.encode()
        return (ea > eb) - (ea < eb)
    if ka == "list" and kb == "list":
        for x, y in zip(a, b):
            c = compare(x, y)
            if c != 0:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    return None


_RANK = {"null": 0, "bool": 1, "int": 2, "float": 2, "str": 3, "list": 13, "map": 14}


def _sequence_cmp(xs, ys, cmp):
    """Item by item, then a proper prefix first."""
    for x, y in zip(xs, ys):
        c = cmp(x, y)
        if c:
            return c
    return (len(xs) > len(ys)) - (len(xs) < len(ys))


def _element_cmp(a, b):
    """Elements of lists and values of maps: a Null after every other value."""
    if a is None or b is None:
        return (a is None) - (b is None)
    return total_cmp(a, b)


def total_cmp(a, b):
    """The total order of ORDER BY, min and max: kinds by rank, lists element
    by element (a proper prefix first), maps by their sorted keys and then
    their values; inside lists and maps a Null orders last."""
    ka, kb = kind(a), kind(b)
    if _RANK[ka] != _RANK[kb]:
        return -1 if _RANK[ka] < _RANK[kb] else 1
    if ka == "null":
        return 0
    if ka == "bool" or is_num(a):
        fa, fb = (float(a), float(b)) if is_num(a) else (a, b)
        return (fa > fb) - (fa < fb)
    if ka == "str":
        ea, eb = a.encode(), b.encode()
        return (ea > eb) - (ea < eb)
    if ka == "list":
        return _sequence_cmp(a, b, _element_cmp)
    if ka == "map":
        keys_a = sorted(a, key=str.encode)
        keys_b = sorted(b, key=str.encode)
        c = _sequence_cmp([k.encode() for k in keys_a], [k.encode() for k in keys_b],
                          lambda x, y: (x > y) - (x < y))
        return c or _sequence_cmp([a[k] for k in keys_a], [b[k] for k in keys_b], _element_cmp)
    raise AssertionError(f"no total order rule for {ka} in the model")


def group_key(v):
    """The grouping and DISTINCT key: numbers by their exact value, so Int 1
    and Float 1.0 (and 0.0 and -0.0) are one key at any depth."""
    k = kind(v)
    if k == "null":
        return (0,)
    if k == "bool":
        return (1, v)
    if k == "int":
        return (2, v)
    if k == "float":
        if math.isfinite(v) and v == int(v) and -2**63 <= v < 2**63:
            return (2, int(v))
        return (3, float_text(v).encode())
    if k == "str":
        return (4, v.encode())
    if k == "list":
        return (6, tuple(group_key(x) for x in v))
    if k == "map":
        return (7, tuple((key.encode(), group_key(v[key])) for key in sorted(v)))
    raise AssertionError(k)


def sort_rows(rows, keys):
    """Sort rows by ORDER BY items (value function, descending flag), stable."""

    def cmp(ra, rb):
        for fn, desc in keys:
            a, b = fn(ra), fn(rb)
            if a is None and b is None:
                c = 0
            elif a is None:
                c = -1 if desc else 1
            elif b is None:
                c = 1 if desc else -1
            else:
                c = total_cmp(a, b)
                if desc:
                    c = -c
            if c:
                return c
        return 0

    return sorted(rows, key=functools.cmp_to_key(cmp))


# ---------------------------------------------------------------------------
# Operators


def op_add(a, b):
    if a is None or b is None:
        return None
    ka, kb = kind(a), kind(b)
    if ka == "int" and kb == "int":
        return a + b
    text_kinds = ("str", "int", "float")
    if (ka == "str" and kb in text_kinds) or (kb == "str" and ka in text_kinds):
        return text_of(a) + text_of(b)
    if ka == "list" and kb == "list":
        return a + b
    if ka == "list":
        return a + [b]
    if kb == "list":
        return [a] + b
    if is_num(a) and is_num(b):
        return float(a) + float(b)
    raise AssertionError(f"the model never adds {ka} and {kb}")


def text_of(v):
    if kind(v) == "float":
        return float_text(v)
    return str(v)


def op_sub(a, b):
    if kind(a) == "int" and kind(b) == "int":
        return a - b
    if is_num(a) and is_num(b):
        return float(a) - float(b)
    return None


def op_mul(a, b):
    if kind(a) == "int" and kind(b) == "int":
        return a * b
    if is_num(a) and is_num(b):
        return float(a) * float(b)
    return None


def op_div(a, b):
    if kind(a) == "int" and kind(b) == "int":
        assert b != 0, "the model never divides an Int by zero"
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b >= 0) else -q
    if is_num(a) and is_num(b):
        return None if float(b) == 0.0 else float(a) / float(b)
    return None


def op_mod(a, b):
    if kind(a) == "int" and kind(b) == "int":
        assert b != 0, "the model never takes an Int modulo zero"
        return int(math.fmod(a, b))
    if is_num(a) and is_num(b):
        return None if float(b) == 0.0 else math.fmod(float(a), float(b))
    return None


def op_eq(a, b):
    return None if a is None or b is None else value_eq(a, b)


def op_ne(a, b):
    return None if a is None or b is None else not value_eq(a, b)


def _ordering(test):
    def op(a, b):
        c = compare(a, b)
        return None if c is None else test(c)

    return op


def op_in(a, b):
    if kind(b) == "list" and not b:
        return False
    if a is None or b is None:
        return None
    if kind(b) != "list":
        return False
    if any(value_eq(a, x) for x in b):
        return True
    return None if any(x is None for x in b) else False


def _text_pred(test):
    def op(a, b):
        if a is None or b is None:
            return None
        if kind(a) == "str" and kind(b) == "str":
            return test(a.encode(), b.encode())
        return False

    return op


def op_contains(a, b):
    if a is None or b is None:
        return None
    if kind(a) == "str" and kind(b) == "str":
        return b.encode() in a.encode()
    if kind(a) == "list":
        return any(value_eq(x, b) for x in a)
    return False


def _tv(v):
    return None if v is None else truthy(v)


def op_and(a, b):
    a, b = _tv(a), _tv(b)
    if a is False or b is False:
        return False
    if a is None or b is None:
        return None
    return True


def op_or(a, b):
    a, b = _tv(a), _tv(b)
    if a is True or b is True:
        return True
    if a is None or b is None:
        return None
    return False


def op_xor(a, b):
    a, b = _tv(a), _tv(b)
    if a is None or b is None:
        return None
    return a != b


BINARY = {
    "+": op_add,
    "-": op_sub,
    "*": op_mul,
    "/": op_div,
    "%": op_mod,
    "=": op_eq,
    "<>": op_ne,
    "<": _ordering(lambda c: c < 0),
    "<=": _ordering(lambda c: c <= 0),
    ">": _ordering(lambda c: c > 0),
    ">=": _ordering(lambda c: c >= 0),
    "IN": op_in,
    "STARTS WITH": _text_pred(lambda a, b: a.startswith(b)),
    "ENDS WITH": _text_pred(lambda a, b: a.endswith(b)),
    "CONTAINS": op_contains,
    "AND": op_and,
    "OR": op_or,
    "XOR": op_xor,
}


# ---------------------------------------------------------------------------
# Expressions


def literal_text(v):
    k = kind(v)
    if k == "null":
        return "null"
    if k == "bool":
        return "true" if v else "false"
    if k == "int":
        return str(v)
    if k == "float":
        text = repr(v)
        assert "e" not in text and ("." in text or "n" in text), text
        return text
    if k == "str":
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if k == "list":
        return "[" + ", ".join(literal_text(x) for x in v) + "]"
    if k == "map":
        return "{" + ", ".join(f"{key}: {literal_text(x)}" for key, x in v.items()) + "}"
    raise AssertionError(k)


class Expr:
    def text(self) -> str:
        raise NotImplementedError

    def ev(self, env):
        raise NotImplementedError

    def __repr__(self):
        return self.text()


class Lit(Expr):
    def __init__(self, value):
        self.value = value

    def text(self):
        return literal_text(self.value)

    def ev(self, env):
        return self.value


class Param(Expr):
    """A parameter; its value travels in `env["$params"]`."""

    def __init__(self, name, value):
        self.name, self.value = name, value

    def text(self):
        return "$" + self.name

    def ev(self, env):
        return self.value


class Var(Expr):
    def __init__(self, name):
        self.name = name

    def text(self):
        return self.name

    def ev(self, env):
        return env[self.name]


class Prop(Expr):
    def __init__(self, var, key):
        self.var, self.key = var, key

    def text(self):
        return f"{self.var}.{self.key}"

    def ev(self, env):
        entity = env[self.var]
        if entity is None:
            return None
        return entity.props.get(self.key)


class Bin(Expr):
    def __init__(self, op, lhs, rhs):
        self.op, self.lhs, self.rhs = op, lhs, rhs

    def text(self):
        return f"({self.lhs.text()} {self.op} {self.rhs.text()})"

    def ev(self, env):
        return BINARY[self.op](self.lhs.ev(env), self.rhs.ev(env))


class Chain(Expr):
    """A chain of comparisons `a < b <= c`: every neighbouring pair compared,
    the results joined with AND, each operand evaluated once."""

    def __init__(self, operands, ops):
        self.operands, self.ops = operands, ops

    def text(self):
        parts = [self.operands[0].text()]
        for op, operand in zip(self.ops, self.operands[1:]):
            parts += [op, operand.text()]
        return "(" + " ".join(parts) + ")"

    def ev(self, env):
        values = [o.ev(env) for o in self.operands]
        result = True
        for i, op in enumerate(self.ops):
            result = op_and(result, BINARY[op](values[i], values[i + 1]))
        return result


class Not(Expr):
    def __init__(self, inner):
        self.inner = inner

    def text(self):
        return f"(NOT {self.inner.text()})"

    def ev(self, env):
        v = self.inner.ev(env)
        return None if v is None else not truthy(v)


class Neg(Expr):
    def __init__(self, inner):
        self.inner = inner

    def text(self):
        return f"(-{self.inner.text()})"

    def ev(self, env):
        v = self.inner.ev(env)
        return -v if is_num(v) else None


class Index(Expr):
    def __init__(self, base, index):
        self.base, self.index = base, index

    def text(self):
        return f"{self.base.text()}[{self.index.text()}]"

    def ev(self, env):
        base, i = self.base.ev(env), self.index.ev(env)
        if kind(base) == "list" and kind(i) == "int":
            if i < 0:
                i += len(base)
            return base[i] if 0 <= i < len(base) else None
        if kind(base) == "map" and kind(i) == "str":
            return base.get(i)
        if isinstance(base, Entity) and kind(i) == "str":
            return base.props.get(i)
        return None


class Slice(Expr):
    def __init__(self, base, lo, hi):
        self.base, self.lo, self.hi = base, lo, hi

    def text(self):
        lo = "" if self.lo is None else self.lo.text()
        hi = "" if self.hi is None else self.hi.text()
        return f"{self.base.text()}[{lo}..{hi}]"

    def ev(self, env):
        base = self.base.ev(env)
        if kind(base) != "list":
            return None
        n = len(base)

        def bound(e, default):
            if e is None:
                return default
            v = e.ev(env)
            if v is None:
                return None
            if kind(v) != "int":
                return default
            return min(max(v + n if v < 0 else v, 0), n)

        lo, hi = bound(self.lo, 0), bound(self.hi, n)
        if lo is None or hi is None:
            return None
        return base[lo:hi] if lo < hi else []


class Reduce(Expr):
    def __init__(self, acc, init, var, source, step):
        self.acc, self.init, self.var, self.source, self.step = acc, init, var, source, step

    def text(self):
        return (f"reduce({self.acc} = {self.init.text()}, {self.var} IN {self.source.text()} | "
                f"{self.step.text()})")

    def ev(self, env):
        acc, items = self.init.ev(env), self.source.ev(env)
        if kind(items) != "list":
            return None
        for item in items:
            inner = dict(env)
            inner[self.acc], inner[self.var] = acc, item
            acc = self.step.ev(inner)
        return acc


class MapProj(Expr):
    """var {.a, .b, key: expr}: a missing property gives a null entry."""

    def __init__(self, var, keys, extra):
        self.var, self.keys, self.extra = var, keys, extra

    def text(self):
        items = [f".{k}" for k in self.keys] + [f"{k}: {e.text()}" for k, e in self.extra]
        return f"{self.var} {{{', '.join(items)}}}"

    def ev(self, env):
        entity = env[self.var]
        out = {k: (None if entity is None else entity.props.get(k)) for k in self.keys}
        for k, e in self.extra:
            out[k] = e.ev(env)
        return out


class IsNull(Expr):
    def __init__(self, inner, negated=False):
        self.inner, self.negated = inner, negated

    def text(self):
        return f"({self.inner.text()} IS {'NOT ' if self.negated else ''}NULL)"

    def ev(self, env):
        return (self.inner.ev(env) is None) != self.negated


class Case(Expr):
    """Generic CASE (input None) or simple CASE over `input`."""

    def __init__(self, alternatives, otherwise=None, input=None):
        self.alternatives, self.otherwise, self.input = alternatives, otherwise, input

    def text(self):
        parts = ["CASE"]
        if self.input is not None:
            parts.append(self.input.text())
        for when, then in self.alternatives:
            parts.append(f"WHEN {when.text()} THEN {then.text()}")
        if self.otherwise is not None:
            parts.append(f"ELSE {self.otherwise.text()}")
        parts.append("END")
        return "(" + " ".join(parts) + ")"

    def ev(self, env):
        if self.input is not None:
            probe = self.input.ev(env)
            for when, then in self.alternatives:
                if value_eq(probe, when.ev(env)):
                    return then.ev(env)
        else:
            for when, then in self.alternatives:
                if truthy(when.ev(env)):
                    return then.ev(env)
        return None if self.otherwise is None else self.otherwise.ev(env)


class ListComp(Expr):
    def __init__(self, var, source, where=None, mapping=None):
        self.var, self.source, self.where, self.mapping = var, source, where, mapping

    def text(self):
        out = f"[{self.var} IN {self.source.text()}"
        if self.where is not None:
            out += f" WHERE {self.where.text()}"
        if self.mapping is not None:
            out += f" | {self.mapping.text()}"
        return out + "]"

    def ev(self, env):
        items = self.source.ev(env)
        if kind(items) != "list":
            return None
        out = []
        for item in items:
            inner = dict(env)
            inner[self.var] = item
            if self.where is not None and not truthy(self.where.ev(inner)):
                continue
            out.append(item if self.mapping is None else self.mapping.ev(inner))
        return out


class ListPred(Expr):
    def __init__(self, quantifier, var, source, pred):
        self.quantifier, self.var, self.source, self.pred = quantifier, var, source, pred

    def text(self):
        return f"{self.quantifier}({self.var} IN {self.source.text()} WHERE {self.pred.text()})"

    def ev(self, env):
        items = self.source.ev(env)
        if items is None:
            return None
        if kind(items) != "list":
            return False
        count = 0
        for item in items:
            inner = dict(env)
            inner[self.var] = item
            count += truthy(self.pred.ev(inner))
        return {
            "any": count > 0,
            "all": count == len(items),
            "none": count == 0,
            "single": count == 1,
        }[self.quantifier]


def _size(v):
    if v is None:
        return None
    if kind(v) in ("list", "str"):
        return len(v)
    raise AssertionError("size() of " + kind(v))


def _coalesce(*vs):
    return next((v for v in vs if v is not None), None)


FUNCTIONS = {"size": _size, "coalesce": _coalesce}


class Func(Expr):
    def __init__(self, name, *args):
        self.name, self.args = name, args

    def text(self):
        return f"{self.name}({', '.join(a.text() for a in self.args)})"

    def ev(self, env):
        return FUNCTIONS[self.name](*(a.ev(env) for a in self.args))


# ---------------------------------------------------------------------------
# The mirrored graph


class Entity:
    __slots__ = ("key", "props", "labels", "type", "src", "dst")

    def __init__(self, key, props, labels=(), type=None, src=None, dst=None):
        self.key, self.props = key, dict(props)
        self.labels, self.type, self.src, self.dst = set(labels), type, src, dst


class Model:
    """Nodes by `k`, relationships by `rk`, in creation order."""

    def __init__(self):
        self.nodes: dict[int, Entity] = {}
        self.rels: dict[int, Entity] = {}

    def add_node(self, k, labels, props):
        props = {key: v for key, v in props.items() if v is not None}
        props["k"] = k
        self.nodes[k] = Entity(k, props, labels=labels)
        return self.nodes[k]

    def add_rel(self, rk, type, src, dst, props):
        props = {key: v for key, v in props.items() if v is not None}
        props["rk"] = rk
        self.rels[rk] = Entity(rk, props, type=type, src=src, dst=dst)
        return self.rels[rk]

    def rels_of(self, k):
        return [r for r in self.rels.values() if r.src == k or r.dst == k]

    def steps(self, k, direction, types):
        """(relationship, neighbour key) pairs from node k: outgoing, incoming,
        or both with self-loops met once."""
        rels = [r for r in self.rels.values() if not types or r.type in types]
        out = []
        if direction in (">", "-"):
            out += [(r, r.dst) for r in rels if r.src == k]
        if direction == "<":
            out += [(r, r.src) for r in rels if r.dst == k]
        if direction == "-":
            out += [(r, r.src) for r in rels if r.dst == k and r.src != k]
        return out

    def walks(self, k, direction, types, lo, hi):
        """Every walk of lo..hi hops from k that uses no relationship twice:
        (relationship list, end key)."""
        results = []
        frontier = [(k, [])]
        for depth in range(1, hi + 1):
            nxt = []
            for node, used in frontier:
                for r, nb in self.steps(node, direction, types):
                    if any(u is r for u in used):
                        continue
                    path = used + [r]
                    if depth >= lo:
                        results.append((path, nb))
                    nxt.append((nb, path))
            frontier = nxt
            if not frontier:
                break
        if lo == 0:
            results.insert(0, ([], k))
        return results

    def dump(self):
        nodes = sorted(
            (k, tuple(sorted(n.labels)), normalize(n.props)) for k, n in self.nodes.items()
        )
        rels = sorted(
            (rk, r.type, r.src, r.dst, normalize(r.props)) for rk, r in self.rels.items()
        )
        return nodes, rels


def labels_match(entity, groups):
    """Label groups: OR inside a group, AND between groups."""
    return all(any(label in entity.labels for label in group) for group in groups)


def label_text(groups):
    return "".join(":" + "|".join(group) for group in groups)


# ---------------------------------------------------------------------------
# Comparing results


def normalize(v):
    """A hashable, kind-tagged form; floats rounded so that summation order
    does not matter."""
    k = kind(v)
    if k == "float":
        if math.isnan(v):
            return ("float", "nan")
        return ("float", float(f"{v:.9g}"))
    if k == "list":
        return ("list", tuple(normalize(x) for x in v))
    if k == "map":
        return ("map", tuple((key, normalize(v[key])) for key in sorted(v)))
    return (k, v)


def normalize_rows(rows, columns):
    return [tuple(normalize(row[c]) for c in columns) for row in rows]


def _sortable(t):
    return repr(t)


def same_rows(actual, expected, columns, ordered):
    a = normalize_rows(actual, columns)
    e = normalize_rows(expected, columns)
    if not ordered:
        a, e = sorted(a, key=_sortable), sorted(e, key=_sortable)
    return a == e


# ---------------------------------------------------------------------------
# Random data

NODE_LABELS = ["A", "B", "C"]
REL_TYPES = ["R", "S"]
INTS = [-3, -1, 0, 1, 2, 3, 5, 8]
FLOATS = [-1.5, 0.0, 0.5, 1.0, 2.0, 2.5, 3.25]
STRINGS = ["", "a", "ab", "abc", "b", "ba", "B", "é", "aé", "bab"]
MIXED = [1, 2, 7, -2, 0.5, 2.5, "a", "2", "b", True, [1, 2]]
GROUPS = ["x", "y", "z"]


def maybe(rng, pool, p_missing=0.25):
    return None if rng.random() < p_missing else rng.choice(pool)


def random_node_props(rng):
    return {
        "i": maybe(rng, INTS),
        "f": maybe(rng, FLOATS),
        "s": maybe(rng, STRINGS),
        "l": None if rng.random() < 0.3 else [rng.choice(INTS) for _ in range(rng.randint(0, 3))],
        "m": maybe(rng, MIXED, 0.3),
        "g": maybe(rng, GROUPS, 0.15),
        "b": maybe(rng, [True, False], 0.4),
    }


def random_rel_props(rng):
    return {"w": maybe(rng, INTS, 0.3), "q": maybe(rng, STRINGS, 0.5)}


def random_labels(rng):
    labels = [label for label in NODE_LABELS if rng.random() < 0.45]
    return labels or [rng.choice(NODE_LABELS)]


def build(db, seed, n_nodes=24, n_rels=48):
    """Fills an empty engine database and returns its mirror."""
    rng = random.Random(seed)
    model = Model()
    for k in range(n_nodes):
        labels = random_labels(rng)
        props = random_node_props(rng)
        create_node(db, model, k, labels, props)
    keys = list(model.nodes)
    for rk in range(n_rels):
        src = rng.choice(keys)
        dst = src if rng.random() < 0.06 else rng.choice(keys)
        create_rel(db, model, rk, rng.choice(REL_TYPES), src, dst, random_rel_props(rng))
    return model


NODE_KEYS = ("i", "f", "s", "l", "m", "g", "b")


def create_node(db, model, k, labels, props):
    fields = ", ".join(f"{key}: ${key}" for key in props)
    db.execute(
        f"CREATE (n{label_text([[label] for label in labels])} {{k: $k, {fields}}})",
        dict(props, k=k),
    )
    return model.add_node(k, labels, props)


def create_rel(db, model, rk, type, src, dst, props):
    fields = ", ".join(f"{key}: ${key}" for key in props)
    db.execute(
        f"MATCH (a {{k: $src}}), (b {{k: $dst}}) CREATE (a)-[:{type} {{rk: $rk, {fields}}}]->(b)",
        dict(props, rk=rk, src=src, dst=dst),
    )
    return model.add_rel(rk, type, src, dst, props)


def engine_dump(db):
    nodes = db.execute("MATCH (n) RETURN n.k AS k, labels(n) AS labels, properties(n) AS props")
    rels = db.execute(
        "MATCH (a)-[r]->(b) RETURN r.rk AS rk, type(r) AS t, a.k AS src, b.k AS dst, "
        "properties(r) AS props"
    )
    return (
        sorted((r["k"], tuple(sorted(r["labels"])), normalize(r["props"])) for r in nodes["rows"]),
        sorted(
            (r["rk"], r["t"], r["src"], r["dst"], normalize(r["props"])) for r in rels["rows"]
        ),
    )


def own_eq_prop(stored, expected):
    """How a pattern's property map matches a stored property: Int and Float
    by value, lists element by element, a missing property never."""
    if stored is None or expected is None:
        return False
    if kind(stored) == "list" and kind(expected) == "list":
        return len(stored) == len(expected) and all(
            own_eq_prop(s, e) for s, e in zip(stored, expected)
        )
    return value_eq(stored, expected)
