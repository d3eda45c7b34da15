// SharedWriteValues: the stored forms of the values a write statement writes
// that do not depend on the row.
//
// A property value whose expression reads no variable of the row (a
// parameter, a literal, an expression over those) has one value for the
// whole statement: it is evaluated and converted to its stored form at the
// first row that writes it, and every later row takes a copy of that form,
// which shares its lists. A statement that writes a long list parameter into
// many records (UNWIND ... CREATE (:P {l: $big}), SET n.l = $big, MERGE ...
// ON CREATE SET, FOREACH bodies) therefore converts it once and holds one
// converted copy, however many rows it settles before making them.
//
// A row-dependent expression that gives a list or map its rows share (a
// variable bound once before an UNWIND, a map's entry read again) reuses
// the stored form it made last while the value it gives still shares that
// list or map: a shared payload cannot change (a write unshares it first),
// and the cache holds the last one so that its node is not reused.
//
// Only a value that evaluated and converted without an error is kept, so a
// failing value fails again at the row where it did. The expressions are
// those of the statement's plan, kept by address: a cache lives no longer
// than the one statement (and the one parameter map) it serves.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"

namespace zelk::executor {

// Whether the expression has one value for every row of a write statement:
// it reads no variable but those it binds itself (comprehension, predicate
// and REDUCE variables), holds no subquery or pattern (the graph changes
// under a write statement), and calls no builtin that draws a new value per
// call or reads the graph (the index, node, edge and path namespaces).
// Walked with an explicit stack.
bool is_row_independent(const analyzer::ResolvedExpr& expr);

// The changes SET v += map makes: per key, in key order, the stored value to
// set or nothing for a key to remove.
using PropertyChanges = std::vector<std::pair<std::string, std::optional<store::PropertyValue>>>;

class SharedWriteValues {
 public:
  // The stored form kept for the expression (a Null value when it evaluated
  // to Null), or null when none is kept yet or the expression depends on
  // the row.
  const store::PropertyValue* value(const analyzer::ResolvedExpr& expr) const;
  const store::PropertyMap* map(const analyzer::ResolvedExpr& expr) const;
  const PropertyChanges* changes(const analyzer::ResolvedExpr& expr) const;

  // Keeps a copy of what the expression gave, when it is row-independent.
  void offer(const analyzer::ResolvedExpr& expr, const store::PropertyValue& stored);
  void offer(const analyzer::ResolvedExpr& expr, const store::PropertyMap& stored);
  void offer(const analyzer::ResolvedExpr& expr, const PropertyChanges& stored);

  // The stored form made last from the expression's list or map value,
  // when `value` shares that payload; null otherwise.
  const store::PropertyValue* same_payload(const analyzer::ResolvedExpr& expr,
                                           const ZelkValue& value) const;
  // Remembers the stored form of the expression's shared list or map value
  // (nothing for a value of another kind or held alone).
  void remember(const analyzer::ResolvedExpr& expr, const ZelkValue& value,
                const store::PropertyValue& stored);

 private:
  struct Entry {
    bool independent = false;
    std::variant<std::monostate, store::PropertyValue, store::PropertyMap, PropertyChanges> kept;
  };
  template <class T>
  const T* kept(const analyzer::ResolvedExpr& expr) const;
  template <class T>
  void keep(const analyzer::ResolvedExpr& expr, const T& stored);

  struct Last {
    ZelkValue value;
    store::PropertyValue stored;
  };

  std::unordered_map<const analyzer::ResolvedExpr*, Entry> entries_;
  std::unordered_map<const analyzer::ResolvedExpr*, Last> last_;
};

}  // namespace zelk::executor
