#include "database/error.hpp"

#include <gtest/gtest.h>

#include "database/named.hpp"
#include "database/transaction_error.hpp"

namespace zelk::database {
namespace {

using util::AnyError;

struct CodeRow {
  ZelkErrorCode code;
  const char* code_string;
  const char* public_message;  // nullptr: the error's own message
};

TEST(ZelkError, EveryCodeHasItsStringAndPublicMessage) {
  const CodeRow rows[] = {
      {ZelkErrorCode::Parse, "ZELK_PARSE", nullptr},
      {ZelkErrorCode::Semantic, "ZELK_SEMANTIC", nullptr},
      {ZelkErrorCode::InvalidParams, "ZELK_INVALID_PARAMS", nullptr},
      {ZelkErrorCode::ReadOnlyViolation, "ZELK_READ_ONLY", nullptr},
      {ZelkErrorCode::NotFound, "ZELK_NOT_FOUND", nullptr},
      {ZelkErrorCode::ConstraintViolation, "ZELK_CONSTRAINT", nullptr},
      {ZelkErrorCode::InvalidVector, "ZELK_INVALID_VECTOR", nullptr},
      {ZelkErrorCode::Timeout, "ZELK_TIMEOUT", nullptr},
      {ZelkErrorCode::DatabaseName, "ZELK_DATABASE_NAME", nullptr},
      {ZelkErrorCode::Config, "ZELK_CONFIG", nullptr},
      {ZelkErrorCode::Validation, "ZELK_VALIDATION", nullptr},
      {ZelkErrorCode::UniqueConstraint, "ZELK_UNIQUE_CONSTRAINT", nullptr},
      {ZelkErrorCode::NotNullConstraint, "ZELK_NOT_NULL_CONSTRAINT", nullptr},
      {ZelkErrorCode::ForeignKeyViolation, "ZELK_FOREIGN_KEY", nullptr},
      {ZelkErrorCode::TransactionFailure, "ZELK_TRANSACTION", nullptr},
      {ZelkErrorCode::Locked, "ZELK_LOCKED", nullptr},
      {ZelkErrorCode::ChangesTruncated, "ZELK_CHANGES_TRUNCATED", nullptr},
      {ZelkErrorCode::ChangesLagged, "ZELK_CHANGES_LAGGED", nullptr},
      {ZelkErrorCode::Io, "ZELK_IO", "database storage is temporarily unavailable"},
      {ZelkErrorCode::Connection, "ZELK_CONNECTION", "database connection is temporarily unavailable"},
      {ZelkErrorCode::WalCorruption, "ZELK_WAL_CORRUPTION", "database write-ahead log is unreadable"},
      {ZelkErrorCode::WalPoisoned, "ZELK_WAL_POISONED",
       "database write-ahead log is unavailable until recovery"},
      {ZelkErrorCode::SnapshotCodec, "ZELK_SNAPSHOT_CODEC", "snapshot data could not be decoded"},
      {ZelkErrorCode::SnapshotCrypto, "ZELK_SNAPSHOT_CRYPTO", "snapshot encryption could not be processed"},
      {ZelkErrorCode::Internal, "ZELK_INTERNAL", "database operation failed unexpectedly"},
  };
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kZelkErrorCodeCount));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(row.code), i);
    EXPECT_EQ(code_string(row.code), row.code_string);
    ZelkError e(row.code, "own text");
    EXPECT_EQ(e.public_message(), row.public_message ? row.public_message : "own text") << row.code_string;
  }
}

TEST(ZelkError, DisplayAndDeveloperForms) {
  ZelkError e(ZelkErrorCode::Timeout, "took \"too\" long");
  EXPECT_EQ(e.display(), "took \"too\" long");
  EXPECT_EQ(e.debug(), "ZelkError { code: Timeout, message: \"took \\\"too\\\" long\" }");
}

struct TextRow {
  const char* text;
  ZelkErrorCode code;
};

TEST(ZelkError, PlainMessagesByTheConstraintTextRule) {
  const TextRow rows[] = {
      {"[22N79] property uniqueness constraint violated.", ZelkErrorCode::UniqueConstraint},
      {"both 22N77 and 22N70", ZelkErrorCode::UniqueConstraint},
      {"[22N77] missing", ZelkErrorCode::NotNullConstraint},
      {"42N51 no such constraint", ZelkErrorCode::NotFound},
      {"22N78 wrong type", ZelkErrorCode::Validation},
      {"22N90 key", ZelkErrorCode::Validation},
      {"a constraint failed", ZelkErrorCode::ConstraintViolation},
      {"CONSTRAINT exists", ZelkErrorCode::ConstraintViolation},
      {"50N11 other", ZelkErrorCode::ConstraintViolation},
  };
  for (const auto& row : rows) {
    ZelkError e = ZelkError::from_anyhow(AnyError::msg(row.text));
    EXPECT_EQ(e.code(), row.code) << row.text;
    EXPECT_EQ(e.message(), row.text);
  }
}

TEST(ZelkError, UnrecognizedMessagesAreInternalWithTheChainAsSource) {
  for (const char* text : {"staged graph already published or taken", "Constraint broken"}) {
    ZelkError e = ZelkError::from_anyhow(AnyError::msg(text).context("while committing"));
    EXPECT_EQ(e.code(), ZelkErrorCode::Internal);
    EXPECT_EQ(e.message(), "database operation failed unexpectedly");
    ASSERT_TRUE(e.source().has_value());
    const auto* src = e.source()->downcast<InternalAnyhowSource>();
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->text, std::string("while committing: ") + text);
  }
}

TEST(ZelkError, IoRuleByKind) {
  using K = util::IoErrorKind;
  const std::pair<K, ZelkErrorCode> rows[] = {
      {K::BrokenPipe, ZelkErrorCode::Io},          {K::NetworkUnreachable, ZelkErrorCode::Io},
      {K::NotFound, ZelkErrorCode::Io},            {K::PermissionDenied, ZelkErrorCode::Io},
      {K::ConnectionReset, ZelkErrorCode::Connection}, {K::ConnectionRefused, ZelkErrorCode::Connection},
      {K::AddrInUse, ZelkErrorCode::Connection},   {K::TimedOut, ZelkErrorCode::Timeout},
  };
  for (auto [kind, code] : rows) {
    util::IoError io{kind, "io failed"};
    EXPECT_EQ(ZelkError::from_anyhow(AnyError::from(io).context("reading /tmp/x")).code(), code);
    ZelkError direct = ZelkError::from_io(io);
    EXPECT_EQ(direct.code(), code);
    EXPECT_EQ(direct.message(), "io failed");
    EXPECT_TRUE(direct.source().has_value());
  }
  EXPECT_EQ(util::IoError::from_errno(ETIMEDOUT).kind, K::TimedOut);
  EXPECT_EQ(util::IoError::from_errno(EPIPE).kind, K::BrokenPipe);
}

TEST(ZelkError, ConvertingAgainKeepsCodeAndDropsSource) {
  ZelkError first = ZelkError::from_io(util::IoError{util::IoErrorKind::NotFound, "gone"});
  ZelkError again = ZelkError::from_anyhow(AnyError::from(first));
  EXPECT_EQ(again.code(), ZelkErrorCode::Io);
  EXPECT_EQ(again.message(), "gone");
  EXPECT_FALSE(again.source().has_value());

  ZelkError internal(ZelkErrorCode::Internal, "boom");
  ZelkError rebuilt = ZelkError::from_anyhow(AnyError::from(internal).context("ctx"));
  EXPECT_EQ(rebuilt.message(), "database operation failed unexpectedly");
  EXPECT_EQ(rebuilt.source()->downcast<InternalAnyhowSource>()->text, "ctx: boom");
}

TEST(ZelkError, FacadeErrorTypes) {
  EXPECT_EQ(ZelkError::from_anyhow(AnyError::from(TransactionError{TransactionErrorKind::ReadOnlyCommit}))
                .code(),
            ZelkErrorCode::ReadOnlyViolation);
  ZelkError closed = ZelkError::from_anyhow(AnyError::from(TransactionError{TransactionErrorKind::AlreadyClosed}));
  EXPECT_EQ(closed.code(), ZelkErrorCode::TransactionFailure);
  EXPECT_EQ(closed.message(), "transaction is already closed");

  ZelkError name = ZelkError::from_anyhow(
      AnyError::from(DatabaseNameError{DatabaseNameErrorKind::Reserved, "CON"}));
  EXPECT_EQ(name.code(), ZelkErrorCode::DatabaseName);
  EXPECT_EQ(name.message(), "database name `CON` is reserved");
  EXPECT_EQ((DatabaseNameError{DatabaseNameErrorKind::Empty, ""}).debug(), "Empty");

  DatabaseOperationError op{DatabaseOperationErrorKind::NotNullConstraint, "missing"};
  EXPECT_EQ(ZelkError::from_anyhow(AnyError::from(op)).code(), ZelkErrorCode::NotNullConstraint);
  EXPECT_EQ(op.debug(), "NotNullConstraint(\"missing\")");
}

}  // namespace
}  // namespace zelk::database
