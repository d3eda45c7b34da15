/*
 * Turns query text into a shared, immutable plan and checks that a run supplies the parameters the
 * plan names. Compilation goes through parsing, analysis and planning, and the plan cache can cut
 * it short at two points: a finished plan for the same text and version, or a parsed document for
 * the same text. Failures return before the insert, so they are not cached here.
 */
#include "database/road/compile.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "database/road/plan_shape.hpp"
#include "executor/read/key_probe_run.hpp"
#include "parser/parse_query.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

Result<SharedPlan> Database::compile_query_cached(std::string_view text, const GraphVersion& graph,
                                                  std::uint64_t version) {
  if (auto hit = plan_cache_.get(text, version)) return std::move(*hit);
  // Looked up by text alone: parsing does not depend on the graph, so a new version repeats just
  // the analysis and the planning.
  SharedDocument document = plan_cache_.document(text);
  if (!document) {
    auto parsed = parser::parse_query(text);
    if (!parsed) return std::unexpected(util::AnyError::from(std::move(parsed.error())));
    document = std::make_shared<const ast::Document>(std::move(*parsed));
  }
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  if (!resolved) return std::unexpected(util::AnyError::from(std::move(resolved.error())));
  const store::GraphStats stats = graph->graph_stats();
  compiler::CompiledQuery compiled = compiler::Compiler::compile(*resolved, stats);
  // Both adjustments have to precede the move into the const plan, which is shared from then on.
  executor::prepare_key_probe_shape(compiled);
  if (compiled.key_probe) compiled.key_probe->reads_only = !is_writing_query(compiled);
  auto plan = std::make_shared<const compiler::CompiledQuery>(std::move(compiled));
  plan_cache_.insert_with_document(text, version, std::move(document), plan);
  return plan;
}

Result<void> ensure_parameters(const std::set<std::string>& names, const ParamMap& params) {
  // The names and the map's keys both ascend in byte order: one walk over
  // the two side by side finds every name without a search per name.
  std::string missing;
  std::size_t count = 0;
  auto entry = params.begin();
  for (const std::string& name : names) {
    // Skips supplied keys the query does not use. With names a and c and the single key b, a is
    // missing because b is not below it; b is then passed for c, and the message ends in
    // "parameters: $a, $c".
    while (entry != params.end() && std::string_view(entry->first) < std::string_view(name)) {
      ++entry;
    }
    if (entry != params.end() && entry->first == name) continue;
    if (count++ > 0) missing += ", ";
    missing += "$";
    missing += name;
  }
  if (count == 0) return {};
  return std::unexpected(util::AnyError::from(DatabaseOperationError{
      DatabaseOperationErrorKind::InvalidParams,
      std::string("expected parameter") + (count > 1 ? "s" : "") + ": " + missing}));
}

}  // namespace zelk::database
