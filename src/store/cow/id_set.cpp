/*
 * Implements the operations on the one-word id set: changing between its forms, inserting,
 * removing, looking up and walking. Each operation first works out the form from the bits of
 * word_. For a Large set, insert, remove, contains and the bounded walks go through locate() to a
 * group and chunk, while an id above the last one is appended at the end directly. Writers finish
 * their lookup before they make root, group and chunk unique in that order, so a call that changes
 * nothing clones nothing. Iterators hold raw pointers into the set and load one chunk at a time.
 */
#include "store/cow/id_set.hpp"

#include <algorithm>
#include <iterator>

#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

using Chunk = IdSet::Chunk;
using Group = IdSet::Group;
using Root = IdSet::Root;

std::uint64_t last_of(const Chunk& c) {
  check_invariant(!c.empty(), "non-empty chunk");
  return c.back();
}
std::uint64_t last_of(const Group& g) {
  check_invariant(!g.empty(), "non-empty group");
  return last_of(*g.back());
}

// Slot i absorbs slot i + 1: its contents taken when not shared, else copied.
template <class T>
void merge_next(std::vector<CowPtr<T>>& slots, std::size_t i) {
  // The caller must already own the slots vector uniquely, since both slots are changed here.
  // take() leaves slot i + 1 null, and the erase below removes it before anything can read it.
  T& into = slots[i].make_mut();
  T later = slots[i + 1].take();
  into.insert(into.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i + 1));
}

template <class T>
CowPtr<T> boxed(T value) {
  return CowPtr<T>::make(std::move(value));
}

}  // namespace

// No maximum is stored beside a slot; last_of() reads it from the data, so writers have none to
// maintain. With groups ending at 90 and 200, id 95 gives the second group, and so does 250
// through the clamp. A result therefore doesn't mean that the id is present.
std::pair<std::size_t, std::size_t> IdSet::locate(const Root& root, std::uint64_t id) {
  check_invariant(!root.empty(), "non-empty root");
  auto g = std::partition_point(root.begin(), root.end(), [&](const CowPtr<Group>& grp) { return last_of(*grp) < id; });
  if (g == root.end()) --g;
  const Group& grp = **g;
  auto c = std::partition_point(grp.begin(), grp.end(), [&](const CowPtr<Chunk>& ch) { return last_of(*ch) < id; });
  if (c == grp.end()) --c;
  return {static_cast<std::size_t>(g - root.begin()), static_cast<std::size_t>(c - grp.begin())};
}

// The id comes by value because remove() passes an element of the very rep that release() deletes.
void IdSet::set_one(std::uint64_t id) {
  if (id < kRepBit) {
    release();
    word_ = id;
  } else {
    set_small(Chunk{id});
  }
}

void IdSet::set_small(Chunk ids) {
  // Allocated before release(), so if the allocation throws, word_ still refers to the old rep.
  auto* rep = new Chunk(std::move(ids));
  release();
  word_ = reinterpret_cast<std::uint64_t>(rep) | kRepBit;
}

void IdSet::set_large(Large large) {
  auto* rep = new Large(std::move(large));
  release();
  word_ = reinterpret_cast<std::uint64_t>(rep) | kRepBit | kLargeBit;
}

// On entry word_ is a bitwise copy of the other set's word, so the old rep is not released here:
// it belongs to that set. Small copies its ids, while Large copies only the root pointer and the
// count, leaving the cloning to later writes.
void IdSet::deep_copy() {
  if (const Chunk* small = small_rep()) {
    word_ = reinterpret_cast<std::uint64_t>(new Chunk(*small)) | kRepBit;
  } else if (const Large* large = large_rep()) {
    word_ = reinterpret_cast<std::uint64_t>(new Large(*large)) | kRepBit | kLargeBit;
  }
}

void IdSet::release() noexcept {
  if (Chunk* small = small_rep()) {
    delete small;
  } else if (Large* large = large_rep()) {
    delete large;
  }
  // Zero reads as a One set, so a second release() deletes nothing.
  word_ = 0;
}

bool IdSet::insert(std::uint64_t id) {
  if (const std::uint64_t* one = one_id()) {
    std::uint64_t x = *one;
    if (x == id) return false;
    set_small(Chunk{std::min(x, id), std::max(x, id)});
    return true;
  }
  if (Chunk* small = small_rep()) {
    if (id > small->back()) {
      small->push_back(id);
    } else {
      // Here id <= back(), so the search stops at an element and *it can be read without an end
      // test.
      auto it = std::lower_bound(small->begin(), small->end(), id);
      if (*it == id) return false;
      small->insert(it, id);
    }
    if (small->size() > kSmallMax) {
      // Read before the move below empties the vector: 65 ids when the limit is first passed.
      auto count = static_cast<std::uint32_t>(small->size());
      Group g;
      g.push_back(boxed(std::move(*small)));
      Root r;
      r.push_back(boxed(std::move(g)));
      set_large(Large{boxed(std::move(r)), count});
    }
    return true;
  }
  Large& large = *large_rep();
  check_invariant(large.count != UINT32_MAX, "IdSet holds at most 4294967295 ids");
  const Root& root = *large.root;
  check_invariant(!root.empty(), "non-empty root");
  if (id > last_of(*root.back())) {
    Root& r = large.root.make_mut_growing(1);
    const Group& last_group = *r.back();
    // Room in the last chunk is tested first, so a group that already has 64 chunks still takes
    // ids until its last chunk holds 512.
    if (last_group.back()->size() < kAppendChunk) {
      Group& g = r.back().make_mut();
      g.back().make_mut_growing(1).push_back(id);
    } else if (last_group.size() >= kAppendGroupChunks) {
      Group g;
      g.push_back(boxed(Chunk{id}));
      r.push_back(boxed(std::move(g)));
    } else {
      r.back().make_mut_growing(1).push_back(boxed(Chunk{id}));
    }
    ++large.count;
    return true;
  }
  auto [gi, ci] = locate(root, id);
  const Chunk& probe = *(*root[gi])[ci];
  auto pit = std::lower_bound(probe.begin(), probe.end(), id);
  if (pit != probe.end() && *pit == id) return false;
  // Kept as an index because make_mut_growing() may clone the chunk, and an iterator into the old
  // one would not fit the clone.
  std::size_t pos = static_cast<std::size_t>(pit - probe.begin());
  // Top down: cloning a shared root raises the count of every group in it, which makes the next
  // make_mut() clone the chosen group, and likewise its chunk. Other copies keep the old pieces.
  Root& r = large.root.make_mut();
  Group& g = r[gi].make_mut();
  Chunk& c = g[ci].make_mut_growing(1);
  c.insert(c.begin() + static_cast<std::ptrdiff_t>(pos), id);
  ++large.count;
  if (c.size() > kChunkMax) {
    Chunk moved(c.begin() + static_cast<std::ptrdiff_t>(kAppendChunk), c.end());
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(kAppendChunk), c.end());
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(ci + 1), boxed(std::move(moved)));
    if (g.size() > kGroupMax) {
      // 129 / 2 gives 64, so 64 chunks stay and 65 move to the new group.
      std::size_t keep = (kGroupMax + 1) / 2;
      Group moved_group(std::make_move_iterator(g.begin() + static_cast<std::ptrdiff_t>(keep)),
                        std::make_move_iterator(g.end()));
      g.erase(g.begin() + static_cast<std::ptrdiff_t>(keep), g.end());
      r.insert(r.begin() + static_cast<std::ptrdiff_t>(gi + 1), boxed(std::move(moved_group)));
    }
  }
  return true;
}

bool IdSet::remove(std::uint64_t id) {
  if (const std::uint64_t* one = one_id()) return *one == id;
  if (Chunk* small = small_rep()) {
    auto it = std::lower_bound(small->begin(), small->end(), id);
    if (it == small->end() || *it != id) return false;
    small->erase(it);
    // One id left: One (an id of 2^63 or more stays in its one-id rep).
    if (small->size() == 1 && small->front() < kRepBit) set_one(small->front());
    return false;
  }
  Large& large = *large_rep();
  // A Large set whose last id was removed keeps its rep with an empty root, which locate() does
  // not accept; contains() and iter() test the count for the same reason.
  if (large.count == 0) return true;
  auto [gi, ci] = locate(*large.root, id);
  const Chunk& probe = *(*(*large.root)[gi])[ci];
  auto pit = std::lower_bound(probe.begin(), probe.end(), id);
  if (pit == probe.end() || *pit != id) return false;
  std::size_t pos = static_cast<std::size_t>(pit - probe.begin());
  bool was_last = large.count == 1;
  Root& r = large.root.make_mut();
  Group& g = r[gi].make_mut();
  Chunk& c = g[ci].make_mut();
  c.erase(c.begin() + static_cast<std::ptrdiff_t>(pos));
  --large.count;
  // An empty chunk must leave the group, since last_of() needs an id in each chunk it reads.
  if (c.empty()) {
    g.erase(g.begin() + static_cast<std::ptrdiff_t>(ci));
  } else if (c.size() < kChunkMergeBelow) {
    // A chunk down to 63 ids absorbs a right neighbour of 449 (512 together); with 450 the left
    // one is tried.
    if (ci + 1 < g.size() && c.size() + g[ci + 1]->size() <= kChunkMergeMax) {
      merge_next(g, ci);
    } else if (ci > 0 && g[ci - 1]->size() + c.size() <= kChunkMergeMax) {
      merge_next(g, ci - 1);
    }
  }
  if (g.empty()) {
    r.erase(r.begin() + static_cast<std::ptrdiff_t>(gi));
  } else if (g.size() < kGroupMergeBelow) {
    if (gi + 1 < r.size() && g.size() + r[gi + 1]->size() <= kGroupMergeMax) {
      merge_next(r, gi);
    } else if (gi > 0 && r[gi - 1]->size() + g.size() <= kGroupMergeMax) {
      merge_next(r, gi - 1);
    }
  }
  return was_last;
}

bool IdSet::contains(std::uint64_t id) const noexcept {
  if (is_one()) return word_ == id;
  if (const Chunk* small = small_rep()) return std::binary_search(small->begin(), small->end(), id);
  const Large& large = *large_rep();
  if (large.count == 0) return false;
  auto [gi, ci] = locate(*large.root, id);
  const Chunk& c = *(*(*large.root)[gi])[ci];
  return std::binary_search(c.begin(), c.end(), id);
}

std::uint64_t IdSet::len() const noexcept {
  if (is_one()) return 1;
  if (const Chunk* small = small_rep()) return small->size();
  return large_rep()->count;
}

std::vector<std::uint64_t> IdSet::to_vec() const {
  std::vector<std::uint64_t> out;
  out.reserve(len());
  for_each_chunk([&](std::span<const std::uint64_t> ids) { out.insert(out.end(), ids.begin(), ids.end()); });
  return out;
}

// ---- Walks -----------------------------------------------------------------

IdSetIter IdSet::iter() const noexcept {
  IdSetIter it;
  if (is_one()) {
    // This run is the set's own word, so moving or reassigning the set invalidates the walk.
    it.lo_ = &word_;
    it.hi_ = &word_ + 1;
  } else if (const Chunk* small = small_rep()) {
    it.lo_ = small->data();
    it.hi_ = small->data() + small->size();
  } else if (const Large& large = *large_rep(); large.count != 0) {
    it.root_ = large.root.get();
    it.load();
    it.rest_ = large.count - static_cast<std::uint64_t>(it.hi_ - it.lo_);
  }
  return it;
}

IdSetIter IdSet::iter_desc() const noexcept {
  IdSetIter it = iter();
  it.descending_ = true;
  if (it.root_) {
    // Adds the first run back to get the full count, then takes off the last run instead. With
    // chunks of 512 and 300 ids, rest_ goes from 300 to 812 to 512.
    it.rest_ += static_cast<std::uint64_t>(it.hi_ - it.lo_);
    it.g_ = it.root_->size() - 1;
    it.c_ = (*it.root_)[it.g_]->size() - 1;
    it.load();
    it.rest_ -= static_cast<std::uint64_t>(it.hi_ - it.lo_);
  }
  return it;
}

IdSetIter IdSet::iter_after(std::uint64_t id) const {
  IdSetIter it = iter();
  if (!it.root_) {
    it.lo_ = std::upper_bound(it.lo_, it.hi_, id);
    return it;
  }
  const Root& root = *it.root_;
  auto [gi, ci] = locate(root, id);
  it.g_ = gi;
  it.c_ = ci;
  it.load();
  it.lo_ = std::upper_bound(it.lo_, it.hi_, id);
  std::uint64_t rest = 0;
  // Counts the later runs from their sizes alone, so the cost grows with the number of chunks
  // after the start, not with their ids.
  for (std::size_t c = ci + 1; c < root[gi]->size(); ++c) rest += (*root[gi])[c]->size();
  for (std::size_t g = gi + 1; g < root.size(); ++g) {
    for (const CowPtr<Chunk>& c : *root[g]) rest += c->size();
  }
  it.rest_ = rest;
  // If id is the last of its chunk the run is empty, and lo_ == hi_ would read as the end although
  // later chunks remain.
  if (it.lo_ == it.hi_ && rest != 0) it.next_chunk();
  return it;
}

IdSetIter IdSet::iter_before(std::uint64_t id) const {
  IdSetIter it = iter();
  it.descending_ = true;
  if (!it.root_) {
    it.hi_ = std::lower_bound(it.lo_, it.hi_, id);
    return it;
  }
  const Root& root = *it.root_;
  auto [gi, ci] = locate(root, id);
  it.g_ = gi;
  it.c_ = ci;
  it.load();
  it.hi_ = std::lower_bound(it.lo_, it.hi_, id);
  std::uint64_t rest = 0;
  for (std::size_t c = 0; c < ci; ++c) rest += (*root[gi])[c]->size();
  for (std::size_t g = 0; g < gi; ++g) {
    for (const CowPtr<Chunk>& c : *root[g]) rest += c->size();
  }
  it.rest_ = rest;
  // The run is empty when id falls in the gap before its chunk: with chunks ending at 512 and
  // starting at 600, 550 locates the second, and the walk must step back to the first.
  if (it.lo_ == it.hi_ && rest != 0) it.next_chunk();
  return it;
}

void IdSetIter::load() noexcept {
  const IdSet::Chunk& c = *(*(*root_)[g_])[c_];
  lo_ = c.data();
  hi_ = c.data() + c.size();
}

void IdSetIter::next_chunk() noexcept {
  if (descending_) {
    // c_ is unsigned, so at 0 it is set to the previous group's size before the decrement. The
    // caller's rest_ > 0 guarantees that such a group exists.
    if (c_ == 0) {
      --g_;
      c_ = (*root_)[g_]->size();
    }
    --c_;
  } else if (++c_ == (*root_)[g_]->size()) {
    c_ = 0;
    ++g_;
  }
  load();
  rest_ -= static_cast<std::uint64_t>(hi_ - lo_);
}

}  // namespace zelk::store
