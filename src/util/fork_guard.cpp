#include "util/fork_guard.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
  // in the child; also guards the entries.
  std::mutex mutex;
  Entry entries[kCapacity];  // sorted by order, ties in registration order
  std::size_t count = 0;
  bool installed = false;
};

// Never destroyed: a fork may come while static objects are destroyed.
Registry& registry() noexcept {
  static Registry* const r = new Registry();
  return *r;
}

void before_fork() noexcept {
  Registry& r = registry();
  r.mutex.lock();
  for (std::size_t i = 0; i < r.count; ++i) {
    const Hooks& h = r.entries[i].hooks;
    if (h.prepare != nullptr) h.prepare(h.object);
  }
}

void after_fork_in_parent() noexcept {
  Registry& r = registry();
  for (std::size_t i = r.count; i-- > 0;) {
    const Hooks& h = r.entries[i].hooks;
    if (h.parent != nullptr) h.parent(h.object);
  }
  r.mutex.unlock();
}

// The child's only thread took every lock in before_fork under the
// parent's thread id; the locks are made anew rather than released (a
// read-write lock released under another thread id would count a reader
// out instead).
void after_fork_in_child() noexcept {
  detail::forked_child.store(true, std::memory_order_relaxed);
  Registry& r = registry();
  for (std::size_t i = r.count; i-- > 0;) {
    const Hooks& h = r.entries[i].hooks;
    if (h.child != nullptr) h.child(h.object);
  }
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
