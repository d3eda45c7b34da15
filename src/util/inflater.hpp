// Stepwise deflate decoding over zlib's streaming inflate: the output is
// produced in pieces of the caller's size, so a reader decides after each
// piece whether what came so far still makes sense, and never holds more
// of a stream than it has looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace zelk::util {

class Inflater {
 public:
  enum class Framing {
    Raw,   // a bare deflate stream (RFC 1951); the caller reads any wrapper
    Gzip,  // one gzip member (RFC 1952): zlib checks its header, CRC-32 and length
  };
  enum class Status {
    Ok,        // `produced` bytes were written; the stream goes on
    End,       // the stream ended after `produced` bytes
    Corrupt,   // the data is not a valid stream (or, for Gzip, its trailer does not match)
    Truncated, // the input ended before the stream did
    NoMemory,  // the decoder's state could not be allocated
  };
  struct Step {
    Status status = Status::Ok;
    std::size_t produced = 0;
  };

  // `input` must outlive the inflater.
  Inflater(std::span<const std::uint8_t> input, Framing framing) noexcept;
  // Input that arrives in pieces: `refill` is called once the decoder has
  // taken all it was given and answers the next piece (valid until the
  // next call), empty at the end of the input.
  using Refill = std::function<std::span<const std::uint8_t>()>;
  Inflater(Refill refill, Framing framing) noexcept;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Up to out.size() more bytes of output. After End, Corrupt, Truncated or
  // NoMemory every further call answers the same status with nothing
  // produced.
  Step inflate(std::span<std::uint8_t> out) noexcept;

  // Input bytes the decoder has consumed (after End: the whole stream,
  // trailer included for Gzip).
  std::uint64_t consumed() const noexcept;
  // Input bytes handed to the inflater so far (all of a whole input).
  std::uint64_t received() const noexcept { return before_ + input_.size(); }
  // The input received and not yet consumed.
  std::uint64_t unconsumed() const noexcept { return received() - consumed(); }
  // Output produced so far.
  std::uint64_t total_out() const noexcept { return total_out_; }

  // The most output a deflate stream can still produce from `input_bytes`
  // bytes: a 258-byte match per two bits at best, so 1032 per byte.
  static constexpr std::uint64_t kMaxRatio = 1032;

 private:
  struct State;
  void start(Framing framing) noexcept;
  std::span<const std::uint8_t> input_;  // the current piece
  std::uint64_t before_ = 0;             // input in the pieces before it
  Refill refill_;
  std::unique_ptr<State> state_;
  Status final_ = Status::Ok;
  std::uint64_t total_out_ = 0;
};

}  // namespace zelk::util
