// The container file format: frame order, compression where it pays,
// atomic replacement, and every way a container is refused when read.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <random>

#include "snapshot/snapshot_codec_util.hpp"
#include "util/memory_budget.hpp"
#include "wal/container/container_test_util.hpp"
#include "wal/fault_injector.hpp"
#include "wal/container/archive_reader.hpp"
#include "wal/container/archive_writer.hpp"

namespace zelk::wal {
namespace {

using namespace testing;

// Checks the container format from both sides: containers are written from a work directory of log
// files, or put together by hand from encoded frames, then read back and compared with the bytes
// that went in. Damage is made by cutting a valid container or editing fields at fixed offsets, so
// that a refusal can be tied to its error text. Tests that touch files work in a temporary
// directory of their own. Two tests skip files and hand a frame header and a body straight to the
// decoder, to check that a false length cannot make it take much memory.
Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  // The standard fixes the output of this generator, so a seed gives the same bytes on every call
  // and platform. Such bytes do not shrink under gzip, which keeps these bodies raw and their
  // frame sizes predictable.
  std::mt19937_64 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Turns a read into text that can be compared directly. A read that succeeded gives a marker that
// matches no expected message, so the comparison fails instead of asking for an error that is not
// there.
std::string malformed_text(const WalResult<ArchiveContents>& read) {
  if (read) return "<read succeeded>";
  return read.error().display();
}

// No temporary file is left beside the container.
void expect_no_temp_files(const fs::path& dir) {
  // Only the directory itself is listed, not what lies below it.
  for (const auto& name : entries_of(dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(ContainerFormat, LogFramesFollowTheSnapshotInPathOrder) {
  TempDir dir;
  fs::create_directories(dir / "work");
  const Bytes one = random_bytes(300, 1);
  const Bytes two(5000, 7);
  // The second log is written before the first, so the expected frame order cannot come from the
  // order of creation.
  write_file(dir / "work/0000000002.wal", two);
  write_file(dir / "work/0000000001.wal", one);
  // The lock file does not end in .wal and is passed over without an error. A file such as x.wal
  // would fail the write instead.
  write_file(dir / "work/.zelk-wal.lock", {});
  const fs::path container = dir / "g.zelkdb";
  ASSERT_TRUE(write_archive_atomic(container, dir / "work", kDefaultContainerSizeLimit, std::nullopt));

  const Bytes bytes = read_file(container);
  ASSERT_GE(bytes.size(), kContainerHeaderSize + kFrameHeaderSize);
  // Eight bytes of magic, then the version from offset 8 with its low byte first, then zeros from
  // offset 12, where the flags begin: 12 + 20 = 32 bytes.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 32),
            concat_bytes({bytes_of({'Z', 'E', 'L', 'K', 'D', 'B', '2', 0, 1, 0, 0, 0}), Bytes(20, 0)}));
  // The first frame follows the header at once: 0000000001.wal.
  EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 40), bytes_of({'Z', 'E', 'L', 'K', 'F', 'R', 'M', 0}));
  // The name follows both headers, so it starts at 32 + 48 = 80; its 14 characters end just before
  // 94.
  EXPECT_EQ(std::string(bytes.begin() + 80, bytes.begin() + 94), "0000000001.wal");

  auto read = read_archive_frames(container, dir / "out");
  ASSERT_FALSE(read);  // the extraction directory must exist
  fs::create_directories(dir / "out");
  read = read_archive_frames(container, dir / "out");
  ASSERT_TRUE(read) << read.error().display();
  // The write was given no snapshot, so the container holds log frames only.
  EXPECT_FALSE(read->snapshot);
  EXPECT_TRUE(read->has_wal_frames);
  ASSERT_EQ(read->frames.size(), 2u);
  EXPECT_EQ(read->frames[0].name, "0000000001.wal");
  EXPECT_EQ(read->frames[1].name, "0000000002.wal");
  EXPECT_EQ(read_file(dir / "out/0000000001.wal"), one);
  EXPECT_EQ(read_file(dir / "out/0000000002.wal"), two);
  EXPECT_EQ(entries_of(dir / "out"), (std::vector<std::string>{"0000000001.wal", "0000000002.wal"}));
  expect_no_temp_files(dir.path());

  // Unpacking never overwrites a file.
  auto again = read_archive_frames(container, dir / "out");
  ASSERT_FALSE(again);
  // The container is still whole; it is the existing output file that stands in the way, hence an
  // I/O error and not a malformed one.
  EXPECT_EQ(again.error().kind(), WalError::Kind::Io);
}

TEST(ContainerFormat, BodiesAreCompressedOnlyWhenThatPays) {
  const Bytes zeros(100, 0);
  auto compressed = encode_frame(kFrameKindWal, "0000000001.wal", zeros);
  ASSERT_TRUE(compressed);
  FrameHeader h = decode_frame_header(std::span<const std::uint8_t, 48>(compressed->data(), 48));
  EXPECT_EQ(h.flags, kFrameFlagCompressed);
  EXPECT_EQ(h.codec, kFrameCodecGzip);
  EXPECT_EQ(h.uncompressed_length, 100u);
  EXPECT_LT(h.stored_length, 100u);
  // A standard gzip member.
  EXPECT_EQ((*compressed)[48 + 14], 0x1F);
  // The second byte of the gzip magic. The body begins at 48 + 14 = 62, after the frame header and
  // the name.
  EXPECT_EQ((*compressed)[48 + 15], 0x8B);

  // A gzip member needs at least 18 bytes for its own header and trailer, so eight bytes could
  // only grow and are stored raw.
  const Bytes noise = random_bytes(8, 42);
  auto raw = encode_frame(kFrameKindWal, "0000000001.wal", noise);
  ASSERT_TRUE(raw);
  h = decode_frame_header(std::span<const std::uint8_t, 48>(raw->data(), 48));
  EXPECT_EQ(h.flags, 0);
  EXPECT_EQ(h.codec, kFrameCodecNone);
  EXPECT_EQ(h.stored_length, 8u);
  EXPECT_EQ(h.uncompressed_length, 8u);
  EXPECT_EQ(raw->size(), 48u + 14u + 8u);
  EXPECT_EQ(Bytes(raw->end() - 8, raw->end()), noise);

  // Both read back to their bodies; an empty body is stored as it is.
  TempDir dir;
  write_file(dir / "c.zelkdb",
             concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, zeros),
                           *raw, frame_bytes(kFrameKindWal, "0000000002.wal", {})}));
  fs::create_directories(dir / "out");
  auto read = read_archive_frames(dir / "c.zelkdb", dir / "out");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->snapshot, zeros);
  EXPECT_EQ(read_file(dir / "out/0000000001.wal"), noise);
  EXPECT_EQ(read_file(dir / "out/0000000002.wal"), Bytes());
  // Frames are listed in file order: the 100 zeros of the snapshot come first, the eight raw bytes
  // second.
  EXPECT_TRUE(read->frames[0].compressed);
  EXPECT_FALSE(read->frames[1].compressed);
}

TEST(ContainerFormat, TheLastSnapshotFrameWins) {
  TempDir dir;
  const Bytes first = bytes_of({1, 2, 3});
  const Bytes second = bytes_of({4, 5});
  write_file(dir / "c.zelkdb", concat_bytes({container_header_bytes(),
                                             frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, first),
                                             frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, second)}));
  auto read = read_archive_frames(dir / "c.zelkdb");
  ASSERT_TRUE(read) << read.error().display();
  // The offset and length used below must therefore belong to the second snapshot frame, not to
  // the first one found.
  EXPECT_EQ(read->snapshot, second);
  EXPECT_FALSE(read->has_wal_frames);
  // The frame as stored, for rewriting without compressing again.
  EXPECT_EQ(read_stored_frame(dir / "c.zelkdb", read->snapshot_frame_offset, read->snapshot_frame_length).value(),
            frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, second));
}

TEST(ContainerFormat, AnUnsafeLogFileNameFailsEveryWrite) {
  TempDir dir;
  fs::create_directories(dir / "work");
  write_file(dir / "work/0000000001.wal", bytes_of({1}));
  write_file(dir / "work/x.wal", bytes_of({2}));
  // The old container holds a different body under the same log name, so any replacement would
  // show in the byte comparison.
  const Bytes old = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "0000000001.wal", {9})});
  write_file(dir / "g.zelkdb", old);
  // One bad name fails the whole write, although 0000000001.wal beside it is valid. Leaving x.wal
  // out silently would give a container that lacks a log file.
  auto written = write_archive_atomic(dir / "g.zelkdb", dir / "work", kDefaultContainerSizeLimit, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "WAL structure is malformed: unsafe WAL container entry name: x.wal");
  EXPECT_EQ(read_file(dir / "g.zelkdb"), old);
  expect_no_temp_files(dir.path());
}

TEST(ContainerFormat, AContainerPastTheLimitNeverReplacesTheOldOne) {
  TempDir dir;
  fs::create_directories(dir / "work");
  // Random bytes stay raw, so the size is known in advance: 32 for the container header, 48 for
  // the frame header, 14 for the name and 1000 for the body, 1094 in all.
  write_file(dir / "work/0000000001.wal", random_bytes(1000, 3));
  const fs::path container = dir / "g.zelkdb";
  // The limit would just fit the body; the headers and the name push the container past it, so
  // they count too.
  auto written = write_archive_atomic(container, dir / "work", 1000, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "WAL structure is malformed: database container " + container.string() + " would be " +
                std::to_string(32 + 48 + 14 + 1000) + " bytes, above configured limit 1000");
  EXPECT_FALSE(fs::exists(container));
  expect_no_temp_files(dir.path());
  // The limit is inclusive: a container of exactly 1094 bytes is accepted.
  ASSERT_TRUE(write_archive_atomic(container, dir / "work", 32 + 48 + 14 + 1000, std::nullopt));
}

TEST(ContainerFormat, AFailedRewriteLeavesTheOldContainerWhole) {
  // A failure at every file operation of a rewrite in turn: the old
  // container stays byte for byte and no temporary file is left.
  TempDir dir;
  fs::create_directories(dir / "work");
  write_file(dir / "work/0000000001.wal", random_bytes(600, 5));
  write_file(dir / "work/0000000002.wal", Bytes(4000, 1));
  const fs::path container = dir / "g.zelkdb";
  const Bytes snapshot = bytes_of({7, 7, 7});
  ASSERT_TRUE(write_archive_atomic(container, dir / "work", kDefaultContainerSizeLimit, snapshot));
  const Bytes old = read_file(container);
  // The third log tells the two containers apart: the old one has three frames (a snapshot and two
  // logs), the new one four.
  write_file(dir / "work/0000000003.wal", random_bytes(50, 6));
  std::size_t failed = 0;
  // The loop has no bound of its own. It ends once op is larger than the number of file operations
  // in a rewrite, because then no fault fires and the write succeeds.
  for (std::size_t op = 1;; ++op) {
    // Fails only the operation whose running number equals op, counted from 1, and lets the others
    // through. A new injector is made on each pass, so the next rewrite starts from a fresh
    // script.
    ScriptedFaults faults([op](io::Op, std::string_view, std::size_t, std::size_t seen) {
      return seen == op ? io::Fault{EIO} : io::Fault{};
    });
    auto written = write_archive_atomic(container, dir / "work", kDefaultContainerSizeLimit, snapshot);
    if (written) {
      // The first success at operation 5 or later means that at least four operations were reached
      // and failed, so the loop did not end without testing anything.
      EXPECT_GT(op, 4u);
      break;
    }
    ++failed;
    // A failure after the rename (forcing the directory) already has the new
    // container in place; before it, the old one is untouched.
    const Bytes now = read_file(container);
    // The container must be readable after each failure, whichever of the two it is; a mix of old
    // and new frames would be caught here or by the check on its bytes and frame count.
    auto read = read_archive_frames(container);
    ASSERT_TRUE(read) << "operation " << op << ": " << read.error().display();
    EXPECT_TRUE(now == old || read->frames.size() == 4) << "operation " << op;
    expect_no_temp_files(dir.path());
  }
  EXPECT_GE(failed, 4u);
  auto read = read_archive_frames(container);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frames.size(), 4u);
}

// The frame header keeps the name length in two bytes, so 65535 is the longest that fits; 65536
// would wrap to 0.
TEST(ContainerFormat, FrameNamesHaveALimit) {
  auto frame = encode_frame(kFrameKindWal, std::string(65536, '1'), {});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().display(), "WAL structure is malformed: database container frame name too long: 65536");
  // Encoding checks the length but not the form of the name: these digits lack .wal and still
  // pass. Names are judged on reading, which lets the cases below build frames with bad names.
  EXPECT_TRUE(encode_frame(kFrameKindWal, std::string(65535, '1'), {}));
}

// One row of the table of damaged containers: how to build it and how its reading must fail.
struct BadContainer {
  std::string what;
  // A function, so that the bytes are built only when the case runs.
  std::function<Bytes()> bytes;
  std::string message;  // the Malformed text; empty: an Io error
};

// The snapshot of 64 zeros is stored compressed and the eight random bytes raw. Edits to the
// second frame thus act on an uncompressed frame, and the last bytes of the file are its plain
// body.
Bytes valid_two_frames() {
  return concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, Bytes(64, 0)),
                       frame_bytes(kFrameKindWal, "0000000001.wal", random_bytes(8, 9))});
}

// Offset of the second frame in valid_two_frames().
std::size_t second_frame_at() {
  // Encodes the snapshot frame again just to learn its size, since its compressed length is not a
  // fixed number. The name and body must stay the same as in valid_two_frames().
  return 32 + frame_bytes(kFrameKindSnapshot, kSnapshotFrameName, Bytes(64, 0)).size();
}

// Gives edit the whole container and the offset of its second frame. The frame checksum covers the
// name and the stored body but not the header, so edits to header fields leave it matching; edits
// behind the header need it refreshed if a later check is to be reached.
Bytes edited(std::function<void(Bytes&, std::size_t)> edit, bool refresh_crc = false) {
  Bytes b = valid_two_frames();
  const std::size_t at = second_frame_at();
  edit(b, at);
  if (refresh_crc) refresh_frame_crc(b, at);
  return b;
}

TEST(ContainerFormat, DamagedContainersAreRefusedWithTheirMessages) {
  // Offsets within a frame header that the edits use: kind 8, flags 9, codec 10, cipher 11, name
  // length 12, reserved byte 15, stored length 16, declared length 24, checksum 32. Numbers wider
  // than a byte are little-endian.
  const std::vector<BadContainer> cases = {
      {"header only", [] { return container_header_bytes(); },
       "database container does not contain snapshot or WAL frames"},
      {"short header", [] { return Bytes(10, 0); }, "database container header is truncated"},
      {"empty file", [] { return Bytes(); }, "database container header is truncated"},
      {"magic",
       [] {
         Bytes b = valid_two_frames();
         b[6] = '3';
         return b;
       },
       "database container has invalid magic"},
      {"version",
       [] {
         Bytes b = valid_two_frames();
         b[8] = 2;
         return b;
       },
       "unsupported database container version 2"},
      {"flags",
       [] {
         Bytes b = valid_two_frames();
         b[12] = 4;
         return b;
       },
       "unsupported database container flags 4"},
      // The frame list ends inside a frame: never a shorter list.
      {"cut inside the last frame header",
       [] {
         Bytes b = valid_two_frames();
         // Leaves 20 of the 48 header bytes. The snapshot frame before it is whole, yet the read
         // must fail rather than return that frame alone.
         b.resize(second_frame_at() + 20);
         return b;
       },
       "database container frame header is truncated"},
      {"cut inside the last frame name",
       [] {
         Bytes b = valid_two_frames();
         // The header is whole, but only 5 of the 14 name bytes remain.
         b.resize(second_frame_at() + 48 + 5);
         return b;
       },
       "database container frame name is truncated"},
      {"cut inside the last frame body",
       [] {
         Bytes b = valid_two_frames();
         b.pop_back();
         return b;
       },
       "database container frame body is truncated"},
      {"a byte of a body changed", [] { return edited([](Bytes& b, std::size_t) { b.back() ^= 1; }); },
       "database container frame checksum mismatch"},
      {"frame magic", [] { return edited([](Bytes& b, std::size_t at) { b[at] = 'X'; }); },
       "database container frame has invalid magic"},
      {"frame reserved", [] { return edited([](Bytes& b, std::size_t at) { b[at + 15] = 1; }); },
       "database container frame reserved bytes are non-zero"},
      {"encrypted", [] { return edited([](Bytes& b, std::size_t at) { b[at + 9] |= 2; }); },
       "database container frame is encrypted but no key was configured"},
      {"cipher without flag", [] { return edited([](Bytes& b, std::size_t at) { b[at + 11] = 1; }); },
       "database container frame declares encryption without encrypted flag"},
      {"codec without flag", [] { return edited([](Bytes& b, std::size_t at) { b[at + 10] = 1; }); },
       "database container frame declares compression codec without compressed flag"},
      {"unknown codec",
       [] {
         Bytes b = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "0000000001.wal", Bytes(100, 0))});
         // The only frame starts at 32, so this is its codec byte. Its body is compressed and the
         // flag stays set, so the codec value itself is what gets refused.
         b[32 + 10] = 2;
         return b;
       },
       "unsupported database container compression codec 2"},
      {"declared length",
       [] { return edited([](Bytes& b, std::size_t at) { put_le_at(b, at + 24, 9, 8); }); },
       "database container frame 0000000001.wal decoded to 8 bytes, expected 9"},
      {"compressed declared length",
       [] {
         Bytes b = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "0000000001.wal", Bytes(100, 0))});
         // Only the header now says 99; the gzip trailer still states the true 100, and that
         // disagreement is reported.
         put_le_at(b, 32 + 24, 99, 8);
         return b;
       },
       "database container frame 0000000001.wal does not match its header: its gzip trailer states 100 "
       "bytes modulo 2^32, its header 99"},
      {"compressed body longer than declared, trailer agreeing",
       [] {
         Bytes b = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "0000000001.wal", Bytes(100, 0))});
         put_le_at(b, 32 + 24, 99, 8);
         // The last four bytes of a gzip member state its length modulo 2^32. With header and
         // trailer both at 99, only inflating the body can reveal the hundredth byte.
         put_le_at(b, b.size() - 4, 99, 4);
         // The trailer is part of the stored body, so without this the frame checksum would fail
         // first.
         refresh_frame_crc(b, 32);
         return b;
       },
       "database container frame 0000000001.wal decoded to more than 99 bytes, expected 99"},
      {"kind", [] { return edited([](Bytes& b, std::size_t at) { b[at + 8] = 3; }); },
       "unsupported database container frame kind 3"},
      {"snapshot frame name",
       [] { return concat_bytes({container_header_bytes(), frame_bytes(kFrameKindSnapshot, "other", {1})}); },
       "unexpected snapshot frame name: other"},
      {"log frame name",
       [] { return concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "../1.wal", {1})}); },
       "unsafe WAL container entry name: ../1.wal"},
      {"name not UTF-8",
       [] { return concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "\xff.wal", {1})}); },
       "database container frame name is not UTF-8"},
      {"stored length past the end",
       [] { return edited([](Bytes& b, std::size_t at) { put_le_at(b, at + 16, 1ull << 62, 8); }); },
       "database container frame body is truncated"},
      {"gzip garbage",
       [] {
         Bytes b = concat_bytes({container_header_bytes(), frame_bytes(kFrameKindWal, "0000000001.wal", Bytes(100, 0))});
         b[b.size() - 6] ^= 0xFF;  // the gzip trailer's CRC
         // With the frame checksum matching again, the read gets as far as gzip's own check, which
         // fails as an I/O error.
         refresh_frame_crc(b, 32);
         return b;
       },
       ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "c.zelkdb";
    const Bytes bytes = c.bytes();
    write_file(path, bytes);
    auto read = read_archive_frames(path);
    ASSERT_FALSE(read);
    // A snapshot body checked without being kept is refused the same way.
    auto checked = read_archive_frames(path, std::nullopt, false);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), read.error().display());
    if (c.message.empty()) {
      EXPECT_EQ(read.error().kind(), WalError::Kind::Io) << read.error().display();
    } else {
      EXPECT_EQ(malformed_text(read), "WAL structure is malformed: " + c.message);
    }
    EXPECT_EQ(read_file(path), bytes);  // reading changes nothing
  }
}

// A compressed frame that declares more than the memory a frame may decode
// to (and whose stored bytes could inflate that far) is refused before
// anything is allocated or inflated: its gzip trailer does not state its
// declared length.
TEST(ContainerFormat, AFrameDeclaringMoreThanMemoryAllowsIsRefusedBeforeInflating) {
  // The limit is asked for at run time, so the claim below is one byte over it whatever its value.
  const std::uint64_t budget = util::decode_memory_budget();
  FrameHeader header;
  header.kind = kFrameKindSnapshot;
  header.flags = kFrameFlagCompressed;
  header.codec = kFrameCodecGzip;
  header.uncompressed_length = budget + 1;
  // Enough stored bytes for deflate to reach the claim: its own bound
  // (1032 times) does not stop it.
  Bytes stored(static_cast<std::size_t>(budget / 1032 + 1), 0x55);
  // The four last bytes are all 0x55, which gzip reads as a length of 0x55555555 = 1431655765. The
  // message names that number, so the refusal came from comparing lengths and not from a failed
  // inflation.
  auto decoded = decode_frame_body(header, kSnapshotFrameName, std::move(stored));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(),
            "WAL structure is malformed: database container frame snapshot.lsnap does not match its "
            "header: its gzip trailer states 1431655765 bytes modulo 2^32, its header " +
                std::to_string(budget + 1));
}

// A frame whose gzip stream inflates to 1 GiB of zeros while its header
// and its trailer state 1 MiB is refused as soon as its output passes the
// declared length: inflation is stepwise, so little memory is taken.
TEST(ContainerFormat, InflationStopsWhereTheDeclaredLengthIsPassed) {
  FrameHeader header;
  header.kind = kFrameKindSnapshot;
  header.flags = kFrameFlagCompressed;
  header.codec = kFrameCodecGzip;
  header.uncompressed_length = 1 << 20;
  Bytes stored = snapshot::testing::zero_bomb(std::uint64_t{1} << 30);
  // Makes the trailer agree with the header at 1048576. Otherwise the comparison of the two would
  // refuse the frame before any inflating, and the stop inside inflation would go untested.
  put_le_at(stored, stored.size() - 4, header.uncompressed_length, 4);
  // Measured after the bomb is built, so that its own bytes are not counted against the decoder.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto decoded = decode_frame_body(header, kSnapshotFrameName, std::move(stored));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(),
            "WAL structure is malformed: database container frame snapshot.lsnap decoded to more than "
            "1048576 bytes, expected 1048576");
  // On Linux ru_maxrss is a peak in KiB, so the bound is 65536 KiB, or 64 MiB: far below the 1 GiB
  // that full inflation would need.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 << 10);
  // A frame this engine wrote decodes whole, large or not.
  const Bytes body(24 << 20, 'z');
  const Bytes frame = encode_frame(kFrameKindSnapshot, kSnapshotFrameName, body).value();
  const FrameHeader written = decode_frame_header(std::span<const std::uint8_t, kFrameHeaderSize>(
      frame.data(), kFrameHeaderSize));
  ASSERT_EQ(written.flags, kFrameFlagCompressed);
  // The decoder takes the body alone, so the header and the name are skipped: 48 + 14 = 62 bytes.
  const std::size_t at = kFrameHeaderSize + std::string_view(kSnapshotFrameName).size();
  auto back = decode_frame_body(written, kSnapshotFrameName, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end()));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(*back == body);
}

TEST(ContainerFormat, SanitizedTempNames) {
  EXPECT_EQ(sanitize_for_temp("a+b_c-d.zelkdb"), "a+b_c-d.zelkdb");
  // Replacement goes byte by byte: the space and the slash give one underscore each, and é gives
  // two because it takes two bytes in UTF-8.
  EXPECT_EQ(sanitize_for_temp("a b/é"), "a_b___");
  EXPECT_TRUE(is_safe_wal_frame_name("0000000001.wal"));
  EXPECT_TRUE(is_safe_wal_frame_name("7.wal"));
  // A safe name is one or more digits followed by exactly .wal in lower case. These break that in
  // turn: no digit, a sign, upper case, a further suffix, a letter, a space.
  for (const char* bad : {".wal", "+7.wal", "7.WAL", "7.wal.tmp", "a7.wal", "7 .wal"}) {
    EXPECT_FALSE(is_safe_wal_frame_name(bad)) << bad;
  }
  // Asking twice for the same container in one process shows that the process id is not all that
  // makes the name unique.
  const auto first = archive_temp_path("/d/g.zelkdb").filename().string();
  const auto second = archive_temp_path("/d/g.zelkdb").filename().string();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("g.zelkdb." + std::to_string(::getpid()) + "."));
  EXPECT_TRUE(first.ends_with(".tmp"));
}

}  // namespace
}  // namespace zelk::wal
