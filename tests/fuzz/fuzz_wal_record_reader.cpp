// Fuzz entry: the segment record reader and recovery over arbitrary segment
// contents.
//
// The input becomes the body of a segment file after a valid header: raw
// when its first byte is even; otherwise framed into records with valid
// CRCs (per record: a kind byte, an lsn step, a tx byte, a payload length
// byte and the payload), so that the checks behind the CRC are reached too.
// The reader must end cleanly or with a corruption-type error; recovery must
// either refuse with a corruption-type error or leave a file no longer than
// before that then reads back cleanly. Anything else, or a crash, is a
// finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_work_dir.hpp"
#include "wal/log/recovery.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"
#include "wal/segment/segment_reader.hpp"

using namespace zelk::wal;
namespace fs = std::filesystem;

using zelk::fuzz::require;

namespace {

using Bytes = std::vector<std::uint8_t>;

const fs::path& work_dir() { return zelk::fuzz::work_dir("zelk-fuzz-wal"); }

void put_le(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes framed(const std::uint8_t* data, std::size_t size) {
  Bytes out;
  std::size_t i = 1;
  std::uint64_t lsn = 0;
  while (i + 4 <= size) {
    const std::uint8_t kind = static_cast<std::uint8_t>(1 + data[i] % 7);  // 7: unknown
    lsn += data[i + 1] % 4;
    const std::uint64_t tx = data[i + 2] % 2 ? lsn - (data[i + 2] % 5) : data[i + 2];
    std::size_t len = data[i + 3];
    i += 4;
    len = std::min(len, size - i);
    Bytes record;
    put_le(record, len + kRecordFraming, 4);
    record.push_back(kind);
    put_le(record, lsn, 8);
    put_le(record, tx, 8);
    if ((kind == 1 || kind == 6) && len > 0 && data[i] % 2 == 0) {
      // Give the payload its magic more often than chance would.
      record.insert(record.end(), {'Z', 'W', '1', 0});
      record[0] = static_cast<std::uint8_t>(record[0] + 4);
    }
    record.insert(record.end(), data + i, data + i + len);
    const std::uint32_t crc = crc32(record);
    put_le(record, crc, 4);
    out.insert(out.end(), record.begin(), record.end());
    i += len;
  }
  return out;
}

bool corruption(const WalError& e) { return e.is_corruption(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes body = size > 0 && data[0] % 2 == 1 ? framed(data, size) : Bytes(data, data + size);
  auto header = encode_segment_header(Lsn(data && size > 1 ? data[1] % 3 : 0), false);
  Bytes file(header.begin(), header.end());
  file.insert(file.end(), body.begin(), body.end());
  const fs::path path = work_dir() / "0000000001.wal";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  auto reader = SegmentReader::open(path);
  require(reader.has_value());
  for (;;) {
    auto r = reader->read_record();
    if (!r) {
      require(corruption(r.error()));
      break;
    }
    if (!*r) break;
    require((*r)->size >= kRecordFraming);
  }

  auto recovered = recover_segments(work_dir(), {SegmentEntry{path, 1}}, Lsn(0));
  if (!recovered) {
    require(corruption(recovered.error()));
    return 0;
  }
  (void)recovered->writer.close();
  require(fs::file_size(path) <= file.size());
  auto again = SegmentReader::open(path);
  require(again.has_value());
  for (;;) {
    auto r = again->read_record();
    require(r.has_value());
    if (!*r) break;
  }
  return 0;
}
