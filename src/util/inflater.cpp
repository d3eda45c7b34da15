// zlib's inflate behind a small stepwise interface. zlib takes 32-bit
// counts, so input and output are fed to it in pieces of at most 1 GiB.
#include "util/inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace zelk::util {

namespace {
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
}

struct Inflater::State {
  z_stream z{};
  bool ready = false;
  std::uint64_t fed = 0;  // input of the current piece handed to zlib so far
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

Inflater::Inflater(std::span<const std::uint8_t> input, Framing framing) noexcept : input_(input) {
  start(framing);
}

Inflater::Inflater(Refill refill, Framing framing) noexcept : refill_(std::move(refill)) {
  start(framing);
}

void Inflater::start(Framing framing) noexcept {
  state_.reset(new (std::nothrow) State);
  if (!state_) {
    final_ = Status::NoMemory;
    return;
  }
  // -15: raw deflate with a 32 KiB window; 15 + 16: a gzip member only.
  const int bits = framing == Framing::Raw ? -15 : 15 + 16;
  if (inflateInit2(&state_->z, bits) != Z_OK) {
    final_ = Status::NoMemory;
    return;
  }
  state_->ready = true;
}

Inflater::~Inflater() = default;

std::uint64_t Inflater::consumed() const noexcept {
  if (!state_ || !state_->ready) return 0;
  return before_ + state_->fed - state_->z.avail_in;
}

Inflater::Step Inflater::inflate(std::span<std::uint8_t> out) noexcept {
  Step step;
  if (final_ != Status::Ok) {
    step.status = final_;
    return step;
  }
  z_stream& z = state_->z;
  while (step.produced < out.size()) {
    if (z.avail_in == 0 && state_->fed == input_.size() && refill_) {
      before_ += input_.size();
      input_ = refill_();
      state_->fed = 0;
    }
    if (z.avail_in == 0 && state_->fed < input_.size()) {
      const std::size_t piece = std::min<std::uint64_t>(input_.size() - state_->fed, kMaxPiece);
      z.next_in = const_cast<Bytef*>(input_.data() + state_->fed);
      z.avail_in = static_cast<uInt>(piece);
      state_->fed += piece;
    }
    const std::size_t room = std::min(out.size() - step.produced, kMaxPiece);
    z.next_out = out.data() + step.produced;
    z.avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    step.produced += made;
    total_out_ += made;
    if (rc == Z_STREAM_END) {
      final_ = step.status = Status::End;
      return step;
    }
    if (rc == Z_MEM_ERROR) {
      final_ = step.status = Status::NoMemory;
      return step;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      final_ = step.status = Status::Corrupt;
      return step;
    }
    // Z_OK or Z_BUF_ERROR: no progress is possible only when all input is
    // gone and output room remains.
    if (made == 0 && z.avail_in == 0 && state_->fed == input_.size()) {
      final_ = step.status = Status::Truncated;
      return step;
    }
  }
  return step;
}

}  // namespace zelk::util
