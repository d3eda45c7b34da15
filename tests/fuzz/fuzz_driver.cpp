// A plain fuzz driver for any LLVMFuzzerTestOneInput entry, for compilers
// without libFuzzer. It feeds the entry, for a fixed time, inputs made from
// random property values in the store codec's form (alone, and as the
// (key byte, value) sequences the record-view entry reads), random bytes,
// and mutations of all of these: flipped and overwritten bytes, hostile
// 8-byte counts and lengths, cuts, insertions and splices.
//
//   fuzz_driver [--seconds S] [--seed N]   fuzz for S seconds (default 3)
//   fuzz_driver FILE...                    run the entry on each file
//
// An entry reports a finding by aborting; the driver then writes the input
// to fuzz-finding.bin in the working directory and prints it in hex.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/codec.hpp"
#include "store/random_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, for the abort handler.
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

void on_abort(int) {
  int fd = ::open("fuzz-finding.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, g_data, g_size);
    (void)ignored;
    ::close(fd);
  }
  static const char kHex[] = "0123456789abcdef";
  const char head[] = "fuzz_driver: finding written to fuzz-finding.bin:\n";
  ssize_t ignored = ::write(2, head, sizeof head - 1);
  for (std::size_t i = 0; i < g_size && i < 4096; ++i) {
    char two[2] = {kHex[g_data[i] >> 4], kHex[g_data[i] & 15]};
    ignored = ::write(2, two, 2);
  }
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void run(const Bytes& input) {
  g_data = input.data();
  g_size = input.size();
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : gen_(seed) {}

  Bytes next() {
    Bytes b;
    switch (gen_.below(10)) {
      case 0: b = random_bytes(); break;
      case 1:
      case 2: b = one_value(); break;
      case 3:
      case 4: b = script(); break;
      default: b = mutate(gen_.below(2) ? one_value() : script()); break;
    }
    return b;
  }

 private:
  Bytes random_bytes() {
    Bytes b(gen_.below(64));
    for (auto& c : b) c = static_cast<std::uint8_t>(gen_.rng()());
    return b;
  }

  Bytes one_value() {
    Bytes b;
    (void)zelk::store::write_property_value(b, gen_.any(static_cast<int>(gen_.below(4))));
    return b;
  }

  // The record-view entry's form: a count byte, then (key byte, value)*.
  Bytes script() {
    Bytes b{static_cast<std::uint8_t>(gen_.rng()())};
    std::size_t n = gen_.below(12);
    for (std::size_t i = 0; i < n; ++i) {
      b.push_back(static_cast<std::uint8_t>(gen_.rng()()));
      PropertyValueChoice choice = static_cast<PropertyValueChoice>(gen_.below(3));
      zelk::store::PropertyValue v =
          choice == kNullValue ? zelk::store::PropertyValue()
          : choice == kScalar  ? gen_.of_kind(static_cast<zelk::store::PropertyValue::Kind>(
                                                 gen_.below(5)),
                                             0)
                               : gen_.any(2);
      (void)zelk::store::write_property_value(b, v);
    }
    return b;
  }

  Bytes mutate(Bytes b) {
    std::size_t rounds = 1 + gen_.below(4);
    for (std::size_t r = 0; r < rounds; ++r) {
      std::size_t at = b.empty() ? 0 : gen_.below(b.size());
      switch (gen_.below(7)) {
        case 0:
          if (!b.empty()) b[at] ^= static_cast<std::uint8_t>(1u << gen_.below(8));
          break;
        case 1:
          if (!b.empty()) b[at] = static_cast<std::uint8_t>(gen_.rng()());
          break;
        case 2: {  // a hostile or off-by-one 8-byte count or length
          static const std::uint64_t kCounts[] = {0, 1, 2, 0x7F, 0xFFFFFFFFull,
                                                  0x7FFFFFFFFFFFFFFFull, ~0ull, 1ull << 40};
          std::uint64_t v = kCounts[gen_.below(std::size(kCounts))];
          if (b.size() >= 8) {
            std::size_t p = gen_.below(b.size() - 7);
            std::memcpy(b.data() + p, &v, 8);
          }
          break;
        }
        case 3: b.resize(at); break;
        case 4: {
          Bytes extra = random_bytes();
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
          break;
        }
        case 5: {  // repeat a stretch
          if (b.empty()) break;
          std::size_t len = 1 + gen_.below(b.size() - at);
          Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(at + len));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(gen_.below(b.size() + 1)),
                   piece.begin(), piece.end());
          break;
        }
        default: {  // splice with a fresh value
          Bytes other = one_value();
          b.resize(at);
          b.insert(b.end(), other.begin(), other.end());
          break;
        }
      }
    }
    return b;
  }

  enum PropertyValueChoice { kNullValue, kScalar, kAny };
  zelk::store::testing::RandomValues gen_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, on_abort);
  double seconds = 3;
  std::uint64_t seed = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.push_back(arg);
    }
  }
  if (!files.empty()) {
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      run(b);
    }
    std::printf("fuzz_driver: %zu files run, no finding\n", files.size());
    return 0;
  }
  Inputs inputs(seed);
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (runs % 64 != 0 || std::chrono::steady_clock::now() < deadline) {
    run(inputs.next());
    ++runs;
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz_driver: %llu inputs in %.1f s (seed %llu), no finding\n",
              static_cast<unsigned long long>(runs), took, static_cast<unsigned long long>(seed));
  return 0;
}
