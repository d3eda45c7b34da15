// Expression analysis: one syntax-tree expression to a ResolvedExpr. Names
// resolve through the scope stack, parameters are recorded, comprehension
// and REDUCE variables get their VarIds in child scopes, calls and casts go
// to the call lowering (calls.cpp), and the patterns of EXISTS and pattern
// comprehensions to pattern analysis.
//
// The walk is depth first in written order; the first error ends it and is
// returned unchanged. Every scope opened here is closed again before a
// result or an error is returned.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/projections.hpp"
#include "analyzer/stack_guard.hpp"
#include "util/internal_error.hpp"

namespace zelk::analyzer {

// The per-variant steps, kept out of analyze_expr so that its frame, paid
// once per level of nesting, stays small.
class ExpressionAnalysis {
 public:
  using E = ast::Expr;
  using R = ResolvedExpr;

  [[gnu::noinline]] static Result<R> variable(Analyzer& a, const E::Variable& v) {
    const std::string& name = v.variable.name;
    if (a.sort_key_ != nullptr && a.sort_key_->in_aggregate) {
      // The arguments of an aggregate in a sort key: the input rows' names
      // first, then a column's. A grouping key's name reads the key's own
      // value in its group (the variable it carries, or its column, which
      // the planner fills before grouping), so a key that draws a new value
      // on each evaluation (rand()) is never drawn a second time; an
      // aggregate's column stands for its expression, so folding it again
      // is refused as a nested aggregate.
      if (std::optional<VarId> id = a.scopes_.resolve_except(name, a.sort_key_->level)) {
        return R::Variable{*id};
      }
      if (auto column = a.sort_key_->columns->find(name); column != a.sort_key_->columns->end()) {
        if (expr_contains_aggregate(column->second.input)) return column->second.input;
        return R::Variable{column->second.target};
      }
      return std::unexpected(SemanticError::UnknownVariable{name, a.with_hint(name)});
    }
    if (std::optional<VarId> id = a.scopes_.resolve(name)) return R::Variable{*id};
    return std::unexpected(SemanticError::UnknownVariable{name, a.with_hint(name)});
  }

  [[gnu::noinline]] static Result<R> call(Analyzer& a, const E::FunctionCall& v) {
    return a.analyze_function_call(v);
  }

  [[gnu::noinline]] static Result<R> cast(Analyzer& a, const E::TypeCast& v) {
    return a.analyze_type_cast(v);
  }

  [[gnu::noinline]] static Result<R> list(Analyzer& a, const E::List& v) {
    // A list of written constants stays the one shared value it was lowered
    // to: there is nothing in it to resolve.
    if (v.constant) return R::List{{}, v.constant};
    std::vector<R> items;
    items.reserve(v.items.size());
    for (const ast::Expr& item : v.items) {
      Result<R> r = a.analyze_expr(item);
      if (!r) return std::unexpected(std::move(r.error()));
      items.push_back(std::move(*r));
    }
    return R::List{std::move(items)};
  }

  [[gnu::noinline]] static Result<R> map(Analyzer& a, const E::Map& v) {
    std::vector<std::pair<std::string, R>> entries;
    entries.reserve(v.entries.size());
    std::unordered_set<std::string_view> keys;
    for (const auto& [key, value] : v.entries) {
      if (!keys.insert(key).second) return std::unexpected(SemanticError::DuplicateMapKey{key});
      Result<R> r = a.analyze_expr(value);
      if (!r) return std::unexpected(std::move(r.error()));
      entries.emplace_back(key, std::move(*r));
    }
    return R::Map{std::move(entries)};
  }

  [[gnu::noinline]] static Result<R> property(Analyzer& a, const E::Property& v) {
    Result<R> base = a.analyze_expr(*v.expr);
    if (!base) return base;
    return R::Property{std::move(*base), v.key};
  }

  [[gnu::noinline]] static Result<R> binary(Analyzer& a, const E::Binary& v) {
    Result<R> lhs = a.analyze_expr(*v.lhs);
    if (!lhs) return named_pattern(std::move(lhs), v);
    Result<R> rhs = a.analyze_expr(*v.rhs);
    if (!rhs) return named_pattern(std::move(rhs), v);
    if (takes_no_entity(v.op)) {
      const std::pair<const E*, const R*> operands[] = {{&*v.lhs, &*lhs}, {&*v.rhs, &*rhs}};
      for (std::size_t i = 0; i < 2; ++i) {
        // `+` is also list concatenation (`l + n` appends the node): there
        // an entity is refused only when the other operand can never be a
        // list.
        auto refused = entity_operand(a, *operands[i].first, *operands[i].second, v.pattern);
        if (!refused) continue;
        if (v.op == ast::BinaryOp::Add && !never_list(a, *operands[1 - i].second, 0)) continue;
        return std::unexpected(*refused);
      }
    }
    return R::Binary{std::move(*lhs), v.op, std::move(*rhs)};
  }

  [[gnu::noinline]] static Result<R> unary(Analyzer& a, const E::Unary& v) {
    Result<R> operand = a.analyze_expr(*v.expr);
    if (!operand) return operand;
    if (v.op == ast::UnaryOp::Neg) {
      if (auto refused = entity_operand(a, *v.expr, *operand, {})) return std::unexpected(*refused);
    }
    return R::Unary{v.op, std::move(*operand)};
  }

  // Arithmetic and ordering comparisons over a node or a relationship have
  // no meaning: arithmetic fails when it runs, and an ordering gives null.
  static bool takes_no_entity(ast::BinaryOp op) {
    switch (op) {
      case ast::BinaryOp::Add:
      case ast::BinaryOp::Sub:
      case ast::BinaryOp::Mul:
      case ast::BinaryOp::Div:
      case ast::BinaryOp::Mod:
      case ast::BinaryOp::Pow:
      case ast::BinaryOp::Lt:
      case ast::BinaryOp::Gt:
      case ast::BinaryOp::Le:
      case ast::BinaryOp::Ge:
        return true;
      default:
        return false;
    }
  }

  // Whether `e` can never evaluate to a list, by what its form can hold: a
  // number, text or boolean written as such, a map, a variable known to hold
  // a node, relationship or path, the result of an operator that never
  // gives a list. Whatever may hold a list (a list, a comprehension, a
  // variable of unknown kind such as an UNWIND or a reduce accumulator, a
  // property, a function call, a parameter, an index, a variable-length
  // relationship list) answers false, so the statement runs; so does a
  // Null literal, which `+` answers with null. Past a nesting depth the
  // answer is false as well.
  static bool never_list(const Analyzer& a, const R& e, int depth) {
    if (depth > kNeverListDepth) return false;
    if (const auto* v = e.get_if<R::Variable>()) {
      return a.pattern_kinds_.contains(v->id) && !a.list_vars_.contains(v->id);
    }
    if (const auto* l = e.get_if<R::Literal>()) return !std::holds_alternative<LiteralValue::Null>(l->value.node);
    if (e.is<R::Map>() || e.is<R::MapProjection>() || e.is<R::ListPredicate>() || e.is<R::ExistsSubquery>()) {
      return true;
    }
    if (const auto* b = e.get_if<R::Binary>()) {
      if (b->op != ast::BinaryOp::Add) return true;  // a number, a temporal value, a boolean or null
      return never_list(a, *b->lhs, depth + 1) && never_list(a, *b->rhs, depth + 1);
    }
    if (const auto* u = e.get_if<R::Unary>()) {
      return u->op != ast::UnaryOp::Pos || never_list(a, *u->expr, depth + 1);
    }
    if (const auto* c = e.get_if<R::Case>()) {
      if (!c->else_expr || !never_list(a, *c->else_expr, depth + 1)) return false;
      for (const auto& [when, then] : c->alternatives) {
        if (!never_list(a, then, depth + 1)) return false;
      }
      return true;
    }
    return false;
  }
  static constexpr int kNeverListDepth = 64;

  // The refusal of `operand` when it is a variable known to hold a node or
  // a relationship.
  static std::optional<SemanticError> entity_operand(Analyzer& a, const E& operand, const R& resolved,
                                                     const std::string& pattern) {
    const auto* written = operand.get_if<E::Variable>();
    const auto* variable = resolved.get_if<R::Variable>();
    if (written == nullptr || variable == nullptr) return std::nullopt;
    const auto kind = a.pattern_kinds_.find(variable->id);
    if (kind == a.pattern_kinds_.end() || kind->second == PatternVarKind::Path ||
        a.list_vars_.contains(variable->id)) {
      return std::nullopt;
    }
    return SemanticError::EntityArithmetic{written->variable.name,
                                           kind->second == PatternVarKind::Node ? "node" : "relationship",
                                           pattern};
  }

  // An operand refused inside an expression that is a pattern as written
  // names that pattern (the outermost one, which is met last).
  static Result<R> named_pattern(Result<R> failed, const E::Binary& v) {
    if (!v.pattern.empty()) {
      if (auto* refused = std::get_if<SemanticError::EntityArithmetic>(&failed.error().node)) {
        refused->pattern = v.pattern;
      }
    }
    return failed;
  }

  [[gnu::noinline]] static Result<R> case_expr(Analyzer& a, const E::Case& v) {
    OptBox<R> input;
    if (v.input) {
      Result<R> r = a.analyze_expr(*v.input);
      if (!r) return r;
      input = std::move(*r);
    }
    std::vector<std::pair<R, R>> alternatives;
    alternatives.reserve(v.alternatives.size());
    for (const auto& [when, then] : v.alternatives) {
      Result<R> w = a.analyze_expr(when);
      if (!w) return w;
      Result<R> t = a.analyze_expr(then);
      if (!t) return t;
      alternatives.emplace_back(std::move(*w), std::move(*t));
    }
    OptBox<R> else_expr;
    if (v.else_expr) {
      Result<R> r = a.analyze_expr(*v.else_expr);
      if (!r) return r;
      else_expr = std::move(*r);
    }
    return R::Case{std::move(input), std::move(alternatives), std::move(else_expr)};
  }

  [[gnu::noinline]] static Result<R> list_predicate(Analyzer& a, const E::ListPredicate& v) {
    Result<R> list = a.analyze_expr(*v.list);
    if (!list) return list;
    const VarId id = a.next_expression_var(v.variable.name);
    a.scopes_.push();
    a.scopes_.declare(v.variable.name, id);
    Result<R> predicate = a.analyze_expr(*v.predicate);
    a.scopes_.pop();
    if (!predicate) return predicate;
    return R::ListPredicate{v.kind, id, std::move(*list), std::move(*predicate)};
  }

  [[gnu::noinline]] static Result<R> list_comprehension(Analyzer& a, const E::ListComprehension& v) {
    Result<R> list = a.analyze_expr(*v.list);
    if (!list) return list;
    const VarId id = a.next_expression_var(v.variable.name);
    a.scopes_.push();
    a.scopes_.declare(v.variable.name, id);
    for (const ast::Variable& name : v.label_or_projection) {
      if (a.scopes_.resolve(name.name)) {
        a.scopes_.pop();
        return std::unexpected(SemanticError::LabelOrProjection{name.name});
      }
    }
    Result<R> result = comprehension_body(a, v, id, std::move(*list));
    a.scopes_.pop();
    return result;
  }

  [[gnu::noinline]] static Result<R> reduce(Analyzer& a, const E::Reduce& v) {
    Result<R> init = a.analyze_expr(*v.init);
    if (!init) return init;
    Result<R> list = a.analyze_expr(*v.list);
    if (!list) return list;
    const VarId accumulator = a.next_expression_var(v.accumulator.name);
    const VarId variable = a.next_expression_var(v.variable.name);
    Result<R> body =
        a.with_child_scope(v.accumulator.name, accumulator, v.variable.name, variable, *v.expr);
    if (!body) return body;
    return R::Reduce{accumulator, std::move(*init), variable, std::move(*list), std::move(*body)};
  }

  [[gnu::noinline]] static Result<R> map_projection(Analyzer& a, const E::MapProjection& v) {
    Result<R> base = a.analyze_expr(*v.base);
    if (!base) return base;
    std::vector<ResolvedMapSelector> selectors;
    selectors.reserve(v.selectors.size());
    for (const ast::MapProjectionSelector& s : v.selectors) {
      if (const auto* p = s.get_if<ast::MapProjectionSelector::Property>()) {
        selectors.emplace_back(ResolvedMapSelector::Property{p->key});
      } else if (const auto* lit = s.get_if<ast::MapProjectionSelector::Literal>()) {
        Result<R> value = a.analyze_expr(*lit->value);
        if (!value) return value;
        selectors.emplace_back(ResolvedMapSelector::Literal{lit->key, std::move(*value)});
      } else {
        selectors.emplace_back(ResolvedMapSelector::AllProperties{});
      }
    }
    return R::MapProjection{std::move(*base), std::move(selectors)};
  }

  [[gnu::noinline]] static Result<R> index(Analyzer& a, const E::Index& v) {
    Result<R> base = a.analyze_expr(*v.expr);
    if (!base) return base;
    Result<R> idx = a.analyze_expr(*v.index);
    if (!idx) return idx;
    return R::Index{std::move(*base), std::move(*idx)};
  }

  [[gnu::noinline]] static Result<R> slice(Analyzer& a, const E::Slice& v) {
    Result<R> base = a.analyze_expr(*v.expr);
    if (!base) return base;
    OptBox<R> from;
    if (v.from) {
      Result<R> r = a.analyze_expr(*v.from);
      if (!r) return r;
      from = std::move(*r);
    }
    OptBox<R> to;
    if (v.to) {
      Result<R> r = a.analyze_expr(*v.to);
      if (!r) return r;
      to = std::move(*r);
    }
    return R::Slice{std::move(*base), std::move(from), std::move(to)};
  }

  // EXISTS { pattern WHERE ... }. The subquery runs in a child scope of its
  // own: a variable it names that is not visible outside is bound only for
  // the subquery. No clause ever binds such a variable in the rows, so
  // letting it leak would make a later read see an empty slot; using it
  // after the subquery is "unknown variable" instead.
  [[gnu::noinline]] static Result<R> exists(Analyzer& a, const E::ExistsSubquery& v) {
    const VarId first_inner(a.var_id_counter());
    const std::uint32_t draws = a.per_call_draws_;
    a.scopes_.push();
    ++a.subquery_depth_;
    Result<R> result = exists_body(a, v);
    --a.subquery_depth_;
    a.scopes_.pop();
    if (result) {
      fill_subquery_reads(*result);
      mark_row_independence(*result, first_inner, a.per_call_draws_ != draws);
    }
    return result;
  }

  // [pattern WHERE ... | map_expr], analyzed as EXISTS is, with a pattern of
  // one part that holds a copy of the element.
  [[gnu::noinline]] static Result<R> pattern_comprehension(Analyzer& a, const E::PatternComprehension& v) {
    const VarId first_inner(a.var_id_counter());
    const std::uint32_t draws = a.per_call_draws_;
    a.scopes_.push();
    ++a.subquery_depth_;
    Result<R> result = pattern_comprehension_body(a, v);
    --a.subquery_depth_;
    a.scopes_.pop();
    if (result) {
      fill_subquery_reads(*result);
      mark_row_independence(*result, first_inner, a.per_call_draws_ != draws);
    }
    return result;
  }

 private:
  [[gnu::noinline]] static Result<R> comprehension_body(Analyzer& a, const E::ListComprehension& v, VarId id,
                                      R list) {
    OptBox<R> filter;
    if (v.filter) {
      Result<R> r = a.analyze_expr(*v.filter);
      if (!r) return r;
      filter = std::move(*r);
    }
    OptBox<R> map_expr;
    if (v.map_expr) {
      Result<R> r = a.analyze_expr(*v.map_expr);
      if (!r) return r;
      map_expr = std::move(*r);
    }
    return R::ListComprehension{id, std::move(list), std::move(filter), std::move(map_expr)};
  }

  [[gnu::noinline]] static Result<R> exists_body(Analyzer& a, const E::ExistsSubquery& v) {
    Result<ResolvedPattern> pattern = a.analyze_pattern(v.pattern, PatternContext::OptionalMatch);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    OptBox<R> where;
    if (v.where_) {
      Result<R> r = a.analyze_expr(*v.where_);
      if (!r) return r;
      where = std::move(*r);
    }
    return R::ExistsSubquery{std::move(*pattern), std::move(where), {}};
  }

  [[gnu::noinline]] static Result<R> pattern_comprehension_body(Analyzer& a, const E::PatternComprehension& v) {
    ast::Pattern pattern;
    pattern.span = v.span;
    pattern.parts.push_back(ast::PatternPart{v.binding, *v.pattern, v.pattern->span()});
    Result<ResolvedPattern> resolved = a.analyze_pattern(pattern, PatternContext::OptionalMatch);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The shortest matches are chosen by their paths, as MATCH chooses them:
    // a shortest path written without a path variable gets a hidden one.
    std::optional<bool> shortest_all;
    ResolvedPatternPart& part = resolved->parts.front();
    if (const auto* shortest = part.element.get_if<ResolvedPatternElement::ShortestPath>()) {
      shortest_all = shortest->all;
      if (!part.binding) part.binding = a.next_var_id();
    }
    OptBox<R> where;
    if (v.where_) {
      Result<R> r = a.analyze_expr(*v.where_);
      if (!r) return r;
      where = std::move(*r);
    }
    Result<R> map_expr = a.analyze_expr(*v.map_expr);
    if (!map_expr) return map_expr;
    return R::PatternComprehension{std::move(*resolved), std::move(where), std::move(*map_expr), {}, false,
                                   shortest_all};
  }
};

namespace {

[[gnu::noinline]] Result<ResolvedExpr> too_deep() {
  return std::unexpected(unsupported("expressions nested more than " +
                                     std::to_string(kMaxExpressionDepth) + " levels deep"));
}

[[gnu::noinline]] Result<ResolvedExpr> stack_exhausted() {
  return std::unexpected(
      unsupported("expressions nested too deeply for the calling thread's stack"));
}

// The variants without sub-expressions.
[[gnu::noinline]] Result<ResolvedExpr> leaf(Analyzer& a, const ast::Expr& expr) {
  using E = ast::Expr;
  const E::Node& n = expr.node;
  switch (n.index()) {
    case 1: return literal_integer(std::get<E::Integer>(n).value);
    case 2: return literal_float(std::get<E::Float>(n).value);
    case 3: return literal_string(std::get<E::String>(n).value);
    case 4: return literal_bool(std::get<E::Bool>(n).value);
    case 5: return literal_null();
    case 6: {
      const std::string& name = std::get<E::Parameter>(n).name;
      a.add_parameter(name);
      return ResolvedExpr::Parameter{name};
    }
  }
  throw InternalError("analyze_expr: unknown expression variant");
}

}  // namespace

// Paid once per level of nesting: kept to the checks and the dispatch, so
// that its frame stays small.
Result<ResolvedExpr> Analyzer::analyze_expr(const ast::Expr& expr) {
  if (expr_depth_ >= kMaxExpressionDepth) return too_deep();
  if (!stack_room_left()) return stack_exhausted();
  struct Level {
    std::size_t& depth;
    explicit Level(std::size_t& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(expr_depth_);

  using X = ExpressionAnalysis;
  using E = ast::Expr;
  const E::Node& n = expr.node;
  switch (n.index()) {
    case 0: return X::variable(*this, *std::get_if<E::Variable>(&n));
    case 7: return X::list(*this, *std::get_if<E::List>(&n));
    case 8: return X::map(*this, *std::get_if<E::Map>(&n));
    case 9: return X::property(*this, *std::get_if<E::Property>(&n));
    case 10: return X::binary(*this, *std::get_if<E::Binary>(&n));
    case 11: return X::unary(*this, *std::get_if<E::Unary>(&n));
    case 12: return X::call(*this, *std::get_if<E::FunctionCall>(&n));
    case 13: return X::cast(*this, *std::get_if<E::TypeCast>(&n));
    case 14: return X::case_expr(*this, *std::get_if<E::Case>(&n));
    case 15: return X::list_predicate(*this, *std::get_if<E::ListPredicate>(&n));
    case 16: return X::list_comprehension(*this, *std::get_if<E::ListComprehension>(&n));
    case 17: return X::reduce(*this, *std::get_if<E::Reduce>(&n));
    case 18: return X::map_projection(*this, *std::get_if<E::MapProjection>(&n));
    case 19: return X::index(*this, *std::get_if<E::Index>(&n));
    case 20: return X::slice(*this, *std::get_if<E::Slice>(&n));
    case 21: return X::exists(*this, *std::get_if<E::ExistsSubquery>(&n));
    case 22: return X::pattern_comprehension(*this, *std::get_if<E::PatternComprehension>(&n));
    default: return leaf(*this, expr);
  }
}

void fill_subquery_reads(ResolvedExpr& expr) {
  std::vector<VarId>* reads = nullptr;
  if (auto* e = expr.get_if<ResolvedExpr::ExistsSubquery>()) {
    reads = &e->reads;
  } else if (auto* p = expr.get_if<ResolvedExpr::PatternComprehension>()) {
    reads = &p->reads;
  } else {
    return;
  }
  std::set<VarId> vars;
  // The reads list itself is not consulted by collect_vars.
  expr.collect_vars(vars);
  reads->assign(vars.begin(), vars.end());
}

void mark_row_independence(ResolvedExpr& expr, VarId first_inner, bool draws) {
  // Variables are numbered in the order the analysis meets them, so the ones
  // the subquery binds (its pattern's, its anonymous elements', those of
  // comprehensions and subqueries nested in it) all come at or after
  // `first_inner`, and a lower one is a variable of the enclosing scope.
  // `reads` is ascending: its first entry decides.
  const auto independent = [&](const std::vector<VarId>& reads) {
    return !draws && (reads.empty() || !(reads.front() < first_inner));
  };
  if (auto* e = expr.get_if<ResolvedExpr::ExistsSubquery>()) {
    e->row_independent = independent(e->reads);
  } else if (auto* p = expr.get_if<ResolvedExpr::PatternComprehension>()) {
    p->row_independent = independent(p->reads);
  }
}

}  // namespace zelk::analyzer
