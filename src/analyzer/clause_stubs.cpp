// Placeholders for the clause-level steps of the analysis (reading clauses,
// patterns, updating clauses, projections) until their own files define them:
// each fails with UnsupportedFeature naming the construct. A file that
// implements some of these steps removes their placeholders from here.
#include "analyzer/analyzer.hpp"

namespace zelk::analyzer {
namespace {

// The argument starts the sentence, so it must read as its subject: "UNWIND" is displayed as
// "unsupported feature: UNWIND is not yet supported by the analyzer".
SemanticError not_yet(const char* what) {
  return unsupported(std::string(what) + " is not yet supported by the analyzer");
}

}  // namespace

// A real definition elsewhere must replace this one, not join it: two definitions of the same
// member clash at link time. The clause is not inspected, so the message can't name its keyword.
Result<std::vector<ResolvedClause>> Analyzer::analyze_reading_clause(const ast::ReadingClause&) {
  return std::unexpected(not_yet("this reading clause"));
}

Result<ResolvedClause> Analyzer::analyze_updating_clause(const ast::UpdatingClause&) {
  return std::unexpected(not_yet("this updating clause"));
}

Result<ResolvedUnwind> Analyzer::analyze_unwind(const ast::ReadingClause::Unwind&) {
  return std::unexpected(not_yet("UNWIND"));
}

// The inner query is not analyzed, so an error inside it stays unreported behind this one.
Result<ResolvedCallSubquery> Analyzer::analyze_call_subquery(const ast::ReadingClause::CallSubquery&) {
  return std::unexpected(not_yet("CALL { ... }"));
}

// Shares its text with the pattern part and element steps, so the message alone doesn't tell which
// of the three failed.
Result<ResolvedPattern> Analyzer::analyze_pattern(const ast::Pattern&, PatternContext) {
  return std::unexpected(not_yet("a pattern"));
}

Result<ResolvedPatternPart> Analyzer::analyze_pattern_part(const ast::PatternPart&, PatternContext) {
  return std::unexpected(not_yet("a pattern"));
}

Result<ResolvedPatternElement> Analyzer::analyze_pattern_element(const ast::PatternElement&,
                                                                 PatternContext) {
  return std::unexpected(not_yet("a pattern"));
}

Result<ResolvedNode> Analyzer::analyze_node(const ast::NodePattern&, PatternContext) {
  return std::unexpected(not_yet("a node pattern"));
}

// Fails before looking at the expression, so even a well-formed map is refused here.
Result<ResolvedExpr> Analyzer::analyze_property_map_expr(const ast::Expr&) {
  return std::unexpected(not_yet("a property map"));
}

Result<ResolvedMerge> Analyzer::analyze_merge(const ast::UpdatingClause::Merge&) {
  return std::unexpected(not_yet("MERGE"));
}

// An empty item list fails as well, since the items are never read; analyze_remove behaves the
// same way.
Result<std::vector<ResolvedSetItem>> Analyzer::analyze_set(const std::vector<ast::SetItem>&) {
  return std::unexpected(not_yet("SET"));
}

Result<std::vector<ResolvedRemoveItem>> Analyzer::analyze_remove(const std::vector<ast::RemoveItem>&) {
  return std::unexpected(not_yet("REMOVE"));
}

Result<ResolvedDelete> Analyzer::analyze_delete(const ast::UpdatingClause::Delete&) {
  return std::unexpected(not_yet("DELETE"));
}

Result<ResolvedForeach> Analyzer::analyze_foreach(const ast::UpdatingClause::Foreach&) {
  return std::unexpected(not_yet("FOREACH"));
}

Result<ResolvedWith> Analyzer::analyze_with(const ast::With&) {
  return std::unexpected(not_yet("WITH"));
}

// The message says RETURN for whatever projection body is passed in.
Result<AnalyzedProjectionBody> Analyzer::analyze_projection_body(const ast::ProjectionBody&) {
  return std::unexpected(not_yet("RETURN"));
}

// Neither the expression nor the column map is read, so a sort key that merely names a column
// fails too.
Result<ResolvedExpr> Analyzer::analyze_expr_with_aliases(const ast::Expr&, const ColumnMap&) {
  return std::unexpected(not_yet("ORDER BY"));
}

}  // namespace zelk::analyzer
