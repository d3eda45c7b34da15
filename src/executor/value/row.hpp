// Row: the unit that flows between the operators of every executor.
//
// A row maps the variables of a statement, addressed by VarId, to values,
// each with an optional column name for the result. Slot i belongs to the
// variable whose VarId is i. The row holds the slots from its lowest
// variable to its highest (first_slot() to slot_count() - 1): a statement
// hands out a new VarId per WITH column, UNION branch column or pattern
// element, so a row late in a long statement binds high VarIds only, and
// holds only those. Up to eight slots live inside the row; more move the
// slots to one heap array.
//
// Large values (is_large, zelk_value.hpp) are held behind a shared,
// atomically counted pointer to an immutable value, so copying a row only
// raises reference counts for them; everything else is held inline and
// copied. A shared value is never changed in place. Rows move between
// threads (the parallel read path), and copies of one row may be released
// on different threads.
//
// Invariants: count() equals the number of filled slots, and no operation
// empties a slot; the slot array runs from the lowest VarId stored to at
// least the highest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/symbols.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

using analyzer::VarId;

// The shared, immutable column name of a slot (the projection's name).
using ColumnName = std::shared_ptr<const std::string>;
using SharedValue = std::shared_ptr<const ZelkValue>;

// A value in the form a row stores it: inline, or behind a shared pointer.
// Build one with make() (which applies the is_large rule), or take the one
// of another row's entry to share its value.
class SlotValue {
 public:
  // Inline Null.
  SlotValue() noexcept = default;
  // Shared when is_large(value), else inline.
  static SlotValue make(ZelkValue value);
  static SlotValue inline_value(ZelkValue value) noexcept { return SlotValue(std::move(value)); }
  static SlotValue shared(SharedValue value) noexcept { return SlotValue(std::move(value)); }

  bool is_shared() const noexcept { return v_.index() == 1; }
  const ZelkValue& get() const noexcept {
    return v_.index() == 0 ? *std::get_if<0>(&v_) : **std::get_if<1>(&v_);
  }

 private:
  friend class Row;
  explicit SlotValue(ZelkValue v) noexcept : v_(std::in_place_index<0>, std::move(v)) {}
  explicit SlotValue(SharedValue v) noexcept : v_(std::in_place_index<1>, std::move(v)) {}
  std::variant<ZelkValue, SharedValue> v_;
};

// One filled slot: its value (inline or shared), its optional column name
// and its variable. 64 bytes.
class RowEntry {
 public:
  const ZelkValue& value() const noexcept { return shared_ ? *shared_value_ : inline_value_; }
  bool is_shared() const noexcept { return shared_; }
  // The stored form, for storing the same value into another row: a shared
  // value is shared (one more reference), an inline one copied.
  SlotValue slot_value() const {
    return shared_ ? SlotValue::shared(shared_value_) : SlotValue::inline_value(inline_value_);
  }
  const ColumnName& column_name() const noexcept { return name_; }
  VarId var() const noexcept { return VarId(var_); }

 private:
  friend class Row;
  RowEntry() noexcept {}  // an empty slot; the union stays unconstructed
  ~RowEntry() {}          // Row destroys the active member

  union {
    ZelkValue inline_value_;
    SharedValue shared_value_;
  };
  ColumnName name_;
  std::uint32_t var_ = 0;
  bool filled_ = false;
  bool shared_ = false;
};

// One result column set: the names, then one array of values per row.
struct RowArraysResult {
  std::vector<std::string> columns;
  std::vector<std::vector<ZelkValue>> rows;
};

// The statement result of the executor; its row-arrays form.
struct QueryResult {
  RowArraysResult arrays;
};

// One filled slot handed out by into_iter_named.
struct NamedValue {
  VarId var;
  ColumnName name;  // "_{VarId}" for a slot without a name
  ZelkValue value;
};

class Row {
 public:
  static constexpr std::size_t kInlineSlots = 8;

  Row() noexcept : data_(inline_slots()) {}
  Row(const Row& other);
  Row(Row&& other) noexcept;
  Row& operator=(const Row& other);
  Row& operator=(Row&& other) noexcept;
  ~Row();

  // The value of the variable's slot; null when the slot is empty or beyond
  // the slot array.
  const ZelkValue* get(VarId var) const noexcept {
    const RowEntry* e = entry(var);
    return e != nullptr ? &e->value() : nullptr;
  }
  // The filled slot of the variable, or null.
  const RowEntry* entry(VarId var) const noexcept {
    const std::uint32_t at = var.value - base_;  // wraps below base_
    if (at >= len_ || !data_[at].filled_) return nullptr;
    return &data_[at];
  }

  // Adds empty slots until the variable's slot exists; answers its position
  // in the slot array (the VarId less first_slot()).
  std::size_t ensure_slot(VarId var);
  // Stores a value (shared when large), keeping the slot's column name.
  void insert(VarId var, ZelkValue value);
  // Stores a value inline whatever its size, keeping the column name (the
  // bindings of list iteration, which never leave the row).
  void insert_inline(VarId var, ZelkValue value);
  // The value of a filled slot held inline, for changing in place; null for
  // an empty, missing or shared slot. The operators that rebind a node or
  // relationship variable once per match change its id through this.
  ZelkValue* inline_value(VarId var) noexcept {
    const std::uint32_t at = var.value - base_;  // wraps below base_
    if (at >= len_) return nullptr;
    RowEntry& e = data_[at];
    return e.filled_ && !e.shared_ ? &e.inline_value_ : nullptr;
  }
  // Moves the value of a filled slot out (a shared value is copied),
  // leaving a moved-from value in its place; Null for an empty slot. For a
  // row that owns its slots alone, such as the iteration row of a list
  // comprehension, which rebinds the slot before reading it again.
  ZelkValue take_value(VarId var);
  // Stores a value in stored form together with its column name.
  void set_named(VarId var, ColumnName name, SlotValue value);
  // Empties the variable's slot (its column name stays); nothing when it
  // is empty.
  void empty_slot(VarId var) noexcept;
  // Copies in every entry of `other` whose slot is empty here (shared values
  // shared, inline values copied, names shared).
  void fill_missing_from(const Row& other);

  // Number of filled slots.
  std::uint32_t count() const noexcept { return count_; }
  // The slots held run from first_slot() to slot_count() - 1 (filled and
  // empty); slots below first_slot() are empty and not held.
  std::size_t first_slot() const noexcept { return base_; }
  std::size_t slot_count() const noexcept { return std::size_t{base_} + len_; }
  // Whether the slot at an index is filled (false outside the slots held).
  bool filled(std::size_t index) const noexcept {
    return index >= base_ && index - base_ < len_ && data_[index - base_].filled_;
  }
  // The slot at an index from first_slot() to slot_count() - 1.
  const RowEntry& slot(std::size_t index) const noexcept { return data_[index - base_]; }

  // Each filled slot in slot order: f(const RowEntry&).
  template <class F>
  void for_each_entry(F&& f) const {
    for (std::uint32_t i = 0; i < len_; ++i) {
      if (data_[i].filled_) f(data_[i]);
    }
  }

  // The filled slots in slot order as (VarId, column name, value). A slot
  // without a name gets "_{VarId}". A shared value is taken over without a
  // copy when this row held its last reference.
  std::vector<NamedValue> into_iter_named() &&;

 private:
  RowEntry* inline_slots() noexcept { return reinterpret_cast<RowEntry*>(inline_); }
  bool on_heap() const noexcept { return data_ != reinterpret_cast<const RowEntry*>(inline_); }
  // Destroys the slots and frees a heap array; leaves an empty inline row.
  void reset() noexcept;
  void copy_from(const Row& other);
  void move_from(Row&& other) noexcept;
  void grow_to(std::size_t capacity);
  // Moves the slot `src` into the raw storage at `raw`, leaving `src` raw.
  static void relocate(RowEntry& src, RowEntry* raw) noexcept;
  // Makes `var`, below the lowest slot held, the first slot: the slots
  // held move up, empty ones fill the gap.
  void lower_base(std::uint32_t var);
  static void destroy_value(RowEntry& e) noexcept;
  // Puts a stored value into slot i (filled or empty); raises count for an
  // empty slot. Name untouched.
  void store(std::size_t i, SlotValue&& value);

  RowEntry* data_;
  // The VarId of data_[0].
  std::uint32_t base_ = 0;
  std::uint32_t len_ = 0;
  std::uint32_t capacity_ = kInlineSlots;
  std::uint32_t count_ = 0;
  alignas(RowEntry) unsigned char inline_[kInlineSlots * sizeof(RowEntry)];
};

// Makes room for `n` more rows, growing by at least half again: a vector
// told of more rows again and again (a UNION part at a time, a nested plan's
// rows per outer row) then moves its rows a bounded number of times, where
// reserving exactly would move them all at every call.
inline void reserve_more(std::vector<Row>& rows, std::size_t n) {
  const std::size_t needed = rows.size() + n;
  if (needed <= rows.capacity()) return;
  rows.reserve(std::max(needed, rows.capacity() + rows.capacity() / 2));
}

// The column name of a slot without one: "_" and the VarId in decimal.
std::string unnamed_column(VarId var);

// The final rows as named column arrays: the columns are the first row's
// filled slots in slot order; each row takes, per column, a copy of the value
// of its first slot of that name, or Null.
QueryResult project_rows(std::vector<Row> rows);

}  // namespace zelk::executor
