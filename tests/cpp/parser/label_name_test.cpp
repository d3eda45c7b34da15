// Label and relationship-type names lose the Unicode White_Space at either
// end wherever a statement writes them, as the store keeps them; property
// keys, variables and string literals stay as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/debug_text.hpp"
#include "parser/parse_query.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

std::string lowered(const std::string& text) {
  auto document = parse_query(text);
  EXPECT_TRUE(document) << text << "\n" << (document ? "" : document.error().message);
  return document ? ast::debug_text(*document) : std::string();
}

TEST(LabelNames, TrimmedWhereverAStatementWritesThem) {
  // Each White_Space character that may pad a pasted name.
  const std::vector<std::string> pads = {" ", "\t", "\n", "\u0085", "\u00a0", "\u1680", "\u2003",
                                         "\u2028", "\u202f", "\u205f", "\u3000"};
  for (const std::string& pad : pads) {
    const std::string text = "MATCH (n:`" + pad + "A`|`B" + pad + "`)-[r:`" + pad + "R" + pad +
                             "`]->(m {`" + pad + "k`: '" + pad + "v'}) WHERE n:`" + pad + "C` SET n:`D" + pad +
                             "` REMOVE m:`" + pad + pad + "E` MERGE (:`" + pad + "F`)-[:`G" + pad +
                             "`]->(:H) RETURN n";
    const std::string shown = lowered(text);
    for (const char* name : {"\"A\"", "\"B\"", "\"R\"", "\"C\"", "\"D\"", "\"E\"", "\"F\"", "\"G\""}) {
      EXPECT_NE(shown.find(name), std::string::npos) << name << "\n" << shown;
    }
    // The property key and the string keep their blank.
    const std::string key = ast::debug_text(*parse_query("RETURN {`" + pad + "k`: '" + pad + "v'}"));
    EXPECT_EQ(key.find("\"k\""), std::string::npos) << key;
    EXPECT_EQ(key.find("\"v\""), std::string::npos) << key;
  }
}

TEST(LabelNames, InnerBlanksStayAndBlanksOnlyLeaveTheEmptyName) {
  EXPECT_NE(lowered("MATCH (n:` Two Words `) RETURN n").find("\"Two Words\""), std::string::npos);
  EXPECT_NE(lowered("MATCH (n:` \u00a0`) RETURN n").find("labels: [[\"\"]]"), std::string::npos);
}

TEST(LabelNames, SchemaCommandsTrimTheirLabelAndType) {
  const std::string index = lowered("CREATE INDEX i FOR (n:`\u00a0L `) ON (n.` p`)");
  EXPECT_NE(index.find("\"L\""), std::string::npos) << index;
  EXPECT_NE(index.find("\" p\""), std::string::npos) << index;
  const std::string constraint = lowered("CREATE CONSTRAINT c FOR ()-[r:`T\u3000`]-() REQUIRE r.k IS UNIQUE");
  EXPECT_NE(constraint.find("\"T\""), std::string::npos) << constraint;
}

}  // namespace
}  // namespace zelk::parser::testing
