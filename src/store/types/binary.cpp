/*
 * Builds, joins, compares and prints byte strings held as segment lists. Appending adds each
 * segment's size to the running total, which joining uses to reserve its buffer once and
 * comparison uses to reject unequal lengths before reading a byte.
 */
#include "store/types/binary.hpp"

#include <algorithm>
#include <cstring>

namespace zelk::store {

ZelkBinary ZelkBinary::from_bytes(std::vector<std::uint8_t> bytes) {
  ZelkBinary b;
  b.append_segment(std::move(bytes));
  return b;
}

void ZelkBinary::append_segment(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Counted before the move below, which takes the contents out of `bytes`.
  len += bytes.size();
  segments.push_back(std::move(bytes));
}

std::vector<std::uint8_t> ZelkBinary::to_vec() const {
  std::vector<std::uint8_t> out;
  out.reserve(len);
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  return out;
}

bool operator==(const ZelkBinary& a, const ZelkBinary& b) noexcept {
  if (a.len != b.len) return false;
  // Walk both segment lists at once, comparing the overlapping stretches.
  std::size_t ia = 0, oa = 0, ib = 0, ob = 0;
  while (true) {
    while (ia < a.segments.size() && oa == a.segments[ia].size()) ++ia, oa = 0;
    while (ib < b.segments.size() && ob == b.segments[ib].size()) ++ib, ob = 0;
    bool a_done = ia == a.segments.size();
    bool b_done = ib == b.segments.size();
    if (a_done || b_done) return a_done && b_done;
    const auto& sa = a.segments[ia];
    const auto& sb = b.segments[ib];
    // The loops above skip used-up segments, so n is at least 1 and each round advances. For [97,
    // 98], [99] against [97], [98, 99] the rounds compare 97, 98 and 99, one byte each.
    std::size_t n = std::min(sa.size() - oa, sb.size() - ob);
    if (std::memcmp(sa.data() + oa, sb.data() + ob, n) != 0) return false;
    oa += n;
    ob += n;
  }
}

std::string ZelkBinary::debug() const {
  std::string out = "ZelkBinary { segments: [";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ", ";
    out += '[';
    for (std::size_t j = 0; j < segments[i].size(); ++j) {
      if (j > 0) out += ", ";
      out += std::to_string(segments[i][j]);
    }
    out += ']';
  }
  out += "], len: " + std::to_string(len) + " }";
  return out;
}

}  // namespace zelk::store
