// The procedures a statement can call: the index searches. The analyzer
// resolves a CALL inside a query against them, and the parser, after a
// statement failed, tells a call of a procedure there is none of from one
// of these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelk::ast {

inline constexpr std::array<std::string_view, 4> kIndexProcedureNames{
    "db.index.fulltext.queryNodes",
    "db.index.fulltext.queryRelationships",
    "db.index.vector.queryNodes",
    "db.index.vector.queryRelationships",
};

// The position in kIndexProcedureNames of the procedure `written` names
// (its parts joined with "."), compared without regard to ASCII letter
// case; none for any other name.
constexpr std::optional<std::size_t> index_procedure_number(std::string_view written) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < kIndexProcedureNames.size(); ++i) {
    const std::string_view name = kIndexProcedureNames[i];
    if (name.size() != written.size()) continue;
    std::size_t k = 0;
    while (k < name.size() && lower(name[k]) == lower(written[k])) ++k;
    if (k == name.size()) return i;
  }
  return std::nullopt;
}

}  // namespace zelk::ast
