// The builtin dispatch frame: how a call of a namespaced builtin reaches the
// function that computes it.
//
// The analyzer resolves every written name or alias to a catalogue record
// whose canonical name is `namespace.function` (lower snake case) and checks
// the argument count. At run time eval_function (executor/eval/functions.hpp)
// evaluates all arguments, splits the canonical name at its first '.',
// picks the dispatcher of the namespace word and calls it with the function
// word and the arguments. An unknown namespace, a dispatcher answering "not
// handled" (std::nullopt) and an aggregate all give Null without an error.
//
// HOW A NAMESPACE PLUGS IN
//   * Each namespace has one dispatcher, declared below, defined in the file
//     src/executor/eval/builtins/<file>.cpp named after its C++ namespace
//     (list.cpp, map_ns.cpp, string_ns.cpp, temporal.cpp, ...). The table of
//     namespace words in functions.cpp already points at every dispatcher, so
//     a namespace needs no registration: fill in its dispatch function (and
//     add further .cpp files under builtins/ for its helpers as needed;
//     sources are globbed, no CMake edit).
//   * All dispatchers share one signature, Dispatcher: the function word
//     (the part after the dot), the evaluated arguments (borrowed, in call
//     order) and the store's read interface. Namespaces that never read the
//     graph leave the store parameter unnamed.
//   * Answer std::nullopt for a word the namespace does not know; otherwise
//     a value, Null included. Match words exactly and case-sensitively.
//
// CONVENTIONS EVERY FUNCTION FOLLOWS
//   * Read argument i only through arg(args, i): a missing argument is null
//     and is treated like an argument of the wrong kind.
//   * A wrong kind (Null included) gives a present Null, no error, unless the
//     function gives Null a meaning of its own.
//   * A failure with acceptable kinds (overflow, bad coordinates, ...) is
//     raised: `return raise("message");` stores the message in the
//     evaluation error slot (the last message of an expression wins) and
//     yields Null. A checked integer overflow is raised with
//     arithmetic_overflow("list.sum") (executor/eval/binops.hpp), giving
//     "list.sum overflowed".
//   * A result or working memory that cannot be allocated is no error of the
//     call: the std::bad_alloc goes on up to the statement's road, which
//     refuses the statement as it refuses every shortage (ZELK_IO
//     "statement ran out of memory"), whichever builtin ran out. So no
//     dispatcher catches it; a std::length_error (a size past what a
//     container can ever hold) is turned into one by eval_function. What a
//     builtin refuses for its size before allocating (a list past 2^24
//     elements, a text past kMaxResultBytes) is its own error, raised.
//   * Equality between values is value_eq (executor/eval/compare.hpp).
//   * Never change the arguments; results are fresh values (copies of
//     argument elements where needed).
//   * Dispatchers keep no state between calls and run on any evaluating
//     thread (worker threads included); the store is only read.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor::builtins {

// The evaluated arguments of one call, borrowed for its duration: either an
// array of values, or an array of pointers to values, so that a variable's
// or a parameter's value is lent in place instead of copied. Read like a
// span: size(), [i], range-for.
class Args {
 public:
  class iterator {
   public:
    using value_type = ZelkValue;
    using difference_type = std::ptrdiff_t;
    using reference = const ZelkValue&;
    iterator() noexcept = default;
    iterator(const Args* args, std::size_t i) noexcept : args_(args), i_(i) {}
    reference operator*() const noexcept { return (*args_)[i_]; }
    const ZelkValue* operator->() const noexcept { return &(*args_)[i_]; }
    iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const Args* args_ = nullptr;
    std::size_t i_ = 0;
  };

  Args() noexcept = default;
  Args(std::span<const ZelkValue> values) noexcept : values_(values.data()), size_(values.size()) {}
  Args(const std::vector<ZelkValue>& values) noexcept
      : values_(values.data()), size_(values.size()) {}
  Args(const ZelkValue* values, std::size_t n) noexcept : values_(values), size_(n) {}
  // Arguments held elsewhere: lent[i] points at argument i.
  static Args lent(const ZelkValue* const* lent, std::size_t n) noexcept {
    Args out;
    out.lent_ = lent;
    out.size_ = n;
    return out;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const ZelkValue& operator[](std::size_t i) const noexcept {
    return lent_ != nullptr ? *lent_[i] : values_[i];
  }
  iterator begin() const noexcept { return iterator(this, 0); }
  iterator end() const noexcept { return iterator(this, size_); }

 private:
  const ZelkValue* values_ = nullptr;
  const ZelkValue* const* lent_ = nullptr;
  std::size_t size_ = 0;
};
using Graph = store::InMemoryGraph;
using DispatchResult = std::optional<ZelkValue>;

// One namespace's dispatcher: (function word, arguments, store) -> the
// result, or std::nullopt when the namespace has no function of that word.
using Dispatcher = DispatchResult (*)(std::string_view name, Args args, const Graph& store);

// Argument i, or null when fewer arguments were given.
inline const ZelkValue* arg(Args args, std::size_t i) noexcept {
  return i < args.size() ? &args[i] : nullptr;
}

// Records `message` as the evaluation error and yields Null.
ZelkValue raise(std::string message);

// The dispatchers, one per namespace word (21), in the catalogue's
// namespace order of the dispatch table.
namespace list {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace string_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace math_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace map_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace temporal {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace number {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace bytes_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace value {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace bits_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace edge {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace node {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace path {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace vector_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace text {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace index_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace uuid_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace json_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace geo {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace cast_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace crypto {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}
namespace type_ns {
DispatchResult dispatch(std::string_view name, Args args, const Graph& store);
}

// The dispatcher of a namespace word ("list", "string", ...), or null for a
// word that names no namespace. Exact and case-sensitive.
Dispatcher find_dispatcher(std::string_view namespace_word) noexcept;

}  // namespace zelk::executor::builtins
