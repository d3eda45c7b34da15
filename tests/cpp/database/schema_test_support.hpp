// Helpers of the schema, SHOW and procedure tests: statements run through
// the statement road, their failures converted as the binding converts them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "database/database.hpp"

namespace zelk::database::testing {

inline StatementRows run_ok(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (!result) {
    ADD_FAILURE() << text << ": " << ZelkError::from_anyhow(result.error()).debug();
    return {};
  }
  return std::move(*result);
}

inline ZelkError run_err(Database& db, std::string_view text, ParamMap params = {}) {
  auto result = db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
  if (result) {
    ADD_FAILURE() << text << ": expected a failure, got " << result->rows.size() << " rows";
    return ZelkError(ZelkErrorCode::Internal, "no failure");
  }
  return ZelkError::from_anyhow(result.error());
}

// The value of the first slot of that column name, or null.
inline const executor::ZelkValue* column(const executor::Row& row, std::string_view name) {
  for (std::size_t i = row.first_slot(); i < row.slot_count(); ++i) {
    if (row.filled(i) && row.slot(i).column_name() && *row.slot(i).column_name() == name) {
      return &row.slot(i).value();
    }
  }
  return nullptr;
}

// The column names of a row in slot order.
inline std::vector<std::string> names(const executor::Row& row) {
  std::vector<std::string> out;
  row.for_each_entry([&](const executor::RowEntry& e) { out.push_back(e.column_name() ? *e.column_name() : "?"); });
  return out;
}

}  // namespace zelk::database::testing
