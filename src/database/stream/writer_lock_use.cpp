#include "database/stream/writer_lock_use.hpp"

#include "ast/document.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/routing.hpp"
#include "parser/parse_query.hpp"

namespace zelk::database {

bool statement_takes_writer_lock(Database& db, std::string_view text, const VersionedGraph& at) {
  if (is_schema_statement(text)) {
    auto parsed = parser::parse_query(text);
    if (!parsed) return false;
    if (parsed->is<ast::ShowIndexesCommand>() || parsed->is<ast::ShowConstraintsCommand>()) {
      return false;
    }
    if (!parsed->is<ast::Query>()) return true;
  }
  // A standalone procedure call does not compile here (the analyzer refuses
  // it) and only reads; a query that merely starts with CALL compiles.
  auto plan = db.compile_query_cached(text, at.graph, at.version);
  return plan && is_writing_query(**plan);
}

}  // namespace zelk::database
