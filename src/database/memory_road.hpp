// One road of the facade (a statement, opening a database, saving or
// loading a snapshot) run so that running out of memory on it is reported
// as such: a std::bad_alloc thrown anywhere on the road, and any failure it
// returns that reports a failed allocation (a decoder's, the log's, the
// snapshot codec's), come back as ZelkError::out_of_memory(road). A failed
// allocation is never reported as damaged input or as a broken invariant.
// A helper thread that could not be started for the road's work (its stack
// found no memory or address space: util::HelperUnavailable) is reported
// the same way, with ZELK_IO, naming the helper: "{road} needs a helper
// thread, but no helper thread with a stack of N MiB could be started
// (...)".
//
// A value refused for what unfolding it adds by a builder that cannot
// answer an error (executor::ValueTooLarge, executor/value/value_size.hpp)
// comes back as that refusal, with its own message.
//
// The road undoes its own work on the way out, as it does for any other
// failure: a statement's private copy is dropped, a failed open throws its
// graph away, a save removes its temporary file.
#pragma once

#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "database/error.hpp"
#include "executor/value/value_size.hpp"
#include "util/any_error.hpp"
#include "util/io_error.hpp"
#include "util/stack_room.hpp"

namespace zelk::database {

// `body` answers a std::expected whose error is a ZelkError or an AnyError.
template <class F>
std::invoke_result_t<F&> run_memory_road(std::string_view road, F&& body) {
  using Out = std::invoke_result_t<F&>;
  using Error = typename Out::error_type;
  const auto ran_out = [road]() -> Error {
    if constexpr (std::is_same_v<Error, util::AnyError>) {
      return util::AnyError::from(ZelkError::out_of_memory(road));
    } else {
      return ZelkError::out_of_memory(road);
    }
  };
  try {
    Out out = body();
    if (!out && out.error().memory_failure() != nullptr) return std::unexpected(ran_out());
    return out;
  } catch (const util::HelperUnavailable& e) {
    ZelkError refused = ZelkError::from_io(util::IoError::make(
        util::IoErrorKind::OutOfMemory, std::string(road) + " needs a helper thread, but " + e.what()));
    if constexpr (std::is_same_v<Error, util::AnyError>) {
      return std::unexpected(util::AnyError::from(std::move(refused)));
    } else {
      return std::unexpected(std::move(refused));
    }
  } catch (const executor::ValueTooLarge&) {
    // A value too large to build was refused before it was built: the
    // statement's own error, with the executor's message and code.
    ZelkError refused = ZelkError::from_anyhow(util::AnyError::from(executor::value_too_large_error()));
    if constexpr (std::is_same_v<Error, util::AnyError>) {
      return std::unexpected(util::AnyError::from(std::move(refused)));
    } else {
      return std::unexpected(std::move(refused));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ran_out());
  }
}

}  // namespace zelk::database
