// BLAKE3 hashing (unkeyed, 32-byte default output) over the reference C
// implementation. Used for snapshot checksums and the crypto.blake3 builtin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelk::util {

using Blake3Digest = std::array<std::uint8_t, 32>;

// Incremental hasher: update() any number of times, then finalize().
// finalize() does not consume the state; more updates may follow.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Blake3Digest finalize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string to_hex(const Blake3Digest& digest);

}  // namespace zelk::util
