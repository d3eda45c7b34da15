"""Parameters nested past the first levels are converted level by level on
a heap stack instead of a native frame per level: whatever a value holds,
it converts (or fails) the same way at depth 3 as at depth 40, where the
other road takes it."""

import pytest

from zelk_python import Database, InvalidParamsError


class Shrinks:
    """A point coordinate whose float conversion empties the list holding it."""

    def __init__(self):
        self.victim = None

    def __float__(self):
        self.victim.clear()
        return 1.0


class Grows:
    """A point coordinate whose float conversion adds a key to the dict holding it."""

    def __init__(self):
        self.victim = None

    def __float__(self):
        self.victim["added"] = 1
        return 1.0


def wrap(value, depth):
    # Lists and maps in turn around the value.
    for i in range(depth):
        value = [value] if i % 2 == 0 else {"k": value}
    return value


def unwrap(value, depth):
    for i in reversed(range(depth)):
        value = value[0] if i % 2 == 0 else value["k"]
    return value


def cyclic():
    loop = [1]
    loop.append(loop)
    return loop


def shrinking():
    hook = Shrinks()
    holder = [{"kind": "point", "x": hook, "y": 2}, 5, 6]
    hook.victim = holder
    return holder


def growing():
    hook = Grows()
    holder = {"a": {"kind": "point", "x": hook, "y": 2}, "b": 1}
    hook.victim = holder
    return holder


class Text(str):
    pass


CASES = {
    "scalars": lambda: [None, True, False, 0, -7, 2**63 - 1, 1.5, "", "x", b"ab", bytearray(b"c")],
    "maps": lambda: {"b": 1, "a": {"c": [1, {"d": None}]}, "": []},
    "str subclass key": lambda: {Text("k"): 1},
    "tagged": lambda: [{"kind": "date", "iso": "2024-01-02"}, {"kind": "point", "x": 1, "y": 2},
                       {"kind": "binary", "segments": [b"a", b""]},
                       {"kind": "vector", "dimension": 2, "coordinateType": "INTEGER", "values": [1, 2]},
                       {"kind": "Date", "iso": "x"}, {"kind": 3}],
    "empty": lambda: [[], {}, [[]], [{}]],
    "integer too large": lambda: [1, 2**64],
    "unsupported": lambda: [1, (2, 3)],
    "map key not str": lambda: {"a": 1, 2: 3},
    "bad tagged": lambda: {"kind": "date"},
    "contains itself": cyclic,
    "list shrinks": shrinking,
    "dict grows": growing,
}


def outcome(db, value, depth):
    try:
        got = db.execute("RETURN $v AS v", {"v": wrap(value, depth)})["rows"][0]["v"]
        return ("value", unwrap(got, depth))
    except Exception as e:
        return (type(e).__name__, str(e))


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_value_converts_alike_at_every_depth(case):
    db = Database()
    shallow = outcome(db, CASES[case](), 3)
    deep = outcome(db, CASES[case](), 40)
    assert deep == shallow


def test_the_depth_bound_counts_every_level_on_both_roads():
    db = Database()
    # The empty list inside is a level too.
    for depth in (998, 999):
        assert unwrap(db.execute("RETURN $v AS v", {"v": wrap([], depth)})["rows"][0]["v"], depth) == []
    with pytest.raises(InvalidParamsError, match=r"more than 1000 levels"):
        db.execute("RETURN $v AS v", {"v": wrap([], 1000)})
    # A cycle far down is found as near the top.
    deep_loop = cyclic()
    with pytest.raises(InvalidParamsError, match="contains itself"):
        db.execute("RETURN $v AS v", {"v": wrap(deep_loop, 500)})
