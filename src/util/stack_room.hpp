// The room left on the calling thread's stack, and running work that needs
// more than a small stack has.
//
// The engine's work recurses over values nested up to the store's bound
// (1,000 levels of lists and maps: their codecs, conversions, comparisons
// and destruction) and over statements, with a few hundred bytes to a few
// kilobytes of stack a level. A host thread may have far less stack than
// that (Python threads can be given 256 KiB). Work started from such a
// thread runs on a helper thread whose stack has room for it, while the
// caller waits; recursions that input could drive past any stack still
// measure the room they have and refuse, on whichever thread they run.
//
// A signal handler that runs on the waiting caller asks the work to stop
// (signal_wait.hpp): work that reads watched_stop() may end early, such
// as a batch of a stream's rows ending after the current row; the caller
// waits on until the work has ended, which never outlives the wait. The
// helpers block signals sent to the process, so these reach the threads
// that wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace zelk::util {

// The calling thread's stack: its lowest address and its size, looked up
// once per thread (for the main thread the lookup reads the process's
// memory map); low is 0 when they are unknown.
struct StackBounds {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};
const StackBounds& thread_stack() noexcept;

// Bytes of stack between the caller's frame and the end of its thread's
// stack; SIZE_MAX when the thread's stack bounds are unknown.
std::size_t stack_room() noexcept;

// The room below which work is moved to a helper thread, and the helper's
// stack. A value at the store's nesting bound takes under 1.5 MiB on every
// road.
inline constexpr std::size_t kWorkRoom = std::size_t{2} << 20;
inline constexpr std::size_t kHelperStack = std::size_t{8} << 20;

// A helper thread that could not be started: the stack it was to have, in
// bytes, and the system's error number.
struct HelperRefusal {
  std::size_t stack = 0;
  int error = 0;
  // "no helper thread with a stack of 158 MiB could be started (out of
  // memory, address space or threads: Resource temporarily unavailable)"
  std::string text() const;
};

namespace detail {
// Runs call(context) on a helper thread whose stack holds at least `stack`
// bytes (kHelperStack at least) and waits for it; false, with nothing run
// and `refused` saying why, when no helper could be started. Helpers of
// kHelperStack are kept idle for the next work (a few at most); a larger
// one ends after its job, so work never runs on a stack it did not ask
// for. While it waits, the caller runs what the work hands back to it
// (on_calling_thread). `call` reports its own exceptions (see
// with_stack_room).
// With `held` (a HeldHelper's), the job runs on the helper held there,
// taken first when none is held (or the one held has another stack, or is
// a parent process's), and the helper stays held after the job.
bool run_on_helper(void (*call)(void*) noexcept, void* context, std::size_t stack,
                   HelperRefusal& refused, void** held = nullptr) noexcept;
// Gives back the helper a HeldHelper held (see HeldHelper).
void let_go_of_helper(void* held) noexcept;
}  // namespace detail

// What a thread does while it waits for a helper running its work: the
// thread sets it for a stretch of its work with a HelperWaitScope, and
// every wait for a helper within that stretch calls waiting() before it
// blocks and woken() once it wakes, before the thread runs anything else
// (what the work hands back to it included). For a caller that must not
// hold something while it only waits, such as an interpreter's lock.
class HelperWait {
 public:
  virtual void waiting() noexcept = 0;
  virtual void woken() noexcept = 0;

 protected:
  ~HelperWait() = default;
};

// Sets `wait` for the calling thread's waits for helpers while it lives.
class HelperWaitScope {
 public:
  explicit HelperWaitScope(HelperWait& wait) noexcept;
  ~HelperWaitScope();
  HelperWaitScope(const HelperWaitScope&) = delete;
  HelperWaitScope& operator=(const HelperWaitScope&) = delete;

 private:
  HelperWait* previous_;
};

// Runs fn(context) on the thread that started the current work and waits
// for it: from inside work that with_stack_room moved to a helper, on the
// thread that called with_stack_room (which runs it while it waits, and,
// if that is a helper too, hands it on to its own caller); elsewhere on the
// calling thread itself. For what only the caller's thread may do while
// the work goes on, such as letting an interpreter run its signal
// handlers, which it runs only on the thread that started it.
void on_calling_thread(void (*fn)(void*) noexcept, void* context) noexcept;

template <class F>
void on_calling_thread(F&& fn) noexcept {
  on_calling_thread([](void* f) noexcept { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                    static_cast<void*>(&fn));
}

// Thrown by with_stack_room when the calling thread has too little stack
// for the work and no helper thread can be started: nothing of the work
// has run. Resources ran out, as they do when an allocation fails, so it
// is a std::bad_alloc: a road that reports running out of memory reports
// this too, and may name the helper (its text is the refusal's).
class HelperUnavailable : public std::bad_alloc {
 public:
  explicit HelperUnavailable(const HelperRefusal& refusal)
      : refusal_(refusal), text_(refusal.text()) {}
  const HelperRefusal& refusal() const noexcept { return refusal_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  HelperRefusal refusal_;
  std::string text_;
};

template <class F>
using HelperResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool,
                                        std::optional<std::invoke_result_t<F>>>;

// Runs `body` on a helper thread with a stack of at least `room` bytes
// (kHelperStack at least) while the caller waits: its result (true for
// void), its exception rethrown here; empty, with nothing run and
// `refused` saying why, when no helper could be started.
template <class F>
HelperResult<F> run_on_helper_thread(std::size_t room, F& body, HelperRefusal& refused,
                                     void** held = nullptr) {
  struct Job {
    F& body;
    HelperResult<F> out{};
    std::exception_ptr failed;
  } job{body, {}, nullptr};
  const auto call = [](void* context) noexcept {
    Job& j = *static_cast<Job*>(context);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(j.body)();
        j.out = true;
      } else {
        j.out.emplace(std::forward<F>(j.body)());
      }
    } catch (...) {
      j.failed = std::current_exception();
    }
  };
  if (!detail::run_on_helper(call, &job, room, refused, held)) return {};
  if (job.failed) std::rethrow_exception(job.failed);
  return std::move(job.out);
}

namespace detail {
// with_stack_room, on the helper held at `held` when it is not null.
template <class F>
auto with_room_on(void** held, std::size_t room, F&& body) -> std::invoke_result_t<F> {
  if (stack_room() >= room) return std::forward<F>(body)();
  HelperRefusal refused;
  auto out = run_on_helper_thread(room, body, refused, held);
  if (!out) throw HelperUnavailable(refused);
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) return std::move(*out);
}
}  // namespace detail

// Runs `body` and answers its result: on the calling thread when it has
// `room` bytes of stack left, else on a helper thread with a stack of at
// least `room` bytes (kHelperStack at least) while the caller waits. Work
// that asks for room may recurse that deep without measuring the stack
// (the values of the engine, nested up to the store's bound), so it never
// runs on a thread without the room: when no helper can be started,
// HelperUnavailable is thrown instead. An exception from `body` is
// rethrown here.
// `body` must not depend on the calling thread's identity or thread-local
// state set outside it (a lock it must release, a scope opened around it).
template <class F>
auto with_stack_room(std::size_t room, F&& body) -> std::invoke_result_t<F> {
  return detail::with_room_on(nullptr, room, std::forward<F>(body));
}

// A helper thread held for a series of jobs, such as the pulls of one
// stream: taken at the first job that needs one and kept between the jobs,
// so a series of n jobs starts one thread, not n, whatever stack they ask
// for. It holds nothing of the jobs between them. Dropping the holder, on
// any thread, gives the helper back as a job's end does (an ordinary one
// waits among the idle helpers, a larger one ends); in a forked child the
// helper held is the parent's, which the child has not: a job there takes
// another, and dropping leaves the parent's alone.
class HeldHelper {
 public:
  HeldHelper() noexcept = default;
  ~HeldHelper() { detail::let_go_of_helper(helper_); }
  HeldHelper(const HeldHelper&) = delete;
  HeldHelper& operator=(const HeldHelper&) = delete;

  // with_stack_room(room, body) on the helper held here.
  template <class F>
  auto with_stack_room(std::size_t room, F&& body) -> std::invoke_result_t<F> {
    return detail::with_room_on(&helper_, room, std::forward<F>(body));
  }

 private:
  void* helper_ = nullptr;
};

// with_stack_room with kWorkRoom of room: the engine's work from a thread
// with a small stack.
template <class F>
auto with_stack_room(F&& body) -> std::invoke_result_t<F> {
  return with_stack_room(kWorkRoom, std::forward<F>(body));
}

}  // namespace zelk::util
