// Clones read on other threads while their source keeps being written: every
// reader must keep seeing the version it took (the reference counts and the
// unique checks are what is under test; run under the sanitizers too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "store/cow/chunked_vec.hpp"
#include "store/cow/cow.hpp"
#include "store/cow/id_map.hpp"
#include "store/cow/id_set.hpp"

namespace zelk::store {
namespace {

struct Version {
  CowMap<std::uint64_t, std::uint64_t> hash;
  CowOrdMap<std::uint64_t, std::uint64_t> ord;
  CowIdMap<NoValue> ids;
  IdSet set{0};
  ChunkedVec<std::uint64_t> vec;
  std::uint64_t n = 0;  // keys 0..n-1, value = key * 3
};

void check_version(const Version& v) {
  std::uint64_t hash_sum = 0, ord_sum = 0, ids = 0, set = 0, vec = 0;
  for (const auto& e : v.hash) hash_sum += e.value;
  for (const auto& e : v.ord.all()) ord_sum += e.second;
  v.ids.for_each([&](std::uint64_t, NoValue) { ++ids; });
  for (std::uint64_t id : v.set) set += id;
  for (std::uint64_t x : v.vec) vec += x;
  std::uint64_t want = 3 * (v.n * (v.n - 1) / 2);
  ASSERT_EQ(hash_sum, want);
  ASSERT_EQ(ord_sum, want);
  ASSERT_EQ(ids, v.n);
  ASSERT_EQ(set, v.n * (v.n - 1) / 2);
  ASSERT_EQ(vec, want);
}

TEST(CowThreads, ClonesStayStableWhileTheSourceIsWritten) {
  Version live;
  std::atomic<bool> stop{false};
  std::vector<Version> published(64);
  std::atomic<int> ready{0};
  auto write_one = [&](std::uint64_t k) {
    live.hash.insert(k, k * 3);
    live.ord.insert(k, k * 3);
    live.ids.insert(k, NoValue{});
    if (k != 0) live.set.insert(k);
    live.vec.push(k * 3);
    live.n = k + 1;
  };
  for (std::uint64_t k = 0; k < 2000; ++k) write_one(k);
  for (Version& v : published) v = live;

  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      ready.fetch_add(1);
      for (int round = 0; !stop.load() || round < 3; ++round) {
        Version mine = published[(round * 7 + t) % published.size()];
        check_version(mine);
      }
    });
  }
  while (ready.load() < 4) std::this_thread::yield();
  // The writer keeps changing `live`, which shares nodes with every version
  // the readers hold, and occasionally drops its own references by
  // rewriting values in place.
  for (std::uint64_t k = 2000; k < 12000; ++k) {
    write_one(k);
    if (k % 1000 == 0) {
      *live.hash.get_mut(5) = 15;
      *live.ord.get_mut(5) = 15;
      live.vec.get_mut(5) = 15;
    }
  }
  stop.store(true);
  for (std::thread& r : readers) r.join();
  check_version(live);
}

}  // namespace
}  // namespace zelk::store
