// Shared by the fuzz entries that write files: a check that aborts (a
// finding) and a scratch directory made once per process and removed at
// its exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelk::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// A directory named after `prefix`, on a memory file system where there is
// one: recovery forces the files it repairs, which on a disk would dominate
// the run.
inline const std::filesystem::path& work_dir(const char* prefix) {
  namespace fs = std::filesystem;
  // Never destroyed: the handler that removes it at exit runs after the
  // destructors of statics made before it was registered.
  static const fs::path* dir = [prefix] {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    require(::mkdtemp(pattern.data()) != nullptr);
    return new fs::path(pattern);
  }();
  static const bool registered = [] {
    return std::atexit([] {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    }) == 0;
  }();
  (void)registered;
  return *dir;
}

}  // namespace zelk::fuzz
