// Shared pieces of the log benchmarks: a temporary directory and a mixed
// batch of mutation events.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/mutation.hpp"

namespace zelk::wal::bench {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelk-wal-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `n` events as a write workload produces them, ids starting at `first`:
// half node creations with three properties, a fifth property sets, a fifth
// relationship creations with one property, the rest label adds and
// deletions. Every event applies to the graph the earlier ones built.
inline std::vector<store::MutationEvent> mixed_events(std::size_t n, std::uint64_t first = 0) {
  using E = store::MutationEvent;
  std::vector<E> out;
  out.reserve(n);
  const store::Name name = store::intern("name");
  const store::Name age = store::intern("age");
  const store::Name score = store::intern("score");
  const store::Name since = store::intern("since");
  std::uint64_t next_node = first;
  std::uint64_t next_rel = first;
  std::vector<std::uint64_t> live;
  for (std::size_t i = 0; out.size() < n; ++i) {
    const std::size_t slot = i % 10;
    if (slot < 5 || live.size() < 4) {
      store::PropertyMap props;
      props.insert(name, store::PropertyValue("person " + std::to_string(next_node)));
      props.insert(age, store::PropertyValue(static_cast<std::int64_t>(20 + next_node % 50)));
      props.insert(score, store::PropertyValue(0.5 + static_cast<double>(next_node % 7)));
      out.push_back(E::CreateNode{next_node, {"Person"}, std::move(props)});
      live.push_back(next_node++);
    } else if (slot < 7) {
      out.push_back(E::SetNodeProperty{live[i % live.size()], age,
                                       store::PropertyValue(static_cast<std::int64_t>(i))});
    } else if (slot < 9) {
      store::PropertyMap props;
      props.insert(since, store::PropertyValue(static_cast<std::int64_t>(2000 + i % 25)));
      out.push_back(E::CreateRelationship{next_rel++, live[i % live.size()],
                                          live[(i + 1) % live.size()], "KNOWS", std::move(props)});
    } else {
      out.push_back(E::AddNodeLabel{live[i % live.size()], "Tag" + std::to_string(i % 3)});
    }
  }
  return out;
}

}  // namespace zelk::wal::bench
