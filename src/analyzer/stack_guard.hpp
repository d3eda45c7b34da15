// How much stack the analysis may still use on the calling thread. The
// analysis recurses once per level of expression nesting; on a thread with a
// small stack it stops with an error before the stack runs out.
#pragma once

namespace zelk::analyzer {

// True while the calling thread has room for one more level of nesting.
bool stack_room_left() noexcept;

}  // namespace zelk::analyzer
