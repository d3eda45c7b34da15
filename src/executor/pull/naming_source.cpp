/*
 * Wraps a statement's cursor so that an error from a pull, or from the build itself, has
 * name_variable run on it with the statement's variable names; rows and the end of the rows pass
 * through untouched.
 */
#include "executor/pull/naming_source.hpp"

#include <utility>

#include "compiler/plan/physical_op.hpp"

namespace zelk::executor {
namespace {

class NamingSource final : public RowSource {
 public:
  NamingSource(RowSourcePtr input, const compiler::CompiledQuery& query) noexcept
      : input_(std::move(input)), query_(query) {}

  PullResult next_row(Row& out) override {
    PullResult pulled = input_->next_row(out);
    // Only an error makes the result test false; the end of the rows is a held false and passes
    // on.
    if (!pulled) pulled.error().name_variable(query_.variable_names);
    return pulled;
  }

 private:
  RowSourcePtr input_;
  const compiler::CompiledQuery& query_;
};

}  // namespace

RowSourcePtr naming_errors(RowSourcePtr cursor, const compiler::CompiledQuery& query) {
  return std::make_unique<NamingSource>(std::move(cursor), query);
}

BuildResult naming_errors(BuildResult built, const compiler::CompiledQuery& query) {
  if (!built) {
    built.error().name_variable(query.variable_names);
    return built;
  }
  return naming_errors(std::move(*built), query);
}

}  // namespace zelk::executor
