// HydratingSource: the top of a reading query's cursor tree. Every value of every row is hydrated
// (a node or relationship id becomes its record map as the statement's
// graph version stores it, Null when no live entity has that id; lists and
// maps are hydrated inside; paths and other kinds pass unchanged) and every
// slot is named (its column name, or "_" and the VarId for a slot without
// one). Fails when a row's value, hydrated, nests deeper than a result may
// (executor/read/hydration.hpp).
#pragma once

#include "executor/pull/source.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

class HydratingSource final : public RowSource {
 public:
  HydratingSource(RowSourcePtr input, const store::InMemoryGraph& graph) noexcept
      : input_(std::move(input)), graph_(graph) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  Row in_;
};

}  // namespace zelk::executor
