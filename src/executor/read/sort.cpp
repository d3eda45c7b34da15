/*
 * Buffers the rows of an ORDER BY until the input ends, then hands them on in order.
 * SortSink::push evaluates the keys, drops a row that can no longer make the bound and stores the
 * others packed; cut_to trims the buffer whenever it reaches its threshold; finish makes the last
 * cut, sorts an array of indexes and pushes the rows out. finish belongs after the last push,
 * since it empties the buffer. sort_row_bound derives a bound from LIMIT and SKIP, and
 * sort_rows_with_top_k runs the whole path over a vector of rows.
 */
#include "executor/read/sort.hpp"

#include <algorithm>
#include <numeric>

#include "executor/eval/compare.hpp"

namespace zelk::executor {

std::optional<std::size_t> sort_row_bound(std::optional<std::size_t> top_k,
                                          const std::optional<compiler::SortLimit>& limit,
                                          const EvalContext& ctx) {
  if (!limit) return top_k;
  // LIMIT and SKIP are evaluated against an empty row, so they cannot depend on a column of the
  // input.
  const Row empty;
  const ZelkValue l = eval_expr(limit->limit, empty, ctx);
  if (!l.is_int()) return top_k;
  std::uint64_t bound = static_cast<std::uint64_t>(std::max<std::int64_t>(l.as_int(), 0));
  if (limit->skip) {
    const ZelkValue s = eval_expr(*limit->skip, empty, ctx);
    if (s.is_int() && s.as_int() > 0) {
      if (__builtin_add_overflow(bound, static_cast<std::uint64_t>(s.as_int()), &bound)) {
        // A sum that overflows saturates: a wrapped one would be a small bound and would cut rows
        // the query still needs.
        bound = ~std::uint64_t{0};
      }
    }
  }
  const auto b = static_cast<std::size_t>(bound);
  // With LIMIT 10, SKIP 5 and a top_k of 12 the bound is min(12, 15) = 12; without top_k it is 15.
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

Row unpack(PackedRow&& packed) {
  Row row;
  for (PackedEntry& e : packed) row.set_named(VarId(e.var), std::move(e.name), std::move(e.value));
  return row;
}

}  // namespace

// Row i is spread over parallel arrays: rows[i], positions[i] and the n keys from keys[i * n].
// Code that adds, drops or moves a row must do so in all three, or keys are compared for the wrong
// row.
struct SortSink::Buffer {
  const std::vector<ResolvedSortItem>& items;
  std::size_t n;
  std::vector<PackedRow> rows;
  std::vector<ZelkValue> keys;
  std::vector<std::uint64_t> positions;
  // The keys of the k-th best row at the last cut, empty until a cut has dropped something. At
  // least k buffered rows sort at or before it.
  std::optional<std::vector<ZelkValue>> cutoff;
  std::uint64_t arrived = 0;

  explicit Buffer(const std::vector<ResolvedSortItem>& i) : items(i), n(i.size()) {}

  // <0, 0, >0 for two key arrays.
  int compare_keys(const ZelkValue* a, const ZelkValue* b) const {
    for (std::size_t i = 0; i < n; ++i) {
      const bool desc = items[i].direction == analyzer::SortDirection::Desc;
      const bool an = a[i].is_null();
      const bool bn = b[i].is_null();
      int c;
      if (an && bn) {
        c = 0;
      } else if (an) {
        // The sign for a Null is chosen by direction here and is not flipped as for other values,
        // which is what puts Nulls last ascending and first descending.
        c = desc ? -1 : 1;
      } else if (bn) {
        c = desc ? 1 : -1;
      } else {
        const auto o = compare_values_total(a[i], b[i]);
        c = o < 0 ? -1 : (o > 0 ? 1 : 0);
        if (desc) c = -c;
      }
      if (c != 0) return c;
    }
    return 0;
  }

  bool less(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const int c = compare_keys(&keys[a * n], &keys[b * n]);
    if (c != 0) return c < 0;
    // Positions are distinct, so no two rows tie and the unstable std::sort and nth_element still
    // give one fixed result.
    return positions[a] < positions[b];
  }

  void cut_to(std::size_t k) {
    const std::size_t m = rows.size();
    // Leaves the cutoff as it was when nothing has to go. k must be at least 1, as k - 1 is used
    // below; push and finish return early on a bound of 0.
    if (k >= m) return;
    std::vector<std::size_t> slots(m);
    std::iota(slots.begin(), slots.end(), std::size_t{0});
    std::size_t kth;
    if (k == 1) {
      kth = 0;
      for (std::size_t i = 1; i < m; ++i) {
        if (less(i, kth)) kth = i;
      }
      slots = {kth};
    } else {
      // Partitions without a full sort: the k best rows end up in the first k slots, with the k-th
      // best at slot k - 1.
      std::nth_element(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(k - 1),
                       slots.end(), [this](std::size_t a, std::size_t b) { return less(a, b); });
      kth = slots[k - 1];
      slots.resize(k);
      std::sort(slots.begin(), slots.end());  // keep arrival order
    }
    // The cutoff is copied before the loop below moves the keys out of the old array.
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

SortSink::SortSink(PipelineContext& ctx, const std::vector<ResolvedSortItem>& items,
                   std::optional<std::size_t> bound)
    : ctx_(ctx), items_(items), bound_(bound), buffer_(std::make_unique<Buffer>(items)) {}

SortSink::~SortSink() = default;

Step SortSink::push(Row& row) {
  Buffer& b = *buffer_;
  const std::uint64_t position = b.arrived++;
  // With a bound of 0 the keys are not even evaluated, so a key that would fail raises no error.
  if (bound_ && *bound_ == 0) return Step::Kept;
  const std::size_t first_key = b.keys.size();
  for (const ResolvedSortItem& item : items_) {
    auto v = eval_expr_result(item.expr, row, ctx_.eval);
    if (!v) return ctx_.fail_eval(std::move(v.error()));
    b.keys.push_back(std::move(*v));
  }
  // A tie is dropped as well, because the new row arrived after the k rows already kept. With k =
  // 2, ascending keys and a cutoff of 5, a row with key 5 goes and one with key 4 is buffered.
  if (b.cutoff && b.compare_keys(&b.keys[first_key], b.cutoff->data()) >= 0) {
    b.keys.resize(first_key);
    return Step::Kept;
  }
  b.rows.push_back(pack(row));
  b.positions.push_back(position);
  // Waiting for 2k rows means a cut drops at least k of them, so its cost is spread over many
  // arrivals. A bound of 10 cuts at 64 rows, a bound of 100 at 200.
  if (bound_ && b.rows.size() >= std::max<std::size_t>(2 * *bound_, 64)) b.cut_to(*bound_);
  return Step::Kept;
}

Step SortSink::finish(RowSink& out) {
  Buffer& b = *buffer_;
  if (bound_ && *bound_ == 0) return Step::Kept;
  if (bound_) b.cut_to(*bound_);
  std::vector<std::size_t> order(b.rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&b](std::size_t x, std::size_t y) { return b.less(x, y); });
  // The order is settled, so the keys can go before the rows are rebuilt and pushed.
  b.keys.clear();
  for (std::size_t at : order) {
    Row row = unpack(std::move(b.rows[at]));
    if (out.push(row) == Step::Stop) return Step::Stop;
  }
  b.rows.clear();
  return Step::Kept;
}

ExecResult<std::vector<Row>> sort_rows_with_top_k(std::vector<Row> rows,
                                                  const std::vector<ResolvedSortItem>& items,
                                                  const EvalContext& ctx,
                                                  std::optional<std::size_t> bound) {
  PipelineContext pc(ctx.store, ctx.params);
  SortSink sort(pc, items, bound);
  std::vector<Row> out;
  VectorSink collect(out);
  if (push_all(rows, sort) == Step::Stop) return std::unexpected(std::move(*pc.error));
  // The sink holds packed copies, so the input rows are released before the output is built.
  rows.clear();
  if (sort.finish(collect) == Step::Stop) return std::unexpected(std::move(*pc.error));
  return out;
}

}  // namespace zelk::executor
