#include "util/stack_room.hpp"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "util/fork_guard.hpp"
#include "util/signal_wait.hpp"

namespace zelk::util {

namespace {

// One helper thread: its slot for a job, handed over under its mutex. The
// thread owns it and frees it when it ends. The helper waits on `changed`
// for a job and for the end of what it handed back; the thread whose job it
// runs waits on `answered`, which a signal interrupts (signal_wait.hpp).
struct Helper {
  std::mutex mutex;
  std::condition_variable changed;
  Bell answered;
  void (*call)(void*) noexcept = nullptr;
  void* context = nullptr;
  bool done = false;
  bool ending = false;
  // What the running work hands back to its caller's thread
  // (on_calling_thread): set by the helper, run and cleared by the caller.
  void (*back)(void*) noexcept = nullptr;
  void* back_context = nullptr;
  // Raised when a signal interrupted the caller's wait for the job; the
  // stop scope in force on the caller's thread (a helper's, when the job
  // was moved on from one), which the job's follows. Both set by the
  // caller before the job starts.
  StopFlag stop;
  const StopScope* caller_scope = nullptr;
  // The fork generation the thread was started in: in a child, an idle
  // helper of the parent's is not there.
  std::uint64_t generation = fork_guard::generation();
  // The size of the thread's stack.
  std::size_t stack = kHelperStack;
};

// Stack a helper keeps beyond the room asked of it: its own frames, the
// thread's control block and thread-local storage at the top of its stack.
constexpr std::size_t kHelperMargin = std::size_t{512} << 10;

// Helpers waiting for a job; at most kMaxIdle, the rest end after theirs.
// Only helpers of the ordinary stack (kHelperStack) wait: one made larger
// for a job that asked for more room ends after it. So the stack a job
// runs on follows from the room it asks for and its caller's stack alone,
// never from what ran before it (a later job given a leftover large stack
// would run where its own helper could not), and no large stack stays
// mapped while idle.
constexpr std::size_t kMaxIdle = 4;

struct IdleHelpers {
  std::mutex mutex;
  std::vector<Helper*> helpers;  // a stack: the last one back is taken first
};

// Never destroyed: idle helpers wait on their slots while the process exits.
IdleHelpers& idle_helpers() {
  static IdleHelpers* idle = [] {
    auto* made = new IdleHelpers();
    fork_guard::hold_across_fork(fork_guard::Order::WorkHelpers, "work helpers", made->mutex);
    return made;
  }();
  return *idle;
}

// The helper whose work runs on this thread now, if any.
thread_local Helper* t_working_for = nullptr;

// What this thread does while it waits for a helper (HelperWaitScope).
thread_local HelperWait* t_helper_wait = nullptr;

void* helper_main(void* start) {
  // Signals sent to the process go to its own threads, which may be
  // waiting for this one.
  block_async_signals();
  auto* helper = static_cast<Helper*>(start);
  std::unique_lock lock(helper->mutex);
  for (;;) {
    helper->changed.wait(lock, [&] { return helper->call != nullptr || helper->ending; });
    if (helper->ending) break;
    const auto call = std::exchange(helper->call, nullptr);
    lock.unlock();
    t_working_for = helper;
    {
      const StopScope scope(helper->stop, helper->caller_scope);
      call(helper->context);
    }
    t_working_for = nullptr;
    lock.lock();
    helper->done = true;
    helper->answered.ring();
  }
  lock.unlock();
  delete helper;
  return nullptr;
}

// The stack of a helper made for work that asks for `room` bytes.
std::size_t helper_stack_for(std::size_t room) noexcept {
  return room + kHelperMargin <= kHelperStack ? kHelperStack : room + kHelperMargin;
}

// An idle helper of this process made with the stack a new one for `room`
// bytes would have, or a new one; null, with `refused` saying why, when
// none can start.
Helper* take_helper(std::size_t room, HelperRefusal& refused) noexcept {
  const std::size_t stack = helper_stack_for(room);
  IdleHelpers& idle = idle_helpers();
  {
    std::lock_guard lock(idle.mutex);
    for (std::size_t i = idle.helpers.size(); i-- > 0;) {
      Helper* helper = idle.helpers[i];
      // A helper inherited from the parent is not running here: left alone.
      if (helper->generation != fork_guard::generation()) {
        idle.helpers.erase(idle.helpers.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (helper->stack != stack) continue;
      idle.helpers.erase(idle.helpers.begin() + static_cast<std::ptrdiff_t>(i));
      return helper;
    }
  }
  refused = HelperRefusal{stack, ENOMEM};
  auto* helper = new (std::nothrow) Helper();
  if (helper == nullptr) return nullptr;
  helper->stack = stack;
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    pthread_t thread;
    error = pthread_attr_setstacksize(&attr, stack);
    if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (error == 0) error = pthread_create(&thread, &attr, helper_main, helper);
    pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    refused.error = error;
    delete helper;
    return nullptr;
  }
  return helper;
}

// Puts a helper of the ordinary stack whose job is done back among the
// idle ones, or ends it.
void give_back(Helper* helper) noexcept {
  IdleHelpers& idle = idle_helpers();
  if (helper->stack == kHelperStack) {
    std::lock_guard lock(idle.mutex);
    if (idle.helpers.size() < kMaxIdle) {
      try {
        idle.helpers.push_back(helper);
        return;
      } catch (...) {
        // No room to keep it: it ends.
      }
    }
  }
  std::lock_guard lock(helper->mutex);
  helper->ending = true;
  helper->changed.notify_all();
}

}  // namespace

const StackBounds& thread_stack() noexcept {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
        b.low = reinterpret_cast<std::uintptr_t>(low);
        b.size = size;
      }
      pthread_attr_destroy(&attr);
    }
    return b;
  }();
  return bounds;
}

std::size_t stack_room() noexcept {
  const std::uintptr_t low = thread_stack().low;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0 || here <= low) return low == 0 ? SIZE_MAX : 0;
  return here - low;
}

namespace {

// Runs call(context) on `helper` and waits for its end, running what the
// work hands back meanwhile; the thread's HelperWait is told of the wait.
// A signal handler that runs on this thread while it waits raises the
// job's stop flag: work that reads it ends its batch early, and the wait
// goes on until the job ends, so the work never outlives the wait.
void run_job(Helper* helper, void (*call)(void*) noexcept, void* context) noexcept {
  HelperWait* const wait = t_helper_wait;
  if (wait != nullptr) wait->waiting();
  {
    std::lock_guard lock(helper->mutex);
    helper->context = context;
    helper->done = false;
    helper->stop.clear();
    helper->caller_scope = current_stop_scope();
    helper->call = call;
    helper->changed.notify_all();
  }
  for (;;) {
    const std::uint32_t ticket = helper->answered.ticket();
    std::unique_lock lock(helper->mutex);
    if (helper->done) break;
    if (helper->back != nullptr) {
      // Handed back by the work: run here (or further back), then say so.
      const auto back = helper->back;
      void* back_context = helper->back_context;
      lock.unlock();
      if (wait != nullptr) wait->woken();
      on_calling_thread(back, back_context);
      if (wait != nullptr) wait->waiting();
      lock.lock();
      helper->back = nullptr;
      helper->changed.notify_all();
      continue;
    }
    lock.unlock();
    if (helper->answered.sleep(ticket) == Bell::Woke::Signal) helper->stop.raise();
  }
  if (wait != nullptr) wait->woken();
}

// Whether `helper`, held by a HeldHelper, is a thread of this process.
bool ours(const Helper* helper) noexcept { return helper->generation == fork_guard::generation(); }

}  // namespace

bool detail::run_on_helper(void (*call)(void*) noexcept, void* context, std::size_t stack,
                           HelperRefusal& refused, void** held) noexcept {
  if (held == nullptr) {
    Helper* helper = take_helper(stack, refused);
    if (helper == nullptr) return false;
    run_job(helper, call, context);
    give_back(helper);
    return true;
  }
  auto* helper = static_cast<Helper*>(*held);
  if (helper != nullptr && (!ours(helper) || helper->stack != helper_stack_for(stack))) {
    // A parent's (its thread is not in this process) is left as it is.
    if (ours(helper)) give_back(helper);
    helper = nullptr;
    *held = nullptr;
  }
  if (helper == nullptr) {
    helper = take_helper(stack, refused);
    if (helper == nullptr) return false;
    *held = helper;
  }
  run_job(helper, call, context);
  return true;
}

void detail::let_go_of_helper(void* held) noexcept {
  auto* helper = static_cast<Helper*>(held);
  if (helper != nullptr && ours(helper)) give_back(helper);
}

HelperWaitScope::HelperWaitScope(HelperWait& wait) noexcept
    : previous_(std::exchange(t_helper_wait, &wait)) {}

HelperWaitScope::~HelperWaitScope() { t_helper_wait = previous_; }

void on_calling_thread(void (*fn)(void*) noexcept, void* context) noexcept {
  Helper* helper = t_working_for;
  if (helper == nullptr) {
    fn(context);
    return;
  }
  std::unique_lock lock(helper->mutex);
  helper->back = fn;
  helper->back_context = context;
  helper->answered.ring();
  helper->changed.wait(lock, [&] { return helper->back == nullptr; });
}

std::string HelperRefusal::text() const {
  const std::size_t mib = (stack + (std::size_t{1} << 20) - 1) >> 20;
  return "no helper thread with a stack of " + std::to_string(mib) +
         " MiB could be started (out of memory, address space or threads: " +
         std::strerror(error) + ")";
}

}  // namespace zelk::util
