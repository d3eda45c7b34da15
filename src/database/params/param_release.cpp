#include "database/params/param_release.hpp"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace zelk::database {

ParamRelease::~ParamRelease() { drain(); }

bool ParamRelease::is_bulk(const executor::ValueMap& params) noexcept {
  for (const auto& [name, value] : params) {
    if (value.is_list() && value.as_list().size() >= kBulkParamItems) return true;
  }
  return false;
}

void ParamRelease::settle_locked() noexcept {
  if (!worker_.joinable()) return;
  if (worker_pid_ == ::getpid()) {
    worker_.join();
  } else {
    // Started by the parent before a fork: no such thread runs here.
    worker_.detach();
  }
}

void ParamRelease::drain() noexcept {
  const std::lock_guard lock(mutex_);
  settle_locked();
}

void ParamRelease::release(executor::ValueMap params) noexcept {
  if (!is_bulk(params)) return;  // freed here, on return
  const std::lock_guard lock(mutex_);
  settle_locked();
  try {
    worker_ = std::thread([tree = std::move(params)]() mutable {
      executor::ValueMap gone = std::move(tree);
    });
    worker_pid_ = ::getpid();
  } catch (const std::system_error&) {
    // No thread to be had: the tree is freed here (the lambda never ran, so
    // `params` still holds it, or it was moved into the failed closure and
    // freed with it).
  }
}

}  // namespace zelk::database
