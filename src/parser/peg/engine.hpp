// The state of one parse and the primitives the grammar rules are written
// with. Internal to the parser library: only the grammar sources and the
// parse entry include it.
//
// Rules are plain functions `bool rule(Parser&)`. A rule either succeeds,
// having moved `pos` past what it matched and appended its node (or, for a
// silent rule, its children's nodes) to the pending list, or fails having
// changed nothing. The helpers below keep that contract: `rule`, `opt`,
// `star`, `plus`, `group`, `choice` and the look-aheads restore the position
// and the pending nodes on failure.
//
// Rule kinds and modes. A normal rule keeps the caller's mode; an atomic rule
// runs its definition in atomic mode (no implicit whitespace, no nodes made
// and no attempts recorded inside it); a compound rule runs in compound mode
// (no implicit whitespace, nodes made); a non-atomic rule runs in non-atomic
// mode. A rule makes a node only when its caller's mode is not atomic and no
// look-ahead is active.
//
// Implicit whitespace: `skip()` consumes blanks, tabs, CR, LF, block and line
// comments, only in non-atomic mode. Rule bodies call it between the elements
// of a sequence; `star` calls it before every repetition after the first and
// gives it back when that repetition fails.
//
// Farthest-failure tracking (only when `tracking` is set; the result of a
// parse never depends on it, so a parse runs first without it and only a
// failed parse runs again with it to build the error report): attempt_pos is
// the farthest position at which a rule failed, pos_att the rules expected
// there and neg_att the rules found there inside a negative look-ahead.
//
// The report needs the rules recorded there only as sets, but a failing rule
// asks how many attempts were recorded inside it at its own position (one
// stands for the rule; none or several give way to it). So the lists keep
// each rule once, and attempt_count counts the attempts as recorded, repeats
// included, for that question alone. A replayed rule adds its recorded
// attempts at once; only whether they were none, one or several can change
// an answer, so it adds at most two. Both lists and the count then grow
// linearly with the text whatever the nesting, where keeping every repeat
// doubles them per level of an unclosed bracket that the grammar reads
// twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "parser/peg/parse_tree.hpp"
#include "parser/peg/rule.hpp"

namespace zelk::parser::peg {

enum class Mode : std::uint8_t { NonAtomic, Atomic, Compound };
enum class Lookahead : std::uint8_t { None, Positive, Negative };
// The mode a rule runs its definition in: its caller's (Normal) or its own.
enum class Kind : std::uint8_t { Normal, Atomic, Compound, NonAtomic };

// The rules whose results are remembered per position, because the grammar
// reads their text again from the same position through another alternative
// (a cast attempt before a parenthesized expression, a slice before an
// index, a list predicate before a call, the three forms of a single-part
// query); without it such re-reading doubles the work per nesting level.
enum class MemoSlot : std::uint8_t { Expression, Atom, ReadingClause, UpdatingClause, CallSubquery };
inline constexpr std::uint8_t kMemoSlots = 5;

// What may follow the expression being read at its own level (outside any
// bracket inside it): the bar of the comprehension or reduce holding it.
// There a label test's `| name` is another label only where the name ends
// the label test (see grammar `label_predicate`); any other bar is the
// form's own. `BarOrClose`: the form may end right after the expression
// (a list comprehension's list and filter); `Bar`: its bar must come (a
// pattern comprehension's filter, reduce's list).
enum class BarContext : std::uint8_t { None, BarOrClose, Bar };

using RawNode = NodeRecord;

struct MemoEntry {
  std::uint32_t end = 0;
  std::uint32_t node = 0;            // the node made, when ok and has_node
  std::uint32_t attempt_pos = 0;     // tracking: farthest attempt of the rule's own run
  std::uint32_t attempts_begin = 0;  // tracking: into Parser::memo_attempts, positive then negative
  std::uint32_t positive_count = 0;  // distinct rules
  std::uint32_t negative_count = 0;
  std::uint8_t attempt_weight = 0;   // tracking: the attempts recorded, repeats included, at most 2
  bool ok = false;
  bool has_node = false;  // false when computed inside a look-ahead, where no node is made
};

// Open-addressing map from (slot, position) to 1 + index into memo entries.
class MemoTable {
 public:
  // The slot for the key, 0 when absent; `insert` may move slots.
  // `slot`: a MemoSlot, offset by kMemoSlots per BarContext.
  std::uint32_t find(std::uint8_t slot, std::uint32_t pos) const;
  void insert(std::uint8_t slot, std::uint32_t pos, std::uint32_t value);

 private:
  static std::uint64_t key(std::uint8_t slot, std::uint32_t pos) {
    return (static_cast<std::uint64_t>(pos) << 4) | static_cast<std::uint64_t>(slot);
  }
  void grow();

  std::vector<std::uint64_t> keys_;  // key + 1, 0 = empty
  std::vector<std::uint32_t> values_;
  std::size_t used_ = 0;
};

class Parser {
 public:
  // `stack_limit`: the lowest stack address nested rules may reach before
  // the parse stops with a nesting error.
  Parser(std::string_view text, bool tracking, std::uint32_t max_depth, std::uintptr_t stack_limit,
         bool remember = true);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- input ----
  const unsigned char* s;
  std::uint32_t n;
  std::uint32_t pos = 0;

  unsigned at(std::uint32_t i) const { return i < n ? s[i] : 0x100u; }
  unsigned cur() const { return at(pos); }
  bool at_end() const { return pos >= n; }

  // ---- state ----
  Mode mode = Mode::NonAtomic;
  Lookahead look = Lookahead::None;
  const bool tracking;
  // Whether remembered rules use the memo (turned off only by tests that
  // compare the results with and without it).
  const bool remember;

  // Nodes: every node made lives in `tree->nodes`, its children's indices in
  // `tree->kids`; `pending` holds the finished nodes that are not yet
  // children of a finished node. A successful parse hands `tree` over.
  std::unique_ptr<TreeData> tree;
  ChunkList<RawNode>& nodes;
  ChunkList<std::uint32_t>& kids;
  std::vector<std::uint32_t> pending;

  // Tracking; the lists and the count count from their base (see `memo`).
  // Each rule stands at most once in a list above its base.
  std::uint32_t attempt_pos = 0;
  std::vector<Rule> pos_att;
  std::vector<Rule> neg_att;
  std::uint32_t pos_base = 0;
  std::uint32_t neg_base = 0;
  std::uint64_t attempt_count = 0;

  // The bar context of the expression being read, and the one the next
  // `expression` takes (set by a comprehension or reduce just before it
  // reads its expression; every expression nested inside reads with none).
  BarContext bar_context = BarContext::None;
  BarContext bar_next = BarContext::None;

  // Whether a single-part query may also end with a procedure call
  // (`MATCH (m) CALL db.x(m)`), which the language does not accept. Set only
  // by the parse that looks, after a statement failed, for such a call of a
  // procedure there is none of, to refuse it by its name.
  bool trailing_call = false;

  // Nesting.
  std::uint32_t depth = 0;
  const std::uint32_t max_depth;
  const std::uintptr_t stack_limit;
  bool aborted = false;
  std::uint32_t abort_pos = 0;
  std::uint32_t abort_depth = 0;  // the levels open when the parse stopped

  // Memo.
  MemoTable memo_table;
  std::vector<MemoEntry> memo_entries;
  std::vector<Rule> memo_attempts;

  // ---- positions ----
  struct Mark {
    std::uint32_t pos;
    std::uint32_t pending;
  };
  Mark mark() const { return {pos, static_cast<std::uint32_t>(pending.size())}; }
  void reset(Mark m) {
    pos = m.pos;
    pending.resize(m.pending);
  }

  // Implicit whitespace and comments, in non-atomic mode only.
  void skip() {
    if (mode == Mode::NonAtomic && pos < n && may_begin_whitespace(s[pos])) skip_whitespace();
  }
  static bool may_begin_whitespace(unsigned c) { return c == ' ' || c == '\n' || c == '/' || c == '\t' || c == '\r'; }
  void skip_whitespace() { pos = whitespace_end(pos); }
  // Where the whitespace and comments starting at `at` end.
  std::uint32_t whitespace_end(std::uint32_t at) const;

  // ---- leaf rules ----
  // A leaf rule's definition makes no nodes and records no attempts
  // (keywords, tokens, names, numbers, strings, EOI): applying it costs no
  // frame. `matched` says whether its definition matched at `pos`, `end`
  // where it ended.
  [[gnu::always_inline]] bool leaf(Rule r, bool matched, std::uint32_t end) {
    if (!matched) {
      if (tracking && look != Lookahead::Negative && mode != Mode::Atomic) track_leaf(r, pos_att);
      return false;
    }
    if (look == Lookahead::None) {
      if (mode != Mode::Atomic) push_leaf(r, end);
    } else if (look == Lookahead::Negative && tracking && mode != Mode::Atomic) {
      track_leaf(r, neg_att);
    }
    pos = end;
    return true;
  }

  // Exact text; no node, never recorded.
  bool lit(char c) {
    if (pos < n && s[pos] == static_cast<unsigned char>(c)) {
      ++pos;
      return true;
    }
    return false;
  }
  bool lit(std::string_view text) {
    if (n - pos >= text.size() && std::string_view(reinterpret_cast<const char*>(s) + pos, text.size()) == text) {
      pos += static_cast<std::uint32_t>(text.size());
      return true;
    }
    return false;
  }

  // ---- normal, atomic, compound and non-atomic rules ----
  struct Frame {
    std::uint32_t start;
    std::uint32_t pending;
    std::uint32_t pos_len;
    std::uint32_t neg_len;
    std::uint64_t count;
    Mode mode;
  };
  Frame enter(Kind kind) {
    Frame f{pos, static_cast<std::uint32_t>(pending.size()), pos_base, neg_base, 0, mode};
    if (tracking && pos == attempt_pos) {
      f.pos_len = static_cast<std::uint32_t>(pos_att.size());
      f.neg_len = static_cast<std::uint32_t>(neg_att.size());
      f.count = attempt_count;
    }
    switch (kind) {
      case Kind::Normal: break;
      case Kind::Atomic: mode = Mode::Atomic; break;
      case Kind::Compound: mode = Mode::Compound; break;
      case Kind::NonAtomic: mode = Mode::NonAtomic; break;
    }
    return f;
  }
  bool leave(const Frame& f, Rule r, bool ok) {
    mode = f.mode;
    if (ok) {
      if (look == Lookahead::None) {
        if (mode != Mode::Atomic) make_node(r, f.start, f.pending);
      } else if (look == Lookahead::Negative && tracking) {
        track_rule(r, f, neg_att);
      }
      return true;
    }
    if (tracking && look != Lookahead::Negative) track_rule(r, f, pos_att);
    pos = f.start;
    pending.resize(f.pending);
    return false;
  }

  template <class F>
  bool rule(Rule r, F&& body, Kind kind = Kind::Normal) {
    const Frame f = enter(kind);
    const bool ok = body();
    return leave(f, r, ok);
  }

  // A rule through which the grammar nests (expressions, pattern elements,
  // type expressions, queries, updating clauses): counts the nesting depth
  // and stops the parse past the depth or stack limit.
  bool enter_nested() {
    if (aborted) return false;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (depth >= max_depth || here < stack_limit) {
      aborted = true;
      abort_pos = pos;
      abort_depth = depth;
      return false;
    }
    ++depth;
    return true;
  }
  void leave_nested() { --depth; }

  template <class F>
  bool nested_rule(Rule r, F&& body) {
    if (!enter_nested()) return false;
    const bool ok = rule(r, body);
    leave_nested();
    return ok;
  }

  // A remembered rule (see MemoSlot): the first application at a position
  // runs it, later ones replay its result, its node and, when tracking, its
  // effect on the recorded attempts. Tracking-wise, the first run records
  // into a fresh list region starting at the rule's own position; the
  // region's outcome is then merged into the lists as the rule would have
  // changed them, which is what a replay repeats.
  template <class F>
  bool memo(Rule r, MemoSlot slot, F&& body) {
    if (!remember || mode != Mode::NonAtomic || look == Lookahead::Negative || aborted) return rule(r, body);
    const std::uint32_t start = pos;
    // What a rule reads may depend on the bar context, so each context
    // remembers its own results.
    const auto key_slot = static_cast<std::uint8_t>(static_cast<std::uint8_t>(slot) +
                                                    kMemoSlots * static_cast<std::uint8_t>(bar_context));
    if (const std::uint32_t found = memo_table.find(key_slot, start); found != 0) {
      const MemoEntry& e = memo_entries[found - 1];
      if (e.has_node || look != Lookahead::None) return replay(e);
    }
    MemoEntry e;
    if (!tracking) {
      e.ok = rule(r, body);
    } else {
      const Fresh fresh = begin_fresh();
      e.ok = rule(r, body);
      end_fresh(fresh, e);
    }
    e.end = pos;
    e.has_node = look == Lookahead::None;
    e.node = e.ok && e.has_node ? pending.back() : 0;
    if (!aborted) {
      memo_entries.push_back(e);
      memo_table.insert(key_slot, start, static_cast<std::uint32_t>(memo_entries.size()));
    }
    return e.ok;
  }

  // ---- combinators; `f` returns whether it matched ----
  template <class F>
  bool group(F&& f) {
    const Mark m = mark();
    if (f()) return true;
    reset(m);
    return false;
  }
  template <class F>
  bool opt(F&& f) {
    group(f);
    return true;
  }
  // x*: the whitespace before a further repetition is given back when that
  // repetition fails.
  template <class F>
  bool star(F&& f) {
    if (!group(f)) return true;
    for (;;) {
      const Mark m = mark();
      skip();
      if (!f()) {
        reset(m);
        return true;
      }
      if (pos == m.pos) return true;  // an empty match would repeat forever
    }
  }
  // x+ = x x*: the whitespace after the first match stays consumed.
  template <class F>
  bool plus(F&& f) {
    if (!group(f)) return false;
    skip();
    return star(f);
  }
  template <class... F>
  bool choice(F&&... f) {
    return (group(f) || ...);
  }
  template <class F>
  bool ahead(F&& f) {
    const Mark m = mark();
    const Lookahead saved = look;
    look = saved == Lookahead::Negative ? Lookahead::Negative : Lookahead::Positive;
    const bool ok = f();
    look = saved;
    reset(m);
    return ok;
  }
  template <class F>
  bool not_ahead(F&& f) {
    const Mark m = mark();
    const Lookahead saved = look;
    look = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    const bool ok = f();
    look = saved;
    reset(m);
    return !ok;
  }

 private:
  void push_leaf(Rule r, std::uint32_t end) {
    nodes.push_back({r, pos, end, static_cast<std::uint32_t>(kids.size()), 0});
    pending.push_back(static_cast<std::uint32_t>(nodes.size() - 1));
  }
  void make_node(Rule r, std::uint32_t start, std::uint32_t pending_mark);

  // A leaf applied at `pos` that failed (or, in a negative look-ahead,
  // matched): no attempts inside it, so it is recorded when pos is the
  // farthest position, after clearing the lists if it lies beyond.
  void track_leaf(Rule r, std::vector<Rule>& list) {
    if (pos > attempt_pos) {
      clear_attempts();
      attempt_pos = pos;
    } else if (pos < attempt_pos) {
      return;
    }
    record(r, list);
  }
  void track_rule(Rule r, const Frame& f, std::vector<Rule>& list);

  void clear_attempts() {
    pos_att.resize(pos_base);
    neg_att.resize(neg_base);
    attempt_count = 0;
  }
  // One attempt of `r` at attempt_pos; the list keeps it once.
  void record(Rule r, std::vector<Rule>& list) {
    ++attempt_count;
    const std::uint32_t base = &list == &pos_att ? pos_base : neg_base;
    for (std::size_t i = base; i < list.size(); ++i) {
      if (list[i] == r) return;
    }
    list.push_back(r);
  }
  // Appends the rules of [first, last) that `list` does not hold above `base`.
  static void merge_distinct(std::vector<Rule>& list, std::uint32_t base, const Rule* first, const Rule* last);

  struct Fresh {
    std::uint32_t attempt_pos;
    std::uint32_t pos_base;
    std::uint32_t neg_base;
    std::uint64_t attempt_count;
  };
  Fresh begin_fresh();
  void end_fresh(const Fresh& fresh, MemoEntry& e);
  bool replay(const MemoEntry& e);
};

}  // namespace zelk::parser::peg
