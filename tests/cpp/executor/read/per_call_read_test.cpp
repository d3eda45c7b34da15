// The pieces of the per-call read road: the plain-row test that lets result
// rows skip hydration, and the per-thread storage of index probe ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "executor/read/executor.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

Row named(std::uint32_t var, ZelkValue value) {
  Row row;
  row.set_named(VarId(var), std::make_shared<const std::string>("c" + std::to_string(var)),
                SlotValue::make(std::move(value)));
  return row;
}

// Every row the test clears is one hydrate_row hands back unchanged; rows it
// does not clear are left to hydrate_row.
TEST(PlainRows, ClearedOnlyWhenHydrationWouldChangeNothing) {
  ReadFixture f;
  f.node({"A"});
  struct Case {
    const char* what;
    Row row;
    bool plain;
  };
  std::vector<Case> cases;
  cases.push_back({"empty row", Row(), true});
  cases.push_back({"named int", named(0, ZelkValue(std::int64_t{3})), true});
  cases.push_back({"named null", named(1, ZelkValue()), true});
  cases.push_back({"named short text", named(2, ZelkValue("ab")), true});
  cases.push_back({"long text", named(2, ZelkValue(std::string(200, 'x'))), true});
  Row shared;
  shared.set_named(VarId(3), std::make_shared<const std::string>("s"),
                   SlotValue::shared(std::make_shared<const ZelkValue>(ZelkValue(std::int64_t{2}))));
  cases.push_back({"shared int", std::move(shared), false});
  cases.push_back({"node", named(0, ZelkValue::node(0)), false});
  cases.push_back({"list of ints", named(0, ZelkValue(ZelkValue::List{ZelkValue(std::int64_t{1})})), false});
  Row unnamed;
  unnamed.insert(VarId(4), ZelkValue(std::int64_t{1}));
  cases.push_back({"unnamed slot", std::move(unnamed), false});
  for (Case& c : cases) {
    const bool plain = row_is_plainly_hydrated(c.row);
    EXPECT_EQ(plain, c.plain) << c.what;
    if (!plain) continue;
    Row out = c.row;
    ASSERT_FALSE(hydrate_row(f.graph, out)) << c.what;
    ASSERT_EQ(out.count(), c.row.count()) << c.what;
    c.row.for_each_entry([&](const RowEntry& e) {
      const RowEntry* o = out.entry(e.var());
      ASSERT_NE(o, nullptr) << c.what;
      EXPECT_EQ(*o->column_name(), *e.column_name()) << c.what;
      EXPECT_EQ(o->value(), e.value()) << c.what;
    });
  }
}

TEST(KeptIds, NestedHoldersHaveTheirOwnStorageAndSmallOnesAreReused) {
  const std::uint64_t* first = nullptr;
  {
    KeptIds outer;
    outer.ids().assign({1, 2, 3});
    first = outer.ids().data();
    {
      KeptIds inner;
      EXPECT_TRUE(inner.ids().empty());
      inner.ids().push_back(9);
      EXPECT_NE(inner.ids().data(), outer.ids().data());
    }
    EXPECT_EQ(outer.ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  }
  // The storage handed back is handed out again, emptied.
  bool seen = false;
  {
    KeptIds a;
    KeptIds b;
    seen = a.ids().data() == first || b.ids().data() == first;
    EXPECT_TRUE(a.ids().empty());
    EXPECT_TRUE(b.ids().empty());
  }
  EXPECT_TRUE(seen);
  // A large answer's storage is not kept.
  {
    KeptIds big;
    big.ids().resize(100000, 7);
  }
  KeptIds after;
  EXPECT_LE(after.ids().capacity(), 4096u);
}

}  // namespace
}  // namespace zelk::executor::test
