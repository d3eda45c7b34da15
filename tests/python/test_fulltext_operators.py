"""Full-text query operators on every road: the procedures and the index
functions, nodes and relationships, execute, stream and a transaction."""

import re

import pytest

from conftest import road_errors, roads
from zelk_python import Database

DOCS = ["the quick brown fox", "fox trot, brown bear", "lazy dog"]

HOLDS = ("; a full-text query holds words (all must match), prefixes (`graph*`), `OR`, `AND`, `NOT`, "
         "a leading `-` (must not match) or `+` (must match), and parentheses")


def indexed(docs):
    """A database whose texts `docs` each stand on a node and on a
    relationship, under the full-text indexes docs and links."""
    db = Database()
    db.execute("CREATE FULLTEXT INDEX docs FOR (d:Doc) ON EACH [d.text]")
    db.execute("CREATE FULLTEXT INDEX links FOR ()-[r:LINK]-() ON EACH [r.text]")
    db.execute("UNWIND $docs AS t CREATE (:Doc {text: t})-[:LINK {text: t}]->(:End)", {"docs": docs})
    return db


@pytest.fixture(scope="module")
def db():
    db = indexed(DOCS)
    yield db
    db.close()


def reads(query):
    """The statements that search `query` for nodes and for relationships,
    through a procedure and through a function: each returns the matched
    texts with their scores, best first."""
    return [
        "CALL db.index.fulltext.queryNodes('docs', $q) YIELD node, score "
        "RETURN node.text AS text, score ORDER BY score DESC, text",
        "CALL db.index.fulltext.queryRelationships('links', $q) YIELD relationship, score "
        "RETURN relationship.text AS text, score ORDER BY score DESC, text",
        "UNWIND index.fulltext_nodes('docs', $q) AS hit "
        "RETURN hit.node.text AS text, hit.score AS score ORDER BY score DESC, text",
        "UNWIND index.fulltext_relationships('links', $q) AS hit "
        "RETURN hit.relationship.text AS text, hit.score AS score ORDER BY score DESC, text",
    ]


QUICK, TROT, LAZY = DOCS

NO_WORD_STAR = ("holds no word: a `*` makes a prefix of the word it ends (`graph*`) and matches nothing alone; to "
                "list what the index covers, match its labels or relationship types instead")


@pytest.mark.parametrize(
    "query, want",
    [
        ("fox", [(QUICK, 1.0), (TROT, 1.0)]),
        ("brown fox", [(QUICK, 2.0), (TROT, 2.0)]),
        ("fox OR dog", [(QUICK, 1.0), (TROT, 1.0), (LAZY, 1.0)]),
        ("fox || dog", [(QUICK, 1.0), (TROT, 1.0), (LAZY, 1.0)]),
        ("fox or dog", []),
        ("brown AND bear", [(TROT, 2.0)]),
        ("brown && bear", [(TROT, 2.0)]),
        ("quick AND fox OR lazy", [(QUICK, 2.0), (LAZY, 1.0)]),
        ("fox -bear", [(QUICK, 1.0)]),
        ("fox NOT bear", [(QUICK, 1.0)]),
        ("fox !bear", [(QUICK, 1.0)]),
        ("fox -bea*", [(QUICK, 1.0)]),
        ("+fox +bear", [(TROT, 2.0)]),
        ("(fox OR dog) -(bear OR lazy)", [(QUICK, 1.0)]),
        ("brown (quick OR trot)", [(QUICK, 2.0), (TROT, 2.0)]),
        ("fox - bear", [(QUICK, 1.0)]),
    ],
)
def test_operators_match_as_written(db, query, want):
    for statement in reads(query):
        rows = roads(db, statement, {"q": query})["rows"]
        assert [(r["text"], r["score"]) for r in rows] == sorted(want, key=lambda hit: (-hit[1], hit[0])), statement


@pytest.mark.parametrize(
    "query, message",
    [
        ('"brown fox"', "cannot match the phrase `\"brown fox\"`: the index keeps no word positions; to find "
                        "what holds all its words, write them without quotes: `brown fox`"),
        ("fox OR", "has `OR` without a term on each side"),
        ("AND fox", "has `AND` without a term on each side"),
        ("fox NOT", "has `NOT` without a term after it"),
        ("NOT", "has `NOT` without a term after it"),
        ("+", "has `+` without a term after it"),
        ("-", "has `-` without a term after it"),
        ("!", "has `!` without a term after it"),
        ("fox -", "has `-` without a term after it"),
        ("fox +", "has `+` without a term after it"),
        ("fox !", "has `!` without a term after it"),
        ("fox - OR dog", "has `-` without a term after it"),
        ("(fox +) dog", "has `+` without a term after it"),
        ("-bear", "excludes terms but requires none: beside `-word` or `NOT word` give a word that must match"),
        ("(fox", "has an unmatched `(`"),
        ("fox)", "has an unmatched `)`"),
        # No word at all: it would match nothing, whatever the index holds.
        ("", "holds no word"),
        (" \u3000", "holds no word"),
        ("!!!", "holds no word"),
        ("&&& ,", "holds no word"),
        ("*", NO_WORD_STAR),
        ("**", NO_WORD_STAR),
        ("-*", NO_WORD_STAR),
        ("\\*", NO_WORD_STAR),
        ('"*"', "cannot match the phrase `\"*\"`: the index keeps no word positions; it holds no word"),
        ("\t\n", "holds no word"),
        ("||", "has `||` without a term on each side"),
        ("- + !", "has `!` without a term after it"),
        ("()", "has parentheses without a term inside"),
        ("(*)", "has parentheses without a term inside"),
        ('""', "cannot match the phrase `\"\"`: the index keeps no word positions; it holds no word"),
        ("?", "cannot match `?`, which stands for any one character: the index matches whole words, and "
              "prefixes written with `*` at their end; leave it out: it holds no word"),
    ],
)
def test_queries_the_index_cannot_answer_are_refused(db, query, message):
    text = "ZELK_VALIDATION: full-text query " + message + HOLDS
    for statement in reads(query):
        assert road_errors(db, statement, {"q": query}) == [text] * 3, statement
    # Refused by its form, not by what the index holds.
    for statement in ("CALL db.index.fulltext.queryNodes('nope', $q) YIELD node RETURN node",
                      "RETURN index.fulltext_nodes('nope', $q) AS h"):
        assert road_errors(db, statement, {"q": query}) == [text] * 3, statement


FRUIT = ["apple banana", "banana split", "cherry pie", "apple cherry", "apple pie"]
APPLE_BANANA, SPLIT, CHERRY_PIE, APPLE_CHERRY, APPLE_PIE = FRUIT


@pytest.fixture(scope="module")
def fruit():
    db = indexed(FRUIT)
    yield db
    db.close()


# An exclusion (-x, !x, NOT x) takes its entities out of the whole group it
# stands in, and a requirement (+x) holds for the whole group, wherever they
# stand in it: the front, the middle or the end, beside AND or OR. A group
# is the whole query or what a pair of parentheses holds.
@pytest.mark.parametrize(
    "query, want",
    [
        ("banana OR cherry -apple", [SPLIT, CHERRY_PIE]),
        ("-apple banana OR cherry", [SPLIT, CHERRY_PIE]),
        ("banana -apple OR cherry", [SPLIT, CHERRY_PIE]),
        ("banana OR -apple cherry", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry !apple", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry NOT apple", [SPLIT, CHERRY_PIE]),
        ("NOT apple banana OR cherry", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry AND NOT apple", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry - apple", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry OR -apple", [SPLIT, CHERRY_PIE]),
        ("banana OR -apple", [SPLIT]),
        ("banana OR cherry -apple -split", [CHERRY_PIE]),
        ("banana OR cherry -(apple OR split)", [CHERRY_PIE]),
        ("banana OR cherry -app*", [SPLIT, CHERRY_PIE]),
        ("ban* OR che* -apple", [SPLIT, CHERRY_PIE]),
        ("banana OR cherry +apple", [APPLE_BANANA, APPLE_CHERRY]),
        ("+apple banana OR cherry", [APPLE_BANANA, APPLE_CHERRY]),
        ("banana +apple OR cherry", [APPLE_BANANA, APPLE_CHERRY]),
        ("banana OR + apple cherry", [APPLE_BANANA, APPLE_CHERRY]),
        ("banana OR +apple", [APPLE_BANANA]),
        ("+apple -banana", [APPLE_CHERRY, APPLE_PIE]),
        ("-banana +apple OR pie", [APPLE_PIE]),
        ("banana OR cherry +apple -pie", [APPLE_BANANA, APPLE_CHERRY]),
        ("pie OR split +(apple OR banana)", [SPLIT, APPLE_PIE]),
        # A group keeps its exclusions and requirements to itself.
        ("(banana -apple) OR cherry", [SPLIT, CHERRY_PIE, APPLE_CHERRY]),
        ("cherry OR (banana -apple)", [SPLIT, CHERRY_PIE, APPLE_CHERRY]),
        ("(banana OR cherry -apple) OR pie", [SPLIT, CHERRY_PIE, APPLE_PIE]),
        ("((banana OR cherry) -apple) OR apple pie", [SPLIT, CHERRY_PIE, APPLE_PIE]),
        ("(banana OR cherry +apple) OR split", [APPLE_BANANA, SPLIT, APPLE_CHERRY]),
        ("(banana OR (cherry -pie)) -banana", [APPLE_CHERRY]),
        ("((banana OR cherry) -apple) -split", [CHERRY_PIE]),
    ],
)
def test_exclusions_and_requirements_hold_for_their_whole_group(fruit, query, want):
    for statement in reads(query):
        rows = roads(fruit, statement, {"q": query})["rows"]
        assert sorted(r["text"] for r in rows) == sorted(want), (query, statement)
        # The LIMIT road cuts the same ranking.
        limited = fruit.execute(statement + " LIMIT 1", {"q": query})["rows"]
        assert limited == rows[:1], (query, statement)


def test_plain_words_score_as_before_beside_a_group_wide_exclusion(fruit):
    rows = roads(fruit, reads("banana OR apple cherry -split")[0], {"q": "banana OR apple cherry -split"})["rows"]
    assert [(r["text"], r["score"]) for r in rows] == [(APPLE_CHERRY, 2.0), (APPLE_BANANA, 1.0)]


CREME = ["crème brûlée", "crème only"]
BLANKS = [" ", "\t", "\u0085", "\u00a0", "\u2003", "\u3000", "\u202f", "\u00a0 \u3000"]


@pytest.fixture(scope="module")
def creme():
    db = indexed(CREME)
    yield db
    db.close()


# Text pasted from documents carries no-break, em and ideographic spaces: any
# Unicode blank separates words and operators as a space does, so an
# operator after one keeps its meaning instead of being read as a word.
@pytest.mark.parametrize("blank", BLANKS, ids=[f"U+{ord(b[0]):04X}{'+' if len(b) > 1 else ''}" for b in BLANKS])
@pytest.mark.parametrize(
    "words, want",
    [
        (["crème", "-brûlée"], ["crème only"]),
        (["crème", "NOT", "brûlée"], ["crème only"]),
        (["crème", "!brûlée"], ["crème only"]),
        (["crème", "-", "brûlée"], ["crème only"]),
        (["only", "OR", "brûlée"], CREME),
        (["only", "||", "brûlée"], CREME),
        (["crème", "+brûlée"], ["crème brûlée"]),
        (["crème", "AND", "brûl*"], ["crème brûlée"]),
        (["(only", "OR", "brûlée)", "-only"], ["crème brûlée"]),
    ],
)
def test_operators_after_any_unicode_blank_mean_what_they_mean_after_a_space(creme, blank, words, want):
    query = blank.join(words)
    for statement in reads(query):
        rows = roads(creme, statement, {"q": query})["rows"]
        assert sorted(r["text"] for r in rows) == sorted(want), (query, statement)


# A blank that is not White_Space (a zero-width space) joins nothing: the
# operator word stays inside the word and is analysed as text.
def test_a_zero_width_space_is_no_blank(creme):
    rows = roads(creme, reads("only\u200bOR\u200bbrûlée")[0], {"q": "only\u200bOR\u200bbrûlée"})["rows"]
    assert rows == []


# The syntax of other full-text engines that this index cannot answer is
# refused, saying so, instead of being read as separators that silently
# match something else; each is refused wherever it stands in a query, and
# each refusal names what it found as it is and how to search the text
# itself: its words, written apart.
def field(word, words):
    return (f"has a `:` after a word (`{word}`), which names a field in other query syntaxes: this index has no "
            f"fields, it searches every property it covers; to search the text itself, write `{words}`")


def one_character(word, words):
    return (f"cannot match `?` (in `{word}`), which stands for any one character: the index matches whole words, "
            f"and prefixes written with `*` at their end; to search the text itself, write `{words}`")


def inside(word, words):
    return (f"cannot match a `*` that does not end a word (`{word}`): only a `*` at the end of a word matches, "
            f"as a prefix; to search the text itself, write `{words}`")


@pytest.mark.parametrize(
    "query, message",
    [
        ("graph^2", "cannot weigh a word (`graph^2`): every word counts alike; to search the text itself, "
                    "write `graph 2`"),
        ("graph ^2", "cannot weigh a word (`^2`): every word counts alike; to search the text itself, write `2`"),
        ("bread OR -graph^0.5", "cannot weigh a word (`-graph^0.5`): every word counts alike; to search the text "
                                "itself, write `-(graph 0 5)`"),
        ("title:graph", field("title:graph", "title graph")),
        ("bread (title: graph)", field("title:", "title")),
        ("10:30", field("10:30", "10 30")),
        ("meet at 10:30", field("10:30", "10 30")),
        ("http://x.org", field("http://x.org", "http x org")),
        ("+https://x.org/Graph?id=7", field("+https://x.org/Graph?id=7", "+(https x org Graph id 7)")),
        ("gr?ph", one_character("gr?ph", "gr ph")),
        ("graph?", one_character("graph?", "graph")),
        ("what is a graph?", one_character("graph?", "graph")),
        ("?raph", one_character("?raph", "raph")),
        ("-graph?", one_character("-graph?", "-graph")),
        ("graph ?", "cannot match `?`, which stands for any one character: the index matches whole words, and "
                    "prefixes written with `*` at their end; leave it out: it holds no word"),
        ("gr*ph", inside("gr*ph", "gr ph")),
        ("+*raph", inside("+*raph", "+raph")),
        ("graph~", "cannot match a word fuzzily (`graph~`): a word matches as written, or as a prefix; to search "
                   "the text itself, write `graph`"),
        ("grahp~2 bread", "cannot match a word fuzzily (`grahp~2`): a word matches as written, or as a prefix; to "
                          "search the text itself, write `grahp 2`"),
        ("bread\u00a0OR\u3000grahp~", "cannot match a word fuzzily (`grahp~`): a word matches as written, "
                                      "or as a prefix; to search the text itself, write `grahp`"),
    ],
)
def test_syntax_the_index_cannot_answer_is_refused_saying_so(db, query, message):
    text = "ZELK_VALIDATION: full-text query " + message + HOLDS
    for statement in reads(query):
        assert road_errors(db, statement, {"q": query}) == [text] * 3, statement


# What a refusal says to write finds the text that was asked for: a
# question, a time, an address, a phrase, text with punctuation inside
# words, on every road and through every search.
@pytest.mark.parametrize(
    "text, query",
    [
        ("What is a graph? A set of nodes.", "what is a graph?"),
        ("The train leaves at 10:30 sharp", "10:30"),
        ("see http://x.org/docs for more", "http://x.org"),
        ("see HTTPS://X.org/Graph?id=7 now", "+https://x.org/Graph?id=7"),
        ("a title:graph heading", "title:graph"),
        ("the quick brown fox", '"quick brown"'),
        ("raise it to graph^2", "graph^2"),
        ("Crème:Brûlée OR:AND", "Crème:Brûlée OR:AND"),
    ],
)
def test_searching_as_a_refusal_says_finds_the_text(text, query):
    db = indexed([text, "something else entirely"])
    try:
        refusal = road_errors(db, reads(query)[0], {"q": query})[0]
        suggested = refusal.split("`")
        # The text to write is the backquoted piece after "write ... ".
        at = max(i for i, piece in enumerate(suggested) if piece.rstrip().endswith(("write", "quotes:")))
        written = suggested[at + 1]
        for statement in reads(written):
            rows = roads(db, statement, {"q": written})["rows"]
            assert [r["text"] for r in rows] == [text], (written, statement)
    finally:
        db.close()


# Punctuation the refusals could catch but that carries no such meaning
# still reads as a separator: a prefix star, a colon or star after no word,
# hyphens and apostrophes inside words.
@pytest.mark.parametrize(
    "query, want",
    [
        ("bro*", [(QUICK, 1.0), (TROT, 1.0)]),
        ("fox* -bea*", [(QUICK, 1.0)]),
        ("fox :-", [(QUICK, 1.0), (TROT, 1.0)]),
        ("fox * !!!", [(QUICK, 1.0), (TROT, 1.0)]),
        ("** bro* *", [(QUICK, 1.0), (TROT, 1.0)]),
        ("fox\\*", [(QUICK, 1.0), (TROT, 1.0)]),
        ("fox*", [(QUICK, 1.0), (TROT, 1.0)]),
        ("b*", [(TROT, 2.0), (QUICK, 1.0)]),
        ("fox's", []),
        ("trot, fox", [(TROT, 2.0)]),
    ],
)
def test_punctuation_without_such_meaning_still_separates(db, query, want):
    for statement in reads(query):
        rows = roads(db, statement, {"q": query})["rows"]
        assert [(r["text"], r["score"]) for r in rows] == sorted(want, key=lambda hit: (-hit[1], hit[0])), statement


# A query with no word is refused on every entry that takes a query: a
# writing statement's procedure call and function too, and the standalone
# procedure call that execute runs; its neighbours with a word answer there.
@pytest.mark.parametrize("query, message", [("*", NO_WORD_STAR), ("!!!", "holds no word")])
def test_a_query_without_a_word_is_refused_on_every_entry(query, message):
    db = indexed(DOCS)
    try:
        writes = [
            "CALL db.index.fulltext.queryNodes('docs', $q) YIELD node SET node.seen = true RETURN count(*) AS c",
            "UNWIND index.fulltext_relationships('links', $q) AS h WITH h.relationship AS r SET r.seen = true "
            "RETURN count(*) AS c",
        ]
        for statement in writes:
            assert road_errors(db, statement, {"q": query}) == ["ZELK_VALIDATION: full-text query " + message + HOLDS] * 3
            assert roads(db, statement, {"q": "fox*"})["rows"] == [{"c": 2}]
        standalone = "CALL db.index.fulltext.queryNodes('docs', $q)"
        with pytest.raises(Exception, match=r"^ZELK_\w+: full-text query " + re.escape(message + HOLDS) + "$"):
            db.execute(standalone, {"q": query})
        assert len(db.execute(standalone, {"q": "fox*"})["rows"]) == 2
        assert db.execute("MATCH (n) WHERE n.seen RETURN count(n) AS c")["rows"] == [{"c": 2}]
    finally:
        db.close()
