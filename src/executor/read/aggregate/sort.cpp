/*
 * Collects rows with their evaluated sort keys in a flat buffer, trims that buffer when a bound is
 * set, and emits what is left in order from finish. A trim yields a cut-off key, and that key is
 * what links the classes: SortSink::push tests new rows against it, TopKGate reads it to drop rows
 * or nodes before they are projected, and SharedCutoff carries it between sinks working on parts
 * of the same sort. Gates notice a new cut-off through version counters. Partial sinks are merged
 * with absorb, in the order of their input, before finish is called.
 */
#include "executor/read/aggregate/sort.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "executor/eval/compare.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/record_prefetch.hpp"
#include "executor/value/conversion.hpp"

namespace zelk::executor {

// LIMIT 10 with SKIP 5 gives 15, or 12 when top_k is 12. LIMIT -3 with SKIP 5 gives 5, because the
// negative limit is raised to 0 before the skip is added. A LIMIT that is not an Int leaves top_k
// as the answer.
std::optional<std::size_t> sort_row_bound(std::optional<std::size_t> top_k,
                                          const std::optional<compiler::SortLimit>& limit,
                                          const EvalContext& ctx) {
  if (!limit) return top_k;
  // LIMIT and SKIP are evaluated against a row with no bindings, as they hold for the whole sort
  // and not for one row.
  const Row empty;
  const ZelkValue l = eval_expr(limit->limit, empty, ctx);
  if (!l.is_int()) return top_k;
  std::uint64_t bound = static_cast<std::uint64_t>(std::max<std::int64_t>(l.as_int(), 0));
  if (limit->skip) {
    const ZelkValue s = eval_expr(*limit->skip, empty, ctx);
    if (s.is_int() && s.as_int() > 0) {
      if (__builtin_add_overflow(bound, static_cast<std::uint64_t>(s.as_int()), &bound)) {
        bound = ~std::uint64_t{0};
      }
    }
  }
  const auto b = static_cast<std::size_t>(bound);
  return top_k ? std::min(*top_k, b) : b;
}

namespace {

// A buffered row in a compact form: only its filled slots.
struct PackedEntry {
  std::uint32_t var;
  ColumnName name;
  SlotValue value;
};
using PackedRow = std::vector<PackedEntry>;

PackedRow pack(const Row& row) {
  PackedRow out;
  out.reserve(row.count());
  row.for_each_entry([&](const RowEntry& e) {
    out.push_back(PackedEntry{e.var().value, e.column_name(), e.slot_value()});
  });
  return out;
}

// Moves the names and values out of the entries, so a packed row can be unpacked once only.
Row unpack(PackedRow&& packed) {
  Row row;
  for (PackedEntry& e : packed) row.set_named(VarId(e.var), std::move(e.name), std::move(e.value));
  return row;
}

}  // namespace

// Row r is spread over parallel arrays: rows[r], positions[r] and the n keys from keys[r * n].
// With n = 2, row 3 owns keys[6] and keys[7]. A change to one array must be matched in the others,
// or later rows are compared by the wrong keys.
struct SortSink::Buffer {
  const std::vector<ResolvedSortItem>& items;
  std::size_t n;
  std::vector<PackedRow> rows;
  std::vector<ZelkValue> keys;
  // Arrival numbers, distinct within the buffer. They break ties between equal keys, which makes
  // the order total, so the unstable standard algorithms still give one fixed result.
  std::vector<std::uint64_t> positions;
  // The keys of the k-th best row at the last cut; empty until a cut has removed rows.
  std::optional<std::vector<ZelkValue>> cutoff;
  // Counts dropped rows too, so positions may have gaps; only their order matters.
  std::uint64_t arrived = 0;
  std::vector<std::optional<FastValue>> fast;  // per key: its precompiled form

  Buffer(const std::vector<ResolvedSortItem>& i, const store::InMemoryGraph& g)
      : items(i), n(i.size()) {
    fast.reserve(n);
    for (const ResolvedSortItem& item : items) fast.push_back(FastValue::compile(item.expr, g));
  }

  // <0, 0, >0 for two keys of item i.
  int compare_item(std::size_t i, const ZelkValue& a, const ZelkValue& b) const {
    const bool desc = items[i].direction == analyzer::SortDirection::Desc;
    const bool an = a.is_null();
    const bool bn = b.is_null();
    int c;
    // The Null branches already take the direction into account, so unlike the branches below they
    // are not negated for DESC.
    if (an && bn) {
      c = 0;
    } else if (an) {
      c = desc ? -1 : 1;
    } else if (bn) {
      c = desc ? 1 : -1;
    } else if (a.is_int() && b.is_int()) {
      // The common keys without the general order's kind ranking.
      c = a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
      if (desc) c = -c;
    } else if (a.is_string() && b.is_string()) {
      const int s = a.as_string().compare(b.as_string());
      c = s < 0 ? -1 : (s > 0 ? 1 : 0);
      if (desc) c = -c;
    } else {
      const auto o = compare_values_total(a, b);
      c = o < 0 ? -1 : (o > 0 ? 1 : 0);
      if (desc) c = -c;
    }
    return c;
  }

  // <0, 0, >0 for two key arrays.
  int compare_keys(const ZelkValue* a, const ZelkValue* b) const {
    for (std::size_t i = 0; i < n; ++i) {
      if (const int c = compare_item(i, a[i], b[i]); c != 0) return c;
    }
    return 0;
  }

  // Takes buffer slots, not arrival positions. Equal keys fall back to arrival order, ascending
  // for DESC items as well.
  bool less(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const int c = compare_keys(&keys[a * n], &keys[b * n]);
    if (c != 0) return c < 0;
    return positions[a] < positions[b];
  }

  // Keeps the k best rows and records the k-th as the cut-off; does nothing when no more than k
  // rows are held. k must be at least 1, since k - 1 is used as an index; the callers return early
  // for a bound of 0.
  void cut_to(std::size_t k) {
    const std::size_t m = rows.size();
    if (k >= m) return;
    std::vector<std::size_t> slots(m);
    std::iota(slots.begin(), slots.end(), std::size_t{0});
    std::size_t kth;
    // For one row a single pass finds the minimum, with no partitioning needed.
    if (k == 1) {
      kth = 0;
      for (std::size_t i = 1; i < m; ++i) {
        if (less(i, kth)) kth = i;
      }
      slots = {kth};
    } else {
      // Afterwards slots[k - 1] is the k-th best row and the slots before it are the better ones,
      // in no particular order. With keys 5, 1, 4, 2 ascending and k = 2, the first two slots name
      // the rows of 1 and 2, and the cut-off is 2.
      std::nth_element(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(k - 1),
                       slots.end(), [this](std::size_t a, std::size_t b) { return less(a, b); });
      kth = slots[k - 1];
      slots.resize(k);
      // The buffer must stay in arrival order because absorb numbers a later sink's rows by their
      // place in it.
      std::sort(slots.begin(), slots.end());  // keep arrival order
    }
    // Copied here because the loop below moves the keys out of the old array.
    cutoff.emplace(keys.begin() + static_cast<std::ptrdiff_t>(kth * n),
                   keys.begin() + static_cast<std::ptrdiff_t>((kth + 1) * n));
    std::vector<PackedRow> kept_rows;
    std::vector<ZelkValue> kept_keys;
    std::vector<std::uint64_t> kept_positions;
    kept_rows.reserve(slots.size());
    kept_keys.reserve(slots.size() * n);
    kept_positions.reserve(slots.size());
    for (std::size_t s : slots) {
      kept_rows.push_back(std::move(rows[s]));
      for (std::size_t i = 0; i < n; ++i) kept_keys.push_back(std::move(keys[s * n + i]));
      kept_positions.push_back(positions[s]);
    }
    rows = std::move(kept_rows);
    keys = std::move(kept_keys);
    positions = std::move(kept_positions);
  }
};

// The items are held by reference, here and in the Buffer, so the vector must outlive the sink.
SortSink::SortSink(PipelineContext& ctx, const std::vector<ResolvedSortItem>& items,
                   std::optional<std::size_t> bound)
    : ctx_(ctx), items_(items), bound_(bound), buffer_(std::make_unique<Buffer>(items, ctx.graph)) {
  // A scan chunk starts with its sinks: what its node roads read is said
  // afresh (scan/record_prefetch.hpp).
  t_scan_reads_columns = 0;
}

// Defined here because destroying the unique_ptr needs the complete Buffer type, which the header
// only declares.
SortSink::~SortSink() = default;

Step SortSink::push(Row& row) {
  Buffer& b = *buffer_;
  const std::uint64_t position = b.arrived++;
  if (bound_ && *bound_ == 0) return Step::Kept;
  // The row's keys are appended straight to the shared array; this index lets them be taken off
  // again if the row is dropped.
  const std::size_t first_key = b.keys.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const ResolvedSortItem& item = items_[i];
    if (b.fast[i]) {
      ZelkValue fast;
      // A precompiled form may give no value for a row; the general evaluation below then decides,
      // and reports the error if there is one.
      if (b.fast[i]->eval(row, fast)) {
        b.keys.push_back(std::move(fast));
        continue;
      }
    }
    auto v = eval_expr_result(item.expr, row, ctx_.eval);
    if (!v) return ctx_.fail_eval(std::move(v.error()));
    b.keys.push_back(std::move(*v));
  }
  // An equal row is dropped as well: k rows that arrived earlier are already no worse than it.
  // With bound 3 and kept keys 1, 2, 2, a new 2 would come fourth.
  if (b.cutoff && b.compare_keys(&b.keys[first_key], b.cutoff->data()) >= 0) {
    b.keys.resize(first_key);
    return Step::Kept;
  }
  b.rows.push_back(pack(row));
  b.positions.push_back(position);
  // Waiting for twice the bound spreads the cost of a cut over many rows. Bound 100 cuts at 200
  // rows and drops 100; bound 10 cuts at 64 and drops 54.
  if (bound_ && b.rows.size() >= std::max<std::size_t>(2 * *bound_, 64)) {
    b.cut_to(*bound_);
    ++cutoff_version_;
    if (shared_ != nullptr && b.cutoff) shared_->offer(*this, *b.cutoff);
  }
  return Step::Kept;
}

// Both sinks must have the same sort items, as the later sink's keys are indexed with this sink's
// n. Rows are renumbered with this sink's counter, which places them after its own rows on ties.
// The later sink is left without rows.
void SortSink::absorb(SortSink& later) {
  Buffer& b = *buffer_;
  Buffer& o = *later.buffer_;
  if (bound_ && *bound_ == 0) return;
  // The later sink holds its rows in arrival order; they arrive here in
  // that order, after every row of this sink.
  const std::size_t n = b.n;
  for (std::size_t i = 0; i < o.rows.size(); ++i) {
    const std::uint64_t position = b.arrived++;
    ZelkValue* keys = &o.keys[i * n];
    if (b.cutoff && b.compare_keys(keys, b.cutoff->data()) >= 0) continue;
    for (std::size_t k = 0; k < n; ++k) b.keys.push_back(std::move(keys[k]));
    b.rows.push_back(std::move(o.rows[i]));
    b.positions.push_back(position);
    if (bound_ && b.rows.size() >= std::max<std::size_t>(2 * *bound_, 64)) {
      b.cut_to(*bound_);
      ++cutoff_version_;
    }
  }
  o.rows.clear();
  o.keys.clear();
  o.positions.clear();
}

// A bounded sink still answers None until its first cut: with bound 5, nothing is dropped during
// the first 63 rows.
SortSink::Cutoff SortSink::cutoff_state() const noexcept {
  if (!bound_) return Cutoff::None;
  if (*bound_ == 0) return Cutoff::All;
  return buffer_->cutoff ? Cutoff::Keys : Cutoff::None;
}

int SortSink::compare_item(std::size_t item, const ZelkValue& a, const ZelkValue& b) const {
  return buffer_->compare_item(item, a, b);
}

int SortSink::compare_stored(std::size_t item, const store::ValueRef& a, const ZelkValue& b,
                             ZelkValue& scratch) const {
  // The two kinds compare_item compares directly, read in place.
  int c;
  if (a.kind() == store::ValueRef::Kind::Int && b.is_int()) {
    c = a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
  } else if (a.kind() == store::ValueRef::Kind::String && b.is_string()) {
    const int s = a.as_string().compare(b.as_string());
    c = s < 0 ? -1 : (s > 0 ? 1 : 0);
  } else {
    // Nulls and mixed kinds, such as an Int against a Float, end up here. compare_item already
    // applies the direction, so its result is returned as it is and not negated below.
    scratch = from_value_ref(a);
    return buffer_->compare_item(item, scratch, b);
  }
  return descending(item) ? -c : c;
}

const ZelkValue& SortSink::cutoff_key(std::size_t item) const { return (*buffer_->cutoff)[item]; }

bool SortSink::descending(std::size_t item) const noexcept {
  return items_[item].direction == analyzer::SortDirection::Desc;
}

void SharedCutoff::offer(const SortSink& by, const std::vector<ZelkValue>& keys) {
  const std::lock_guard lock(mutex_);
  if (!keys_.empty()) {
    int c = 0;
    // Stops at the first item that differs. Equal keys are refused too, so the version changes
    // only when the cut-off really tightens.
    for (std::size_t i = 0; i < keys.size() && c == 0; ++i) c = by.compare_item(i, keys[i], keys_[i]);
    if (c >= 0) return;
  }
  keys_ = keys;
  // The mutex orders the writers, so a relaxed load is enough here. The release store pairs with
  // the acquire load in refresh, which readers do without the lock.
  version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Keys and version are read under one lock, so `seen` names exactly the keys copied, even if
// another offer came in after the caller's version check.
void SharedCutoff::copy(std::uint64_t& seen, std::vector<ZelkValue>& out) const {
  const std::lock_guard lock(mutex_);
  out = keys_;
  seen = version_.load(std::memory_order_relaxed);
}

// Left empty when the first key is not an Int; the shortcut is then off and the general comparison
// decides.
void TopKGate::take_shared_first() noexcept {
  shared_first_.reset();
  if (!shared_copy_.empty() && shared_copy_[0].is_int()) shared_first_ = shared_copy_[0].as_int();
}

// Ascending, with a shared cut-off of (5, "b"): (5, "c") ties on the first item, is after it on
// the second, and gives true; (5, "b") itself gives false.
template <class Compare>
bool TopKGate::after_shared_cutoff(Compare&& compare) {
  SharedCutoff* shared = sort_.shared_cutoff();
  if (shared == nullptr) return false;
  refresh_shared(*shared);
  if (shared_copy_.empty()) return false;
  // Strictly after only: a row equal to another part's k-th key may come
  // before it in arrival order.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::optional<int> c = compare(i, shared_copy_[i]);
    if (!c) return false;  // left to the sort
    if (*c != 0) return *c > 0;
  }
  return false;
}

Step TopKGate::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  const SortSink::Cutoff state = sort_.cutoff_state();
  if (state == SortSink::Cutoff::All) return Step::Kept;
  auto compare = [&](std::size_t i, const ZelkValue& cut) -> std::optional<int> {
    // A key without a precompiled value makes the gate pass the row on, so that the sort evaluates
    // it and raises any error itself.
    if (!keys_[i].eval(row, scratch_)) return std::nullopt;
    return sort_.compare_item(i, scratch_, cut);
  };
  if (after_shared_cutoff(compare)) return Step::Kept;
  if (state == SortSink::Cutoff::None) return down_.push(row);
  // Key by key, as the sort compares them: the first key that differs from
  // the cut-off decides, and a row equal to it is dropped too. Later keys
  // are read only when needed.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::optional<int> c = compare(i, sort_.cutoff_key(i));
    if (!c || *c < 0) return down_.push(row);
    if (*c > 0) return Step::Kept;
  }
  return Step::Kept;
}

namespace {
// The gate this thread last handed out as a NodeInput (run_road).
thread_local TopKGate* t_node_gate = nullptr;
}  // namespace

// Clears the thread's pointer so that run_road cannot later follow it to a destroyed gate.
TopKGate::~TopKGate() {
  if (t_node_gate == this) t_node_gate = nullptr;
}

void TopKGate::forget_run_road() noexcept { t_node_gate = nullptr; }

TopKGate* TopKGate::run_road(NodeInput* nodes) noexcept {
  // The pointer is taken and cleared in one step, so a gate is handed out at most once. Comparing
  // it with `nodes` rules out a gate that is not the input the scan actually received.
  TopKGate* gate = std::exchange(t_node_gate, nullptr);
  if (gate == nullptr || nodes == nullptr || static_cast<NodeInput*>(gate) != nodes ||
      !gate->node_road_) {
    return nullptr;
  }
  const NodeColumn* first = gate->node_road_->fields.column(0);
  return first != nullptr && first->narrow_ints() != nullptr ? gate : nullptr;
}

void TopKGate::refresh_firsts() {
  if (SharedCutoff* shared = sort_.shared_cutoff()) refresh_shared(*shared);
  // Both counters start at 0, so cutoff_key is not asked for before the sort has counted a cut.
  if (own_seen_ != sort_.cutoff_version()) {
    own_seen_ = sort_.cutoff_version();
    const ZelkValue& cut = sort_.cutoff_key(0);
    own_first_.reset();
    if (cut.is_int()) own_first_ = cut.as_int();
  }
}

// Needs the node road and a first column with narrow Ints, which run_road checks before it returns
// the gate.
Step TopKGate::push_nodes(std::span<const std::uint64_t> ids) {
  NodeRoad& road = *node_road_;
  const NodeColumn& column = *road.fields.column(0);
  const std::uint32_t* ints = column.narrow_ints();
  const std::uint64_t size = column.size();
  refresh_firsts();
  // The tighter of the two cut-offs' first keys: a node strictly after it
  // is strictly after that cut-off.
  auto bound = [&]() -> std::optional<std::int64_t> {
    if (!shared_first_) return own_first_;
    if (!own_first_) return shared_first_;
    // Ascending with shared 7 and own 5, 7 is after 5, so 5 is used and drops more nodes.
    return int_after(*shared_first_, *own_first_) ? own_first_ : shared_first_;
  };
  std::optional<std::int64_t> cut = bound();
  for (const std::uint64_t id : ids) {
    // The column is trusted only for ids within its size and when bit 0, the one for column 0, is
    // set in fresh_columns. Other nodes take the full path through push_node.
    if (cut && id < size && (road.fields.fresh_columns(id) & 1) != 0) {
      const std::uint32_t raw = ints[id];
      if (raw != NodeColumn::kNoNarrow &&
          int_after(static_cast<std::int32_t>(raw), *cut)) {
        continue;
      }
    }
    if (push_node(id) == Step::Stop) return Step::Stop;
    // The node just pushed may have caused a cut, and other sinks may have offered a tighter one,
    // so the bound is worked out again.
    refresh_firsts();
    cut = bound();
  }
  return Step::Kept;
}

NodeInput* TopKGate::node_input(VarId var) {
  if (node_road_) {
    // A gate takes nodes for one variable only; once the road is built, a request for another is
    // refused.
    if (node_road_->var != var) return nullptr;
    t_node_gate = this;
    return this;
  }
  if (!ctx_.graph_fixed || keys_.empty()) return nullptr;
  std::vector<const FastValue*> reads;
  for (const FastValue& key : keys_) reads.push_back(&key);
  auto fields = NodeFields::compile(var, reads, ctx_.graph);
  if (!fields) return nullptr;
  // Every key from a column: most nodes are dropped at their first key,
  // but the nodes that tie with the cut-off there (a few values shared by
  // many nodes) are many, and each would otherwise read its record.
  fields->use_columns(keys_.size());
  node_road_.emplace(NodeRoad{var, std::move(*fields), std::vector<store::ValueRef>(keys_.size())});
  // Set only here, which is enough because int_after is used only on the node road.
  desc_first_ = sort_.descending(0);
  t_node_gate = this;
  return this;
}

Step TopKGate::push_node(std::uint64_t id) {
  NodeRoad& road = *node_road_;
  // Most nodes fall after a cut-off at their first key: with Ints on both
  // sides that is told here, before the general road below.
  road.fields.read_first(id, 1, road.values.data());
  if (const store::ValueRef& first = road.values[0]; first.kind() == store::ValueRef::Kind::Int) {
    refresh_firsts();
    if ((shared_first_ && int_after(first.as_int(), *shared_first_)) ||
        (own_first_ && int_after(first.as_int(), *own_first_))) {
      return Step::Kept;
    }
  }
  const SortSink::Cutoff state = sort_.cutoff_state();
  if (state == SortSink::Cutoff::All) return Step::Kept;
  // The first key is read; the others are read when a comparison reaches
  // them (most nodes differ from the cut-off at the first key, and its walk
  // of the record is the shortest).
  std::size_t read = 1;
  auto compare = [&](std::size_t i, const ZelkValue& cut) -> std::optional<int> {
    if (i >= read) {
      read = i == 0 ? 1 : keys_.size();
      road.fields.read_first(id, read, road.values.data());
    }
    return sort_.compare_stored(i, road.values[i], cut, scratch_);
  };
  if (after_shared_cutoff(compare)) return Step::Kept;
  if (state == SortSink::Cutoff::Keys) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      // Dereferenced without a check because this `compare`, unlike the one in push, always
      // returns a value.
      const int c = *compare(i, sort_.cutoff_key(i));
      if (c > 0) return Step::Kept;
      if (c < 0) break;
      if (i + 1 == keys_.size()) return Step::Kept;  // equal to the cut-off
    }
  }
  // Let through: the row the scan would have made.
  Row row;
  bind_node(row, road.var, id);
  return down_.push(row);
}

// Maps each sort key back to the expression that produces it, so it can be evaluated before the
// projection. For a projection of n.age as a, sorting by a gives the key n.age; sorting by a + 1
// gives nothing, since a key must be a plain variable.
std::optional<std::vector<FastValue>> top_k_gate_keys(const compiler::ProjectionExec& proj,
                                                      const std::vector<ResolvedSortItem>& items,
                                                      const store::InMemoryGraph& graph) {
  if (proj.distinct) return std::nullopt;
  std::set<VarId> outputs;
  for (const ResolvedProjection& item : proj.items) outputs.insert(item.output);
  for (const ResolvedProjection& item : proj.items) {
    // An item that reads another item's output would read it from the row
    // being built, which the gate does not see.
    std::set<VarId> reads;
    item.expr.collect_vars(reads);
    for (VarId v : reads) {
      if (outputs.contains(v)) return std::nullopt;
    }
    if (!FastValue::compile(item.expr, graph)) return std::nullopt;
  }
  std::vector<FastValue> keys;
  keys.reserve(items.size());
  for (const ResolvedSortItem& item : items) {
    const auto* var = item.expr.get_if<ResolvedExpr::Variable>();
    if (var == nullptr) return std::nullopt;
    const ResolvedExpr* source = nullptr;
    for (const ResolvedProjection& p : proj.items) {
      if (p.output == var->id) source = &p.expr;
    }
    if (source == nullptr) {
      // Not projected: kept from the input row only by a projection that
      // keeps it.
      if (!proj.include_existing) return std::nullopt;
      source = &item.expr;
    }
    auto key = FastValue::compile(*source, graph);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  return keys;
}

Step SortSink::finish(RowSink& out) {
  Buffer& b = *buffer_;
  if (bound_ && *bound_ == 0) return Step::Kept;
  // Rows accepted since the last cut may still exceed the bound, so a final cut leaves at most k
  // rows to sort.
  if (bound_) b.cut_to(*bound_);
  std::vector<std::size_t> order(b.rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // One Null or Float key is enough to turn this path off, as the pairs can hold only Ints.
  const bool int_keys = b.n == 1 && std::all_of(b.keys.begin(), b.keys.end(),
                                                [](const ZelkValue& k) { return k.is_int(); });
  if (int_keys) {
    // One Int key per row: sort compact (key, position) pairs, the same
    // order as the general comparison, without touching the values.
    const bool desc = items_.front().direction == analyzer::SortDirection::Desc;
    std::vector<std::pair<std::int64_t, std::uint64_t>> pairs(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) pairs[i] = {b.keys[i].as_int(), b.positions[i]};
    std::sort(order.begin(), order.end(), [&pairs, desc](std::size_t x, std::size_t y) {
      const auto& p = pairs[x];
      const auto& q = pairs[y];
      if (p.first != q.first) return desc ? p.first > q.first : p.first < q.first;
      return p.second < q.second;
    });
  } else {
    std::sort(order.begin(), order.end(), [&b](std::size_t x, std::size_t y) { return b.less(x, y); });
  }
  // The comparisons are finished, so the keys can be released before the rows are rebuilt.
  b.keys.clear();
  out.expect_rows(order.size());
  for (std::size_t at : order) {
    Row row = unpack(std::move(b.rows[at]));
    if (out.push(row) == Step::Stop) return Step::Stop;
  }
  b.rows.clear();
  return Step::Kept;
}

// A Stop from either step is treated as a failure, and the error is taken from the local pipeline
// context.
ExecResult<std::vector<Row>> sort_rows_with_top_k(std::vector<Row> rows,
                                                  const std::vector<ResolvedSortItem>& items,
                                                  const EvalContext& ctx,
                                                  std::optional<std::size_t> bound) {
  PipelineContext pc(ctx.store, ctx.params);
  SortSink sort(pc, items, bound);
  std::vector<Row> out;
  VectorSink collect(out);
  if (push_all(rows, sort) == Step::Stop) return std::unexpected(std::move(*pc.error));
  rows.clear();
  if (sort.finish(collect) == Step::Stop) return std::unexpected(std::move(*pc.error));
  return out;
}

}  // namespace zelk::executor
