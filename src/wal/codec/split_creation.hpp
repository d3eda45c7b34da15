// The creation of a node or relationship too long for one log record, as
// the events of the writes that could have made it: a log holds such an
// entity when each of its properties was set by a write of its own, so a
// graph that holds it (a loaded snapshot) can be logged so too.
#pragma once

#include <cstddef>
#include <functional>

#include "store/mutation.hpp"
#include "wal/errors.hpp"

namespace zelk::wal::codec {

// Hands `created` (a CreateNode or CreateRelationship) to `each`: as it is
// when its encoded size (size_event) is at most `largest`; otherwise as the
// creation with the properties that keep it within `largest`, in key order,
// then one SetNodeProperty or SetRelationshipProperty per other property,
// in key order. A property longer than `largest` by itself stays one such
// event, which the log refuses as it refuses the write of that value. An
// event that cannot be sized, and any other kind, is handed on as it is.
// Stops at the first failure of `each` and answers it.
WalResult<void> each_creation_part(store::MutationEvent created, std::size_t largest,
                                   const std::function<WalResult<void>(const store::MutationEvent&)>& each);

}  // namespace zelk::wal::codec
