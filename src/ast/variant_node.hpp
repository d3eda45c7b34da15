// The shape shared by every record of the syntax tree that is one of several
// variants: a struct with a public std::variant member `node` whose
// alternatives are the variant records (Expr::Binary, ReadingClause::Match,
// ...). ZELK_AST_VARIANT_ACCESS adds to such a struct a converting
// constructor from any of its alternatives and the checks is<A>() and
// get_if<A>().
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace zelk::ast {

template <class T, class V>
struct IsAlternative : std::false_type {};
template <class T, class... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// True when T (without reference and cv) is one of the alternatives of V.
template <class T, class V>
concept AlternativeOf = IsAlternative<std::remove_cvref_t<T>, V>::value;

}  // namespace zelk::ast

#define ZELK_AST_VARIANT_ACCESS(Self)                                                 \
  template <::zelk::ast::AlternativeOf<Node> A>                                       \
  Self(A&& alternative) /* NOLINT: implicit by design */                              \
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {} \
  template <class A>                                                                  \
  bool is() const noexcept {                                                          \
    return std::holds_alternative<A>(node);                                           \
  }                                                                                   \
  template <class A>                                                                  \
  const A* get_if() const noexcept {                                                  \
    return std::get_if<A>(&node);                                                     \
  }                                                                                   \
  template <class A>                                                                  \
  A* get_if() noexcept {                                                              \
    return std::get_if<A>(&node);                                                     \
  }

// For the records through which the tree can nest without bound (Expr,
// PatternElement, LiteralTypeExpr, ReadingClause, UpdatingClause,
// PropertyTypeTerm): copy and destruction are defined out of line and work
// with an explicit stack, so a tree of any depth is copied and released
// without deep recursion. Moving is shallow; a move assignment takes the
// source's content before it releases the old one, so `e = std::move(child
// of e)` is safe. A moved-from record is left as its first variant, empty.
// Moves are out of line too: inlined into callers, the variant's move draws
// false "maybe uninitialized" warnings from g++ 12.
#define ZELK_AST_DEEP_VALUE(Self)         \
  Self(const Self& other);                \
  Self(Self&& other) noexcept;            \
  Self& operator=(const Self& other);     \
  Self& operator=(Self&& other) noexcept; \
  ~Self();
