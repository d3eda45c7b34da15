// Helpers of the transaction and query stream tests: a temporary
// directory, statements run through the statement road, and a fault
// injector that fails every snapshot file creation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "wal/io/fault.hpp"
#include "wal/log/wal.hpp"

namespace zelk::database::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-tx-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline wal::WalConfig wal_config(const std::filesystem::path& dir) { return {dir, 8388608, 50}; }

inline Result<StatementRows> exec(Database& db, std::string_view text, ParamMap params = {}) {
  return db.execute_rows_with_params_deadline(text, std::move(params), std::nullopt);
}

inline void ok(Database& db, std::string_view text) {
  auto result = exec(db, text);
  ASSERT_TRUE(result) << text << ": " << result.error().chain();
}

// The number of rows the statement returns, or -1 when it fails.
inline std::int64_t count(Database& db, std::string_view text) {
  auto result = exec(db, text);
  EXPECT_TRUE(result) << text;
  return result ? static_cast<std::int64_t>(result->rows.size()) : -1;
}

// The code of a failure.
template <class T>
ZelkErrorCode code_of(const Result<T>& result) {
  return ZelkError::from_anyhow(result.error()).code();
}

class FailSnapshots final : public wal::io::FaultInjector {
 public:
  wal::io::Fault before(wal::io::Op op, std::string_view path, std::size_t) override {
    if (op == wal::io::Op::Create && path.find(".lsnap") != std::string_view::npos) return {EIO};
    return {};
  }
};

}  // namespace zelk::database::test
