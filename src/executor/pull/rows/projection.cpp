#include "executor/pull/rows/projection.hpp"

namespace zelk::executor {

PullResult ProjectionSource::next_row(Row& out) {
  if (op_.include_existing) {
    PullResult r = input_->next_row(out);
    if (!r || !*r) return r;
    for (const ResolvedProjection& item : op_.items) {
      if (auto err = project_item_in_place(out, item, env_.eval)) {
        return std::unexpected(std::move(*err));
      }
    }
    return true;
  }
  PullResult r = input_->next_row(in_);
  if (!r || !*r) return r;
  Row row;
  for (const ResolvedProjection& item : op_.items) {
    if (auto err = project_item(row, in_, item, env_.eval)) {
      return std::unexpected(std::move(*err));
    }
  }
  out = std::move(row);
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
  for (;;) {
    if (at_ < items_.size()) {
      const bool last = at_ + 1 == items_.size();
      if (last) {
        out = std::move(current_);
        current_ = Row();
      } else {
        out = current_;
      }
      out.insert(op_.alias, std::move(items_[at_++]));
      if (last) {
        items_.clear();
        at_ = 0;
      }
      return true;
    }
    PullResult r = input_->next_row(current_);
    if (!r || !*r) return r;
    auto v = eval_expr_result(op_.expr, current_, env_.eval);
    if (!v) return std::unexpected(from_eval(std::move(v.error())));
    if (v->is_null()) continue;
    if (!v->is_list()) {
      out = std::move(current_);
      current_ = Row();
      out.insert(op_.alias, std::move(*v));
      return true;
    }
    items_ = std::move(v->as_list());
    at_ = 0;
  }
}

}  // namespace zelk::executor
