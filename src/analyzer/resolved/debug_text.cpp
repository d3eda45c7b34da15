// The debug text of the resolved model, rendered without deep recursion:
// ResolvedExpr and ResolvedClause, the two records through which a tree nests
// without bound, are never written recursively. `put` of one defers it, and
// the render loop expands deferred records one at a time from an explicit
// stack; every other record is written in place, which recurses only through
// the few fixed levels between two deferred records.
#include "analyzer/resolved/debug_text.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ast/debug_text.hpp"
#include "util/debug_text.hpp"

namespace zelk::analyzer {
namespace {

// Turns a record of the resolved tree into one line of text. The public functions at the end hand
// the root and an expander to the render loop, which gives each expansion a fresh Writer and
// stacks the segments it leaves in reverse, so text comes out in reading order. The put overloads
// choose the form by type, with Fields and Members adding names, brackets and separators; they
// share the Writer, whose state decides whether text goes straight out or waits behind a deferred
// child. Segments hold plain pointers into the tree, so the tree must stay unchanged until
// rendering ends.
class Writer;
using ExpandFn = void (*)(Writer& w, const void* node);

// Either finished text or a borrowed node still to be expanded, told apart by expand alone. The
// node is not owned.
struct Segment {
  std::string text;            // written as is when expand is null
  const void* node = nullptr;  // else expanded by expand
  ExpandFn expand = nullptr;
};

// Collects the output of one node's expansion: text goes straight to the
// output until the node defers its first child, and into segments after.
class Writer {
 public:
  Writer(std::string& out, std::vector<Segment>& segments) : out_(out), segments_(segments) {}

  void text(std::string_view s) {
    // Once a child is deferred, its text is not in the output yet, so whatever follows it has to
    // wait in pending_ or it would come out ahead of the child.
    if (deferred_) {
      pending_.append(s);
    } else {
      out_.append(s);
    }
  }
  void defer(const void* node, ExpandFn expand) {
    // Closes the text written since the previous child, so that it lands between the two. At the
    // first defer pending_ is still empty, because earlier text went straight out, and no segment
    // is added.
    flush();
    deferred_ = true;
    segments_.push_back(Segment{{}, node, expand});
  }
  void flush() {
    if (!pending_.empty()) segments_.push_back(Segment{std::move(pending_), nullptr, nullptr});
    // The move leaves the string in an unspecified state, so it is cleared before being appended
    // to again.
    pending_.clear();
  }

 private:
  std::string& out_;
  std::vector<Segment>& segments_;
  std::string pending_;
  bool deferred_ = false;
};

// Depth is held in the heap vector `stack`, not in native frames: an expander returns before any
// child it deferred is expanded.
std::string render(const void* root, ExpandFn expand) {
  std::string out;
  std::vector<Segment> stack;
  // One scratch list serves all expansions and keeps its capacity. Sharing it works because
  // expansions never overlap.
  std::vector<Segment> local;
  auto expand_one = [&](const void* node, ExpandFn fn) {
    local.clear();
    // A new Writer starts with nothing deferred, so its first text goes directly to `out`. That is
    // the right place, as everything before this node has already been written.
    Writer w(out, local);
    fn(w, node);
    // Text after the last child, such as a closing brace, is still in pending_ and would be lost
    // without this.
    w.flush();
    // The stack pops from its end, so segments go on last first. For a Binary, "Binary { lhs: " is
    // already out and local holds lhs, ", op: Gt, rhs: ", rhs and " }"; after the reversal lhs is
    // popped first and " }" last.
    for (auto it = local.rbegin(); it != local.rend(); ++it) stack.push_back(std::move(*it));
  };
  expand_one(root, expand);
  while (!stack.empty()) {
    // Moved out before the expansion, since expand_one pushes onto the same vector and may
    // reallocate it.
    Segment s = std::move(stack.back());
    stack.pop_back();
    if (s.expand == nullptr) {
      out.append(s.text);
    } else {
      expand_one(s.node, s.expand);
    }
  }
  return out;
}

// Merges several lambdas into one visitor for std::visit. The visitors here have no catch-all
// lambda, so a variant alternative without a handler stops the build rather than printing nothing.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

// ---- values ----

void put(Writer& w, const std::string& v) { w.text(util::debug_quote(v)); }
// A character pointer given to put would land here, because pointer to bool is a standard
// conversion and beats the one to std::string. Fixed words therefore go through w.text.
void put(Writer& w, bool v) { w.text(v ? "true" : "false"); }
void put(Writer& w, std::int64_t v) { w.text(std::to_string(v)); }
void put(Writer& w, double v) { w.text(ast::debug_float(v)); }
void put(Writer& w, VarId v) { w.text(debug_text(v)); }
void put(Writer& w, const FunctionId& v) { w.text(builtins_meta::debug_text(v)); }
void put(Writer& w, BinaryOp v) { w.text(ast::debug_name(v)); }
void put(Writer& w, UnaryOp v) { w.text(ast::debug_name(v)); }
void put(Writer& w, ListPredicateKind v) { w.text(ast::debug_name(v)); }
void put(Writer& w, Direction v) { w.text(ast::debug_name(v)); }
void put(Writer& w, SortDirection v) { w.text(ast::debug_name(v)); }
void put(Writer& w, const RangeLiteral& v) { w.text(ast::debug_text(v)); }
void put(Writer& w, const Span& v) { w.text(ast::debug_text(v)); }
void put(Writer& w, const ColumnName& v) {
  if (v) {
    put(w, *v);
  } else {
    // Absent column names have a marker of their own, distinct from the None of optional values.
    w.text("<none>");
  }
}

// ---- deferred records ----

void expand_expr(Writer& w, const void* node);
void expand_clause(Writer& w, const void* node);

// Only the address is kept, so the argument must be an object stored in the tree. ResolvedExpr
// converts implicitly from its alternatives; passing a bare Variable would defer a temporary that
// is gone before the render loop reaches it.
void put(Writer& w, const ResolvedExpr& v) { w.defer(&v, &expand_expr); }
void put(Writer& w, const ResolvedClause& v) { w.defer(&v, &expand_clause); }

// ---- containers ----

template <class T>
void put(Writer& w, const std::optional<T>& v);
template <class T>
void put(Writer& w, const OptBox<T>& v);
template <class T>
void put(Writer& w, const Box<T>& v);
template <class A, class B>
void put(Writer& w, const std::pair<A, B>& v);
template <class T>
void put(Writer& w, const std::vector<T>& v);

// The records below are written on the native stack. A new record type that can contain itself
// without passing through ResolvedExpr or ResolvedClause would recurse as deep as the data, and
// would need deferring too.
void put(Writer& w, const LiteralValue& v);
void put(Writer& w, const ResolvedMapSelector& v);
void put(Writer& w, const ResolvedPattern& v);
void put(Writer& w, const ResolvedPatternPart& v);
void put(Writer& w, const ResolvedPatternElement& v);
void put(Writer& w, const ResolvedNode& v);
void put(Writer& w, const ResolvedRel& v);
void put(Writer& w, const ResolvedChain& v);
void put(Writer& w, const ResolvedProjection& v);
void put(Writer& w, const ResolvedSortItem& v);
void put(Writer& w, const ResolvedSetItem& v);
void put(Writer& w, const ResolvedRemoveItem& v);
void put(Writer& w, const ResolvedMatch& v);
void put(Writer& w, const ResolvedUnwind& v);
void put(Writer& w, const ResolvedCreate& v);
void put(Writer& w, const ResolvedMerge& v);
void put(Writer& w, const ResolvedMergeAction& v);
void put(Writer& w, const ResolvedDelete& v);
void put(Writer& w, const ResolvedSet& v);
void put(Writer& w, const ResolvedRemove& v);
void put(Writer& w, const ResolvedForeach& v);
void put(Writer& w, const ResolvedReturn& v);
void put(Writer& w, const ResolvedWith& v);
void put(Writer& w, const ResolvedCallSubquery& v);

template <class T>
void put(Writer& w, const std::optional<T>& v) {
  if (!v) {
    w.text("None");
    return;
  }
  w.text("Some(");
  put(w, *v);
  // If *v was deferred, this parenthesis becomes a later segment and still closes after the
  // child's text.
  w.text(")");
}

// Gives the same text as std::optional, so the way an optional child is stored does not show.
template <class T>
void put(Writer& w, const OptBox<T>& v) {
  if (!v) {
    w.text("None");
    return;
  }
  w.text("Some(");
  put(w, *v);
  w.text(")");
}

// Only a moved-from Box is empty, which a finished tree never holds.
template <class T>
void put(Writer& w, const Box<T>& v) {
  if (v.get() == nullptr) {
    w.text("<empty>");
    return;
  }
  // A Box adds no wrapper of its own: a boxed child reads exactly like one held directly.
  put(w, *v);
}

// Serves map entries and CASE alternatives alike: the entry a: 1 gives ("a", Literal(Integer(1))).
template <class A, class B>
void put(Writer& w, const std::pair<A, B>& v) {
  w.text("(");
  put(w, v.first);
  w.text(", ");
  put(w, v.second);
  w.text(")");
}

template <class T>
void put(Writer& w, const std::vector<T>& v) {
  w.text("[");
  bool first = true;
  // The reference matters: put may defer the address of the item, and a loop copy would be gone by
  // the time it is expanded. An empty vector gives "[]".
  for (const auto& item : v) {
    if (!first) w.text(", ");
    first = false;
    put(w, item);
  }
  w.text("]");
}

// `Name { a: x, b: y }`: Fields(w, "Name")("a", x)("b", y).end().
class Fields {
 public:
  // The opening is written at construction, so a Fields object has to be created at the point
  // where its text belongs.
  Fields(Writer& w, std::string_view name) : w_(w) {
    w_.text(name);
    w_.text(" { ");
  }
  // Fields appear in call order. Since expressions are compared by their text, renaming,
  // reordering or dropping a field changes that comparison as well as the display.
  template <class T>
  Fields& operator()(std::string_view field, const T& value) {
    if (!first_) w_.text(", ");
    first_ = false;
    w_.text(field);
    w_.text(": ");
    put(w_, value);
    return *this;
  }
  // Closing is an explicit call, not a destructor's work; a chain that omits it leaves the brace
  // open.
  void end() { w_.text(" }"); }

 private:
  Writer& w_;
  bool first_ = true;
};

// `Name(x, y)`: Members(w, "Name")(x)(y).end().
class Members {
 public:
  Members(Writer& w, std::string_view name) : w_(w) {
    w_.text(name);
    w_.text("(");
  }
  template <class T>
  Members& operator()(const T& value) {
    // The separator comes before every member but the first, so one member gives Name(x) and two
    // give Name(x, y).
    if (!first_) w_.text(", ");
    first_ = false;
    put(w_, value);
    return *this;
  }
  void end() { w_.text(")"); }

 private:
  Writer& w_;
  bool first_ = true;
};

// ---- records ----

void put(Writer& w, const LiteralValue& v) {
  using L = LiteralValue;
  // The alternative's name keeps equal contents apart: String and TypeName can hold the same
  // characters yet render differently.
  std::visit(Overload{
                 [&](const L::Integer& x) { Members(w, "Integer")(x.value).end(); },
                 [&](const L::Float& x) { Members(w, "Float")(x.value).end(); },
                 [&](const L::String& x) { Members(w, "String")(x.value).end(); },
                 [&](const L::TypeName& x) { Members(w, "TypeName")(x.value).end(); },
                 [&](const L::Bool& x) { Members(w, "Bool")(x.value).end(); },
                 [&](const L::Null&) { w.text("Null"); },
             },
             v.node);
}

void put(Writer& w, const ResolvedMapSelector& v) {
  using S = ResolvedMapSelector;
  // The value of a Literal selector is an expression and is deferred, so its closing parenthesis
  // waits in a segment.
  std::visit(Overload{
                 [&](const S::Property& x) { Members(w, "Property")(x.key).end(); },
                 [&](const S::AllProperties&) { w.text("AllProperties"); },
                 [&](const S::Literal& x) { Members(w, "Literal")(x.key)(x.value).end(); },
             },
             v.node);
}

void put(Writer& w, const ResolvedPattern& v) { Fields(w, "ResolvedPattern")("parts", v.parts).end(); }

void put(Writer& w, const ResolvedPatternPart& v) {
  Fields(w, "ResolvedPatternPart")("binding", v.binding)("element", v.element).end();
}

// A lone node prints as Node, while the head of a chain prints as ResolvedNode with the same three
// fields, so the two forms never read alike.
void put(Writer& w, const ResolvedPatternElement& v) {
  using P = ResolvedPatternElement;
  std::visit(Overload{
                 [&](const P::Node& x) {
                   Fields(w, "Node")("var", x.var)("labels", x.labels)("properties", x.properties)
                       .end();
                 },
                 [&](const P::NodeChain& x) {
                   Fields(w, "NodeChain")("head", x.head)("chain", x.chain).end();
                 },
                 [&](const P::ShortestPath& x) {
                   // `all` is what separates allShortestPaths from shortestPath; both print under
                   // the one name.
                   Fields(w, "ShortestPath")("all", x.all)("head", x.head)("chain", x.chain).end();
                 },
             },
             v.node);
}

void put(Writer& w, const ResolvedNode& v) {
  // Labels nest as groups: (A or B) and C gives [["A", "B"], ["C"]].
  Fields(w, "ResolvedNode")("var", v.var)("labels", v.labels)("properties", v.properties).end();
}

void put(Writer& w, const ResolvedRel& v) {
  // A relationship written without brackets still prints every field, with var, range and
  // properties as None and types as [].
  Fields(w, "ResolvedRel")("var", v.var)("types", v.types)("direction", v.direction)(
      "range", v.range)("properties", v.properties)
      .end();
}

void put(Writer& w, const ResolvedChain& v) {
  Fields(w, "ResolvedChain")("rel", v.rel)("node", v.node).end();
}

void put(Writer& w, const ResolvedProjection& v) {
  // The span is part of this text, so two projections of the same expression can differ by
  // position alone. To compare what is computed, use the text of `expr`, which carries no span.
  Fields(w, "ResolvedProjection")("expr", v.expr)("output", v.output)("name", v.name)(
      "explicit_alias", v.explicit_alias)("span", v.span)
      .end();
}

void put(Writer& w, const ResolvedSortItem& v) {
  Fields(w, "ResolvedSortItem")("expr", v.expr)("direction", v.direction).end();
}

void put(Writer& w, const ResolvedSetItem& v) {
  using S = ResolvedSetItem;
  // SetVariable and MutateVariable have identical fields; only the leading name tells replacing
  // from mutating.
  std::visit(Overload{
                 [&](const S::SetProperty& x) {
                   Fields(w, "SetProperty")("target", x.target)("value", x.value).end();
                 },
                 [&](const S::SetVariable& x) {
                   Fields(w, "SetVariable")("variable", x.variable)("value", x.value).end();
                 },
                 [&](const S::MutateVariable& x) {
                   Fields(w, "MutateVariable")("variable", x.variable)("value", x.value).end();
                 },
                 [&](const S::SetLabels& x) {
                   Fields(w, "SetLabels")("variable", x.variable)("labels", x.labels).end();
                 },
             },
             v.node);
}

void put(Writer& w, const ResolvedRemoveItem& v) {
  using R = ResolvedRemoveItem;
  std::visit(Overload{
                 [&](const R::Labels& x) {
                   Fields(w, "Labels")("variable", x.variable)("labels", x.labels).end();
                 },
                 [&](const R::Property& x) { Fields(w, "Property")("expr", x.expr).end(); },
             },
             v.node);
}

void put(Writer& w, const ResolvedMatch& v) {
  // The label "where_" repeats the member name, underscore included.
  Fields(w, "ResolvedMatch")("optional", v.optional)("pattern", v.pattern)("where_", v.where_).end();
}

void put(Writer& w, const ResolvedUnwind& v) {
  Fields(w, "ResolvedUnwind")("expr", v.expr)("alias", v.alias).end();
}

void put(Writer& w, const ResolvedCreate& v) { Fields(w, "ResolvedCreate")("pattern", v.pattern).end(); }

void put(Writer& w, const ResolvedMerge& v) {
  Fields(w, "ResolvedMerge")("pattern_part", v.pattern_part)("actions", v.actions).end();
}

void put(Writer& w, const ResolvedMergeAction& v) {
  Fields(w, "ResolvedMergeAction")("on_match", v.on_match)("set", v.set).end();
}

void put(Writer& w, const ResolvedDelete& v) {
  Fields(w, "ResolvedDelete")("detach", v.detach)("expressions", v.expressions).end();
}

void put(Writer& w, const ResolvedSet& v) { Fields(w, "ResolvedSet")("items", v.items).end(); }

void put(Writer& w, const ResolvedRemove& v) { Fields(w, "ResolvedRemove")("items", v.items).end(); }

void put(Writer& w, const ResolvedForeach& v) {
  // Clauses nested in the body are deferred by put, so FOREACH inside FOREACH adds no native
  // depth.
  Fields(w, "ResolvedForeach")("variable", v.variable)("list", v.list)("body", v.body).end();
}

// Writes the fields that RETURN and WITH share. It takes the caller's Fields by reference so that
// the separator state carries on, and leaves end() to the caller, which may add more fields.
template <class P>
void put_projection(Fields& f, const P& v) {
  f("distinct", v.distinct)("items", v.items)("lifted_aggregates", v.lifted_aggregates)(
      "include_existing", v.include_existing)("order", v.order)("skip", v.skip)("limit", v.limit);
}

void put(Writer& w, const ResolvedReturn& v) {
  Fields f(w, "ResolvedReturn");
  put_projection(f, v);
  f.end();
}

void put(Writer& w, const ResolvedWith& v) {
  Fields f(w, "ResolvedWith");
  put_projection(f, v);
  // Comes after the shared fields and before end(); the first_ flag is already false, so the comma
  // is written.
  f("where_", v.where_);
  f.end();
}

void put(Writer& w, const ResolvedCallSubquery& v) {
  Fields(w, "ResolvedCallSubquery")("clauses", v.clauses)("return_vars", v.return_vars).end();
}

void expand_expr(Writer& w, const void* node) {
  using E = ResolvedExpr;
  // The cast relies on expand_expr being paired only with ResolvedExpr addresses, as put and
  // debug_text do.
  const auto& e = *static_cast<const ResolvedExpr*>(node);
  std::visit(
      Overload{
          [&](const E::Variable& x) { Members(w, "Variable")(x.id).end(); },
          [&](const E::Literal& x) { Members(w, "Literal")(x.value).end(); },
          [&](const E::Property& x) {
            // For n.age the output gets "Property { expr: " at once, and the segments are the
            // inner expression followed by the text with the property name and closing brace.
            Fields(w, "Property")("expr", x.expr)("property", x.property).end();
          },
          [&](const E::Binary& x) {
            // IS NULL and IS NOT NULL come through here too, with rhs printed as Literal(Null).
            Fields(w, "Binary")("lhs", x.lhs)("op", x.op)("rhs", x.rhs).end();
          },
          [&](const E::Unary& x) { Fields(w, "Unary")("op", x.op)("expr", x.expr).end(); },
          [&](const E::Function& x) {
            // `distinct` is printed, so count(x) and count(DISTINCT x) do not pass for the same
            // expression.
            Fields(w, "Function")("function", x.function)("distinct", x.distinct)("args", x.args)
                .end();
          },
          [&](const E::List& x) {
            if (!x.constant) {
              Members(w, "List")(x.items).end();
              return;
            }
            // The same text as the list of literals it stands for, so
            // sameness by text and rendered plans do not change.
            w.text("List([");
            bool first = true;
            for (const ast::ConstantList::Item item : *x.constant) {
              if (!first) w.text(", ");
              first = false;
              w.text("Literal(");
              // literal_of returns a temporary, which is fine here because a LiteralValue is
              // written in place and never deferred.
              put(w, literal_of(item));
              w.text(")");
            }
            w.text("])");
          },
          [&](const E::Map& x) { Members(w, "Map")(x.entries).end(); },
          [&](const E::Case& x) {
            // The simple form prints its input as Some(...), the searched form as None. Each
            // alternative is a (WHEN, THEN) pair.
            Fields(w, "Case")("input", x.input)("alternatives", x.alternatives)("else_expr",
                                                                                  x.else_expr)
                .end();
          },
          [&](const E::Parameter& x) { Members(w, "Parameter")(x.name).end(); },
          [&](const E::ListPredicate& x) {
            Fields(w, "ListPredicate")("kind", x.kind)("variable", x.variable)("list", x.list)(
                "predicate", x.predicate)
                .end();
          },
          [&](const E::ListComprehension& x) {
            // Bound variables print as their VarId, so two comprehensions that look alike in the
            // query render differently when their variables were given different ids.
            Fields(w, "ListComprehension")("variable", x.variable)("list", x.list)(
                "filter", x.filter)("map_expr", x.map_expr)
                .end();
          },
          [&](const E::Reduce& x) {
            Fields(w, "Reduce")("accumulator", x.accumulator)("init", x.init)("variable",
                                                                              x.variable)(
                "list", x.list)("expr", x.expr)
                .end();
          },
          [&](const E::MapProjection& x) {
            Fields(w, "MapProjection")("base", x.base)("selectors", x.selectors).end();
          },
          [&](const E::Index& x) { Fields(w, "Index")("expr", x.expr)("index", x.index).end(); },
          [&](const E::Slice& x) {
            // An absent bound prints as None: xs[1..] gives from: Some(Literal(Integer(1))), to:
            // None.
            Fields(w, "Slice")("expr", x.expr)("from", x.from)("to", x.to).end();
          },
          [&](const E::ExistsSubquery& x) {
            // row_independent is left out, so subqueries that differ only in that flag render
            // alike.
            Fields(w, "ExistsSubquery")("pattern", x.pattern)("where_", x.where_)("reads", x.reads)
                .end();
          },
          [&](const E::PatternComprehension& x) {
            Fields(w, "PatternComprehension")("pattern", x.pattern)("where_", x.where_)(
                "map_expr", x.map_expr)("reads", x.reads)
                .end();
          },
      },
      e.node);
}

// Indexed by the position of the active alternative, so the names must stand in the order of
// ResolvedClause::Variant.
constexpr std::string_view kClauseNames[] = {"Match",  "Unwind",  "Create", "Merge",
                                             "Delete", "Set",     "Remove", "Foreach",
                                             "Return", "With",    "CallSubquery"};
// Checks the count only. Two names swapped would still compile and label clauses wrongly.
static_assert(std::size(kClauseNames) == std::variant_size_v<ResolvedClause::Variant>);

void expand_clause(Writer& w, const void* node) {
  const auto& c = *static_cast<const ResolvedClause*>(node);
  Members m(w, kClauseNames[c.node.index()]);
  // Picks the put overload of the active record, which writes its own name inside the clause's:
  // Match(ResolvedMatch { ... }).
  std::visit([&](const auto& record) { m(record); }, c.node);
  m.end();
}

// Writes the root through its own put. The lambda captures nothing, so it converts to ExpandFn,
// and T must match on both sides of the void pointer.
template <class T>
std::string render_value(const T& value) {
  return render(&value, [](Writer& w, const void* node) { put(w, *static_cast<const T*>(node)); });
}

}  // namespace

// Entry points for callers outside. Code that writes a nested record uses put instead: calling one
// of these from inside an expansion would start a second render loop on the native stack and bring
// back recursion by depth.
std::string debug_text(const LiteralValue& value) { return render_value(value); }
std::string debug_text(const ResolvedMapSelector& value) { return render_value(value); }
// Starts with the expander itself; going through render_value would merely defer the root first.
std::string debug_text(const ResolvedExpr& value) { return render(&value, &expand_expr); }
std::string debug_text(const ResolvedPattern& value) { return render_value(value); }
std::string debug_text(const ResolvedPatternPart& value) { return render_value(value); }
std::string debug_text(const ResolvedPatternElement& value) { return render_value(value); }
std::string debug_text(const ResolvedNode& value) { return render_value(value); }
std::string debug_text(const ResolvedRel& value) { return render_value(value); }
std::string debug_text(const ResolvedChain& value) { return render_value(value); }
std::string debug_text(const ResolvedProjection& value) { return render_value(value); }
std::string debug_text(const ResolvedSortItem& value) { return render_value(value); }
std::string debug_text(const ResolvedSetItem& value) { return render_value(value); }
std::string debug_text(const ResolvedRemoveItem& value) { return render_value(value); }
std::string debug_text(const ResolvedMatch& value) { return render_value(value); }
std::string debug_text(const ResolvedUnwind& value) { return render_value(value); }
std::string debug_text(const ResolvedCreate& value) { return render_value(value); }
std::string debug_text(const ResolvedMerge& value) { return render_value(value); }
std::string debug_text(const ResolvedMergeAction& value) { return render_value(value); }
std::string debug_text(const ResolvedDelete& value) { return render_value(value); }
std::string debug_text(const ResolvedSet& value) { return render_value(value); }
std::string debug_text(const ResolvedRemove& value) { return render_value(value); }
std::string debug_text(const ResolvedForeach& value) { return render_value(value); }
std::string debug_text(const ResolvedReturn& value) { return render_value(value); }
std::string debug_text(const ResolvedWith& value) { return render_value(value); }
std::string debug_text(const ResolvedCallSubquery& value) { return render_value(value); }
std::string debug_text(const ResolvedClause& value) { return render(&value, &expand_clause); }

}  // namespace zelk::analyzer
