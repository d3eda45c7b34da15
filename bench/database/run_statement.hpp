// Runs one statement for a benchmark through the database's statement road;
// a refused statement skips the benchmark with the engine's message.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>

#include "database/database.hpp"
#include "database/error.hpp"

namespace zelk::database {

inline bool run_statement(benchmark::State& state, Database& db, const std::string& text,
                          ParamMap params) {
  auto rows = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (!rows) state.SkipWithError(ZelkError::from_anyhow(rows.error()).message().c_str());
  return rows.has_value();
}

}  // namespace zelk::database
