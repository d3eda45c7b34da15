/*
 * Turns input rows into projected, deduplicated or unwound rows, one per pull. A projection
 * evaluates its items against the row it just pulled, a distinct wrapper pulls its projection
 * until an unseen row turns up, and an unwind keeps its place in a list between pulls. The end and
 * errors of the input go back to the caller unchanged.
 */
#include "executor/pull/rows/projection.hpp"

#include <optional>
#include <utility>

namespace zelk::executor {

PullResult ProjectionSource::next_row(Row& out) {
  if (op_.include_existing) {
    PullResult r = input_->next_row(out);
    if (!r || !*r) return r;
    names_.next_row();
    for (std::size_t i = 0; i < op_.items.size(); ++i) {
      if (auto err = project_item_in_place(out, op_.items[i], names_[i], env_.eval)) {
        return std::unexpected(std::move(*err));
      }
    }
    return true;
  }
  PullResult r = input_->next_row(in_);
  if (!r || !*r) return r;
  names_.next_row();
  // A row that holds this projection's columns and nothing else (its last
  // row, which the caller kept) takes the new values in place; any other is
  // emptied first.
  if (!holds_only_items(out)) out = Row();
  for (std::size_t i = 0; i < op_.items.size(); ++i) {
    if (auto err = project_item(out, in_, op_.items[i], names_[i], env_.eval)) {
      return std::unexpected(std::move(*err));
    }
  }
  return true;
}

bool ProjectionSource::holds_only_items(const Row& row) const noexcept {
  // With distinct outputs, equal counts rule out extra columns, so finding each output afterwards
  // proves an exact match.
  if (row.count() != op_.items.size()) return false;
  for (const auto& item : op_.items) {
    if (row.entry(item.output) == nullptr) return false;
  }
  return true;
}

PullResult DistinctSource::next_row(Row& out) {
  for (;;) {
    PullResult r = input_->next_row(out);
    if (!r || !*r) return r;
    if (seen_.insert(out)) return true;
  }
}

PullResult UnwindSource::next_row(Row& out) {
  Row& row = in_place_ ? out : current_;
  for (;;) {
    if (list_ != nullptr && at_ < list_->size()) {
      // The last element moves the stored row out instead of copying it: for [1, 2, 3] the row is
      // copied for 1 and 2 and moved for 3.
      const bool last = at_ + 1 == list_->size();
      if (in_place_) {
        bound_here_ = true;
      } else if (last) {
        out = std::move(current_);  // leaves current_ empty
      } else {
        out = current_;
      }
      // An owned list hands its elements over; a lent one is copied from.
      out.insert(op_.alias, list_ == &items_ ? std::move(items_[at_]) : (*list_)[at_]);
      ++at_;
      if (last) {
        items_.clear();
        list_ = nullptr;
        at_ = 0;
      }
      return true;
    }
    // The alias must leave the shared row before the input writes its next row there.
    if (bound_here_) {
      row.empty_slot(op_.alias);
      bound_here_ = false;
    }
    PullResult r = input_->next_row(row);
    if (!r || !*r) return r;
    // A list lent by the parameters is walked where it stands; an evaluated list is kept in
    // items_, because it must outlast this pull.
    const ZelkValue* lent = lent_parameter(op_.expr, env_.eval);
    std::optional<ZelkValue> owned;
    if (lent == nullptr) {
      auto v = eval_expr_result(op_.expr, row, env_.eval);
      if (!v) return std::unexpected(from_eval(std::move(v.error())));
      owned.emplace(std::move(*v));
    }
    const ZelkValue& v = lent != nullptr ? *lent : *owned;
    if (v.is_null()) continue;
    if (!v.is_list()) {
      if (in_place_) {
        bound_here_ = true;
      } else {
        out = std::move(current_);  // leaves current_ empty
      }
      out.insert(op_.alias, lent != nullptr ? v : std::move(*owned));
      return true;
    }
    if (lent != nullptr) {
      list_ = &v.as_list();
    } else {
      items_ = std::move(owned->as_list());
      list_ = &items_;
    }
    // An empty list fails the size test at the top of the loop, and the next input row is pulled.
    at_ = 0;
  }
}

}  // namespace zelk::executor
