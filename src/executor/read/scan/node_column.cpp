#include "executor/read/scan/node_column.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/stored_fields.hpp"
#include "util/fork_guard.hpp"

namespace zelk::executor {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

}  // namespace

NodeColumn::NodeColumn(const store::InMemoryGraph& graph, std::uint32_t key, Kind kind)
    : key_(key), kind_(kind) {
  size_ = graph.node_slot_count();
  narrow_ = std::make_unique_for_overwrite<std::uint32_t[]>(size_);
  chunks_.reserve(static_cast<std::size_t>((size_ + (std::uint64_t{1} << kChunkBits) - 1) >>
                                           kChunkBits));
  // Texts are numbered as first met, then laid out one after the other.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers;
  std::vector<std::string_view> by_number;
  std::size_t text_bytes = 0;
  // Ints go in 32 bits until one does not fit; then every entry is widened.
  auto widen = [&](std::uint64_t upto) {
    wide_ = std::make_unique_for_overwrite<std::int64_t[]>(size_);
    for (std::uint64_t i = 0; i < upto; ++i) {
      wide_[i] = narrow_[i] == kNoNarrow ? kNoWide
                                         : static_cast<std::int32_t>(narrow_[i]);
    }
    narrow_.reset();
  };
  std::uint64_t id = 0;
  while (id < size_) {
    store::CowPtr<SlotChunk> chunk = graph.node_slot_chunk(id);
    const SlotChunk& slots = *chunk;
    chunks_.push_back(std::move(chunk));
    for (const Slot& slot : slots) {
      const std::uint64_t at = id++;
      store::ValueRef v;
      if (slot.has_value()) store::read_node_field(slot->bytes(), key, &v);
      if (kind == Kind::Int) {
        if (v.kind() != store::ValueRef::Kind::Int) {
          if (wide_ != nullptr) {
            wide_[at] = kNoWide;
          } else {
            narrow_[at] = kNoNarrow;
          }
          continue;
        }
        const std::int64_t i = v.as_int();
        if (wide_ == nullptr &&
            (i <= std::numeric_limits<std::int32_t>::min() ||
             i > std::numeric_limits<std::int32_t>::max())) {
          widen(at);
        }
        if (wide_ != nullptr) {
          wide_[at] = i;  // kNoWide itself reads as no entry
        } else {
          narrow_[at] = static_cast<std::uint32_t>(static_cast<std::int32_t>(i));
        }
        continue;
      }
      narrow_[at] = kNoNarrow;
      if (v.kind() != store::ValueRef::Kind::String) continue;
      const std::string_view text = v.as_string();
      auto found = numbers.find(text);
      if (found == numbers.end()) {
        if (text.size() > kMaxTextLength || numbers.size() >= kMaxTexts ||
            text_bytes + text.size() > kMaxTextBytes) {
          continue;
        }
        found = numbers.emplace(std::string(text), static_cast<std::uint32_t>(numbers.size())).first;
        by_number.push_back(found->first);
        text_bytes += text.size();
      }
      narrow_[at] = found->second;
    }
  }
  if (kind == Kind::String) {
    // Each text number becomes the text's place: length and offset.
    std::vector<std::uint32_t> placed(by_number.size());
    texts_.reserve(text_bytes);
    for (std::size_t n = 0; n < by_number.size(); ++n) {
      placed[n] = static_cast<std::uint32_t>(by_number[n].size() << kTextOffsetBits) |
                  static_cast<std::uint32_t>(texts_.size());
      texts_.append(by_number[n]);
    }
    for (std::uint64_t at = 0; at < size_; ++at) {
      if (narrow_[at] != kNoNarrow) narrow_[at] = placed[narrow_[at]];
    }
  }
}

namespace {

// Nodes sampled to pick or refuse a column.
constexpr std::uint64_t kSample = 64;

struct Cache {
  std::mutex mutex;
  std::vector<std::shared_ptr<const NodeColumn>> columns;  // most recent first
  bool building = false;
  // Per key: the last column built, how many scans the next build waits
  // for, and how many are still to pass.
  struct Wait {
    std::weak_ptr<const NodeColumn> last;
    std::uint32_t length = 0;
    std::uint32_t left = 0;
  };
  std::unordered_map<std::uint32_t, Wait> waits;
  std::atomic<std::uint64_t> built{0};
  std::atomic<bool> enabled{true};
};

// Never destroyed: the columns' references to records must not be released
// after the record memory is gone at exit.
Cache& cache() {
  static Cache* c = [] {
    auto* made = new Cache();
    util::fork_guard::hold_across_fork(
        util::fork_guard::Order::NodeColumns, "node columns",
        {.prepare = [](void* p) noexcept { static_cast<Cache*>(p)->mutex.lock(); },
         .parent = [](void* p) noexcept { static_cast<Cache*>(p)->mutex.unlock(); },
         // A build under way in the parent has no thread in the child.
         .child =
             [](void* p) noexcept {
               new (&static_cast<Cache*>(p)->mutex) std::mutex();
               static_cast<Cache*>(p)->building = false;
             },
         .object = made});
    return made;
  }();
  return *c;
}

struct SampleCounts {
  std::uint64_t ints = 0;
  std::uint64_t strings = 0;
};

}  // namespace

std::shared_ptr<const NodeColumn> node_column_for(const store::InMemoryGraph& graph,
                                                  std::uint32_t key) {
  const std::uint64_t slots = graph.node_slot_count();
  if (slots < kNodeColumnMinSlots) return nullptr;
  Cache& c = cache();
  if (!c.enabled.load(std::memory_order_relaxed)) return nullptr;
  std::vector<std::shared_ptr<const NodeColumn>> mine;
  {
    const std::lock_guard lock(c.mutex);
    for (const auto& column : c.columns) {
      if (column->key() == key) mine.push_back(column);
    }
  }
  auto hand_out = [&](const std::shared_ptr<const NodeColumn>& column) {
    const std::lock_guard lock(c.mutex);
    auto at = std::find(c.columns.begin(), c.columns.end(), column);
    if (at != c.columns.end()) std::rotate(c.columns.begin(), at, at + 1);
    if (auto wait = c.waits.find(key); wait != c.waits.end()) {
      wait->second.length = 0;
      wait->second.left = 0;
    }
    column->mark_reused();
  };
  // A column that read the very chunks of slots the sampled ids lie in
  // holds their records as the graph does: taken without reading them (a
  // parallel scan asks once per part).
  for (const auto& column : mine) {
    bool held = true;
    for (std::uint64_t s = 0; s < kSample && held; ++s) {
      const std::uint64_t id = s * slots / kSample;
      held = column->holds_chunk(id, graph.node_slot_run(id).slots.data());
    }
    if (held) {
      hand_out(column);
      return column;
    }
  }
  // The sample: ids spread evenly over the slots, each record read once.
  SampleCounts seen;
  std::vector<std::uint64_t> hits(mine.size(), 0);
  store::NodeBlobCursor cursor(graph);
  for (std::uint64_t s = 0; s < kSample; ++s) {
    const std::uint64_t id = s * slots / kSample;
    const store::Blob* blob = cursor.get(id);
    if (blob == nullptr) continue;
    store::ValueRef v;
    store::read_node_field(blob->bytes(), key, &v);
    NodeColumn::Kind kind;
    if (v.kind() == store::ValueRef::Kind::Int) {
      ++seen.ints;
      kind = NodeColumn::Kind::Int;
    } else if (v.kind() == store::ValueRef::Kind::String) {
      ++seen.strings;
      kind = NodeColumn::Kind::String;
    } else {
      continue;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
      store::ValueRef held;
      if (mine[i]->kind() == kind && mine[i]->get(id, *blob, held)) ++hits[i];
    }
  }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const std::uint64_t expected =
        mine[i]->kind() == NodeColumn::Kind::Int ? seen.ints : seen.strings;
    if (expected >= kSample / 8 && hits[i] * 2 >= expected) {
      hand_out(mine[i]);
      return mine[i];
    }
  }
  // A new column when at least half the sampled slots hold one kind of
  // value there.
  NodeColumn::Kind kind;
  if (seen.ints * 2 >= kSample) {
    kind = NodeColumn::Kind::Int;
  } else if (seen.strings * 2 >= kSample) {
    kind = NodeColumn::Kind::String;
  } else {
    return nullptr;
  }
  {
    const std::lock_guard lock(c.mutex);
    if (c.building) return nullptr;
    Cache::Wait& wait = c.waits[key];
    if (wait.left > 0) {
      if (--wait.left > 0) return nullptr;
      // The wait is over: this scan builds.
    } else if (auto last = wait.last.lock(); last != nullptr && !last->reused()) {
      // The last column of this key went unused: wait longer this time.
      wait.length = std::min(kMaxNodeColumnWait, wait.length * 2 + 1);
      wait.left = wait.length;
      return nullptr;
    }
    c.building = true;
  }
  std::shared_ptr<const NodeColumn> made;
  try {
    made = std::make_shared<const NodeColumn>(graph, key, kind);
  } catch (...) {
    const std::lock_guard lock(c.mutex);
    c.building = false;
    return nullptr;
  }
  c.built.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::shared_ptr<const NodeColumn>> dropped;
  {
    const std::lock_guard lock(c.mutex);
    c.building = false;
    c.waits[key].last = made;
    // A column of the same key that this one replaces (an older version of
    // this graph: it held some sampled values, too few) goes first, then
    // the oldest beyond the limit. One that held none may serve another
    // graph.
    for (auto it = c.columns.begin(); it != c.columns.end();) {
      auto at = std::find(mine.begin(), mine.end(), *it);
      if (at != mine.end() && hits[static_cast<std::size_t>(at - mine.begin())] > 0) {
        dropped.push_back(std::move(*it));
        it = c.columns.erase(it);
      } else {
        ++it;
      }
    }
    c.columns.insert(c.columns.begin(), made);
    std::uint64_t covered = 0;
    for (const auto& column : c.columns) covered += column->size();
    while (c.columns.size() > 1 &&
           (c.columns.size() > kMaxNodeColumns || covered > kMaxNodeColumnSlots)) {
      covered -= c.columns.back()->size();
      dropped.push_back(std::move(c.columns.back()));
      c.columns.pop_back();
    }
  }
  // `dropped` releases its records here, outside the lock.
  return made;
}

std::size_t detail::cached_node_columns() noexcept {
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  return c.columns.size();
}

std::uint64_t detail::node_columns_built() noexcept {
  return cache().built.load(std::memory_order_relaxed);
}

void drop_node_columns() {
  std::vector<std::shared_ptr<const NodeColumn>> dropped;
  Cache& c = cache();
  {
    const std::lock_guard lock(c.mutex);
    dropped.swap(c.columns);
  }
  // `dropped` releases its records here, outside the lock.
}

void detail::clear_node_columns() {
  drop_node_columns();
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  c.waits.clear();
}

}  // namespace zelk::executor

namespace zelk::executor {
void detail::set_node_columns_enabled(bool on) noexcept {
  cache().enabled.store(on, std::memory_order_relaxed);
}
}  // namespace zelk::executor
