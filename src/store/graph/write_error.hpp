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
    // A write whose event is longer than the graph's recorder can keep (a
    // durable database's log holds records of a bounded length); the
    // recorder's text, "log record of {n} bytes for this write exceeds the
    // largest record the log can hold ({max} bytes)".
    EventTooLarge,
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

  // Whether the refusal is of the values the write carries (too deep or too
  // large to keep), which the caller reports as it stands.
  bool refuses_values() const noexcept { return kind == Kind::ValueTooDeep || kind == Kind::EventTooLarge; }

  friend bool operator==(const GraphWriteError&, const GraphWriteError&) = default;
};

}  // namespace zelk::store
