// Reading a database container back: the header and every frame are
// checked (magic, version, flags, reserved fields, name, checksum, codec,
// decoded length, kind and name) before anything is returned, so a damaged
// container is refused whole. The frame list must end exactly at the end of
// the file: a file that ends inside a frame header, name or body is
// truncated ("database container frame header is truncated", "... frame
// name is truncated", "... frame body is truncated"), never a shorter list.
//
// Lengths read from the file are checked against the bytes it still holds
// before anything is allocated; a compressed body is never decoded past the
// length its frame declares. A segment is written into a container once: a
// second log frame of it is refused ("log frame {} appears twice", or "log
// frames {} and {} hold the same segment" for two names of one id) before
// anything is unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wal/container/container_format.hpp"
#include "wal/errors.hpp"

namespace zelk::wal {

struct ArchiveFrameInfo {
  std::uint8_t kind = 0;
  std::string name;
  std::uint64_t stored_length = 0;
  std::uint64_t body_length = 0;
  bool compressed = false;

  friend bool operator==(const ArchiveFrameInfo&, const ArchiveFrameInfo&) = default;
};

struct ArchiveContents {
  // The body of the last snapshot frame, and where that frame lies as
  // stored (header, name and stored body; a length of 0 for none), so that a
  // rewrite can copy it without compressing it again. The stored frame is
  // read back (read_stored_frame) once its body is no longer needed, rather
  // than held beside it.
  // Without the body kept (read_archive_frames' `keep_snapshot_body`), the
  // frame is only checked and its header and the offset of its stored body
  // say where to read it (StoredFrameBody).
  std::optional<std::vector<std::uint8_t>> snapshot;
  std::optional<FrameHeader> snapshot_header;
  std::uint64_t snapshot_stored_at = 0;
  std::uint64_t snapshot_frame_offset = 0;
  std::uint64_t snapshot_frame_length = 0;
  bool has_wal_frames = false;
  std::vector<ArchiveFrameInfo> frames;  // every frame, in file order
};

// Reads and checks the whole container. With `extract_dir`, every log
// frame's body is written there as a new file of the frame's name (created
// exclusively, forced); on a failure the files written so far stay.
WalResult<ArchiveContents> read_archive_frames(const std::filesystem::path& container,
                                               const std::optional<std::filesystem::path>& extract_dir =
                                                   std::nullopt,
                                               bool keep_snapshot_body = true);

// The `length` bytes at `offset` of `container`: a frame as stored, where
// read_archive_frames found it. Fewer bytes is "database container frame
// body is truncated".
WalResult<std::vector<std::uint8_t>> read_stored_frame(const std::filesystem::path& container,
                                                       std::uint64_t offset, std::uint64_t length);

}  // namespace zelk::wal
