/*
 * Names snapshot files by the log position they cover, reads such names back, and picks the file
 * to load at open. parse_snapshot_file_name is the one filter for snapshot names: the listing, the
 * sweep of temporary files and the check of what CURRENT holds go through it, so a stray file is
 * passed over. choose_snapshot tries CURRENT first and falls back to scanning the directory;
 * nothing is cached, so each call reads the disk anew.
 */
#include "wal/checkpoint/snapshot_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "util/io_error.hpp"

namespace zelk::wal {

std::string snapshot_file_name(Lsn lsn) {
  char buf[64];
  // The largest 64-bit value has 20 digits, so names have one length and sorting them as text also
  // sorts them by position. The result is 9 + 20 + 6 = 35 characters.
  std::snprintf(buf, sizeof buf, "snapshot-%020llu.lsnap",
                static_cast<unsigned long long>(lsn.value()));
  return buf;
}

std::optional<Lsn> parse_snapshot_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "snapshot-";
  constexpr std::string_view kSuffix = ".lsnap";
  // 15 characters or fewer leave no room for a digit; turning them away here also keeps `digits`
  // non-empty for front() below.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // A number past 64 bits is refused, not wrapped: for 18446744073709551616 the product reaches
    // 18446744073709551610 and adding the last 6 overflows.
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return Lsn(v);
}

std::filesystem::path snapshot_tmp_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".tmp";
  return out;
}

std::expected<std::vector<std::pair<Lsn, std::filesystem::path>>, util::AnyError> snapshot_files(
    const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return std::unexpected(
        util::AnyError::from(util::IoError::from_errno(errno)).context("read " + dir.string()));
  }
  std::vector<std::pair<Lsn, std::filesystem::path>> out;
  for (;;) {
    // readdir answers null both at the end and on an error, and only a changed errno tells them
    // apart, so it is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(util::AnyError::from(util::IoError::from_errno(err)));
      return out;
    }
    if (auto lsn = parse_snapshot_file_name(entry->d_name)) out.emplace_back(*lsn, dir / entry->d_name);
  }
}

// Must not run beside a checkpoint, whose unfinished file it would take for a leftover. Paths are
// gathered first and unlinked after the directory is closed, so the listing does not change while
// it is read.
void sweep_checkpoint_leftovers(const std::filesystem::path& dir) {
  constexpr std::string_view kTmp = ".tmp";
  std::vector<std::filesystem::path> doomed;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(kTmp)) continue;
    const std::string_view final_name = name.substr(0, name.size() - kTmp.size());
    if (final_name == kCurrentFileName || parse_snapshot_file_name(final_name)) {
      doomed.push_back(dir / name);
    }
  }
  ::closedir(d);
  for (const auto& path : doomed) ::unlink(path.c_str());
}

std::expected<std::optional<std::string>, util::AnyError> read_current_file(
    const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kCurrentFileName;
  auto failure = [&](int err) {
    return std::unexpected(
        util::AnyError::from(util::IoError::from_errno(err)).context("read " + path.string()));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failure(errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<std::filesystem::path>, util::AnyError> choose_snapshot(
    const std::filesystem::path& dir) {
  auto current = read_current_file(dir);
  // A CURRENT that cannot be read ends the choice here; a missing one, or one naming an absent
  // file, leads to the scan below.
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    const std::string& text = **current;
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    // Only a snapshot file name counts: CURRENT never points elsewhere.
    if (first != std::string::npos &&
        parse_snapshot_file_name(std::string_view(text).substr(first, last - first + 1))) {
      const std::filesystem::path named = dir / text.substr(first, last - first + 1);
      std::error_code ec;
      if (std::filesystem::is_regular_file(named, ec)) return std::optional(named);
    }
  }
  auto files = snapshot_files(dir);
  if (!files) return std::unexpected(std::move(files.error()));
  if (files->empty()) return std::optional<std::filesystem::path>();
  // Compared as numbers, since names without full padding are accepted too: snapshot-10.lsnap
  // beats snapshot-9.lsnap, though it sorts first as text.
  auto newest = std::max_element(files->begin(), files->end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
  return std::optional(newest->second);
}

}  // namespace zelk::wal
