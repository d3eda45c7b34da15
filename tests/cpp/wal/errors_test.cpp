// The log's error texts and the LSN's forms.
#include <gtest/gtest.h>

#include "wal/errors.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {
namespace {

// Pins down the exact texts of log errors and LSNs, in their display and debug forms, along with
// LSN order, the cause an I/O error carries and which errors count as corruption. A change of
// wording in either form shows up here as a failed comparison.
TEST(Lsn, FormsAndOrder) {
  EXPECT_EQ(Lsn(42).display(), "42");
  EXPECT_EQ(Lsn(42).debug(), "Lsn(42)");
  EXPECT_LT(Lsn(3), Lsn(6));
  // An LSN made without a value is 0, not an unset state.
  EXPECT_EQ(Lsn(), Lsn(0));
}

TEST(WalError, DisplayTexts) {
  struct Case {
    WalError error;
    const char* display;
  };
  // Checksums are padded to eight hex digits, so 0xab becomes 0x000000ab, while LSNs and byte
  // counts are printed in decimal.
  const Case cases[] = {
      {WalError::encode("x"), "WAL record could not be encoded: x"},
      {WalError::decode("y"), "WAL record could not be decoded: y"},
      {WalError::crc_mismatch(Lsn(17), 0xab, 0x12345678),
       "WAL record CRC mismatch at lsn 17: expected 0x000000ab, got 0x12345678"},
      {WalError::truncated(4, 2), "WAL record truncated: expected 4 bytes, got 2"},
      {WalError::unknown_kind(9), "unknown WAL record kind: 9"},
      {WalError::bad_segment_header("bad magic"), "WAL segment header is malformed: bad magic"},
      {WalError::malformed("z"), "WAL structure is malformed: z"},
      {WalError::already_open("/tmp/db"),
       "database directory is locked by another process or live handle: /tmp/db"},
      {WalError::poisoned(),
       "WAL is poisoned: a previous append failed and the log is no longer durable"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(WalError, IoCarriesItsCause) {
  // On Linux 28 is ENOSPC, which gives both the system's text in the message and the StorageFull
  // kind of the cause.
  WalError e = WalError::io_errno(28, "write /db/0000000001.wal");
  EXPECT_EQ(e.kind(), WalError::Kind::Io);
  EXPECT_EQ(e.display(), "WAL I/O error: write /db/0000000001.wal: No space left on device (os error 28)");
  ASSERT_EQ(e.causes().size(), 1u);
  EXPECT_EQ(e.io_cause()->kind, util::IoErrorKind::StorageFull);
  EXPECT_TRUE(WalError::poisoned().causes().empty());
}

TEST(WalError, DebugForms) {
  EXPECT_EQ(WalError::truncated(4, 2).debug(), "Truncated { expected: 4, actual: 2 }");
  // The debug form prints the checksums in plain decimal, unlike the display form.
  EXPECT_EQ(WalError::crc_mismatch(Lsn(1), 2, 3).debug(),
            "CrcMismatch { lsn: Lsn(1), expected: 2, actual: 3 }");
  EXPECT_EQ(WalError::already_open("d").debug(), "AlreadyOpen { dir: \"d\" }");
  // A directory name may hold any byte: what shows nothing or is no UTF-8
  // is escaped.
  EXPECT_EQ(WalError::already_open("d\u2028\xff").debug(), "AlreadyOpen { dir: \"d\\u{2028}\\x{ff}\" }");
  // Both characters are valid UTF-8 but control characters, so they are escaped by code point,
  // without leading zeros.
  EXPECT_EQ(WalError::malformed("\u0001\u0085").debug(), "Malformed(\"\\u{1}\\u{85}\")");
  EXPECT_EQ(WalError::poisoned().debug(), "Poisoned");
}

// Corruption means that the log's content is wrong. A lock held elsewhere, a poisoned log or a
// failed system call says nothing about the stored bytes.
TEST(WalError, CorruptionKinds) {
  EXPECT_TRUE(WalError::malformed("x").is_corruption());
  EXPECT_TRUE(WalError::crc_mismatch(Lsn(1), 1, 2).is_corruption());
  EXPECT_FALSE(WalError::poisoned().is_corruption());
  EXPECT_FALSE(WalError::already_open("d").is_corruption());
  EXPECT_FALSE(WalError::io_errno(5, "x").is_corruption());
}

}  // namespace
}  // namespace zelk::wal
