#include "util/fork_guard.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace zelk::util::fork_guard {

namespace {

// Room for every process-wide object of the engine, with some to spare.
constexpr std::size_t kCapacity = 32;

struct Entry {
  Order order;
  const char* name;
  Hooks hooks;
};

struct Registry {
  // Held from prepare to parent/child, so that no registration is half made
  // in the child; also guards the entries and the members.
  std::mutex mutex;
  Entry entries[kCapacity];  // sorted by order, ties in registration order
  std::size_t count = 0;
  // The members, oldest first (a list threaded through them).
  Member* first = nullptr;
  Member* last = nullptr;
  bool installed = false;
  // The descriptors withheld from children (see Withheld).
  std::vector<int> withheld;
};

// The kernel's id of the thread that forked, noted in prepare: the child's
// one thread has another id, while a mutex records its holder's.
pid_t g_forking_tid = 0;

}  // namespace

// The list of members; a friend of Member.
struct MemberList {
  static Member* next(const Member& m) noexcept { return m.next_; }
  static Member* prev(const Member& m) noexcept { return m.prev_; }
  static void link(Registry& r, Member& m) noexcept;
  static void unlink(Registry& r, Member& m) noexcept;
};

namespace {

// Never destroyed: a fork may come while static objects are destroyed.
Registry& registry() noexcept {
  static Registry* const r = new Registry();
  return *r;
}

void before_fork() noexcept {
  Registry& r = registry();
  r.mutex.lock();
  g_forking_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  for (Member* m = r.first; m != nullptr; m = MemberList::next(*m)) {
    const Hooks& h = m->hooks();
    if (h.prepare != nullptr) h.prepare(h.object);
  }
  for (std::size_t i = 0; i < r.count; ++i) {
    const Hooks& h = r.entries[i].hooks;
    if (h.prepare != nullptr) h.prepare(h.object);
  }
}

// Runs one after-fork hook of every registration, in the reverse of
// before_fork's order: the process-wide ones, then the members'.
void run_after_fork(Registry& r, void (*Hooks::*hook)(void*) noexcept) noexcept {
  for (std::size_t i = r.count; i-- > 0;) {
    const Hooks& h = r.entries[i].hooks;
    if (h.*hook != nullptr) (h.*hook)(h.object);
  }
  for (Member* m = r.last; m != nullptr; m = MemberList::prev(*m)) {
    const Hooks& h = m->hooks();
    if (h.*hook != nullptr) (h.*hook)(h.object);
  }
}

void after_fork_in_parent() noexcept {
  Registry& r = registry();
  run_after_fork(r, &Hooks::parent);
  r.mutex.unlock();
}

// Points every withheld descriptor at /dev/null (or, without it, at the
// root directory): the child's copy of the lock file's open file is closed
// by that, and the number stays taken. Nothing here allocates.
void withhold_in_child(Registry& r) noexcept {
  if (r.withheld.empty()) return;
  int stand_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (stand_in < 0) stand_in = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without either the child keeps the descriptors (and the lock with them).
  if (stand_in < 0) return;
  for (const int fd : r.withheld) {
    while (::dup3(stand_in, fd, O_CLOEXEC) < 0 && errno == EINTR) {
    }
  }
  ::close(stand_in);
}

// The child's only thread took every lock in before_fork under the
// parent's thread id; the locks are made anew rather than released (a
// read-write lock released under another thread id would count a reader
// out instead).
void after_fork_in_child() noexcept {
  detail::forked_child.store(true, std::memory_order_relaxed);
  detail::generation.fetch_add(1, std::memory_order_relaxed);
  Registry& r = registry();
  run_after_fork(r, &Hooks::child);
  withhold_in_child(r);
  new (&r.mutex) std::mutex();
}

// Registers the handlers when the engine is loaded, so that forked_child()
// holds in every child, whether or not anything registered yet.
void install(Registry& r) noexcept {
  if (r.installed) return;
  if (pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) != 0) {
    // Only when out of memory at start-up; nothing to fall back on.
    std::fputs("zelk: cannot register fork handlers\n", stderr);
    std::abort();
  }
  r.installed = true;
}

[[maybe_unused]] const bool g_installed = [] {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  install(r);
  return true;
}();

}  // namespace

std::atomic<bool> detail::forked_child{false};
std::atomic<std::uint64_t> detail::generation{0};

void MemberList::link(Registry& r, Member& m) noexcept {
  m.prev_ = r.last;
  m.next_ = nullptr;
  if (r.last != nullptr) {
    r.last->next_ = &m;
  } else {
    r.first = &m;
  }
  r.last = &m;
}

void MemberList::unlink(Registry& r, Member& m) noexcept {
  if (m.prev_ != nullptr) {
    m.prev_->next_ = m.next_;
  } else {
    r.first = m.next_;
  }
  if (m.next_ != nullptr) {
    m.next_->prev_ = m.prev_;
  } else {
    r.last = m.prev_;
  }
  m.prev_ = m.next_ = nullptr;
}

Member::Member(Hooks hooks) noexcept : hooks_(hooks) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  install(r);
  MemberList::link(r, *this);
}

Member::~Member() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  MemberList::unlink(r, *this);
}

namespace {

// Marks a renewal under way; no process forks that often.
constexpr std::uint64_t kRenewing = ~std::uint64_t{0};

// Claims the renewal of a lock made in an earlier generation: true for the
// one thread that must renew it (it then stores `now` into `made_in`), false
// once another thread has renewed it.
bool claim_renewal(std::atomic<std::uint64_t>& made_in, std::uint64_t now) noexcept {
  std::uint64_t seen = made_in.load(std::memory_order_acquire);
  for (;;) {
    if (seen == now) return false;
    if (seen == kRenewing) {
      std::this_thread::yield();
      seen = made_in.load(std::memory_order_acquire);
      continue;
    }
    if (made_in.compare_exchange_weak(seen, kRenewing, std::memory_order_acq_rel)) return true;
  }
}

}  // namespace

namespace {

// Makes `mutex` anew when a thread the child does not have held it at the
// fork (then `reset_guarded`, when given, resets what it guards). No thread
// of this process has taken it yet: every one of them would have come here
// first, so held now means held at the fork.
template <class Mutex>
void renew_lock(std::atomic<std::uint64_t>& made_in, Mutex& mutex, void (*reset_guarded)(void*) noexcept,
                void* context) noexcept {
  const std::uint64_t now = fork_guard::generation();
  if (!claim_renewal(made_in, now)) return;
  if (mutex.try_lock()) {
    mutex.unlock();
  } else {
    new (&mutex) Mutex();
    if (reset_guarded != nullptr) reset_guarded(context);
  }
  made_in.store(now, std::memory_order_release);
}

}  // namespace

void detail::renew_slow(std::atomic<std::uint64_t>& made_in, std::mutex& mutex,
                        void (*reset_guarded)(void*) noexcept, void* context) noexcept {
  renew_lock(made_in, mutex, reset_guarded, context);
}

void detail::renew_slow(std::atomic<std::uint64_t>& made_in, std::shared_mutex& mutex) noexcept {
  renew_lock(made_in, mutex, nullptr, nullptr);
}

void Withheld::lock_registry() noexcept { registry().mutex.lock(); }
void Withheld::unlock_registry() noexcept { registry().mutex.unlock(); }

void Withheld::adopt_locked(int fd) noexcept {
  Registry& r = registry();
  try {
    r.withheld.push_back(fd);
    fd_ = fd;
  } catch (...) {
    // Out of memory: the descriptor is not withheld (a child keeps it, as
    // before).
  }
}

void Withheld::reset() noexcept {
  if (fd_ < 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.withheld.size(); ++i) {
    if (r.withheld[i] == fd_) {
      r.withheld[i] = r.withheld.back();
      r.withheld.pop_back();
      break;
    }
  }
  fd_ = -1;
}

std::size_t withheld_count() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.withheld.size();
}

namespace {

template <class Mutex>
bool held_by_forking_thread_of(Mutex& mutex) noexcept {
#if defined(__GLIBC__)
  // glibc records the kernel id of a mutex's holder (and clears it before
  // releasing); the forking thread noted its own in prepare.
  return g_forking_tid != 0 && mutex.native_handle()->__data.__owner == g_forking_tid;
#else
  // Without a record of the holder: a held mutex is taken to be the
  // forking thread's (the child then keeps it held, as the parent does).
  if (!mutex.try_lock()) return true;
  mutex.unlock();
  return false;
#endif
}

}  // namespace

bool held_by_forking_thread(std::mutex& mutex) noexcept { return held_by_forking_thread_of(mutex); }

bool held_by_forking_thread(std::timed_mutex& mutex) noexcept {
  return held_by_forking_thread_of(mutex);
}

void hold_across_fork(Order order, const char* name, Hooks hooks) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  install(r);
  if (r.count == kCapacity) {
    std::fputs("zelk: too many fork-guarded objects\n", stderr);
    std::abort();
  }
  std::size_t at = r.count++;
  for (; at > 0 && static_cast<int>(r.entries[at - 1].order) > static_cast<int>(order); --at) {
    r.entries[at] = r.entries[at - 1];
  }
  r.entries[at] = Entry{order, name, hooks};
}

void hold_across_fork(Order order, const char* name, std::mutex& mutex) noexcept {
  hold_across_fork(order, name,
                   Hooks{.prepare = [](void* m) noexcept { static_cast<std::mutex*>(m)->lock(); },
                         .parent = [](void* m) noexcept { static_cast<std::mutex*>(m)->unlock(); },
                         .child = [](void* m) noexcept { new (m) std::mutex(); },
                         .object = &mutex});
}

void hold_across_fork(Order order, const char* name, std::shared_mutex& mutex) noexcept {
  hold_across_fork(order, name,
                   Hooks{.prepare = [](void* m) noexcept { static_cast<std::shared_mutex*>(m)->lock(); },
                         .parent = [](void* m) noexcept { static_cast<std::shared_mutex*>(m)->unlock(); },
                         .child = [](void* m) noexcept { new (m) std::shared_mutex(); },
                         .object = &mutex});
}

Hooks detail::hooks_for_test(const char* name) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.count; ++i) {
    if (std::strcmp(r.entries[i].name, name) == 0) return r.entries[i].hooks;
  }
  return Hooks{};
}

}  // namespace zelk::util::fork_guard
