// Copy and release of the records through which a syntax tree can nest
// without bound: Expr, PatternElement, LiteralTypeExpr, ReadingClause,
// UpdatingClause and PropertyTypeTerm. Every type cycle of the tree passes
// through one of them, so doing their work with an explicit stack bounds the
// native recursion of any copy or release by the few fixed levels between two
// of them, whatever the depth of the tree (a left-folded chain of 100,000
// additions is as deep as it is long).
//
// Copy: the outermost copy of such a record opens a per-thread copy state and
// copies its variant member; every such record met inside is not copied then
// but left as a placeholder (its first alternative, default-built) and put on
// the task list with its source. Tasks are then run one at a time, each
// copying one variant member in place, until the list is empty. All other
// records copy member-wise in place (std containers and Box construct their
// elements where they stay), so a placeholder's address is final when its
// task runs.
//
// Release: the outermost destructor opens a per-thread release state and
// moves its variant member onto a pending list; the pending nodes are then
// destroyed one at a time, and every such record met inside moves its variant
// member onto the list instead of releasing its children itself.
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/document.hpp"
#include "util/per_thread.hpp"

namespace zelk::ast {
namespace {

// ---- copy ----

struct CopyTask {
  const void* source;
  void* target;
  void (*run)(const void* source, void* target);
};

struct CopyState {
  bool active = false;
  std::vector<CopyTask> tasks;
};

thread_local util::PerThread<CopyState> t_copy;

constexpr std::size_t kKeptCapacity = 1024;

template <class W>
void copy_node(const void* source, void* target) {
  auto& to = static_cast<W*>(target)->node;
  const auto& from = static_cast<const W*>(source)->node;
  std::destroy_at(&to);
  try {
    std::construct_at(&to, from);
  } catch (...) {
    std::construct_at(&to);  // keep the target a valid placeholder
    throw;
  }
}

template <class W>
void deep_copy(W& self, const W& other) {
  CopyState& state = t_copy.get();
  if (state.active) {
    state.tasks.push_back(CopyTask{&other, &self, &copy_node<W>});
    return;
  }
  state.active = true;
  try {
    copy_node<W>(&other, &self);
    while (!state.tasks.empty()) {
      CopyTask task = state.tasks.back();
      state.tasks.pop_back();
      task.run(task.source, task.target);
    }
  } catch (...) {
    // The partly built tree is released by the unwinding; the remaining tasks
    // point into it.
    state.tasks.clear();
    state.active = false;
    throw;
  }
  state.active = false;
  if (state.tasks.capacity() > kKeptCapacity) std::vector<CopyTask>().swap(state.tasks);
}

// ---- release ----

struct ReleaseState;
thread_local bool t_release_gone = false;

struct ReleaseState {
  bool active = false;
  std::vector<Expr::Node> exprs;
  std::vector<PatternElement::Node> elements;
  std::vector<LiteralTypeExpr::Node> types;
  std::vector<ReadingClause::Node> reading;
  std::vector<UpdatingClause::Node> updating;
  std::vector<PropertyTypeTerm::Node> terms;

  ~ReleaseState() { t_release_gone = true; }
};

thread_local util::PerThread<ReleaseState> t_release;

auto& pending(ReleaseState& s, const Expr*) { return s.exprs; }
auto& pending(ReleaseState& s, const PatternElement*) { return s.elements; }
auto& pending(ReleaseState& s, const LiteralTypeExpr*) { return s.types; }
auto& pending(ReleaseState& s, const ReadingClause*) { return s.reading; }
auto& pending(ReleaseState& s, const UpdatingClause*) { return s.updating; }
auto& pending(ReleaseState& s, const PropertyTypeTerm*) { return s.terms; }

// Whether releasing the node may recurse: leaves are released in place.
bool has_children(const Expr& e) {
  return !(e.is<Expr::Variable>() || e.is<Expr::Integer>() || e.is<Expr::Float>() ||
           e.is<Expr::String>() || e.is<Expr::Bool>() || e.is<Expr::Null>() ||
           e.is<Expr::Parameter>());
}
bool has_children(const PatternElement& e) {
  if (const auto* chain = e.get_if<PatternElement::NodeChain>()) {
    return chain->head.properties.has_value() || !chain->chain.empty();
  }
  return true;
}
bool has_children(const LiteralTypeExpr& t) { return t.is<LiteralTypeExpr::List>(); }
bool has_children(const ReadingClause& c) {
  if (const auto* match = c.get_if<ReadingClause::Match>()) {
    return !match->pattern.parts.empty() || match->where_.has_value();
  }
  return true;
}
bool has_children(const UpdatingClause& c) {
  if (const auto* create = c.get_if<UpdatingClause::Create>()) return !create->pattern.parts.empty();
  return true;
}
bool has_children(const PropertyTypeTerm& t) { return t.is<PropertyTypeTerm::List>(); }

template <class V>
bool pop_one(std::vector<V>& list) noexcept {
  if (list.empty()) return false;
  V node(std::move(list.back()));
  list.pop_back();
  return true;  // node is released here; what it holds lands on the lists
}

template <class V>
void trim(std::vector<V>& list) noexcept {
  if (list.capacity() > kKeptCapacity) std::vector<V>().swap(list);
}

void drain(ReleaseState& s) noexcept {
  while (pop_one(s.exprs) || pop_one(s.elements) || pop_one(s.types) || pop_one(s.reading) ||
         pop_one(s.updating) || pop_one(s.terms)) {
  }
  trim(s.exprs);
  trim(s.elements);
  trim(s.types);
  trim(s.reading);
  trim(s.updating);
  trim(s.terms);
}

template <class W>
void deep_release(W& self) noexcept {
  // Once the thread's release state is gone (thread exit), members are
  // released the ordinary way.
  if (t_release_gone || !has_children(self)) return;
  ReleaseState* state_made = nullptr;
  try {
    state_made = &t_release.get();
    pending(*state_made, &self).push_back(std::move(self.node));
  } catch (...) {
    return;  // no memory for the list: the node is released in place
  }
  ReleaseState& state = *state_made;
  if (state.active) return;
  state.active = true;
  drain(state);
  state.active = false;
}

// A moved-from record is reset to its first variant, which owns nothing, so
// that releasing moved-from records never feeds the release lists (they are
// released while those lists are being worked on).
template <class W>
void reset_moved_from(W& other) noexcept {
  other.node.template emplace<0>();
}

template <class W>
void move_assign(W& self, W&& other) noexcept {
  if (&self == &other) return;
  // Take the source's content first: it may live inside self's old content.
  typename W::Node taken(std::move(other.node));
  reset_moved_from(other);
  self.node = std::move(taken);
}

// Moving must never fall back to copying: vectors of these records grow by
// moving, and the release lists hold their variant members.
static_assert(std::is_nothrow_move_constructible_v<Expr> &&
              std::is_nothrow_move_constructible_v<Expr::Node>);
static_assert(std::is_nothrow_move_constructible_v<PatternElement> &&
              std::is_nothrow_move_constructible_v<PatternElement::Node>);
static_assert(std::is_nothrow_move_constructible_v<LiteralTypeExpr> &&
              std::is_nothrow_move_constructible_v<LiteralTypeExpr::Node>);
static_assert(std::is_nothrow_move_constructible_v<ReadingClause> &&
              std::is_nothrow_move_constructible_v<ReadingClause::Node>);
static_assert(std::is_nothrow_move_constructible_v<UpdatingClause> &&
              std::is_nothrow_move_constructible_v<UpdatingClause::Node>);
static_assert(std::is_nothrow_move_constructible_v<PropertyTypeTerm> &&
              std::is_nothrow_move_constructible_v<PropertyTypeTerm::Node>);
static_assert(std::is_nothrow_move_constructible_v<Document>);
// The reset of a moved-from record cannot fail.
static_assert(std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, Expr::Node>> &&
              std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, PatternElement::Node>> &&
              std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, LiteralTypeExpr::Node>> &&
              std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, ReadingClause::Node>> &&
              std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, UpdatingClause::Node>> &&
              std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, PropertyTypeTerm::Node>>);

}  // namespace

#define ZELK_AST_DEFINE_DEEP_VALUE(Self)                                  \
  Self::Self(const Self& other) { deep_copy(*this, other); }              \
  Self::Self(Self&& other) noexcept : node(std::move(other.node)) {      \
    reset_moved_from(other);                                              \
  }                                                                       \
  Self& Self::operator=(const Self& other) {                              \
    if (this != &other) {                                                 \
      Self copy(other);                                                   \
      move_assign(*this, std::move(copy));                                \
    }                                                                     \
    return *this;                                                         \
  }                                                                       \
  Self& Self::operator=(Self&& other) noexcept {                          \
    move_assign(*this, std::move(other));                                 \
    return *this;                                                         \
  }                                                                       \
  Self::~Self() { deep_release(*this); }

ZELK_AST_DEFINE_DEEP_VALUE(Expr)
ZELK_AST_DEFINE_DEEP_VALUE(PatternElement)
ZELK_AST_DEFINE_DEEP_VALUE(LiteralTypeExpr)
ZELK_AST_DEFINE_DEEP_VALUE(ReadingClause)
ZELK_AST_DEFINE_DEEP_VALUE(UpdatingClause)
ZELK_AST_DEFINE_DEEP_VALUE(PropertyTypeTerm)

#undef ZELK_AST_DEFINE_DEEP_VALUE

// ---- spans ----

Span Expr::span() const {
  return std::visit(
      [](const auto& alternative) -> Span {
        if constexpr (requires { alternative.span; }) {
          return alternative.span;
        } else {
          return alternative.variable.span;
        }
      },
      node);
}

Span PatternElement::span() const {
  return std::visit([](const auto& alternative) { return alternative.span; }, node);
}

Span LiteralTypeExpr::span() const {
  return std::visit([](const auto& alternative) { return alternative.span; }, node);
}

Span ReadingClause::span() const {
  return std::visit([](const auto& alternative) { return alternative.span; }, node);
}

Span UpdatingClause::span() const {
  return std::visit([](const auto& alternative) { return alternative.span; }, node);
}

}  // namespace zelk::ast
