/*
 * Reads a container front to back through one bounded cursor, checking each frame before its
 * content is used. A frame passes its header checks, then the checksum over its stored bytes, then
 * decoding, and only then is it sorted by kind: a snapshot is kept or just located, a log segment
 * is optionally unpacked into a directory. The first failure ends the read with an error and no
 * contents. A snapshot frame located this way can later be fetched by its offset and length,
 * without walking the frames again.
 */
#include "wal/container/archive_reader.hpp"

#include <array>
#include <cstring>
#include <map>
#include <new>

#include "wal/container/container_format.hpp"
#include "wal/io/file.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_dir.hpp"

namespace zelk::wal {

namespace {

// All eight bytes are compared, the closing zero included. The version follows at byte 8 and the
// flags at byte 12.
constexpr std::array<std::uint8_t, 8> kContainerMagic = {'Z', 'E', 'L', 'K', 'D', 'B', '2', 0};

// Little-endian whatever the host: bytes 2, 1, 0, 0 give 258. Each byte is widened before its
// shift, so a top byte of 128 or more does not run into the sign bit of an int.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

WalError truncated(std::string_view what) {
  return WalError::malformed("database container " + std::string(what) + " is truncated");
}

// Sequential reads over the container, refusing a length the file cannot
// hold before allocating for it.
class FrameInput {
 public:
  // Keeps a reference, so the file must outlive this object. The size is the one taken at opening;
  // bytes appended later are not seen.
  FrameInput(const io::File& file, std::uint64_t size) : file_(file), size_(size) {}

  std::uint64_t offset() const noexcept { return offset_; }
  // skip() is unchecked and may pass the end; without the comparison the subtraction would wrap to
  // a huge count and let a read through.
  std::uint64_t remaining() const noexcept { return size_ > offset_ ? size_ - offset_ : 0; }
  void skip(std::uint64_t n) noexcept { offset_ += n; }

  // Exactly `out.size()` bytes; fewer is "database container {what} is
  // truncated".
  WalResult<void> read_into(std::span<std::uint8_t> out, std::string_view what) {
    if (out.size() > remaining()) return std::unexpected(truncated(what));
    auto got = file_.read_at(out, offset_);
    if (!got) return std::unexpected(std::move(got.error()));
    // The file may have shrunk since its size was taken, so a short read is still possible after
    // the check above. The offset moves only after a full read.
    if (*got != out.size()) return std::unexpected(truncated(what));
    offset_ += out.size();
    return {};
  }

  WalResult<std::vector<std::uint8_t>> read_exact_vec(std::uint64_t length, std::string_view what) {
    // Must come before the resize: a damaged header declaring a terabyte with 100 bytes left is
    // answered as truncated, not as out of memory.
    if (length > remaining()) return std::unexpected(truncated(what));
    std::vector<std::uint8_t> out;
    try {
      out.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      // The bytes are in the file (checked above): the memory is wanted.
      return std::unexpected(WalError::out_of_memory("database container read"));
    }
    if (auto r = read_into(out, what); !r) return std::unexpected(std::move(r.error()));
    return out;
  }

 private:
  const io::File& file_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

// The body is forced to disk before the close, and an error from any step, the close included, is
// the result.
WalResult<void> extract_file(const std::filesystem::path& path, std::span<const std::uint8_t> body) {
  auto file = io::File::create_new(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto r = file->write_all_at(body, 0); !r) return r;
  if (auto r = file->sync(); !r) return r;
  return file->close();
}

}  // namespace

WalResult<ArchiveContents> read_archive_frames(const std::filesystem::path& container,
                                               const std::optional<std::filesystem::path>& extract_dir,
                                               bool keep_snapshot_body) {
  auto opened = io::File::open_read_only(container);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const io::File& file = *opened;
  auto size = file.size();
  if (!size) return std::unexpected(std::move(size.error()));
  FrameInput in(file, *size);

  std::array<std::uint8_t, kContainerHeaderSize> header;
  if (auto r = in.read_into(header, "header"); !r) return std::unexpected(std::move(r.error()));
  if (std::memcmp(header.data(), kContainerMagic.data(), kContainerMagic.size()) != 0) {
    return std::unexpected(WalError::malformed("database container has invalid magic"));
  }
  if (const std::uint32_t version = get_u32(header.data() + 8); version != kContainerVersion) {
    return std::unexpected(
        WalError::malformed("unsupported database container version " + std::to_string(version)));
  }
  if (const std::uint32_t flags = get_u32(header.data() + 12); flags != 0) {
    return std::unexpected(
        WalError::malformed("unsupported database container flags " + std::to_string(flags)));
  }

  ArchiveContents out;
  // The name of each log frame by its segment id.
  std::map<SegmentId, std::string> log_frames;
  // Ends only when the last frame stops exactly at the end of the file. A single byte left over
  // starts another round and fails as a truncated frame header.
  while (in.remaining() > 0) {
    const std::uint64_t frame_start = in.offset();
    std::array<std::uint8_t, kFrameHeaderSize> raw;
    if (auto r = in.read_into(raw, "frame header"); !r) return std::unexpected(std::move(r.error()));
    const FrameHeader h = decode_frame_header(raw);
    if (!h.magic_ok) return std::unexpected(WalError::malformed("database container frame has invalid magic"));
    if (h.reserved != 0) {
      return std::unexpected(WalError::malformed("database container frame reserved bytes are non-zero"));
    }
    auto name_bytes = in.read_exact_vec(h.name_length, "frame name");
    if (!name_bytes) return std::unexpected(std::move(name_bytes.error()));
    std::string name(name_bytes->begin(), name_bytes->end());
    if (!is_valid_utf8(name)) {
      return std::unexpected(WalError::malformed("database container frame name is not UTF-8"));
    }
    // The bytes as stored, possibly compressed; they are read whole even when the snapshot is only
    // checked.
    auto stored = in.read_exact_vec(h.stored_length, "frame body");
    if (!stored) return std::unexpected(std::move(stored.error()));
    // (An empty span must not reach the CRC: the library restarts at zero
    // for a null buffer.)
    std::uint32_t crc = name_bytes->empty() ? 0 : crc32(*name_bytes);
    // The checksum runs over the name and on into the stored bytes, with the name's result as the
    // seed. It is compared before decoding, so the decoder is not given bytes that fail it.
    if (!stored->empty()) crc = crc32(*stored, crc);
    if (crc != h.checksum) {
      return std::unexpected(WalError::malformed("database container frame checksum mismatch"));
    }
    // Taken now because the buffer is emptied or moved from below, while the frame list and the
    // snapshot offset still need the length.
    const std::uint64_t stored_length = stored->size();
    // A snapshot body not kept is checked alone (it is read again where it
    // lies): it never stands whole in memory.
    const bool check_only = h.kind == kFrameKindSnapshot && !keep_snapshot_body;
    WalResult<std::vector<std::uint8_t>> body = std::vector<std::uint8_t>();
    if (check_only) {
      if (auto r = check_frame_body(h, name, *stored); !r) return std::unexpected(std::move(r.error()));
      stored->clear();
      stored->shrink_to_fit();
    } else {
      body = decode_frame_body(h, name, std::move(*stored));
      if (!body) return std::unexpected(std::move(body.error()));
    }
    // When the body was only checked, `body` is an empty vector, so the decoded length comes from
    // the header instead.
    out.frames.push_back(ArchiveFrameInfo{h.kind, name, stored_length, check_only ? h.uncompressed_length : body->size(),
                                          (h.flags & kFrameFlagCompressed) != 0});
    if (h.kind == kFrameKindSnapshot) {
      if (name != kSnapshotFrameName) {
        return std::unexpected(WalError::malformed("unexpected snapshot frame name: " + name));
      }
      // The frame as stored is read again when it is wanted, rather than
      // re-encoded.
      out.snapshot_frame_offset = frame_start;
      // The cursor now stands just past the body. For a frame starting at 100 with 800 stored
      // bytes and the cursor at 1000, the frame length is 900 and the stored body starts at 200. A
      // later snapshot frame overwrites these fields.
      out.snapshot_frame_length = in.offset() - frame_start;
      if (check_only) {
        out.snapshot_header = h;
        out.snapshot_stored_at = in.offset() - stored_length;
      } else {
        out.snapshot = std::move(*body);
      }
    } else if (h.kind == kFrameKindWal) {
      // Has to precede the extraction below, which joins the name to the directory as it stands.
      if (!is_safe_wal_frame_name(name)) {
        return std::unexpected(WalError::malformed("unsafe WAL container entry name: " + name));
      }
      // A segment is written once: a second frame of it is damage, never a
      // newer copy.
      if (auto id = parse_segment_file_name(name)) {
        // try_emplace leaves the first name in place when the id is taken, so the error can tell a
        // repeated name from two names for one segment. Names that do not parse as a segment are
        // not compared.
        auto [seen, fresh] = log_frames.try_emplace(*id, name);
        if (!fresh) {
          return std::unexpected(WalError::malformed(
              seen->second == name ? "log frame " + name + " appears twice"
                                   : "log frames " + seen->second + " and " + name + " hold the same segment"));
        }
      }
      if (extract_dir) {
        if (auto r = extract_file(*extract_dir / name, *body); !r) return std::unexpected(std::move(r.error()));
      }
      out.has_wal_frames = true;
    } else {
      return std::unexpected(WalError::malformed("unsupported database container frame kind " +
                                                 std::to_string(h.kind)));
    }
  }
  if (!out.snapshot && !out.snapshot_header && !out.has_wal_frames) {
    return std::unexpected(
        WalError::malformed("database container does not contain snapshot or WAL frames"));
  }
  return out;
}

WalResult<std::vector<std::uint8_t>> read_stored_frame(const std::filesystem::path& container,
                                                       std::uint64_t offset, std::uint64_t length) {
  auto opened = io::File::open_read_only(container);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto size = opened->size();
  if (!size) return std::unexpected(std::move(size.error()));
  // An offset equal to the size passes: a length of 0 then gives an empty result and any other
  // length is truncated. The checksum is not verified again here.
  if (offset > *size) return std::unexpected(truncated("frame body"));
  FrameInput in(*opened, *size);
  in.skip(offset);
  return in.read_exact_vec(length, "frame body");
}

}  // namespace zelk::wal
