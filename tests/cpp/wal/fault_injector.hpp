// A scripted FaultInjector for the tests: counts the operations it sees and
// applies rules to the ones they match.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "wal/io/fault.hpp"

namespace zelk::wal::testing {

class ScriptedFaults : public io::FaultInjector {
 public:
  // Decides the fault of one operation: its kind, path, size and its number
  // among all operations seen (from 1).
  using Rule = std::function<io::Fault(io::Op op, std::string_view path, std::size_t bytes,
                                       std::size_t seen)>;

  explicit ScriptedFaults(Rule rule) : rule_(std::move(rule)) { io::set_fault_injector(this); }
  ~ScriptedFaults() override { io::set_fault_injector(nullptr); }
  ScriptedFaults(const ScriptedFaults&) = delete;
  ScriptedFaults& operator=(const ScriptedFaults&) = delete;

  io::Fault before(io::Op op, std::string_view path, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    ++seen_;
    io::Fault f = rule_(op, path, bytes, seen_);
    if (f.error != 0 || f.max_bytes < bytes) ++injected_;
    return f;
  }

  std::size_t seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
  }

 private:
  mutable std::mutex mutex_;
  Rule rule_;
  std::size_t seen_ = 0;
  std::size_t injected_ = 0;
};

}  // namespace zelk::wal::testing
