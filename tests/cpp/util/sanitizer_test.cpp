// The hand-off marks for work given to another thread through
// synchronisation the thread sanitizer cannot see. Here that
// synchronisation is a relaxed flag, which orders nothing for the
// sanitizer: only the marks do, so a ThreadSanitizer build reports these
// tests if a mark is missing or misplaced (no suppression covers them: no
// library runs the threads). In every build a marked body runs as the body
// it wraps.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/sanitizer.hpp"

namespace zelk::util::sanitizer {
namespace {

// Waits for `flag` by relaxed loads: no ordering the sanitizer can see.
void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
}

TEST(PoolHandOff, WhatTasksWroteAndReadIsOrderedBeforeTheWorkIsTakenBack) {
  // The tasks' threads are joined only at the end: until then only the
  // hand-off orders their writes (and reads) before this thread's.
  std::vector<std::string> handed;
  for (int i = 0; i < 100; ++i) handed.push_back(std::to_string(i));
  std::vector<std::size_t> results(2, 0);
  std::array<std::atomic<bool>, 2> done{};
  const PoolHandOff hand_off;
  const auto body = hand_off.task([&](std::size_t part) {
    std::size_t sum = 0;
    for (std::size_t i = part; i < handed.size(); i += 2) sum += handed[i].size();
    results[part] = sum;
    return sum;
  });
  std::vector<std::thread> workers;
  for (std::size_t part = 0; part < 2; ++part) {
    workers.emplace_back([&, part] {
      EXPECT_EQ(body(part), 95u);
      done[part].store(true, std::memory_order_relaxed);
    });
  }
  for (const auto& d : done) wait_for(d);
  hand_off.taken_back();
  EXPECT_EQ(results[0] + results[1], 190u);
  handed.clear();  // freed after the tasks read it
  results.clear();
  for (auto& w : workers) w.join();
}

TEST(PoolHandOff, AThrowingBodyStillHandsItsWritesBack) {
  int written = 0;
  std::atomic<bool> done{false};
  std::thread worker;
  {
    const PoolHandOff hand_off;
    const auto body = hand_off.task([&] {
      written = 7;
      throw std::runtime_error("part failed");
    });
    worker = std::thread([&] {
      EXPECT_THROW(body(), std::runtime_error);
      done.store(true, std::memory_order_relaxed);
    });
    wait_for(done);
  }  // taken back as the hand-off ends
  EXPECT_EQ(written, 7);
  worker.join();
}

TEST(PoolHandOff, AQueuedJobTakesOverWhatWasHandedOnItsToken) {
  std::string* value = nullptr;
  std::string seen;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    wait_for(go);
    taken_over(&value);
    seen = *value;
    delete value;
    handed_over(&seen);
    done.store(true, std::memory_order_relaxed);
  });
  value = new std::string("handed over");  // after the worker started
  handed_over(&value);
  go.store(true, std::memory_order_relaxed);
  wait_for(done);
  taken_over(&seen);
  EXPECT_EQ(seen, "handed over");
  worker.join();
}

}  // namespace
}  // namespace zelk::util::sanitizer
