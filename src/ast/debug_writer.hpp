// Internal to the debug text (debug_text*.cpp): the writer that renders a
// tree without deep recursion, and the `put` overloads that write one value.
//
// The six records through which a tree can nest without bound (Expr,
// PatternElement, LiteralTypeExpr, ReadingClause, UpdatingClause,
// PropertyTypeTerm) are never written recursively: `put` of one defers it, and
// the render loop expands deferred records one at a time from an explicit
// stack. Every other record is written in place, which recurses only through
// the few fixed levels between two deferred records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/box.hpp"
#include "ast/debug_text.hpp"
#include "ast/small_vec.hpp"

namespace zelk::ast::debug {

class Writer;
using ExpandFn = void (*)(Writer& writer, const void* node);

struct Segment {
  std::string text;            // written as is when expand is null
  const void* node = nullptr;  // else expanded by expand
  ExpandFn expand = nullptr;
};

class Writer {
 public:
  Writer(std::string& out, std::vector<Segment>& segments) : out_(out), segments_(segments) {}

  void text(std::string_view s) {
    if (deferred_) {
      pending_.append(s);
    } else {
      out_.append(s);
    }
  }
  void defer(const void* node, ExpandFn expand) {
    flush();
    deferred_ = true;
    segments_.push_back(Segment{{}, node, expand});
  }
  void flush() {
    if (!pending_.empty()) segments_.push_back(Segment{std::move(pending_), nullptr, nullptr});
    pending_.clear();
  }

 private:
  std::string& out_;
  std::vector<Segment>& segments_;
  std::string pending_;
  bool deferred_ = false;  // text before the first deferred child goes out directly
};

// Renders a node: expand writes it, deferring nested unbounded records.
std::string render(const void* node, ExpandFn expand);

// Renders any value that has a `put`.
template <class T>
std::string render_value(const T& value);

// ---- values ----
void put(Writer& w, const std::string& value);
void put(Writer& w, bool value);
void put(Writer& w, std::uint64_t value);
void put(Writer& w, std::int64_t value);
void put(Writer& w, std::uint32_t value);
void put(Writer& w, double value);
void put(Writer& w, const Span& value);
void put(Writer& w, const Variable& value);

// ---- enumerations ----
void put(Writer& w, BinaryOp value);
void put(Writer& w, UnaryOp value);
void put(Writer& w, ListPredicateKind value);
void put(Writer& w, Direction value);
void put(Writer& w, SortDirection value);
void put(Writer& w, IndexKind value);
void put(Writer& w, IndexEntity value);
void put(Writer& w, ShowIndexFilter value);
void put(Writer& w, ConstraintEntity value);
void put(Writer& w, ConstraintScalarType value);
void put(Writer& w, ConstraintCoordType value);

// ---- records ----
void put(Writer& w, const Expr& value);
void put(Writer& w, const LiteralTypeExpr& value);
void put(Writer& w, const MapProjectionSelector& value);
void put(Writer& w, const Pattern& value);
void put(Writer& w, const PatternPart& value);
void put(Writer& w, const PatternElement& value);
void put(Writer& w, const PatternElementChain& value);
void put(Writer& w, const NodePattern& value);
void put(Writer& w, const RelationshipPattern& value);
void put(Writer& w, const RelationshipDetail& value);
void put(Writer& w, const RangeLiteral& value);
void put(Writer& w, const ReadingClause& value);
void put(Writer& w, const ProcedureName& value);
void put(Writer& w, const ProcedureInvocation& value);
void put(Writer& w, const YieldItem& value);
void put(Writer& w, const SortItem& value);
void put(Writer& w, const ProjectionItem& value);
void put(Writer& w, const ProjectionBody& value);
void put(Writer& w, const With& value);
void put(Writer& w, const UpdatingClause& value);
void put(Writer& w, const SetItem& value);
void put(Writer& w, const Set& value);
void put(Writer& w, const MergeAction& value);
void put(Writer& w, const RemoveItem& value);
void put(Writer& w, const Return& value);
void put(Writer& w, const SinglePartQuery& value);
void put(Writer& w, const QueryPart& value);
void put(Writer& w, const MultiPartQuery& value);
void put(Writer& w, const SingleQuery& value);
void put(Writer& w, const UnionPart& value);
void put(Writer& w, const RegularQuery& value);
void put(Writer& w, const StandaloneProcedure& value);
void put(Writer& w, const StandaloneCall& value);
void put(Writer& w, const Query& value);
void put(Writer& w, const NameSpec& value);
void put(Writer& w, const IndexOptions& value);
void put(Writer& w, const CreateIndexCommand& value);
void put(Writer& w, const DropIndexCommand& value);
void put(Writer& w, const ShowIndexesCommand& value);
void put(Writer& w, const PropertyTypeTerm& value);
void put(Writer& w, const ConstraintRequirement& value);
void put(Writer& w, const CreateConstraintCommand& value);
void put(Writer& w, const DropConstraintCommand& value);
void put(Writer& w, const ShowConstraintsCommand& value);
void put(Writer& w, const ShowYield& value);
void put(Writer& w, const ShowReturn& value);
void put(Writer& w, const ShowPipeline& value);
void put(Writer& w, const Document& value);

// ---- containers ----
template <class T>
void put(Writer& w, const std::optional<T>& value);
template <class T>
void put(Writer& w, const OptBox<T>& value);
template <class T>
void put(Writer& w, const Box<T>& value);
template <class A, class B>
void put(Writer& w, const std::pair<A, B>& value);
template <class T>
void put(Writer& w, const std::vector<T>& value);
template <class T, std::size_t N>
void put(Writer& w, const SmallVec<T, N>& value);

template <class T>
void put(Writer& w, const std::optional<T>& value) {
  if (!value) {
    w.text("None");
    return;
  }
  w.text("Some(");
  put(w, *value);
  w.text(")");
}

template <class T>
void put(Writer& w, const OptBox<T>& value) {
  if (!value) {
    w.text("None");
    return;
  }
  w.text("Some(");
  put(w, *value);
  w.text(")");
}

// An owned member prints as what it points to; only a moved-from Box is
// empty, which a finished tree never holds.
template <class T>
void put(Writer& w, const Box<T>& value) {
  if (value.get() == nullptr) {
    w.text("<empty>");
    return;
  }
  put(w, *value);
}

template <class A, class B>
void put(Writer& w, const std::pair<A, B>& value) {
  w.text("(");
  put(w, value.first);
  w.text(", ");
  put(w, value.second);
  w.text(")");
}

template <class Range>
void put_list(Writer& w, const Range& items) {
  w.text("[");
  bool first = true;
  for (const auto& item : items) {
    if (!first) w.text(", ");
    first = false;
    put(w, item);
  }
  w.text("]");
}

template <class T>
void put(Writer& w, const std::vector<T>& value) {
  put_list(w, value);
}

template <class T, std::size_t N>
void put(Writer& w, const SmallVec<T, N>& value) {
  put_list(w, value);
}

// std::visit with one lambda per alternative.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

// `Name { a: x, b: y }`: Fields(w, "Name")("a", x)("b", y).end().
class Fields {
 public:
  Fields(Writer& w, std::string_view name) : w_(w) {
    w_.text(name);
    w_.text(" { ");
  }
  template <class T>
  Fields& operator()(std::string_view field, const T& value) {
    if (!first_) w_.text(", ");
    first_ = false;
    w_.text(field);
    w_.text(": ");
    put(w_, value);
    return *this;
  }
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

template <class T>
std::string render_value(const T& value) {
  return render(&value, [](Writer& w, const void* node) { put(w, *static_cast<const T*>(node)); });
}

}  // namespace zelk::ast::debug
