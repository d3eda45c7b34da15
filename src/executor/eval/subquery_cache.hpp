// The values of the row-independent subqueries of one run.
//
// An EXISTS subquery or a pattern comprehension (COUNT { } among them) that
// reads no variable of the outer row (`row_independent`, set by the
// analysis) has one value for every row while the graph and the parameters
// stay as they are. An evaluation context that carries a cache evaluates
// such a subquery once and hands the same value to every later row; one
// without a cache runs it per row.
//
// Only a holder whose graph cannot change while it lives carries a cache:
// a read run's pipeline context, the cursors of a stream built over a
// stable graph. Under a write the graph changes between rows, so contexts
// there carry none and a subquery sees every earlier write, as it always
// has. The cache is not shared between threads: each context is used by
// one thread at a time, and the workers of a parallel read have their own;
// theirs publish the values they keep to one locked Shared set of the run,
// where the others take them at their first meeting with the subquery, so
// a parallel run evaluates each about once per worker, not once per chunk.
//
// A value is kept only when its evaluation recorded no error and the
// deadline has not tripped: a failing subquery fails again on the next row,
// exactly as before, and a subquery that never runs (no rows) records
// nothing. Values are held in place for the cache's lifetime, so a value
// lent to a row's evaluation stays valid while later subqueries are added.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

class SubqueryCache {
 public:
  SubqueryCache() = default;
  SubqueryCache(const SubqueryCache&) = delete;
  SubqueryCache& operator=(const SubqueryCache&) = delete;

  // The values the caches of one run's workers publish to one another.
  class Shared {
   public:
    std::optional<ZelkValue> get(const void* key) const {
      const std::lock_guard lock(mutex_);
      auto it = values_.find(key);
      if (it == values_.end()) return std::nullopt;
      return it->second;
    }
    void put(const void* key, const ZelkValue& value) {
      const std::lock_guard lock(mutex_);
      values_.try_emplace(key, value);
    }

   private:
    mutable std::mutex mutex_;
    std::unordered_map<const void*, ZelkValue> values_;
  };

  // Publishes kept values to `shared`, and takes from it the values other
  // caches kept before evaluating.
  void share(std::shared_ptr<Shared> shared) noexcept { shared_ = std::move(shared); }

  // The kept value of the subquery at `key` (the address of its resolved
  // expression), or null.
  const ZelkValue* find(const void* key) const noexcept {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }

  // The kept value of the subquery at `key`, evaluating it by `evaluate`
  // (a callable giving a ZelkValue) when none is kept yet.
  template <class Evaluate>
  ZelkValue value(const void* key, Evaluate&& evaluate) {
    if (const ZelkValue* kept = find(key)) return *kept;
    if (shared_) {
      if (std::optional<ZelkValue> published = shared_->get(key)) {
        return values_.emplace(key, std::move(*published)).first->second;
      }
    }
    // With a message already in the slot the statement fails anyway, and
    // whether this evaluation adds one cannot be told: nothing is kept.
    if (has_eval_error()) return evaluate();
    ZelkValue v = evaluate();
    if (has_eval_error() || eval_tripped()) return v;
    if (shared_) shared_->put(key, v);
    return values_.emplace(key, std::move(v)).first->second;
  }

  std::size_t size() const noexcept { return values_.size(); }

 private:
  std::unordered_map<const void*, ZelkValue> values_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelk::executor
