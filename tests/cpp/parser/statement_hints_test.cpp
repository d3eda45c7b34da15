// Syntax errors of forms the language takes another way keep their report
// and add the form to write: LOAD CSV, filter() and extract(), CALL { }
// IN TRANSACTIONS, the token functions of a LOOKUP index. A query ending
// with a call of a procedure there is none of lowers as written, for the
// analysis to refuse the procedure by its name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ast/debug_text.hpp"
#include "parser/parse_query.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

std::string csv_hint(std::string_view reader, std::string_view variable) {
  return "; LOAD CSV is not supported: read the file in Python (`" + std::string(reader) +
         "`) and pass its rows as a parameter to `UNWIND $rows AS " + std::string(variable) + " ...`";
}

TEST(StatementHints, LoadCsv) {
  EXPECT_EQ(error_summary("LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row RETURN row"),
            "expected statement" + csv_hint("csv.DictReader", "row"));
  EXPECT_EQ(error_summary("Load Csv From 'a AS b' As line Return line"),
            "expected statement" + csv_hint("csv.reader", "line"));
  EXPECT_EQ(error_summary("LOAD CSV FROM \"x\\\" as y\" AS `r w` RETURN 1"),
            "expected statement" + csv_hint("csv.reader", "`r w`"));
  EXPECT_EQ(error_summary("LOAD CSV"), "expected statement" + csv_hint("csv.reader", "row"));
  EXPECT_TRUE(error_summary("WITH 1 AS x LOAD CSV FROM 'f' AS r RETURN r").ends_with(csv_hint("csv.reader", "r")));
  // Other words, or LOAD elsewhere, carry no hint.
  for (const char* text : {"LOAD 'x'", "LOADCSV FROM 'x'", "RETURN load csv", "MATCH (n:LOAD) RETURN n CSV"}) {
    EXPECT_EQ(error_summary(text).find("LOAD CSV"), std::string::npos) << text;
  }
  EXPECT_TRUE(parse("WITH 1 AS load, 2 AS csv RETURN load + csv").has_value());
}

TEST(StatementHints, FilterAndExtract) {
  const std::vector<std::pair<const char*, const char*>> hinted = {
      {"RETURN filter(x IN [1, 2, 3] WHERE x > 1)",
       "; `filter(...)` is not supported: write a list comprehension `[x IN [1, 2, 3] WHERE x > 1]`"},
      {"RETURN Extract(x IN [1, 2] | x + 1) AS l",
       "; `extract(...)` is not supported: write a list comprehension `[x IN [1, 2] | x + 1]`"},
      {"RETURN extract(x IN [')', \"(\"] | x) AS l",
       "; `extract(...)` is not supported: write a list comprehension `[x IN [')', \"(\"] | x]`"},
      {"RETURN filter (x IN range(1, 100) WHERE x % 7 = 0 AND x % 11 = 0 AND x % 13 = 0 AND x > 1000)",
       "; `filter(...)` is not supported: write a list comprehension `[...]`"},
  };
  for (const auto& [text, hint] : hinted) {
    const std::string summary = error_summary(text);
    EXPECT_TRUE(summary.starts_with("expected ") && summary.ends_with(hint)) << text << "\n" << summary;
  }
  // Not a call of filter or extract, or one that is no comprehension either.
  for (const char* text : {"RETURN n.filter(x IN l WHERE x)", "RETURN filter(x IN l WHERE)", "RETURN filter(x,)",
                           "RETURN [x IN l WHERE x > 1", "RETURN filter(x IN l WHERE x > 1"}) {
    EXPECT_EQ(error_summary(text).find("list comprehension"), std::string::npos) << text;
  }
  EXPECT_TRUE(parse("WITH [1] AS filter RETURN [x IN filter WHERE x > 0] AS extract").has_value());
}

TEST(StatementHints, CallInTransactions) {
  const std::string hint =
      "; `CALL { ... } IN TRANSACTIONS` is not supported: run each batch as a statement of its own, or all of "
      "them as one transaction from Python with `db.transaction([...])`";
  for (const char* text : {"CALL { CREATE (:N) } IN TRANSACTIONS", "CALL { CREATE (:N) } IN TRANSACTIONS OF 10 ROWS",
                           "CALL {CREATE (:N)}in 3 CONCURRENT transactions",
                           "UNWIND [1] AS i CALL { WITH i CREATE (:N) } /* c */ IN TRANSACTIONS"}) {
    const std::string summary = error_summary(text);
    EXPECT_TRUE(summary.starts_with("expected EOI, ") && summary.ends_with(hint)) << text << "\n" << summary;
  }
  for (const char* text : {"CALL { CREATE (:N) } IN", "RETURN 1 IN TRANSACTIONS", "CALL { CREATE (:N) } IN [1]"}) {
    EXPECT_EQ(error_summary(text).find("IN TRANSACTIONS"), std::string::npos) << text;
  }
}

TEST(StatementHints, LookupTokenFunctions) {
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX lk FOR (n) ON EACH labels(n)"),
            "expected index_token_func; a LOOKUP index reads a node's labels with `node.labels(n)`: write "
            "`ON EACH node.labels(n)`");
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX FOR ()-[rel]-() ON EACH Type ( rel )"),
            "expected index_token_func; a LOOKUP index reads a relationship's type with `edge.type(rel)`: write "
            "`ON EACH edge.type(rel)`");
  EXPECT_EQ(error_summary("CREATE LOOKUP INDEX lk FOR (n) ON EACH keys(n)"), "expected index_token_func");
  EXPECT_TRUE(parse("CREATE LOOKUP INDEX lk FOR (n) ON EACH node.labels(n)").has_value());
  EXPECT_TRUE(parse("MATCH (n) RETURN labels(n), [x IN labels(n) | type(x)]").has_value());
}

TEST(StatementHints, UnknownProcedureEndingAQueryLowersAsWritten) {
  const char* text = "MATCH (m:Movie) CALL db.create.setNodeVectorProperty(m, 'embedding', [0.0, 1.0])";
  auto document = parse_query(text);
  ASSERT_TRUE(document) << document.error().message;
  const std::string shown = ast::debug_text(*document);
  EXPECT_NE(shown.find("InQueryCall"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"setNodeVectorProperty\""), std::string::npos) << shown;
  for (const char* unknown : {"MATCH (m) CALL x(m) YIELD a", "CALL { MATCH (m) CALL x(m) } RETURN 1",
                              "RETURN 1 AS a UNION UNWIND [1] AS a CALL x(a)", "MATCH (m) CALL x(m);"}) {
    EXPECT_TRUE(parse_query(unknown).has_value()) << unknown;
  }
  // A known procedure, or another fault next to the call, keeps the syntax
  // error; so does a query without CALL.
  for (const char* refused : {"MATCH (m) CALL db.index.vector.queryNodes('v', 1, [1.0])",
                              "MATCH (m) CALL DB.INDEX.FULLTEXT.QUERYNODES('f', 'a') YIELD node",
                              "MATCH (m) CALL x(m) RETURN", "MATCH (m) CALL x(m) CALL db.index.vector.queryNodes('v', 1, m)",
                              "MATCH (m) CALL x", "MATCH (m)"}) {
    auto result = parse_query(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_TRUE(result.error().message.starts_with(" --> ")) << refused;
  }
}

}  // namespace
}  // namespace zelk::parser::testing
