#include "store/cow/chunked_vec.hpp"

namespace zelk::store {

// The id lists of labels and relationship types.
template class ChunkedVec<std::uint64_t>;

}  // namespace zelk::store
