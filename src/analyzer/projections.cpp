// Projection analysis: the body shared by WITH and RETURN (items, `*`,
// DISTINCT, ORDER BY, SKIP, LIMIT), grouping and the lifting of aggregates
// out of compound items, ORDER BY name resolution and its rules after
// aggregation and DISTINCT, the scope a WITH leaves behind, and the column
// check of RETURN.
#include "analyzer/projections.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "analyzer/resolved/debug_text.hpp"
#include "analyzer/stack_guard.hpp"

namespace zelk::analyzer {
namespace {

using R = ResolvedExpr;

constexpr const char* kNoAggregation = "the projection doesn't aggregate";
constexpr const char* kAfterDistinct =
    "after DISTINCT it can only sort by an aggregate that is projected";

// Calls `f` on each sub-expression the aggregate test and lifting look into,
// in traversal order. E is ResolvedExpr or const ResolvedExpr. Variables,
// literals, parameters and the two subquery kinds have none.
template <class E, class F>
void for_each_child(E& expr, F&& f) {
  std::visit(
      [&](auto& v) {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, R::Property> || std::is_same_v<T, R::Unary>) {
          f(*v.expr);
        } else if constexpr (std::is_same_v<T, R::Binary>) {
          f(*v.lhs);
          f(*v.rhs);
        } else if constexpr (std::is_same_v<T, R::Function>) {
          for (auto& arg : v.args) f(arg);
        } else if constexpr (std::is_same_v<T, R::List>) {
          for (auto& item : v.items) f(item);
        } else if constexpr (std::is_same_v<T, R::Map>) {
          for (auto& entry : v.entries) f(entry.second);
        } else if constexpr (std::is_same_v<T, R::Case>) {
          if (v.input) f(*v.input);
          for (auto& alternative : v.alternatives) {
            f(alternative.first);
            f(alternative.second);
          }
          if (v.else_expr) f(*v.else_expr);
        } else if constexpr (std::is_same_v<T, R::ListPredicate>) {
          f(*v.list);
          f(*v.predicate);
        } else if constexpr (std::is_same_v<T, R::ListComprehension>) {
          f(*v.list);
          if (v.filter) f(*v.filter);
          if (v.map_expr) f(*v.map_expr);
        } else if constexpr (std::is_same_v<T, R::Reduce>) {
          f(*v.init);
          f(*v.list);
          f(*v.expr);
        } else if constexpr (std::is_same_v<T, R::MapProjection>) {
          f(*v.base);
          for (auto& selector : v.selectors) {
            if (auto* literal = selector.template get_if<ResolvedMapSelector::Literal>()) {
              f(*literal->value);
            }
          }
        } else if constexpr (std::is_same_v<T, R::Index>) {
          f(*v.expr);
          f(*v.index);
        } else if constexpr (std::is_same_v<T, R::Slice>) {
          f(*v.expr);
          if (v.from) f(*v.from);
          if (v.to) f(*v.to);
        }
      },
      expr.node);
}

bool is_aggregate_call(const R& expr) {
  const auto* call = expr.get_if<R::Function>();
  return call != nullptr && call->function.is_aggregate();
}

struct Lifting {
  const GroupingKeys& keys;
  const std::function<VarId()>& next_id;
  std::vector<ResolvedProjection>& lifted;
  ast::Span span;
};

// One node of lift_aggregates_in. Analysis bounds the nesting of what it
// builds (kMaxExpressionDepth), so the recursion is bounded too.
void lift_node(R& expr, const Lifting& ctx) {
  if (is_aggregate_call(expr)) {
    const VarId id = ctx.next_id();
    ctx.lifted.push_back(ResolvedProjection{
        std::move(expr), id, std::make_shared<const std::string>("  aggregate " + to_string(id)),
        false, ctx.span});
    expr = R::Variable{id};
    return;
  }
  if (!expr_contains_aggregate(expr)) {
    // Nothing to lift below; only grouping keys may be replaced.
    if (ctx.keys.empty()) return;
    if (std::optional<VarId> key = ctx.keys.find(debug_text(expr))) {
      expr = R::Variable{*key};
      return;
    }
  }
  for_each_child(expr, [&](R& child) { lift_node(child, ctx); });
}

// The lowest VarId below `first` that `expr` reads, if any.
std::optional<VarId> first_pre_projection_read(const R& expr, VarId first) {
  std::set<VarId> vars;
  expr.collect_vars(vars);
  if (vars.empty() || !(*vars.begin() < first)) return std::nullopt;
  return *vars.begin();
}

// One analyzed item's text as first analyzed, its column and whether it
// aggregates.
struct Fingerprint {
  std::string rendering;
  VarId output;
  bool aggregating = false;
};

}  // namespace

std::string projection_name(const ast::Expr& expr) {
  if (const auto* v = expr.get_if<ast::Expr::Variable>()) return v->variable.name;
  if (const auto* p = expr.get_if<ast::Expr::Property>()) return p->key;
  if (const auto* f = expr.get_if<ast::Expr::FunctionCall>()) {
    if (!f->name.empty()) return f->name.back();
  }
  return "expr";
}

bool expr_contains_aggregate(const ResolvedExpr& expr) {
  std::vector<const R*> pending{&expr};
  while (!pending.empty()) {
    const R* e = pending.back();
    pending.pop_back();
    if (is_aggregate_call(*e)) return true;
    for_each_child(*e, [&](const R& child) { pending.push_back(&child); });
  }
  return false;
}

void lift_aggregates_in(ResolvedExpr& expr, const GroupingKeys& keys,
                        const std::function<VarId()>& next_id,
                        std::vector<ResolvedProjection>& lifted, ast::Span span) {
  lift_node(expr, Lifting{keys, next_id, lifted, span});
}

bool reads_ungrouped(const ResolvedExpr& expr, const GroupingKeys& keys,
                     VarId first_projection_id) {
  std::set<VarId> vars;
  expr.collect_vars(vars);
  for (VarId v : vars) {
    if (!(v < first_projection_id)) break;
    if (!keys.is_column(v)) return true;
  }
  return false;
}

namespace {

// ORDER BY after the items: the rules of aggregating and DISTINCT bodies,
// the aggregates it lifts into hidden columns, and the variables it may
// still read. `drops` is true when the projection keeps only its columns
// (it aggregates, or it is DISTINCT without `*`), so a sort key can read no
// variable bound before it.
class OrderAnalysis {
 public:
  OrderAnalysis(Analyzer& analyzer, AnalyzedProjectionBody& body,
                const std::vector<Fingerprint>& prints, VarId first, bool distinct)
      : analyzer_(analyzer), body_(body), prints_(prints), first_(first), distinct_(distinct) {
    next_id_ = [this] { return analyzer_.next_var_id(); };
    print_of_.reserve(prints_.size());
    for (const Fingerprint& p : prints_) {
      print_of_.emplace(p.rendering, p.output);  // the first item of a rendering
      if (p.aggregating) {
        aggregates_ = true;
      } else {
        keys_.add(p.rendering, p.output);
      }
    }
    drops_ = aggregates_ || (distinct_ && !body_.include_existing);
  }

  Result<void> run() {
    for (ResolvedSortItem& item : body_.order) {
      Result<void> ok = aggregates_ ? aggregating(item.expr) : plain(item.expr);
      if (!ok) return ok;
    }
    return {};
  }

 private:
  Result<void> plain(R& expr) {
    if (expr_contains_aggregate(expr)) {
      return std::unexpected(SemanticError::AggregationInOrderBy{kNoAggregation});
    }
    if (!drops_ || !first_pre_projection_read(expr, first_)) return {};
    // A DISTINCT projection keeps its columns alone; the planner sorts an
    // expression that is one of the items by that item's column.
    if (print_of_.contains(debug_text(expr))) return {};
    return rebuild_from_keys(expr);
  }

  Result<void> aggregating(R& expr) {
    if (const auto print = print_of_.find(debug_text(expr)); print != print_of_.end()) {
      expr = R::Variable{print->second};
      return {};
    }
    if (expr_contains_aggregate(expr)) {
      if (std::optional<VarId> item = projected_over_key_expressions(expr)) {
        expr = R::Variable{*item};
        return {};
      }
      if (distinct_) return std::unexpected(SemanticError::AggregationInOrderBy{kAfterDistinct});
      lift_aggregates_in(expr, keys_, next_id_, body_.lifted_aggregates, ast::Span{0, 0});
      if (reads_ungrouped(expr, keys_, first_)) {
        return std::unexpected(SemanticError::ImplicitGroupingKey{"ORDER BY"});
      }
      return {};
    }
    if (!first_pre_projection_read(expr, first_)) return {};
    return rebuild_from_keys(expr);
  }

  // A sort key's aggregate reads a key column by the column; where the
  // key's expression gives the same value at every evaluation, the key is
  // that expression too, so `max(k)` with the key `x % 3 AS k` is the
  // projected item `max(x % 3)`: the item whose rendering the key matches
  // with such columns written as their expressions, if any.
  std::optional<VarId> projected_over_key_expressions(const R& expr) const {
    R copy = expr;
    bool replaced = false;
    replace_key_columns(copy, replaced);
    if (!replaced) return std::nullopt;
    const auto print = print_of_.find(debug_text(copy));
    if (print == print_of_.end()) return std::nullopt;
    return print->second;
  }

  void replace_key_columns(R& expr, bool& replaced) const {
    if (const auto* v = expr.get_if<R::Variable>()) {
      for (const ResolvedProjection& item : body_.items) {
        if (item.output != v->id || expr_contains_aggregate(item.expr) || draws_anew(item.expr)) continue;
        expr = item.expr;
        replaced = true;
        return;
      }
      return;
    }
    for_each_child(expr, [&](R& child) { replace_key_columns(child, replaced); });
  }

  // Whether evaluating `expr` again may give another value: it calls a
  // function that draws per call, or holds a subquery (looked at no
  // further).
  static bool draws_anew(const R& expr) {
    if (expr.get_if<R::ExistsSubquery>() != nullptr || expr.get_if<R::PatternComprehension>() != nullptr) {
      return true;
    }
    if (const auto* call = expr.get_if<R::Function>(); call != nullptr && builtins_meta::draws_per_call(call->function)) {
      return true;
    }
    bool draws = false;
    for_each_child(expr, [&](const R& child) { draws = draws || draws_anew(child); });
    return draws;
  }

  // A sort key that reads variables the projection drops: it stands when its
  // reads are all parts that equal a grouping key (or, after DISTINCT, an
  // item), which are then read from their columns.
  Result<void> rebuild_from_keys(R& expr) {
    R copy = expr;
    std::vector<ResolvedProjection> none;
    lift_aggregates_in(copy, keys_, next_id_, none, ast::Span{0, 0});
    if (std::optional<VarId> read = first_pre_projection_read(copy, first_)) {
      return std::unexpected(SemanticError::UnprojectedSortVariable{name_of(*read)});
    }
    expr = std::move(copy);
    return {};
  }

  std::string name_of(VarId id) const {
    for (const auto& [name, bound] : analyzer_.scopes().visible_bindings()) {
      if (bound == id) return name;
    }
    return "v" + to_string(id);
  }

  Analyzer& analyzer_;
  AnalyzedProjectionBody& body_;
  const std::vector<Fingerprint>& prints_;
  // The column of each item's rendering (the first such item).
  std::unordered_map<std::string_view, VarId> print_of_;
  const VarId first_;
  const bool distinct_;
  std::function<VarId()> next_id_;
  GroupingKeys keys_;
  bool aggregates_ = false;
  bool drops_ = false;
};

}  // namespace

namespace {

// The column name of each written item (empty for `*`): its alias, else its
// derived name. In a RETURN, unaliased items whose derived names meet are
// named by their texts as written, when those differ (`a.name`, `b.name`);
// equal texts (`RETURN a.x, a.x`) keep the derived name, and the column check
// refuses them.
std::vector<std::string> item_names(const ast::ProjectionBody& body, ProjectionClause clause) {
  std::vector<std::string> names;
  names.reserve(body.items.size());
  std::map<std::string, std::vector<std::size_t>, std::less<>> derived;
  for (std::size_t i = 0; i < body.items.size(); ++i) {
    const auto* x = body.items[i].get_if<ast::ProjectionItem::Expression>();
    if (x == nullptr) {
      names.emplace_back();
      continue;
    }
    names.push_back(x->alias ? x->alias->name : projection_name(x->expr));
    if (!x->alias) derived[names.back()].push_back(i);
  }
  if (clause != ProjectionClause::Return) return names;
  auto text_of = [&](std::size_t i) -> const std::string& {
    return body.items[i].get_if<ast::ProjectionItem::Expression>()->text;
  };
  for (const auto& [name, at] : derived) {
    if (at.size() < 2) continue;
    std::set<std::string_view> texts;
    for (std::size_t i : at) texts.insert(text_of(i));
    if (texts.size() != at.size() || texts.contains(std::string_view())) continue;
    for (std::size_t i : at) names[i] = text_of(i);
  }
  return names;
}

// A column of RETURN *: a variable in scope, its name and the output the
// column takes.
struct StarColumn {
  std::string name;
  VarId var;
  VarId output;
};

}  // namespace

Result<AnalyzedProjectionBody> Analyzer::analyze_projection_body(const ast::ProjectionBody& body,
                                                                 ProjectionClause clause) {
  const VarId first(var_id_counter());
  // The items and the ORDER BY fold the projection's rows; SKIP and LIMIT
  // are read once, of no row.
  AggregatesRefusedIn items_fold(*this, {});
  AnalyzedProjectionBody out;
  const bool returns = clause == ProjectionClause::Return;
  std::vector<std::string> names = item_names(body, clause);

  std::set<std::string, std::less<>> aliases;
  std::map<std::string, bool, std::less<>> bound;  // WITH: name to whether it carried AS
  std::vector<StarColumn> star;
  std::size_t star_at = 0;
  Span star_span;
  for (std::size_t i = 0; i < body.items.size(); ++i) {
    const ast::ProjectionItem& item = body.items[i];
    const auto* x = item.get_if<ast::ProjectionItem::Expression>();
    if (x == nullptr) {
      out.include_existing = true;
      // RETURN *: the columns' outputs are taken here, in name order, so
      // that they come out ahead of the written items.
      if (returns) {
        star_at = out.items.size();
        star_span = item.get_if<ast::ProjectionItem::Star>()->span;
        for (const auto& [name, id] : scopes_.visible_bindings()) {
          if (!hidden_vars_.contains(id)) star.push_back(StarColumn{name, id, next_var_id()});
        }
      }
      continue;
    }
    Result<R> expr = analyze_expr(x->expr);
    if (!expr) return std::unexpected(std::move(expr.error()));
    std::string name = std::move(names[i]);
    if (x->alias && !aliases.insert(name).second) {
      return std::unexpected(SemanticError::DuplicateProjectionAlias{name});
    }
    if (!returns) {
      // A WITH binds each name once: a second item of the name would hide
      // the first one's value.
      if (!bound.emplace(name, x->alias.has_value()).second) {
        return std::unexpected(SemanticError::DuplicateWithVariable{name});
      }
    }
    const VarId output = next_var_id();
    // A column that carries a pattern variable unchanged stands for the
    // same kind of thing.
    if (const auto* v = expr->get_if<R::Variable>()) {
      if (auto kind = pattern_kinds_.find(v->id); kind != pattern_kinds_.end()) {
        pattern_kinds_.emplace(output, kind->second);
      }
      if (list_vars_.contains(v->id)) list_vars_.insert(output);
    }
    out.bindings.emplace_back(name, output);
    out.items.push_back(ResolvedProjection{std::move(*expr), output,
                                           std::make_shared<const std::string>(std::move(name)),
                                           x->alias.has_value(), x->span});
  }

  if (returns && out.include_existing) {
    const bool aggregates = std::ranges::any_of(
        out.items, [](const ResolvedProjection& item) { return expr_contains_aggregate(item.expr); });
    std::vector<ResolvedProjection> carried;
    std::vector<std::pair<std::string, VarId>> carried_bindings;
    // The first written item of each name.
    std::unordered_map<std::string_view, const ResolvedProjection*> written_named;
    written_named.reserve(out.items.size());
    for (const ResolvedProjection& written : out.items) written_named.emplace(*written.name, &written);
    for (StarColumn& column : star) {
      const auto found = written_named.find(column.name);
      if (found != written_named.end()) {
        const ResolvedProjection* same = found->second;
        // `RETURN *, n` returns n once, and beside an aggregate a column
        // named with AS replaces the variable; any other item of the name
        // would be a second column of it.
        const auto* v = same->expr.get_if<R::Variable>();
        const bool itself = v != nullptr && v->id == column.var;
        if (!itself && !(aggregates && same->explicit_alias)) {
          return std::unexpected(SemanticError::DuplicateColumnName{column.name});
        }
        continue;
      }
      if (auto kind = pattern_kinds_.find(column.var); kind != pattern_kinds_.end()) {
        pattern_kinds_.emplace(column.output, kind->second);
      }
      if (list_vars_.contains(column.var)) list_vars_.insert(column.output);
      carried_bindings.emplace_back(column.name, column.output);
      carried.push_back(ResolvedProjection{R::Variable{column.var}, column.output,
                                           std::make_shared<const std::string>(std::move(column.name)),
                                           false, star_span});
    }
    const auto at = static_cast<std::ptrdiff_t>(star_at);
    out.items.insert(out.items.begin() + at, std::make_move_iterator(carried.begin()),
                     std::make_move_iterator(carried.end()));
    out.bindings.insert(out.bindings.begin() + at, carried_bindings.begin(), carried_bindings.end());
    out.include_existing = false;
  }

  // WITH * beside an aggregate: the variables `*` carries become grouping
  // keys, as if each had been written out as a column of its own name, since
  // an aggregation keeps only its keys and aggregates in its rows.
  if (out.include_existing &&
      std::ranges::any_of(out.items, [](const ResolvedProjection& item) {
        return expr_contains_aggregate(item.expr);
      })) {
    std::vector<ResolvedProjection> carried;
    std::vector<std::pair<std::string, VarId>> carried_bindings;
    for (const auto& [name, id] : scopes_.visible_bindings()) {
      if (aliases.contains(name)) continue;  // an explicit column replaces it
      const VarId output = next_var_id();
      if (auto kind = pattern_kinds_.find(id); kind != pattern_kinds_.end()) {
        pattern_kinds_.emplace(output, kind->second);
      }
      if (list_vars_.contains(id)) list_vars_.insert(output);
      if (hidden_vars_.contains(id)) hidden_vars_.insert(output);
      carried_bindings.emplace_back(name, output);
      carried.push_back(ResolvedProjection{R::Variable{id}, output,
                                           std::make_shared<const std::string>(name), false,
                                           Span{}});
    }
    out.items.insert(out.items.begin(), std::make_move_iterator(carried.begin()),
                     std::make_move_iterator(carried.end()));
    out.bindings.insert(out.bindings.begin(), carried_bindings.begin(), carried_bindings.end());
    out.include_existing = false;
  }

  // Each column's expression as analyzed, before aggregates are lifted out
  // of it: what its name stands for inside a sort key's aggregate call.
  std::vector<R> inputs;
  if (!body.order_by.empty()) {
    inputs.reserve(out.items.size());
    for (const ResolvedProjection& item : out.items) inputs.push_back(item.expr);
  }

  std::vector<Fingerprint> prints;
  prints.reserve(out.items.size());
  GroupingKeys keys;
  // The renderings match grouping keys and sort keys: without an aggregate
  // or a sort key none is read, and none is made (an item may be as long
  // as the statement).
  const bool aggregating = std::ranges::any_of(
      out.items, [](const ResolvedProjection& item) { return expr_contains_aggregate(item.expr); });
  const bool rendered = aggregating || !body.order_by.empty();
  for (const ResolvedProjection& item : out.items) {
    Fingerprint p{rendered ? debug_text(item.expr) : std::string(), item.output,
                  aggregating && expr_contains_aggregate(item.expr)};
    if (rendered && !p.aggregating) keys.add(p.rendering, p.output);
    prints.push_back(std::move(p));
  }
  const std::function<VarId()> next_id = [this] { return next_var_id(); };
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    ResolvedProjection& item = out.items[i];
    if (!prints[i].aggregating || is_aggregate_call(item.expr)) continue;
    R copy = item.expr;
    lift_aggregates_in(copy, keys, next_id, out.lifted_aggregates, item.span);
    if (reads_ungrouped(copy, keys, first)) {
      return std::unexpected(SemanticError::ImplicitGroupingKey{*item.name});
    }
    item.expr = std::move(copy);
  }

  // A column that carries a variable unchanged resolves to that variable,
  // which holds the same value: sort keys over it keep the shape the planner
  // and the grouping rules recognise (`RETURN n ORDER BY n.x`).
  ColumnMap columns;
  if (!inputs.empty()) {
    // The item of each output, looked up once per binding.
    std::unordered_map<std::uint32_t, std::size_t> item_of;
    item_of.reserve(inputs.size());
    for (std::size_t i = 0; i < out.items.size() && i < inputs.size(); ++i) {
      item_of.insert_or_assign(out.items[i].output.value, i);
    }
    for (const auto& [name, output] : out.bindings) {
      const auto found = item_of.find(output.value);
      if (found == item_of.end()) continue;
      const ResolvedProjection& item = out.items[found->second];
      const auto* v = item.expr.get_if<R::Variable>();
      columns.insert_or_assign(name, SortColumn{v != nullptr ? v->id : output, inputs[found->second]});
    }
  }
  out.order.reserve(body.order_by.size());
  if (Result<void> ok = analyze_expr_with_aliases(body.order_by, columns, out.order); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (Result<void> ok = OrderAnalysis(*this, out, prints, first, body.distinct).run(); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // A variable a count reads was bound before the count: the ones it binds
  // itself (a comprehension's, a subquery pattern's) take the ids handed
  // out from here on.
  const std::uint32_t first_own = next_var_;
  const auto variable_read = [first_own](const R& count) -> std::optional<VarId> {
    std::set<VarId> vars;
    count.collect_vars(vars);
    if (vars.empty() || vars.begin()->value >= first_own) return std::nullopt;
    return *vars.begin();
  };
  std::optional<CountVariableRead> reads;
  if (body.skip) {
    AggregatesRefusedIn refused(*this, "SKIP");
    Result<R> skip = analyze_expr(*body.skip);
    if (!skip) return std::unexpected(std::move(skip.error()));
    out.skip = std::move(*skip);
    if (auto v = variable_read(*out.skip)) reads = CountVariableRead{"SKIP", *v};
  }
  if (body.limit) {
    AggregatesRefusedIn refused(*this, "LIMIT");
    Result<R> limit = analyze_expr(*body.limit);
    if (!limit) return std::unexpected(std::move(limit.error()));
    out.limit = std::move(*limit);
    if (auto v = variable_read(*out.limit)) reads = CountVariableRead{"LIMIT", *v};
  }
  if (reads && !count_variable_read_) count_variable_read_ = std::move(reads);
  return out;
}

void Analyzer::note_dropped_variables(const ast::ProjectionBody& written, const AnalyzedProjectionBody& body,
                                      const Bindings& after) {
  // Read before the scope is replaced: the names visible before the WITH
  // are those the stack resolves to the variables an item reads (a chain of
  // CALL bodies would pay for a copy of every visible name per WITH).
  const std::vector<std::string>& names = scopes_.declared_names();
  with_hints_.clear();
  std::size_t i = 0;
  for (const ast::ProjectionItem& item : written.items) {
    const auto* expression = item.get_if<ast::ProjectionItem::Expression>();
    if (expression == nullptr) continue;
    if (i >= body.items.size()) break;
    const ResolvedProjection& column = body.items[i++];
    if (expression->alias) continue;
    std::set<VarId> read;
    column.expr.collect_vars(read);
    // A property read names its column after the key, which AS can name
    // as written; another expression's derived name ("expr", a function's
    // name) is no name to keep.
    const bool property = expression->expr.is<ast::Expr::Property>();
    const std::string& text = expression->text;
    const std::string as = property ? "`" + text + " AS " + *column.name + "`" : "`" + text + " AS name`";
    for (const VarId id : read) {
      if (id.value >= names.size() || names[id.value].empty()) continue;
      const std::string& name = names[id.value];
      if (scopes_.resolve(name) != id || after.contains(name) || with_hints_.contains(name)) continue;
      with_hints_.emplace(name, "WITH passes on `" + text + "` as the column `" + *column.name + "`, not `" + name +
                                    "` itself; name such an item with AS (" + as +
                                    ") and read that name, or carry `" + name + "` by listing it (`WITH " + name +
                                    ", " + text + " AS ...`)");
    }
  }
}

std::string Analyzer::with_hint(std::string_view name) const {
  auto it = with_hints_.find(name);
  return it == with_hints_.end() ? std::string() : it->second;
}

Result<ResolvedWith> Analyzer::analyze_with(const ast::With& with) {
  Result<AnalyzedProjectionBody> body = analyze_projection_body(with.body, ProjectionClause::With);
  if (!body) return std::unexpected(std::move(body.error()));

  Bindings next;
  if (body->include_existing) next = scopes_.visible_bindings();
  for (const auto& [name, output] : body->bindings) next.insert_or_assign(name, output);
  note_dropped_variables(with.body, *body, next);
  replace_scope(next);

  ResolvedWith out;
  if (with.where_) {
    // The WHERE filters the projected rows one by one; an aggregate there
    // has no group to work on, even after an aggregating WITH.
    AggregatesRefusedIn refused(*this, kWhereClause);
    Result<R> where = analyze_expr(*with.where_);
    if (!where) return std::unexpected(std::move(where.error()));
    out.where_ = std::move(*where);
  }
  out.distinct = with.body.distinct;
  out.items = std::move(body->items);
  out.lifted_aggregates = std::move(body->lifted_aggregates);
  out.include_existing = body->include_existing;
  out.order = std::move(body->order);
  out.skip = std::move(body->skip);
  out.limit = std::move(body->limit);
  return out;
}

Result<void> Analyzer::analyze_expr_with_aliases(const std::vector<ast::SortItem>& keys,
                                                 const ColumnMap& columns,
                                                 std::vector<ResolvedSortItem>& out) {
  if (keys.empty()) return {};
  // The columns take a scope of their own over the variables in scope, so
  // that they shadow those variables everywhere in the key, and the
  // variables the key itself declares (in the key's own scope above)
  // shadow them in turn.
  scopes_.push();
  for (const auto& [name, column] : columns) scopes_.declare(name, column.target);
  SortKeyScope key{scopes_.depth() - 1, &columns, false};
  struct Restore {
    Analyzer& a;
    SortKeyScope* saved;
    ~Restore() {
      a.sort_key_ = saved;
      a.scopes_.pop();
    }
  } restore{*this, sort_key_};
  sort_key_ = &key;
  for (const ast::SortItem& sort : keys) {
    key.in_aggregate = false;
    scopes_.push();
    Result<ResolvedExpr> expr = analyze_expr(sort.expr);
    scopes_.pop();
    if (!expr) return std::unexpected(std::move(expr.error()));
    out.push_back(ResolvedSortItem{std::move(*expr), sort.direction});
  }
  return {};
}

Result<void> Analyzer::check_return_columns(const AnalyzedProjectionBody& body) const {
  // Result rows are keyed by column name, so two columns of one name would
  // lose a value: every column name of a RETURN must be its own, derived
  // (`RETURN a.x, a.x`) or given with AS. The first repeated name is
  // reported.
  std::unordered_set<std::string_view> seen;
  seen.reserve(body.items.size());
  for (const auto& item : body.items) {
    if (!seen.insert(*item.name).second) {
      return std::unexpected(SemanticError::DuplicateColumnName{*item.name});
    }
  }
  return {};
}

}  // namespace zelk::analyzer
