/*
 * Pins how errors of the database's layers become a ZelkError: its code, the message kept inside
 * and the message shown to callers. Layer errors, bare or wrapped in context inside an AnyError,
 * go through from_anyhow or a direct converter such as from_io, and the tests check which code
 * comes out and whether a source is kept. Failed allocations are followed through the WAL,
 * snapshot and facade wrappers to one code with readable text. The last test runs bodies through
 * run_memory_road, which turns exceptions into returned errors and puts its own name on memory
 * failures.
 */
#include "database/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <new>

#include "database/memory_road.hpp"
#include "util/stack_room.hpp"
#include "database/named.hpp"
#include "database/transaction_error.hpp"
#include "snapshot/codec.hpp"
#include "store/snapshot.hpp"
#include "wal/recorder/commit_errors.hpp"

namespace zelk::database {
namespace {

using util::AnyError;

// One expected row of the code table. The row's position matters too, since the test compares it
// with the numeric value of the code.
struct CodeRow {
  ZelkErrorCode code;
  const char* code_string;
  const char* public_message;  // nullptr: the error's own message
};

// Rows stand in enum order, so a code added in the middle of the enum needs its row at the same
// place. A null public message means callers see the error's own text; the codes with a fixed
// sentence hide that text from them.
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
  // Fails when a code is added without a row: 25 rows must match the count constant. It stops the
  // test, as comparing positions with a row missing would report each later code as wrong.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kZelkErrorCodeCount));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    // Codes must count up from 0 without gaps: Parse is 0, Timeout is 7 and Internal is 24.
    EXPECT_EQ(static_cast<std::size_t>(row.code), i);
    EXPECT_EQ(code_string(row.code), row.code_string);
    // Each code gets the same private text, so a fixed public sentence can't be mistaken for it.
    ZelkError e(row.code, "own text");
    EXPECT_EQ(e.public_message(), row.public_message ? row.public_message : "own text") << row.code_string;
  }
}

TEST(ZelkError, DisplayAndDeveloperForms) {
  ZelkError e(ZelkErrorCode::Timeout, "took \"too\" long");
  EXPECT_EQ(e.display(), "took \"too\" long");
  // The display form gives the message untouched, while the debug form quotes it and puts a
  // backslash before the inner quotes.
  EXPECT_EQ(e.debug(), "ZelkError { code: Timeout, message: \"took \\\"too\\\" long\" }");
  // Characters that show nothing are escaped as in every debug text.
  ZelkError hidden(ZelkErrorCode::Timeout, "a\u0085b\u202ec \u00e9");
  EXPECT_EQ(hidden.debug(), "ZelkError { code: Timeout, message: \"a\\u{85}b\\u{202e}c \u00e9\" }");
  EXPECT_EQ(hidden.debug_pretty(), "ZelkError {\n    code: Timeout,\n    message: \"a\\u{85}b\\u{202e}c \u00e9\",\n}");
  EXPECT_EQ((InternalAnyhowSource{"\u200b"}).debug(), "InternalAnyhowSource(\"\\u{200b}\")");
}

// A bare message and the code that its text alone must lead to.
struct TextRow {
  const char* text;
  ZelkErrorCode code;
};

TEST(ZelkError, PlainMessagesByTheConstraintTextRule) {
  // The rows also fix precedence. A listed number beats the word: "42N51 no such constraint" is
  // NotFound, not ConstraintViolation. With two numbers, 22N70 wins over 22N77 even though it
  // comes later in the text.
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
  // "Constraint broken" is here on purpose: the word counts in lower case or in capitals, as the
  // test above shows, but not with only its first letter capitalised.
  for (const char* text : {"staged graph already published or taken", "Constraint broken"}) {
    ZelkError e = ZelkError::from_anyhow(AnyError::msg(text).context("while committing"));
    EXPECT_EQ(e.code(), ZelkErrorCode::Internal);
    EXPECT_EQ(e.message(), "database operation failed unexpectedly");
    // Must hold before the source is dereferenced below; the same goes for the null check on the
    // downcast.
    ASSERT_TRUE(e.source().has_value());
    const auto* src = e.source()->downcast<InternalAnyhowSource>();
    ASSERT_NE(src, nullptr);
    // The hidden text survives in the source, with the outer context first and ": " between the
    // parts, so a developer can still find what the public message leaves out.
    EXPECT_EQ(src->text, std::string("while committing: ") + text);
  }
}

TEST(ZelkError, IoRuleByKind) {
  using K = util::IoErrorKind;
  // The split isn't simply network against disk: BrokenPipe and NetworkUnreachable count as Io,
  // while AddrInUse counts as Connection.
  const std::pair<K, ZelkErrorCode> rows[] = {
      {K::BrokenPipe, ZelkErrorCode::Io},          {K::NetworkUnreachable, ZelkErrorCode::Io},
      {K::NotFound, ZelkErrorCode::Io},            {K::PermissionDenied, ZelkErrorCode::Io},
      {K::ConnectionReset, ZelkErrorCode::Connection}, {K::ConnectionRefused, ZelkErrorCode::Connection},
      {K::AddrInUse, ZelkErrorCode::Connection},   {K::TimedOut, ZelkErrorCode::Timeout},
  };
  for (auto [kind, code] : rows) {
    util::IoError io{kind, "io failed"};
    // The added context must not hide the kind, so the wrapped error has to give the same code as
    // the direct conversion below.
    EXPECT_EQ(ZelkError::from_anyhow(AnyError::from(io).context("reading /tmp/x")).code(), code);
    ZelkError direct = ZelkError::from_io(io);
    EXPECT_EQ(direct.code(), code);
    EXPECT_EQ(direct.message(), "io failed");
    EXPECT_TRUE(direct.source().has_value());
  }
  // Ties errno values to the table above: ETIMEDOUT thus ends as Timeout and EPIPE as Io.
  EXPECT_EQ(util::IoError::from_errno(ETIMEDOUT).kind, K::TimedOut);
  EXPECT_EQ(util::IoError::from_errno(EPIPE).kind, K::BrokenPipe);
}

// A ZelkError may pass through AnyError and be converted a second time; its code and message must
// come through unchanged.
TEST(ZelkError, ConvertingAgainKeepsCodeAndDropsSource) {
  ZelkError first = ZelkError::from_io(util::IoError{util::IoErrorKind::NotFound, "gone"});
  ZelkError again = ZelkError::from_anyhow(AnyError::from(first));
  EXPECT_EQ(again.code(), ZelkErrorCode::Io);
  EXPECT_EQ(again.message(), "gone");
  EXPECT_FALSE(again.source().has_value());

  // Internal is the exception: its message is replaced by the fixed sentence, and the source is
  // built anew from the whole chain, here "ctx: boom".
  ZelkError internal(ZelkErrorCode::Internal, "boom");
  ZelkError rebuilt = ZelkError::from_anyhow(AnyError::from(internal).context("ctx"));
  EXPECT_EQ(rebuilt.message(), "database operation failed unexpectedly");
  EXPECT_EQ(rebuilt.source()->downcast<InternalAnyhowSource>()->text, "ctx: boom");
}

TEST(ZelkError, FacadeErrorTypes) {
  // The kind picks the code within one error type: a read-only commit gets its own code, while a
  // closed transaction falls under TransactionFailure.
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

// A failed allocation of any layer, however wrapped, is ZELK_IO with its
// own text shown; never damage, never an internal error.
TEST(ZelkError, FailedAllocationsSaySoFromEveryLayer) {
  using util::IoError;
  // One WAL failure is reused at several wrapping depths below, so each of those rows must dig out
  // the same text.
  const wal::WalError wal_oom = wal::WalError::out_of_memory("WAL record decoding");
  const snapshot::SnapshotCodecError codec_oom = snapshot::SnapshotCodecError::io(IoError::out_of_memory("snapshot load"));
  const std::pair<AnyError, const char*> rows[] = {
      {AnyError::from(IoError::out_of_memory("statement")).context("ctx"), "statement ran out of memory"},
      {AnyError::from(wal_oom), "WAL record decoding ran out of memory"},
      {AnyError::from(wal::WalCommitError::commit(wal_oom)), "WAL record decoding ran out of memory"},
      {AnyError::from(wal::WalBufferedCommitError::commit(wal::WalCommitError::commit(wal_oom))),
       "WAL record decoding ran out of memory"},
      {AnyError::from(wal::WalBufferedCommitError::arm(wal_oom)), "WAL record decoding ran out of memory"},
      {AnyError::from(codec_oom).context("load snapshot /d/x.snap"), "snapshot load ran out of memory"},
      {AnyError::from(store::SnapshotError::io(IoError::out_of_memory("snapshot load"))),
       "snapshot load ran out of memory"},
      {AnyError::from(snapshot::SnapshotLoadError{codec_oom}), "snapshot load ran out of memory"},
      {AnyError::from(ZelkError::out_of_memory("database container open")),
       "database container open ran out of memory"},
  };
  for (const auto& [error, text] : rows) {
    // The failure must be found through the wrappers before any conversion; from_anyhow is then
    // checked to keep it.
    ASSERT_NE(error.memory_failure(), nullptr) << text;
    ZelkError e = ZelkError::from_anyhow(error);
    EXPECT_EQ(e.code(), ZelkErrorCode::Io) << text;
    // An exception to the table in the first test: Io normally shows a fixed sentence, but a
    // memory failure shows its own text.
    EXPECT_EQ(e.public_message(), text);
    EXPECT_NE(e.memory_failure(), nullptr) << text;
  }
  // The direct converters must agree with from_anyhow. The three texts name different work, so
  // only their common ending is compared.
  for (const ZelkError& direct : {ZelkError::from_wal(wal_oom), ZelkError::from_snapshot_codec(codec_oom),
                                  ZelkError::from_io(IoError::out_of_memory("WAL record decoding"))}) {
    EXPECT_EQ(direct.code(), ZelkErrorCode::Io);
    EXPECT_TRUE(direct.public_message().ends_with(" ran out of memory")) << direct.public_message();
  }
  // The kind decides, not the words: the same text of another kind is no
  // memory failure, and damage stays damage.
  const IoError other{util::IoErrorKind::Other, "statement ran out of memory"};
  EXPECT_EQ(AnyError::from(other).memory_failure(), nullptr);
  EXPECT_EQ(ZelkError::from_io(other).public_message(), "database storage is temporarily unavailable");
  // A length too large to allocate comes from decoding a record, so it stays WalCorruption
  // although its text speaks of allocating.
  ZelkError damaged = ZelkError::from_wal(wal::WalError::decode("record length 9 is too large to allocate"));
  EXPECT_EQ(damaged.code(), ZelkErrorCode::WalCorruption);
  EXPECT_EQ(damaged.memory_failure(), nullptr);
  EXPECT_EQ(AnyError::from(wal::WalBufferedCommitError::poisoned("x")).memory_failure(), nullptr);
}

// A road renames whatever ran out of memory on it, thrown or returned,
// and leaves every other outcome as it was.
TEST(MemoryRoad, RenamesEveryFailedAllocationOnTheRoad) {
  using Out = std::expected<int, ZelkError>;
  using AnyOut = std::expected<int, AnyError>;
  // Fixes the road's name for all the cases below, so "statement" must replace "snapshot load" and
  // "WAL record encoding" in the errors that come back.
  const auto road = [](auto body) { return run_memory_road("statement", body); };
  // bad_alloc carries no name of the work that failed, so the text can only come from the road.
  const Out thrown = road([]() -> Out { throw std::bad_alloc(); });
  const Out returned = road([]() -> Out { return std::unexpected(ZelkError::out_of_memory("snapshot load")); });
  const AnyOut wrapped = road([]() -> AnyOut {
    return std::unexpected(AnyError::from(wal::WalError::out_of_memory("WAL record encoding")).context("ctx"));
  });
  // The AnyError result is converted first, so that all three can be held to the same code and
  // text.
  for (const ZelkError& e : {thrown.error(), returned.error(), ZelkError::from_anyhow(wrapped.error())}) {
    EXPECT_EQ(e.code(), ZelkErrorCode::Io);
    EXPECT_EQ(e.public_message(), "statement ran out of memory");
  }
  EXPECT_EQ(road([]() -> Out { return 7; }).value(), 7);
  // A helper thread that could not be started is named, with its stack,
  // thrown on either kind of road.
  const util::HelperRefusal refused{std::size_t{80} << 20, EAGAIN};
  const Out helper = road([&]() -> Out { throw util::HelperUnavailable(refused); });
  const AnyOut any_helper = road([&]() -> AnyOut { throw util::HelperUnavailable(refused); });
  for (const ZelkError& e : {helper.error(), ZelkError::from_anyhow(any_helper.error())}) {
    EXPECT_EQ(e.code(), ZelkErrorCode::Io);
    EXPECT_EQ(e.public_message(), "statement needs a helper thread, but " + refused.text());
  }
  // The reason comes from strerror, not a literal, because its wording depends on the platform.
  EXPECT_EQ(refused.text(),
            "no helper thread with a stack of 80 MiB could be started (out of memory, address space or threads: " +
                std::string(std::strerror(EAGAIN)) + ")");
  // A returned error that isn't about memory keeps both its code and its message, without the
  // road's name.
  const Out other = road([]() -> Out { return std::unexpected(ZelkError(ZelkErrorCode::Timeout, "late")); });
  EXPECT_EQ(other.error().code(), ZelkErrorCode::Timeout);
  EXPECT_EQ(other.error().message(), "late");
}

}  // namespace
}  // namespace zelk::database
