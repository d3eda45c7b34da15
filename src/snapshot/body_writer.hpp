// The columnar body (columnar.hpp, version 5) written straight from the
// records, column after column, into a sink in pieces: each column is one
// pass over the records read in place, so nothing but the name
// dictionaries and one piece of output is held beside them. The bytes are
// those ColumnarSnapshot::from_payload and encode_binary produce.
#pragma once

#include <cstdint>

#include "snapshot/errors.hpp"
#include "snapshot/stream.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {
class InMemoryGraph;
}

namespace zelk::snapshot {

struct BodyCounts {
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
};

// The body of a graph version nobody changes meanwhile.
CodecResult<BodyCounts> write_graph_body(const store::InMemoryGraph& graph, ByteSink& sink);
// The body of a payload.
CodecResult<BodyCounts> write_payload_body(const store::SnapshotPayload& payload, ByteSink& sink);

}  // namespace zelk::snapshot
