"""One escaping rule for the debug text of string literals and values:
EXPLAIN's operator details, the messages that quote a syntax-tree literal
and the messages that quote a runtime value all print a character that
shows nothing (a control, format, separator, unassigned or private-use
character, a blank other than U+0020) or that joins the character before
it as \\u{h}, and every visible character as written."""
import pytest

from zelk_python._native import ZelkQueryError

CASES = [
    ("\u0001", "\\u{1}"),
    ("\u007f", "\\u{7f}"),
    ("\u0085", "\\u{85}"),
    ("\u009f", "\\u{9f}"),
    ("\u00a0", "\\u{a0}"),
    ("\u200b", "\\u{200b}"),
    ("\u202e", "\\u{202e}"),
    ("\u2028", "\\u{2028}"),
    ("\u2029", "\\u{2029}"),
    ("\u0301", "\\u{301}"),
    ("\u3000", "\\u{3000}"),
    ("\ufeff", "\\u{feff}"),
    ("\ue000", "\\u{e000}"),
    ("\u0378", "\\u{378}"),
    ("e\u0301", "e\\u{301}"),
    ("\t\n\"\\", "\\t\\n\\\"\\\\"),
    ("\u00e9", "\u00e9"),
    ("\U0001f600", "\U0001f600"),
    ("a b", "a b"),
    ("it's", "it's"),
    ("\u4e2d\u6587", "\u4e2d\u6587"),
]
IDS = [repr(text) for text, _ in CASES]


def literal(text):
    """`text` as a single-quoted literal of the query language."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") + "'"


def renderings(db, text):
    """The debug text of a literal holding `text` as EXPLAIN shows it and as
    three messages quote it (two from the syntax tree, one from the value)."""
    lit = literal(text)
    plan = db.explain(f"MATCH (n:N) WHERE n.p = {lit} RETURN n")
    out = {"explain": " | ".join(value for op in walk(plan["tree"]) for value in op["details"].values())}
    for name, statement in [
        ("procedure arguments", f"CALL db.index.fulltext.queryNodes('f', 'x' + {lit})"),
        ("index options", f"CREATE INDEX i FOR (n:N) ON (n.p) OPTIONS {{indexConfig: {{x: 'x' + {lit}}}}}"),
        ("runtime value", f"CALL db.index.vector.queryNodes('v', 1, [{lit}])"),
    ]:
        with pytest.raises(ZelkQueryError) as info:
            db.execute(statement)
        out[name] = str(info.value)
    return out


def walk(op):
    yield op
    for child in op["children"]:
        yield from walk(child)


@pytest.mark.parametrize("text, shown", CASES, ids=IDS)
def test_every_rendering_escapes_alike(db, text, shown):
    seen = renderings(db, text)
    assert f'Literal(String("{shown}"))' in seen["explain"], seen
    assert f'rhs: String("{shown}", Span {{' in seen["procedure arguments"], seen
    assert f'rhs: String("{shown}", Span {{' in seen["index options"], seen
    assert seen["runtime value"].endswith(f'got String("{shown}")'), seen
    # Nothing invisible is left raw in any of them.
    for rendering in seen.values():
        assert not any(ch in rendering for ch in text if ch not in shown)


def test_the_messages_keep_their_wording(db):
    seen = renderings(db, "\u0085")
    assert seen["procedure arguments"].startswith(
        "ZELK_INVALID_PARAMS: procedure arguments must be literals or $params; got Binary { lhs: String(\"x\"")
    assert seen["index options"].startswith(
        "ZELK_VALIDATION: OPTIONS values must be literals; encountered non-literal expression: Binary {")
    assert seen["runtime value"] == (
        "ZELK_INVALID_VECTOR: query list elements must be INTEGER or FLOAT; got String(\"\\u{85}\")")


def test_profile_and_explain_show_the_same_details(db):
    db.execute("CREATE (:N {p: 'a\u0085b'})")
    query = "MATCH (n:N) WHERE n.p = 'a\u0085b' AND n.q = 'c\u202ed' RETURN n"
    explained = [op["details"] for op in walk(db.explain(query)["tree"])]
    profiled = [op["details"] for op in walk(db.profile(query)["plan"]["tree"])]
    assert explained == profiled
    text = repr(explained)
    assert "\u0085" not in text and "\u202e" not in text
    assert "a\\\\u{85}b" in text and "c\\\\u{202e}d" in text
