// Waiting for a forked child in tests that must never hang: a child that
// has not exited within the limit is killed.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "util/fork_guard.hpp"

namespace zelk::test {

// How long a child may take before it counts as hung (it needs far less).
inline constexpr auto kChildLimit = std::chrono::seconds(20);

// The child's exit status (128 + the signal when a signal ended it), or -1
// when it hung (it is killed then).
inline int wait_child(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// How long the holder keeps the locks after the main thread is told to
// fork: long enough that a fork which did not wait for them is made while
// they are held.
inline constexpr auto kHold = std::chrono::milliseconds(200);

// Forks while another thread holds what `hooks` guard (their prepare has
// run; their parent runs kHold later); the child runs `use` and exits 0
// when it answers true. The child's outcome as wait_child gives it.
inline int fork_while_held(const util::fork_guard::Hooks& hooks, const std::function<bool()>& use) {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    hooks.prepare(hooks.object);
    held.store(true);
    std::this_thread::sleep_for(kHold);
    hooks.parent(hooks.object);
  });
  while (!held.load()) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) _exit(use() ? 0 : 2);
  holder.join();
  return pid < 0 ? -2 : wait_child(pid);
}

}  // namespace zelk::test
