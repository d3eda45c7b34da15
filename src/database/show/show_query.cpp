/*
 * Assembles the syntax tree of a statement directly, without writing or parsing query text.
 * show_pipeline_query stacks the stages in the order they apply: a first part that unwinds, picks
 * and filters, a second part only when the YIELD sorts or pages, then the RETURN. The list of
 * yielded names, filled while columns are picked, feeds each later stage. Names are not validated
 * here; apply_pipeline does that beforehand.
 */
#include "database/show/show_query.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zelk::database::show {
namespace {

using E = ast::Expr;

E variable(const std::string& name, ast::Span span) { return E(ast::Variable{name, span}); }

ast::ProjectionItem item(E expr, std::optional<ast::Variable> alias, ast::Span span) {
  ast::ProjectionItem out;
  out.node = ast::ProjectionExpression{std::move(expr), std::move(alias), span};
  return out;
}

// `c` for each yielded column, in order.
std::vector<ast::ProjectionItem> yielded_items(const std::vector<std::string>& yielded, ast::Span span) {
  std::vector<ast::ProjectionItem> out;
  out.reserve(yielded.size());
  for (const std::string& name : yielded) out.push_back(item(variable(name, span), std::nullopt, span));
  return out;
}

// The part comes without a reading clause: the caller adds the UNWIND to the first part, and a
// second part reads what the first one passes on.
ast::QueryPart with_part(ast::ProjectionBody body, std::optional<E> where, ast::Span span) {
  ast::QueryPart part;
  part.with = ast::With{std::move(body), std::move(where), span};
  part.span = span;
  return part;
}

}  // namespace

bool written_as_itself(const ast::ShowReturn& ret, std::string_view column) {
  // For column `name`, the items `name` and `name AS name` match, while `name AS n` and `type AS
  // name` do not. A `*` item is skipped.
  for (const ast::ProjectionItem& i : ret.items) {
    const auto* written = i.get_if<ast::ProjectionExpression>();
    if (written == nullptr) continue;
    const auto* v = written->expr.get_if<E::Variable>();
    if (v != nullptr && v->variable.name == column && (!written->alias || written->alias->name == column)) {
      return true;
    }
  }
  return false;
}

ast::Document show_pipeline_query(const ast::ShowPipeline& pipeline, const std::vector<std::string>& columns) {
  const ast::ShowYield& yield = pipeline.yield_;
  const ast::Span span = pipeline.span;
  // Only the first part reads this variable; its WITH passes on just the picked columns.
  const std::string row = "row";

  // UNWIND $`show rows` AS row, then the YIELD's columns read off each row.
  ast::ReadingClause unwind;
  unwind.node = ast::ReadingClause::Unwind{E(E::Parameter{std::string(kShowRowsParameter), yield.span}),
                                           ast::Variable{row, yield.span}, yield.span};
  ast::ProjectionBody picked;
  picked.span = yield.span;
  std::vector<std::string> yielded;
  auto pick = [&](const std::string& source, const ast::Variable& as, ast::Span item_span) {
    // The position in `columns` becomes a literal index: over the index listing, `YIELD state AS
    // s` becomes row[6] AS s. A name that is not found would give columns.size(), hence the check
    // made before this call.
    const auto at = std::find(columns.begin(), columns.end(), source);
    const auto index = static_cast<std::int64_t>(at - columns.begin());
    E value = E::Index{variable(row, item_span), E(E::Integer{index, item_span}), item_span};
    picked.items.push_back(item(std::move(value), as, item_span));
    yielded.push_back(as.name);
  };
  if (yield.star || yield.items.empty()) {
    for (const std::string& column : columns) pick(column, ast::Variable{column, yield.span}, yield.span);
  } else {
    for (const ast::YieldItem& y : yield.items) pick(y.field ? *y.field : y.variable.name, y.variable, y.span);
  }
  std::vector<ast::QueryPart> parts;
  // WHERE belongs to the WITH that picks the columns, so it can use the names the YIELD gives
  // them.
  parts.push_back(with_part(std::move(picked), pipeline.where_, yield.span));
  parts.front().reading_clauses.push_back(std::move(unwind));

  // The YIELD's ORDER BY, SKIP and LIMIT, after WHERE.
  if (!yield.order_by.empty() || yield.skip || yield.limit) {
    // These need a WITH of their own, because a WITH applies its WHERE after its LIMIT. With five
    // rows, LIMIT 2 and a WHERE that keeps the last three, a single WITH would return nothing; two
    // return the third and fourth rows.
    ast::ProjectionBody ordered;
    ordered.items = yielded_items(yielded, yield.span);
    ordered.order_by = yield.order_by;
    ordered.skip = yield.skip;
    ordered.limit = yield.limit;
    ordered.span = yield.span;
    parts.push_back(with_part(std::move(ordered), std::nullopt, yield.span));
  }

  ast::Return ret;
  if (pipeline.return_) {
    const ast::ShowReturn& written = *pipeline.return_;
    ret.span = written.span;
    ret.body.span = written.span;
    for (const ast::ProjectionItem& i : written.items) {
      if (const auto* star = i.get_if<ast::ProjectionItem::Star>()) {
        // `*` is replaced in place by plain variables, by the rule pipeline_columns uses for the
        // names. Changing one without the other breaks the column count that apply_pipeline
        // checks.
        for (const std::string& column : yielded) {
          if (!written_as_itself(written, column)) {
            ret.body.items.push_back(item(variable(column, star->span), std::nullopt, star->span));
          }
        }
      } else {
        ret.body.items.push_back(i);
      }
    }
    ret.body.order_by = written.order_by;
    ret.body.skip = written.skip;
    ret.body.limit = written.limit;
  } else {
    ret.span = span;
    ret.body.span = span;
    // The statement needs a RETURN even when the pipeline has none, so the yielded columns are
    // returned unchanged.
    ret.body.items = yielded_items(yielded, span);
  }
  ast::SinglePartQuery tail;
  tail.return_clause = std::move(ret);
  tail.span = span;

  ast::MultiPartQuery multi{std::move(parts), std::move(tail), span};
  ast::SingleQuery single;
  single.node = std::move(multi);
  ast::RegularQuery regular{std::move(single), {}, span};
  ast::Query query;
  query.node = std::move(regular);
  ast::Document document;
  document.node = std::move(query);
  return document;
}

}  // namespace zelk::database::show
