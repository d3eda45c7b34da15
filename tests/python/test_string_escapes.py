"""Escapes in string literals: every escape of the language decodes, in
single and double quotes, on every road; any other escape is refused with a
syntax error at the escape, and nothing is written; a parameter's text is
never decoded."""

from __future__ import annotations

import pytest

from conftest import one, road_errors, roads

# (as written between the quotes, decoded)
ESCAPES = [
    (r"\\", "\\"),
    (r"\'", "'"),
    (r"\"", '"'),
    (r"\b", "\b"),
    (r"\f", "\f"),
    (r"\n", "\n"),
    (r"\r", "\r"),
    (r"\t", "\t"),
    (r"\u0041", "A"),
    (r"Ren\u00e9e", "Renée"),
    (r"\u00E9", "é"),
    (r"\u20ac", "€"),
    (r"\u0000", "\x00"),
    (r"\U0001F600", "\U0001F600"),
    (r"\U0010FFFF", "\U0010FFFF"),
    (r"\`", "`"),
    (r"a\`b", "a`b"),
    (r"\`\`\\`", "``\\`"),
    # A high surrogate right before a low one is one character, as UTF-16
    # writes it, in either form of the escape.
    (r"\uD83D\uDE00", "\U0001F600"),
    (r"\ud83d\ude00", "\U0001F600"),
    (r"\uD800\uDC00", "\U00010000"),
    (r"\uDBFF\uDFFF", "\U0010FFFF"),
    (r"\U0000D83D\U0000DE00", "\U0001F600"),
    (r"\uD83D\U0000DE00", "\U0001F600"),
    (r"a\uD83D\uDE00b\uD83D\uDE01", "a\U0001F600b\U0001F601"),
    (r"\uD7FF\uE000", "\uD7FF\uE000"),
    (r"^\\d+$", r"^\d+$"),
    (r"a\\\\b", r"a\\b"),
]


@pytest.mark.parametrize("quote", ["'", '"'])
@pytest.mark.parametrize("written, decoded", ESCAPES)
def test_every_escape_decodes_in_both_quotes(db, quote, written, decoded):
    query = f"RETURN {quote}{written}{quote} AS s, size({quote}{written}{quote}) AS n"
    assert roads(db, query)["rows"] == [{"s": decoded, "n": len(decoded)}]


def test_a_decoded_literal_finds_what_a_parameter_stored(db):
    db.execute("CREATE (:P {name: $n})", {"n": "Renée"})
    assert one(db, r"MATCH (p:P) WHERE p.name = 'Ren\u00e9e' RETURN count(p) AS c") == 1
    assert one(db, r"MATCH (p:P {name: 'Ren\u00e9e'}) RETURN count(p) AS c") == 1
    # A doubled backslash is how a regular expression writes its own escapes.
    assert one(db, r"RETURN '123' =~ '^\\d+$' AS m") is True
    assert one(db, r"RETURN 'abc' =~ '^\\d+$' AS m") is False


@pytest.mark.parametrize("text", [r"\d", r"\u00e9", r"\q", "\\", r"a\\b", r"\U0001F600", "'\"", r"\'"])
def test_a_parameter_text_passes_unchanged(db, text):
    assert roads(db, "RETURN $s AS s, size($s) AS n", {"s": text})["rows"] == [{"s": text, "n": len(text)}]
    db.execute("CREATE (:T {s: $s})", {"s": text})
    assert one(db, "MATCH (t:T) WHERE t.s = $s RETURN t.s AS s", {"s": text}) == text


HINT = " (a backslash is written \\\\)"
U4 = ": \\u takes 4 hexadecimal digits"
U8 = ": \\U takes 8 hexadecimal digits"

# (written between the quotes, the escape as the message shows it and the
# rest of the message); the literal starts at offset 7 ("RETURN ").
BAD = [
    (r"\d", r"\d" + HINT),
    (r"^\d+$", r"\d" + HINT),
    (r"\q", r"\q" + HINT),
    (r"\x41", r"\x" + HINT),
    (r"\0", r"\0" + HINT),
    (r"\/", r"\/" + HINT),
    (r"\a", r"\a" + HINT),
    (r"\v", r"\v" + HINT),
    (r"\s", r"\s" + HINT),
    ("\\é", "\\é" + HINT),
    (r"\u", r"\u" + U4),
    (r"\u00e", r"\u00e" + U4),
    (r"\u00g9", r"\u00g" + U4),
    (r"\U0001F60", r"\U0001F60" + U8),
    # A surrogate that is not the high half right before the low one.
    (r"\uD83D", r"\uD83D: a surrogate is not a character"),
    (r"\uD83Dx", r"\uD83D: a surrogate is not a character"),
    (r"\uD83D \uDE00", r"\uD83D: a surrogate is not a character"),
    (r"\uD83D\uD83D", r"\uD83D: a surrogate is not a character"),
    (r"\uD83D\u0041", r"\uD83D: a surrogate is not a character"),
    (r"\uD83D\\uDE00", r"\uD83D: a surrogate is not a character"),
    (r"\uD83D\uDE0", r"\uD83D: a surrogate is not a character"),
    (r"\uDE00", r"\uDE00: a surrogate is not a character"),
    (r"\uDE00\uD83D", r"\uDE00: a surrogate is not a character"),
    (r"\uDFFF", r"\uDFFF: a surrogate is not a character"),
    (r"\U0000DE00", r"\U0000DE00: a surrogate is not a character"),
    (r"\U0000D83D\U0000D83D", r"\U0000D83D: a surrogate is not a character"),
    (r"\U00110000", r"\U00110000: past the last code point U+10FFFF"),
]


@pytest.mark.parametrize("quote", ["'", '"'])
@pytest.mark.parametrize("written, message", BAD)
def test_any_other_escape_is_refused_where_it_stands(db, quote, written, message):
    query = f"RETURN {quote}{written}{quote} AS s"
    at = 7 + 1 + written.encode().index(b"\\")
    end = at + len(message.split(":")[0].split(" (")[0].encode())
    expected = f"ZELK_PARSE: parse error at {at}..{end}: invalid escape sequence {message}"
    assert road_errors(db, query, plans=True) == [expected] * 5


def test_a_refused_escape_writes_nothing(db):
    db.execute("CREATE (:P {name: 'a'})")
    texts = road_errors(db, r"MATCH (p:P) SET p.name = 'x\d' CREATE (:Q {v: '\w'})")
    assert texts == [f"ZELK_PARSE: parse error at 27..29: invalid escape sequence \\d{HINT}"] * 3
    assert one(db, "MATCH (p:P) RETURN p.name AS n") == "a"
    assert one(db, "MATCH (q:Q) RETURN count(q) AS c") == 0


def test_an_escaped_backquote_is_stored_and_matched_as_a_backquote(db):
    db.execute(r'''CREATE (:P {name: 'it\`s', `n\`: "\`"})''')
    assert one(db, "MATCH (p:P) RETURN p.name AS n") == "it`s"
    # In a backquoted name a backslash is itself: the name here is n\.
    assert roads(db, r"MATCH (p:P {name: 'it\`s'}) RETURN p.name AS n, p.`n\` AS v")["rows"] == [
        {"n": "it`s", "v": "`"}]
    assert one(db, r'RETURN "it\`s" = $s AS same', {"s": "it`s"}) is True
    assert one(db, "RETURN '\\uD83D\\uDE00' = $s AS same", {"s": "\U0001F600"}) is True
