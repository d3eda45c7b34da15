// ConstantList: a list literal whose elements are all written constants
// (integers, floats, strings, booleans, nulls), held as one value.
//
// A long list of constants written in a statement would otherwise cost a
// syntax node, a resolved node and a plan copy per element; held as one
// immutable value it is shared (never copied) by the syntax tree, the resolved
// expression and every plan made from it, and costs one small item per
// element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zelk::ast {

struct ConstantList {
  // Null, a boolean, an integer, a float or a text, in that order.
  using Item = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
  std::vector<Item> items;
};

// Shared by every copy of the expressions that hold it.
using SharedConstantList = std::shared_ptr<const ConstantList>;

}  // namespace zelk::ast
