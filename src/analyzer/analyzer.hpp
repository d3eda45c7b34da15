// Semantic analysis: `Analyzer::analyze` turns the syntax tree of one
// statement into the resolved query model (ResolvedQuery), or reports the
// first SemanticError met.
//
// One Analyzer per statement: build it, call `analyze` once, drop it. It
// holds no store and reads no graph data; it is a pure function of the
// syntax tree, which it takes by reference and never changes. After a
// failure its state is of no further use.
//
// State: the scope stack (scope.hpp), the ordered set of parameter names met
// anywhere in the statement, and the VarId counter (0 at the start, never
// reset, not even between UNION parts).
//
// Nesting: every expression the analyzer builds is at most
// kMaxExpressionDepth levels deep, so later stages may walk a resolved
// expression recursively. A deeper expression (a syntax tree built by hand,
// or a left-folded chain of thousands of operators), or one that would
// exhaust the calling thread's stack, fails with UnsupportedFeature
// ("expression nested too deeply: ...").
//
// The seam between the parts of the analysis. This header declares every
// step; they are defined in these files:
//   state.cpp        analyze, analyze_single_query, analyze_single_part,
//                    return_column_info, check_union_columns
//   scope_ops.cpp    next_var_id, replace_scope, declare_fresh_variable,
//                    with_child_scope
//   expressions.cpp  analyze_expr, fill_subquery_reads
//   calls.cpp        analyze_function_call, analyze_type_cast (calls.hpp)
//   reading_clauses.cpp   analyze_reading_clause, analyze_unwind,
//                         analyze_call_subquery
//   updating_clauses.cpp  analyze_updating_clause, analyze_merge,
//                         analyze_set, analyze_remove, analyze_delete,
//                         analyze_foreach
//   patterns.cpp     analyze_pattern, analyze_pattern_part,
//                    analyze_pattern_element, analyze_node,
//                    analyze_property_map_expr, bind_pattern_variable,
//                    innermost_chain
//   projections.cpp  analyze_with, analyze_projection_body,
//                    analyze_expr_with_aliases, check_return_columns
//                    (and the helpers of projections.hpp)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/errors.hpp"
#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "analyzer/scope.hpp"
#include "analyzer/symbols.hpp"
#include "ast/document.hpp"

namespace zelk::analyzer {

template <class T>
using Result = std::expected<T, SemanticError>;

// The deepest expression the analyzer builds (levels of ResolvedExpr
// nesting, counting through subquery patterns and their property maps).
inline constexpr std::size_t kMaxExpressionDepth = 3000;

// Which pattern analysis runs: MATCH; OPTIONAL MATCH and the patterns inside
// expressions (EXISTS, pattern comprehensions); CREATE and MERGE. The label
// consistency check runs for the first two.
enum class PatternContext : std::uint8_t { Match, OptionalMatch, Create };

// What a variable bound by a pattern stands for. One variable cannot be a
// node in one place and a relationship or a path in another.
enum class PatternVarKind : std::uint8_t { Node, Relationship, Path };

// The node chain of a pattern element below any parentheses and
// shortest-path markers (patterns.cpp).
const ast::PatternElement::NodeChain& innermost_chain(const ast::PatternElement& element);

// Which clause a projection body belongs to.
enum class ProjectionClause : std::uint8_t { With, Return };

// One column of a projection as its ORDER BY sees it: `target`, the
// variable a sort key reads for the column's name (the carried variable
// itself when the column carries one unchanged, else the column's output),
// inside an aggregate's arguments too when the column is a grouping key;
// `input`, the column's own expression over the projection's input rows,
// which an aggregate's column stands for inside the arguments of an
// aggregate call (so folding it again nests two aggregates).
struct SortColumn {
  VarId target;
  ResolvedExpr input;
};

// The column names of a projection, for ORDER BY name resolution.
using ColumnMap = std::map<std::string, SortColumn, std::less<>>;

// One result column: its name and whether its item carried AS alias.
struct ColumnInfo {
  std::string name;
  bool explicit_alias = false;
};

// What the analysis of a WITH or RETURN body yields (the caller adds
// DISTINCT, and WHERE for WITH).
struct AnalyzedProjectionBody {
  std::vector<ResolvedProjection> items;
  std::vector<ResolvedProjection> lifted_aggregates;
  // (column name, output) per expression item, in item order; hidden columns
  // are not in it.
  std::vector<std::pair<std::string, VarId>> bindings;
  std::vector<ResolvedSortItem> order;
  std::optional<ResolvedExpr> skip;
  std::optional<ResolvedExpr> limit;
  bool include_existing = false;
};

class Analyzer {
 public:
  Analyzer() = default;
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // ---- statements (state.cpp) ----

  // The whole statement. Schema commands fail with UnsupportedFeature
  // ("schema commands are dispatched outside the analyzer"), a standalone
  // CALL with UnsupportedFeature ("Standalone CALL is not yet supported by
  // the analyzer"): the facade routes both before analysis. Moves the
  // parameter-name set into the result.
  Result<ResolvedQuery> analyze(const ast::Document& document);
  // One single query on the current scope stack (WITH replaces the scope);
  // also the body of a CALL subquery.
  Result<std::vector<ResolvedClause>> analyze_single_query(const ast::SingleQuery& query);
  // One final query part: reading clauses, updating clauses, optional RETURN.
  Result<std::vector<ResolvedClause>> analyze_single_part(const ast::SinglePartQuery& part);

  // ---- scopes (scope_ops.cpp) ----

  ScopeStack& scopes() noexcept { return scopes_; }
  const ScopeStack& scopes() const noexcept { return scopes_; }
  // Takes the counter's value as a new VarId and raises the counter.
  VarId next_var_id();
  // The counter's value: the VarId the next call of next_var_id hands out.
  std::uint32_t var_id_counter() const noexcept { return next_var_; }
  // Clears the stack, then declares every entry into the new base scope.
  void replace_scope(const Bindings& bindings);
  // A name visible in any scope fails with DuplicateVariable; otherwise it
  // takes the next VarId and is declared in the innermost scope.
  Result<VarId> declare_fresh_variable(std::string_view name);
  // Opens a child scope, declares `first` then `second` in it, analyzes
  // `expr`, and pops the scope whether the analysis succeeded or not.
  Result<ResolvedExpr> with_child_scope(std::string_view first, VarId first_id,
                                        std::string_view second, VarId second_id,
                                        const ast::Expr& expr);

  // ---- parameters ----

  const std::set<std::string>& parameters() const noexcept { return parameters_; }
  void add_parameter(std::string_view name);

  // ---- expressions (expressions.cpp, calls.cpp) ----

  // One expression in the current scopes.
  Result<ResolvedExpr> analyze_expr(const ast::Expr& expr);
  // A function call: lowering of legacy names, resolution, arity, literal
  // slots, then the arguments. In a sort key the arguments of an aggregate
  // call read the projection's input rows (see analyze_expr_with_aliases).
  Result<ResolvedExpr> analyze_function_call(const ast::Expr::FunctionCall& call);
  // CAST / TRY_CAST: the operand, then the call of cast.to or cast.try.
  Result<ResolvedExpr> analyze_type_cast(const ast::Expr::TypeCast& cast);

  // ---- reading clauses ----

  // One reading clause to one resolved clause (two for CALL ... YIELD).
  Result<std::vector<ResolvedClause>> analyze_reading_clause(const ast::ReadingClause& clause);
  // One updating clause to one resolved clause.
  Result<ResolvedClause> analyze_updating_clause(const ast::UpdatingClause& clause);
  Result<ResolvedUnwind> analyze_unwind(const ast::ReadingClause::Unwind& unwind);
  Result<ResolvedCallSubquery> analyze_call_subquery(const ast::ReadingClause::CallSubquery& call);

  // ---- patterns ----

  Result<ResolvedPattern> analyze_pattern(const ast::Pattern& pattern, PatternContext context);
  Result<ResolvedPatternPart> analyze_pattern_part(const ast::PatternPart& part,
                                                   PatternContext context);
  Result<ResolvedPatternElement> analyze_pattern_element(const ast::PatternElement& element,
                                                         PatternContext context);
  Result<ResolvedNode> analyze_node(const ast::NodePattern& node, PatternContext context);
  // A map literal or a parameter; anything else fails with
  // ExpectedPropertyMap.
  Result<ResolvedExpr> analyze_property_map_expr(const ast::Expr& expr);

  // ---- updating clauses ----

  Result<ResolvedMerge> analyze_merge(const ast::UpdatingClause::Merge& merge);
  Result<std::vector<ResolvedSetItem>> analyze_set(const std::vector<ast::SetItem>& items);
  Result<std::vector<ResolvedRemoveItem>> analyze_remove(
      const std::vector<ast::RemoveItem>& items);
  Result<ResolvedDelete> analyze_delete(const ast::UpdatingClause::Delete& del);
  Result<ResolvedForeach> analyze_foreach(const ast::UpdatingClause::Foreach& foreach);

  // ---- projections ----

  // On success the scope has been replaced by the WITH's columns.
  Result<ResolvedWith> analyze_with(const ast::With& with);
  // The body of WITH or RETURN; the scope is left as it was. Two items of
  // a WITH that bind one name fail (DuplicateProjectionAlias when both carry
  // AS, else DuplicateWithVariable). In a RETURN, unaliased items whose
  // derived names meet are named by their texts as written (`a.name`,
  // `b.name`), and `*` becomes one column per named variable in scope (the
  // analysis's own hidden variables aside), alphabetical, ahead of the
  // written items; a written item named like one of them must be that very
  // variable (else DuplicateColumnName).
  Result<AnalyzedProjectionBody> analyze_projection_body(const ast::ProjectionBody& body,
                                                         ProjectionClause clause);
  // The ORDER BY expressions, appended to `out` in order. A name that is
  // one of the projection's columns
  // means that column wherever it stands in the expression, before any
  // variable of that name in scope (a variable the expression declares
  // itself, as a comprehension does, still shadows it). The one exception
  // is the arguments of an aggregate call, which fold the input rows of the
  // projection: there a name means what it means before the projection, and
  // only a name no input variable has stands for its column's expression
  // (so an aggregate over an aggregate's column nests two aggregates).
  // The columns are declared once for all the expressions (each expression
  // declares its own variables in a scope of its own above them), so n
  // keys over m columns cost O(n + m), not O(n m).
  Result<void> analyze_expr_with_aliases(const std::vector<ast::SortItem>& keys, const ColumnMap& columns,
                                         std::vector<ResolvedSortItem>& out);
  // The columns of an analyzed RETURN body: two columns of one name fail
  // with DuplicateColumnName.
  Result<void> check_return_columns(const AnalyzedProjectionBody& body) const;
  // What the last WITH did with a variable it did not carry, for the message
  // that refuses a later use of it: an item without AS that read it passes
  // on a column of another name ("`p.name` as the column `name`"). Empty
  // for any other name.
  std::string with_hint(std::string_view name) const;
  // With the scope as it was before the WITH, whose scope becomes `after`.
  void note_dropped_variables(const ast::ProjectionBody& written, const AnalyzedProjectionBody& body,
                              const Bindings& after);

 private:
  friend class ExpressionAnalysis;
  friend class AggregatesRefusedIn;

  ScopeStack scopes_;
  // While a CALL body is analyzed: where the first replacement of the scope
  // in the body puts the scopes it replaces (those before the CALL among
  // them), to be put back after the body; null outside a body.
  std::optional<std::vector<Scope>>* call_outer_scopes_ = nullptr;
  // Per variable the last WITH read in an unaliased item but did not carry:
  // the hint of with_hint.
  std::map<std::string, std::string, std::less<>> with_hints_;
  std::set<std::string> parameters_;
  // The statement's first SKIP or LIMIT count that reads a variable.
  std::optional<CountVariableRead> count_variable_read_;
  std::uint32_t next_var_ = 0;
  // Nesting of the expression being analyzed (see kMaxExpressionDepth).
  std::size_t expr_depth_ = 0;
  // Calls analyzed so far whose value may differ from call to call
  // (builtins_meta::draws_per_call): a subquery that makes one is rerun
  // per row.
  std::uint32_t per_call_draws_ = 0;
  // While a sort key is analyzed: the scope level that holds the columns,
  // the columns, and whether the analysis is inside an aggregate's
  // arguments (analyze_expr_with_aliases).
  struct SortKeyScope {
    std::size_t level = 0;
    const ColumnMap* columns = nullptr;
    bool in_aggregate = false;
  };
  SortKeyScope* sort_key_ = nullptr;
  // What each variable that a pattern bound stands for (patterns.cpp); a
  // projection column that carries a variable unchanged inherits its kind.
  std::unordered_map<VarId, PatternVarKind> pattern_kinds_;
  // The relationship variables of variable-length steps: each holds a list
  // of relationships, which `+` appends to.
  std::set<VarId> list_vars_;
  // Variables the analysis binds for itself (the hit of an in-query
  // procedure call): named in scope, but never a column of `*`.
  std::set<VarId> hidden_vars_;
  // The variables that comprehensions, quantifiers and reduce bind inside
  // an expression, with their names: each takes a value per element within
  // one row's evaluation, so an aggregate call around which one is bound
  // can't fold it (AggregateOverExpressionVariable).
  std::map<VarId, std::string> expression_vars_;
  // How many EXISTS, COUNT or pattern comprehension bodies enclose the
  // expression being analyzed: an aggregate call there is refused
  // (AggregateInSubquery).
  std::size_t subquery_depth_ = 0;
  // The clause whose expressions are being analyzed when no aggregate may
  // stand in them ("UNWIND", "CREATE", "SET", kWhereClause, ...); empty in
  // the items of a WITH or RETURN and in their ORDER BY, where an aggregate
  // folds the projection's rows. Set by AggregatesRefusedIn.
  std::string_view aggregates_refused_in_;
  // A comprehension's, quantifier's or reduce's own variable: a fresh VarId,
  // recorded in expression_vars_.
  VarId next_expression_var(const std::string& name);
  // The placement check of an aggregate call whose arguments are analyzed,
  // the innermost reason first: AggregateInSubquery inside a subquery body,
  // else AggregateOverExpressionVariable when the arguments read a variable
  // of an enclosing comprehension, quantifier or reduce, else
  // AggregationInWhere or AggregationInClause when the clause around it
  // refuses aggregates (aggregates_refused_in_).
  Result<void> check_aggregate_placement(const std::string& written,
                                         const std::vector<ResolvedExpr>& args) const;

  // Binds a named node, relationship or path variable of a pattern: a
  // visible name keeps its VarId, another gets the next one in the innermost
  // scope. A variable already known as another kind fails with
  // DuplicateVariable, and so does a path variable whose name is visible.
  Result<VarId> bind_pattern_variable(const std::string& name, PatternVarKind kind);
};

// The clause name under which a WHERE refuses aggregates: it keeps its own
// error, AggregationInWhere.
inline constexpr std::string_view kWhereClause = "WHERE";

// While alive, an aggregate call the analyzer meets is refused as standing in
// `clause` (empty: allowed, as in a projection's items); when it ends the
// setting before it comes back, so a clause nested in another (a CREATE in a
// FOREACH body) names itself and the outer one holds again after it.
class AggregatesRefusedIn {
 public:
  AggregatesRefusedIn(Analyzer& analyzer, std::string_view clause)
      : analyzer_(analyzer), saved_(analyzer.aggregates_refused_in_) {
    analyzer_.aggregates_refused_in_ = clause;
  }
  ~AggregatesRefusedIn() { analyzer_.aggregates_refused_in_ = saved_; }
  AggregatesRefusedIn(const AggregatesRefusedIn&) = delete;
  AggregatesRefusedIn& operator=(const AggregatesRefusedIn&) = delete;

 private:
  Analyzer& analyzer_;
  std::string_view saved_;
};

// The refusal of a CALL of a procedure there is none of (the name's parts
// as written, compared without regard to ASCII case), naming it and the
// procedures there are: "unknown procedure `{}` (supported in CALL ...
// YIELD: {})" inside a query, "unknown procedure `{}` (the procedures are
// {})" for a standalone CALL. Nothing for a known procedure.
std::optional<SemanticError> unknown_procedure(const std::vector<std::string>& name_parts, bool in_query);

// The columns of a clause list's result: those of the last top-level Return
// clause, in item order; nothing without one.
std::optional<std::vector<ColumnInfo>> return_column_info(const std::vector<ResolvedClause>& clauses);

// The UNION column check: every part with a RETURN is compared with the
// first part (a first part without RETURN counts as returning no column):
// the same number of columns (UnionColumnCountMismatch), and at every
// position the same name byte for byte, whether it was given with AS or
// derived from the item (UnionColumnNameMismatch).
Result<void> check_union_columns(const std::vector<ResolvedClause>& first,
                                 const std::vector<ResolvedUnionPart>& unions);

// Fills the `reads` list of an EXISTS subquery or pattern comprehension with
// the VarIds collect_vars finds in the whole expression, ascending, each
// once; leaves any other expression unchanged.
void fill_subquery_reads(ResolvedExpr& expr);

// Sets `row_independent` of an EXISTS subquery or pattern comprehension
// whose `reads` are filled: true when every variable it reads was bound by
// the subquery itself (a VarId at or above `first_inner`, the first VarId
// handed out while it was analyzed) and it makes no call that draws a new
// value per call (`draws` false). Leaves any other expression unchanged.
void mark_row_independence(ResolvedExpr& expr, VarId first_inner, bool draws);

}  // namespace zelk::analyzer
