// CREATE ... INDEX, DROP INDEX and SHOW ... INDEXES.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/schema_internal.hpp"
#include "parser/util.hpp"

namespace zelk::parser {

using peg::Rule;

namespace {

// What an index pattern contributes to the command.
struct IndexPatternShape {
  // Node by default; the relationship patterns overwrite it.
  ast::IndexEntity entity = ast::IndexEntity::Node;
  // True for the two lookup patterns, which name no label or type. check_index_shape accepts it
  // for LOOKUP indexes only.
  bool wildcard = false;
  std::string variable;
  // Empty exactly when wildcard is set, because a labelled pattern without a name is an error in
  // lower_index_pattern.
  std::optional<std::string> label_or_type;
  // The names after the first, filled for the fulltext patterns only. check_index_shape uses their
  // number to refuse multi-label patterns for other kinds.
  std::vector<std::string> extra_labels;
};

// One of the six index pattern nodes (the child of `index_pattern`).
Lowered<IndexPatternShape> lower_index_pattern(peg::Node pattern) {
  IndexPatternShape shape;
  // Chosen together with the entity, so that a node pattern collects labels and a relationship
  // pattern collects types; a name of the other sort is ignored.
  Rule name_rule = Rule::label_name;
  // Cleared for the lookup patterns, which turns off both the collecting of names and the demand
  // for at least one.
  bool takes_name = true;
  switch (pattern.rule()) {
    case Rule::indexed_node_pattern:
    case Rule::fulltext_node_pattern:
      break;
    case Rule::indexed_rel_pattern:
    case Rule::fulltext_rel_pattern:
      shape.entity = ast::IndexEntity::Relationship;
      name_rule = Rule::rel_type_name;
      break;
    case Rule::lookup_node_pattern:
      shape.wildcard = true;
      takes_name = false;
      break;
    case Rule::lookup_rel_pattern:
      shape.entity = ast::IndexEntity::Relationship;
      shape.wildcard = true;
      takes_name = false;
      break;
    default:
      return std::unexpected(unexpected_rule("index_pattern", pattern));
  }

  // All matching names are gathered first, since the pattern's rule decides afterwards whether the
  // rest are kept or dropped.
  std::vector<std::string> names;
  for (peg::Node child : pattern.children()) {
    if (child.rule() == Rule::index_var) {
      auto variable = lower_index_var(child);
      if (!variable) return std::unexpected(std::move(variable.error()));
      shape.variable = std::move(*variable);
    } else if (takes_name && child.rule() == name_rule) {
      auto name = lower_label_or_type_name(child);
      if (!name) return std::unexpected(std::move(name.error()));
      names.push_back(std::move(*name));
    }
    // dash and right_arrow carry nothing.
  }

  if (takes_name) {
    // Only the wildcard patterns go without a label or type: a labelled
    // pattern without one would give an index over every node or edge.
    if (names.empty()) {
      return std::unexpected(ParseError{
          shape.entity == ast::IndexEntity::Node ? "missing label name" : "missing relationship type",
          node_span(pattern)});
    }
    const bool multi = pattern.rule() == Rule::fulltext_node_pattern || pattern.rule() == Rule::fulltext_rel_pattern;
    if (multi) {
      // For (n:A|B|C) this gives label_or_type A and extra_labels {B, C}; for (n:A) the extra list
      // is empty. names is known not to be empty here, so front() and begin() + 1 are valid.
      // Moving the front string out leaves its slot in the vector, so the range still starts at
      // the second name.
      shape.label_or_type = std::move(names.front());
      shape.extra_labels.assign(std::make_move_iterator(names.begin() + 1), std::make_move_iterator(names.end()));
    } else {
      // A single-label pattern has one name; a later one replaces an earlier.
      shape.label_or_type = std::move(names.back());
    }
  }
  return shape;
}

// An empty result makes lower_create_index report the keyword as an unexpected rule.
std::optional<ast::IndexKind> index_kind_of(Rule keyword) {
  switch (keyword) {
    case Rule::RANGE: return ast::IndexKind::Range;
    case Rule::TEXT: return ast::IndexKind::Text;
    case Rule::POINT: return ast::IndexKind::Point;
    case Rule::LOOKUP: return ast::IndexKind::Lookup;
    case Rule::VECTOR: return ast::IndexKind::Vector;
    case Rule::FULLTEXT: return ast::IndexKind::Fulltext;
    default: return std::nullopt;
  }
}

// Accepts the same kinds as index_kind_of, plus ALL, which is a filter but no kind of index. A new
// index kind therefore needs an entry in both switches.
std::optional<ast::ShowIndexFilter> show_filter_of(Rule keyword) {
  switch (keyword) {
    case Rule::ALL: return ast::ShowIndexFilter::All;
    case Rule::RANGE: return ast::ShowIndexFilter::Range;
    case Rule::TEXT: return ast::ShowIndexFilter::Text;
    case Rule::POINT: return ast::ShowIndexFilter::Point;
    case Rule::LOOKUP: return ast::ShowIndexFilter::Lookup;
    case Rule::FULLTEXT: return ast::ShowIndexFilter::Fulltext;
    case Rule::VECTOR: return ast::ShowIndexFilter::Vector;
    default: return std::nullopt;
  }
}

// "indexconfig" in any ASCII letter case.
bool is_index_config_key(std::string_view key) {
  constexpr std::string_view kKey = "indexconfig";
  // The equal length keeps kKey[i] within bounds in the loop and stops a mere prefix such as
  // "index" from matching.
  if (key.size() != kKey.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // Folds A to Z by hand, so the result does not depend on the locale. "indexConfig" and
    // "INDEXCONFIG" both match; other characters are compared unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kKey[i]) return false;
  }
  return true;
}

// Which combinations of kind, pattern and property form an index accepts.
// Returns the message of the first rule broken, or nullopt.
std::optional<std::string_view> check_index_shape(ast::IndexKind kind, bool wildcard, bool each_form,
                                                  std::size_t property_count, std::size_t extra_label_count) {
  // These views refer to string literals, which outlive the call, so returning them is valid even
  // though the constants are local.
  constexpr std::string_view kWildcard = "the wildcard pattern (n) / ()-[r]-() is only valid for LOOKUP indexes";
  constexpr std::string_view kLookupProperties =
      "LOOKUP indexes are populated via labels(n) / type(r); they take no property list";
  constexpr std::string_view kEachForm = "only FULLTEXT indexes accept the `ON EACH [n.p, ...]` form";
  constexpr std::string_view kMultiLabel = "only FULLTEXT indexes accept multi-label patterns like (n:A|B)";
  constexpr std::string_view kNoProperty = "non-LOOKUP indexes require at least one property";
  constexpr std::string_view kFulltextEach = "FULLTEXT indexes require `ON EACH [n.p, ...]`";

  const bool lookup = kind == ast::IndexKind::Lookup;
  // Comes first, so a wildcard pattern with any kind but LOOKUP gets this message whatever else is
  // wrong, including a missing property list.
  if (!lookup && wildcard) return kWildcard;
  if (lookup) {
    // Tested before each_form on purpose of the message: a LOOKUP index written with ON EACH [n.p]
    // has one property and is told that it takes none.
    if (property_count != 0) return kLookupProperties;
    if (each_form) return kEachForm;
    if (extra_label_count != 0) return kMultiLabel;
    return std::nullopt;
  }
  if (property_count == 0) return kNoProperty;
  // FULLTEXT leaves here, before the two refusals below, which is what lets it use ON EACH and
  // several labels. The explicit std::optional gives both arms of the conditional a common type,
  // which a bare string_view and nullopt do not have.
  if (kind == ast::IndexKind::Fulltext) return each_form ? std::nullopt : std::optional(kFulltextEach);
  if (each_form) return kEachForm;
  if (extra_label_count != 0) return kMultiLabel;
  return std::nullopt;
}

}  // namespace

// Fills the command while walking the children and checks the combination once at the end. The
// index name may be absent: command.name then keeps its default, whereas lower_create_constraint
// refuses a missing name.
Lowered<ast::CreateIndexCommand> lower_create_index(peg::Node node) {
  ast::CreateIndexCommand command;
  command.span = node_span(node);
  // Records that a kind keyword was present, because command.kind alone cannot tell a written kind
  // from its initial value.
  bool kind_written = false;
  bool wildcard = false;
  bool each_form = false;

  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::CREATE:
      case Rule::INDEX:
      case Rule::FOR:
      case Rule::ON:
        break;
      case Rule::index_kind: {
        auto keyword = single_inner(child);
        if (!keyword) return std::unexpected(std::move(keyword.error()));
        const auto kind = index_kind_of(keyword->rule());
        if (!kind) return std::unexpected(unexpected_rule("index_kind", *keyword));
        command.kind = *kind;
        kind_written = true;
        break;
      }
      case Rule::index_name_spec: {
        auto name = lower_index_name_spec(child);
        if (!name) return std::unexpected(std::move(name.error()));
        command.name = std::move(*name);
        break;
      }
      case Rule::if_not_exists:
        command.if_not_exists = true;
        break;
      case Rule::index_pattern: {
        auto pattern = single_inner(child);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        auto shape = lower_index_pattern(*pattern);
        if (!shape) return std::unexpected(std::move(shape.error()));
        command.entity = shape->entity;
        // Kept outside the command, as only check_index_shape needs it.
        wildcard = shape->wildcard;
        command.variable = std::move(shape->variable);
        command.label_or_type = std::move(shape->label_or_type);
        command.extra_labels = std::move(shape->extra_labels);
        break;
      }
      case Rule::index_property_spec: {
        auto spec = single_inner(child);
        if (!spec) return std::unexpected(std::move(spec.error()));
        switch (spec->rule()) {
          case Rule::index_property_list:
          case Rule::index_property_each: {
            auto properties = lower_index_property_list(*spec);
            if (!properties) return std::unexpected(std::move(properties.error()));
            command.properties = std::move(*properties);
            // Both property forms are lowered by the same function into the same list. This flag
            // is the only trace of ON EACH, and the shape check needs it to tell FULLTEXT from the
            // other kinds.
            if (spec->rule() == Rule::index_property_each) each_form = true;
            break;
          }
          case Rule::index_token_lookup:
            // ON EACH node.labels(v) / edge.type(v): a LOOKUP index unless
            // another kind was written, which the checks below refuse.
            if (!kind_written) command.kind = ast::IndexKind::Lookup;
            break;
          default:
            return std::unexpected(unexpected_rule("index_property_spec inner", *spec));
        }
        break;
      }
      case Rule::index_options: {
        auto options = lower_index_options(child);
        if (!options) return std::unexpected(std::move(options.error()));
        command.options = std::move(*options);
        break;
      }
      default:
        return std::unexpected(unexpected_rule("create_index_command", child));
    }
  }

  // Must wait until every child has been seen, since kind, wildcard, labels and properties come
  // from different children and the kind may be set by the property spec.
  if (auto message = check_index_shape(command.kind, wildcard, each_form, command.properties.size(),
                                        command.extra_labels.size())) {
    return std::unexpected(ParseError{std::string(*message), command.span});
  }
  return command;
}

Lowered<ast::NameSpec> lower_index_name_spec(peg::Node node) { return lower_name_spec(node, "index_name_spec"); }

// Serves both the plain list and the ON EACH form. Properties keep their written order and
// duplicates; an empty list is returned without error, and check_index_shape judges the count.
Lowered<std::vector<std::string>> lower_index_property_list(peg::Node node) {
  std::vector<std::string> properties;
  for (peg::Node child : node.children()) {
    if (child.rule() != Rule::index_property) continue;  // EACH
    // Starts afresh for each property, so a key cannot carry over from the one before.
    std::optional<peg::Node> key;
    for (peg::Node part : child.children()) {
      if (part.rule() == Rule::property_key_name) key = part;
    }
    if (!key) return std::unexpected(ParseError{"expected property key", Span{0, 0}});
    auto name = lower_schema_name(*key);
    if (!name) return std::unexpected(std::move(name.error()));
    properties.push_back(std::move(*name));
  }
  return properties;
}

Lowered<ast::IndexOptions> lower_index_options(peg::Node node) {
  ast::IndexOptions options;
  options.span = node_span(node);
  for (peg::Node child : node.children()) {
    if (child.rule() != Rule::map_literal) continue;  // OPTIONS
    // Key and value are sibling nodes in the map, so the key is held here until its expression
    // arrives.
    std::optional<std::string> pending_key;
    for (peg::Node part : child.children()) {
      if (part.rule() == Rule::property_key_name) {
        auto key = lower_schema_name(part);
        if (!key) return std::unexpected(std::move(key.error()));
        pending_key = std::move(*key);
      } else if (part.rule() == Rule::expression) {
        // An expression is accepted only directly after its own key. The error carries the span of
        // the whole OPTIONS node.
        if (!pending_key) return std::unexpected(ParseError{"expected option key before expression", options.span});
        auto value = lower_expression(part);
        if (!value) return std::unexpected(std::move(value.error()));
        options.entries.emplace_back(std::move(*pending_key), std::move(*value));
        // Moving the string out leaves the optional engaged, so without the reset a second
        // expression in a row would pass the test above and be stored under a moved-from key.
        pending_key.reset();
      }
    }
  }

  // OPTIONS {indexConfig: {...}} is the same as writing the inner map.
  if (options.entries.size() == 1 && is_index_config_key(options.entries.front().first)) {
    if (auto* inner = options.entries.front().second.get_if<ast::Expr::Map>()) {
      // The inner map lives inside options.entries, so its entries are moved to a local and the
      // key is saved before the assignment below destroys the old element.
      auto entries = std::move(inner->entries);
      // Keeps the key in the letter case it was written in, and marks that the wrapper was there.
      options.index_config_key = std::move(options.entries.front().first);
      options.entries = std::move(entries);
    }
  }
  return options;
}

// Mirrors lower_drop_constraint, with the index rules and messages passed to the shared
// lower_drop_target.
Lowered<ast::DropIndexCommand> lower_drop_index(peg::Node node) {
  auto target = lower_drop_target(node, Rule::INDEX, Rule::index_name_spec, "drop_index_command", "DROP INDEX requires an index name");
  if (!target) return std::unexpected(std::move(target.error()));
  return ast::DropIndexCommand{std::move(target->name), target->if_exists, node_span(node)};
}

// Without a filter or a pipeline child, those fields of the command keep their default values.
Lowered<ast::ShowIndexesCommand> lower_show_indexes(peg::Node node) {
  ast::ShowIndexesCommand command;
  command.span = node_span(node);
  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::SHOW:
      case Rule::INDEX:
      case Rule::INDEXES:
        break;
      case Rule::show_index_filter: {
        auto keyword = single_inner(child);
        if (!keyword) return std::unexpected(std::move(keyword.error()));
        // The keyword sits one level below show_index_filter, and one that show_filter_of does not
        // know is an error, not a fall back to the default filter.
        const auto filter = show_filter_of(keyword->rule());
        if (!filter) return std::unexpected(unexpected_rule("show_index_filter", *keyword));
        command.filter = *filter;
        break;
      }
      case Rule::show_pipeline: {
        auto pipeline = lower_show_pipeline(child);
        if (!pipeline) return std::unexpected(std::move(pipeline.error()));
        command.pipeline = std::move(*pipeline);
        break;
      }
      default:
        return std::unexpected(unexpected_rule("show_indexes_command", child));
    }
  }
  return command;
}

}  // namespace zelk::parser
