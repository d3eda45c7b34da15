#include "parser/peg/engine.hpp"

#include <algorithm>
#include <cstddef>

namespace zelk::parser::peg {

// ---- MemoTable ----

std::uint32_t MemoTable::find(std::uint8_t slot, std::uint32_t pos) const {
  if (keys_.empty()) return 0;
  const std::uint64_t k = key(slot, pos) + 1;
  const std::size_t mask = keys_.size() - 1;
  std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  for (;;) {
    if (keys_[i] == k) return values_[i];
    if (keys_[i] == 0) return 0;
    i = (i + 1) & mask;
  }
}

void MemoTable::insert(std::uint8_t slot, std::uint32_t pos, std::uint32_t value) {
  if ((used_ + 1) * 2 > keys_.size()) grow();
  const std::uint64_t k = key(slot, pos) + 1;
  const std::size_t mask = keys_.size() - 1;
  std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  for (;;) {
    if (keys_[i] == k) {
      values_[i] = value;
      return;
    }
    if (keys_[i] == 0) {
      keys_[i] = k;
      values_[i] = value;
      ++used_;
      return;
    }
    i = (i + 1) & mask;
  }
}

void MemoTable::grow() {
  std::vector<std::uint64_t> old_keys = std::move(keys_);
  std::vector<std::uint32_t> old_values = std::move(values_);
  const std::size_t size = old_keys.empty() ? 256 : old_keys.size() * 2;
  keys_.assign(size, 0);
  values_.assign(size, 0);
  used_ = 0;
  const std::size_t mask = size - 1;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    const std::uint64_t k = old_keys[j];
    if (k == 0) continue;
    std::size_t i = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (keys_[i] != 0) i = (i + 1) & mask;
    keys_[i] = k;
    values_[i] = old_values[j];
    ++used_;
  }
}

// ---- Parser ----

Parser::Parser(std::string_view text, bool tracking_on, std::uint32_t depth_limit, std::uintptr_t stack_floor,
               bool remember_on)
    : s(reinterpret_cast<const unsigned char*>(text.data())),
      n(static_cast<std::uint32_t>(text.size())),
      tracking(tracking_on),
      remember(remember_on),
      tree(std::make_unique<TreeData>()),
      nodes(tree->nodes),
      kids(tree->kids),
      max_depth(depth_limit),
      stack_limit(stack_floor) {
  tree->text = text;
  // Statements make up to about two nodes per byte (a list of small
  // numbers: each element is a chain of five nodes from expression down to
  // its digits), each with a child link; the lists reserve for one per byte
  // and grow in chunks from there.
  const auto expected = static_cast<std::uint32_t>(64 + std::min<std::size_t>(text.size(), 1u << 20));
  nodes.reserve(expected);
  kids.reserve(expected);
  pending.reserve(256);
}

std::uint32_t Parser::whitespace_end(std::uint32_t at) const {
  for (;;) {
    if (at >= n) return at;
    const unsigned c = s[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (c == '/' && at + 1 < n) {
      const std::string_view rest(reinterpret_cast<const char*>(s) + at + 2, n - at - 2);
      if (s[at + 1] == '*') {
        // Comments do not nest: the first "*/" ends it. Without one the
        // text is not a comment and stays to be matched.
        const std::size_t close = rest.find("*/");
        if (close == std::string_view::npos) return at;
        at += 2 + static_cast<std::uint32_t>(close) + 2;
        continue;
      }
      if (s[at + 1] == '/') {
        // Up to the line feed, which the next round consumes.
        const std::size_t lf = rest.find('\n');
        at = lf == std::string_view::npos ? n : at + 2 + static_cast<std::uint32_t>(lf);
        continue;
      }
    }
    return at;
  }
}

void Parser::make_node(Rule r, std::uint32_t start, std::uint32_t pending_mark) {
  const auto kids_begin = static_cast<std::uint32_t>(kids.size());
  const auto kids_count = static_cast<std::uint32_t>(pending.size() - pending_mark);
  // An operator level that holds its operand alone makes no node: the
  // operand stands in its place. Otherwise every operand of a list or map
  // would cost a chain of ten nodes, one per level it passes through.
  if (kids_count == 1 && is_operator_level(r) && !is_lone_prefix(r, nodes[pending[pending_mark]].rule)) return;
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back({r, start, pos, kids_begin, kids_count});
  if (kids_count == 0) {
    pending.push_back(index);
    return;
  }
  if (kids_count == 1) {
    kids.push_back(pending[pending_mark]);
  } else {
    kids.append(pending.begin() + pending_mark, pending.end());
    pending.resize(pending_mark + 1);
  }
  pending[pending_mark] = index;
}

// A rule that failed (or matched inside a negative look-ahead): if exactly
// one attempt was recorded inside it at its own position, that attempt
// stands for it; otherwise it replaces what was recorded inside it there.
void Parser::track_rule(Rule r, const Frame& f, std::vector<Rule>& list) {
  if (mode == Mode::Atomic) return;
  const std::uint32_t start = f.start;
  const std::uint64_t before = f.count;
  const std::uint64_t now = start == attempt_pos ? attempt_count : 0;
  if (now > before && now - before == 1) return;
  if (start == attempt_pos) {
    pos_att.resize(f.pos_len);
    neg_att.resize(f.neg_len);
    attempt_count = f.count;
    record(r, list);
  } else if (start > attempt_pos) {
    clear_attempts();
    attempt_pos = start;
    record(r, list);
  }
}

void Parser::merge_distinct(std::vector<Rule>& list, std::uint32_t base, const Rule* first, const Rule* last) {
  const std::size_t held = list.size();
  for (; first != last; ++first) {
    bool found = false;
    for (std::size_t i = base; i < held && !found; ++i) found = list[i] == *first;
    if (!found) list.push_back(*first);
  }
}

Parser::Fresh Parser::begin_fresh() {
  const Fresh fresh{attempt_pos, pos_base, neg_base, attempt_count};
  pos_base = static_cast<std::uint32_t>(pos_att.size());
  neg_base = static_cast<std::uint32_t>(neg_att.size());
  attempt_pos = pos;
  attempt_count = 0;
  return fresh;
}

// Keeps the outcome of a fresh run in the memo entry and merges it into the
// lists below it: a farther outcome replaces them, an outcome at the same
// position joins them, a nearer one is dropped.
void Parser::end_fresh(const Fresh& fresh, MemoEntry& e) {
  const std::uint32_t inner_pos = pos_base;
  const std::uint32_t inner_neg = neg_base;
  e.attempt_pos = attempt_pos;
  e.attempts_begin = static_cast<std::uint32_t>(memo_attempts.size());
  e.positive_count = static_cast<std::uint32_t>(pos_att.size() - inner_pos);
  e.negative_count = static_cast<std::uint32_t>(neg_att.size() - inner_neg);
  e.attempt_weight = static_cast<std::uint8_t>(std::min<std::uint64_t>(attempt_count, 2));
  memo_attempts.insert(memo_attempts.end(), pos_att.begin() + inner_pos, pos_att.end());
  memo_attempts.insert(memo_attempts.end(), neg_att.begin() + inner_neg, neg_att.end());

  pos_base = fresh.pos_base;
  neg_base = fresh.neg_base;
  if (e.positive_count == 0 && e.negative_count == 0) {
    attempt_pos = fresh.attempt_pos;
    attempt_count = fresh.attempt_count;
  } else if (e.attempt_pos > fresh.attempt_pos) {
    pos_att.erase(pos_att.begin() + pos_base, pos_att.begin() + inner_pos);
    neg_att.erase(neg_att.begin() + neg_base, neg_att.begin() + inner_neg);
  } else if (e.attempt_pos == fresh.attempt_pos) {
    // Both lists hold attempts at the same position: the rules of the
    // fresh run that the lists below already hold are dropped.
    const Rule* first = memo_attempts.data() + e.attempts_begin;
    pos_att.resize(inner_pos);
    neg_att.resize(inner_neg);
    merge_distinct(pos_att, pos_base, first, first + e.positive_count);
    merge_distinct(neg_att, neg_base, first + e.positive_count, first + e.positive_count + e.negative_count);
    attempt_count += fresh.attempt_count;
  } else {
    pos_att.resize(inner_pos);
    neg_att.resize(inner_neg);
    attempt_pos = fresh.attempt_pos;
    attempt_count = fresh.attempt_count;
  }
}

bool Parser::replay(const MemoEntry& e) {
  if (tracking && (e.positive_count != 0 || e.negative_count != 0)) {
    if (e.attempt_pos >= attempt_pos) {
      if (e.attempt_pos > attempt_pos) {
        clear_attempts();
        attempt_pos = e.attempt_pos;
      }
      const Rule* first = memo_attempts.data() + e.attempts_begin;
      merge_distinct(pos_att, pos_base, first, first + e.positive_count);
      merge_distinct(neg_att, neg_base, first + e.positive_count, first + e.positive_count + e.negative_count);
      attempt_count += e.attempt_weight;
    }
  }
  if (!e.ok) return false;
  pos = e.end;
  if (look == Lookahead::None) pending.push_back(e.node);
  return true;
}

}  // namespace zelk::parser::peg
