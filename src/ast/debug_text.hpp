// The fixed debug text of every syntax-tree record. The facade quotes it in
// messages about expressions it cannot take, and the plan description of a
// variable-length expansion shows a RangeLiteral in it, so the form is part of
// the contract:
//   Binary { lhs: Integer(1, Span { start: 0, end: 1 }), op: Add, rhs: ... }
// Records and variants with named fields print as `Name { field: value, ... }`,
// variants with positional members as `Name(a, b)`, members-less variants and
// enumeration values as their name; optional values as None or Some(x), lists
// as [a, b], pairs as (a, b), text in double quotes with escapes, floats in
// their shortest round-trip form. Trees of any depth print without deep
// recursion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::ast {

struct Span;
struct Variable;
struct Expr;
struct LiteralTypeExpr;
struct MapProjectionSelector;
struct Pattern;
struct PatternPart;
struct PatternElement;
struct PatternElementChain;
struct NodePattern;
struct RelationshipPattern;
struct RelationshipDetail;
struct RangeLiteral;
struct ReadingClause;
struct ProcedureName;
struct ProcedureInvocation;
struct YieldItem;
struct SortItem;
struct ProjectionItem;
struct ProjectionBody;
struct With;
struct UpdatingClause;
struct SetItem;
struct Set;
struct MergeAction;
struct RemoveItem;
struct Return;
struct SinglePartQuery;
struct QueryPart;
struct MultiPartQuery;
struct SingleQuery;
struct UnionPart;
struct RegularQuery;
struct StandaloneProcedure;
struct StandaloneCall;
struct Query;
struct NameSpec;
struct IndexOptions;
struct CreateIndexCommand;
struct DropIndexCommand;
struct ShowIndexesCommand;
struct PropertyTypeTerm;
struct ConstraintRequirement;
struct CreateConstraintCommand;
struct DropConstraintCommand;
struct ShowConstraintsCommand;
struct ShowYield;
struct ShowReturn;
struct ShowPipeline;
struct Document;

enum class BinaryOp : std::uint8_t;
enum class UnaryOp : std::uint8_t;
enum class ListPredicateKind : std::uint8_t;
enum class Direction : std::uint8_t;
enum class SortDirection : std::uint8_t;
enum class IndexKind : std::uint8_t;
enum class IndexEntity : std::uint8_t;
enum class ShowIndexFilter : std::uint8_t;
enum class ConstraintEntity : std::uint8_t;
enum class ConstraintScalarType : std::uint8_t;
enum class ConstraintCoordType : std::uint8_t;

std::string debug_text(const Span& value);
std::string debug_text(const Variable& value);
std::string debug_text(const Expr& value);
std::string debug_text(const LiteralTypeExpr& value);
std::string debug_text(const MapProjectionSelector& value);
std::string debug_text(const Pattern& value);
std::string debug_text(const PatternPart& value);
std::string debug_text(const PatternElement& value);
std::string debug_text(const PatternElementChain& value);
std::string debug_text(const NodePattern& value);
std::string debug_text(const RelationshipPattern& value);
std::string debug_text(const RelationshipDetail& value);
std::string debug_text(const RangeLiteral& value);
std::string debug_text(const ReadingClause& value);
std::string debug_text(const ProcedureName& value);
std::string debug_text(const ProcedureInvocation& value);
std::string debug_text(const YieldItem& value);
std::string debug_text(const SortItem& value);
std::string debug_text(const ProjectionItem& value);
std::string debug_text(const ProjectionBody& value);
std::string debug_text(const With& value);
std::string debug_text(const UpdatingClause& value);
std::string debug_text(const SetItem& value);
std::string debug_text(const Set& value);
std::string debug_text(const MergeAction& value);
std::string debug_text(const RemoveItem& value);
std::string debug_text(const Return& value);
std::string debug_text(const SinglePartQuery& value);
std::string debug_text(const QueryPart& value);
std::string debug_text(const MultiPartQuery& value);
std::string debug_text(const SingleQuery& value);
std::string debug_text(const UnionPart& value);
std::string debug_text(const RegularQuery& value);
std::string debug_text(const StandaloneProcedure& value);
std::string debug_text(const StandaloneCall& value);
std::string debug_text(const Query& value);
std::string debug_text(const NameSpec& value);
std::string debug_text(const IndexOptions& value);
std::string debug_text(const CreateIndexCommand& value);
std::string debug_text(const DropIndexCommand& value);
std::string debug_text(const ShowIndexesCommand& value);
std::string debug_text(const PropertyTypeTerm& value);
std::string debug_text(const ConstraintRequirement& value);
std::string debug_text(const CreateConstraintCommand& value);
std::string debug_text(const DropConstraintCommand& value);
std::string debug_text(const ShowConstraintsCommand& value);
std::string debug_text(const ShowYield& value);
std::string debug_text(const ShowReturn& value);
std::string debug_text(const ShowPipeline& value);
std::string debug_text(const Document& value);

// The names of enumeration values, as the debug text shows them ("Add",
// "StartsWith", "Undirected", ...).
std::string_view debug_name(BinaryOp value);
std::string_view debug_name(UnaryOp value);
std::string_view debug_name(ListPredicateKind value);
std::string_view debug_name(Direction value);
std::string_view debug_name(SortDirection value);
std::string_view debug_name(IndexKind value);
std::string_view debug_name(IndexEntity value);
std::string_view debug_name(ShowIndexFilter value);
std::string_view debug_name(ConstraintEntity value);
std::string_view debug_name(ConstraintScalarType value);
std::string_view debug_name(ConstraintCoordType value);

// A float in the debug form: the shortest decimal that reads back as the same
// value, with at least one digit after the point ("2.0", "-0.0"); in
// exponent form ("1e16", "1.5e-7") from 1e16 upwards and for non-zero
// magnitudes below 1e-4; "NaN", "inf" and "-inf" for the non-finite values.
std::string debug_float(double value);

}  // namespace zelk::ast
