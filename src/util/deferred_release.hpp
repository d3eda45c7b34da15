// Freeing large values off the thread that used them.
//
// A bulk statement's parameters (a hundred thousand converted rows) take
// milliseconds to free. The statement's caller has its answer by then:
// handing the free to a thread of its own lets the caller go on while the
// memory is given back. Frees run in the order they were handed over, one
// at a time; whoever needs the memory back before it goes on (the next
// bulk conversion, a trim of the heap) waits for the one running and runs
// those not begun itself, so no more memory is held at once than when the
// caller freed it itself.
#pragma once

#include <cstddef>
#include <functional>

namespace zelk::util {

// Runs `release` on the releasing thread, after every release handed over
// before it. When no thread can take it (none could be started, or in a
// forked child, which has none), it runs here and now.
void release_later(std::move_only_function<void() noexcept> release) noexcept;

// Waits until every release handed over so far has run: one running is
// waited for, those not begun run here (in a forked child, which has no
// releasing thread, every one the parent's thread had not begun).
void wait_released() noexcept;

// Releases handed over and not yet finished (tests and benchmarks).
std::size_t releases_pending() noexcept;

}  // namespace zelk::util
