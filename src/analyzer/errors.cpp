/*
 * Turns a semantic error into text in two forms: display() writes a sentence for the user, often
 * with a way out, and debug() writes the error's name with its fields. Both visit the same
 * variant, node, with one lambda for each kind of error, so a new kind needs a lambda in both. The
 * texts are built from the stored fields alone; whoever raises the error must fill them with
 * wording that fits the sentence around them. unsupported() is the shortcut for raising the error
 * of a feature the analyzer refuses.
 */
#include "analyzer/errors.hpp"

#include <string>
#include <utility>
#include <variant>

#include "ast/pattern_condition.hpp"
#include "util/debug_text.hpp"

namespace zelk::analyzer {
namespace {

// Merges the lambdas into one callable: the using line brings their call operators into a single
// overload set, and std::visit picks one by the type of the alternative held. There is no
// catch-all lambda, so an alternative without a handler stops the build instead of printing
// nothing useful.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

// One unsigned 64-bit parameter serves counts and source offsets alike; a negative value would
// wrap to a huge number.
std::string num(std::uint64_t v) { return std::to_string(v); }
std::string quoted(const std::string& s) { return util::debug_quote(s); }

}  // namespace

// std::visit needs the same return type from every lambda, here std::string. A new handler must
// therefore build a string even when its text is fixed.
std::string SemanticError::display() const {
  using E = SemanticError;
  return std::visit(
      Overload{
          [](const E::UnknownVariable& e) {
            // The colon belongs to the hint: with an empty hint the text ends after the name, as
            // in "unknown variable `x`".
            return "unknown variable `" + e.name + "`" + (e.hint.empty() ? "" : ": " + e.hint);
          },
          [](const E::DuplicateVariable& e) {
            return "duplicate variable `" + e.name + "` in the same scope";
          },
          [](const E::DuplicateMapKey& e) { return "duplicate map key `" + e.key + "`"; },
          [](const E::DuplicateProjectionAlias& e) {
            return "duplicate projection alias `" + e.alias + "`";
          },
          [](const E::ExpectedPropertyMap& e) {
            return "expected a property map but found another expression at " + num(e.start) +
                   ".." + num(e.end);
          },
          [](const E::InvalidRange& e) {
            // Prints two ranges that are easy to confuse: first the hop bounds, then the source
            // position. Bounds 5 and 2 at offsets 10 to 14 read "range 5..2 at 10..14".
            return "invalid relationship length range " + num(e.lower) + ".." + num(e.upper) +
                   " at " + num(e.start) + ".." + num(e.end);
          },
          [](const E::UnknownFunction& e) {
            // For a lowered legacy name, analyze_function_call stores the builtin it was lowered
            // to, not the name as written.
            return "unknown function `" + e.name + "` at " + num(e.start) + ".." + num(e.end);
          },
          [](const E::WrongArity& e) {
            // The expected part is ready-made text from validate_arity, such as "1", "0..1" or "at
            // least 1". Calling sum with two arguments reads "expected 1, got 2".
            return "wrong number of arguments for `" + e.name + "`: expected " + e.expected +
                   ", got " + num(e.got);
          },
          [](const E::AggregationInWhere&) {
            // The explicit std::string keeps the return type equal to that of the other handlers;
            // a bare literal would return const char* and not compile.
            return std::string("aggregation functions are not allowed in WHERE clause");
          },
          [](const E::AggregationInClause& e) {
            // The word "clause" is added here, so the field holds the bare clause name. WHERE has
            // its own error, chosen in check_aggregate_placement.
            return "aggregation functions are not allowed in " + e.clause + " clause";
          },
          [](const E::ImplicitGroupingKey& e) {
            return "`" + e.text +
                   "` aggregates, so outside its aggregate functions it can only use grouping "
                   "keys; project that value as its own column";
          },
          [](const E::AggregationInOrderBy& e) {
            // The reason completes the sentence after the colon, so it should not begin as a
            // sentence of its own.
            return "ORDER BY can't aggregate here: " + e.reason;
          },
          [](const E::UnionColumnCountMismatch& e) {
            return "all UNION branches must return the same number of columns: expected " +
                   num(e.expected) + ", got " + num(e.got);
          },
          [](const E::UnionColumnNameMismatch& e) {
            return "all UNION branches must return the same column names: expected `" +
                   e.expected + "`, got `" + e.got + "`";
          },
          [](const E::UnsupportedFeature& e) { return "unsupported feature: " + e.description; },
          [](const E::DuplicateColumnName& e) {
            return "duplicate result column `" + e.name +
                   "`: give each column its own name with AS";
          },
          [](const E::UnprojectedSortVariable& e) {
            return "ORDER BY can't read `" + e.name +
                   "` here: after DISTINCT or aggregation only the projected columns remain; "
                   "project that value as its own column";
          },
          [](const E::NestedAggregate& e) {
            // Names the outer function: count(sum(x)) reports `count`.
            return "aggregate function `" + e.name +
                   "` can't take another aggregate function in its arguments";
          },
          [](const E::DuplicateWithVariable& e) {
            return "duplicate variable `" + e.name + "` in WITH: give each item its own name with AS";
          },
          [](const E::AggregateOverExpressionVariable& e) {
            // The first name is the aggregate and the second the variable it reads, so sum(x)
            // inside a comprehension over x reports `sum` and `x`.
            return "aggregate function `" + e.name + "` can't fold `" + e.variable +
                   "`: it is bound inside the expression around the aggregate, not by the rows";
          },
          [](const E::AggregateInSubquery& e) {
            return "aggregate function `" + e.name +
                   "` can't stand inside EXISTS, COUNT or a pattern comprehension: the "
                   "subquery's matches are not rows it can fold";
          },
          [](const E::EntityArithmetic& e) {
            // The kind follows the article "a", so it must be a noun that fits there, such as
            // "node".
            std::string text = "`" + e.name + "` holds a " + e.kind +
                               ", which arithmetic and ordering comparisons don't take";
            // The hint is appended with no separator, so exists_hint has to supply its own. An
            // empty pattern means there is no rewrite to offer.
            if (!e.pattern.empty()) text += ast::exists_hint(e.pattern);
            return text;
          },
          [](const E::WrittenOnBoundVariable& e) {
            // The flag picks the brackets of the suggested rewrite: `[r]` for a relationship r,
            // `(n)` for a node n. The clause opens the sentence in both cases.
            if (e.relationship) {
              return e.clause + " can't put a type or properties on `" + e.name +
                     "`, which is already bound: write `[" + e.name +
                     "]` and set properties with SET";
            }
            return e.clause + " can't put labels or properties on `" + e.name +
                   "`, which is already bound: write `(" + e.name + ")` and add them with SET";
          },
          [](const E::CreateOnBoundRelationship& e) {
            return "CREATE can't make relationship `" + e.name +
                   "`, which is already bound: it makes only new relationships; give a new one "
                   "a variable of its own, or change `" +
                   e.name + "` with SET";
          },
          [](const E::RepeatedMergeRelationship& e) {
            return "MERGE can't use relationship `" + e.name +
                   "` for two steps of one pattern: a relationship is one step; give each step a "
                   "variable of its own";
          },
          [](const E::LabelOrProjection& e) {
            // The same name is shown as a label and as a variable, because the text can be read
            // both ways. For the name n, the suggested rewrite is `WHERE (…) | n`.
            return "`| " + e.name + "` in a list comprehension's WHERE reads `" + e.name +
                   "` as another label, but `" + e.name +
                   "` is also a variable here: to collect `" + e.name +
                   "`, put the condition in parentheses (`WHERE (…) | " + e.name +
                   "`); to test the label, put the label test in parentheses";
          },
      },
      node);
}

// Not every field is printed: UnknownVariable leaves out its hint, so two errors that differ only
// there give the same text. Field order is part of the output, so reordering changes what any
// comparison of these strings sees.
std::string SemanticError::debug() const {
  using E = SemanticError;
  return std::visit(
      Overload{
          [](const E::UnknownVariable& e) { return "UnknownVariable(" + quoted(e.name) + ")"; },
          [](const E::DuplicateVariable& e) { return "DuplicateVariable(" + quoted(e.name) + ")"; },
          [](const E::DuplicateMapKey& e) { return "DuplicateMapKey(" + quoted(e.key) + ")"; },
          [](const E::DuplicateProjectionAlias& e) {
            return "DuplicateProjectionAlias(" + quoted(e.alias) + ")";
          },
          [](const E::ExpectedPropertyMap& e) {
            return "ExpectedPropertyMap(" + num(e.start) + ", " + num(e.end) + ")";
          },
          [](const E::InvalidRange& e) {
            // Bounds come before offsets: lower, upper, start, end.
            return "InvalidRange(" + num(e.lower) + ", " + num(e.upper) + ", " + num(e.start) +
                   ", " + num(e.end) + ")";
          },
          [](const E::UnknownFunction& e) {
            return "UnknownFunction(" + quoted(e.name) + ", " + num(e.start) + ", " + num(e.end) +
                   ")";
          },
          [](const E::WrongArity& e) {
            // The expected count is quoted because it is text and may be a range; the count
            // received is a plain number.
            return "WrongArity(" + quoted(e.name) + ", " + quoted(e.expected) + ", " + num(e.got) +
                   ")";
          },
          [](const E::AggregationInWhere&) { return std::string("AggregationInWhere"); },
          [](const E::AggregationInClause& e) {
            return "AggregationInClause(" + quoted(e.clause) + ")";
          },
          [](const E::ImplicitGroupingKey& e) {
            return "ImplicitGroupingKey(" + quoted(e.text) + ")";
          },
          [](const E::AggregationInOrderBy& e) {
            return "AggregationInOrderBy(" + quoted(e.reason) + ")";
          },
          [](const E::UnionColumnCountMismatch& e) {
            return "UnionColumnCountMismatch(" + num(e.expected) + ", " + num(e.got) + ")";
          },
          [](const E::UnionColumnNameMismatch& e) {
            return "UnionColumnNameMismatch(" + quoted(e.expected) + ", " + quoted(e.got) + ")";
          },
          [](const E::UnsupportedFeature& e) {
            return "UnsupportedFeature(" + quoted(e.description) + ")";
          },
          [](const E::DuplicateColumnName& e) {
            return "DuplicateColumnName(" + quoted(e.name) + ")";
          },
          [](const E::UnprojectedSortVariable& e) {
            return "UnprojectedSortVariable(" + quoted(e.name) + ")";
          },
          [](const E::NestedAggregate& e) { return "NestedAggregate(" + quoted(e.name) + ")"; },
          [](const E::DuplicateWithVariable& e) {
            return "DuplicateWithVariable(" + quoted(e.name) + ")";
          },
          [](const E::AggregateOverExpressionVariable& e) {
            return "AggregateOverExpressionVariable(" + quoted(e.name) + ", " +
                   quoted(e.variable) + ")";
          },
          [](const E::AggregateInSubquery& e) {
            return "AggregateInSubquery(" + quoted(e.name) + ")";
          },
          [](const E::EntityArithmetic& e) {
            // The pattern is printed even when empty, unlike in display(), which then drops the
            // hint.
            return "EntityArithmetic(" + quoted(e.name) + ", " + quoted(e.kind) + ", " +
                   quoted(e.pattern) + ")";
          },
          [](const E::WrittenOnBoundVariable& e) {
            // The clause goes in unquoted, unlike the name, and the flag is spelled out as a word
            // rather than true or false.
            return "WrittenOnBoundVariable(" + e.clause + ", " + quoted(e.name) + ", " +
                   (e.relationship ? "relationship" : "node") + ")";
          },
          [](const E::CreateOnBoundRelationship& e) {
            return "CreateOnBoundRelationship(" + quoted(e.name) + ")";
          },
          [](const E::RepeatedMergeRelationship& e) {
            return "RepeatedMergeRelationship(" + quoted(e.name) + ")";
          },
          [](const E::LabelOrProjection& e) {
            return "LabelOrProjection(" + quoted(e.name) + ")";
          },
      },
      node);
}

// The description should not repeat "unsupported feature: ", which display() puts in front of it.
// It is taken by value and moved into the error, so a temporary string is not copied.
SemanticError unsupported(std::string description) {
  return SemanticError::UnsupportedFeature{std::move(description)};
}

}  // namespace zelk::analyzer
