// Process-wide locks and pools kept sound across fork().
//
// fork() copies the whole address space but only the calling thread. A lock
// that another thread held at that instant stays held in the child for
// good, and the child's first use of what it guards hangs; a pool that
// names threads of the parent hands work to threads that are not there.
// Python programs fork freely (multiprocessing's default start method on
// Linux, subprocess hooks) while other threads run statements, so every
// process-wide lock of the engine registers here when it is made:
//
//   prepare (in the parent, before the fork): takes every registered lock,
//     in the order of `Order`, so no other thread is inside one;
//   parent (after the fork): releases them;
//   child (after the fork): makes them anew, unlocked, and resets state
//     that names threads of the parent (the child has only the forking
//     thread).
//
// The locks are taken only around fork(): statements pay nothing. A fork
// waits until the threads inside these short sections leave them.
//
// Objects that live shorter than the process (each database, with its own
// locks) join as a `Member` for their lifetime. Their hooks run before the
// process-wide ones in prepare (their sections take process-wide locks, never
// the other way round) and after them in parent and child.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace zelk::util::fork_guard {

// The order in which a fork takes the locks: a lock that is ever held while
// another one is taken comes before it.
enum class Order : int {
  StreamThreads = 10, // the idle stream threads of the Python module
  ParamLists = 12,    // the parameter lists the Python module frees off the calling thread
  WorkHelpers = 13,   // the idle helper threads of work from small stacks (util/stack_room.hpp)
  VectorFills = 15,   // fills of vector indexes shared by graph versions
  NodeColumns = 20,   // the read executor's cache of node columns
  TimeZones = 30,     // time-zone rules loaded on first use
  Names = 40,         // the table of interned names
  Arena = 50,         // the conversion arena's regions
  RecordBlocks = 60,  // the record block pool (carves slabs from the regions)
  Chunks = 70,        // the chunk pool (carves blocks from the regions)
  HugeRegions = 80,   // the huge-page regions (then takes only their queue's lock)
  HugeRegionQueue = 90, // the queue of the regions' populating thread
};

// What a fork does with one registered object. Any of the three may be
// null. They run with every lock of a lower rank held (prepare) or still
// held (parent, child), and must not allocate through any registered pool.
struct Hooks {
  void (*prepare)(void* object) noexcept = nullptr;
  void (*parent)(void* object) noexcept = nullptr;
  void (*child)(void* object) noexcept = nullptr;
  void* object = nullptr;
};

// Registers `hooks` under `name` (a string literal, used by tests) for
// every later fork of this process. Registrations are few and made once
// per process-wide object; they are never removed (those objects live to
// the end of the process).
void hold_across_fork(Order order, const char* name, Hooks hooks) noexcept;
// A mutex taken before a fork, released after it in the parent and made
// anew in the child.
void hold_across_fork(Order order, const char* name, std::mutex& mutex) noexcept;
// A shared mutex taken exclusively before a fork, likewise.
void hold_across_fork(Order order, const char* name, std::shared_mutex& mutex) noexcept;

// One object's membership in the fork's handling, from construction to
// destruction (which waits for a fork under way). Members' prepare hooks run
// in the order they joined; each takes its own locks in its own order, and
// none may wait for another member's lock. Neither copied nor moved: the
// hooks name the object.
class Member {
 public:
  explicit Member(Hooks hooks) noexcept;
  ~Member();
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  const Hooks& hooks() const noexcept { return hooks_; }

 private:
  friend struct MemberList;
  Hooks hooks_;
  Member* prev_ = nullptr;
  Member* next_ = nullptr;
};

// How many forks made this process: 0 in the process that loaded the
// engine, one more in each child. An object that notes it when made knows
// in a child that it was inherited. One relaxed load.
namespace detail {
extern std::atomic<std::uint64_t> generation;
}  // namespace detail
inline std::uint64_t generation() noexcept { return detail::generation.load(std::memory_order_relaxed); }

// Only in a child hook: whether `mutex` was held at the fork by the thread
// that forked (the child's one thread), so that the child still holds it;
// false when it was free or held by a thread the child does not have.
bool held_by_forking_thread(std::mutex& mutex) noexcept;
bool held_by_forking_thread(std::timed_mutex& mutex) noexcept;

// A mutex inside an object that is shared between graph versions rather
// than owned by one database (a cache that readers fill on first use):
// there are too many such objects to take each one around a fork, so each
// notes the generation its mutex was made in, and whoever takes the mutex
// first calls renew_if_inherited. In the process that made it that is one
// load. In a child, the first caller finds out whether the mutex was held
// at the fork: if it was free, what it guards is whole and kept; if a thread
// the child does not have held it, the mutex is made anew and
// `reset_guarded(context)` gives what it guards a fresh empty value (the old
// one may be half written, so it is dropped without being destroyed).
// Other threads of the child wait for that first caller.
namespace detail {
void renew_slow(std::atomic<std::uint64_t>& made_in, std::mutex& mutex,
                void (*reset_guarded)(void*) noexcept, void* context) noexcept;
}  // namespace detail
inline void renew_if_inherited(std::atomic<std::uint64_t>& made_in, std::mutex& mutex,
                               void (*reset_guarded)(void*) noexcept, void* context) noexcept {
  if (made_in.load(std::memory_order_acquire) != generation()) [[unlikely]] {
    detail::renew_slow(made_in, mutex, reset_guarded, context);
  }
}

// The same for a reader-writer lock inside an object shared between graph
// versions (a catalogue or index registry cell). Whoever takes it calls
// this first. In a child, a lock a thread the child does not have held (for
// reading, or for writing on a structure only that thread could reach) is
// made anew; what it guards is kept as it is.
namespace detail {
void renew_slow(std::atomic<std::uint64_t>& made_in, std::shared_mutex& mutex) noexcept;
}  // namespace detail
inline void renew_if_inherited(std::atomic<std::uint64_t>& made_in, std::shared_mutex& mutex) noexcept {
  if (made_in.load(std::memory_order_acquire) != generation()) [[unlikely]] {
    detail::renew_slow(made_in, mutex);
  }
}

// A descriptor that a forked child must not keep: the descriptor of a lock
// file whose flock lock the holder's open file owns. A child's copy would
// share that open file and keep the lock for as long as the child lives,
// after the parent closed its own copy. In every child, each withheld
// descriptor is pointed at /dev/null (its number stays taken, so that the
// owner closing it later closes nothing else); the parent's lock is left as
// it is: only closing the last copy of the open file, or unlocking it, ends
// an flock lock, and the child does neither.
//
// Open the descriptor through `open_withheld`, so that no fork comes
// between the open and the withholding; the withholding ends when this
// object goes or is reset, which must come before the descriptor is closed.
class Withheld {
 public:
  Withheld() = default;
  Withheld(Withheld&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Withheld& operator=(Withheld&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Withheld() { reset(); }

  // Runs `open` (answering an object with is_open() and fd(), such as a
  // file or an expected one) with no fork meanwhile, and withholds the
  // descriptor it opened from every child, into `withheld` (which withholds
  // nothing yet).
  template <class Open>
  static auto open_withheld(Withheld& withheld, Open&& open) {
    struct Locked {
      Locked() noexcept { lock_registry(); }
      ~Locked() { unlock_registry(); }
    } locked;
    auto opened = open();
    if (opened_fd(opened) >= 0) withheld.adopt_locked(opened_fd(opened));
    return opened;
  }

  // Ends the withholding.
  void reset() noexcept;
  int fd() const noexcept { return fd_; }

 private:
  template <class T>
  static int opened_fd(const T& opened) {
    if constexpr (requires { opened.has_value(); }) {
      return opened.has_value() && opened->is_open() ? opened->fd() : -1;
    } else {
      return opened.is_open() ? opened.fd() : -1;
    }
  }
  // The fork handlers' lock, which also guards the withheld descriptors.
  static void lock_registry() noexcept;
  static void unlock_registry() noexcept;
  // With the registry's lock held.
  void adopt_locked(int fd) noexcept;
  int fd_ = -1;
};

// Tests: how many descriptors are withheld from children now.
std::size_t withheld_count() noexcept;

// True in a child process made by fork() (from the moment it starts). The
// parallel library's worker threads of the parent are not in it, while its
// own bookkeeping still counts them and a lock of it that one of them held
// at the fork stays held: the child runs parallel work on the calling
// thread, which needs none of that. One relaxed load.
namespace detail {
extern std::atomic<bool> forked_child;
}  // namespace detail
inline bool forked_child() noexcept { return detail::forked_child.load(std::memory_order_relaxed); }

namespace detail {
// Tests: the hooks registered under `name` (whose prepare takes the lock and
// parent releases it), or all null when there are none.
Hooks hooks_for_test(const char* name) noexcept;
}  // namespace detail

}  // namespace zelk::util::fork_guard
