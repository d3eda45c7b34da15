#include "store/cow/id_map.hpp"

namespace zelk::store {

// Text-index postings (sets of ids) and full-text postings (term counts).
template class CowIdMap<NoValue>;
template class CowIdMap<std::uint32_t>;

}  // namespace zelk::store
