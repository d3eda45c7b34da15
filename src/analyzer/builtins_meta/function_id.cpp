// Lookups of the catalogue, the aggregate table and the FunctionId
// operations.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "util/debug_text.hpp"
#include "util/internal_error.hpp"

namespace zelk::analyzer::builtins_meta {
namespace {

// The name must be lower case: resolve_function compares it with lower-cased input, so a row with
// a capital letter could never be found.
struct AggregateRow {
  std::string_view name;
  std::string_view debug;
  Arity arity;
};

// Row order must follow the values of AggregateKind, because row() indexes by the enumerator and
// resolve_function casts the index back. "sum" sits at index 1, so it resolves to
// static_cast<AggregateKind>(1); swapping two rows would silently swap their names and arities.
constexpr std::array<AggregateRow, kAggregateKindCount> kAggregates{{
    {"count", "Count", Arity{0, 1}},
    {"sum", "Sum", Arity{1, 1}},
    {"avg", "Avg", Arity{1, 1}},
    {"min", "Min", Arity{1, 1}},
    {"max", "Max", Arity{1, 1}},
    {"collect", "Collect", Arity{1, 1}},
    {"stdev", "Stdev", Arity{1, 1}},
    {"stdevp", "Stdevp", Arity{1, 1}},
    {"percentilecont", "PercentileCont", Arity{2, 2}},
    {"percentiledisc", "PercentileDisc", Arity{2, 2}},
}};

// There is no bounds check, so kind must be a declared enumerator below kAggregateKindCount.
const AggregateRow& row(AggregateKind kind) { return kAggregates[static_cast<std::size_t>(kind)]; }

// Folds only A-Z, so bytes outside ASCII must match exactly. The length test also keeps b[i] in
// range.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Slots 1 and 3 give "[1, 3]"; an empty span gives "[]".
std::string slot_list(std::span<const std::size_t> slots) {
  std::string out = "[";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(slots[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string_view aggregate_name(AggregateKind kind) noexcept { return row(kind).name; }

Arity aggregate_arity(AggregateKind kind) noexcept { return row(kind).arity; }

std::string_view debug_name(AggregateKind kind) noexcept { return row(kind).debug; }

// A null spec_ marks an aggregate; kind_ has meaning only then.
AggregateKind FunctionId::aggregate_kind() const {
  check_invariant(spec_ == nullptr, "FunctionId::aggregate_kind called on a builtin");
  return kind_;
}

// The index is a pointer difference, so spec_ must point into the catalogue's own array, as the
// pointers from builtin_spec do; a copied BuiltinSpec would not work.
std::size_t FunctionId::catalogue_index() const {
  check_invariant(spec_ != nullptr, "FunctionId::catalogue_index called on an aggregate");
  return static_cast<std::size_t>(spec_ - builtin_catalogue().data());
}

std::string_view FunctionId::name() const noexcept {
  return spec_ != nullptr ? spec_->name : row(kind_).name;
}

// "math.random" gives "math". For a name without a dot, find returns npos and substr yields the
// whole name.
std::string_view FunctionId::namespace_name() const noexcept {
  if (spec_ == nullptr) return {};
  const std::string_view n = spec_->name;
  return n.substr(0, n.find('.'));
}

// Cuts at the first dot only, so "math.random" gives "random". Aggregate names hold no dot and
// come back whole.
std::string_view FunctionId::local_name() const noexcept {
  const std::string_view n = name();
  const std::size_t dot = n.find('.');
  return dot == std::string_view::npos ? n : n.substr(dot + 1);
}

Arity FunctionId::arity() const noexcept { return spec_ != nullptr ? spec_->arity : row(kind_).arity; }

bool FunctionId::eq_ignore_ascii_case(std::string_view text) const noexcept {
  return ascii_eq_ignore_case(name(), text);
}

// The match is case-sensitive, so callers lower-case the name first. Catalogue names are tried
// before aliases and win over an equal alias.
const BuiltinSpec* builtin_spec(std::string_view name) noexcept {
  for (const BuiltinSpec& spec : builtin_catalogue()) {
    if (spec.name == name) return &spec;
  }
  for (const BuiltinAlias& alias : builtin_aliases()) {
    if (alias.alias == name) {
      // The target is looked up among catalogue names only: an alias that points to another alias
      // is not followed.
      for (const BuiltinSpec& spec : builtin_catalogue()) {
        if (spec.name == alias.target) return &spec;
      }
      return nullptr;  // the tables are checked to hold every target
    }
  }
  return nullptr;
}

// Compares the resolved name, so a call written with an alias counts too. A builtin missing from
// this list is not added to the analyzer's per_call_draws_.
bool draws_per_call(const FunctionId& id) noexcept {
  if (!id.is_builtin()) return false;
  const std::string_view name = id.name();
  return name == "math.random" || name == "uuid.new" || name == "list.shuffle" ||
         name == "list.sample";
}

// Builtins and their aliases come first, so an aggregate with the same name would be hidden.
std::optional<FunctionId> resolve_function(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string lower = util::ascii_lower(name);
  if (const BuiltinSpec* spec = builtin_spec(lower)) return FunctionId::builtin(*spec);
  for (std::size_t i = 0; i < kAggregates.size(); ++i) {
    if (kAggregates[i].name.size() == lower.size() && kAggregates[i].name == lower) {
      return FunctionId::aggregate(static_cast<AggregateKind>(i));
    }
  }
  return std::nullopt;
}

// Arity{0, 1} gives "Arity { min: 0, max: Some(1) }"; without an upper bound the last part reads
// "max: None".
std::string debug_text(const Arity& arity) {
  std::string out = "Arity { min: " + std::to_string(arity.min) + ", max: ";
  out += arity.max ? "Some(" + std::to_string(*arity.max) + ")" : std::string("None");
  out += " }";
  return out;
}

std::string debug_text(const BuiltinSpec& spec) {
  return "BuiltinSpec { name: " + util::debug_quote(spec.name) + ", arity: " + debug_text(spec.arity) +
         ", enum_arg_slots: " + slot_list(spec.enum_arg_slots) +
         ", type_arg_slots: " + slot_list(spec.type_arg_slots) + " }";
}

// The builtin case must return first, since aggregate_kind() may be called only on an aggregate.
std::string debug_text(const FunctionId& id) {
  if (const BuiltinSpec* spec = id.spec()) return "Builtin(" + debug_text(*spec) + ")";
  return "Aggregate(" + std::string(debug_name(id.aggregate_kind())) + ")";
}

}  // namespace zelk::analyzer::builtins_meta
