// Lsn: the log sequence number. Every record of the write-ahead log carries
// one; they rise strictly through the whole log, the first record of a new
// log getting 1. The value 0 never names a record: it stands for "no
// transaction" in a TxBegin's tx field and for "skip nothing" where a bound
// is optional.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace zelk::wal {

class Lsn {
 public:
  constexpr Lsn() noexcept = default;
  constexpr explicit Lsn(std::uint64_t value) noexcept : value_(value) {}

  constexpr std::uint64_t value() const noexcept { return value_; }

  friend constexpr bool operator==(Lsn, Lsn) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(Lsn, Lsn) noexcept = default;

  // The decimal number.
  std::string display() const { return std::to_string(value_); }
  // "Lsn(42)".
  std::string debug() const { return "Lsn(" + std::to_string(value_) + ")"; }

 private:
  std::uint64_t value_ = 0;
};

}  // namespace zelk::wal
