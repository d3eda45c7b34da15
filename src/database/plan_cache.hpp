// PlanCache: compiled plans and parsed syntax trees per query text.
//
// A plan depends on the statistics of the graph version it was compiled
// against, so it is reused only for the same text (exact bytes) and the same
// version number of the live store. Each text's slot keeps up to two plans
// of different version numbers, so that statements alternating between two
// versions (readers that started before and after a write) do not
// recompile, and the text's syntax tree, which does not depend on the
// version and spares the parse after a write. At most `capacity` plans are
// kept over all slots; eviction removes the least recently used text whole.
//
// Every operation takes the cache's one mutex for its whole run and nothing
// else; plans and trees handed out stay valid after eviction.
//
// A program that runs one text over and over (one statement per parameter)
// finds its slot again without hashing the text: the slot of the last hit
// is remembered and compared first, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast
namespace zelk::compiler {
struct CompiledQuery;
}  // namespace zelk::compiler

namespace zelk::database {

using SharedPlan = std::shared_ptr<const compiler::CompiledQuery>;
using SharedDocument = std::shared_ptr<const ast::Document>;

inline constexpr std::size_t kPlanCacheCapacity = 256;

struct PlanCacheSlot {
  // At most two, of different version numbers.
  std::vector<std::pair<SharedPlan, std::uint64_t>> plans;
  SharedDocument document;
  std::uint64_t last_used = 0;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
};

using PlanCacheSlots = std::unordered_map<std::string, PlanCacheSlot, TextHash, std::equal_to<>>;

// Removes the slot with the smallest last-used tick, sparing the slot of
// `spare` when given; lowers `plan_count` by its plans (not below 0).
// Answers whether a slot was removed.
bool evict_oldest(PlanCacheSlots& slots, std::size_t& plan_count,
                  std::optional<std::string_view> spare);

class PlanCache {
 public:
  // A capacity of 0 switches the cache off.
  explicit PlanCache(std::size_t capacity = kPlanCacheCapacity);
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // The plan of the text compiled against the version number; a hit stamps
  // the slot as used. Every call advances the access clock.
  std::optional<SharedPlan> get(std::string_view text, std::uint64_t version);
  // The same for a caller that must not wait: nothing when another thread
  // holds the mutex now (it may be evicting, and freeing, plans), else
  // get's answer.
  std::optional<std::optional<SharedPlan>> try_get(std::string_view text, std::uint64_t version);
  // The text's syntax tree, if its slot has one. Does not stamp the slot.
  SharedDocument document(std::string_view text) const;
  void insert_with_document(std::string_view text, std::uint64_t version, SharedDocument document,
                            SharedPlan plan);

  // For tests and diagnostics.
  std::size_t plan_count() const;
  std::size_t slot_count() const;
  // The version numbers of the text's plans, in slot order.
  std::vector<std::uint64_t> versions(std::string_view text) const;

 private:
  // The slot of `text`, or null: the remembered one when its text is
  // equal, else the map's. Called with the mutex held.
  PlanCacheSlots::value_type* find_slot(std::string_view text);
  // get with the mutex held.
  std::optional<SharedPlan> get_locked(std::string_view text, std::uint64_t version);

  friend class DatabaseForkHold;  // takes and remakes the mutex around fork()
  mutable std::mutex mutex_;
  PlanCacheSlots slots_;
  // The slot of the last hit, or null. Elements of the map keep their
  // address across rehashing; it is reset whenever a slot is removed.
  PlanCacheSlots::value_type* last_hit_ = nullptr;
  std::uint64_t tick_ = 0;
  std::size_t capacity_;
  std::size_t plan_count_ = 0;
};

}  // namespace zelk::database
