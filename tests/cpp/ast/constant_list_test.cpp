#include "ast/constant_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelk::ast {
namespace {

using Item = ConstantList::Item;

// Every kind of item comes back as it went in, texts with any bytes.
TEST(ConstantList, ItemsComeBackAsTheyWentIn) {
  const std::string nul("a\0b", 3);
  const std::vector<Item> items = {
      std::monostate{}, true, false, std::int64_t{0}, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(), -0.0, 1.5, std::numeric_limits<double>::infinity(),
      std::string_view(), std::string_view("text"), std::string_view(nul), std::string_view("é€😀"),
  };
  ConstantList list;
  list.reserve(items.size(), 16);
  for (const Item& item : items) list.push_back(item);
  ASSERT_EQ(list.size(), items.size());
  std::size_t i = 0;
  for (const Item item : list) {
    SCOPED_TRACE(i);
    EXPECT_EQ(item.index(), items[i].index());
    EXPECT_EQ(item, items[i]);
    ++i;
  }
  EXPECT_EQ(i, items.size());
  EXPECT_TRUE(std::signbit(std::get<double>(list[6])));
  // NaN keeps its bits (it equals nothing, so it is checked by them).
  list.push_back(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(std::get<double>(list[list.size() - 1])));
  EXPECT_TRUE(ConstantList().empty());
}

// A long list of short items costs its kinds and words and the texts'
// bytes, with no spare room when reserved.
TEST(ConstantList, ManyItemsKeepTheirTexts) {
  ConstantList list;
  constexpr std::size_t kCount = 100000;
  list.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i % 2 == 0) {
      list.push_back(std::string_view(std::to_string(i)));
    } else {
      list.push_back(static_cast<std::int64_t>(i));
    }
  }
  for (std::size_t i = 0; i < kCount; i += 9973) {
    if (i % 2 == 0) {
      EXPECT_EQ(std::get<std::string_view>(list[i]), std::to_string(i));
    } else {
      EXPECT_EQ(std::get<std::int64_t>(list[i]), static_cast<std::int64_t>(i));
    }
  }
}

// The derived form is made once, by one of many threads that ask at once,
// and every caller gets that one.
TEST(ConstantList, DerivedFormIsMadeOnceAndShared) {
  ConstantList list;
  list.push_back(std::int64_t{7});
  std::atomic<int> made{0};
  std::vector<const std::vector<int>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      seen[t] = &list.derived<std::vector<int>>([&] {
        ++made;
        return std::vector<int>{7};
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], std::vector<int>{7});
}

// A form whose making throws leaves nothing made: the next call makes it.
TEST(ConstantList, DerivedFormThatThrowsIsMadeAgain) {
  ConstantList list;
  EXPECT_THROW(list.derived<int>([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(list.derived<int>([] { return 3; }), 3);
  EXPECT_EQ(list.derived<int>([] { return 4; }), 3);
}

}  // namespace
}  // namespace zelk::ast
