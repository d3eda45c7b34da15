/*
 * Holds a row's values in a dense run of slots, where index i belongs to variable base_ + i and
 * the run can grow at either end. The first len_ slots are constructed entries, the storage after
 * them is raw, and count_ tells how many slots are filled. Writers call ensure_slot first, so that
 * the slot exists, and then in general store, which builds the value inline or as a shared
 * pointer. Short rows live inside the row object and longer ones in a heap array, so copying,
 * moving and growing deal with both. project_rows finally turns rows into named columns and arrays
 * of values.
 */
#include "executor/value/row.hpp"

#include <bit>
#include <charconv>
#include <string_view>

#include "util/held_alone.hpp"

namespace zelk::executor {

SlotValue SlotValue::make(ZelkValue value) {
  // A large value goes behind a shared pointer, so copying a row that holds it counts a reference
  // instead of copying the value.
  if (is_large(value)) return SlotValue(std::make_shared<const ZelkValue>(std::move(value)));
  return SlotValue(std::move(value));
}

// Ends the value but leaves filled_ and shared_ as they were: the caller must then build a new
// value, clear the flags or end the entry, or the value would be destroyed twice.
void Row::destroy_value(RowEntry& e) noexcept {
  if (!e.filled_) return;
  if (e.shared_) {
    e.shared_value_.~SharedValue();
  } else {
    e.inline_value_.~ZelkValue();
  }
}

Row::Row(const Row& other) : data_(inline_slots()) { copy_from(other); }

Row::Row(Row&& other) noexcept : data_(inline_slots()) { move_from(std::move(other)); }

Row& Row::operator=(const Row& other) {
  // Without this test, reset() would destroy the very slots about to be copied.
  if (this != &other) {
    reset();
    copy_from(other);
  }
  return *this;
}

Row& Row::operator=(Row&& other) noexcept {
  if (this != &other) {
    reset();
    move_from(std::move(other));
  }
  return *this;
}

Row::~Row() { reset(); }

void Row::reset() noexcept {
  for (std::uint32_t i = 0; i < len_; ++i) {
    // The value sits in a union, so it is ended by hand, before the entry that holds it.
    destroy_value(data_[i]);
    data_[i].~RowEntry();
  }
  if (on_heap()) ::operator delete(static_cast<void*>(data_), std::align_val_t{alignof(RowEntry)});
  data_ = inline_slots();
  base_ = 0;
  len_ = 0;
  capacity_ = kInlineSlots;
  count_ = 0;
}

void Row::copy_from(const Row& other) {
  // Called on an empty inline row. A copy of at most eight slots stays
  // inline; a longer one takes an array of exactly its length.
  if (other.len_ > kInlineSlots) {
    data_ = static_cast<RowEntry*>(::operator new(other.len_ * sizeof(RowEntry),
                                                  std::align_val_t{alignof(RowEntry)}));
    capacity_ = other.len_;
  }
  base_ = other.base_;
  for (std::uint32_t i = 0; i < other.len_; ++i) {
    RowEntry* e = new (&data_[i]) RowEntry();
    len_ = i + 1;
    const RowEntry& src = other.data_[i];
    if (!src.filled_) continue;
    if (src.shared_) {
      new (&e->shared_value_) SharedValue(src.shared_value_);
    } else {
      new (&e->inline_value_) ZelkValue(src.inline_value_);
    }
    // Set only once the value is built, so destroy_value never runs on storage that holds none.
    e->filled_ = true;
    e->shared_ = src.shared_;
    e->name_ = src.name_;
    e->var_ = src.var_;
  }
  count_ = other.count_;
}

void Row::move_from(Row&& other) noexcept {
  // Called on an empty inline row.
  base_ = other.base_;
  // A heap array changes hands whole. The source must go back to its own inline slots, or both
  // rows would free the array. Inline slots are part of the row object itself, so their values are
  // moved one by one below.
  if (other.on_heap()) {
    data_ = other.data_;
    len_ = other.len_;
    capacity_ = other.capacity_;
    count_ = other.count_;
    other.data_ = other.inline_slots();
    other.base_ = 0;
    other.len_ = 0;
    other.capacity_ = kInlineSlots;
    other.count_ = 0;
    return;
  }
  for (std::uint32_t i = 0; i < other.len_; ++i) {
    RowEntry* e = new (&data_[i]) RowEntry();
    RowEntry& src = other.data_[i];
    if (src.filled_) {
      if (src.shared_) {
        new (&e->shared_value_) SharedValue(std::move(src.shared_value_));
      } else {
        new (&e->inline_value_) ZelkValue(std::move(src.inline_value_));
      }
      e->filled_ = true;
      e->shared_ = src.shared_;
      e->name_ = std::move(src.name_);
      e->var_ = src.var_;
    }
  }
  len_ = other.len_;
  count_ = other.count_;
  other.reset();
}

// Moves an entry into raw storage and ends the source, which becomes raw storage in turn. An empty
// slot keeps its variable number too.
void Row::relocate(RowEntry& src, RowEntry* raw) noexcept {
  RowEntry* e = new (raw) RowEntry();
  if (src.filled_) {
    if (src.shared_) {
      new (&e->shared_value_) SharedValue(std::move(src.shared_value_));
      src.shared_value_.~SharedValue();
    } else {
      new (&e->inline_value_) ZelkValue(std::move(src.inline_value_));
      src.inline_value_.~ZelkValue();
    }
    e->filled_ = true;
    e->shared_ = src.shared_;
    e->name_ = std::move(src.name_);
  }
  e->var_ = src.var_;
  src.~RowEntry();
}

// Takes the new array before touching any slot, so a failed allocation leaves the row as it was.
// `capacity` must be at least len_.
void Row::grow_to(std::size_t capacity) {
  auto* fresh = static_cast<RowEntry*>(
      ::operator new(capacity * sizeof(RowEntry), std::align_val_t{alignof(RowEntry)}));
  for (std::uint32_t i = 0; i < len_; ++i) relocate(data_[i], &fresh[i]);
  if (on_heap()) ::operator delete(static_cast<void*>(data_), std::align_val_t{alignof(RowEntry)});
  data_ = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

// Makes room in front for a variable below base_. With base_ 5, three slots and var 3, shift is 2
// and needed is 5: slots 2, 1, 0 move to 4, 3, 2, and new empty slots 0 and 1 stand for variables
// 3 and 4.
void Row::lower_base(std::uint32_t var) {
  const std::uint32_t shift = base_ - var;
  const std::size_t needed = std::size_t{len_} + shift;
  if (needed > capacity_) grow_to(std::bit_ceil(needed));
  // From the top down, each slot moves to raw storage: the one above it
  // has moved on already, or lies past the end.
  for (std::uint32_t i = len_; i-- > 0;) relocate(data_[i], &data_[i + shift]);
  for (std::uint32_t i = 0; i < shift; ++i) {
    new (&data_[i]) RowEntry();
    data_[i].var_ = var + i;
  }
  base_ = var;
  len_ = static_cast<std::uint32_t>(needed);
}

std::size_t Row::ensure_slot(VarId var) {
  // An empty row starts at its first variable.
  if (len_ == 0) base_ = var.value;
  if (var.value < base_) lower_base(var.value);
  const std::size_t index = var.value - base_;
  if (index < len_) return index;
  const std::size_t needed = index + 1;
  // Rounding up to a power of two keeps growth rare when variables arrive one at a time: needing 9
  // slots takes 16.
  if (needed > capacity_) grow_to(std::bit_ceil(needed));
  while (len_ < needed) {
    new (&data_[len_]) RowEntry();
    data_[len_].var_ = base_ + len_;
    ++len_;
  }
  return index;
}

// Replaces what slot i holds; count_ rises only if the slot was empty. name_ is left alone, so a
// plain insert over a named column keeps its name.
void Row::store(std::size_t i, SlotValue&& value) {
  RowEntry& e = data_[i];
  if (e.filled_) {
    destroy_value(e);
  } else {
    ++count_;
  }
  if (value.v_.index() == 1) {
    new (&e.shared_value_) SharedValue(std::move(*std::get_if<1>(&value.v_)));
    e.shared_ = true;
  } else {
    new (&e.inline_value_) ZelkValue(std::move(*std::get_if<0>(&value.v_)));
    e.shared_ = false;
  }
  e.filled_ = true;
  e.var_ = base_ + static_cast<std::uint32_t>(i);
}

void Row::empty_slot(VarId var) noexcept {
  const std::uint32_t at = var.value - base_;  // wraps below base_
  // With base_ 5 and variable 3, `at` wraps to 4294967294, so this one comparison turns away
  // variables on both sides of the run.
  if (at >= len_ || !data_[at].filled_) return;
  destroy_value(data_[at]);
  data_[at].filled_ = false;
  data_[at].shared_ = false;
  --count_;
}

void Row::insert(VarId var, ZelkValue value) {
  const std::size_t i = ensure_slot(var);
  store(i, SlotValue::make(std::move(value)));
}

void Row::insert_inline(VarId var, ZelkValue value) {
  const std::size_t i = ensure_slot(var);
  RowEntry& e = data_[i];
  if (e.filled_ && !e.shared_) {
    e.inline_value_ = std::move(value);
    return;
  }
  store(i, SlotValue::inline_value(std::move(value)));
}

ZelkValue Row::take_value(VarId var) {
  const std::uint32_t at = var.value - base_;  // wraps below base_
  if (at >= len_ || !data_[at].filled_) return ZelkValue();
  RowEntry& e = data_[at];
  // Other rows may hold the shared value, so it is copied. An inline one is moved out while its
  // slot stays filled and counted, so the caller should not rely on what remains there.
  if (e.shared_) return *e.shared_value_;
  return std::move(e.inline_value_);
}

void Row::set_named(VarId var, ColumnName name, SlotValue value) {
  const std::size_t i = ensure_slot(var);
  store(i, std::move(value));
  data_[i].name_ = std::move(name);
}

void Row::fill_missing_from(const Row& other) {
  for (std::uint32_t j = 0; j < other.len_; ++j) {
    const RowEntry& src = other.data_[j];
    if (!src.filled_) continue;
    const std::size_t i = ensure_slot(VarId(src.var_));
    // Values already in this row win. The index is used rather than a pointer because ensure_slot
    // may move the slots.
    if (data_[i].filled_) continue;
    store(i, src.slot_value());
    data_[i].name_ = src.name_;
  }
}

std::string unnamed_column(VarId var) { return "_" + std::to_string(var.value); }

std::vector<NamedValue> Row::into_iter_named() && {
  std::vector<NamedValue> out;
  out.reserve(count_);
  for (std::uint32_t i = 0; i < len_; ++i) {
    RowEntry& e = data_[i];
    if (!e.filled_) continue;
    ColumnName name = e.name_ ? e.name_
                              : std::make_shared<const std::string>(unnamed_column(VarId(e.var_)));
    ZelkValue value;
    if (!e.shared_) {
      value = std::move(e.inline_value_);
    } else if (util::held_alone(e.shared_value_)) {
      // The last reference: the value was created mutable by make_shared and
      // nobody else can see it, so it may be moved out.
      value = std::move(const_cast<ZelkValue&>(*e.shared_value_));
    } else {
      value = *e.shared_value_;
    }
    out.push_back(NamedValue{VarId(e.var_), std::move(name), std::move(value)});
  }
  reset();
  return out;
}

namespace {

// Whether a filled slot answers to the column under the naming rule of
// project_rows ("_{VarId}" for a slot without a name), without building the
// unnamed text.
bool slot_named(const RowEntry& e, const std::string& column) {
  if (e.column_name()) return *e.column_name() == column;
  if (column.size() < 2 || column[0] != '_') return false;
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, e.var().value);
  // Compares text, not numbers: variable 12 answers to "_12" but not to "_012".
  return std::string_view(column).substr(1) == std::string_view(buf, res.ptr);
}

}  // namespace

QueryResult project_rows(std::vector<Row> rows) {
  QueryResult result;
  if (rows.empty()) return result;
  auto& columns = result.arrays.columns;
  // The first row alone decides the columns and their order. A column that a later row lacks gets
  // a default ZelkValue, and a later row's extra columns are left out.
  rows.front().for_each_entry([&](const RowEntry& e) {
    columns.push_back(e.column_name() ? *e.column_name() : unnamed_column(e.var()));
  });
  result.arrays.rows.reserve(rows.size());
  for (Row& row : rows) {
    std::vector<ZelkValue> values;
    values.reserve(columns.size());
    for (const std::string& column : columns) {
      const RowEntry* match = nullptr;
      // The search stops at the first match, so if two slots share a name, the lower variable
      // supplies the value.
      for (std::size_t i = row.first_slot(); i < row.slot_count() && match == nullptr; ++i) {
        if (row.filled(i) && slot_named(row.slot(i), column)) match = &row.slot(i);
      }
      values.push_back(match != nullptr ? match->value() : ZelkValue());
    }
    result.arrays.rows.push_back(std::move(values));
  }
  rows.clear();
  return result;
}

}  // namespace zelk::executor
