// Statement entry: which statements the analyzer takes, the UNION parts and
// the WITH-separated parts of each, how a query may end, and the UNION
// column check.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"

namespace zelk::analyzer {
namespace {

constexpr const char* kEndsWithoutReturn =
    "a query can only end in CALL { ... } when the subquery ends in an updating clause; add a "
    "RETURN";

Result<void> append_reading(Analyzer& a, const std::vector<ast::ReadingClause>& clauses,
                            std::vector<ResolvedClause>& out) {
  for (const ast::ReadingClause& clause : clauses) {
    Result<std::vector<ResolvedClause>> r = a.analyze_reading_clause(clause);
    if (!r) return std::unexpected(std::move(r.error()));
    for (ResolvedClause& c : *r) out.push_back(std::move(c));
  }
  return {};
}

Result<void> append_updating(Analyzer& a, const std::vector<ast::UpdatingClause>& clauses,
                             std::vector<ResolvedClause>& out) {
  for (const ast::UpdatingClause& clause : clauses) {
    Result<ResolvedClause> r = a.analyze_updating_clause(clause);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return {};
}

}  // namespace

Result<ResolvedQuery> Analyzer::analyze(const ast::Document& document) {
  const auto* query = document.get_if<ast::Query>();
  if (query == nullptr) return std::unexpected(unsupported("schema commands are dispatched outside the analyzer"));
  const auto* regular = query->get_if<ast::RegularQuery>();
  if (regular == nullptr) {
    // A standalone CALL: an unknown procedure is named as in a query, with
    // the procedures there are; a known one runs on the statement road
    // only, which routes it before analysis.
    const auto& call = std::get<ast::StandaloneCall>(query->node);
    const ast::ProcedureName* name = nullptr;
    if (const auto* invocation = call.procedure.get_if<ast::ProcedureInvocation>()) {
      name = &invocation->name;
    } else {
      name = call.procedure.get_if<ast::ProcedureName>();
    }
    if (name != nullptr) {
      if (std::optional<SemanticError> unknown = unknown_procedure(name->parts, false)) {
        return std::unexpected(std::move(*unknown));
      }
    }
    return std::unexpected(unsupported("Standalone CALL is not yet supported by the analyzer"));
  }
  ResolvedQuery result;
  count_variable_read_.reset();
  Result<std::vector<ResolvedClause>> first = analyze_single_query(regular->first);
  if (!first) return std::unexpected(std::move(first.error()));
  result.clauses = std::move(*first);
  result.unions.reserve(regular->unions.size());
  for (const ast::UnionPart& part : regular->unions) {
    scopes_.clear();
    with_hints_.clear();
    Result<std::vector<ResolvedClause>> clauses = analyze_single_query(part.query);
    if (!clauses) return std::unexpected(std::move(clauses.error()));
    result.unions.push_back(ResolvedUnionPart{std::move(*clauses), part.all});
  }
  if (Result<void> ok = check_union_columns(result.clauses, result.unions); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  result.parameters = std::move(parameters_);
  result.variable_names = scopes_.take_declared_names();
  result.count_variable_read = std::move(count_variable_read_);
  count_variable_read_.reset();
  parameters_.clear();
  return result;
}

Result<std::vector<ResolvedClause>> Analyzer::analyze_single_query(const ast::SingleQuery& query) {
  if (const auto* single = query.get_if<ast::SinglePartQuery>()) return analyze_single_part(*single);
  const auto& multi = std::get<ast::MultiPartQuery>(query.node);
  std::vector<ResolvedClause> out;
  for (const ast::QueryPart& part : multi.query_parts) {
    if (Result<void> ok = append_reading(*this, part.reading_clauses, out); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (Result<void> ok = append_updating(*this, part.updating_clauses, out); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    Result<ResolvedWith> with = analyze_with(part.with);
    if (!with) return std::unexpected(std::move(with.error()));
    out.emplace_back(std::move(*with));
  }
  Result<std::vector<ResolvedClause>> tail = analyze_single_part(*multi.tail);
  if (!tail) return tail;
  for (ResolvedClause& c : *tail) out.push_back(std::move(c));
  return out;
}

Result<std::vector<ResolvedClause>> Analyzer::analyze_single_part(const ast::SinglePartQuery& part) {
  std::vector<ResolvedClause> out;
  if (Result<void> ok = append_reading(*this, part.reading_clauses, out); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (Result<void> ok = append_updating(*this, part.updating_clauses, out); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (part.return_clause) {
    Result<AnalyzedProjectionBody> body = analyze_projection_body(part.return_clause->body, ProjectionClause::Return);
    if (!body) return std::unexpected(std::move(body.error()));
    if (Result<void> ok = check_return_columns(*body); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    ResolvedReturn ret;
    ret.distinct = part.return_clause->body.distinct;
    ret.items = std::move(body->items);
    ret.lifted_aggregates = std::move(body->lifted_aggregates);
    ret.include_existing = body->include_existing;
    ret.order = std::move(body->order);
    ret.skip = std::move(body->skip);
    ret.limit = std::move(body->limit);
    out.emplace_back(std::move(ret));
    return out;
  }
  if (!part.updating_clauses.empty()) return out;
  if (!out.empty()) {
    // The subquery must end in an updating clause: one ending in RETURN *
    // has no return_vars either, but its rows are a result nobody reads.
    if (const auto* call = out.back().get_if<ResolvedCallSubquery>()) {
      const bool ends_in_return =
          !call->clauses.empty() && call->clauses.back().is<ResolvedReturn>();
      if (call->return_vars.empty() && !ends_in_return) return out;
    }
  }
  return std::unexpected(unsupported(kEndsWithoutReturn));
}

std::optional<std::vector<ColumnInfo>> return_column_info(const std::vector<ResolvedClause>& clauses) {
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    const auto* ret = it->get_if<ResolvedReturn>();
    if (ret == nullptr) continue;
    std::vector<ColumnInfo> columns;
    columns.reserve(ret->items.size());
    for (const ResolvedProjection& item : ret->items) {
      columns.push_back(ColumnInfo{item.name ? *item.name : std::string(), item.explicit_alias});
    }
    return columns;
  }
  return std::nullopt;
}

Result<void> check_union_columns(const std::vector<ResolvedClause>& first,
                                 const std::vector<ResolvedUnionPart>& unions) {
  if (unions.empty()) return {};
  // A first part without RETURN has no columns: a later part that returns
  // some would have its values dropped, so it is compared as returning none.
  const std::vector<ColumnInfo> expected =
      return_column_info(first).value_or(std::vector<ColumnInfo>{});
  for (const ResolvedUnionPart& part : unions) {
    const std::optional<std::vector<ColumnInfo>> got = return_column_info(part.clauses);
    if (!got) continue;
    if (expected.size() != got->size()) {
      return std::unexpected(SemanticError::UnionColumnCountMismatch{expected.size(), got->size()});
    }
    for (std::size_t i = 0; i < got->size(); ++i) {
      const ColumnInfo& e = expected[i];
      const ColumnInfo& g = (*got)[i];
      // A column's name is its name however it was given (AS, or derived
      // from the item as written): branches that name their columns apart,
      // or in another order, would give rows whose values sit under other
      // names than the first branch's, and UNION would not see them as the
      // same rows.
      if (e.name != g.name) {
        return std::unexpected(SemanticError::UnionColumnNameMismatch{e.name, g.name});
      }
    }
  }
  return {};
}

}  // namespace zelk::analyzer
