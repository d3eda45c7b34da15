// The keys of a run of records, in the order first met (a record's own keys
// in its map's order, by name), whether few (found by a scan) or many
// (found by a set once the scan's limit is passed).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/graph/batch_keys.hpp"
#include "store/graph/graph_test_util.hpp"
#include "store/intern.hpp"

namespace zelk::store {
namespace {

PropertyMap keyed(const std::vector<std::string>& keys) {
  PropertyMap p;
  for (const std::string& k : keys) p.insert(intern(k), PropertyValue(std::int64_t{1}));
  return p;
}

TEST(BatchKeys, KeepsTheOrderKeysAreFirstMetIn) {
  std::vector<std::string> many;  // more keys than the scan keeps, in one record, by name
  for (int k = 20; k > 0; --k) many.push_back("k" + std::to_string(k));
  std::sort(many.begin(), many.end());
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> want;
  };
  std::vector<std::string> many_then_more = many;
  many_then_more.insert(many_then_more.end(), {"a", "z"});
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"empty records", {{}, {}}, {}},
      {"shared keys", {{"a", "b"}, {"a", "b"}, {"b"}}, {"a", "b"}},
      {"new keys later", {{"d"}, {"c", "d"}, {}, {"a", "b", "c"}}, {"d", "c", "a", "b"}},
      {"many in one record", {{"x"}, many, {"k3", "x", "y"}}, [&] {
         std::vector<std::string> w = {"x"};
         w.insert(w.end(), many.begin(), many.end());
         w.push_back("y");
         return w;
       }()},
      {"past the scan one by one", {{"a1"}, {"a2"}, {"a3"}, {"a4"}, {"a5"}, {"a6"}, {"a7"}, {"a8"}, {"a9"},
                                    {"a1", "a10"}, {"a2", "a9"}, {"a11"}},
       {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11"}},
      {"many then repeats", {many, many, {"a", "k1", "z"}}, many_then_more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchKeys keys;
    for (const auto& record : c.records) keys.note(keyed(record));
    std::vector<std::string> got;
    for (Name k : keys.keys()) got.emplace_back(k.view());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace zelk::store
