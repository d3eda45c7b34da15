// CREATE ... INDEX, DROP INDEX and SHOW ... INDEXES. The records keep what the
// statement says: no name is invented for an unnamed index, parameters stay
// unresolved and option values stay unevaluated expressions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/expr.hpp"
#include "ast/show_pipeline.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

// The name of an index or constraint, written literally or as a parameter.
struct NameSpec {
  struct Name {  // backquotes removed
    std::string name;
  };
  struct Parameter {  // the text after "$", otherwise as written
    std::string name;
  };
  using Node = std::variant<Name, Parameter>;

  NameSpec() = default;
  ZELK_AST_VARIANT_ACCESS(NameSpec)

  Node node;
};

// The store's numbering of index kinds; passed through unchanged.
enum class IndexKind : std::uint8_t {
  Range = 0,  // also the default without a kind word
  Text = 1,
  Point = 2,
  Lookup = 3,  // also the default of the token form ON EACH node.labels(v)
  Vector = 4,
  Fulltext = 5,
};

enum class IndexEntity : std::uint8_t { Node = 0, Relationship = 1 };

// The OPTIONS map. A single `indexConfig: {...}` entry (key compared without
// ASCII case) is unwrapped into the inner map's entries by the lowering.
struct IndexOptions {
  std::vector<std::pair<std::string, Expr>> entries;
  Span span;  // from OPTIONS to the closing brace
  // The `indexConfig` key as written when its map was unwrapped, else empty.
  std::string index_config_key = {};
};

struct CreateIndexCommand {
  std::optional<NameSpec> name;
  IndexKind kind = IndexKind::Range;
  bool if_not_exists = false;
  IndexEntity entity = IndexEntity::Node;
  std::string variable;
  // The first label or type written; absent for the wildcard patterns (n)
  // and ()-[r]-(), which only LOOKUP indexes take.
  std::optional<std::string> label_or_type;
  std::vector<std::string> extra_labels;  // the further labels of (n:A|B|C)
  std::vector<std::string> properties;    // empty exactly for LOOKUP
  std::optional<IndexOptions> options;
  Span span;
};

struct DropIndexCommand {
  NameSpec name;
  bool if_exists = false;
  Span span;
};

// Its own numbering, unlike IndexKind: FULLTEXT is 5 and VECTOR 6 here.
enum class ShowIndexFilter : std::uint8_t {
  All = 0,
  Range = 1,
  Text = 2,
  Point = 3,
  Lookup = 4,
  Fulltext = 5,
  Vector = 6,
};

struct ShowIndexesCommand {
  std::optional<ShowIndexFilter> filter;  // absent lists all, like All
  std::optional<ShowPipeline> pipeline;
  Span span;
};

}  // namespace zelk::ast
