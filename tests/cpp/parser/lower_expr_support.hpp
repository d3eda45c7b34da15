// Helpers for the expression lowering tests: lowering a text as one
// expression, a compact span-free rendering of an Expr, and parse trees
// built by hand for the shapes the grammar never produces.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/debug_text.hpp"
#include "parser/lower/expr_internal.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {

// The text lowered as one expression (the grammar's `expression` rule at its
// start). A text the grammar rejects fails the test and gives a ParseError.
inline Lowered<ast::Expr> lower_text(std::string_view text) {
  auto m = parse_rule(Rule::expression, text);
  // A fatal ASSERT needs a function returning void, so the failure is only recorded here and the
  // next line leaves with the error.
  EXPECT_TRUE(m.has_value()) << text << (m ? "" : "\n" + m.error().message);
  if (!m) return std::unexpected(m.error());
  // The parse result is destroyed on return, so the Expr has to stand without the tree it was
  // lowered from.
  return lower_expression(m->tree.root());
}

// A compact rendering without spans: Or(a, Xor(b, c)), Neg(x), -5, 'str',
// $p, f.g(DISTINCT x), Prop(n, key), Cast(x, LIST<INTEGER>), ...
std::string sexpr(const ast::Expr& e);

// Nested lists recurse on the inner type, giving LIST<LIST<INTEGER>> for a list of lists.
inline std::string sexpr(const ast::LiteralTypeExpr& t) {
  if (auto* named = t.get_if<ast::LiteralTypeExpr::Named>()) return named->name;
  if (auto* list = t.get_if<ast::LiteralTypeExpr::List>()) return "LIST<" + sexpr(*list->inner) + ">";
  // The last alternative is taken with std::get, which throws if the node holds something else, so
  // an unhandled type cannot pass as a vector.
  const auto& v = std::get<ast::LiteralTypeExpr::Vector>(t.node);
  return "VECTOR<" + v.coordinate + ">(" + std::to_string(v.dimension) + ")";
}

// The separator goes in only once `out` holds text, so no items give an empty string and one item
// has no comma.
inline std::string join(const std::vector<ast::Expr>& items) {
  std::string out;
  for (const ast::Expr& item : items) out += (out.empty() ? "" : ", ") + sexpr(item);
  return out;
}

// An absent part renders as "_", which keeps it apart from a null literal, rendered as "null".
inline std::string opt(const ast::OptBox<ast::Expr>& e) { return e ? sexpr(*e) : "_"; }

// Each overload renders its own node and calls sexpr() again for the children, so stack use grows
// with the depth of the tree. std::visit needs an overload for each alternative of the node, so a
// new kind of expression needs one here.
inline std::string sexpr(const ast::Expr& e) {
  using E = ast::Expr;
  struct Visit {
    // The name is printed raw, without quoting, so a backquote in the output is part of the name
    // itself.
    std::string operator()(const E::Variable& v) const { return v.variable.name; }
    // A folded negative literal prints as -5, while a minus applied to 5 prints as Neg(5), so the
    // tests can tell them apart.
    std::string operator()(const E::Integer& v) const { return std::to_string(v.value); }
    // The "f" keeps a float distinct from an integer in the expected strings.
    std::string operator()(const E::Float& v) const { return "f" + ast::debug_float(v.value); }
    std::string operator()(const E::String& v) const { return "'" + v.value + "'"; }
    std::string operator()(const E::Bool& v) const { return v.value ? "true" : "false"; }
    std::string operator()(const E::Null&) const { return "null"; }
    std::string operator()(const E::Parameter& v) const { return "$" + v.name; }
    // A list held as one constant renders as the literals it was written as.
    std::string operator()(const E::List& v) const {
      // Without a constant the elements are ordinary expressions. Both forms print alike, so [1,
      // 2] matches however the list is stored.
      if (!v.constant) return "[" + join(v.items) + "]";
      std::string out;
      for (const ast::ConstantList::Item item : *v.constant) {
        // Strings are printed with their quotes, so even an empty one leaves `out` non-empty and
        // the separator test holds.
        out += out.empty() ? "" : ", ";
        if (const auto* i = std::get_if<std::int64_t>(&item)) {
          out += std::to_string(*i);
        } else if (const auto* f = std::get_if<double>(&item)) {
          out += "f" + ast::debug_float(*f);
        } else if (const auto* s = std::get_if<std::string_view>(&item)) {
          out += "'" + std::string(*s) + "'";
        } else if (const auto* b = std::get_if<bool>(&item)) {
          out += *b ? "true" : "false";
        } else {
          out += "null";
        }
      }
      return "[" + out + "]";
    }
    std::string operator()(const E::Map& v) const {
      std::string out;
      for (const auto& [k, x] : v.entries) out += (out.empty() ? "" : ", ") + k + ": " + sexpr(x);
      return "{" + out + "}";
    }
    std::string operator()(const E::Property& v) const { return "Prop(" + sexpr(*v.expr) + ", " + v.key + ")"; }
    std::string operator()(const E::Binary& v) const {
      return std::string(ast::debug_name(v.op)) + "(" + sexpr(*v.lhs) + ", " + sexpr(*v.rhs) + ")";
    }
    std::string operator()(const E::Unary& v) const {
      return std::string(ast::debug_name(v.op)) + "(" + sexpr(*v.expr) + ")";
    }
    std::string operator()(const E::FunctionCall& v) const {
      std::string name;
      // Name parts are joined with dots, so a part that itself contains a dot looks like two.
      // Tests that care about the split have to compare the vector.
      for (const std::string& part : v.name) name += (name.empty() ? "" : ".") + part;
      return name + "(" + (v.distinct ? "DISTINCT " : "") + join(v.args) + ")";
    }
    std::string operator()(const E::TypeCast& v) const {
      return std::string(v.try_cast ? "TryCast(" : "Cast(") + sexpr(*v.expr) + ", " + sexpr(v.target) + ")";
    }
    std::string operator()(const E::Case& v) const {
      // With neither an input nor an ELSE, one alternative renders as Case(_; w => t; else _).
      std::string out = "Case(" + opt(v.input);
      for (const auto& [w, t] : v.alternatives) out += "; " + sexpr(w) + " => " + sexpr(t);
      return out + "; else " + opt(v.else_expr) + ")";
    }
    std::string operator()(const E::ListPredicate& v) const {
      return std::string(ast::debug_name(v.kind)) + "(" + v.variable.name + " IN " + sexpr(*v.list) + " WHERE " +
             sexpr(*v.predicate) + ")";
    }
    std::string operator()(const E::ListComprehension& v) const {
      // Filter and map are both optional: [x IN l WHERE _ | _] has neither.
      return "[" + v.variable.name + " IN " + sexpr(*v.list) + " WHERE " + opt(v.filter) + " | " + opt(v.map_expr) +
             "]";
    }
    std::string operator()(const E::Reduce& v) const {
      return "Reduce(" + v.accumulator.name + " = " + sexpr(*v.init) + ", " + v.variable.name + " IN " +
             sexpr(*v.list) + " | " + sexpr(*v.expr) + ")";
    }
    std::string operator()(const E::MapProjection& v) const {
      std::string out;
      // Selectors keep their order and print as .key, .* or key: value.
      for (const ast::MapProjectionSelector& s : v.selectors) {
        out += out.empty() ? "" : ", ";
        if (auto* p = s.get_if<ast::MapProjectionSelector::Property>()) out += "." + p->key;
        if (s.is<ast::MapProjectionSelector::AllProperties>()) out += ".*";
        if (auto* l = s.get_if<ast::MapProjectionSelector::Literal>()) out += l->key + ": " + sexpr(*l->value);
      }
      return "Proj(" + sexpr(*v.base) + ", {" + out + "})";
    }
    std::string operator()(const E::Index& v) const { return "Index(" + sexpr(*v.expr) + ", " + sexpr(*v.index) + ")"; }
    std::string operator()(const E::Slice& v) const {
      return "Slice(" + sexpr(*v.expr) + ", " + opt(v.from) + ", " + opt(v.to) + ")";
    }
    // Only the WHERE part is printed, so a test of anything else in the node has to read its
    // fields.
    std::string operator()(const E::ExistsSubquery& v) const { return "Exists(" + opt(v.where_) + ")"; }
    std::string operator()(const E::PatternComprehension& v) const {
      return "PatternComprehension(" + opt(v.where_) + " | " + sexpr(*v.map_expr) + ")";
    }
  };
  return std::visit(Visit{}, e.node);
}

// The rendering of the lowered text, or "error: {message} @{start}..{end}".
inline std::string lowered(std::string_view text) {
  // A text the grammar rejects also comes back as an error string here, in addition to the failure
  // lower_text() has recorded.
  auto e = lower_text(text);
  if (!e) {
    return "error: " + e.error().message + " @" + std::to_string(e.error().span.start) + ".." +
           std::to_string(e.error().span.end);
  }
  return sexpr(*e);
}

// Runs `fn` on a thread with a stack of `bytes`.
inline void run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  // The ASSERT macros return from this function only, so the caller carries on after a failure
  // here, without `fn` having run.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The call refuses a size below the system's minimum, in which case no thread is started.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, and a lambda converts to one only when it
  // captures nothing, so `fn` travels through the void pointer.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const is cast away only to fit the void* parameter; the trampoline puts it back before the
  // call.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  // `fn` is passed by address and may refer to the caller's locals, so this function must not
  // return before the thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// ---- parse trees built by hand ----
//
// A tree is written as `rule@start-end(child child ...)`: the rule's name as
// in error messages, an optional span (default: the parent's, or the whole
// text for the root) and optional children. A node's text() is its span's
// slice of the text given to `HandTree`.
class HandTree {
 public:
  // Parses the whole shape at once: build() appends nodes and child lists to `data`, and the
  // finished data is then handed to the ParseTree together with the root's index.
  HandTree(std::string text, std::string_view shape) : text_(std::move(text)) {
    auto data = std::make_unique<peg::TreeData>();
    data->text = text_;
    std::size_t pos = 0;
    const std::uint32_t root = build(*data, shape, pos, 0, static_cast<std::uint32_t>(text_.size()));
    // Anything left after the root's closing parenthesis, even a blank, fails the test.
    EXPECT_EQ(pos, shape.size()) << "trailing input in tree shape: " << shape;
    tree_ = std::make_unique<peg::ParseTree>(std::move(data), root);
  }
  // Deleting the copy operations also suppresses the implicit moves, so text_ and the tree stay in
  // one place for the object's lifetime.
  HandTree(const HandTree&) = delete;
  HandTree& operator=(const HandTree&) = delete;
  Node root() const { return tree_->root(); }

 private:
  // An unknown name fails the test but still yields a rule, so a typo in a shape is reported while
  // the build goes on.
  static Rule rule_named(std::string_view name) {
    for (std::size_t i = 0; i < peg::kRuleCount; ++i) {
      if (peg::rule_name(static_cast<Rule>(i)) == name) return static_cast<Rule>(i);
    }
    ADD_FAILURE() << "no rule named " << name;
    return Rule::EOI;
  }
  static void skip_blanks(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  // Reads digits from `pos` and leaves it on the first other character. With no digit there the
  // result is 0.
  static std::uint32_t number(std::string_view s, std::size_t& pos) {
    std::uint32_t n = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) n = n * 10 + (s[pos++] - '0');
    return n;
  }
  // Reads one node and its children and returns the node's index. `pos` is shared by reference
  // through the recursion, while `start` and `end` are copies, so a span given with @ becomes the
  // default for the node's children but not for its siblings.
  std::uint32_t build(peg::TreeData& data, std::string_view s, std::size_t& pos, std::uint32_t start,
                      std::uint32_t end) {
    skip_blanks(s, pos);
    const std::size_t name_start = pos;
    while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_')) ++pos;
    peg::NodeRecord record;
    record.rule = rule_named(s.substr(name_start, pos - name_start));
    if (pos < s.size() && s[pos] == '@') {
      ++pos;
      start = number(s, pos);
      EXPECT_EQ(s[pos], '-') << s;
      ++pos;
      end = number(s, pos);
    }
    record.start = start;
    record.end = end;
    std::vector<std::uint32_t> kids;
    if (pos < s.size() && s[pos] == '(') {
      ++pos;
      for (skip_blanks(s, pos); pos < s.size() && s[pos] != ')'; skip_blanks(s, pos)) {
        // The indices wait in a local list, because building a child may append that child's own
        // list to data.kids.
        kids.push_back(build(data, s, pos, start, end));
      }
      // This steps past the closing parenthesis. If it is missing, `pos` ends up beyond the end of
      // the shape, and the constructor's check reports it.
      ++pos;
    }
    // Taken after the children are built, so this node's indices lie next to each other. For
    // a(b(c) d) the nodes are c 0, b 1, d 2, a 3; b has stored one entry, so a's list starts at 1
    // and holds 1 and 2.
    record.first_child = static_cast<std::uint32_t>(data.kids.size());
    record.child_count = static_cast<std::uint32_t>(kids.size());
    data.kids.append(kids.begin(), kids.end());
    data.nodes.push_back(record);
    // Children are stored before their parent, so the root is the last node.
    return static_cast<std::uint32_t>(data.nodes.size() - 1);
  }

  // Declared before tree_, so it is set first and destroyed last.
  std::string text_;
  std::unique_ptr<peg::ParseTree> tree_;
};

// A lowering error rendered as "{message} @{start}..{end}", or "ok".
template <class T>
std::string error_of_lowering(const Lowered<T>& result) {
  if (result) return "ok";
  return result.error().message + " @" + std::to_string(result.error().span.start) + ".." +
         std::to_string(result.error().span.end);
}

}  // namespace zelk::parser::testing
