// Deeply nested statements: lowered to the grammar's nesting limit without
// exhausting the stack, and failing with the nesting error, not a crash,
// where the thread's stack is too small for the lowering.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "lower_query_support.hpp"
#include "parser/parse_query.hpp"

namespace zelk::parser::testing {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs `fn` on a thread with a stack of `bytes`.
void run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Large enough for the deepest statements also in sanitizer builds, whose
// frames are several times larger.
constexpr std::size_t kLargeStack = 256u << 20;
// The deepest nesting the grammar accepts for these forms (the query and
// the clause or pattern around them take the remaining levels).
constexpr int kDeep = static_cast<int>(kMaxNestingDepth) - 10;

struct Form {
  const char* name;
  std::string text;
  bool needs_expressions;
};

std::vector<Form> deep_forms() {
  return {
      {"subqueries", repeat("CALL { ", kDeep) + "CREATE ()" + repeat(" }", kDeep), false},
      {"pattern elements", "CREATE " + repeat("(", kDeep) + "()" + repeat(")", kDeep), false},
      {"shortest path around parentheses",
       "CREATE shortestPath(" + repeat("(", kDeep - 2) + "()" + repeat(")", kDeep - 2) + ")", false},
      {"foreach", repeat("FOREACH (x IN l | ", kDeep) + "CREATE ()" + repeat(")", kDeep), true},
  };
}

TEST(LowerNesting, DeepestStatementsLower) {
  run_with_stack(kLargeStack, [] {
    for (const Form& form : deep_forms()) {
      SCOPED_TRACE(form.name);
      if (form.needs_expressions && !expression_lowering_ready()) continue;
      auto document = parse_query(form.text);
      EXPECT_TRUE(document.has_value()) << document.error().message.substr(0, 200);
    }
  });
  // The subqueries are nested as written.
  const std::string text = repeat("CALL { ", 50) + "CREATE ()" + repeat(" }", 50);
  auto document = parse_query(text);
  ASSERT_TRUE(document.has_value());
  const ast::RegularQuery* query = &regular(*document);
  int depth = 0;
  while (single_part(query->first).reading_clauses.size() == 1) {
    query = as<ast::ReadingClause::CallSubquery>(single_part(query->first).reading_clauses[0]).query.get();
    ++depth;
  }
  EXPECT_EQ(depth, 50);
  EXPECT_EQ(single_part(query->first).updating_clauses.size(), 1u);
}

// A tree parsed on a large stack and lowered on a small one: the lowering
// stops at its stack limit with the nesting error. Where a compiler turns a
// level's recursion into a jump (clang does so for parenthesized pattern
// elements, also inside shortestPath), those forms need no stack per level
// and lower in full; nested subqueries must meet the guard.
TEST(LowerNesting, SmallStackGivesTheNestingError) {
  int stopped = 0;
  for (const Form& form : deep_forms()) {
    SCOPED_TRACE(form.name);
    if (form.needs_expressions && !expression_lowering_ready()) continue;
    std::optional<peg::ParseTree> tree;
    run_with_stack(kLargeStack, [&] {
      auto parsed = parse(form.text);
      if (parsed) tree.emplace(std::move(*parsed));
    });
    ASSERT_TRUE(tree.has_value());
    std::optional<Lowered<ast::Document>> result;
    run_with_stack(256 * 1024, [&] { result.emplace(lower_document(tree->root(), form.text.size())); });
    ASSERT_TRUE(result.has_value());
    if (result->has_value()) {
      EXPECT_TRUE(std::string_view(form.name).find("pattern") != std::string_view::npos ||
                  std::string_view(form.name).find("shortest path") != std::string_view::npos);
      continue;
    }
    ++stopped;
    const ParseError& error = result->error();
    EXPECT_TRUE(error.message.starts_with("statement nested too deeply at line 1, column ")) << error.message;
    EXPECT_TRUE(error.message.ends_with(
        ": the calling thread's stack has no room to lower more levels of nesting (at most 3000 are allowed)"))
        << error.message;
    ASSERT_LT(error.span.start, form.text.size());
    EXPECT_EQ(error.span.end, error.span.start + 1);
    EXPECT_EQ(error.message.substr(46, error.message.find(':') - 46), std::to_string(error.span.start + 1));
  }
  EXPECT_GE(stopped, 1);
}

TEST(LowerNesting, NestingErrorPosition) {
  // A CR LF pair is one line break; a multi-byte character is one column.
  Parsed p("CREATE\r\n\r\n/* \u00e9 */ ()");
  const Node node = p.node(Rule::node_pattern);
  EXPECT_EQ(nesting_error(node), (ParseError{"statement nested too deeply at line 3, column 9: the calling thread's "
                                             "stack has no room to lower more levels of nesting (at most 3000 are "
                                             "allowed)",
                                             {node.start(), node.start() + 1}}));
}

}  // namespace
}  // namespace zelk::parser::testing
