/*
 * Formats a VarId as decimal text, either bare or wrapped for debugging.
 */
#include "analyzer/symbols.hpp"

#include <string>

namespace zelk::analyzer {

std::string to_string(VarId id) { return std::to_string(id.value); }

std::string debug_text(VarId id) { return "VarId(" + std::to_string(id.value) + ")"; }

}  // namespace zelk::analyzer
