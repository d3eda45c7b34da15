// Function calls and casts: legacy names lowered onto catalogue builtins,
// resolution, arity, the literal argument slots, and CAST / TRY_CAST.
#include "analyzer/calls.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "analyzer/projections.hpp"
#include "util/debug_text.hpp"
#include "util/white_space.hpp"

namespace zelk::analyzer {
namespace {

// The temporal kinds: the name as written in lower case, the text that
// temporal.now takes, the type name that cast.to takes.
struct TemporalKind {
  std::string_view name;
  std::string_view now_kind;
  std::string_view type_name;
};

constexpr std::array<TemporalKind, 5> kTemporalKinds{{
    {"date", "date", "DATE"},
    {"time", "time", "TIME"},
    {"datetime", "datetime", "DATETIME"},
    {"localtime", "local_time", "LOCAL_TIME"},
    {"localdatetime", "local_datetime", "LOCAL_DATETIME"},
}};

const TemporalKind* temporal_kind(std::string_view lower) {
  for (const TemporalKind& kind : kTemporalKinds) {
    if (kind.name == lower) return &kind;
  }
  return nullptr;
}

struct Conversion {
  std::string_view name;
  std::string_view builtin;
  std::string_view type_name;
};

constexpr std::array<Conversion, 9> kConversions{{
    {"tointeger", "cast.to", "INTEGER"},
    {"tofloat", "cast.to", "FLOAT"},
    {"toboolean", "cast.to", "BOOLEAN"},
    {"tostring", "cast.to", "STRING"},
    {"duration", "cast.to", "DURATION"},
    {"tointegerornull", "cast.try", "INTEGER"},
    {"tofloatornull", "cast.try", "FLOAT"},
    {"tobooleanornull", "cast.try", "BOOLEAN"},
    {"tostringornull", "cast.try", "STRING"},
}};

bool contains(std::span<const std::size_t> slots, std::size_t position) {
  return std::find(slots.begin(), slots.end(), position) != slots.end();
}

// Decodes one UTF-8 character at `i` (advancing `i`); a malformed byte reads
// as itself.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = b0;
  if (b0 >= 0xC0 && b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    cp = b0 & 0x07;
  }
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string format_type_name(std::string_view written) {
  const std::string_view name = util::trim_unicode_white_space(written);
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    const char32_t c = decode(name, i);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == '-' || is_white_space(c)) {
      out += '_';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  return out;
}

std::string join_name(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<NamedLowering> named_lowering(std::string_view name, std::size_t arg_count) {
  const std::string lower = util::ascii_lower(name);
  const std::size_t dot = lower.find('.');
  if (dot == std::string::npos) {
    for (const Conversion& c : kConversions) {
      if (c.name == lower) {
        return NamedLowering{c.builtin, LiteralValue::TypeName{std::string(c.type_name)}, 1, 1};
      }
    }
    if (const TemporalKind* kind = temporal_kind(lower)) {
      if (arg_count == 0) {
        return NamedLowering{"temporal.now", LiteralValue::String{std::string(kind->now_kind)}, 0,
                             1};
      }
      return NamedLowering{"cast.to", LiteralValue::TypeName{std::string(kind->type_name)}, 0, 1};
    }
    return std::nullopt;
  }
  const TemporalKind* kind = temporal_kind(std::string_view(lower).substr(0, dot));
  if (kind == nullptr) return std::nullopt;
  const std::string_view rest = std::string_view(lower).substr(dot + 1);
  if (rest == "realtime" || rest == "statement" || rest == "transaction") {
    return NamedLowering{"temporal.now", LiteralValue::String{std::string(kind->now_kind)}, 0, 0};
  }
  if (rest == "truncate") {
    return NamedLowering{"temporal.truncate", LiteralValue::TypeName{std::string(kind->type_name)},
                         2, 3};
  }
  return std::nullopt;
}

std::expected<void, SemanticError> validate_arity(std::string_view name, std::size_t count,
                                                  std::size_t min, std::optional<std::size_t> max) {
  if (count >= min && (!max || count <= *max)) return {};
  std::string expected;
  if (!max) {
    expected = "at least " + std::to_string(min);
  } else if (*max == min) {
    expected = std::to_string(min);
  } else {
    expected = std::to_string(min) + ".." + std::to_string(*max);
  }
  return std::unexpected(
      SemanticError::WrongArity{std::string(name), std::move(expected), count});
}

std::optional<ResolvedExpr> try_builtin_literal(std::string_view function, std::size_t position,
                                                const ast::Expr& argument) {
  const auto* bare = argument.get_if<ast::Expr::Variable>();
  if (bare == nullptr) return std::nullopt;
  const BuiltinSpec* spec = builtins_meta::builtin_spec(util::ascii_lower(function));
  if (spec == nullptr) return std::nullopt;
  if (contains(spec->type_arg_slots, position)) return literal_type_name(bare->variable.name);
  if (contains(spec->enum_arg_slots, position)) return literal_string(bare->variable.name);
  return std::nullopt;
}

std::expected<ResolvedExpr, SemanticError> lower_type_cast_expr(ResolvedExpr operand,
                                                                const ast::LiteralTypeExpr& target,
                                                                bool try_cast, ast::Span span) {
  const std::string_view name = try_cast ? "cast.try" : "cast.to";
  const std::optional<FunctionId> function = builtins_meta::resolve_function(name);
  if (!function) {
    return std::unexpected(SemanticError::UnknownFunction{std::string(name), span.start, span.end});
  }
  std::vector<ResolvedExpr> args;
  args.reserve(2);
  args.push_back(std::move(operand));
  args.push_back(literal_type_name(format_literal_type(target)));
  return ResolvedExpr::Function{*function, false, std::move(args)};
}

std::string format_literal_type(const ast::LiteralTypeExpr& target) {
  // LIST<LIST<...>> may nest as deep as the parser allows: walk down the
  // inner types without recursion.
  std::string prefix;
  std::size_t lists = 0;
  const ast::LiteralTypeExpr* t = &target;
  while (const auto* list = t->get_if<ast::LiteralTypeExpr::List>()) {
    prefix += "LIST<";
    ++lists;
    t = list->inner.get();
  }
  std::string core;
  if (const auto* named = t->get_if<ast::LiteralTypeExpr::Named>()) {
    core = format_type_name(named->name);
  } else if (const auto* vec = t->get_if<ast::LiteralTypeExpr::Vector>()) {
    core = "VECTOR<" + vec->coordinate + ">(" + std::to_string(vec->dimension) + ")";
  }
  return prefix + core + std::string(lists, '>');
}

Result<ResolvedExpr> Analyzer::analyze_function_call(const ast::Expr::FunctionCall& call) {
  const std::string written = join_name(call.name);
  const std::size_t count = call.args.size();
  const std::optional<NamedLowering> lowering = named_lowering(written, count);
  const std::string_view resolved_name =
      lowering ? lowering->builtin : std::string_view(written);
  const std::optional<FunctionId> function = builtins_meta::resolve_function(resolved_name);
  if (!function) {
    return std::unexpected(SemanticError::UnknownFunction{std::string(resolved_name),
                                                          call.span.start, call.span.end});
  }
  std::size_t min = 0;
  std::optional<std::size_t> max;
  if (lowering) {
    min = lowering->min_args;
    max = lowering->max_args;
  } else {
    const Arity arity = function->arity();
    min = arity.min;
    max = arity.max;
  }
  if (auto ok = validate_arity(written, count, min, max); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<ResolvedExpr> args;
  args.reserve(count + (lowering ? 1 : 0));
  // In a sort key, the arguments of an aggregate read the input rows of the
  // projection, where its columns do not exist yet.
  struct AggregateArgs {
    SortKeyScope* key;
    bool saved;
    AggregateArgs(SortKeyScope* k, bool aggregate) : key(k), saved(k != nullptr && k->in_aggregate) {
      if (key != nullptr && aggregate) key->in_aggregate = true;
    }
    ~AggregateArgs() {
      if (key != nullptr) key->in_aggregate = saved;
    }
  } aggregate_args(sort_key_, function->is_aggregate());
  for (std::size_t i = 0; i < count; ++i) {
    if (std::optional<ResolvedExpr> literal = try_builtin_literal(resolved_name, i, call.args[i])) {
      args.push_back(std::move(*literal));
      continue;
    }
    Result<ResolvedExpr> arg = analyze_expr(call.args[i]);
    if (!arg) return std::unexpected(std::move(arg.error()));
    args.push_back(std::move(*arg));
  }
  // count(count(*)) has no meaning: an aggregate folds rows, and its
  // arguments are read once per row.
  if (function->is_aggregate() &&
      std::ranges::any_of(args, [](const ResolvedExpr& arg) { return expr_contains_aggregate(arg); })) {
    return std::unexpected(SemanticError::NestedAggregate{written});
  }
  if (function->is_aggregate()) {
    if (Result<void> ok = check_aggregate_placement(written, args); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (lowering) args.push_back(ResolvedExpr::Literal{lowering->literal});
  if (builtins_meta::draws_per_call(*function)) ++per_call_draws_;
  return ResolvedExpr::Function{*function, call.distinct, std::move(args)};
}

VarId Analyzer::next_expression_var(const std::string& name) {
  const VarId id = next_var_id();
  expression_vars_.emplace(id, name);
  return id;
}

Result<void> Analyzer::check_aggregate_placement(const std::string& written,
                                                 const std::vector<ResolvedExpr>& args) const {
  // An aggregate folds the rows of its projection; inside a subquery it
  // would have to fold the subquery's matches, which are no rows of it.
  if (subquery_depth_ > 0) return std::unexpected(SemanticError::AggregateInSubquery{written});
  // A variable of an enclosing comprehension, quantifier or reduce (one
  // still in scope here) holds one element at a time within one row's
  // expression: the aggregate, lifted out to fold the rows, would read it
  // unbound. The arguments' own comprehensions are closed by now, and a
  // column's expression that a sort key's aggregate reads in place of the
  // column's name binds nothing in scope here.
  std::set<VarId> reads;
  for (const ResolvedExpr& arg : args) arg.collect_vars(reads);
  for (VarId id : reads) {
    auto bound = expression_vars_.find(id);
    if (bound != expression_vars_.end() && scopes_.resolve(bound->second) == id) {
      return std::unexpected(SemanticError::AggregateOverExpressionVariable{written, bound->second});
    }
  }
  // Only a WITH or RETURN projection (with its ORDER BY) has rows to fold;
  // elsewhere each row is worked on alone.
  if (aggregates_refused_in_.empty()) return {};
  if (aggregates_refused_in_ == kWhereClause) {
    return std::unexpected(SemanticError::AggregationInWhere{});
  }
  return std::unexpected(SemanticError::AggregationInClause{std::string(aggregates_refused_in_)});
}

Result<ResolvedExpr> Analyzer::analyze_type_cast(const ast::Expr::TypeCast& cast) {
  Result<ResolvedExpr> operand = analyze_expr(*cast.expr);
  if (!operand) return std::unexpected(std::move(operand.error()));
  return lower_type_cast_expr(std::move(*operand), cast.target, cast.try_cast, cast.span);
}

}  // namespace zelk::analyzer
