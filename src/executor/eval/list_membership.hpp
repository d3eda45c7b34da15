// Membership in a long list through a hash of the list, for `x IN list`
// tested by many rows against one list value (a parameter, a literal, a
// value a WITH carries from row to row, such as a collect() result).
//
// The answer is always the scan's (eval_in): true when some element is
// value_eq to x, else Null when some element is Null, else false. The index
// only finds the elements that could be equal to x faster: every element is
// filed under a hash that value_eq-equal values share (an Int and a Float
// under the double they are equal as, lists and maps under their elements'
// hashes, Nulls apart), and x is compared by value_eq with the elements
// filed under its own hash only. Points, which value_eq takes as equal
// within 2^-52 per coordinate, are filed under the cell of that size their
// x and y fall in, and x is compared with the points of its cell and the
// eight around it; a point with a NaN x or y (equal to every point of its
// SRID and y, or x) is compared with every point, and a NaN x or y on the
// left makes the test a scan.
//
// When an index is made: a list of fewer than kIndexedListLength elements
// is always scanned. A longer one is scanned until its scans have read
// kScannedListsBeforeIndex times its length in elements, counted on the
// list's shared node; the scan that passes that count builds the index,
// which the node keeps and every later test of the same node (on any
// thread) probes. A list seen once, or a list built anew for each row,
// never reaches the count by one row's tests and is only scanned; a list
// read by many rows pays about two scans' work for its index, once. The
// count and the index belong to the node (the list's identity), never to a
// clock: a list written in place forgets both (zelk_value.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

inline constexpr std::size_t kIndexedListLength = 16;
inline constexpr std::size_t kScannedListsBeforeIndex = 2;

class MembershipIndex {
 public:
  // The index of `list` (at least one element); null when the list is too
  // long to number its elements in 32 bits.
  static std::unique_ptr<MembershipIndex> build(const ZelkValue::List& list);

  // eval_in of `left` (not Null) and `list`, the list the index was built
  // from.
  ZelkValue probe(const ZelkValue& left, const ZelkValue::List& list) const;

  // How many distinct hashes the index files (tests).
  std::size_t distinct_hashes() const noexcept { return used_; }

 private:
  struct Bucket {
    std::uint64_t hash = 0;
    std::uint32_t begin = 0;
    std::uint32_t count = 0;  // 0: an empty bucket
  };

  const Bucket* find(std::uint64_t hash) const noexcept;
  bool any_equal(std::uint64_t hash, const ZelkValue& left, const ZelkValue::List& list) const;
  bool point_member(const ZelkValue& left, const ZelkValue::List& list) const;

  std::vector<Bucket> buckets_;        // open addressing, a power of two long
  std::vector<std::uint32_t> members_;  // element positions, grouped by hash
  std::vector<std::uint32_t> loose_;    // points with a NaN x or y
  std::size_t used_ = 0;
  bool holds_null_ = false;
};

// The built index of the list value `right`'s node, or null when there is
// none (yet): the caller then scans.
const MembershipIndex* membership_index(const ZelkValue& right) noexcept;
// Counts a scan that read `read` elements of the list value `right` (a List
// of at least kIndexedListLength elements) towards its index, and builds
// the index when the count passes (see above).
void count_membership_scan(const ZelkValue& right, std::size_t read);

// Whether the list value's node holds a built index (tests).
bool has_membership_index(const ZelkValue& list) noexcept;

// The hash under which the index files a value (not a top-level point):
// equal under value_eq gives equal hashes. Bounded work whatever the value's
// size or depth (tests compare it across values).
std::uint64_t membership_hash(const ZelkValue& value) noexcept;

}  // namespace zelk::executor
