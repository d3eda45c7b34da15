// Why the graph refused a create or a property write. A refused write is
// decided before anything changes: the graph is left exactly as it was, no
// event is recorded and no id is consumed.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::store {

struct GraphWriteError {
  enum class Kind : std::uint8_t {
    // A property value whose lists and maps nest deeper than the stored
    // form holds (kMaxValueNesting levels): "property `{key}`: property
    // value nesting exceeds 1000 levels".
    ValueTooDeep,
    // A relationship end that is not a live node: "source node {id} does
    // not exist" / "target node {id} does not exist".
    MissingEndNode,
    // A relationship type that is empty once trimmed: "relationship type is
    // empty".
    EmptyType,
    // The id counter is at the largest 64-bit value: "node ids are
    // exhausted" / "relationship ids are exhausted".
    IdsExhausted,
    // The record slots cannot grow to the next id; the message says why.
    NoRoom,
  };

  Kind kind;
  std::string message;

  friend bool operator==(const GraphWriteError&, const GraphWriteError&) = default;
};

}  // namespace zelk::store
