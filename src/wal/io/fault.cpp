/*
 * Keeps one process-wide injector pointer, stored with release and loaded with acquire, so a
 * thread that sees an injector also sees its completed setup.
 */
#include "wal/io/fault.hpp"

#include <atomic>

namespace zelk::wal::io {

namespace {
std::atomic<FaultInjector*> g_injector{nullptr};
}  // namespace

void set_fault_injector(FaultInjector* injector) noexcept {
  g_injector.store(injector, std::memory_order_release);
}

Fault check_fault(Op op, std::string_view path, std::size_t bytes) {
  FaultInjector* injector = g_injector.load(std::memory_order_acquire);
  if (injector == nullptr) return {};
  return injector->before(op, path, bytes);
}

}  // namespace zelk::wal::io
