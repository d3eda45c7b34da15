#include "bindings/python/row_tape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::bindings::python {
namespace {

using executor::ZelkValue;
using PieceOrder = RowBuilders::PieceOrder;

// Rows of two layouts (four keys, two keys) in runs of uneven length, so
// pieces start at scalars no fixed stride gives, with every scalar kind
// and texts both inline and longer than a string keeps inline.
struct Rows {
  std::vector<std::string> wide{"age", "city", "id", "name"};
  std::vector<std::string> narrow{"dst", "src"};
  std::vector<std::string> texts;

  explicit Rows(std::size_t n) {
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      texts.push_back(i % 5 == 0 ? "a longer text than fits inline, row " + std::to_string(i)
                                 : "r" + std::to_string(i));
    }
  }
  bool narrow_row(std::size_t i) const { return (i / 37) % 3 == 1; }

  // Reads row i onto `tape`, as the converter does.
  void read(RowTape& tape, std::size_t i) const {
    if (narrow_row(i)) {
      TapeScalar* at = tape.append(2);
      at[0] = tape_int(static_cast<std::int64_t>(i) * 7);
      at[1] = i % 2 == 0 ? tape_null() : tape_bool(i % 4 == 1);
      tape.rows.push_back({i, &narrow});
      return;
    }
    TapeScalar* at = tape.append(4);
    at[0] = tape_float(static_cast<double>(i) / 4);
    at[1] = tape_text(texts[i % 3 == 0 ? i : i - i % 3]);
    at[2] = tape_int(static_cast<std::int64_t>(i));
    at[3] = tape_text(texts[i]);
    tape.rows.push_back({i, &wide});
  }
};

// The maps the rows give built one tape after another on this thread.
std::vector<ZelkValue> built_here(const Rows& rows, std::size_t n) {
  std::vector<ZelkValue> items(n);
  RowTape tape;
  for (std::size_t i = 0; i < n; ++i) rows.read(tape, i);
  build_tape_rows(tape, items.data());
  return items;
}

std::vector<ZelkValue> built_by_builders(const Rows& rows, std::size_t n) {
  std::vector<ZelkValue> items(n);
  RowBuilders builders(items.data());
  for (std::size_t i = 0; i < n; ++i) {
    rows.read(builders.open(), i);
    builders.row_done();
  }
  builders.finish();
  return items;
}

class OrderGuard {
 public:
  explicit OrderGuard(PieceOrder order) { RowBuilders::set_piece_order_for_tests(order); }
  ~OrderGuard() { RowBuilders::set_piece_order_for_tests(PieceOrder::kAny); }
};

// Whoever builds the pieces of a tape a builder took (the waiting owner,
// the builder, or both as they come), every row's map is the one building
// the rows on one thread makes: for lists ending inside a first piece, at
// piece and tape edges, and longer than the tapes a list may hold at once.
TEST(RowBuilders, PiecesBuiltByTheOwnerOrByABuilderGiveTheSameMaps) {
  RowBuilders::start();
  const std::size_t kTape = RowBuilders::kTapeRows;
  const std::size_t kPiece = RowBuilders::kPieceRows;
  const std::vector<std::size_t> lengths{1, kPiece - 1, kPiece + 1, kTape, kTape + 1, 3 * kTape + kPiece + 5,
                                         (RowBuilders::kMaxTapes + 3) * kTape + 17};
  for (PieceOrder order : {PieceOrder::kAny, PieceOrder::kOwnerBuilds, PieceOrder::kBuilderBuilds}) {
    const OrderGuard guard(order);
    for (std::size_t n : lengths) {
      const Rows rows(n);
      const std::vector<ZelkValue> expected = built_here(rows, n);
      const std::vector<ZelkValue> got = built_by_builders(rows, n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(got[i].is_map()) << "order " << static_cast<int>(order) << ", " << n << " rows, row " << i;
        const auto& want = expected[i].as_map().entries();
        const auto& have = got[i].as_map().entries();
        ASSERT_EQ(have.size(), want.size()) << "row " << i;
        for (std::size_t e = 0; e < want.size(); ++e) {
          ASSERT_EQ(have[e].first, want[e].first) << "row " << i;
          ASSERT_EQ(have[e].second.kind(), want[e].second.kind()) << "row " << i << " " << want[e].first;
          ASSERT_TRUE(have[e].second == want[e].second) << "row " << i << " " << want[e].first;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::bindings::python
