// The builtin function catalogue: the one static list of the builtin
// functions of the query language (256 records in 21 namespaces), their 89
// aliases and the ten aggregate functions, and the lookups that resolve a
// function name written in a query.
//
// Pure data: no initialisation, no state; any thread may call anything here
// at any time. Records live in a static array for the whole run, so a
// `const BuiltinSpec*` (and every FunctionId) stays valid forever.
//
// Canonical names are lower case: a namespace, a dot and a snake-case name
// (`string.upper`, `list.index_of`). Names written in queries are matched
// without regard to ASCII case by `resolve_function`; `builtin_spec` is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::analyzer::builtins_meta {

// The accepted number of arguments; `max` absent means no upper bound.
struct Arity {
  std::size_t min = 0;
  std::optional<std::size_t> max;

  // Whether `count` arguments are accepted.
  constexpr bool accepts(std::size_t count) const noexcept {
    return count >= min && (!max || count <= *max);
  }
  friend constexpr bool operator==(const Arity&, const Arity&) = default;
};

// One catalogue record.
//   enum_arg_slots  0-based argument positions that take a bare enumeration
//                   word (a distance metric, ...) instead of an expression;
//   type_arg_slots  0-based argument positions that take a type name.
// The analyzer keeps a bare name written at such a position as literal text.
struct BuiltinSpec {
  std::string_view name;
  Arity arity;
  std::span<const std::size_t> enum_arg_slots;
  std::span<const std::size_t> type_arg_slots;
};

// One alias: a lower-case name that stands for a canonical catalogue name.
struct BuiltinAlias {
  std::string_view alias;
  std::string_view target;
};

// The aggregate functions, in this order.
enum class AggregateKind : std::uint8_t {
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  Stdev,
  Stdevp,
  PercentileCont,
  PercentileDisc,
};

inline constexpr std::size_t kAggregateKindCount = 10;

// "count", "sum", ..., "percentilecont", "percentiledisc".
std::string_view aggregate_name(AggregateKind kind) noexcept;
// count 0..1; percentileCont and percentileDisc 2..2; the others 1..1.
Arity aggregate_arity(AggregateKind kind) noexcept;
// The value's name as the debug form shows it: "Count", "PercentileCont", ...
std::string_view debug_name(AggregateKind kind) noexcept;

// A resolved function: a builtin (a reference to its catalogue record) or an
// aggregate. A small value, copied by value; two ids are equal when they name
// the same record or the same aggregate.
class FunctionId {
 public:
  static FunctionId builtin(const BuiltinSpec& spec) noexcept { return FunctionId(&spec, {}); }
  static FunctionId aggregate(AggregateKind kind) noexcept { return FunctionId(nullptr, kind); }

  bool is_aggregate() const noexcept { return spec_ == nullptr; }
  bool is_builtin() const noexcept { return spec_ != nullptr; }
  // The catalogue record of a builtin; null for an aggregate.
  const BuiltinSpec* spec() const noexcept { return spec_; }
  // The kind of an aggregate. Throws InternalError for a builtin.
  AggregateKind aggregate_kind() const;
  // A builtin's position in `builtin_catalogue()` (0..255), dense, for
  // dispatch tables. Throws InternalError for an aggregate.
  std::size_t catalogue_index() const;

  // The record's name or the aggregate's canonical name ("count").
  std::string_view name() const noexcept;
  // The part of the name before the first "." (empty for aggregates), and
  // the part after it (the whole name for aggregates).
  std::string_view namespace_name() const noexcept;
  std::string_view local_name() const noexcept;
  Arity arity() const noexcept;

  // True when `text` equals the canonical name with ASCII letters compared
  // without regard to case. Aliases are not consulted (`id` is not
  // `value.id`).
  bool eq_ignore_ascii_case(std::string_view text) const noexcept;

  friend bool operator==(const FunctionId& a, const FunctionId& b) noexcept {
    return a.spec_ == b.spec_ && (a.spec_ != nullptr || a.kind_ == b.kind_);
  }

 private:
  FunctionId(const BuiltinSpec* spec, AggregateKind kind) noexcept : spec_(spec), kind_(kind) {}

  const BuiltinSpec* spec_;
  AggregateKind kind_;
};

// The 256 records, in catalogue order.
std::span<const BuiltinSpec> builtin_catalogue() noexcept;
// The 89 aliases.
std::span<const BuiltinAlias> builtin_aliases() noexcept;

// The record whose canonical name equals `name`, else the record of the
// alias equal to `name`, else null. Exact, byte for byte and case-sensitive.
const BuiltinSpec* builtin_spec(std::string_view name) noexcept;

// Resolves a function name as written (dotted parts joined with "."):
// ASCII-lower-cases it, then answers the builtin `builtin_spec` finds, else
// the aggregate of that name, else nothing. "" and unknown names give
// nothing; the caller reports UnknownFunction.
std::optional<FunctionId> resolve_function(std::string_view name);

// Whether a call of the function can give a different value each time with
// the same arguments over the same graph: math.random, uuid.new,
// list.shuffle and list.sample (the clock functions read the statement's
// one clock and do not count).
bool draws_per_call(const FunctionId& id) noexcept;

// Debug forms:
//   Builtin(BuiltinSpec { name: "vector.distance", arity: Arity { min: 3,
//     max: Some(3) }, enum_arg_slots: [2], type_arg_slots: [] })
//   Aggregate(Count)
std::string debug_text(const Arity& arity);
std::string debug_text(const BuiltinSpec& spec);
std::string debug_text(const FunctionId& id);

}  // namespace zelk::analyzer::builtins_meta

namespace zelk::analyzer {

using builtins_meta::AggregateKind;
using builtins_meta::Arity;
using builtins_meta::BuiltinSpec;
using builtins_meta::FunctionId;

}  // namespace zelk::analyzer
