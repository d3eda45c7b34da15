"""A builtin that cannot allocate its result (or its working memory)
refuses the statement as every other shortage does: ZELK_IO "statement ran
out of memory", whichever builtin ran out, on every road; the process lives
on and the refused statement has written nothing. Each result here stays
within the builtins' own bounds (2^24 elements, 1 GiB), so what refuses it
is memory, in a child process under an address-space limit."""

import json

import pytest

import limited_child
from zelk_python import Database

RAN_OUT = "refused ZELK_IO: statement ran out of memory"
# Some 128 MiB above what the child maps: every result below needs more.
ROOM_MIB = 128


def doubled(n):
    """A list of 2^n leaves, sharing its parts."""
    return f"reduce(a = [1], i IN range(1, {n}) | [a, a])"


# Each builtin with a call that cannot be had under the limit (`big`) and
# one that answers (`small`, with its answer).
BUILDERS = [
    ("range", "size(range(1, {n}))", 16_000_000, 10, 10),
    ("list.range", "size(list.range(1, {n}, 1))", 16_000_000, 10, 10),
    ("list.flatten", "size(list.flatten(" + doubled("{n}") + ", 100))", 24, 3, 8),
    ("list.repeat", "size(list.repeat('x', {n}))", 16_000_000, 3, 3),
    ("list.windows", "size(list.windows(range(1, {n}), 3000))", 6000, 3001, 2),
    ("list.combinations", "size(list.combinations(range(1, {n}), 3))", 300, 4, 4),
    ("list.zip", "size(list.zip(range(1, {n}), range(1, {n})))", 8_000_000, 5, 5),
    ("list.sort", "size(list.sort(range({n}, 1, -1)))", 16_000_000, 5, 5),
    ("list.reverse", "size(list.reverse(list.repeat(1, {n})))", 16_000_000, 5, 5),
    ("string.repeat", "size(string.repeat('ab', {n}))", 300_000_000, 3, 6),
    ("string.pad_left", "size(string.pad_left('a', {n}))", 500_000_000, 3, 3),
    ("string.upper", "size(string.upper(string.repeat('a', {n})))", 200_000_000, 3, 3),
    ("string.join", "size(string.join(list.repeat(string.repeat('a', 1000), {n}), ','))", 200_000, 2, 2001),
    ("map.flatten", "size(keys(map.flatten(reduce(a = {{k: 1}}, i IN range(1, {n}) | {{l: a, r: a}}))))",
     23, 3, 8),
    ("json.encode", "size(json.encode(list.repeat(string.repeat('a', 1000), {n})))", 200_000, 2, 2007),
    ("bytes.hex_encode", "size(bytes.hex_encode(bytes.from_string(string.repeat('a', {n}))))", 70_000_000,
     2, 4),
]


def test_each_builder_answers_with_room():
    db = Database()
    for name, call, _, small, answer in BUILDERS:
        rows = db.execute(f"RETURN {call.format(n=small)} AS s")["rows"]
        assert rows == [{"s": answer}], name


@pytest.mark.parametrize("road", ["execute", "stream", "transaction", "profile"])
def test_a_builtin_that_cannot_allocate_refuses_for_want_of_memory(road):
    statements = [(road, f"RETURN {call.format(n=big)} AS s") for _, call, big, _, _ in BUILDERS]
    # A writing statement writes nothing.
    statements += [(road, f"CREATE (:W) RETURN {call.format(n=big)} AS s") for _, call, big, _, _ in BUILDERS[:3]]
    statements += [(road, f"UNWIND [1, 2] AS i CREATE (:W {{v: {BUILDERS[0][1].format(n=BUILDERS[0][2])}}})")]
    results = limited_child.run_child(limited_child.ROADS_CHILD, statements, ROOM_MIB, 0, after=[{"one": 1}])
    for (_, query), r in zip(statements, results):
        assert r["outcome"] == RAN_OUT, (query, r)
        assert r["written"] == 0, (query, r)


def test_on_a_small_stack():
    statements = [("execute", f"RETURN {call.format(n=big)} AS s") for _, call, big, _, _ in BUILDERS[:4]]
    results = limited_child.run_child(limited_child.ROADS_CHILD, statements, ROOM_MIB, 256 * 1024,
                                      after=[{"one": 1}])
    assert [r["outcome"] for r in results] == [RAN_OUT] * len(statements), json.dumps(results)
