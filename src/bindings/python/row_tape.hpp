// The maps of a long parameter list's rows, built by builder threads while
// the calling thread reads the next rows off Python.
//
// The calling thread holds the interpreter lock and does only what needs
// Python: it walks each row dict, reads its scalars (an int's value, a
// float, a str's UTF-8 bytes by pointer and length) onto a tape, in the
// order the row's map keeps its keys, and hands each full tape to a builder.
// The builder makes the row's map in its slot of the list: entries, key
// texts and string values, from the tape alone. Builders never touch a
// Python object nor call the interpreter; the UTF-8 bytes they copy belong
// to str objects that the rows hold, and nothing may run Python code (which
// could drop them) until every tape handed over is built: whoever is about
// to call code that may, waits first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "executor/value/zelk_value.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::bindings::python {

// Copies the first and the last sizeof(Word) bytes of n (Word <= n <= 2 *
// Word): two overlapping moves cover the whole text.
template <class Word>
inline void copy_ends(char* dst, const char* src, std::size_t n) noexcept {
  Word head = 0;
  Word tail = 0;
  std::memcpy(&head, src, sizeof(Word));
  std::memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
  std::memcpy(dst, &head, sizeof(Word));
  std::memcpy(dst + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n <= 16 bytes by at most two overlapping moves of one width: the
// short texts of a row (keys, names) without a library call each.
inline void copy_short(char* dst, const char* src, std::size_t n) noexcept {
  if (n >= 8) {
    copy_ends<std::uint64_t>(dst, src, n);
  } else if (n >= 4) {
    copy_ends<std::uint32_t>(dst, src, n);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Sets the empty string `out` to `text`. A text that fits the string's own
// buffer is copied inline; a longer one as std::string copies it.
inline void set_text(std::string& out, std::string_view text) {
  if (text.size() <= 15 && text.size() <= out.capacity()) {
    out.resize_and_overwrite(text.size(), [&](char* p, std::size_t n) noexcept {
      copy_short(p, text.data(), n);
      return n;
    });
  } else {
    out.assign(text);
  }
}

// One scalar of a row as read off Python: its kind (numbered as the value's
// own kinds: null, bool, int, float, string) and its payload; a string's
// bytes stay where the str object keeps them.
struct TapeScalar {
  enum Kind : std::uint8_t { Null = 0, Bool = 1, Int = 2, Float = 3, String = 4 };
  union {
    std::int64_t i;    // Int; Bool as 0 or 1
    double f;          // Float
    const char* text;  // String
  };
  std::uint64_t size_kind;  // the text's length << 3 | the kind

  Kind kind() const noexcept { return static_cast<Kind>(size_kind & 7); }
  std::string_view as_text() const noexcept { return {text, static_cast<std::size_t>(size_kind >> 3)}; }
};

inline TapeScalar tape_int(std::int64_t v) noexcept {
  TapeScalar s;
  s.i = v;
  s.size_kind = TapeScalar::Int;
  return s;
}
inline TapeScalar tape_float(double v) noexcept {
  TapeScalar s;
  s.f = v;
  s.size_kind = TapeScalar::Float;
  return s;
}
inline TapeScalar tape_bool(bool v) noexcept {
  TapeScalar s;
  s.i = v ? 1 : 0;
  s.size_kind = TapeScalar::Bool;
  return s;
}
inline TapeScalar tape_null() noexcept {
  TapeScalar s;
  s.i = 0;
  s.size_kind = TapeScalar::Null;
  return s;
}
inline TapeScalar tape_text(std::string_view v) noexcept {
  TapeScalar s;
  s.text = v.data();
  s.size_kind = static_cast<std::uint64_t>(v.size()) << 3 | TapeScalar::String;
  return s;
}

// A run of rows read off Python, each to become a map in its slot of the
// list (Null until then): the slot, the row's key texts in ascending order,
// and as many scalars on the tape, in that order. Its buffers come from the
// arena scope open on the thread that makes the tape, as the rows' maps
// do: warm pages, faulted in ahead off the reading thread.
struct RowTape {
  struct Row {
    std::size_t slot;
    const std::vector<std::string>* keys;  // outlives the building
  };

  RowTape() = default;
  ~RowTape();
  RowTape(const RowTape&) = delete;
  RowTape& operator=(const RowTape&) = delete;

  std::vector<Row, util::ArenaAllocator<Row>> rows;
  // Room for `capacity` scalars, of which the first `size` are written.
  TapeScalar* scalars = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  // Room for n more scalars, at the returned place; the caller writes them
  // all, or drops them with `size -= n`.
  TapeScalar* append(std::size_t n) {
    if (size + n > capacity) grow(size + n);
    TapeScalar* at = scalars + size;
    size += n;
    return at;
  }
  void clear() noexcept {
    rows.clear();
    size = 0;
  }
  // Gives the buffers back, so that no arena region stays held by an idle
  // tape.
  void drop_buffers() noexcept;

 private:
  void grow(std::size_t needed);
};

// Builds the maps of `tape`'s rows into their slots of `items` (their
// entries from the arena scope open on this thread, if any). Throws what
// allocation throws; rows not reached stay Null.
void build_tape_rows(const RowTape& tape, executor::ZelkValue* items);
// The same for rows [begin, end) of the tape, whose scalars start at
// scalar `at`.
void build_tape_rows(const RowTape& tape, executor::ZelkValue* items, std::size_t begin, std::size_t end,
                     std::size_t at);

// Hands tapes to builder threads and waits for them. The calling thread
// fills a tape (open, row_done) and hands it over when it holds kTapeRows
// rows; a builder takes handed-over tapes one after another with one arena
// scope (so the rows' maps fill its regions densely). Before anything that
// may run Python code, and at the end of the list, the calling thread calls
// finish(): it builds the open tape and the handed-over ones no builder
// took yet itself, and waits for those being built. Tapes are reused once
// built.
//
// A busy machine may hold a builder off for milliseconds at any point. The
// calling thread therefore never waits for a lock a builder takes: tapes live in
// slots of the process's own, and each slot's state (free, owned by a list,
// handed over, being built) is taken by compare-and-swap, by a builder or
// by the owner taking its tape back. A tape being built is built in pieces
// of kPieceRows rows, each claimed by a counter: the owner waiting for it
// claims and builds the pieces the builder has not reached, so it waits
// only for the pieces a builder is in the middle of.
class RowBuilders {
 public:
  // Rows per tape handed over: small enough that the tape stays in the
  // cache while it is read and built, and that what is left at the end
  // takes the calling thread little.
  static constexpr std::size_t kTapeRows = 1024;
  // Rows per piece of a tape being built: a piece takes a builder some
  // tens of microseconds, the longest the owner waits for one that is
  // running.
  static constexpr std::size_t kPieceRows = 128;
  static constexpr std::size_t kMaxPieces = kTapeRows / kPieceRows;
  // At most this many tapes per list; with all of them handed over, the
  // calling thread builds one not yet taken itself.
  static constexpr std::size_t kMaxTapes = 32;
  // Builder threads: a builder makes a row's map in about half the time
  // the calling thread takes to read it, so two keep up even while one is
  // held up; more would only take cores from the statement's other threads.
  static constexpr std::size_t kMaxBuilders = 2;

  // Starts the builder threads where they are not running yet. Called
  // before a long list is read, ahead of the page faults its reading brings
  // (its vector's and the arena's, faulted in ahead by another thread): a
  // thread's creation maps its stack, which waits until no fault is in
  // flight in the process, and new faults wait behind it.
  static void start() noexcept;

  // Builds into `items`, whose slots must stay in place until finish().
  explicit RowBuilders(executor::ZelkValue* items) noexcept;
  // Takes back the tapes no builder took and waits for the others; their
  // rows are left as they are (the conversion has failed, or is being
  // unwound), an error of theirs is dropped.
  ~RowBuilders();
  RowBuilders(const RowBuilders&) = delete;
  RowBuilders& operator=(const RowBuilders&) = delete;

  // The tape being filled.
  RowTape& open() {
    if (open_ == nullptr) open_ = take();
    return *open_;
  }
  // Hands the open tape over once it holds kTapeRows rows.
  void row_done() {
    if (open_->rows.size() >= kTapeRows) hand_over();
  }
  // Builds every row read so far into its slot: the open tape and those
  // handed over and not taken here, the others by their builders, waited
  // for. Throws std::bad_alloc when a build ran out of memory.
  void finish();

  // Who builds the pieces of a tape a builder has taken (tests): anyone
  // first (the default); the owner every piece (a builder that takes a
  // tape waits until the owner has claimed them all, and the owner lets
  // builders take every tape it hands over rather than take one back);
  // the builder every piece (the owner claims none).
  enum class PieceOrder { kAny, kOwnerBuilds, kBuilderBuilds };
  static void set_piece_order_for_tests(PieceOrder order) noexcept;

 private:
  void hand_over();
  // A tape of this list's neither handed over nor being built: one built
  // already, a slot newly taken while fewer than kMaxTapes are, else one
  // taken back and built here, else the first one a builder finishes.
  // Without any slot to be had, the list's own tape, built where it is
  // handed over.
  RowTape* take();
  // Takes back the tape of `slot` if no builder took it; true when taken.
  static bool take_back(std::size_t slot) noexcept;
  // Waits until the tape of `slot` is no longer being built, building the
  // pieces no builder claimed yet here first (into items_), or, with
  // `build` false, claiming them with their rows left as they are; false
  // when a build ran out of memory.
  bool wait_built(std::size_t slot, bool build = true) noexcept;
  // Builds `tape` here; false when allocation failed.
  bool build_here(RowTape& tape) noexcept;
  // A builder thread's work, for the process's lifetime.
  static void builder_loop() noexcept;

  executor::ZelkValue* items_;
  // The process's slots this list owns, in the order taken.
  std::size_t slots_[kMaxTapes] = {};
  std::size_t owned_ = 0;
  RowTape* open_ = nullptr;
  std::size_t open_slot_ = 0;  // the slot of open_, unless it is own_
  RowTape own_;                // the tape of a list that got no slot
  bool failed_ = false;        // a build here ran out of memory
};

}  // namespace zelk::bindings::python
