#include "store/intern.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "store/random_hash.hpp"
#include "util/fork_guard.hpp"

namespace zelk::store {

namespace detail {

struct NameAccess {
  static Name make(const NameRep* rep) noexcept { return Name(rep); }
};

}  // namespace detail

namespace {

using detail::NameRep;

// Allocates the immortal rep of `text`: the header followed by the bytes and a
// NUL. It is never freed.
const NameRep* new_rep(std::string_view text, std::uint64_t seeded_hash) {
  void* block = ::operator new(sizeof(NameRep) + text.size() + 1);
  char* bytes = static_cast<char*>(block) + sizeof(NameRep);
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  return new (block) NameRep{seeded_hash, detail::name_dict_hash(text), text.size(), bytes};
}

// An open-addressing set of reps keyed by text, linear probing over a
// power-of-two slot array kept at most half full. The slots carry the hash so
// that probing rarely touches a rep.
class NameSet {
 public:
  explicit NameSet(std::size_t min_names) {
    std::size_t cap = 16;
    while (cap < min_names * 2) cap *= 2;
    slots_.assign(cap, Slot{});
  }

  const NameRep* find(std::string_view text, std::uint64_t hash) const noexcept {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.rep == nullptr) return nullptr;
      if (s.hash == hash && s.rep->size == text.size() &&
          std::memcmp(s.rep->data, text.data(), text.size()) == 0) {
        return s.rep;
      }
    }
  }

  // `rep` must not be in the set yet.
  void insert(const NameRep* rep) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(slots_, Slot{rep->seeded_hash, rep});
    ++count_;
  }

  std::size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const NameRep* rep = nullptr;
  };

  static void place(std::vector<Slot>& slots, Slot slot) noexcept {
    std::size_t mask = slots.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots[i].rep != nullptr) i = (i + 1) & mask;
    slots[i] = slot;
  }

  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    for (const Slot& s : slots_) {
      if (s.rep != nullptr) place(bigger, s);
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

struct GlobalTable {
  std::shared_mutex mutex;
  NameSet set{112};
};

// Created on first use and never destroyed: names must outlive every static
// object that may still hold one at exit, and a reachable table keeps leak
// checkers quiet about the immortal reps.
GlobalTable& table() {
  static GlobalTable* const t = [] {
    auto* made = new GlobalTable();
    util::fork_guard::hold_across_fork(util::fork_guard::Order::Names, "names", made->mutex);
    return made;
  }();
  return *t;
}

NameSet& local_table() {
  thread_local NameSet cache{16};
  return cache;
}

const NameRep* global_intern(std::string_view text, std::uint64_t hash) {
  GlobalTable& t = table();
  {
    std::shared_lock lock(t.mutex);
    if (const NameRep* rep = t.set.find(text, hash)) return rep;
  }
  std::unique_lock lock(t.mutex);
  if (const NameRep* rep = t.set.find(text, hash)) return rep;
  const NameRep* rep = new_rep(text, hash);
  t.set.insert(rep);
  return rep;
}

}  // namespace

Name intern(std::string_view text) {
  if (text.empty()) return Name();
  std::uint64_t hash = seeded_hash_bytes(text, process_hash_seed());
  NameSet& cache = local_table();
  if (const NameRep* rep = cache.find(text, hash)) return detail::NameAccess::make(rep);
  const NameRep* rep = global_intern(text, hash);
  cache.insert(rep);
  return detail::NameAccess::make(rep);
}

Name intern_owned(std::string&& text) {
  std::string owned = std::move(text);
  return intern(owned);
}

std::size_t interned_name_count() {
  GlobalTable& t = table();
  std::shared_lock lock(t.mutex);
  return t.set.size();
}

}  // namespace zelk::store
