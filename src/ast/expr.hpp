// Expressions: `Expr`, the one record for every expression of the language,
// and the enumerations and records it uses.
//
// An Expr says what was written and where: no evaluation, no constant
// folding, no checks of names or types happen at this level. Every variant
// carries a span; `Expr::span()` gives it. Owned sub-expressions sit behind
// Box (required) or OptBox (optional); lists own their items in written order.
//
// Building one by hand:
//   Expr one = Expr::Integer{1, Span{0, 1}};
//   Expr sum = Expr::Binary{one, BinaryOp::Add, Expr::Integer{2, {4, 5}}, {0, 5}};
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "ast/constant_list.hpp"
#include "ast/pattern.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

enum class BinaryOp : std::uint8_t {
  Or,
  Xor,
  And,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  In,
  StartsWith,
  EndsWith,
  Contains,
  IsNull,     // right operand: a Null placeholder spanning IS NULL
  IsNotNull,  // right operand: a Null placeholder spanning IS NOT NULL
  RegexMatch,
};

enum class UnaryOp : std::uint8_t { Not, Pos, Neg };

enum class ListPredicateKind : std::uint8_t { Any, All, None, Single };

// The target type of a conversion.
struct LiteralTypeExpr {
  // A scalar or temporal type name, upper case as the lowering gives it.
  struct Named {
    std::string name;
    Span span;
  };
  // LIST<inner>.
  struct List {
    Box<LiteralTypeExpr> inner;
    Span span;
  };
  // VECTOR<coordinate>(dimension); the lowering admits dimensions 1..=4096.
  struct Vector {
    std::string coordinate;
    std::uint32_t dimension;
    Span span;
  };
  using Node = std::variant<Named, List, Vector>;

  LiteralTypeExpr() = default;
  ZELK_AST_VARIANT_ACCESS(LiteralTypeExpr)
  ZELK_AST_DEEP_VALUE(LiteralTypeExpr)

  Span span() const;

  Node node;
};

// One selector of a map projection `base {.key, .*, key: value}`.
struct MapProjectionSelector {
  struct Property {  // .key
    std::string key;
  };
  struct AllProperties {};  // .*
  struct Literal {          // key: value
    std::string key;
    Box<Expr> value;
  };
  using Node = std::variant<Property, AllProperties, Literal>;

  MapProjectionSelector() = default;
  ZELK_AST_VARIANT_ACCESS(MapProjectionSelector)

  Node node;
};

struct Expr {
  // Variants 0 to 8 have positional members in the debug text; the member
  // names here are only for C++.
  struct Variable {
    ast::Variable variable;  // its span is the expression's span
  };
  struct Integer {  // a unary minus directly before the literal is folded in
    std::int64_t value;
    Span span;
  };
  struct Float {
    double value;
    Span span;
  };
  struct String {  // the decoded text, without quotes
    std::string value;
    Span span;
  };
  struct Bool {
    bool value;
    Span span;
  };
  struct Null {  // also the right operand of IS [NOT] NULL
    Span span;
  };
  struct Parameter {  // the name after "$"
    std::string name;
    Span span;
  };
  // A list whose elements are all written constants is held as one shared
  // value in `constant`, and `items` is then empty.
  struct List {
    std::vector<Expr> items;
    Span span;
    SharedConstantList constant = {};

    std::size_t size() const { return constant ? constant->size() : items.size(); }
  };
  struct Map {  // entries in written order; keys are not deduplicated
    std::vector<std::pair<std::string, Expr>> entries;
    Span span;
  };
  // Variants 9 to 22 have named fields.
  struct Property {  // expr.key
    Box<Expr> expr;
    std::string key;
    Span span;
  };
  struct Binary {
    Box<Expr> lhs;
    BinaryOp op;
    Box<Expr> rhs;
    Span span;
    // The text as written when it is, as a whole, also a pattern
    // (`(a)--(b)` reads as `a - (-b)`); empty otherwise. Not part of the
    // debug text.
    std::string pattern = {};
  };
  struct Unary {  // NOT, unary + and unary -
    UnaryOp op;
    Box<Expr> expr;
    Span span;
  };
  // name: the parts of the written name, namespace first (`list.sort` has two).
  // count(*) has no arguments.
  struct FunctionCall {
    std::vector<std::string> name;
    bool distinct;
    std::vector<Expr> args;
    Span span;
  };
  struct TypeCast {  // try_cast: the TRY_CAST form, which yields null on failure
    Box<Expr> expr;
    LiteralTypeExpr target;
    bool try_cast;
    Span span;
  };
  // input is present for `CASE x WHEN ...`; alternatives are (WHEN, THEN).
  struct Case {
    OptBox<Expr> input;
    std::vector<std::pair<Expr, Expr>> alternatives;
    OptBox<Expr> else_expr;
    Span span;
  };
  // ANY / ALL / NONE / SINGLE (variable IN list WHERE predicate).
  struct ListPredicate {
    ListPredicateKind kind;
    ast::Variable variable;
    Box<Expr> list;
    Box<Expr> predicate;
    Span span;
  };
  // [variable IN list WHERE filter | map_expr].
  struct ListComprehension {
    ast::Variable variable;
    Box<Expr> list;
    OptBox<Expr> filter;
    OptBox<Expr> map_expr;
    Span span;
    // Without a map_expr: the label names of the filter's own level that
    // were read as another label after a bar, where that bar could also
    // have been the comprehension's (`[x IN l WHERE x:A | y]`), with
    // their spans as variables. The analyzer refuses the statement when
    // one of them is also a variable there.
    std::vector<ast::Variable> label_or_projection = {};
  };
  // reduce(accumulator = init, variable IN list | expr).
  struct Reduce {
    ast::Variable accumulator;
    Box<Expr> init;
    ast::Variable variable;
    Box<Expr> list;
    Box<Expr> expr;
    Span span;
  };
  struct MapProjection {
    Box<Expr> base;
    std::vector<MapProjectionSelector> selectors;
    Span span;
  };
  struct Index {  // expr[index]
    Box<Expr> expr;
    Box<Expr> index;
    Span span;
  };
  struct Slice {  // expr[from..to]
    Box<Expr> expr;
    OptBox<Expr> from;
    OptBox<Expr> to;
    Span span;
  };
  struct ExistsSubquery {  // EXISTS { pattern WHERE where_ }
    Pattern pattern;
    OptBox<Expr> where_;
    Span span;
  };
  // [binding = pattern WHERE where_ | map_expr]; also what COUNT { } is
  // lowered into. `binding` is the path variable, when one is written.
  struct PatternComprehension {
    Box<PatternElement> pattern;
    OptBox<Expr> where_;
    Box<Expr> map_expr;
    Span span;
    std::optional<ast::Variable> binding;
  };

  using Node = std::variant<Variable, Integer, Float, String, Bool, Null, Parameter, List, Map,
                            Property, Binary, Unary, FunctionCall, TypeCast, Case, ListPredicate,
                            ListComprehension, Reduce, MapProjection, Index, Slice, ExistsSubquery,
                            PatternComprehension>;

  Expr() = default;  // Variable with an empty name; a placeholder
  ZELK_AST_VARIANT_ACCESS(Expr)
  ZELK_AST_DEEP_VALUE(Expr)
  // An expression that reads the variable.
  explicit Expr(ast::Variable variable) : node(Variable{std::move(variable)}) {}

  // The variable's span for Variable, the span member otherwise.
  Span span() const;

  Node node;
};

}  // namespace zelk::ast
