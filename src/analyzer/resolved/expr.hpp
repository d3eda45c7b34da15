// The resolved expression and pattern types: what semantic analysis makes of
// the expressions and graph patterns of a statement, with every variable bound
// to a VarId and every function name resolved to a FunctionId. The compiler
// plans them and the evaluator evaluates them as they stand.
//
// Plain data. Every value owns its parts: a single child expression inside
// ResolvedExpr sits behind an owning pointer (Box: required, OptBox:
// optional); everywhere else expressions are held directly. Copying copies
// the whole tree and shares nothing. Labels, relationship types and property
// keys stay text; nothing refers to the graph store.
//
// Copy and release of ResolvedExpr work with an explicit stack, and so do
// `collect_vars` and the debug text (debug_text.hpp): a tree of any depth,
// built by hand or by the analyzer, is copied, released, walked and rendered
// without deep recursion. (Analysis itself bounds the nesting of what it
// builds; see analyzer.hpp.)
//
// No type here but VarId defines equality: sameness of expressions is
// decided by comparing their debug texts.
//
// Building one by hand:
//   ResolvedExpr n = ResolvedExpr::Variable{VarId(0)};
//   ResolvedExpr age = ResolvedExpr::Property{n, "age"};
//   ResolvedExpr test = ResolvedExpr::Binary{age, BinaryOp::Gt, literal_integer(30)};
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "analyzer/symbols.hpp"
#include "ast/box.hpp"
#include "ast/expr.hpp"
#include "ast/pattern.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::analyzer {

// Owned children, deep-copied; shared with the syntax tree's records.
template <class T>
using Box = ast::Box<T>;
template <class T>
using OptBox = ast::OptBox<T>;

// Enumerations and records of the syntax tree used unchanged.
using ast::BinaryOp;
using ast::Direction;
using ast::ListPredicateKind;
using ast::RangeLiteral;
using ast::Span;
using ast::UnaryOp;

struct ResolvedExpr;
struct ResolvedPatternPart;

// A constant. TypeName never comes from a literal of the query text: the
// lowering of calls and casts makes it for a type argument (the target of a
// cast, of toInteger, ...) and for a bare name in a builtin's type slot.
struct LiteralValue {
  struct Integer {
    std::int64_t value;
  };
  struct Float {
    double value;
  };
  struct String {
    std::string value;
  };
  struct TypeName {
    std::string value;
  };
  struct Bool {
    bool value;
  };
  struct Null {};
  using Variant = std::variant<Integer, Float, String, TypeName, Bool, Null>;

  LiteralValue() : node(Null{}) {}
  template <ast::AlternativeOf<Variant> A>
  LiteralValue(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  // Out of line: inlined into their callers, the variant's copies and moves
  // draw false "maybe uninitialized" warnings from g++ 12.
  LiteralValue(const LiteralValue& other);
  LiteralValue(LiteralValue&& other) noexcept;
  LiteralValue& operator=(const LiteralValue& other);
  LiteralValue& operator=(LiteralValue&& other) noexcept;
  ~LiteralValue();
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

// A resolved graph pattern: the comma-separated parts in written order.
struct ResolvedPattern {
  std::vector<ResolvedPatternPart> parts;

  // Adds to `out` the path variable of every part, and the VarId and the
  // variables of the property map of every node and relationship, in any
  // order; removes nothing. Labels, types, directions and ranges add nothing.
  void collect_vars(std::set<VarId>& out) const;
};

// One selector of a map projection: `.key`, `.*` or `key: expression`.
struct ResolvedMapSelector {
  struct Property {
    std::string key;
  };
  struct AllProperties {};
  struct Literal {
    std::string key;
    Box<ResolvedExpr> value;
  };
  using Variant = std::variant<Property, AllProperties, Literal>;

  ResolvedMapSelector() : node(AllProperties{}) {}
  template <ast::AlternativeOf<Variant> A>
  ResolvedMapSelector(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

struct ResolvedExpr {
  // 0: read a variable.
  struct Variable {
    VarId id;
  };
  // 1: a constant.
  struct Literal {
    LiteralValue value;
  };
  // 2: the property `property` of the value of `expr`.
  struct Property {
    Box<ResolvedExpr> expr;
    std::string property;
  };
  // 3: a binary operator, IS NULL and IS NOT NULL included (their right
  // operand is a Null literal).
  struct Binary {
    Box<ResolvedExpr> lhs;
    BinaryOp op;
    Box<ResolvedExpr> rhs;
  };
  // 4: NOT, unary plus, unary minus.
  struct Unary {
    UnaryOp op;
    Box<ResolvedExpr> expr;
  };
  // 5: a builtin call (casts and legacy names lowered onto catalogue
  // builtins) or an aggregate; `distinct` is the DISTINCT inside the call.
  struct Function {
    FunctionId function;
    bool distinct;
    std::vector<ResolvedExpr> args;
  };
  // 6: a list literal, items in written order. A list of written
  // constants only is held as one shared value in `constant`, and `items`
  // is then empty: it has no children to walk.
  struct List {
    std::vector<ResolvedExpr> items;
    ast::SharedConstantList constant = {};

    std::size_t size() const { return constant ? constant->size() : items.size(); }
  };
  // 7: a map literal, entries in written order (keys unique).
  struct Map {
    std::vector<std::pair<std::string, ResolvedExpr>> entries;
  };
  // 8: CASE; `input` present for the simple form; alternatives are (WHEN,
  // THEN) pairs in written order.
  struct Case {
    OptBox<ResolvedExpr> input;
    std::vector<std::pair<ResolvedExpr, ResolvedExpr>> alternatives;
    OptBox<ResolvedExpr> else_expr;
  };
  // 9: a query parameter, by name (without the dollar sign).
  struct Parameter {
    std::string name;
  };
  // 10: ANY / ALL / NONE / SINGLE over `list`, `variable` bound to each
  // element while `predicate` is evaluated.
  struct ListPredicate {
    ListPredicateKind kind;
    VarId variable;
    Box<ResolvedExpr> list;
    Box<ResolvedExpr> predicate;
  };
  // 11: [variable IN list WHERE filter | map_expr].
  struct ListComprehension {
    VarId variable;
    Box<ResolvedExpr> list;
    OptBox<ResolvedExpr> filter;
    OptBox<ResolvedExpr> map_expr;
  };
  // 12: reduce(accumulator = init, variable IN list | expr).
  struct Reduce {
    VarId accumulator;
    Box<ResolvedExpr> init;
    VarId variable;
    Box<ResolvedExpr> list;
    Box<ResolvedExpr> expr;
  };
  // 13: base { selectors }, selectors in written order.
  struct MapProjection {
    Box<ResolvedExpr> base;
    std::vector<ResolvedMapSelector> selectors;
  };
  // 14: expr[index].
  struct Index {
    Box<ResolvedExpr> expr;
    Box<ResolvedExpr> index;
  };
  // 15: expr[from..to]; either bound may be absent.
  struct Slice {
    Box<ResolvedExpr> expr;
    OptBox<ResolvedExpr> from;
    OptBox<ResolvedExpr> to;
  };
  // 16: EXISTS { pattern WHERE where_ }. `reads`: every VarId that
  // collect_vars finds in the whole subquery, ascending, each once (the outer
  // variables it refers to and the ones it binds itself). `row_independent`:
  // the subquery reads no variable of the enclosing scope (only the ones it
  // binds itself, parameters and constants) and calls nothing that draws a
  // new value per call, so it has one value for every row of a run over one
  // unchanging graph. Set by the analysis; false (rerun per row) otherwise.
  struct ExistsSubquery {
    ResolvedPattern pattern;
    OptBox<ResolvedExpr> where_;
    std::vector<VarId> reads;
    bool row_independent = false;
  };
  // 17: [pattern WHERE where_ | map_expr]; COUNT { } arrives as a size call
  // over one of these. `reads` and `row_independent` as for ExistsSubquery.
  // `shortest_all`: for a pattern of one shortestPath (false) or
  // allShortestPaths (true) part, whose matches are reduced to the shortest
  // per pair of end nodes, judged by the part's path variable (a hidden one
  // when none is written); absent otherwise. Set by the analysis.
  struct PatternComprehension {
    ResolvedPattern pattern;
    OptBox<ResolvedExpr> where_;
    Box<ResolvedExpr> map_expr;
    std::vector<VarId> reads;
    bool row_independent = false;
    std::optional<bool> shortest_all = std::nullopt;
  };

  using Variant =
      std::variant<Variable, Literal, Property, Binary, Unary, Function, List, Map, Case, Parameter,
                   ListPredicate, ListComprehension, Reduce, MapProjection, Index, Slice,
                   ExistsSubquery, PatternComprehension>;

  ResolvedExpr();  // Literal(Null); a placeholder
  template <ast::AlternativeOf<Variant> A>
  ResolvedExpr(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  // Copy and release without deep recursion (see above). Moving is shallow;
  // a moved-from expression is a Variable, which owns nothing.
  ResolvedExpr(const ResolvedExpr& other);
  ResolvedExpr(ResolvedExpr&& other) noexcept;
  ResolvedExpr& operator=(const ResolvedExpr& other);
  ResolvedExpr& operator=(ResolvedExpr&& other) noexcept;
  ~ResolvedExpr();

  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  // Adds to `out` every VarId that occurs in the expression: the variables it
  // reads and also those it binds inside itself (the variables of list
  // predicates, comprehensions and REDUCE, every variable of a subquery's
  // pattern). The `reads` lists of subqueries are not consulted. Removes
  // nothing, so several expressions can be gathered into one set.
  void collect_vars(std::set<VarId>& out) const;

  Variant node;
};

// Convenience constructors of literals.
ResolvedExpr literal_integer(std::int64_t value);
ResolvedExpr literal_float(double value);
ResolvedExpr literal_string(std::string value);
ResolvedExpr literal_type_name(std::string value);
ResolvedExpr literal_bool(bool value);
ResolvedExpr literal_null();
// The literal one item of a list of written constants stands for.
LiteralValue literal_of(const ast::ConstantList::Item& item);

// A node pattern. Pattern analysis gives every node pattern a VarId,
// anonymous ones included. `labels`: label groups in written order, OR inside
// a group, AND between groups. `properties`: a map literal or a parameter.
struct ResolvedNode {
  std::optional<VarId> var;
  std::vector<std::vector<std::string>> labels;
  std::optional<ResolvedExpr> properties;
};

// A relationship pattern. `var` is absent for one written without brackets
// (`-->`). `types`: the alternatives in written order, empty when none is
// written. `range`: the variable-length range as written, absent without *.
struct ResolvedRel {
  std::optional<VarId> var;
  std::vector<std::string> types;
  Direction direction = Direction::Undirected;
  std::optional<RangeLiteral> range;
  std::optional<ResolvedExpr> properties;
};

// One relationship step and the node it leads to.
struct ResolvedChain {
  ResolvedRel rel;
  ResolvedNode node;
};

struct ResolvedPatternElement {
  // A single node pattern without steps (the fields of ResolvedNode).
  struct Node {
    std::optional<VarId> var;
    std::vector<std::vector<std::string>> labels;
    std::optional<ResolvedExpr> properties;
  };
  // A node followed by one or more steps.
  struct NodeChain {
    ResolvedNode head;
    std::vector<ResolvedChain> chain;
  };
  // shortestPath(...) (all false) or allShortestPaths(...) (all true).
  struct ShortestPath {
    bool all;
    ResolvedNode head;
    std::vector<ResolvedChain> chain;
  };
  using Variant = std::variant<Node, NodeChain, ShortestPath>;

  ResolvedPatternElement() : node(Node{}) {}
  template <ast::AlternativeOf<Variant> A>
  ResolvedPatternElement(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

// One comma-separated part: the optional path variable (`p = ...`) and the
// element.
struct ResolvedPatternPart {
  std::optional<VarId> binding;
  ResolvedPatternElement element;
};

}  // namespace zelk::analyzer
