// collect_vars of expressions and patterns: a walk with an explicit stack,
// so that any depth of nesting is walked without deep recursion.
#include <set>
#include <variant>
#include <vector>

#include "analyzer/resolved/expr.hpp"

namespace zelk::analyzer {
namespace {

// Gathers into a caller's set the id of each variable that an expression or pattern reads or
// binds. Both entry points at the end seed a walker and then drain it: an expression is pushed as
// the first pending item, while a pattern has its own variables added at once and its property
// maps queued. Visiting an expression records its ids and queues its direct children, so pending
// work lives in a vector of pointers and not in call frames. Those pointers refer into the tree
// being walked, which must stay alive and unchanged until the walk ends.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

class VarWalk {
 public:
  explicit VarWalk(std::set<VarId>& out) : out_(out) {}

  // The pointer is popped before the visit because visiting pushes children onto the same vector;
  // popping afterwards would drop a child instead. For a + b * c the sum queues a and then b * c,
  // so the product is visited first; the order does not show in the result, which is a set.
  void run() {
    while (!stack_.empty()) {
      const ResolvedExpr* e = stack_.back();
      stack_.pop_back();
      visit(*e);
    }
  }

  void push(const ResolvedExpr& e) { stack_.push_back(&e); }
  template <class T>
  void push(const Box<T>& e) {
    push(*e);
  }
  template <class T>
  void push(const OptBox<T>& e) {
    if (e) push(*e);
  }
  // An absent part queues nothing, so callers can pass optional parts such as a missing WHERE
  // without testing them first.
  void push(const std::optional<ResolvedExpr>& e) {
    if (e) push(*e);
  }
  void add(std::optional<VarId> id) {
    if (id) out_.insert(*id);
  }

  // Adds the variables of a pattern and queues its property maps.
  void pattern(const ResolvedPattern& p) {
    for (const ResolvedPatternPart& part : p.parts) {
      add(part.binding);
      std::visit(Overload{
                     [&](const ResolvedPatternElement::Node& n) {
                       add(n.var);
                       push(n.properties);
                     },
                     [&](const ResolvedPatternElement::NodeChain& c) { chain(c.head, c.chain); },
                     [&](const ResolvedPatternElement::ShortestPath& s) { chain(s.head, s.chain); },
                 },
                 part.element.node);
    }
  }

 private:
  // Only the property maps are queued; the ids of the head and of each step's relationship and
  // node go straight into the set, and an element without a variable adds nothing.
  void chain(const ResolvedNode& head, const std::vector<ResolvedChain>& steps) {
    add(head.var);
    push(head.properties);
    for (const ResolvedChain& step : steps) {
      add(step.rel.var);
      push(step.rel.properties);
      add(step.node.var);
      push(step.node.properties);
    }
  }

  void visit(const ResolvedExpr& e) {
    using E = ResolvedExpr;
    // There is no catch-all lambda, so a new kind of expression does not compile until a case here
    // says which children it has.
    std::visit(Overload{
                   [&](const E::Variable& v) { out_.insert(v.id); },
                   [&](const E::Literal&) {},
                   [&](const E::Parameter&) {},
                   [&](const E::Property& v) { push(v.expr); },
                   [&](const E::Unary& v) { push(v.expr); },
                   [&](const E::Binary& v) {
                     push(v.lhs);
                     push(v.rhs);
                   },
                   [&](const E::Index& v) {
                     push(v.expr);
                     push(v.index);
                   },
                   [&](const E::Slice& v) {
                     push(v.expr);
                     push(v.from);
                     push(v.to);
                   },
                   [&](const E::Function& v) {
                     for (const ResolvedExpr& a : v.args) push(a);
                   },
                   [&](const E::List& v) {
                     for (const ResolvedExpr& a : v.items) push(a);
                   },
                   [&](const E::Map& v) {
                     for (const auto& entry : v.entries) push(entry.second);
                   },
                   [&](const E::Case& v) {
                     push(v.input);
                     for (const auto& alt : v.alternatives) {
                       push(alt.first);
                       push(alt.second);
                     }
                     push(v.else_expr);
                   },
                   [&](const E::ListPredicate& v) {
                     // The variable bound here is recorded even if the predicate never reads it.
                     // With x bound over a list and the predicate x > y, the set receives both x
                     // and y, so a caller that wants only outer variables must tell them apart
                     // itself.
                     out_.insert(v.variable);
                     push(v.list);
                     push(v.predicate);
                   },
                   [&](const E::ListComprehension& v) {
                     out_.insert(v.variable);
                     push(v.list);
                     push(v.filter);
                     push(v.map_expr);
                   },
                   [&](const E::Reduce& v) {
                     out_.insert(v.accumulator);
                     out_.insert(v.variable);
                     push(v.init);
                     push(v.list);
                     push(v.expr);
                   },
                   [&](const E::MapProjection& v) {
                     push(v.base);
                     for (const ResolvedMapSelector& s : v.selectors) {
                       if (const auto* lit = s.get_if<ResolvedMapSelector::Literal>()) {
                         push(lit->value);
                       }
                     }
                   },
                   [&](const E::ExistsSubquery& v) {
                     pattern(v.pattern);
                     push(v.where_);
                   },
                   [&](const E::PatternComprehension& v) {
                     pattern(v.pattern);
                     push(v.where_);
                     push(v.map_expr);
                   },
               },
               e.node);
  }

  std::set<VarId>& out_;
  std::vector<const ResolvedExpr*> stack_;
};

}  // namespace

// Ids are added to what the set already holds, so one set can gather several expressions.
void ResolvedExpr::collect_vars(std::set<VarId>& out) const {
  VarWalk walk(out);
  walk.push(*this);
  walk.run();
}

void ResolvedPattern::collect_vars(std::set<VarId>& out) const {
  VarWalk walk(out);
  walk.pattern(*this);
  // Without this call the variables inside the pattern's property maps would be missed, since the
  // step before only queues them.
  walk.run();
}

}  // namespace zelk::analyzer
