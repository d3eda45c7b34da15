// Debug text of clauses, queries, schema commands, the SHOW pipeline and the
// document: every record and every variant, against its exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "ast/tree_builders.hpp"

namespace zelk::ast {
namespace {

using namespace zelk::ast::testing;

// Same row shape as in the expression tests. It sits in the unnamed namespace, so each test source
// has its own definition and the two cannot clash at link time.
struct Case {
  std::string kind;
  std::string actual;
  std::string expected;
};

// A mismatch does not stop the loop, so later rows are still compared, and the kind names the row
// that failed.
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.kind;
}

// RETURN x at 0..8 with its body at 7..8.
ProjectionBody body_x() {
  ProjectionBody body;
  // The item has no alias, and its span equals that of the body because it is the only item. The
  // expression inside keeps whatever span it was built with, and the printer does not adjust it to
  // lie within 7 to 8.
  body.items.push_back(ProjectionItem::Expression{X(), std::nullopt, S(7, 8)});
  body.span = S(7, 8);
  return body;
}
// Expected text for body_x(), written by hand rather than printed, so that it stays an independent
// check. The two must be changed together, since most of the larger query texts below contain this
// string.
std::string body_x_text() {
  return "ProjectionBody { distinct: false, items: [Expression { expr: " + XT() +
         ", alias: None, span: " + ST(7, 8) + " }], order_by: [], skip: None, limit: None, span: " +
         ST(7, 8) + " }";
}

// Wraps the body in a RETURN clause and then in a query. Reading and updating clauses are left
// unset and must print as empty lists.
SinglePartQuery return_x() {
  SinglePartQuery q;
  q.return_clause = Return{body_x(), S(0, 8)};
  q.span = S(0, 8);
  return q;
}
// Contains body_x_text(), just as return_x() contains body_x(). The clause shows up inside
// Some(...) because return_clause is optional in a single-part query.
std::string return_x_text() {
  return "SinglePartQuery { reading_clauses: [], updating_clauses: [], return_clause: Some(Return { "
         "body: " +
         body_x_text() + ", span: " + ST(0, 8) + " }), span: " + ST(0, 8) + " }";
}

// The single-part query becomes the first member of a regular query, and the empty braces are its
// list of unions.
RegularQuery regular_x() { return RegularQuery{return_x(), {}, S(0, 8)}; }
// The text gains a SinglePart(...) layer that the initializer above does not spell out. The first
// member may hold either a single-part or a multi-part query, and the printer names the one it
// holds.
std::string regular_x_text() {
  return "RegularQuery { first: SinglePart(" + return_x_text() + "), unions: [], span: " + ST(0, 8) +
         " }";
}

// Small records come first and are then reused inside larger ones, with their expected texts
// nested the same way. A fault in YieldItem, for example, shows up in its own row as well as in
// the InQueryCall row.
TEST(StatementDebugText, ReadingClausesAndProjections) {
  const std::string x = XT();
  // The dotted name is stored as separate parts, yet its span covers the whole of db.labels: nine
  // bytes, from 5 to 14, after "CALL ".
  ProcedureName name{{"db", "labels"}, S(5, 14)};
  const std::string name_text = "ProcedureName { parts: [\"db\", \"labels\"], span: " + ST(5, 14) + " }";
  ProcedureInvocation call{name, {X()}, S(5, 17)};
  const std::string call_text =
      "ProcedureInvocation { name: " + name_text + ", args: [" + x + "], span: " + ST(5, 17) + " }";
  // With AS, the variable holds the new name and field holds the original column, so label AS l
  // gives variable l and field "label". The order of the initializers follows the record, not the
  // source text.
  YieldItem renamed{V("l", 30, 31), "label", S(24, 31)};
  const std::string renamed_text =
      "YieldItem { variable: " + VT("l", 30, 31) + ", field: Some(\"label\"), span: " + ST(24, 31) + " }";
  // Without AS, the column name itself becomes the variable and field stays empty. Code that wants
  // the original column has to fall back to the variable when field is None.
  YieldItem bare{V("label", 24, 29), std::nullopt, S(24, 29)};

  // Fills every field of a projection body, the counterpart of body_x(), which leaves most of them
  // unset. Between the two, both states of skip, limit and distinct are printed.
  ProjectionBody full;
  full.distinct = true;
  // A star and an ordinary expression share one list, and the text must keep them in the order
  // they were added.
  full.items.push_back(ProjectionItem::Star{S(16, 17)});
  full.items.push_back(ProjectionItem::Expression{X(), V("y", 22, 23), S(19, 23)});
  full.order_by.push_back(SortItem{X(), SortDirection::Desc, S(33, 39)});
  // Skip and limit get different values, 1 and 2, so that exchanging the two fields would change
  // the text.
  full.skip = I(1, 45, 46);
  full.limit = I(2, 53, 54);
  full.span = S(7, 54);

  // The reading clauses print straight under their variant name, as in Match { ... }, with no
  // ReadingClause layer around them. The leading true given to Match is its optional flag.
  // CallSubquery holds a complete regular query, so its row also checks that the printer descends
  // from a clause back into a query.
  std::vector<Case> cases = {
      {"ProcedureName", debug_text(name), name_text},
      {"ProcedureInvocation", debug_text(call), call_text},
      {"YieldItem with AS", debug_text(renamed), renamed_text},
      {"YieldItem bare", debug_text(bare),
       "YieldItem { variable: " + VT("label", 24, 29) + ", field: None, span: " + ST(24, 29) + " }"},
      {"SortItem", debug_text(SortItem{X(), SortDirection::Asc, S(0, 5)}),
       "SortItem { expr: " + x + ", direction: Asc, span: " + ST(0, 5) + " }"},
      {"ProjectionItem Star", debug_text(ProjectionItem{ProjectionItem::Star{S(7, 8)}}),
       "Star { span: " + ST(7, 8) + " }"},
      {"ProjectionBody", debug_text(full),
       "ProjectionBody { distinct: true, items: [Star { span: " + ST(16, 17) + " }, Expression { expr: " +
           x + ", alias: Some(" + VT("y", 22, 23) + "), span: " + ST(19, 23) +
           " }], order_by: [SortItem { expr: " + x + ", direction: Desc, span: " + ST(33, 39) +
           " }], skip: Some(" + IT(1, 45, 46) + "), limit: Some(" + IT(2, 53, 54) + "), span: " +
           ST(7, 54) + " }"},
      {"With", debug_text(With{body_x(), X(), S(0, 20)}),
       "With { body: " + body_x_text() + ", where_: Some(" + x + "), span: " + ST(0, 20) + " }"},
      {"Match", debug_text(ReadingClause{ReadingClause::Match{true, P(), X(), S(0, 25)}}),
       "Match { optional: true, pattern: " + PT() + ", where_: Some(" + x + "), span: " + ST(0, 25) +
           " }"},
      {"Unwind", debug_text(ReadingClause{ReadingClause::Unwind{X(), V("i", 12, 13), S(0, 14)}}),
       "Unwind { expr: " + x + ", variable: " + VT("i", 12, 13) + ", span: " + ST(0, 14) + " }"},
      {"InQueryCall",
       debug_text(ReadingClause{ReadingClause::InQueryCall{call, {renamed}, std::nullopt, S(0, 31)}}),
       "InQueryCall { procedure: " + call_text + ", yield_items: [" + renamed_text +
           "], where_: None, span: " + ST(0, 31) + " }"},
      {"CallSubquery", debug_text(ReadingClause{ReadingClause::CallSubquery{regular_x(), S(0, 20)}}),
       "CallSubquery { query: " + regular_x_text() + ", span: " + ST(0, 20) + " }"},
  };
  expect_all(cases);
}

TEST(StatementDebugText, UpdatingClauses) {
  const std::string x = XT();
  const std::string one = IT(1, 0, 1);
  // The assignment target is an ordinary property expression. It is reused for the RemoveItem row,
  // where one Property record encloses another: the outer is the item to remove, and the inner is
  // the expression with its key.
  Expr target = Expr::Property{X(), "a", S(0, 3)};
  const std::string target_text = "Property { expr: " + x + ", key: \"a\", span: " + ST(0, 3) + " }";
  // This one Set is printed in three ways: alone, inside a MergeAction and as an updating clause.
  // As a clause it reads Set(Set { ... }), because that alternative holds the separate Set record,
  // whereas Create and Delete carry their own fields and print only one layer.
  Set set{{SetItem::SetProperty{target, I(1, 0, 1), S(0, 7)}}, S(0, 11)};
  const std::string set_text = "Set { items: [SetProperty { target: " + target_text + ", value: " +
                               one + ", span: " + ST(0, 7) + " }], span: " + ST(0, 11) + " }";
  // An unnamed part prints binding: None but still prints its element directly, since the element
  // is required.
  PatternPart part{std::nullopt, E(), S(0, 3)};
  const std::string part_text = "PatternPart { binding: None, element: " + ET() + ", span: " + ST(0, 3) + " }";

  // Kept as a variable because it is used twice, as a clause in its own row and as the body of
  // Foreach, where updating clauses nest inside another updating clause.
  UpdatingClause create = UpdatingClause::Create{P(), S(0, 10)};
  const std::string create_text = "Create { pattern: " + PT() + ", span: " + ST(0, 10) + " }";

  // The SetLabels row lists A twice, because repeated labels have to survive in source order.
  // Several records begin with a bare flag that only the text explains: on_match for MergeAction
  // and detach for Delete. Merge uses an action with on_match false and the separate MergeAction
  // row uses true, so both values are printed.
  std::vector<Case> cases = {
      {"SetVariable", debug_text(SetItem{SetItem::SetVariable{V("n", 4, 5), X(), S(4, 9)}}),
       "SetVariable { variable: " + VT("n", 4, 5) + ", value: " + x + ", span: " + ST(4, 9) + " }"},
      {"MutateVariable", debug_text(SetItem{SetItem::MutateVariable{V("n", 4, 5), X(), S(4, 10)}}),
       "MutateVariable { variable: " + VT("n", 4, 5) + ", value: " + x + ", span: " + ST(4, 10) + " }"},
      {"SetLabels", debug_text(SetItem{SetItem::SetLabels{V("n", 4, 5), {"A", "B", "A"}, S(4, 11)}}),
       "SetLabels { variable: " + VT("n", 4, 5) + ", labels: [\"A\", \"B\", \"A\"], span: " + ST(4, 11) +
           " }"},
      {"Set", debug_text(set), set_text},
      {"MergeAction", debug_text(MergeAction{true, set, S(10, 25)}),
       "MergeAction { on_match: true, set: " + set_text + ", span: " + ST(10, 25) + " }"},
      {"RemoveItem Labels", debug_text(RemoveItem{RemoveItem::Labels{V("n", 7, 8), {"X"}, S(7, 10)}}),
       "Labels { variable: " + VT("n", 7, 8) + ", labels: [\"X\"], span: " + ST(7, 10) + " }"},
      {"RemoveItem Property", debug_text(RemoveItem{RemoveItem::Property{target, S(7, 10)}}),
       "Property { expr: " + target_text + ", span: " + ST(7, 10) + " }"},
      {"Create", debug_text(create), create_text},
      {"Merge",
       debug_text(UpdatingClause{UpdatingClause::Merge{part, {MergeAction{false, set, S(10, 25)}}, S(0, 25)}}),
       "Merge { pattern_part: " + part_text + ", actions: [MergeAction { on_match: false, set: " +
           set_text + ", span: " + ST(10, 25) + " }], span: " + ST(0, 25) + " }"},
      {"Delete", debug_text(UpdatingClause{UpdatingClause::Delete{true, {X(), X()}, S(0, 17)}}),
       "Delete { detach: true, expressions: [" + x + ", " + x + "], span: " + ST(0, 17) + " }"},
      {"Set clause", debug_text(UpdatingClause{set}), "Set(" + set_text + ")"},
      {"Remove",
       debug_text(UpdatingClause{UpdatingClause::Remove{{RemoveItem::Property{X(), S(7, 8)}}, S(0, 8)}}),
       "Remove { items: [Property { expr: " + x + ", span: " + ST(7, 8) + " }], span: " + ST(0, 8) + " }"},
      {"Foreach",
       debug_text(UpdatingClause{UpdatingClause::Foreach{V("y", 9, 10), X(), {create}, S(0, 40)}}),
       "Foreach { variable: " + VT("y", 9, 10) + ", list: " + x + ", body: [" + create_text +
           "], span: " + ST(0, 40) + " }"},
  };
  expect_all(cases);
}

TEST(StatementDebugText, Queries) {
  // A query part ends in a With, which is required and so prints without Some. Its own filter is
  // optional and prints where_: None. The two empty braces in front are the reading and updating
  // clauses.
  QueryPart part{{}, {}, With{body_x(), std::nullopt, S(0, 6)}, S(0, 7)};
  const std::string part_text = "QueryPart { reading_clauses: [], updating_clauses: [], with: With { body: " +
                                body_x_text() + ", where_: None, span: " + ST(0, 6) + " }, span: " +
                                ST(0, 7) + " }";
  // The tail always is a single-part query, so it prints as SinglePartQuery { ... } directly.
  // Where either kind of query is allowed, as in RegularQuery and UnionPart, a SinglePart(...) or
  // MultiPart(...) layer is added to say which one it is.
  MultiPartQuery multi{{part}, return_x(), S(0, 20)};
  const std::string multi_text = "MultiPartQuery { query_parts: [" + part_text + "], tail: " +
                                 return_x_text() + ", span: " + ST(0, 20) + " }";
  // The flag means UNION ALL. The first query is not part of this record: it sits in the first
  // field of RegularQuery, and each union part holds only the query that follows the keyword.
  UnionPart union_part{true, return_x(), S(9, 27)};
  const std::string union_text =
      "UnionPart { all: true, query: SinglePart(" + return_x_text() + "), span: " + ST(9, 27) + " }";
  // Combines a multi-part first query with a single-part union, so both wrapper names appear in
  // the same text.
  RegularQuery with_union{multi, {union_part}, S(0, 27)};

  ProcedureName name{{"db", "labels"}, S(5, 14)};
  const std::string name_text = "ProcedureName { parts: [\"db\", \"labels\"], span: " + ST(5, 14) + " }";
  // CALL db.labels YIELD * takes 22 bytes, which gives the span of 0 to 22. The star is a flag of
  // its own, so an empty item list with yield_star true is not the same as a call without YIELD.
  StandaloneCall bare_call{name, {}, true, S(0, 22)};
  // Empty parentheses make a difference: db.labels() is an Invocation with no arguments and spans
  // 5 to 16, two bytes more than the bare Name above. The printed text has to keep the two apart.
  StandaloneCall invocation_call{ProcedureInvocation{name, {}, S(5, 16)}, {}, false, S(0, 16)};

  // The last rows go through the outer variants. Each level adds the name of the alternative it
  // holds, so a document with a regular query prints as Query(Regular(RegularQuery { ... })), the
  // final name being that of the record itself.
  std::vector<Case> cases = {
      {"Return", debug_text(Return{body_x(), S(0, 8)}),
       "Return { body: " + body_x_text() + ", span: " + ST(0, 8) + " }"},
      {"SinglePartQuery", debug_text(return_x()), return_x_text()},
      {"QueryPart", debug_text(part), part_text},
      {"MultiPartQuery", debug_text(multi), multi_text},
      {"SingleQuery MultiPart", debug_text(SingleQuery{multi}), "MultiPart(" + multi_text + ")"},
      {"UnionPart", debug_text(union_part), union_text},
      {"RegularQuery", debug_text(with_union),
       "RegularQuery { first: MultiPart(" + multi_text + "), unions: [" + union_text + "], span: " +
           ST(0, 27) + " }"},
      {"StandaloneProcedure Name", debug_text(StandaloneProcedure{name}), "Name(" + name_text + ")"},
      {"StandaloneCall", debug_text(bare_call),
       "StandaloneCall { procedure: Name(" + name_text + "), yield_items: [], yield_star: true, span: " +
           ST(0, 22) + " }"},
      {"Query StandaloneCall", debug_text(Query{invocation_call}),
       "StandaloneCall(StandaloneCall { procedure: Invocation(ProcedureInvocation { name: " + name_text +
           ", args: [], span: " + ST(5, 16) + " }), yield_items: [], yield_star: false, span: " +
           ST(0, 16) + " })"},
      {"Document Query Regular", debug_text(Document{Query{regular_x()}}),
       "Query(Regular(" + regular_x_text() + "))"},
  };
  expect_all(cases);
}

// The large records are filled in field by field and matched with handwritten text, while small
// variants are built directly in the table. The closing rows put each schema command into a
// Document to check the outer layer.
TEST(StatementDebugText, SchemaCommandsAndShowPipeline) {
  const std::string x = XT();
  CreateIndexCommand create;
  // The name of an index is optional and prints inside Some(...). The names in the drop commands
  // and in CreateConstraintCommand are required and print bare. A Parameter prints its name
  // without any marker such as a dollar sign.
  create.name = NameSpec::Parameter{"ix"};
  create.kind = IndexKind::Fulltext;
  create.if_not_exists = true;
  create.entity = IndexEntity::Node;
  create.variable = "d";
  // The first label has a field of its own, and further labels go into extra_labels. It is
  // optional here and prints Some("Doc"), unlike the field of the same name in
  // CreateConstraintCommand, which is a plain string.
  create.label_or_type = "Doc";
  create.extra_labels = {"Note"};
  // The repeated property is deliberate input for the printer: both entries must appear, in order.
  create.properties = {"title", "title"};
  // An option key that contains a dot is one string and is not split into parts the way a
  // procedure name is. The value is a full expression, so it prints with its own span.
  create.options = IndexOptions{{{"vector.dimensions", I(3, 90, 91)}}, S(60, 92)};
  create.span = S(0, 92);
  const std::string create_text =
      "CreateIndexCommand { name: Some(Parameter(\"ix\")), kind: Fulltext, if_not_exists: true, entity: "
      "Node, variable: \"d\", label_or_type: Some(\"Doc\"), extra_labels: [\"Note\"], properties: "
      "[\"title\", \"title\"], options: Some(IndexOptions { entries: [(\"vector.dimensions\", " +
      IT(3, 90, 91) + ")], span: " + ST(60, 92) + " }), span: " + ST(0, 92) + " }";

  // Skip is set and limit is not, while the ShowReturn below does the opposite. Each record
  // therefore shows one of the pair as Some and the other as None, and a mix-up of the two fields
  // would be visible in both.
  ShowYield yield;
  yield.items.push_back(YieldItem{V("n", 11, 12), "name", S(6, 12)});
  yield.order_by.push_back(SortItem{X(), SortDirection::Asc, S(22, 23)});
  yield.skip = I(1, 29, 30);
  yield.span = S(0, 30);
  const std::string yield_text =
      "ShowYield { items: [YieldItem { variable: " + VT("n", 11, 12) + ", field: Some(\"name\"), span: " +
      ST(6, 12) + " }], star: false, order_by: [SortItem { expr: " + x + ", direction: Asc, span: " +
      ST(22, 23) + " }], skip: Some(" + IT(1, 29, 30) + "), limit: None, span: " + ST(0, 30) + " }";
  ShowReturn ret;
  // ShowReturn takes the same projection items as RETURN, so a star is an item in the list. In
  // ShowYield a star is a separate flag, printed here as star: false.
  ret.items.push_back(ProjectionItem::Star{S(45, 46)});
  ret.limit = I(3, 53, 54);
  ret.span = S(38, 54);
  const std::string ret_text = "ShowReturn { items: [Star { span: " + ST(45, 46) +
                               " }], order_by: [], skip: None, limit: Some(" + IT(3, 53, 54) +
                               "), span: " + ST(38, 54) + " }";
  // A pipeline must have its yield, which prints without Some, while the filter and the return are
  // optional. The field names appear in the text with their trailing underscores.
  ShowPipeline pipeline{yield, X(), ret, S(0, 54)};
  const std::string pipeline_text = "ShowPipeline { yield_: " + yield_text + ", where_: Some(" + x +
                                    "), return_: Some(" + ret_text + "), span: " + ST(0, 54) + " }";

  // The flag belongs to the list and says that its elements may not be null. Type terms carry no
  // span, so nothing follows the flag in the text.
  PropertyTypeTerm list_of_float =
      PropertyTypeTerm::List{PropertyTypeTerm::Scalar{ConstraintScalarType::Float}, true};
  // The coordinate is an enumerator here and prints as bare Int64. The vector of a LiteralTypeExpr
  // stores a string instead and prints it in quotes.
  PropertyTypeTerm vector = PropertyTypeTerm::Vector{ConstraintCoordType::Int64, 128};
  // if_not_exists is left alone and must print false, which together with the index command above
  // covers both values of that field name.
  CreateConstraintCommand constraint;
  constraint.name = NameSpec::Name{"c"};
  constraint.entity = ConstraintEntity::Relationship;
  constraint.variable = "r";
  constraint.label_or_type = "KNOWS";
  constraint.properties = {"a", "b"};
  // A requirement without data prints as its bare name. PropertyType is the one that carries a
  // payload, a list of type terms, and so prints brackets inside its parentheses.
  constraint.requirement = ConstraintRequirement::RelationshipKey{};
  constraint.span = S(0, 70);

  // The row for a default CreateIndexCommand fixes the starting values: kind Range, entity Node,
  // an empty variable and no name. In the Document rows the command name appears twice, once for
  // the alternative and once for the record. The Document row for the constraint prints that
  // record on both sides, so it checks only the wrapper, and the CreateConstraintCommand row
  // checks the contents.
  std::vector<Case> cases = {
      {"NameSpec Name", debug_text(NameSpec{NameSpec::Name{"idx"}}), "Name(\"idx\")"},
      {"IndexOptions empty", debug_text(IndexOptions{{}, S(1, 2)}),
       "IndexOptions { entries: [], span: " + ST(1, 2) + " }"},
      {"CreateIndexCommand", debug_text(create), create_text},
      {"CreateIndexCommand defaults", debug_text(CreateIndexCommand{}),
       "CreateIndexCommand { name: None, kind: Range, if_not_exists: false, entity: Node, variable: \"\", "
       "label_or_type: None, extra_labels: [], properties: [], options: None, span: " +
           ST(0, 0) + " }"},
      {"DropIndexCommand", debug_text(DropIndexCommand{NameSpec::Name{"idx"}, true, S(0, 24)}),
       "DropIndexCommand { name: Name(\"idx\"), if_exists: true, span: " + ST(0, 24) + " }"},
      {"ShowIndexesCommand", debug_text(ShowIndexesCommand{ShowIndexFilter::Vector, std::nullopt, S(0, 19)}),
       "ShowIndexesCommand { filter: Some(Vector), pipeline: None, span: " + ST(0, 19) + " }"},
      {"ShowYield", debug_text(yield), yield_text},
      {"ShowReturn", debug_text(ret), ret_text},
      {"ShowPipeline", debug_text(pipeline), pipeline_text},
      {"PropertyTypeTerm Scalar", debug_text(PropertyTypeTerm{PropertyTypeTerm::Scalar{ConstraintScalarType::ZonedDateTime}}),
       "Scalar(ZonedDateTime)"},
      {"PropertyTypeTerm List", debug_text(list_of_float), "List { inner: Scalar(Float), not_null: true }"},
      {"PropertyTypeTerm Vector", debug_text(vector), "Vector { coordinate: Int64, dimension: 128 }"},
      {"ConstraintRequirement Unique", debug_text(ConstraintRequirement{ConstraintRequirement::Unique{}}),
       "Unique"},
      {"ConstraintRequirement NotNull", debug_text(ConstraintRequirement{ConstraintRequirement::NotNull{}}),
       "NotNull"},
      {"ConstraintRequirement NodeKey", debug_text(ConstraintRequirement{ConstraintRequirement::NodeKey{}}),
       "NodeKey"},
      {"ConstraintRequirement PropertyType",
       debug_text(ConstraintRequirement{ConstraintRequirement::PropertyType{{list_of_float, vector}}}),
       "PropertyType([List { inner: Scalar(Float), not_null: true }, Vector { coordinate: Int64, "
       "dimension: 128 }])"},
      {"CreateConstraintCommand", debug_text(constraint),
       "CreateConstraintCommand { name: Name(\"c\"), if_not_exists: false, entity: Relationship, "
       "variable: \"r\", label_or_type: \"KNOWS\", properties: [\"a\", \"b\"], requirement: "
       "RelationshipKey, span: " +
           ST(0, 70) + " }"},
      {"DropConstraintCommand", debug_text(DropConstraintCommand{NameSpec::Parameter{"c"}, false, S(0, 19)}),
       "DropConstraintCommand { name: Parameter(\"c\"), if_exists: false, span: " + ST(0, 19) + " }"},
      {"ShowConstraintsCommand", debug_text(ShowConstraintsCommand{pipeline, S(0, 70)}),
       "ShowConstraintsCommand { pipeline: Some(" + pipeline_text + "), span: " + ST(0, 70) + " }"},
      {"Document CreateIndexCommand", debug_text(Document{create}), "CreateIndexCommand(" + create_text + ")"},
      {"Document DropIndexCommand", debug_text(Document{DropIndexCommand{NameSpec::Name{"i"}, false, S(0, 12)}}),
       "DropIndexCommand(DropIndexCommand { name: Name(\"i\"), if_exists: false, span: " + ST(0, 12) + " })"},
      {"Document ShowIndexesCommand", debug_text(Document{ShowIndexesCommand{std::nullopt, std::nullopt, S(0, 12)}}),
       "ShowIndexesCommand(ShowIndexesCommand { filter: None, pipeline: None, span: " + ST(0, 12) + " })"},
      {"Document CreateConstraintCommand", debug_text(Document{constraint}),
       "CreateConstraintCommand(" + debug_text(constraint) + ")"},
      {"Document DropConstraintCommand", debug_text(Document{DropConstraintCommand{NameSpec::Name{"c"}, true, S(0, 5)}}),
       "DropConstraintCommand(DropConstraintCommand { name: Name(\"c\"), if_exists: true, span: " + ST(0, 5) + " })"},
      {"Document ShowConstraintsCommand", debug_text(Document{ShowConstraintsCommand{std::nullopt, S(0, 16)}}),
       "ShowConstraintsCommand(ShowConstraintsCommand { pipeline: None, span: " + ST(0, 16) + " })"},
  };
  expect_all(cases);
}

// Every array lists names in enumerator order, so the index used in each cast checks the number
// along with the name. Reordering any of these enumerations breaks this test even when all names
// stay correct.
TEST(StatementDebugText, EnumerationNamesAndNumbering) {
  const char* kinds[] = {"Range", "Text", "Point", "Lookup", "Vector", "Fulltext"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(debug_name(static_cast<IndexKind>(i)), kinds[i]);
  // These values do not line up with IndexKind. All takes 0, and the last two names trade places:
  // Vector is 4 and Fulltext 5 as kinds, but Fulltext is 5 and Vector 6 as filters. Adding one to
  // a kind would turn Vector into Fulltext, so conversion between the two has to go by name.
  const char* filters[] = {"All", "Range", "Text", "Point", "Lookup", "Fulltext", "Vector"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(debug_name(static_cast<ShowIndexFilter>(i)), filters[i]);
  const char* scalars[] = {"Boolean",       "String",        "Integer",  "Float", "Date",
                           "LocalTime",     "ZonedTime",     "LocalDateTime", "ZonedDateTime",
                           "Duration",      "Point",         "Map",      "Any"};
  // The bound is a literal that has to match the 13 names above. Too high a value would read past
  // the array, and too low a value would leave the last names unchecked.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(debug_name(static_cast<ConstraintScalarType>(i)), scalars[i]);
  const char* coords[] = {"Int8", "Int16", "Int32", "Int64", "Float32", "Float64"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(debug_name(static_cast<ConstraintCoordType>(i)), coords[i]);
  // These enumerators complete the pairs whose other halves, Node for indexes, Relationship for
  // constraints and Asc for sorting, are already printed in the texts above.
  EXPECT_EQ(debug_name(IndexEntity::Relationship), "Relationship");
  EXPECT_EQ(debug_name(ConstraintEntity::Node), "Node");
  EXPECT_EQ(debug_name(SortDirection::Desc), "Desc");
}

TEST(ParseErrorText, DisplayAndDebug) {
  // The message contains quotes so that the two renderings differ in more than their layout.
  ParseError error{"expected \"x\"", S(3, 9)};
  // The display form shows the message as it is, with the span shortened to start..end.
  EXPECT_EQ(error.display(), "parse error at 3..9: expected \"x\"");
  // The debug form escapes the quotes like any string in a tree and writes the span as a full
  // record. It opens with Message, not with the name of the C++ type.
  EXPECT_EQ(error.debug(), "Message { message: \"expected \\\"x\\\"\", span: Span { start: 3, end: 9 } }");
}

}  // namespace
}  // namespace zelk::ast
