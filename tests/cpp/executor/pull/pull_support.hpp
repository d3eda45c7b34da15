// Support for the pull pipeline tests: statements run from their text
// through the cursors (beside the read executor of ReadFixture), compact
// texts of the rows, and small cursors for driving one cursor by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <string>
#include <vector>

#include "executor/pull/cursor_support.hpp"
#include "executor/pull/pull_executor.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/read_support.hpp"

namespace zelk::executor::test {

using Lines = std::vector<std::string>;

// Each row as its values in column order joined by " | ".
Lines row_lines(std::vector<Row> rows);

struct PullFixture : ReadFixture {
  std::expected<std::vector<Row>, ExecutorError> pull_rows(const std::string& text) const;
  // The rows through the cursors; an error fails the test.
  Lines pull(const std::string& text) const;
  // The display text of the statement's error through the cursors, or "".
  std::string pull_error(const std::string& text) const;
  // The rows through both roads; a difference (rows, order or error) fails
  // the test. Answers the rows, or {"error: ..."}.
  Lines both(const std::string& text) const;
  // The statement opened as a cursor tree (store-is-stable set), with the
  // compiled plan it borrows; null cursor (and a test failure) when the
  // build fails.
  struct Tree {
    std::unique_ptr<compiler::CompiledQuery> query;
    RowSourcePtr cursor;
  };
  Tree open(const std::string& text) const;
  SharedParams shared_params() const { return std::make_shared<const ParamMap>(params); }
};

// Hands out copies of its rows and counts the pulls it receives.
class CountingSource final : public RowSource {
 public:
  explicit CountingSource(std::vector<Row> rows, std::uint64_t* pulls = nullptr)
      : rows_(std::move(rows)), pulls_(pulls) {}
  PullResult next_row(Row& out) override {
    if (pulls_ != nullptr) ++*pulls_;
    if (at_ >= rows_.size()) return false;
    out = rows_[at_++];
    return true;
  }

 private:
  std::vector<Row> rows_;
  std::size_t at_ = 0;
  std::uint64_t* pulls_;
};

// Fails every pull with a RuntimeError of that text.
class FailingSource final : public RowSource {
 public:
  explicit FailingSource(std::string message) : message_(std::move(message)) {}
  PullResult next_row(Row&) override {
    return std::unexpected(ExecutorError::runtime_error(message_));
  }

 private:
  std::string message_;
};

// A row binding each (VarId, value).
Row row_of(std::initializer_list<std::pair<std::uint32_t, ZelkValue>> slots);
// n empty rows.
std::vector<Row> empty_rows(std::size_t n);

}  // namespace zelk::executor::test
