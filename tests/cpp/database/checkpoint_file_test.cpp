// Checkpoints of a database with managed snapshots, through the codec the
// database wires in: a checkpoint file holds what encoding the graph in
// memory gives, reopening loads it from the file with the database's
// credentials, and a write that fails under the codec (a full disk) names
// the temporary file and leaves the previous snapshot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "snapshot/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/graph/graph_test_util.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/checkpoint/snapshot_files.hpp"

namespace zelk::database {
namespace {

namespace fs = std::filesystem;
using snapshot::SnapshotCompression;
using snapshot::SnapshotCredentials;
using snapshot::SnapshotOptions;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelk-ckpt-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

void ok(Database& db, std::string_view text) {
  auto result = db.execute_rows_with_params_deadline(text, {}, std::nullopt);
  ASSERT_TRUE(result) << text << ": " << result.error().chain();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The snapshot CURRENT names and its lsn.
std::pair<fs::path, std::uint64_t> current_snapshot(const fs::path& dir) {
  std::string name = read_text(dir / wal::kCurrentFileName);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  auto lsn = wal::parse_snapshot_file_name(name);
  EXPECT_TRUE(lsn) << name;
  return {dir / name, lsn ? lsn->value() : 0};
}

wal::WalConfig wal_config(const fs::path& dir) { return {dir, 8388608, 50}; }

constexpr const char* kContent =
    "UNWIND range(1, 300) AS i CREATE (:P {i: i, s: 'name ' + toString(i * 31), f: i / 4.0})"
    "-[:R {w: i % 7}]->(:Q {tags: ['a', toString(i)]})";

TEST(CheckpointFiles, HoldTheCodecsBytesAndReopenFromTheFile) {
  snapshot::SnapshotKey key{};
  key.fill(0x5a);
  struct Case {
    const char* what;
    SnapshotOptions codec;
  };
  const Case cases[] = {
      {"plain", {}},
      {"gzip", {SnapshotCompression::gzip(9), std::nullopt}},
      {"raw key, gzip", {SnapshotCompression::gzip(3), SnapshotCredentials::raw_key("ops", key)}},
      {"password",
       {SnapshotCompression::none(), SnapshotCredentials::with_password("pw", "secret", {8, 1, 1})}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const wal::SnapshotConfig managed{tmp / "snaps", 2, 1};
    std::string before;
    {
      auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, c.codec).value();
      ok(*db, kContent);
      ok(*db, "CREATE (:Last {v: 1})");
      EXPECT_FALSE(db->take_checkpoint_failure()) << c.what;
      const auto [path, lsn] = current_snapshot(tmp / "snaps");
      const std::vector<std::uint8_t> file = read_bytes(path);
      GraphVersion graph = db->live_store().graph();
      if (!c.codec.encryption) {
        auto encoded = snapshot::encode_graph_snapshot(*graph, lsn, c.codec);
        ASSERT_TRUE(encoded) << c.what;
        EXPECT_TRUE(file == encoded->bytes) << c.what;
      }
      store::InMemoryGraph loaded;
      auto info = snapshot::load_snapshot_into(loaded, file, c.codec.encryption);
      ASSERT_TRUE(info) << c.what << ": " << info.error().display();
      EXPECT_EQ(info->wal_lsn, lsn) << c.what;
      EXPECT_EQ(info->encrypted, c.codec.encryption.has_value()) << c.what;
      EXPECT_EQ(loaded.node_count(), 601u) << c.what;
      EXPECT_EQ(store::testing::dump(loaded), store::testing::dump(*graph)) << c.what;
      before = store::testing::dump(*graph);
    }
    // Reopened from that file: the checkpoint covers the whole log but its
    // marker.
    auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, c.codec).value();
    EXPECT_EQ(store::testing::dump(*db->live_store().graph()), before) << c.what;
  }
}

// The database's writer passes a write the codec could not make (a real
// full disk: the temporary name leads to /dev/full) to the checkpoint as
// the file's failure: an I/O error naming the temporary file, which is
// gone afterwards; the previous snapshot stays current.
TEST(CheckpointFiles, AFullDiskUnderTheCodecKeepsThePreviousSnapshot) {
  TempDir tmp;
  const wal::SnapshotConfig managed{tmp / "snaps", 2, 1};
  {
    auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
    ok(*db, "CREATE (:P {v: 1})");
    ok(*db, "CREATE (:P {v: 2})");
    const auto [previous, first_lsn] = current_snapshot(tmp / "snaps");
    const std::vector<std::uint8_t> previous_bytes = read_bytes(previous);
    ok(*db, "CREATE (:P {v: 3})");
    // Each commit takes as many lsns as the first two did, the marker one.
    const fs::path tmp_file =
        wal::snapshot_tmp_path(tmp / "snaps" / wal::snapshot_file_name(wal::Lsn(2 * first_lsn + 1)));
    fs::create_symlink("/dev/full", tmp_file);
    ok(*db, "CREATE (:P {v: 4})");
    auto failure = db->take_checkpoint_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ZelkErrorCode::Io);
    EXPECT_NE(failure->message().find("write " + tmp_file.string() + ": No space left on device"),
              std::string::npos)
        << failure->message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_file)));
    EXPECT_EQ(current_snapshot(tmp / "snaps").first, previous);
    EXPECT_TRUE(read_bytes(previous) == previous_bytes);
    EXPECT_EQ(db->node_count(), 4u);
  }
  auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
  EXPECT_EQ(db->node_count(), 4u);
}

}  // namespace
}  // namespace zelk::database
