/*
 * Finds equal rows by a hashable key built from their column names and values, and frees or joins
 * whole row vectors. dedup_rows asks a NamedRowSet about each row in turn and moves out the ones
 * it has not met; what remains goes through discard_rows, which hands large vectors to
 * release_async.
 */
#include "executor/read/row_sets.hpp"

#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "executor/read/aggregate/group_key.hpp"
#include "executor/read/worker_pool.hpp"

namespace zelk::executor {

namespace {

// A row's UNION key: (column name, value key) per filled slot, in slot order.
struct NamedKey {
  std::vector<std::string> names;
  GroupKeyList keys;
  bool operator==(const NamedKey&) const = default;
};

struct NamedKeyHash {
  // Names are folded in one after another, so their order counts as it does in operator==; equal
  // keys therefore hash alike.
  std::size_t operator()(const NamedKey& k) const noexcept {
    std::size_t h = GroupKeyListHash{}(k.keys);
    for (const std::string& n : k.names) h = h * 31 + std::hash<std::string>{}(n);
    return h;
  }
};

NamedKey named_key(const Row& row) {
  NamedKey k;
  k.names.reserve(row.count());
  k.keys.reserve(row.count());
  row.for_each_entry([&](const RowEntry& e) {
    k.names.push_back(e.column_name() ? *e.column_name() : unnamed_column(e.var()));
    k.keys.push_back(GroupValueKey::from_value(e.value()));
  });
  return k;
}

}  // namespace

struct NamedRowSet::Seen {
  std::unordered_set<NamedKey, NamedKeyHash> keys;
};

NamedRowSet::NamedRowSet() : seen_(std::make_unique<Seen>()) {}

NamedRowSet::~NamedRowSet() = default;

bool NamedRowSet::insert(const Row& row) { return seen_->keys.insert(named_key(row)).second; }

std::vector<Row> dedup_rows(std::vector<Row> rows) {
  NamedRowSet seen;
  std::vector<Row> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    if (seen.insert(row)) out.push_back(std::move(row));
  }
  // rows still has its full length here, moved-from rows included, so 5000 input rows go to the
  // pool even when none was a duplicate.
  discard_rows(std::move(rows));
  return out;
}

void discard_rows(std::vector<Row> rows) noexcept {
  if (rows.size() < kAsyncDropRows) return;
  try {
    release_async(std::move(rows));
  } catch (const std::bad_alloc&) {
    // No memory for the handover: the rows are freed here.
  }
}

std::expected<std::vector<Row>, ExecutorError> flatten_row_chunks(std::vector<RowChunk> chunks) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!chunks[i]) {
      // The error is moved out first, because chunks gives up its contents on the next line.
      ExecutorError error = std::move(chunks[i].error());
      release_async(std::move(chunks));
      return std::unexpected(std::move(error));
    }
    total += chunks[i]->size();
  }
  std::vector<Row> out;
  out.reserve(total);
  for (RowChunk& chunk : chunks) {
    for (Row& row : *chunk) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace zelk::executor
