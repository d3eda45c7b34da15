// Debug text of values, enumerations, expressions and patterns, and the
// render loop shared with debug_text_statement.cpp.
#include "ast/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "ast/debug_writer.hpp"
#include "ast/document.hpp"
#include "util/debug_text.hpp"

namespace zelk::ast {

// Picks plain or scientific notation by magnitude and relies on the shortest digits std::to_chars
// gives, so the text reads back as the same double. 3.0 gives "3.0", 1e16 gives "1e16" and 1.5e-7
// gives "1.5e-7".
std::string debug_float(double value) {
  // NaN is taken out first because every comparison with it is false, so it would otherwise fall
  // through to the scientific branch. Its sign is not shown.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  const double magnitude = std::fabs(value);
  // Zero needs its own test, as it lies below 1e-4. The upper bound also keeps the fixed form
  // short enough for buf: 1e300 written out in full would need 301 digits.
  if (value == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, end);
    // to_chars writes a whole number without a point, so 3.0 arrives as "3" and would look like an
    // integer. Negative zero keeps its sign and becomes "-0.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // Shortest scientific form, "1.5e-07"; the exponent is written without a
  // plus sign and without leading zeros.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // A finite number in scientific format has an exponent, so the 'e' is found. The digits before
  // it are copied unchanged, and no ".0" is added: the exponent already marks the text as a float.
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e));
  std::string_view exponent = text.substr(e + 1);
  out += 'e';
  // For "1.5e-07" the minus is copied and "07" is left; for "1e+16" the plus is dropped and "16"
  // is left. The zeros are stripped after this, since they stand behind the sign.
  if (!exponent.empty() && exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (!exponent.empty() && exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  // Stripping stops at the last digit, so the exponent can never end up empty.
  out += exponent;
  return out;
}

// The names are string literals, so the returned view stays valid for the whole run. The switch
// has no default, which lets a compiler warn when an enumerator is added without a name; the "?"
// after it answers only for a value that is no listed enumerator. The other debug_name overloads
// work the same way.
std::string_view debug_name(BinaryOp value) {
  switch (value) {
    case BinaryOp::Or: return "Or";
    case BinaryOp::Xor: return "Xor";
    case BinaryOp::And: return "And";
    case BinaryOp::Eq: return "Eq";
    case BinaryOp::Ne: return "Ne";
    case BinaryOp::Lt: return "Lt";
    case BinaryOp::Gt: return "Gt";
    case BinaryOp::Le: return "Le";
    case BinaryOp::Ge: return "Ge";
    case BinaryOp::Add: return "Add";
    case BinaryOp::Sub: return "Sub";
    case BinaryOp::Mul: return "Mul";
    case BinaryOp::Div: return "Div";
    case BinaryOp::Mod: return "Mod";
    case BinaryOp::Pow: return "Pow";
    case BinaryOp::In: return "In";
    case BinaryOp::StartsWith: return "StartsWith";
    case BinaryOp::EndsWith: return "EndsWith";
    case BinaryOp::Contains: return "Contains";
    // The null tests are operators of this enumeration and not of UnaryOp, so they are named here.
    case BinaryOp::IsNull: return "IsNull";
    case BinaryOp::IsNotNull: return "IsNotNull";
    case BinaryOp::RegexMatch: return "RegexMatch";
  }
  return "?";
}

std::string_view debug_name(UnaryOp value) {
  switch (value) {
    case UnaryOp::Not: return "Not";
    case UnaryOp::Pos: return "Pos";
    case UnaryOp::Neg: return "Neg";
  }
  return "?";
}

std::string_view debug_name(ListPredicateKind value) {
  switch (value) {
    case ListPredicateKind::Any: return "Any";
    case ListPredicateKind::All: return "All";
    case ListPredicateKind::None: return "None";
    case ListPredicateKind::Single: return "Single";
  }
  return "?";
}

// A direction is named on its own and not drawn as an arrow.
std::string_view debug_name(Direction value) {
  switch (value) {
    case Direction::Left: return "Left";
    case Direction::Right: return "Right";
    case Direction::Undirected: return "Undirected";
  }
  return "?";
}

std::string_view debug_name(SortDirection value) {
  switch (value) {
    case SortDirection::Asc: return "Asc";
    case SortDirection::Desc: return "Desc";
  }
  return "?";
}

std::string_view debug_name(IndexKind value) {
  switch (value) {
    case IndexKind::Range: return "Range";
    case IndexKind::Text: return "Text";
    case IndexKind::Point: return "Point";
    case IndexKind::Lookup: return "Lookup";
    case IndexKind::Vector: return "Vector";
    case IndexKind::Fulltext: return "Fulltext";
  }
  return "?";
}

std::string_view debug_name(IndexEntity value) {
  switch (value) {
    case IndexEntity::Node: return "Node";
    case IndexEntity::Relationship: return "Relationship";
  }
  return "?";
}

// A separate enumeration from IndexKind: it has the same six kinds, and All besides. A new index
// kind needs a name in both functions.
std::string_view debug_name(ShowIndexFilter value) {
  switch (value) {
    case ShowIndexFilter::All: return "All";
    case ShowIndexFilter::Range: return "Range";
    case ShowIndexFilter::Text: return "Text";
    case ShowIndexFilter::Point: return "Point";
    case ShowIndexFilter::Lookup: return "Lookup";
    case ShowIndexFilter::Fulltext: return "Fulltext";
    case ShowIndexFilter::Vector: return "Vector";
  }
  return "?";
}

std::string_view debug_name(ConstraintEntity value) {
  switch (value) {
    case ConstraintEntity::Node: return "Node";
    case ConstraintEntity::Relationship: return "Relationship";
  }
  return "?";
}

// Names the enumerators, not the type keywords of a statement: a zoned time shows as "ZonedTime".
std::string_view debug_name(ConstraintScalarType value) {
  switch (value) {
    case ConstraintScalarType::Boolean: return "Boolean";
    case ConstraintScalarType::String: return "String";
    case ConstraintScalarType::Integer: return "Integer";
    case ConstraintScalarType::Float: return "Float";
    case ConstraintScalarType::Date: return "Date";
    case ConstraintScalarType::LocalTime: return "LocalTime";
    case ConstraintScalarType::ZonedTime: return "ZonedTime";
    case ConstraintScalarType::LocalDateTime: return "LocalDateTime";
    case ConstraintScalarType::ZonedDateTime: return "ZonedDateTime";
    case ConstraintScalarType::Duration: return "Duration";
    case ConstraintScalarType::Point: return "Point";
    case ConstraintScalarType::Map: return "Map";
    case ConstraintScalarType::Any: return "Any";
  }
  return "?";
}

std::string_view debug_name(ConstraintCoordType value) {
  switch (value) {
    case ConstraintCoordType::Int8: return "Int8";
    case ConstraintCoordType::Int16: return "Int16";
    case ConstraintCoordType::Int32: return "Int32";
    case ConstraintCoordType::Int64: return "Int64";
    case ConstraintCoordType::Float32: return "Float32";
    case ConstraintCoordType::Float64: return "Float64";
  }
  return "?";
}

namespace debug {

// Writes a tree with a stack of its own instead of recursion, so a deeply nested expression uses
// heap memory and not the calling thread's stack. A segment is either finished text or a node with
// the function that expands it. Nodes are held by bare address, so the tree must stay alive and
// unchanged until this returns.
std::string render(const void* node, ExpandFn expand) {
  std::string out;
  std::vector<Segment> stack;
  std::vector<Segment> segments;
  stack.push_back(Segment{{}, node, expand});
  while (!stack.empty()) {
    Segment top = std::move(stack.back());
    stack.pop_back();
    // No expand function marks a segment of finished text, which is ready to be appended.
    if (top.expand == nullptr) {
      out += top.text;
      continue;
    }
    // The vector is reused from node to node to save allocations. It has to be emptied, because
    // after the loop below it still holds the moved-from segments of the previous node.
    segments.clear();
    Writer writer(out, segments);
    top.expand(writer, top.node);
    writer.flush();
    // Pushed last to first so that the first is popped first. With the pieces A, lhs, B the stack
    // takes B, lhs, A; when lhs is expanded, its own pieces land above B and are all written
    // before it.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

// ---- values ----

void put(Writer& w, const std::string& value) { w.text(util::debug_quote(value)); }
// Among the overloads here a bare string literal would choose this one, since a pointer turns into
// bool more readily than into std::string. Fixed text therefore goes through w.text.
void put(Writer& w, bool value) { w.text(value ? "true" : "false"); }
void put(Writer& w, std::uint64_t value) { w.text(std::to_string(value)); }
void put(Writer& w, std::int64_t value) { w.text(std::to_string(value)); }
void put(Writer& w, std::uint32_t value) { w.text(std::to_string(value)); }
// Goes through debug_float so that the float 1.0 and the integer 1 give different text.
void put(Writer& w, double value) { w.text(debug_float(value)); }

// Written out piece by piece, with nothing deferred. A span of 7 to 19 gives "Span { start: 7,
// end: 19 }".
void put(Writer& w, const Span& value) {
  w.text("Span { start: ");
  w.text(std::to_string(value.start));
  w.text(", end: ");
  w.text(std::to_string(value.end));
  w.text(" }");
}

// The name is a std::string and so comes out quoted, unlike the enumerator names below, which are
// written bare.
void put(Writer& w, const Variable& value) {
  Fields(w, "Variable")("name", value.name)("span", value.span).end();
}

void put(Writer& w, BinaryOp value) { w.text(debug_name(value)); }
void put(Writer& w, UnaryOp value) { w.text(debug_name(value)); }
void put(Writer& w, ListPredicateKind value) { w.text(debug_name(value)); }
void put(Writer& w, Direction value) { w.text(debug_name(value)); }
void put(Writer& w, SortDirection value) { w.text(debug_name(value)); }
void put(Writer& w, IndexKind value) { w.text(debug_name(value)); }
void put(Writer& w, IndexEntity value) { w.text(debug_name(value)); }
void put(Writer& w, ShowIndexFilter value) { w.text(debug_name(value)); }
void put(Writer& w, ConstraintEntity value) { w.text(debug_name(value)); }
void put(Writer& w, ConstraintScalarType value) { w.text(debug_name(value)); }
void put(Writer& w, ConstraintCoordType value) { w.text(debug_name(value)); }

// ---- expressions ----

namespace {

// One item of a constant list, as the literal it was written as (without
// its span, which the list no longer keeps).
void put_constant(Writer& w, const ConstantList::Item& item) {
  // There is one handler for each alternative of Item, and the exact match wins, so a bool is not
  // taken for an integer. The text is copied into a std::string because a string_view does not
  // convert to one by itself.
  std::visit(Overload{
                 [&](std::monostate) { w.text("Null"); },
                 [&](bool v) { Members(w, "Bool")(v).end(); },
                 [&](std::int64_t v) { Members(w, "Integer")(v).end(); },
                 [&](double v) { Members(w, "Float")(v).end(); },
                 [&](std::string_view v) { Members(w, "String")(std::string(v)).end(); },
             },
             item);
}

// Writes one expression node. Its sub-expressions go through put(Expr), which only queues them, so
// nesting does not deepen the call stack. The cast is valid only because put(Expr) pairs this
// function with the address of an Expr.
void expand_expr(Writer& w, const void* node) {
  const Expr& e = *static_cast<const Expr*>(node);
  std::visit(
      Overload{
          [&](const Expr::Variable& v) { Members(w, "Variable")(v.variable).end(); },
          [&](const Expr::Integer& v) { Members(w, "Integer")(v.value)(v.span).end(); },
          [&](const Expr::Float& v) { Members(w, "Float")(v.value)(v.span).end(); },
          [&](const Expr::String& v) { Members(w, "String")(v.value)(v.span).end(); },
          [&](const Expr::Bool& v) { Members(w, "Bool")(v.value)(v.span).end(); },
          [&](const Expr::Null& v) { Members(w, "Null")(v.span).end(); },
          [&](const Expr::Parameter& v) { Members(w, "Parameter")(v.name)(v.span).end(); },
          [&](const Expr::List& v) {
            // A list has one of two forms: without a shared constant list its elements are
            // ordinary expressions in items, each with its own span.
            if (!v.constant) {
              Members(w, "List")(v.items)(v.span).end();
              return;
            }
            // The elements of a constant list are no tree nodes, so nothing can be queued for them
            // and the brackets and commas are written by hand. Two nulls with a span of 7 to 19
            // give "ConstantList([Null, Null], Span { start: 7, end: 19 })".
            w.text("ConstantList([");
            bool first = true;
            for (const ConstantList::Item item : *v.constant) {
              if (!first) w.text(", ");
              first = false;
              put_constant(w, item);
            }
            // One span covers the whole list, since the elements keep none of their own.
            w.text("], ");
            put(w, v.span);
            w.text(")");
          },
          [&](const Expr::Map& v) { Members(w, "Map")(v.entries)(v.span).end(); },
          [&](const Expr::Property& v) {
            Fields(w, "Property")("expr", v.expr)("key", v.key)("span", v.span).end();
          },
          [&](const Expr::Binary& v) {
            Fields(w, "Binary")("lhs", v.lhs)("op", v.op)("rhs", v.rhs)("span", v.span).end();
          },
          [&](const Expr::Unary& v) {
            Fields(w, "Unary")("op", v.op)("expr", v.expr)("span", v.span).end();
          },
          [&](const Expr::FunctionCall& v) {
            // The distinct flag is a field of its own, so count(x) and count(DISTINCT x) can be
            // told apart in the text.
            Fields(w, "FunctionCall")("name", v.name)("distinct", v.distinct)("args", v.args)(
                "span", v.span)
                .end();
          },
          [&](const Expr::TypeCast& v) {
            Fields(w, "TypeCast")("expr", v.expr)("target", v.target)("try_cast", v.try_cast)(
                "span", v.span)
                .end();
          },
          [&](const Expr::Case& v) {
            Fields(w, "Case")("input", v.input)("alternatives", v.alternatives)(
                "else_expr", v.else_expr)("span", v.span)
                .end();
          },
          [&](const Expr::ListPredicate& v) {
            // The fields follow the written order of any(x IN list WHERE predicate), with the kind
            // in front.
            Fields(w, "ListPredicate")("kind", v.kind)("variable", v.variable)("list", v.list)(
                "predicate", v.predicate)("span", v.span)
                .end();
          },
          [&](const Expr::ListComprehension& v) {
            Fields(w, "ListComprehension")("variable", v.variable)("list", v.list)(
                "filter", v.filter)("map_expr", v.map_expr)("span", v.span)
                .end();
          },
          [&](const Expr::Reduce& v) {
            // The same order as in reduce(acc = init, x IN list | expr): the accumulator and its
            // start value come before the loop variable.
            Fields(w, "Reduce")("accumulator", v.accumulator)("init", v.init)(
                "variable", v.variable)("list", v.list)("expr", v.expr)("span", v.span)
                .end();
          },
          [&](const Expr::MapProjection& v) {
            Fields(w, "MapProjection")("base", v.base)("selectors", v.selectors)("span", v.span)
                .end();
          },
          [&](const Expr::Index& v) {
            Fields(w, "Index")("expr", v.expr)("index", v.index)("span", v.span).end();
          },
          [&](const Expr::Slice& v) {
            Fields(w, "Slice")("expr", v.expr)("from", v.from)("to", v.to)("span", v.span).end();
          },
          [&](const Expr::ExistsSubquery& v) {
            // The label is printed as it stands, with the underscore, so changing it changes the
            // debug text.
            Fields(w, "ExistsSubquery")("pattern", v.pattern)("where_", v.where_)("span", v.span)
                .end();
          },
          [&](const Expr::PatternComprehension& v) {
            // The path variable shows only when one is written.
            Fields fields(w, "PatternComprehension");
            // The condition breaks the chain of calls, which is why the writer has a name here;
            // end() is still called once, after the last field. PatternPart, by contrast, names
            // its binding whether or not one is written.
            if (v.binding) fields("binding", v.binding);
            fields("pattern", v.pattern)("where_", v.where_)("map_expr", v.map_expr)("span", v.span).end();
          },
      },
      e.node);
}

// Writes one type term. The inner type of a list is queued by put(LiteralTypeExpr), so lists of
// lists are unrolled by the render loop.
void expand_literal_type(Writer& w, const void* node) {
  const LiteralTypeExpr& t = *static_cast<const LiteralTypeExpr*>(node);
  std::visit(Overload{
                 [&](const LiteralTypeExpr::Named& v) {
                   Fields(w, "Named")("name", v.name)("span", v.span).end();
                 },
                 [&](const LiteralTypeExpr::List& v) {
                   Fields(w, "List")("inner", v.inner)("span", v.span).end();
                 },
                 [&](const LiteralTypeExpr::Vector& v) {
                   Fields(w, "Vector")("coordinate", v.coordinate)("dimension", v.dimension)(
                       "span", v.span)
                       .end();
                 },
             },
             t.node);
}

// Writes one pattern element. Parenthesized and ShortestPath wrap a further element, so extra
// brackets add nesting; each level is expanded in its own turn of the render loop.
void expand_pattern_element(Writer& w, const void* node) {
  const PatternElement& e = *static_cast<const PatternElement*>(node);
  std::visit(Overload{
                 [&](const PatternElement::NodeChain& v) {
                   Fields(w, "NodeChain")("head", v.head)("chain", v.chain)("span", v.span).end();
                 },
                 [&](const PatternElement::Parenthesized& v) {
                   Members(w, "Parenthesized")(v.element)(v.span).end();
                 },
                 [&](const PatternElement::ShortestPath& v) {
                   // The all flag is printed as a field, so two elements that differ only in it do
                   // not read the same.
                   Fields(w, "ShortestPath")("all", v.all)("element", v.element)("span", v.span)
                       .end();
                 },
             },
             e.node);
}

}  // namespace

// Queues the node instead of writing it, which is what keeps render free of recursion. Only the
// address is kept, so the argument must be part of the tree and not a temporary. The function must
// match the type, as the address loses it.
void put(Writer& w, const Expr& value) { w.defer(&value, &expand_expr); }
void put(Writer& w, const LiteralTypeExpr& value) { w.defer(&value, &expand_literal_type); }

// Written at once, since a selector holds no selector directly; the value of a Literal is an
// expression, which is queued and may nest again.
void put(Writer& w, const MapProjectionSelector& value) {
  std::visit(Overload{
                 [&](const MapProjectionSelector::Property& v) {
                   Members(w, "Property")(v.key).end();
                 },
                 [&](const MapProjectionSelector::AllProperties&) { w.text("AllProperties"); },
                 [&](const MapProjectionSelector::Literal& v) {
                   Members(w, "Literal")(v.key)(v.value).end();
                 },
             },
             value.node);
}

// ---- patterns ----

void put(Writer& w, const PatternElement& value) { w.defer(&value, &expand_pattern_element); }

// This and the pattern parts below are written directly. They nest only through a pattern element
// or an expression, and both of those are queued, so the direct calls stay shallow.
void put(Writer& w, const Pattern& value) {
  Fields(w, "Pattern")("parts", value.parts)("span", value.span).end();
}

void put(Writer& w, const PatternPart& value) {
  Fields(w, "PatternPart")("binding", value.binding)("element", value.element)("span", value.span)
      .end();
}

// The relationship comes before the node it leads to, as in the pattern itself: in (a)-[:R]->(b)
// the head is (a), and one chain step holds -[:R]-> and (b).
void put(Writer& w, const PatternElementChain& value) {
  Fields(w, "PatternElementChain")("relationship", value.relationship)("node", value.node)(
      "span", value.span)
      .end();
}

// The labels and the properties are named even when the node has none, so a bare (a) shows the
// same fields as a full node.
void put(Writer& w, const NodePattern& value) {
  Fields(w, "NodePattern")("variable", value.variable)("labels", value.labels)(
      "properties", value.properties)("span", value.span)
      .end();
}

// The direction stands apart from the detail because it is known even when no brackets are
// written, as in (a)-->(b).
void put(Writer& w, const RelationshipPattern& value) {
  Fields(w, "RelationshipPattern")("direction", value.direction)("detail", value.detail)(
      "span", value.span)
      .end();
}

// Covers what stands between the square brackets. The field order is that of [r:R*1..3 {k: 1}]:
// variable, types, range, properties.
void put(Writer& w, const RelationshipDetail& value) {
  Fields(w, "RelationshipDetail")("variable", value.variable)("types", value.types)(
      "range", value.range)("properties", value.properties)("span", value.span)
      .end();
}

void put(Writer& w, const RangeLiteral& value) {
  Fields(w, "RangeLiteral")("start", value.start)("end", value.end)("span", value.span).end();
}

}  // namespace debug

// These wrappers let a caller print any single part of a tree without knowing the writer. Each
// call builds a string of its own, and a type needs a put overload above before it can have one.
std::string debug_text(const Span& value) { return debug::render_value(value); }
std::string debug_text(const Variable& value) { return debug::render_value(value); }
std::string debug_text(const Expr& value) { return debug::render_value(value); }
std::string debug_text(const LiteralTypeExpr& value) { return debug::render_value(value); }
std::string debug_text(const MapProjectionSelector& value) { return debug::render_value(value); }
std::string debug_text(const Pattern& value) { return debug::render_value(value); }
std::string debug_text(const PatternPart& value) { return debug::render_value(value); }
std::string debug_text(const PatternElement& value) { return debug::render_value(value); }
std::string debug_text(const PatternElementChain& value) { return debug::render_value(value); }
std::string debug_text(const NodePattern& value) { return debug::render_value(value); }
std::string debug_text(const RelationshipPattern& value) { return debug::render_value(value); }
std::string debug_text(const RelationshipDetail& value) { return debug::render_value(value); }
std::string debug_text(const RangeLiteral& value) { return debug::render_value(value); }

}  // namespace zelk::ast
