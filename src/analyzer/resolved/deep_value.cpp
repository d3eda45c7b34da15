// Copy and release of the resolved records through which a tree nests
// without bound: ResolvedExpr (every type cycle of an expression passes
// through it, subquery patterns included) and ResolvedClause (FOREACH and
// CALL bodies). Doing their work with an explicit stack bounds the native
// recursion of any copy or release by the few fixed levels between two of
// them, whatever the depth of the tree.
//
// Copy: the outermost copy opens a per-thread copy state and copies its
// variant member; every such record met inside is left as a placeholder (its
// first alternative) and put on the task list with its source. Tasks then
// run one at a time, each copying one variant member in place, until the list
// is empty. Other members copy in place, so a placeholder's address is final
// when its task runs.
//
// Release: the outermost destructor moves its variant member onto a pending
// list; pending nodes are then destroyed one at a time, and every such record
// met inside moves its variant member onto the list instead of releasing its
// children itself.
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"
#include "util/per_thread.hpp"

namespace zelk::analyzer {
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
      const CopyTask task = state.tasks.back();
      state.tasks.pop_back();
      task.run(task.source, task.target);
    }
  } catch (...) {
    // The partly built tree is released by the unwinding; the remaining
    // tasks point into it.
    state.tasks.clear();
    state.active = false;
    throw;
  }
  state.active = false;
  if (state.tasks.capacity() > kKeptCapacity) std::vector<CopyTask>().swap(state.tasks);
}

// ---- release ----

thread_local bool t_release_gone = false;

struct ReleaseState {
  bool active = false;
  std::vector<ResolvedExpr::Variant> exprs;
  std::vector<ResolvedClause::Variant> clauses;

  ~ReleaseState() { t_release_gone = true; }
};

thread_local util::PerThread<ReleaseState> t_release;

auto& pending(ReleaseState& s, const ResolvedExpr*) { return s.exprs; }
auto& pending(ReleaseState& s, const ResolvedClause*) { return s.clauses; }

// Leaves are released in place.
bool has_children(const ResolvedExpr& e) {
  return !(e.is<ResolvedExpr::Variable>() || e.is<ResolvedExpr::Literal>() ||
           e.is<ResolvedExpr::Parameter>());
}
bool has_children(const ResolvedClause&) { return true; }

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
  while (pop_one(s.exprs) || pop_one(s.clauses)) {
  }
  trim(s.exprs);
  trim(s.clauses);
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

// A moved-from record is reset to its first alternative, which owns nothing
// that needs the release lists.
template <class W>
void reset_moved_from(W& other) noexcept {
  other.node.template emplace<0>();
}

template <class W>
void move_assign(W& self, W&& other) noexcept {
  if (&self == &other) return;
  // Take the source's content first: it may live inside self's old content.
  typename W::Variant taken(std::move(other.node));
  reset_moved_from(other);
  self.node = std::move(taken);
}

static_assert(std::is_nothrow_move_constructible_v<ResolvedExpr> &&
              std::is_nothrow_move_constructible_v<ResolvedExpr::Variant>);
static_assert(std::is_nothrow_move_constructible_v<ResolvedClause> &&
              std::is_nothrow_move_constructible_v<ResolvedClause::Variant>);
static_assert(
    std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, ResolvedExpr::Variant>> &&
    std::is_nothrow_default_constructible_v<std::variant_alternative_t<0, ResolvedClause::Variant>>);

}  // namespace

#define ZELK_ANALYZER_DEFINE_DEEP_VALUE(Self)                         \
  Self::Self(const Self& other) { deep_copy(*this, other); }          \
  Self::Self(Self&& other) noexcept : node(std::move(other.node)) {  \
    reset_moved_from(other);                                          \
  }                                                                   \
  Self& Self::operator=(const Self& other) {                          \
    if (this != &other) {                                             \
      Self copy(other);                                               \
      move_assign(*this, std::move(copy));                            \
    }                                                                 \
    return *this;                                                     \
  }                                                                   \
  Self& Self::operator=(Self&& other) noexcept {                      \
    move_assign(*this, std::move(other));                             \
    return *this;                                                     \
  }                                                                   \
  Self::~Self() { deep_release(*this); }

ZELK_ANALYZER_DEFINE_DEEP_VALUE(ResolvedExpr)
ZELK_ANALYZER_DEFINE_DEEP_VALUE(ResolvedClause)

#undef ZELK_ANALYZER_DEFINE_DEEP_VALUE

ResolvedExpr::ResolvedExpr() : node(Literal{LiteralValue::Null{}}) {}

ResolvedClause::ResolvedClause() : node(ResolvedMatch{}) {}

}  // namespace zelk::analyzer
