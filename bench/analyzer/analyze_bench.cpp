// Analysis time of realistic statements, against their parse time.
//
// The corpus is the query statements of the parser benchmarks (the schema
// commands left out: the facade runs them without analysis).
// BM_ParseQueryCorpus parses and lowers them (parse_query); BM_AnalyzeQueryCorpus
// analyzes the already parsed statements, one new Analyzer each, as the
// facade does on a plan-cache miss; the ratio of the two is the cost of
// analysis against parsing. "analyzed" counts the statements that analyze
// without error (a statement stops at its first error, so statements that
// use clause kinds this build cannot analyze yet cost less).
// BM_AnalyzeCorpusExpressions analyzes every outermost expression of the
// corpus (projection items, WHERE, ORDER BY, SKIP, LIMIT, UNWIND lists, SET
// and DELETE values) with every name the statement uses already bound: the
// expression analysis on its own. "per_statement" is the time per statement.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "ast/document.hpp"
#include "corpus/statement_corpus.hpp"
#include "parser/parse_query.hpp"

namespace {

using zelk::analyzer::Analyzer;
namespace ast = zelk::ast;

const std::vector<std::string>& corpus() {
  // The query statements of the shared corpus, then the statements that are
  // mostly expressions.
  static const std::vector<std::string> c = [] {
    std::vector<std::string> all = zelk::bench::query_statements();
    const std::vector<std::string>& extra = zelk::bench::expression_statements();
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }();
  return c;
}

// ---- outermost expressions of a statement, and the names it uses ----

struct Collector {
  std::vector<const ast::Expr*> exprs;
  std::vector<std::string> names;

  void expr(const ast::Expr& e) {
    exprs.push_back(&e);
    names_in(e);
  }
  void opt(const std::optional<ast::Expr>& e) {
    if (e) expr(*e);
  }
  void variable(const ast::Variable& v) { names.push_back(v.name); }

  // Names read anywhere inside `e` (a benchmark's trees are shallow).
  void names_in(const ast::Expr& e) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Expr::Variable>) {
            names.push_back(node.variable.name);
          } else if constexpr (std::is_same_v<T, ast::Expr::Property>) {
            names_in(*node.expr);
          } else if constexpr (std::is_same_v<T, ast::Expr::Binary>) {
            names_in(*node.lhs);
            names_in(*node.rhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Unary>) {
            names_in(*node.expr);
          } else if constexpr (std::is_same_v<T, ast::Expr::FunctionCall>) {
            for (const auto& a : node.args) names_in(a);
          } else if constexpr (std::is_same_v<T, ast::Expr::List>) {
            for (const auto& a : node.items) names_in(a);
          } else if constexpr (std::is_same_v<T, ast::Expr::Map>) {
            for (const auto& a : node.entries) names_in(a.second);
          } else if constexpr (std::is_same_v<T, ast::Expr::TypeCast>) {
            names_in(*node.expr);
          } else if constexpr (std::is_same_v<T, ast::Expr::Index>) {
            names_in(*node.expr);
            names_in(*node.index);
          } else if constexpr (std::is_same_v<T, ast::Expr::Slice>) {
            names_in(*node.expr);
          } else if constexpr (std::is_same_v<T, ast::Expr::MapProjection>) {
            names_in(*node.base);
          }
        },
        e.node);
  }

  void body(const ast::ProjectionBody& b) {
    for (const ast::ProjectionItem& item : b.items) {
      if (const auto* e = item.get_if<ast::ProjectionItem::Expression>()) {
        expr(e->expr);
        if (e->alias) variable(*e->alias);
      }
    }
    for (const ast::SortItem& s : b.order_by) expr(s.expr);
    opt(b.skip);
    opt(b.limit);
  }
  void pattern(const ast::Pattern& p) {
    for (const ast::PatternPart& part : p.parts) {
      if (part.binding) variable(*part.binding);
      element(part.element);
    }
  }
  void element(const ast::PatternElement& e) {
    if (const auto* chain = e.get_if<ast::PatternElement::NodeChain>()) {
      if (chain->head.variable) variable(*chain->head.variable);
      for (const auto& step : chain->chain) {
        if (step.relationship.detail && step.relationship.detail->variable) {
          variable(*step.relationship.detail->variable);
        }
        if (step.node.variable) variable(*step.node.variable);
      }
    } else if (const auto* p = e.get_if<ast::PatternElement::Parenthesized>()) {
      element(*p->element);
    } else if (const auto* s = e.get_if<ast::PatternElement::ShortestPath>()) {
      element(*s->element);
    }
  }
  void reading(const ast::ReadingClause& c) {
    if (const auto* m = c.get_if<ast::ReadingClause::Match>()) {
      pattern(m->pattern);
      opt(m->where_);
    } else if (const auto* u = c.get_if<ast::ReadingClause::Unwind>()) {
      expr(u->expr);
      variable(u->variable);
    } else if (const auto* call = c.get_if<ast::ReadingClause::InQueryCall>()) {
      for (const auto& a : call->procedure.args) expr(a);
      for (const auto& y : call->yield_items) variable(y.variable);
    } else if (const auto* sub = c.get_if<ast::ReadingClause::CallSubquery>()) {
      regular(*sub->query);
    }
  }
  void updating(const ast::UpdatingClause& c) {
    if (const auto* create = c.get_if<ast::UpdatingClause::Create>()) {
      pattern(create->pattern);
    } else if (const auto* del = c.get_if<ast::UpdatingClause::Delete>()) {
      for (const auto& e : del->expressions) expr(e);
    } else if (const auto* set = c.get_if<ast::Set>()) {
      set_items(set->items);
    } else if (const auto* merge = c.get_if<ast::UpdatingClause::Merge>()) {
      if (merge->pattern_part.binding) variable(*merge->pattern_part.binding);
      element(merge->pattern_part.element);
      for (const auto& action : merge->actions) set_items(action.set.items);
    } else if (const auto* foreach = c.get_if<ast::UpdatingClause::Foreach>()) {
      expr(foreach->list);
      variable(foreach->variable);
      for (const auto& inner : foreach->body) updating(inner);
    }
  }
  void set_items(const std::vector<ast::SetItem>& items) {
    for (const ast::SetItem& item : items) {
      if (const auto* p = item.get_if<ast::SetItem::SetProperty>()) {
        expr(p->target);
        expr(p->value);
      } else if (const auto* v = item.get_if<ast::SetItem::SetVariable>()) {
        expr(v->value);
      } else if (const auto* m = item.get_if<ast::SetItem::MutateVariable>()) {
        expr(m->value);
      }
    }
  }
  void single_part(const ast::SinglePartQuery& q) {
    for (const auto& c : q.reading_clauses) reading(c);
    for (const auto& c : q.updating_clauses) updating(c);
    if (q.return_clause) body(q.return_clause->body);
  }
  void single(const ast::SingleQuery& q) {
    if (const auto* s = q.get_if<ast::SinglePartQuery>()) {
      single_part(*s);
      return;
    }
    const auto& multi = std::get<ast::MultiPartQuery>(q.node);
    for (const ast::QueryPart& part : multi.query_parts) {
      for (const auto& c : part.reading_clauses) reading(c);
      for (const auto& c : part.updating_clauses) updating(c);
      body(part.with.body);
      opt(part.with.where_);
    }
    single_part(*multi.tail);
  }
  void regular(const ast::RegularQuery& q) {
    single(q.first);
    for (const auto& u : q.unions) single(u.query);
  }
};

struct Statement {
  ast::Document document;
  Collector parts;
};

// Parsed once; the collector points into the documents, which stay put.
const std::vector<Statement>& statements() {
  static const std::vector<Statement> parsed = [] {
    std::vector<Statement> out;
    out.reserve(corpus().size());
    for (const std::string& text : corpus()) {
      auto doc = zelk::parser::parse_query(text);
      if (!doc) continue;
      out.push_back(Statement{std::move(*doc), {}});
    }
    for (Statement& s : out) {
      const auto& query = std::get<ast::Query>(s.document.node);
      s.parts.regular(std::get<ast::RegularQuery>(query.node));
    }
    return out;
  }();
  return parsed;
}

void per_statement(benchmark::State& state) {
  state.counters["per_statement"] =
      benchmark::Counter(static_cast<double>(corpus().size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseQueryCorpus(benchmark::State& state) {
  for (const std::string& text : corpus()) {
    if (!zelk::parser::parse_query(text)) state.SkipWithError(("does not parse: " + text).c_str());
  }
  for (auto _ : state) {
    for (const std::string& text : corpus()) benchmark::DoNotOptimize(zelk::parser::parse_query(text));
  }
  per_statement(state);
}
BENCHMARK(BM_ParseQueryCorpus)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeQueryCorpus(benchmark::State& state) {
  std::size_t analyzed = 0;
  for (const Statement& s : statements()) {
    Analyzer a;
    if (a.analyze(s.document)) ++analyzed;
  }
  for (auto _ : state) {
    for (const Statement& s : statements()) {
      Analyzer a;
      benchmark::DoNotOptimize(a.analyze(s.document));
    }
  }
  per_statement(state);
  state.counters["analyzed"] = static_cast<double>(analyzed);
}
BENCHMARK(BM_AnalyzeQueryCorpus)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeCorpusExpressions(benchmark::State& state) {
  // Keep the expressions that analyze with the statement's names bound
  // (those with subquery patterns need pattern analysis).
  std::vector<std::pair<const Statement*, std::vector<const ast::Expr*>>> work;
  std::size_t count = 0;
  std::size_t skipped = 0;
  for (const Statement& s : statements()) {
    std::vector<const ast::Expr*> ok;
    for (const ast::Expr* e : s.parts.exprs) {
      Analyzer a;
      for (const std::string& name : s.parts.names) a.scopes().declare(name, a.next_var_id());
      if (a.analyze_expr(*e)) {
        ok.push_back(e);
      } else {
        ++skipped;
      }
    }
    count += ok.size();
    work.emplace_back(&s, std::move(ok));
  }
  for (auto _ : state) {
    for (const auto& [s, exprs] : work) {
      Analyzer a;
      for (const std::string& name : s->parts.names) a.scopes().declare(name, a.next_var_id());
      for (const ast::Expr* e : exprs) benchmark::DoNotOptimize(a.analyze_expr(*e));
    }
  }
  per_statement(state);
  state.counters["expressions"] = static_cast<double>(count);
  state.counters["skipped"] = static_cast<double>(skipped);
}
BENCHMARK(BM_AnalyzeCorpusExpressions)->Unit(benchmark::kMicrosecond);

}  // namespace
