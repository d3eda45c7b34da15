/*
 * Groups input rows by key, feeds each row to its group's aggregates and emits one output row per
 * group in key order. Rows arrive through push, or as bare node ids through push_node once
 * node_input has agreed to it; both roads share groups_, the key index and the lookups for single
 * String and Int keys. Streamable aggregates fold into states, others collect in items, and plain
 * row counts without keys use rows_ alone. Sinks over chunks of one input join through absorb, and
 * finish comes last. Some counts are answered from the graph without a sink.
 */
#include "executor/read/aggregate/aggregation.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "executor/eval/compare.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/record_prefetch.hpp"
#include "executor/value/conversion.hpp"

namespace zelk::executor {

using analyzer::ResolvedExpr;
using analyzer::ResolvedProjection;

// The two halves of the result serve different ends: find starts at the slot given by the low bits
// and compares the high 32 bits before it looks at a text.
std::uint64_t TextGroupIndex::hash(std::string_view text) noexcept {
  // Eight bytes at a time, each word mixed in by a multiply; grouping keys
  // are short texts, so this is a few multiplies per row.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  // The length goes in because tails can load alike: "a", "aa" and "aaa" all fill the last word
  // with the same three bytes.
  std::uint64_t h = text.size() * kMul;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    // A multiply carries only upwards, so high bits are folded back down to reach the low ones
    // that choose the slot.
    h ^= h >> 29;
    p += 8;
    left -= 8;
  }
  if (left > 0) {
    // The tail in fixed-size loads (a copy of a variable length is a call):
    // the last eight bytes of a longer text, overlapping words already
    // mixed, else two overlapping halves or single bytes.
    std::uint64_t w;
    if (text.size() >= 8) {
      std::memcpy(&w, text.data() + text.size() - 8, 8);
    } else if (left >= 4) {
      std::uint32_t lo;
      std::uint32_t hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + left - 4, 4);
      w = (std::uint64_t{hi} << 32) | lo;
    } else {
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      // Covers one to three bytes: one byte is used three times, two give b[0], b[1], b[1], and
      // three give each byte once.
      w = (std::uint64_t{b[0]} << 16) | (std::uint64_t{b[left / 2]} << 8) | b[left - 1];
    }
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

namespace {

// a == b for the short texts of grouping keys, without a call to memcmp:
// texts of 4 to 16 bytes compare as two overlapping words.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16) {
    return word(a.data(), std::uint64_t{}) == word(b.data(), std::uint64_t{}) &&
           word(a.data() + n - 8, std::uint64_t{}) == word(b.data() + n - 8, std::uint64_t{});
  }
  if (n >= 4 && n < 8) {
    return word(a.data(), std::uint32_t{}) == word(b.data(), std::uint32_t{}) &&
           word(a.data() + n - 4, std::uint32_t{}) == word(b.data() + n - 4, std::uint32_t{});
  }
  return a == b;
}

}  // namespace

// Probes forward from the hash's slot until the text or an empty slot is met. The loop ends
// because insert keeps at least three quarters of the slots empty, and the mask works because the
// table's size is a power of two.
std::optional<std::size_t> TextGroupIndex::find(std::string_view text) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = h & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    if ((slot >> 32) != (h >> 32)) continue;
    // The low half holds the entry's number counted from 1, so that 0 can mean an empty slot.
    const Entry& e = entries_[(slot & 0xFFFFFFFFu) - 1];
    if (same_text(e.text, text)) return e.group;
  }
}

// The text must not be in the index yet: nothing here looks for it.
void TextGroupIndex::insert(std::string_view text, std::size_t group) {
  // An entry's number must fit in 32 bits. Past the limit texts are left out, and group_for finds
  // their groups through the key index instead.
  if (entries_.size() >= 0xFFFFFFFEu) return;
  // The first insert makes 64 slots, which take 16 entries; for the 17th, 17 * 4 = 68 exceeds 64
  // and the table doubles.
  if ((entries_.size() + 1) * 4 > slots_.size()) grow();
  entries_.push_back(Entry{std::string(text), group});
  place(hash(text), entries_.size());
}

void TextGroupIndex::place(std::uint64_t h, std::size_t entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = h & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = (h & ~std::uint64_t{0xFFFFFFFFu}) | entry;
}

void TextGroupIndex::grow() {
  // Slots keep only part of the hash: the texts are hashed again.
  slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) place(hash(entries_[i].text), i + 1);
}

// Either states or items is filled, in the order of the aggregates, depending on whether specs_ is
// set. Groups are held by pointer, so a Group* stays good while groups_ grows.
struct AggregationSink::Group {
  GroupKeyList key;
  Row first;                               // the first input row of the group
  std::vector<AggState> states;            // folding road
  std::vector<CollectedAggregate> items;   // collected road
};

// The specs point into op's aggregates and the sink keeps using op, so op must outlive it.
// fast_keys_ and fast_args_ stay parallel to the items; an empty entry for an expression means it
// is evaluated in full.
AggregationSink::AggregationSink(PipelineContext& ctx, const compiler::HashAggregationExec& op)
    : ctx_(ctx), op_(op), specs_(classify_streamable_aggregates(op.aggregates)) {
  // A scan chunk starts with its sinks: what its node roads read is said
  // afresh (scan/record_prefetch.hpp).
  t_scan_reads_columns = 0;
  count_only_ = specs_ && op.group_by.empty() &&
                std::all_of(specs_->begin(), specs_->end(), [](const StreamableAggSpec& s) {
                  return s.kind == StreamableAggSpec::Kind::CountRows;
                });
  for (const ResolvedProjection& item : op.group_by) {
    fast_keys_.push_back(FastValue::compile(item.expr, ctx.graph));
  }
  if (specs_) {
    for (const StreamableAggSpec& spec : *specs_) {
      fast_args_.push_back(spec.arg ? FastValue::compile(*spec.arg, ctx.graph) : std::nullopt);
    }
  }
}

AggregationSink::~AggregationSink() = default;

// The caller promises that var is never Null, so count(var) becomes a count of rows. It must come
// before the first row: states already made would keep CountValues, and the Null folded for a
// missing argument would not count there.
void AggregationSink::assume_bound(VarId var) {
  if (!specs_) return;
  for (std::size_t i = 0; i < specs_->size(); ++i) {
    StreamableAggSpec& spec = (*specs_)[i];
    if (spec.kind != StreamableAggSpec::Kind::CountValues || !spec.arg) continue;
    const auto* v = spec.arg->get_if<ResolvedExpr::Variable>();
    if (v == nullptr || v->id != var) continue;
    spec.kind = StreamableAggSpec::Kind::CountRows;
    spec.arg = nullptr;
    fast_args_[i].reset();
  }
  count_only_ = op_.group_by.empty() &&
                std::all_of(specs_->begin(), specs_->end(), [](const StreamableAggSpec& s) {
                  return s.kind == StreamableAggSpec::Kind::CountRows;
                });
}

AggregationSink::Group* AggregationSink::group_for(const Row& row) {
  // Without grouping keys every row folds into the one group.
  if (op_.group_by.empty() && !groups_.empty()) return groups_.front().get();
  // One key read from the store: a String or Int key of a group already
  // made finds it without building the key (grouping tells Strings by
  // their bytes and Ints by value, so the maps answer as the key index).
  std::optional<store::ValueRef> peeked;
  if (op_.group_by.size() == 1 && fast_keys_[0]) peeked = fast_keys_[0]->peek(row);
  if (peeked) {
    if (peeked->kind() == store::ValueRef::Kind::String) {
      if (auto at = text_groups_.find(peeked->as_string())) return groups_[*at].get();
    } else if (peeked->kind() == store::ValueRef::Kind::Int) {
      auto it = int_groups_.find(peeked->as_int());
      if (it != int_groups_.end()) return groups_[it->second].get();
    }
  }
  // A miss above need not mean a new group: Int 1 after Float 1.0 falls into the Float's group
  // through the key index, and the Int lookup then learns it.
  Group* g = keyed_group_for(row);
  if (g != nullptr && peeked) {
    const std::size_t at = index_.find(g->key)->second;
    if (peeked->kind() == store::ValueRef::Kind::String) {
      text_groups_.insert(peeked->as_string(), at);
    } else if (peeked->kind() == store::ValueRef::Kind::Int) {
      int_groups_.emplace(peeked->as_int(), at);
    }
  }
  return g;
}

// Builds the whole key in scratch_, then finds its group or makes it. Null means an evaluation
// failed and was reported to ctx_, so callers stop.
AggregationSink::Group* AggregationSink::keyed_group_for(const Row& row) {
  scratch_.clear();
  for (std::size_t i = 0; i < op_.group_by.size(); ++i) {
    const ResolvedProjection& item = op_.group_by[i];
    if (fast_keys_[i]) {
      ZelkValue fast;
      if (fast_keys_[i]->eval(row, fast)) {
        scratch_.push_back(GroupValueKey::from_value(fast));
        continue;
      }
    }
    auto v = eval_expr_result(item.expr, row, ctx_.eval);
    if (!v) {
      ctx_.fail_eval(std::move(v.error()));
      return nullptr;
    }
    scratch_.push_back(GroupValueKey::from_value(*v));
  }
  const bool keyed = !op_.group_by.empty();
  if (keyed) {
    if (auto it = index_.find(scratch_); it != index_.end()) return groups_[it->second].get();
  }
  auto g = std::make_unique<Group>();
  g->key = scratch_;
  // The first row gives the grouping values of the output row; without
  // grouping items nothing reads it, and the one group needs no index.
  if (keyed) g->first = row;
  if (specs_) {
    g->states = seed_aggs(*specs_);
  } else {
    g->items.reserve(op_.aggregates.size());
    for (const ResolvedProjection& item : op_.aggregates) g->items.emplace_back(item.expr);
  }
  // groups_.size() is the position the group is about to take, so the index entry is made before
  // the push.
  if (keyed) index_.emplace(g->key, groups_.size());
  groups_.push_back(std::move(g));
  return groups_.back().get();
}

// arg(i) offers a value read the quick way, or nothing, and then the argument is evaluated in
// full. An error stops with earlier aggregates already folded, so the states are of no use after
// it.
template <class Arg>
Step AggregationSink::fold_row(Group& g, const Row& row, Arg&& arg) {
  for (std::size_t i = 0; i < specs_->size(); ++i) {
    const StreamableAggSpec& spec = (*specs_)[i];
    if (!spec.arg) {
      g.states[i].fold(ZelkValue());
      continue;
    }
    if (std::optional<ZelkValue> fast = arg(i)) {
      g.states[i].fold(std::move(*fast));
      continue;
    }
    auto v = eval_expr_result(*spec.arg, row, ctx_.eval);
    if (!v) return ctx_.fail_eval(std::move(v.error()));
    g.states[i].fold(std::move(*v));
  }
  return Step::Kept;
}

Step AggregationSink::push(Row& row) {
  // Counted on every path: count-only sinks make no group and have just this number to answer
  // with.
  ++rows_;
  if (count_only_) return Step::Kept;
  Group* found = group_for(row);
  if (found == nullptr) return Step::Stop;
  Group& g = *found;
  if (specs_) {
    return fold_row(g, row, [&](std::size_t i) -> std::optional<ZelkValue> {
      ZelkValue fast;
      if (fast_args_[i] && fast_args_[i]->eval(row, fast)) return fast;
      return std::nullopt;
    });
  }
  for (CollectedAggregate& item : g.items) {
    if (auto err = item.add(row, ctx_.eval)) return ctx_.fail(std::move(*err));
  }
  return Step::Kept;
}

// Agrees to take node ids when every key and argument can be read straight from the node bound to
// var. The answer is kept: later calls for the same variable get this sink again and another
// variable is refused.
NodeInput* AggregationSink::node_input(VarId var) {
  if (node_road_) return node_road_->var == var ? this : nullptr;
  if (!specs_ || !ctx_.graph_fixed) return nullptr;
  std::vector<const FastValue*> reads;
  for (const std::optional<FastValue>& key : fast_keys_) {
    if (!key) return nullptr;
    reads.push_back(&*key);
  }
  // Keys are read first, arguments after them. With two keys and sum(n.a), count(), max(n.b),
  // arg_field is 2, 0, 3; the 0 is never used because count() is skipped by its null argument.
  std::vector<std::size_t> arg_field(specs_->size(), 0);
  for (std::size_t i = 0; i < specs_->size(); ++i) {
    if (!(*specs_)[i].arg) continue;
    if (!fast_args_[i]) return nullptr;
    arg_field[i] = reads.size();
    reads.push_back(&*fast_args_[i]);
  }
  auto fields = NodeFields::compile(var, reads, ctx_.graph);
  if (!fields) return nullptr;
  fields->use_columns(reads.size());
  node_road_.emplace(NodeRoad{var, std::move(*fields), std::move(arg_field),
                              std::vector<store::ValueRef>(reads.size()), Row()});
  return this;
}

// Needs an earlier node_input that returned this sink, as node_road_ is used unchecked past the
// count-only case.
Step AggregationSink::push_node(std::uint64_t id) {
  ++rows_;
  if (count_only_) return Step::Kept;
  NodeRoad& road = *node_road_;
  store::ValueRef* values = road.values.data();
  road.fields.read(id, values);
  Group* found = nullptr;
  if (op_.group_by.empty()) {
    if (!groups_.empty()) found = groups_.front().get();
  } else if (op_.group_by.size() == 1) {
    if (values[0].kind() == store::ValueRef::Kind::String) {
      if (auto at = text_groups_.find(values[0].as_string())) found = groups_[*at].get();
    } else if (values[0].kind() == store::ValueRef::Kind::Int) {
      auto it = int_groups_.find(values[0].as_int());
      if (it != int_groups_.end()) found = groups_[it->second].get();
    }
  }
  if (found == nullptr) {
    // A group not met yet, or keys the index by bytes does not cover: the
    // row road's lookup, over the row binding the node.
    bind_node(road.row, road.var, id);
    // The row is reused for the next node; a new group copies it as its first row. group_for also
    // records a single String or Int key it can peek, so the next node with that key is found
    // above.
    found = group_for(road.row);
    if (found == nullptr) return Step::Stop;
  }
  // Nulls and Ints (the common stored values) are folded as they are read;
  // other values are built first.
  for (std::size_t i = 0; i < specs_->size(); ++i) {
    AggState& state = found->states[i];
    if (!(*specs_)[i].arg) {
      state.fold_null();
      continue;
    }
    const store::ValueRef& v = values[road.arg_field[i]];
    // Min and max refuse an Int here and go on to the built value below.
    if (v.kind() == store::ValueRef::Kind::Int && state.fold_int(v.as_int())) continue;
    if (v.kind() == store::ValueRef::Kind::Null) {
      state.fold_null();
      continue;
    }
    state.fold(from_value_ref(v));
  }
  return Step::Kept;
}

// Joins a sink of the same operator over the rows that follow this one's. False can come after
// part of the work is done, so neither sink's result may be used then.
bool AggregationSink::absorb(AggregationSink& later) {
  if (!specs_ || !later.specs_) return false;
  rows_ += later.rows_;
  if (count_only_) return true;
  if (op_.group_by.empty()) {
    // The one group, kept apart from the key index.
    if (later.groups_.empty()) return true;
    if (groups_.empty()) {
      groups_.push_back(std::move(later.groups_.front()));
      later.groups_.clear();
      return true;
    }
    Group& mine = *groups_.front();
    const Group& theirs = *later.groups_.front();
    for (std::size_t i = 0; i < mine.states.size(); ++i) {
      if (!mine.states[i].absorb(theirs.states[i])) return false;
    }
    later.groups_.clear();
    return true;
  }
  for (std::unique_ptr<Group>& g : later.groups_) {
    auto it = index_.find(g->key);
    if (it == index_.end()) {
      // A new group keeps its own first row: no earlier row had its key.
      index_.emplace(g->key, groups_.size());
      // The String and Int lookups are not told; a later row with this key misses them and is
      // found through index_.
      groups_.push_back(std::move(g));
      continue;
    }
    Group& mine = *groups_[it->second];
    for (std::size_t i = 0; i < mine.states.size(); ++i) {
      if (!mine.states[i].absorb(g->states[i])) return false;
    }
  }
  later.groups_.clear();
  later.index_.clear();
  return true;
}

Row count_only_row(const compiler::HashAggregationExec& op, std::uint64_t rows) {
  Row row;
  for (const ResolvedProjection& item : op.aggregates) {
    row.set_named(item.output, item.name,
                  SlotValue::make(ZelkValue(static_cast<std::int64_t>(rows))));
  }
  return row;
}

// Asks the plan whether it has no keys and each aggregate is count() or count(bound), so that
// counting rows answers them all as long as bound is never Null.
bool counts_rows_of(const compiler::HashAggregationExec& op, VarId bound) {
  using analyzer::builtins_meta::AggregateKind;
  if (!op.group_by.empty()) return false;
  for (const ResolvedProjection& item : op.aggregates) {
    const auto* call = item.expr.get_if<ResolvedExpr::Function>();
    if (call == nullptr || !call->function.is_aggregate() || call->distinct ||
        call->function.aggregate_kind() != AggregateKind::Count || call->args.size() > 1) {
      return false;
    }
    if (call->args.empty()) continue;
    const auto* v = call->args.front().get_if<ResolvedExpr::Variable>();
    if (v == nullptr || v->id != bound) return false;
  }
  return true;
}

Step AggregationSink::finish(RowSink& out) {
  if (count_only_) {
    Row row = count_only_row(op_, rows_);
    return out.push(row) == Step::Stop ? Step::Stop : Step::Kept;
  }
  // Without keys even empty input gives one row, such as sum 0 or avg Null; with keys it gives
  // none.
  if (groups_.empty() && op_.group_by.empty()) {
    // No input: the one group, empty.
    auto g = std::make_unique<Group>();
    if (specs_) {
      g->states = seed_aggs(*specs_);
    } else {
      for (const ResolvedProjection& item : op_.aggregates) g->items.emplace_back(item.expr);
    }
    groups_.push_back(std::move(g));
  }
  std::vector<Row> rows;
  rows.reserve(groups_.size());
  RowNames key_names(op_.group_by);
  RowNames aggregate_names(op_.aggregates);
  for (std::unique_ptr<Group>& group : groups_) {
    Group& g = *group;
    Row& row = rows.emplace_back();
    key_names.next_row();
    aggregate_names.next_row();
    const bool has_rows = !op_.group_by.empty() || rows_ > 0;
    if (has_rows) {
      for (std::size_t i = 0; i < op_.group_by.size(); ++i) {
        if (auto err = project_item(row, g.first, op_.group_by[i], key_names[i], ctx_.eval)) {
          return ctx_.fail(std::move(*err));
        }
      }
    }
    for (std::size_t i = 0; i < op_.aggregates.size(); ++i) {
      const ResolvedProjection& item = op_.aggregates[i];
      auto v = specs_ ? g.states[i].finalize() : g.items[i].finish();
      if (!v) return ctx_.fail(std::move(v.error()));
      row.set_named(item.output, aggregate_names[i], SlotValue::make(std::move(*v)));
    }
    g.first = Row();
  }
  // Groups come out by their grouping values under the total order of
  // values (the order of ORDER BY); values that order as equal but group
  // apart by their keys.
  std::vector<std::size_t> order(groups_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!op_.group_by.empty()) {
    static const ZelkValue kNull;
    // Sorts positions, not rows, so that rows[a] and groups_[a] still belong together in the
    // tie-break.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      for (const ResolvedProjection& item : op_.group_by) {
        const ZelkValue* x = rows[a].get(item.output);
        const ZelkValue* y = rows[b].get(item.output);
        const auto c = compare_values_total(x != nullptr ? *x : kNull, y != nullptr ? *y : kNull);
        if (c != 0) return c < 0;
      }
      return groups_[a]->key < groups_[b]->key;
    });
  }
  out.expect_rows(order.size());
  for (std::size_t at : order) {
    if (out.push(rows[at]) == Step::Stop) return Step::Stop;
  }
  return Step::Kept;
}

ExecResult<std::vector<Row>> aggregate_rows(std::vector<Row> rows,
                                            const std::vector<ResolvedProjection>& group_by,
                                            const std::vector<ResolvedProjection>& aggregates,
                                            const EvalContext& ctx) {
  compiler::HashAggregationExec op;
  op.group_by = group_by;
  op.aggregates = aggregates;
  PipelineContext pc(ctx.store, ctx.params);
  AggregationSink agg(pc, op);
  std::vector<Row> out;
  VectorSink collect(out);
  if (push_all(rows, agg) == Step::Stop || agg.finish(collect) == Step::Stop) {
    // Stop is read as a failure here, so pc must hold an error; finish is not run when pushing has
    // already stopped.
    return std::unexpected(std::move(*pc.error));
  }
  return out;
}

// Answers counts over one scan from the graph's own node counts or candidates, without feeding
// rows to a sink. Nothing means the shape does not fit and says nothing about the count; a fitting
// scan that finds no nodes still gives a row with 0.
std::optional<std::vector<Row>> count_all_scan_aggregation_rows(
    const store::InMemoryGraph& graph, std::span<const compiler::PhysicalOp> ops,
    const compiler::HashAggregationExec& op) {
  using namespace compiler;
  if (!op.group_by.empty() || op.input >= ops.size()) return std::nullopt;
  const PhysicalOp& scan = ops[op.input];
  if (!scan.is<NodeScanExec>() && !scan.is<NodeByLabelScanExec>()) return std::nullopt;
  auto specs = classify_streamable_aggregates(op.aggregates);
  if (!specs) return std::nullopt;
  VarId var;
  std::optional<OpIndex> input;
  const LabelGroups* labels = nullptr;
  if (const auto* s = scan.get_if<NodeScanExec>()) {
    var = s->var;
    input = s->input;
  } else if (const auto* l = scan.get_if<NodeByLabelScanExec>()) {
    var = l->var;
    input = l->input;
    labels = &l->labels;
  } else {
    return std::nullopt;
  }
  for (const StreamableAggSpec& spec : *specs) {
    if (spec.kind == StreamableAggSpec::Kind::CountRows) continue;
    if (spec.kind != StreamableAggSpec::Kind::CountValues) return std::nullopt;
    const auto* v = spec.arg->get_if<ResolvedExpr::Variable>();
    // The scan binds var in every row, so count(var) equals the count of rows; another variable
    // could be Null.
    if (v == nullptr || v->id != var) return std::nullopt;
  }
  // The scan must start from a single row: over other input it would run once per row, and one
  // pass over the nodes would not give the count.
  if (input && (*input >= ops.size() || !ops[*input].is<ArgumentExec>())) return std::nullopt;
  std::uint64_t count = 0;
  if (labels == nullptr || labels->empty()) {
    count = graph.node_count();
  } else if (labels->size() == 1 && labels->front().size() == 1) {
    count = graph.node_count_by_label(labels->front().front());
  } else if (labels->size() == 1) {
    count = group_candidates(graph, labels->front()).size();
  } else {
    const LabelMatcher matcher(graph, *labels);
    node_candidates(graph, *labels).for_each([&](std::uint64_t id) {
      if (matcher.matches(id)) ++count;
      return true;
    });
  }
  Row row;
  for (const ResolvedProjection& item : op.aggregates) {
    row.set_named(item.output, item.name, SlotValue::make(ZelkValue(static_cast<std::int64_t>(count))));
  }
  std::vector<Row> out;
  out.push_back(std::move(row));
  return out;
}

}  // namespace zelk::executor
