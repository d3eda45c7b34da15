// Shared helpers of the log tests: a temporary directory, whole-file reads
// and writes, random mutation events of every kind, and a few graphs built
// through the store's mutators.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/mutation.hpp"
#include "store/random_values.hpp"
#include "store/schema_codec.hpp"
#include "store/schema_records.hpp"
#include "wal/codec/encode.hpp"

namespace zelk::wal::testing {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Owns one freshly made directory for its lifetime: the constructor creates it and the destructor
// deletes it with everything inside, so paths obtained from it must not be used after the object
// is gone.
class TempDir {
 public:
  // `in_memory`: on a memory file system when there is one, for tests that
  // force files by the thousand (a process crash keeps the page cache, so
  // what they check does not depend on the disk).
  explicit TempDir(bool in_memory = false) {
    std::error_code ec;
    // With the error-code overload a missing /dev/shm yields false instead of an exception, and
    // the choice falls back to the system's temporary directory.
    const fs::path base = in_memory && fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                                       : fs::temp_directory_path();
    std::string pattern = (base / "zelk-wal-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; the pointer
    // it returns refers to that buffer, and path_ takes its own copy before pattern dies.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // Errors go into ec because an exception leaving a destructor would terminate the test
    // process.
    fs::remove_all(path_, ec);
  }
  // A copy would have the same directory removed by two destructors, the first while the other
  // object still uses it. Declaring these also leaves the class without move operations.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty result, just as an empty file does.
inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only the low eight bits of each int are kept, so 255 and -1 both append 0xFF.
inline Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Least significant byte first, at a fixed width of eight: 0x0102 appends 02 01 and then six zero
// bytes.
inline void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The byte length as a u64, then the raw characters without a terminator: "ab" takes ten bytes,
// 02, seven zeros, 61 62.
inline void put_text(Bytes& out, std::string_view s) {
  put_u64(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// The encoding of one event.
inline Bytes event_bytes(const store::MutationEvent& event) {
  Bytes out;
  if (!codec::write_event(out, event)) throw std::runtime_error("event does not encode");
  return out;
}

// The encoding of each event: compares events whose values may not equal
// themselves (NaN).
inline std::vector<Bytes> events_bytes(const std::vector<store::MutationEvent>& events) {
  std::vector<Bytes> out;
  for (const auto& e : events) out.push_back(event_bytes(e));
  return out;
}

// Random events of every kind, with every kind of value in their
// properties.
class RandomEvents {
 public:
  explicit RandomEvents(std::uint64_t seed) : values_(seed), schema_(values_) {}

  store::testing::RandomValues& values() { return values_; }

  store::PropertyMap properties() {
    store::PropertyMap map;
    std::size_t n = values_.below(5);
    for (std::size_t i = 0; i < n; ++i) map.insert(store::intern(values_.text(6)), values_.any(3));
    return map;
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out(values_.below(4));
    for (auto& s : out) s = values_.text(6);
    return out;
  }

  // About one id in four is a raw generator output; the rest stay below 1000, so separate events
  // often name the same id.
  std::uint64_t id() {
    return values_.below(4) == 0 ? values_.rng()() : values_.below(1000);
  }

  // The braced initializers evaluate left to right, which fixes the order of the random draws
  // within them; reordering the fields or draws changes what a given seed produces.
  store::MutationEvent of_kind(store::MutationEvent::Kind kind) {
    using E = store::MutationEvent;
    switch (kind) {
      case E::Kind::CreateNode: return E::CreateNode{id(), labels(), properties()};
      case E::Kind::CreateRelationship:
        return E::CreateRelationship{id(), id(), id(), values_.text(6), properties()};
      case E::Kind::SetNodeProperty:
        return E::SetNodeProperty{id(), store::intern(values_.text(6)), values_.any(3)};
      case E::Kind::RemoveNodeProperty:
        return E::RemoveNodeProperty{id(), store::intern(values_.text(6))};
      case E::Kind::AddNodeLabel: return E::AddNodeLabel{id(), values_.text(6)};
      case E::Kind::RemoveNodeLabel: return E::RemoveNodeLabel{id(), values_.text(6)};
      case E::Kind::SetRelationshipProperty:
        return E::SetRelationshipProperty{id(), store::intern(values_.text(6)), values_.any(3)};
      case E::Kind::RemoveRelationshipProperty:
        return E::RemoveRelationshipProperty{id(), store::intern(values_.text(6))};
      case E::Kind::DeleteRelationship: return E::DeleteRelationship{id()};
      case E::Kind::DeleteNode: return E::DeleteNode{id()};
      case E::Kind::DetachDeleteNode: return E::DetachDeleteNode{id()};
      case E::Kind::Clear: return E::Clear{};
      case E::Kind::CreateIndex: return E::CreateIndex{schema_.index_request(), values_.below(2) == 1};
      case E::Kind::DropIndex: return E::DropIndex{values_.text(6), values_.below(2) == 1};
      case E::Kind::CreateConstraint:
        return E::CreateConstraint{schema_.constraint_request(), values_.below(2) == 1};
      case E::Kind::DropConstraint: return E::DropConstraint{values_.text(6), values_.below(2) == 1};
    }
    // Reached only when kind holds a value that matches none of the cases.
    return E::Clear{};
  }

  store::MutationEvent any() {
    // The bound equals the number of cases in of_kind and relies on the enumerators running from 0
    // to 15; a new kind needs both a case there and a higher bound here.
    return of_kind(static_cast<store::MutationEvent::Kind>(values_.below(16)));
  }

 private:
  store::testing::RandomValues values_;
  // Must stay declared after values_, since members are initialized in declaration order and this
  // one is constructed from values_.
  store::testing::SchemaRecords<store::testing::RandomValues> schema_;
};

}  // namespace zelk::wal::testing
