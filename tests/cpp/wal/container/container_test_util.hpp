// Shared helpers of the database container tests: options wired to the
// snapshot codec, hand-built containers and frames, and numbered graphs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "wal/snapshot_adapter.hpp"
#include "store/graph/graph_test_util.hpp"
#include "wal/container/container_format.hpp"
#include "wal/container/container_graph.hpp"
#include "wal/segment/record.hpp"
#include "wal/wal_test_util.hpp"

namespace zelk::wal::testing {

// Options as a named database uses them, with the codec wired in and a
// flusher that stays quiet during a test.
inline ContainerOptions codec_options() {
  ContainerOptions o;
  o.group_commit_interval_ms = 3600 * 1000;
  o.encoder = codec_encoder();
  o.loader = codec_loader();
  return o;
}

inline ContainerGraph open_graph_ok(const fs::path& container, ContainerOptions options = codec_options()) {
  auto opened = open_container_graph(container, std::move(options));
  if (!opened) {
    ADD_FAILURE() << "open failed: " << opened.error().chain();
    throw std::runtime_error(opened.error().chain());
  }
  return std::move(*opened);
}

// The WalError inside an open's failure.
inline WalError open_graph_error(const fs::path& container, ContainerOptions options = codec_options()) {
  auto opened = open_container_graph(container, std::move(options));
  if (opened) {
    ADD_FAILURE() << "open succeeded";
    return WalError::poisoned();
  }
  const WalError* e = opened.error().downcast<WalError>();
  if (e == nullptr) {
    ADD_FAILURE() << "not a WalError: " << opened.error().chain();
    return WalError::poisoned();
  }
  return *e;
}

// One statement: a node labelled T with n = `n`, committed.
inline void create_numbered(ContainerGraph& db, std::int64_t n) {
  ASSERT_TRUE(db.recorder->arm());
  ASSERT_TRUE(db.graph.try_create_node({"T"}, store::testing::props({{"n", n}})));
  auto lsn = db.recorder->commit_lsn();
  ASSERT_TRUE(lsn) << lsn.error().display();
}

inline std::vector<std::int64_t> numbers_in(const store::InMemoryGraph& g) {
  std::vector<std::int64_t> out;
  for (auto [id, node] : g.iter_nodes()) {
    const store::NodeRecord record = node.to_record();
    const auto* n = record.properties.get("n");
    out.push_back(n ? std::get<std::int64_t>(n->storage()) : -1);
  }
  return out;
}

inline std::vector<std::int64_t> iota_numbers(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

inline void close_ok(ContainerGraph& db) {
  auto closed = db.container->close(db.graph, *db.recorder);
  ASSERT_TRUE(closed) << closed.error().chain();
}

// The names of the entries of a directory, sorted.
inline std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Waits (up to a generous bound, for slow machines) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Container bytes built by hand.
inline Bytes container_header_bytes() {
  auto h = encode_container_header();
  return Bytes(h.begin(), h.end());
}

inline Bytes frame_bytes(std::uint8_t kind, std::string_view name, const Bytes& body) {
  auto frame = encode_frame(kind, name, body);
  if (!frame) throw std::runtime_error(frame.error().display());
  return *frame;
}

inline Bytes concat_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void put_le_at(Bytes& bytes, std::size_t at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Recomputes the checksum of the frame starting at `at` after a test edited
// it.
inline void refresh_frame_crc(Bytes& bytes, std::size_t at) {
  std::size_t name_length = bytes[at + 12] | static_cast<std::size_t>(bytes[at + 13]) << 8;
  std::uint64_t stored = 0;
  for (int i = 0; i < 8; ++i) stored |= static_cast<std::uint64_t>(bytes[at + 16 + i]) << (8 * i);
  std::span<const std::uint8_t> covered(bytes.data() + at + kFrameHeaderSize, name_length + stored);
  put_le_at(bytes, at + 32, crc32(covered), 4);
}

}  // namespace zelk::wal::testing
