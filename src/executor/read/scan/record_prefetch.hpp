// Asking the processor to start loading a node's stored record ahead of its
// use. A scan that reads the properties of many nodes in id order calls it a
// few candidates ahead, so that the loads of records scattered over the heap
// overlap instead of waiting one after another. It reads only the node's
// slot (through the scan's own cursor over the slots, next to the slots
// the scan is reading anyway), never the record, and a prefetch cannot
// fault, so it changes nothing that can be observed.
#pragma once

#include <cstdint>
#include <type_traits>

#include "store/encoded.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

// How many candidates ahead a scan prefetches.
inline constexpr std::size_t kRecordPrefetchDistance = 8;

// Whether the node roads of the scan running on this thread read their
// fields from node columns (scan/node_column.hpp), so that loading records
// ahead would only spend memory bandwidth: 0 nothing said yet, 1 every
// road asked takes its fields from columns, 2 some road reads records. The
// sinks a scan chunk starts with (grouping, sorting) set it back to 0, and
// NodeFields::use_columns raises it.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit std::uint8_t
    t_scan_reads_columns = 0;

inline void prefetch_node_record(store::NodeBlobCursor& slots, std::uint64_t id) noexcept {
  if (t_scan_reads_columns == 1) return;
  // A Blob is one pointer to its block (a standard-layout class whose only
  // member is that pointer, so the object and the pointer share an
  // address); reading it here does not touch the block itself.
  static_assert(std::is_standard_layout_v<store::Blob> &&
                sizeof(store::Blob) == sizeof(const std::uint8_t*));
  if (const store::Blob* blob = slots.get(id)) {
    const std::uint8_t* block = *reinterpret_cast<const std::uint8_t* const*>(blob);
    __builtin_prefetch(block);
    // The record's first property bytes often share the block's first
    // cache line; a record crossing into the next one loads that too.
    __builtin_prefetch(block + 64);
  }
}

}  // namespace zelk::executor
