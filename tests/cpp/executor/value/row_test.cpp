/*
 * Checks the row that carries variable bindings through execution, and its projection into a query
 * result. A row addresses its entries by variable id and keeps slots only from the lowest bound id
 * to the highest, so the tests bind ids far apart, in descending order and with gaps. Lookups
 * return pointers, which lets the tests tell a shared value from a copied one by address. Copies,
 * moves and merges are checked for both the values and the column names that projection later
 * uses.
 */
#include "executor/value/row.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

// A column name is a shared pointer to a constant string, so the checks below dereference it to
// compare text.
ColumnName name(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(Row, GrowsToTheSlotOfItsHighestVariable) {
  Row row;
  // Pins the size of an entry: a new or wider field that makes it grow fails here.
  EXPECT_EQ(sizeof(RowEntry), 64u);
  row.insert(VarId(20), ZelkValue(1));
  // One past the highest id, 20 + 1 = 21, whereas count() takes in bound slots only and gives 1.
  EXPECT_EQ(row.slot_count(), 21u);
  EXPECT_EQ(row.count(), 1u);
  // An id inside the range but unbound and one beyond the range both answer with a null pointer.
  EXPECT_EQ(row.get(VarId(5)), nullptr);
  EXPECT_EQ(row.get(VarId(99)), nullptr);
  EXPECT_EQ(*row.get(VarId(20)), ZelkValue(1));
  for (std::size_t i = 0; i < 20; ++i) EXPECT_FALSE(row.filled(i));
}

TEST(Row, HoldsOnlyTheSlotsFromItsLowestVariable) {
  // A row late in a long statement binds high VarIds only: it holds no
  // slots below them, however it is built, copied or moved.
  Row row;
  row.insert(VarId(5000), ZelkValue(1));
  EXPECT_EQ(row.first_slot(), 5000u);
  // Still counted from id zero, so 5001 is the end of the range and not the number of slots held.
  EXPECT_EQ(row.slot_count(), 5001u);
  row.insert(VarId(5003), ZelkValue(std::string(300, 'a')));
  // Binding below the lowest id extends the row downward, and the entries already there must still
  // be found under their own ids.
  row.set_named(VarId(4990), name("low"), SlotValue::make(ZelkValue(2)));
  EXPECT_EQ(row.first_slot(), 4990u);
  EXPECT_EQ(row.count(), 3u);
  EXPECT_EQ(*row.get(VarId(5000)), ZelkValue(1));
  EXPECT_EQ(row.get(VarId(5003))->as_string().size(), 300u);
  EXPECT_EQ(*row.entry(VarId(4990))->column_name(), "low");
  EXPECT_EQ(row.entry(VarId(5003))->var(), VarId(5003));
  // Three kinds of miss: just under the first slot, far under it, and in the gap between 4990 and
  // 5000.
  EXPECT_EQ(row.get(VarId(4989)), nullptr);
  EXPECT_EQ(row.get(VarId(0)), nullptr);
  EXPECT_EQ(row.get(VarId(4995)), nullptr);
  EXPECT_FALSE(row.filled(0));
  EXPECT_FALSE(row.filled(4995));
  EXPECT_TRUE(row.filled(4990));
  // Below the inline limit and across it, to the heap and back.
  row.insert(VarId(4000), ZelkValue(3));
  // Only the lower end moves, to 4000; the highest id is still 5003, so the slot count stays 5004.
  EXPECT_EQ(row.first_slot(), 4000u);
  EXPECT_EQ(row.slot_count(), 5004u);
  Row copy = row;
  Row moved = std::move(row);
  for (const Row* r : {&copy, &moved}) {
    EXPECT_EQ(r->count(), 4u);
    EXPECT_EQ(*r->get(VarId(4000)), ZelkValue(3));
    EXPECT_EQ(*r->get(VarId(5000)), ZelkValue(1));
    std::vector<std::uint32_t> vars;
    r->for_each_entry([&](const RowEntry& e) { vars.push_back(e.var().value); });
    // Entries are visited by ascending id, although they were bound in the order 5000, 5003, 4990,
    // 4000.
    EXPECT_EQ(vars, (std::vector<std::uint32_t>{4000, 4990, 5000, 5003}));
  }
  Row small;
  small.insert(VarId(7), ZelkValue(7));
  small.insert(VarId(3), ZelkValue(3));
  EXPECT_EQ(small.first_slot(), 3u);
  EXPECT_EQ(small.slot_count(), 8u);
  auto triples = std::move(small).into_iter_named();
  ASSERT_EQ(triples.size(), 2u);
  // A variable bound without a name is given an underscore and its id, and id 3 comes first
  // although 7 was bound first.
  EXPECT_EQ(*triples[0].name, "_3");
  EXPECT_EQ(*triples[1].name, "_7");
}

TEST(Row, InsertKeepsTheNameAndSetNamedReplacesIt) {
  Row row;
  row.set_named(VarId(1), name("age"), SlotValue::make(ZelkValue(3)));
  row.insert(VarId(1), ZelkValue(4));
  EXPECT_EQ(row.count(), 1u);
  EXPECT_EQ(*row.entry(VarId(1))->column_name(), "age");
  EXPECT_EQ(*row.get(VarId(1)), ZelkValue(4));
  row.set_named(VarId(1), name("b"), SlotValue::make(ZelkValue(5)));
  EXPECT_EQ(row.count(), 1u);
  EXPECT_EQ(*row.entry(VarId(1))->column_name(), "b");
  EXPECT_EQ(*row.get(VarId(1)), ZelkValue(5));
  // Renaming changes the column name only; the entry keeps its variable id.
  EXPECT_EQ(row.entry(VarId(1))->var(), VarId(1));
}

TEST(Row, FillMissingKeepsOwnValuesOnAClash) {
  Row a;
  a.insert(VarId(0), ZelkValue("mine"));
  Row b;
  b.insert(VarId(0), ZelkValue("theirs"));
  b.set_named(VarId(3), name("x"), SlotValue::make(ZelkValue(std::string(300, 'y'))));
  b.insert(VarId(9), ZelkValue(9));
  a.fill_missing_from(b);
  // Ids 0, 3 and 9: the clash on 0 adds no entry.
  EXPECT_EQ(a.count(), 3u);
  EXPECT_EQ(*a.get(VarId(0)), ZelkValue("mine"));
  EXPECT_EQ(*a.entry(VarId(3))->column_name(), "x");
  EXPECT_EQ(a.get(VarId(3)), b.get(VarId(3)));  // shared, not copied
  EXPECT_EQ(*a.get(VarId(9)), ZelkValue(9));
}

TEST(Row, CopiesShareLargeValuesOnly) {
  // Held by pointer so that the original can be destroyed below while its copy lives on.
  auto original = std::make_unique<Row>();
  original->insert(VarId(0), ZelkValue(std::string(300, 'a')));
  original->insert(VarId(1), ZelkValue("short"));
  EXPECT_TRUE(original->entry(VarId(0))->is_shared());
  EXPECT_FALSE(original->entry(VarId(1))->is_shared());
  Row copy = *original;
  // These compare addresses, not contents: the 300-character string is one object seen from both
  // rows, the short one exists in each.
  EXPECT_EQ(copy.get(VarId(0)), original->get(VarId(0)));
  EXPECT_NE(copy.get(VarId(1)), original->get(VarId(1)));
  // The shared string must outlive the row that first held it.
  original.reset();
  EXPECT_EQ(copy.get(VarId(0))->as_string(), std::string(300, 'a'));
  EXPECT_EQ(copy.count(), 2u);
}

TEST(Row, CopyMoveAndAssignAcrossTheInlineLimit) {
  Row big;
  // Binds the even ids 0 to 10, which makes 6 entries over 11 slots.
  for (std::uint32_t i = 0; i < 12; i += 2) big.insert(VarId(i), ZelkValue(i));
  Row copy(big);
  EXPECT_EQ(copy.slot_count(), 11u);
  Row moved(std::move(copy));
  EXPECT_EQ(moved.count(), 6u);
  EXPECT_EQ(*moved.get(VarId(10)), ZelkValue(10));
  Row small;
  small.insert(VarId(1), ZelkValue("s"));
  // Assigning a smaller row must leave nothing of the larger one behind: one entry, and a range
  // that ends at 2.
  moved = small;
  EXPECT_EQ(moved.count(), 1u);
  EXPECT_EQ(moved.slot_count(), 2u);
  small = std::move(big);
  EXPECT_EQ(small.count(), 6u);
}

TEST(Row, IntoIterNamed) {
  Row row;
  row.insert(VarId(2), ZelkValue(std::string(300, 'z')));
  row.set_named(VarId(0), name("n"), SlotValue::make(ZelkValue(1)));
  // Consumes the row. The unbound slot 1 yields no triple, so id 2 follows id 0 directly.
  auto triples = std::move(row).into_iter_named();
  ASSERT_EQ(triples.size(), 2u);
  EXPECT_EQ(*triples[0].name, "n");
  EXPECT_EQ(triples[1].var, VarId(2));
  EXPECT_EQ(*triples[1].name, "_2");
  EXPECT_EQ(triples[1].value.as_string().size(), 300u);
}

TEST(Row, ProjectRows) {
  EXPECT_TRUE(project_rows({}).arrays.columns.empty());
  Row first;
  first.insert(VarId(0), ZelkValue(1));
  first.set_named(VarId(2), name("age"), SlotValue::make(ZelkValue(30)));
  Row second;
  second.insert(VarId(0), ZelkValue(2));
  second.insert(VarId(5), ZelkValue(5));  // contributes nothing
  // The first row alone sets the columns, here ids 0 and 2. The second row's id 5 is left out, and
  // its missing id 2 becomes null.
  QueryResult r = project_rows({first, second});
  EXPECT_EQ(r.arrays.columns, (std::vector<std::string>{"_0", "age"}));
  ASSERT_EQ(r.arrays.rows.size(), 2u);
  EXPECT_EQ(r.arrays.rows[0], (std::vector<ZelkValue>{1, 30}));
  EXPECT_EQ(r.arrays.rows[1], (std::vector<ZelkValue>{2, ZelkValue()}));

  // An empty first row means no columns, yet both rows stay in the result, each with no values.
  QueryResult empty_first = project_rows({Row(), first});
  EXPECT_TRUE(empty_first.arrays.columns.empty());
  EXPECT_EQ(empty_first.arrays.rows, (std::vector<std::vector<ZelkValue>>{{}, {}}));

  Row twice;
  twice.set_named(VarId(0), name("x"), SlotValue::make(ZelkValue(1)));
  twice.set_named(VarId(1), name("x"), SlotValue::make(ZelkValue(2)));
  // Two variables with the same name give two columns, and both show 1, the value of the lower id.
  QueryResult dup = project_rows({twice});
  EXPECT_EQ(dup.arrays.columns, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(dup.arrays.rows[0], (std::vector<ZelkValue>{1, 1}));
}

}  // namespace
}  // namespace zelk::executor
