// Debug text of clauses, queries, schema commands, the SHOW pipeline and the
// document.
#include <string>
#include <variant>

#include "ast/debug_text.hpp"
#include "ast/debug_writer.hpp"
#include "ast/document.hpp"

namespace zelk::ast {
namespace debug {
namespace {

// Runs as the callback that put(ReadingClause) passes to defer together with the clause's address.
// The cast from void is unchecked, so this function may only be paired with a pointer to a
// ReadingClause. The output starts with the name of the held alternative, as in `Match { optional:
// ..., pattern: ..., where_: ..., span: ... }`, and the word ReadingClause doesn't appear. The
// visitor names each alternative's type, so a new alternative in the variant needs its own lambda
// here before the file builds.
void expand_reading_clause(Writer& w, const void* node) {
  const ReadingClause& c = *static_cast<const ReadingClause*>(node);
  std::visit(Overload{
                 [&](const ReadingClause::Match& v) {
                   // The labels are plain strings and go into the text as written, including the
                   // trailing underscore of `where_`. Renaming the C++ member leaves the output
                   // alone, while editing the string changes the fixed form.
                   Fields(w, "Match")("optional", v.optional)("pattern", v.pattern)(
                       "where_", v.where_)("span", v.span)
                       .end();
                 },
                 [&](const ReadingClause::Unwind& v) {
                   Fields(w, "Unwind")("expr", v.expr)("variable", v.variable)("span", v.span)
                       .end();
                 },
                 [&](const ReadingClause::InQueryCall& v) {
                   // A call inside a query has a `where_` but no `yield_star`; the StandaloneCall
                   // record further down is the other way round, so the two texts are not
                   // interchangeable.
                   Fields(w, "InQueryCall")("procedure", v.procedure)(
                       "yield_items", v.yield_items)("where_", v.where_)("span", v.span)
                       .end();
                 },
                 [&](const ReadingClause::CallSubquery& v) {
                   // The query nested here can hold reading clauses of its own. This is the loop
                   // in the tree that makes put(ReadingClause) go through defer instead of
                   // printing in place, so that subqueries inside subqueries don't deepen the call
                   // stack.
                   Fields(w, "CallSubquery")("query", v.query)("span", v.span).end();
                 },
             },
             c.node);
}

// Counterpart of expand_reading_clause for put(UpdatingClause), with the same demand that the
// pointer really is an UpdatingClause. The Set alternative is the odd one: it is a record with a
// put of its own, so it is wrapped as a positional member and its name shows twice, `Set(Set {
// items: ..., span: ... })`. The others list their fields directly after the variant name, as in
// `Create { pattern: ..., span: ... }`.
void expand_updating_clause(Writer& w, const void* node) {
  const UpdatingClause& c = *static_cast<const UpdatingClause*>(node);
  std::visit(Overload{
                 [&](const UpdatingClause::Create& v) {
                   Fields(w, "Create")("pattern", v.pattern)("span", v.span).end();
                 },
                 [&](const UpdatingClause::Merge& v) {
                   Fields(w, "Merge")("pattern_part", v.pattern_part)("actions", v.actions)(
                       "span", v.span)
                       .end();
                 },
                 [&](const UpdatingClause::Delete& v) {
                   Fields(w, "Delete")("detach", v.detach)("expressions", v.expressions)(
                       "span", v.span)
                       .end();
                 },
                 [&](const Set& v) { Members(w, "Set")(v).end(); },
                 [&](const UpdatingClause::Remove& v) {
                   Fields(w, "Remove")("items", v.items)("span", v.span).end();
                 },
                 [&](const UpdatingClause::Foreach& v) {
                   // The body of a Foreach is made of updating clauses, possibly another Foreach,
                   // which is why this kind of clause is expanded through defer as well.
                   Fields(w, "Foreach")("variable", v.variable)("list", v.list)("body", v.body)(
                       "span", v.span)
                       .end();
                 },
             },
             c.node);
}

// Callback for put(PropertyTypeTerm); the pointer must be to that type. The three alternatives mix
// both forms: Scalar has one positional member and prints with parentheses, `Scalar(...)`, while
// List and Vector name their fields and print with braces. None of them carries a span in the
// text.
void expand_property_type_term(Writer& w, const void* node) {
  const PropertyTypeTerm& t = *static_cast<const PropertyTypeTerm*>(node);
  std::visit(Overload{
                 [&](const PropertyTypeTerm::Scalar& v) { Members(w, "Scalar")(v.type).end(); },
                 [&](const PropertyTypeTerm::List& v) {
                   // The inner type is printed inside the list's own braces, so a list of lists
                   // reads `List { inner: List { inner: ..., not_null: ... }, not_null: ... }`,
                   // and each level keeps its own `not_null`.
                   Fields(w, "List")("inner", v.inner)("not_null", v.not_null).end();
                 },
                 [&](const PropertyTypeTerm::Vector& v) {
                   Fields(w, "Vector")("coordinate", v.coordinate)("dimension", v.dimension)
                       .end();
                 },
             },
             t.node);
}

}  // namespace

// ---- reading clauses and projections ----

void put(Writer& w, const ReadingClause& value) { w.defer(&value, &expand_reading_clause); }

// The parts go out as a list and are not joined into one dotted name. As in the other records, the
// chained calls run from left to right, so their order here, not the order of the struct's
// members, fixes the order in the text.
void put(Writer& w, const ProcedureName& value) {
  Fields(w, "ProcedureName")("parts", value.parts)("span", value.span).end();
}

void put(Writer& w, const ProcedureInvocation& value) {
  Fields(w, "ProcedureInvocation")("name", value.name)("args", value.args)("span", value.span)
      .end();
}

// The variable comes before the field in the text. Swapping the two calls would still compile but
// would change the fixed form.
void put(Writer& w, const YieldItem& value) {
  Fields(w, "YieldItem")("variable", value.variable)("field", value.field)("span", value.span)
      .end();
}

void put(Writer& w, const SortItem& value) {
  Fields(w, "SortItem")("expr", value.expr)("direction", value.direction)("span", value.span)
      .end();
}

// Prints the alternative without naming ProjectionItem. A star whose span runs from 7 to 8 gives
// `Star { span: Span { start: 7, end: 8 } }`, and an expression gives `Expression { expr: ...,
// alias: ..., span: ... }`.
void put(Writer& w, const ProjectionItem& value) {
  std::visit(Overload{
                 [&](const ProjectionItem::Expression& v) {
                   Fields(w, "Expression")("expr", v.expr)("alias", v.alias)("span", v.span)
                       .end();
                 },
                 [&](const ProjectionItem::Star& v) { Fields(w, "Star")("span", v.span).end(); },
             },
             value.node);
}

// All six fields are passed on unconditionally. An absent optional value therefore still shows up,
// as `None`, and the record keeps the same shape whichever parts the query has.
void put(Writer& w, const ProjectionBody& value) {
  Fields(w, "ProjectionBody")("distinct", value.distinct)("items", value.items)(
      "order_by", value.order_by)("skip", value.skip)("limit", value.limit)("span", value.span)
      .end();
}

// The condition is a field of With itself and prints after the body, not within it.
void put(Writer& w, const With& value) {
  Fields(w, "With")("body", value.body)("where_", value.where_)("span", value.span).end();
}

// ---- updating clauses ----

void put(Writer& w, const UpdatingClause& value) { w.defer(&value, &expand_updating_clause); }

// SetVariable and MutateVariable have the same three fields, so the variant name is all that
// separates them in the text. Merging the two lambdas under one name would lose the difference.
void put(Writer& w, const SetItem& value) {
  std::visit(Overload{
                 [&](const SetItem::SetProperty& v) {
                   Fields(w, "SetProperty")("target", v.target)("value", v.value)("span", v.span)
                       .end();
                 },
                 [&](const SetItem::SetVariable& v) {
                   Fields(w, "SetVariable")("variable", v.variable)("value", v.value)(
                       "span", v.span)
                       .end();
                 },
                 [&](const SetItem::MutateVariable& v) {
                   Fields(w, "MutateVariable")("variable", v.variable)("value", v.value)(
                       "span", v.span)
                       .end();
                 },
                 [&](const SetItem::SetLabels& v) {
                   Fields(w, "SetLabels")("variable", v.variable)("labels", v.labels)(
                       "span", v.span)
                       .end();
                 },
             },
             value.node);
}

// Gives the bare record, `Set { items: ..., span: ... }`. The extra `Set(...)` around it comes
// from expand_updating_clause and appears only when the same value is reached through an
// UpdatingClause.
void put(Writer& w, const Set& value) {
  Fields(w, "Set")("items", value.items)("span", value.span).end();
}

void put(Writer& w, const MergeAction& value) {
  Fields(w, "MergeAction")("on_match", value.on_match)("set", value.set)("span", value.span).end();
}

// The variant names here are just `Labels` and `Property`; the enclosing `Remove { items: ... }`
// tells the reader what they belong to. Compare `SetLabels` in SetItem, which has the same fields
// as `Labels`.
void put(Writer& w, const RemoveItem& value) {
  std::visit(Overload{
                 [&](const RemoveItem::Labels& v) {
                   Fields(w, "Labels")("variable", v.variable)("labels", v.labels)("span", v.span)
                       .end();
                 },
                 [&](const RemoveItem::Property& v) {
                   Fields(w, "Property")("expr", v.expr)("span", v.span).end();
                 },
             },
             value.node);
}

// ---- queries ----

void put(Writer& w, const Return& value) {
  Fields(w, "Return")("body", value.body)("span", value.span).end();
}

// Reading and updating clauses are two separate lists, each printed in its own order. The text
// shows how a clause of one list lies relative to the other only through the spans.
void put(Writer& w, const SinglePartQuery& value) {
  Fields(w, "SinglePartQuery")("reading_clauses", value.reading_clauses)(
      "updating_clauses", value.updating_clauses)("return_clause", value.return_clause)(
      "span", value.span)
      .end();
}

// Has the same two clause lists as SinglePartQuery but ends in `with` where that one has
// `return_clause`.
void put(Writer& w, const QueryPart& value) {
  Fields(w, "QueryPart")("reading_clauses", value.reading_clauses)(
      "updating_clauses", value.updating_clauses)("with", value.with)("span", value.span)
      .end();
}

void put(Writer& w, const MultiPartQuery& value) {
  Fields(w, "MultiPartQuery")("query_parts", value.query_parts)("tail", value.tail)(
      "span", value.span)
      .end();
}

// The wrapper is named after the variant and the member after its type, and the two differ:
// `SinglePart(SinglePartQuery { reading_clauses: ..., ... })`. Both layers belong to the form.
void put(Writer& w, const SingleQuery& value) {
  std::visit(Overload{
                 [&](const SinglePartQuery& v) { Members(w, "SinglePart")(v).end(); },
                 [&](const MultiPartQuery& v) { Members(w, "MultiPart")(v).end(); },
             },
             value.node);
}

// The `all` flag is printed with each union part, not once for the whole query, so a chain that
// mixes both settings stays readable from the text.
void put(Writer& w, const UnionPart& value) {
  Fields(w, "UnionPart")("all", value.all)("query", value.query)("span", value.span).end();
}

// The first query stands apart from the list of unions. The `unions` field is printed even when
// there is nothing to combine.
void put(Writer& w, const RegularQuery& value) {
  Fields(w, "RegularQuery")("first", value.first)("unions", value.unions)("span", value.span)
      .end();
}

// Keeps a procedure with an argument field apart from a bare name: `Invocation(ProcedureInvocation
// { name: ..., args: ..., span: ... })` against `Name(ProcedureName { parts: ..., span: ... })`.
void put(Writer& w, const StandaloneProcedure& value) {
  std::visit(Overload{
                 [&](const ProcedureInvocation& v) { Members(w, "Invocation")(v).end(); },
                 [&](const ProcedureName& v) { Members(w, "Name")(v).end(); },
             },
             value.node);
}

// `yield_items` and `yield_star` are both printed whatever their values; nothing here checks one
// against the other.
void put(Writer& w, const StandaloneCall& value) {
  Fields(w, "StandaloneCall")("procedure", value.procedure)("yield_items", value.yield_items)(
      "yield_star", value.yield_star)("span", value.span)
      .end();
}

// A standalone call names itself twice, `StandaloneCall(StandaloneCall { procedure: ..., ... })`,
// because variant and record share the name. A regular query reads `Regular(RegularQuery { first:
// ..., ... })`.
void put(Writer& w, const Query& value) {
  std::visit(Overload{
                 [&](const RegularQuery& v) { Members(w, "Regular")(v).end(); },
                 [&](const StandaloneCall& v) { Members(w, "StandaloneCall")(v).end(); },
             },
             value.node);
}

// ---- index commands ----

void put(Writer& w, const NameSpec& value) {
  // Both alternatives hold only a name, so the wrapper is what tells a literal name from a
  // parameter: the text idx prints as `Name("idx")` or as `Parameter("idx")`.
  std::visit(Overload{
                 [&](const NameSpec::Name& v) { Members(w, "Name")(v.name).end(); },
                 [&](const NameSpec::Parameter& v) { Members(w, "Parameter")(v.name).end(); },
             },
             value.node);
}

void put(Writer& w, const IndexOptions& value) {
  Fields(w, "IndexOptions")("entries", value.entries)("span", value.span).end();
}

// `label_or_type` and `extra_labels` are separate fields, so the first label is not repeated in
// the second list by this code. Kind and entity are enumeration values and print as their names.
void put(Writer& w, const CreateIndexCommand& value) {
  Fields(w, "CreateIndexCommand")("name", value.name)("kind", value.kind)(
      "if_not_exists", value.if_not_exists)("entity", value.entity)("variable", value.variable)(
      "label_or_type", value.label_or_type)("extra_labels", value.extra_labels)(
      "properties", value.properties)("options", value.options)("span", value.span)
      .end();
}

void put(Writer& w, const DropIndexCommand& value) {
  Fields(w, "DropIndexCommand")("name", value.name)("if_exists", value.if_exists)(
      "span", value.span)
      .end();
}

void put(Writer& w, const ShowIndexesCommand& value) {
  Fields(w, "ShowIndexesCommand")("filter", value.filter)("pipeline", value.pipeline)(
      "span", value.span)
      .end();
}

// ---- constraint commands ----

void put(Writer& w, const PropertyTypeTerm& value) { w.defer(&value, &expand_property_type_term); }

// The first four alternatives have no members, so their names are written directly. Going through
// Fields or Members would ask for brackets, whereas the form wants just `Unique` or `NodeKey`.
void put(Writer& w, const ConstraintRequirement& value) {
  std::visit(Overload{
                 [&](const ConstraintRequirement::Unique&) { w.text("Unique"); },
                 [&](const ConstraintRequirement::NotNull&) { w.text("NotNull"); },
                 [&](const ConstraintRequirement::NodeKey&) { w.text("NodeKey"); },
                 [&](const ConstraintRequirement::RelationshipKey&) { w.text("RelationshipKey"); },
                 [&](const ConstraintRequirement::PropertyType& v) {
                   // The whole list of terms is a single positional member, which puts square
                   // brackets inside the parentheses: `PropertyType([Scalar(...), List { ... }])`.
                   Members(w, "PropertyType")(v.terms).end();
                 },
             },
             value.node);
}

void put(Writer& w, const CreateConstraintCommand& value) {
  Fields(w, "CreateConstraintCommand")("name", value.name)("if_not_exists", value.if_not_exists)(
      "entity", value.entity)("variable", value.variable)("label_or_type", value.label_or_type)(
      "properties", value.properties)("requirement", value.requirement)("span", value.span)
      .end();
}

void put(Writer& w, const DropConstraintCommand& value) {
  Fields(w, "DropConstraintCommand")("name", value.name)("if_exists", value.if_exists)(
      "span", value.span)
      .end();
}

void put(Writer& w, const ShowConstraintsCommand& value) {
  Fields(w, "ShowConstraintsCommand")("pipeline", value.pipeline)("span", value.span).end();
}

// ---- SHOW pipeline ----

void put(Writer& w, const ShowYield& value) {
  // The star is a flag next to the items here, unlike in ProjectionBody, where a star is an item
  // of its own kind.
  Fields(w, "ShowYield")("items", value.items)("star", value.star)("order_by", value.order_by)(
      "skip", value.skip)("limit", value.limit)("span", value.span)
      .end();
}

void put(Writer& w, const ShowReturn& value) {
  Fields(w, "ShowReturn")("items", value.items)("order_by", value.order_by)("skip", value.skip)(
      "limit", value.limit)("span", value.span)
      .end();
}

void put(Writer& w, const ShowPipeline& value) {
  // The underscores in `yield_`, `where_` and `return_` are part of the printed labels.
  Fields(w, "ShowPipeline")("yield_", value.yield_)("where_", value.where_)(
      "return_", value.return_)("span", value.span)
      .end();
}

// ---- document ----

void put(Writer& w, const Document& value) {
  // Outermost layer of the text. A schema command shows its name twice,
  // `DropIndexCommand(DropIndexCommand { name: ..., ... })`, and a query passes through two
  // variants before its record: `Query(Regular(RegularQuery { first: ..., ... }))`.
  std::visit(Overload{
                 [&](const Query& v) { Members(w, "Query")(v).end(); },
                 [&](const CreateIndexCommand& v) { Members(w, "CreateIndexCommand")(v).end(); },
                 [&](const DropIndexCommand& v) { Members(w, "DropIndexCommand")(v).end(); },
                 [&](const ShowIndexesCommand& v) { Members(w, "ShowIndexesCommand")(v).end(); },
                 [&](const CreateConstraintCommand& v) {
                   Members(w, "CreateConstraintCommand")(v).end();
                 },
                 [&](const DropConstraintCommand& v) {
                   Members(w, "DropConstraintCommand")(v).end();
                 },
                 [&](const ShowConstraintsCommand& v) {
                   Members(w, "ShowConstraintsCommand")(v).end();
                 },
             },
             value.node);
}

}  // namespace debug

// The public overloads from here on only forward to render_value; the form of each type is decided
// by its put above. Callers need just the forward declarations in debug_text.hpp, not the writer.
// A new record needs a put in namespace debug as well as a declaration and a forwarding overload
// here.
std::string debug_text(const ReadingClause& value) { return debug::render_value(value); }
std::string debug_text(const ProcedureName& value) { return debug::render_value(value); }
std::string debug_text(const ProcedureInvocation& value) { return debug::render_value(value); }
std::string debug_text(const YieldItem& value) { return debug::render_value(value); }
std::string debug_text(const SortItem& value) { return debug::render_value(value); }
std::string debug_text(const ProjectionItem& value) { return debug::render_value(value); }
std::string debug_text(const ProjectionBody& value) { return debug::render_value(value); }
std::string debug_text(const With& value) { return debug::render_value(value); }
// A clause given as the root takes the same route as a nested one: its put calls defer, and the
// text is produced by expand_updating_clause.
std::string debug_text(const UpdatingClause& value) { return debug::render_value(value); }
std::string debug_text(const SetItem& value) { return debug::render_value(value); }
std::string debug_text(const Set& value) { return debug::render_value(value); }
std::string debug_text(const MergeAction& value) { return debug::render_value(value); }
std::string debug_text(const RemoveItem& value) { return debug::render_value(value); }
std::string debug_text(const Return& value) { return debug::render_value(value); }
std::string debug_text(const SinglePartQuery& value) { return debug::render_value(value); }
std::string debug_text(const QueryPart& value) { return debug::render_value(value); }
std::string debug_text(const MultiPartQuery& value) { return debug::render_value(value); }
std::string debug_text(const SingleQuery& value) { return debug::render_value(value); }
std::string debug_text(const UnionPart& value) { return debug::render_value(value); }
std::string debug_text(const RegularQuery& value) { return debug::render_value(value); }
std::string debug_text(const StandaloneProcedure& value) { return debug::render_value(value); }
std::string debug_text(const StandaloneCall& value) { return debug::render_value(value); }
std::string debug_text(const Query& value) { return debug::render_value(value); }
std::string debug_text(const NameSpec& value) { return debug::render_value(value); }
std::string debug_text(const IndexOptions& value) { return debug::render_value(value); }
std::string debug_text(const CreateIndexCommand& value) { return debug::render_value(value); }
std::string debug_text(const DropIndexCommand& value) { return debug::render_value(value); }
std::string debug_text(const ShowIndexesCommand& value) { return debug::render_value(value); }
std::string debug_text(const PropertyTypeTerm& value) { return debug::render_value(value); }
std::string debug_text(const ConstraintRequirement& value) { return debug::render_value(value); }
std::string debug_text(const CreateConstraintCommand& value) {
  return debug::render_value(value);
}
std::string debug_text(const DropConstraintCommand& value) { return debug::render_value(value); }
std::string debug_text(const ShowConstraintsCommand& value) { return debug::render_value(value); }
std::string debug_text(const ShowYield& value) { return debug::render_value(value); }
std::string debug_text(const ShowReturn& value) { return debug::render_value(value); }
std::string debug_text(const ShowPipeline& value) { return debug::render_value(value); }
std::string debug_text(const Document& value) { return debug::render_value(value); }

}  // namespace zelk::ast
