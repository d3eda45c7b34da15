// LockTable: striped per-entity locks of a database, one array of stripes for
// node ids and one for relationship ids. Each stripe is a mutex-guarded map
// from an id to a shared mutex.
//
// A database builds one table when it is created and drops it with the
// database. Nothing takes these locks today; the table only reserves the
// structure, so construction is its whole contract.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "store/random_hash.hpp"

namespace zelk::store {

class LockTable {
 public:
  static constexpr std::size_t kStripeCount = 256;

  // Both arrays of stripes, each stripe an empty map with its own randomly
  // seeded hasher.
  LockTable();
  LockTable(LockTable&&) noexcept = default;
  LockTable& operator=(LockTable&&) noexcept = default;
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  std::size_t stripe_count() const noexcept { return 2 * kStripeCount; }
  // The number of ids holding a lock entry, over all stripes.
  std::size_t entry_count() const;

 private:
  struct alignas(64) Stripe {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<std::shared_mutex>, SeededU64Hasher> locks;
  };
  using Stripes = std::array<Stripe, kStripeCount>;

  std::unique_ptr<Stripes> node_stripes_;
  std::unique_ptr<Stripes> relationship_stripes_;
};

}  // namespace zelk::store
