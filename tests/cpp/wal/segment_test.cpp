// Segment files: names and listing, the header, record framing, the
// reader's refusals and the writer.
#include <gtest/gtest.h>

#include "wal/segment/record.hpp"
#include "wal/segment/segment_dir.hpp"
#include "wal/segment/segment_header.hpp"
#include "wal/segment/segment_reader.hpp"
#include "wal/segment/segment_writer.hpp"
#include "wal_test_util.hpp"

namespace zelk::wal {
namespace {

using store::MutationEvent;
using testing::Bytes;
using testing::TempDir;

// Encodes one record the way the writer does. A failed encoding is reported with its text, and
// whatever was written so far is returned.
Bytes record_bytes(const WalRecord& r) {
  Bytes out;
  auto ok = append_record(out, r);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().display());
  return out;
}

// A record with the given kind byte and payload, its CRC computed.
Bytes raw_record(std::uint8_t kind, std::uint64_t lsn, std::uint64_t tx, const Bytes& payload) {
  // Builds the bytes by hand, so tests can make kinds and payloads that the encoder would not
  // produce. The order is length, kind, LSN, transaction, payload, CRC, with numbers in
  // little-endian form.
  Bytes out;
  // The length counts the whole record, its own four bytes included. An empty payload gives 4 + 1
  // + 8 + 8 + 4 = 25.
  const std::uint32_t len = static_cast<std::uint32_t>(payload.size() + kRecordFraming);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  out.push_back(kind);
  testing::put_u64(out, lsn);
  testing::put_u64(out, tx);
  out.insert(out.end(), payload.begin(), payload.end());
  // Taken over everything written so far, the length field included, and therefore computed last.
  const std::uint32_t crc = crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

// Puts an unsealed header in front of ready-made record bytes, which need not be valid.
Bytes segment_with(const Bytes& records, Lsn base = Lsn(1)) {
  auto header = encode_segment_header(base, false);
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Reads every record of a segment file: the records, then the error that
// stopped reading (or none at a clean end).
struct ReadAll {
  std::vector<WalRecord> records;
  std::optional<WalError> error;
};

// Records read before an error are kept, so a test can check both how far reading came and why it
// stopped. A header that is refused gives an error and no records.
ReadAll read_all(const std::filesystem::path& path) {
  ReadAll out;
  auto reader = SegmentReader::open(path);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  for (;;) {
    auto r = reader->read_record();
    if (!r) {
      out.error = r.error();
      return out;
    }
    // A successful read without a record is the clean end of the file.
    if (!*r) return out;
    out.records.push_back(std::move((*r)->record));
  }
}

TEST(WalSegmentNames, FileNamesAndListing) {
  EXPECT_EQ(segment_file_name(1), "0000000001.wal");
  EXPECT_EQ(segment_file_name(42), "0000000042.wal");
  // Ten digits is the least width, not a limit: a longer number is written in full.
  EXPECT_EQ(segment_file_name(10000000000ULL), "10000000000.wal");
  EXPECT_EQ(parse_segment_file_name("7.wal"), 7u);
  // Parsing is looser than naming: it needs no leading zeros and accepts a plus sign, though not a
  // plus sign alone.
  EXPECT_EQ(parse_segment_file_name("+7.wal"), 7u);
  EXPECT_EQ(parse_segment_file_name("+.wal"), std::nullopt);
  // One more than the largest 64-bit value is refused instead of wrapping round to 0; the largest
  // value itself is accepted below.
  EXPECT_EQ(parse_segment_file_name("18446744073709551616.wal"), std::nullopt);
  EXPECT_EQ(parse_segment_file_name("18446744073709551615.wal"), 18446744073709551615ULL);
  EXPECT_EQ(parse_segment_file_name("1.wal.tmp"), std::nullopt);

  TempDir dir;
  // Only the first two count as segments. The others have a wrong ending, no digits, or an ending
  // in capitals, and listing passes over them without an error.
  for (const char* name : {"0000000002.wal", "10.wal", "notes.txt", ".wal", "x.wal", "3.WAL"}) {
    testing::write_file(dir / name, {});
  }
  auto listed = SegmentDir::list(dir.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, 2u);
  EXPECT_EQ((*listed)[0].path, dir / "0000000002.wal");
  EXPECT_EQ((*listed)[1].id, 10u);

  // A folder that does not exist is an error, unlike one that holds no segments.
  auto missing = SegmentDir::list(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), WalError::Kind::Io);
}

TEST(WalSegmentHeader, ChecksInOrder) {
  auto h = encode_segment_header(Lsn(9), true);
  auto ok = check_segment_header(h);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->base_lsn, Lsn(9));
  EXPECT_TRUE(ok->sealed);

  auto bad_magic = h;
  bad_magic[0] = 'X';
  bad_magic[28] ^= 1;  // the CRC is wrong too: the magic is reported
  EXPECT_EQ(check_segment_header(bad_magic).error().display(),
            "WAL segment header is malformed: bad magic");

  // The CRC stays as it was, so a changed byte in the part it covers is found.
  auto bad_crc = h;
  bad_crc[12] ^= 1;
  EXPECT_EQ(check_segment_header(bad_crc).error().display(),
            "WAL segment header is malformed: header crc mismatch");

  auto v2 = h;
  v2[8] = 2;
  // The CRC over the first 28 bytes is computed again, because otherwise the mismatch would be
  // reported and the version check never reached.
  const std::uint32_t crc = crc32(std::span<const std::uint8_t>(v2.data(), 28));
  for (int i = 0; i < 4; ++i) v2[28 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  EXPECT_EQ(check_segment_header(v2).error().display(),
            "WAL segment header is malformed: unsupported format version");

  // Reserved bytes and the other flag bits are not checked.
  auto other_bits = encode_segment_header(Lsn(1), false);
  other_bits[21] = 0xff;
  other_bits[24] = 0xff;
  const std::uint32_t crc2 = crc32(std::span<const std::uint8_t>(other_bits.data(), 28));
  for (int i = 0; i < 4; ++i) other_bits[28 + i] = static_cast<std::uint8_t>(crc2 >> (8 * i));
  auto lenient = check_segment_header(other_bits);
  ASSERT_TRUE(lenient);
  // The bits set above do not include the sealed one, so the segment still reads as open.
  EXPECT_FALSE(lenient->sealed);
}

TEST(WalRecordFraming, FixedShapes) {
  Bytes begin = record_bytes(WalRecord::tx_begin(Lsn(5)));
  ASSERT_EQ(begin.size(), 25u);
  // Byte 0 holds the low part of the length, byte 4 the kind, and byte 5 the low part of the LSN.
  // Bytes 13 to 20 are the transaction, zero for a begin record.
  EXPECT_EQ(begin[0], 25);
  EXPECT_EQ(begin[4], 2);
  EXPECT_EQ(begin[5], 5);
  for (int i = 13; i < 21; ++i) EXPECT_EQ(begin[i], 0);
  // Also proves that raw_record agrees with the encoder, which the tests with hand-made records
  // depend on.
  EXPECT_EQ(begin, raw_record(2, 5, 0, {}));

  auto back = decode_record(record_bytes(WalRecord::checkpoint(Lsn(8), Lsn(6))));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, WalRecord::checkpoint(Lsn(8), Lsn(6)));

  auto mutation = decode_record(record_bytes(WalRecord::mutation(Lsn(2), Lsn(1), MutationEvent::DeleteNode{3})));
  ASSERT_TRUE(mutation);
  // A record with a single mutation decodes into the same list of events that a batch uses, with
  // one entry.
  EXPECT_EQ(mutation->events, std::vector<MutationEvent>{MutationEvent::DeleteNode{3}});

  EXPECT_EQ(le_u32(testing::bytes_of({1, 2, 3})).error().display(),
            "WAL record could not be decoded: expected 4 bytes in WAL record framing, got 3");
  // The smallest record has 25 bytes, so 24 is just below the limit. The upper limit is inclusive:
  // 268435456 passes and one more is refused.
  EXPECT_EQ(check_record_length(24).error().display(),
            "WAL record could not be decoded: record length 24 smaller than fixed framing");
  EXPECT_EQ(check_record_length(268435457).error().display(),
            "WAL record could not be decoded: record length 268435457 exceeds maximum 268435456");
  EXPECT_TRUE(check_record_length(268435456));
}

TEST(WalRecordFraming, KindBeforeCrcAndPayloadRules) {
  Bytes unknown = raw_record(9, 1, 0, {});
  // Damages the last CRC byte as well. The kind is still what gets reported, so it is checked
  // first.
  unknown[24] ^= 0xff;
  EXPECT_EQ(decode_record(unknown).error().display(), "unknown WAL record kind: 9");

  Bytes bad_crc = raw_record(2, 7, 0, {});
  bad_crc[24] ^= 0xff;
  auto crc = decode_record(bad_crc);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().kind(), WalError::Kind::CrcMismatch);
  // The error carries the LSN read from the damaged record, which tells where in the log it lies.
  EXPECT_EQ(crc.error().lsn(), Lsn(7));

  const char* kinds[] = {"TxBegin", "TxCommit", "TxAbort", "Checkpoint"};
  // The names start at kind 2, hence the index k - 2. The CRC of these records is right, so the
  // payload rule is what refuses them.
  for (std::uint8_t k = 2; k <= 5; ++k) {
    EXPECT_EQ(decode_record(raw_record(k, 1, 0, {1, 2, 3})).error().display(),
              std::string("WAL record could not be decoded: ") + kinds[k - 2] +
                  " has unexpected payload");
  }
}

TEST(WalSegmentReader, EndsAndTruncations) {
  TempDir dir;
  const auto path = dir / "0000000001.wal";
  Bytes two = record_bytes(WalRecord::tx_begin(Lsn(1)));
  Bytes commit = record_bytes(WalRecord::tx_commit(Lsn(3), Lsn(1)));
  two.insert(two.end(), commit.begin(), commit.end());

  testing::write_file(path, segment_with(two));
  auto clean = read_all(path);
  EXPECT_EQ(clean.records.size(), 2u);
  EXPECT_FALSE(clean.error);

  Bytes cut = segment_with(two);
  cut.insert(cut.end(), {30, 0});  // 2 bytes of a length field
  testing::write_file(path, cut);
  auto partial_len = read_all(path);
  EXPECT_EQ(partial_len.records.size(), 2u);
  ASSERT_TRUE(partial_len.error);
  // The first number is how many bytes were needed, the second how many were there.
  EXPECT_EQ(*partial_len.error, WalError::truncated(4, 2));

  cut.insert(cut.end(), {0, 0});  // the whole length field, nothing after
  testing::write_file(path, cut);
  auto after_len = read_all(path);
  ASSERT_TRUE(after_len.error);
  // The four bytes now read as length 30. The length field itself is already consumed, so 30 - 4 =
  // 26 bytes are still wanted.
  EXPECT_EQ(*after_len.error, WalError::truncated(26, 0));

  Bytes oversized = segment_with({});
  oversized.insert(oversized.end(), {0xff, 0xff, 0xff, 0x0f, 2});  // 256 MiB claimed, 1 byte there
  testing::write_file(path, oversized);
  auto big = read_all(path);
  ASSERT_TRUE(big.error);
  // The claimed length 0x0fffffff is one below the maximum, so it passes the length check and
  // fails only because the file ends. Less the four bytes already read, that is 0x0ffffffb.
  EXPECT_EQ(*big.error, WalError::truncated(0x0ffffffbu, 1));

  // 20 bytes cannot hold the 32-byte header, so opening fails before any record is read.
  testing::write_file(path, Bytes(20, 0));
  auto tiny = read_all(path);
  ASSERT_TRUE(tiny.error);
  EXPECT_EQ(tiny.error->kind(), WalError::Kind::Io);
}

TEST(WalSegmentWriter, AppendWriteSeal) {
  TempDir dir;
  const auto path = dir / "0000000001.wal";
  auto w = SegmentWriter::create(path, Lsn(1));
  ASSERT_TRUE(w);
  // Creating the writer already puts the header on disk, and offsets count from the start of the
  // file.
  EXPECT_EQ(std::filesystem::file_size(path), 32u);
  EXPECT_EQ(w->offset(), 32u);
  ASSERT_TRUE(w->append(WalRecord::tx_begin(Lsn(1))));
  EXPECT_EQ(w->buffered(), 25u);
  EXPECT_EQ(std::filesystem::file_size(path), 32u);  // nothing written yet
  ASSERT_TRUE(w->write_buffered());
  // The offset moves only when bytes are written: 32 + 25 = 57.
  EXPECT_EQ(w->offset(), 57u);
  EXPECT_EQ(w->buffered(), 0u);
  ASSERT_TRUE(w->seal());
  // Copied, because the writer's buffer is compared after the refused append, which must leave no
  // partial record in it.
  Bytes before(w->buffer().begin(), w->buffer().end());
  auto refused = w->append(WalRecord::tx_begin(Lsn(2)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WalError::Kind::Poisoned);
  EXPECT_EQ(Bytes(w->buffer().begin(), w->buffer().end()), before);

  auto reader = SegmentReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->sealed());
  EXPECT_EQ(reader->base_lsn(), Lsn(1));

  // A segment is never created over an existing file, so records already on disk cannot be lost
  // this way.
  auto again = SegmentWriter::create(path, Lsn(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), WalError::Kind::Io);
  EXPECT_EQ(std::filesystem::file_size(path), 57u);  // the existing file is untouched
}

TEST(WalSegmentWriter, ABufferGrownForALargeRecordIsReleasedOnceWritten) {
  TempDir dir;
  auto w = SegmentWriter::create(dir / "0000000001.wal", Lsn(1));
  ASSERT_TRUE(w);
  // Records up to the kept capacity leave the buffer's memory for the next.
  for (std::size_t bytes : {std::size_t{100}, SegmentWriter::kKeptBufferCapacity / 2}) {
    store::PropertyMap props;
    props.insert(store::intern("s"), store::PropertyValue(std::string(bytes, 's')));
    ASSERT_TRUE(w->append(WalRecord::mutation(Lsn(2), Lsn(1),
                                              store::MutationEvent::CreateNode{1, {}, std::move(props)})));
    // Measured after the append and before the write, so the comparison below shows whether
    // writing gave the memory back.
    const std::size_t grown = w->buffer().capacity();
    ASSERT_TRUE(w->write_buffered());
    EXPECT_EQ(w->buffer().capacity(), grown) << bytes;
  }
  store::PropertyMap props;
  // The string alone is as long as the kept capacity, so with framing the record has to exceed it.
  props.insert(store::intern("s"),
               store::PropertyValue(std::string(SegmentWriter::kKeptBufferCapacity, 's')));
  ASSERT_TRUE(w->append(
      WalRecord::mutation(Lsn(3), Lsn(1), store::MutationEvent::CreateNode{2, {}, std::move(props)})));
  const std::size_t large = w->buffered();
  EXPECT_GT(w->buffer().capacity(), SegmentWriter::kKeptBufferCapacity);
  ASSERT_TRUE(w->write_buffered());
  EXPECT_EQ(w->buffered(), 0u);
  // After such a record the buffer falls back to its initial capacity, not to the kept one.
  EXPECT_EQ(w->buffer().capacity(), SegmentWriter::kInitialBufferCapacity);
  EXPECT_EQ(w->offset(), std::filesystem::file_size(dir / "0000000001.wal"));
  // Records after it are written as before.
  ASSERT_TRUE(w->append(WalRecord::tx_begin(Lsn(4))));
  ASSERT_TRUE(w->write_buffered());
  EXPECT_GT(w->offset(), large);
  auto records = read_all(dir / "0000000001.wal");
  EXPECT_FALSE(records.error);
  // Two records from the loop, the large one and the last begin record, all readable after the
  // buffer was replaced.
  EXPECT_EQ(records.records.size(), 4u);
}

}  // namespace
}  // namespace zelk::wal
