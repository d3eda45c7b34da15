/*
 * Turns a parsed CREATE or DROP of an index or constraint into a request, applies it to the graph
 * and translates the store's errors into database errors. execute_schema_command picks the path by
 * the kind of document; names come from a literal or a parameter, and OPTIONS are reduced to plain
 * values and checked. All of that happens before the graph is called, so a statement refused at
 * that stage has changed nothing. Errors found here go through validation, while those reported by
 * the store go through a map function that adds a status code. A successful command yields no
 * rows.
 */
#include "database/road/schema.hpp"

#include <string>
#include <utility>

#include "ast/debug_text.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

namespace {

using store::IndexConfigValue;

// The text is passed on as given, with no status code in front. A caller that wants one writes it
// into the text, as lower_property_type_term does.
util::AnyError validation(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::Validation, std::move(text)});
}

// The status goes in brackets before the store's own message: "42N51" and "x" become "[42N51] x".
util::AnyError refusal(DatabaseOperationErrorKind kind, std::string_view status,
                       const std::string& text) {
  return util::AnyError::from(
      DatabaseOperationError{kind, "[" + std::string(status) + "] " + text});
}

// Works on a copy, so error messages can still quote the spelling the user wrote. Bytes outside A
// to Z, including those of multi-byte characters, stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A missing parameter and one of another type are separate errors, and no value is converted to
// text: a parameter holding 5 is refused, not read as "5".
Result<std::string> resolve_string_param(const std::string& name, const ParamMap& params) {
  const executor::ZelkValue* value = params.find(name);
  if (value == nullptr) {
    return std::unexpected(validation("parameter `$" + name + "` was not supplied for index name"));
  }
  if (!value->is_string()) {
    return std::unexpected(validation("parameter `$" + name +
                                      "` for an index name must be a string, got " +
                                      value->debug()));
  }
  return value->as_string();
}

// Whatever is not a literal name is taken to be a parameter and dereferenced without a test, so a
// further alternative in NameSpec would need its own branch before the last line.
Result<std::string> resolve_name(const ast::NameSpec& spec, const ParamMap& params) {
  if (const auto* literal = spec.get_if<ast::NameSpec::Name>()) return literal->name;
  return resolve_string_param(spec.get_if<ast::NameSpec::Parameter>()->name, params);
}

// Null means the key is absent. A key written with a null value still gives a pointer, so callers
// put it through their type checks instead of treating it as left out. The pointer refers into
// `options` and must not outlive it.
const IndexConfigValue* option(const store::IndexOptions& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

// An absent key passes, which makes the setting optional. Both bounds are inclusive: with 4 and
// 128, the values 4 and 128 pass while 3 and 129 are refused.
Result<void> validate_hnsw_int(const store::IndexOptions& options, const char* key,
                               std::int64_t minimum, std::int64_t maximum) {
  const IndexConfigValue* value = option(options, key);
  if (value == nullptr) return {};
  const std::int64_t* n = value->as_integer();
  if (n == nullptr) {
    return std::unexpected(
        validation("`" + std::string(key) + "` must be a positive integer, got " + value->debug()));
  }
  if (*n < minimum || *n > maximum) {
    return std::unexpected(validation("`" + std::string(key) + "` must be in " +
                                      std::to_string(minimum) + "..=" + std::to_string(maximum) +
                                      ", got " + std::to_string(*n)));
  }
  return {};
}

// Dimensions and similarity function are required; the other settings are checked only when
// present. Checks run in order and the first failure is the one reported. Nothing is rewritten:
// lower-cased copies serve the comparisons, and the request keeps the user's spelling, so 'COSINE'
// reaches the store as 'COSINE'. Keys not looked up here pass without an error.
Result<void> validate_vector_index(const ast::CreateIndexCommand& command,
                                   const store::IndexOptions& options) {
  if (command.properties.size() != 1) {
    return std::unexpected(validation("VECTOR indexes are single-property; got " +
                                      std::to_string(command.properties.size()) + " properties"));
  }
  const IndexConfigValue* dimensions = option(options, "vector.dimensions");
  if (dimensions == nullptr) {
    return std::unexpected(validation(
        "CREATE VECTOR INDEX requires OPTIONS {{ indexConfig: {{ `vector.dimensions`: N, "
        "`vector.similarity_function`: '...' }} }}"));
  }
  const std::int64_t* dim = dimensions->as_integer();
  if (dim == nullptr) {
    return std::unexpected(
        validation("`vector.dimensions` must be a positive integer, got " + dimensions->debug()));
  }
  // The limits themselves are allowed, so 1 and 4096 pass, while 0 and 4097 are refused.
  if (*dim < 1 || *dim > 4096) {
    return std::unexpected(
        validation("`vector.dimensions` must be in 1..=4096, got " + std::to_string(*dim)));
  }
  const IndexConfigValue* similarity = option(options, "vector.similarity_function");
  if (similarity == nullptr) return std::unexpected(validation("`vector.similarity_function` is required"));
  const std::string* function = similarity->as_string();
  if (function == nullptr) {
    return std::unexpected(validation("`vector.similarity_function` must be a string, got " +
                                      similarity->debug()));
  }
  // Kept for the rest of the function, because the int8 test further down depends on the chosen
  // similarity as well.
  const std::string lowered = ascii_lower(*function);
  if (lowered != "cosine" && lowered != "euclidean" && lowered != "dot" && lowered != "manhattan" &&
      lowered != "dot_product") {
    return std::unexpected(validation(
        "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', "
        "got '" + *function + "'"));
  }
  if (const IndexConfigValue* provider = option(options, "vector.indexProvider")) {
    const std::string* text = provider->as_string();
    if (text == nullptr) {
      return std::unexpected(
          validation("`vector.indexProvider` must be a string, got " + provider->debug()));
    }
    const std::string p = ascii_lower(*text);
    if (p != "hnsw" && p != "flat") {
      return std::unexpected(
          validation("`vector.indexProvider` must be 'flat' or 'hnsw', got '" + *text + "'"));
    }
  }
  // These ranges apply whatever the provider is: an index with provider 'flat' and `vector.hnsw.m`
  // of 2 is still refused.
  if (auto r = validate_hnsw_int(options, "vector.hnsw.m", 4, 128); !r) return r;
  if (auto r = validate_hnsw_int(options, "vector.hnsw.ef_construction", 16, 2000); !r) return r;
  if (auto r = validate_hnsw_int(options, "vector.hnsw.ef_search", 16, 2000); !r) return r;
  if (const IndexConfigValue* async = option(options, "vector.populate.async");
      async != nullptr && async->as_bool() == nullptr) {
    return std::unexpected(
        validation("`vector.populate.async` must be a boolean, got " + async->debug()));
  }
  if (const IndexConfigValue* quantization = option(options, "vector.hnsw.quantization")) {
    const std::string* text = quantization->as_string();
    if (text == nullptr) {
      return std::unexpected(
          validation("`vector.hnsw.quantization` must be a string, got " + quantization->debug()));
    }
    const std::string q = ascii_lower(*text);
    if (q != "none" && q != "int8") {
      return std::unexpected(
          validation("`vector.hnsw.quantization` must be 'none' or 'int8', got '" + *text + "'"));
    }
    // Both sides are already in lower case, so 'INT8' with 'Cosine' passes and 'INT8' with 'dot'
    // fails. The pair can be judged only here, once each value has been accepted by itself.
    if (q == "int8" && lowered != "cosine") {
      return std::unexpected(validation(
          "`vector.hnsw.quantization` = 'int8' currently requires `vector.similarity_function` = "
          "'cosine'"));
    }
  }
  return {};
}

// Both settings are optional, so an empty option map passes. The caller skips this check
// altogether when the statement has no OPTIONS.
Result<void> validate_fulltext_index(const store::IndexOptions& options) {
  if (const IndexConfigValue* analyzer = option(options, "fulltext.analyzer")) {
    const std::string* text = analyzer->as_string();
    if (text == nullptr) {
      return std::unexpected(
          validation("`fulltext.analyzer` must be a string, got " + analyzer->debug()));
    }
    const std::string a = ascii_lower(*text);
    if (a != "standard" && a != "simple") {
      return std::unexpected(validation("fulltext analyzer `" + *text +
                                        "` is not supported; only `standard` and `simple` are "
                                        "currently available"));
    }
  }
  if (const IndexConfigValue* eventual = option(options, "fulltext.eventually_consistent");
      eventual != nullptr && eventual->as_bool() == nullptr) {
    return std::unexpected(validation("`fulltext.eventually_consistent` must be a boolean, got " +
                                      eventual->debug()));
  }
  return {};
}

// Lowers one term of a property type, calling itself for list elements. A refusal at any depth is
// handed up unchanged, so a list of lists whose innermost type is ANY fails with the message about
// ANY.
Result<store::StoredPropertyTypeTerm> lower_property_type_term(const ast::PropertyTypeTerm& term) {
  constexpr const char* kUnsupported = "[22N90] property type unsupported in constraint: ";
  if (const auto* scalar = term.get_if<ast::PropertyTypeTerm::Scalar>()) {
    if (scalar->type == ast::ConstraintScalarType::Map) {
      return std::unexpected(validation(std::string(kUnsupported) +
                                        "MAP is not supported in property type constraints"));
    }
    if (scalar->type == ast::ConstraintScalarType::Any) {
      return std::unexpected(validation(std::string(kUnsupported) +
                                        "ANY is not supported in property type constraints"));
    }
    // The cast carries over the numeric value, so the two scalar enums must number their shared
    // types alike. MAP and ANY have to be turned away before this point.
    return store::StoredPropertyTypeTerm::scalar(static_cast<store::StoredScalarType>(scalar->type));
  }
  if (const auto* list = term.get_if<ast::PropertyTypeTerm::List>()) {
    if (!list->not_null) {
      return std::unexpected(
          validation(std::string(kUnsupported) + "LIST element type must be `NOT NULL`"));
    }
    auto inner = lower_property_type_term(*list->inner);
    if (!inner) return inner;
    // The constant true is the element's NOT NULL flag; lists without it were refused just above.
    return store::StoredPropertyTypeTerm::list(std::move(*inner), true);
  }
  // Scalar and list are excluded by now, so the term is taken to be a vector and dereferenced
  // untested. A new kind of term needs its branch above this line.
  const auto& vector = *term.get_if<ast::PropertyTypeTerm::Vector>();
  return store::StoredPropertyTypeTerm::vector(
      static_cast<store::StoredVectorCoordType>(vector.coordinate), vector.dimension);
}

// Both "already exists" cases become UniqueConstraint but keep distinct codes, so a client can
// tell an equivalent index from a name in use. Kinds not listed fall to the default with 0A000, as
// will a newly added kind until it gets a case.
util::AnyError map_create_index_error(const store::CreateIndexError& e) {
  using K = store::CreateIndexError::Kind;
  switch (e.kind()) {
    case K::EquivalentIndexExists:
      return refusal(DatabaseOperationErrorKind::UniqueConstraint, "22N70", e.display());
    case K::NameExists:
      return refusal(DatabaseOperationErrorKind::UniqueConstraint, "22N71", e.display());
    default: return refusal(DatabaseOperationErrorKind::Validation, "0A000", e.display());
  }
}

// An index that belongs to a constraint is reported as a ConstraintViolation, apart from a name
// that was not found.
util::AnyError map_drop_index_error(const store::DropIndexError& e) {
  using K = store::DropIndexError::Kind;
  switch (e.kind()) {
    case K::NotFound: return refusal(DatabaseOperationErrorKind::NotFound, "42N51", e.display());
    case K::OwnedByConstraint:
      return refusal(DatabaseOperationErrorKind::ConstraintViolation, "22N73", e.display());
    default: return refusal(DatabaseOperationErrorKind::Validation, "0A000", e.display());
  }
}

util::AnyError map_create_constraint_error(const store::CreateConstraintError& e) {
  using K = store::CreateConstraintError::Kind;
  using D = DatabaseOperationErrorKind;
  // Taken once up front because the CreationFailed case also searches this text, besides sending
  // it on.
  const std::string text = e.display();
  switch (e.kind()) {
    case K::EquivalentExists: return refusal(D::UniqueConstraint, "22N65", text);
    case K::ConflictingExists: return refusal(D::ConstraintViolation, "22N66", text);
    case K::NameInUse: return refusal(D::UniqueConstraint, "22N67", text);
    case K::IndexNameInUse: return refusal(D::UniqueConstraint, "22N71", text);
    case K::ConflictsWithIndex: return refusal(D::ConstraintViolation, "22N73", text);
    case K::UnsupportedPropertyType: return refusal(D::Validation, "22N90", text);
    case K::CreationFailed: {
      // The error kind is read from a code inside the message: 22N79 gives UniqueConstraint, 22N77
      // gives NotNullConstraint, and neither gives ConstraintViolation. With both present the
      // first test wins. The status stays 50N11 in each case, so the choice depends on the store
      // keeping those codes in its display text.
      const D kind = text.find("22N79") != std::string::npos   ? D::UniqueConstraint
                     : text.find("22N77") != std::string::npos ? D::NotNullConstraint
                                                               : D::ConstraintViolation;
      return refusal(kind, "50N11", text);
    }
    default: return refusal(D::Validation, "0A000", text);
  }
}

util::AnyError map_drop_constraint_error(const store::DropConstraintError& e) {
  if (e.kind() == store::DropConstraintError::Kind::NotFound) {
    return refusal(DatabaseOperationErrorKind::NotFound, "42N51", e.display());
  }
  return refusal(DatabaseOperationErrorKind::Validation, "0A000", e.display());
}

}  // namespace

// Reduces an OPTIONS expression to a plain value, recursing through lists, maps and unary minus.
// It receives no parameters, so a value such as `$n` is refused as non-literal, and one bad
// element fails the whole list or map.
Result<IndexConfigValue> evaluate_literal_expr(const ast::Expr& expr) {
  using E = ast::Expr;
  if (const auto* i = expr.get_if<E::Integer>()) return IndexConfigValue::integer(i->value);
  if (const auto* f = expr.get_if<E::Float>()) return IndexConfigValue::number(f->value);
  if (const auto* s = expr.get_if<E::String>()) return IndexConfigValue::string(s->value);
  if (const auto* b = expr.get_if<E::Bool>()) return IndexConfigValue::boolean(b->value);
  if (expr.is<E::Null>()) return IndexConfigValue();
  if (const auto* list = expr.get_if<E::List>()) {
    IndexConfigValue::List items;
    for (const auto& item : list->items) {
      auto v = evaluate_literal_expr(item);
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    return IndexConfigValue::list(std::move(items));
  }
  if (const auto* map = expr.get_if<E::Map>()) {
    IndexConfigValue::Map entries;
    for (const auto& [key, value] : map->entries) {
      auto v = evaluate_literal_expr(value);
      if (!v) return v;
      // A key that occurs twice keeps its last value.
      entries.insert_or_assign(key, std::move(*v));
    }
    return IndexConfigValue::map(std::move(entries));
  }
  // The operand is evaluated first, so nested signs work: the inner minus of -(-5) gives -5 and
  // the outer one 5. A list or string operand evaluates without trouble and is then refused for
  // not being a number. Other unary operators skip this branch and end in the non-literal error.
  if (const auto* unary = expr.get_if<E::Unary>(); unary != nullptr && unary->op == ast::UnaryOp::Neg) {
    auto v = evaluate_literal_expr(*unary->expr);
    if (!v) return v;
    if (const std::int64_t* n = v->as_integer()) {
      // Negation is done in unsigned arithmetic because negating the smallest 64-bit integer would
      // overflow a signed one, which is undefined behaviour. For 5 the difference is 2^64 - 5,
      // which converts back to -5; the smallest integer maps to itself.
      return IndexConfigValue::integer(
          static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(*n)));
    }
    if (const double* d = v->as_number()) return IndexConfigValue::number(-*d);
    return std::unexpected(
        validation("unary minus only valid on numbers in OPTIONS, found " + v->debug()));
  }
  return std::unexpected(validation(
      "OPTIONS values must be literals; encountered non-literal expression: " + ast::debug_text(expr)));
}

// Name, options and kind-specific checks run in that order, so a bad name is reported before a bad
// option. The name may be missing for an index, in which case the request's name keeps its initial
// state.
Result<store::IndexRequest> build_index_request(const ast::CreateIndexCommand& command,
                                                const ParamMap& params) {
  store::IndexRequest request;
  if (command.name) {
    auto name = resolve_name(*command.name, params);
    if (!name) return std::unexpected(std::move(name.error()));
    request.name = std::move(*name);
  }
  if (command.options) {
    for (const auto& [key, expr] : command.options->entries) {
      auto value = evaluate_literal_expr(expr);
      if (!value) return std::unexpected(std::move(value.error()));
      request.options.insert_or_assign(key, std::move(*value));
    }
  }
  // Vector indexes are checked even without OPTIONS, because two settings are required: the empty
  // map then fails on the missing `vector.dimensions`. Fulltext settings are optional, so no
  // OPTIONS means nothing to check. For the remaining kinds the evaluated options go into the
  // request as they are.
  if (command.kind == ast::IndexKind::Vector) {
    if (auto r = validate_vector_index(command, request.options); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else if (command.kind == ast::IndexKind::Fulltext && command.options) {
    if (auto r = validate_fulltext_index(request.options); !r) return std::unexpected(std::move(r.error()));
  }
  // This cast and the next copy numeric values between the syntax tree's enums and the store's, so
  // each pair must keep the same numbering. Reordering one side alone would compile and register
  // the wrong kind or entity.
  request.kind = static_cast<store::StoredIndexKind>(command.kind);
  request.entity = static_cast<store::StoredIndexEntity>(command.entity);
  request.label = command.label_or_type;
  request.labels = command.extra_labels;
  request.properties = command.properties;
  return request;
}

// Unlike an index, a constraint must have a name here, so a name that cannot be resolved ends the
// build at once.
Result<store::ConstraintRequest> build_constraint_request(const ast::CreateConstraintCommand& command,
                                                          const ParamMap& params) {
  store::ConstraintRequest request;
  auto name = resolve_name(command.name, params);
  if (!name) return std::unexpected(std::move(name.error()));
  request.name = std::move(*name);
  using R = ast::ConstraintRequirement;
  const auto& requirement = command.requirement;
  if (requirement.is<R::Unique>()) {
    request.kind = store::ConstraintKind::unique();
  } else if (requirement.is<R::NotNull>()) {
    request.kind = store::ConstraintKind::exists();
  } else if (requirement.is<R::NodeKey>()) {
    request.kind = store::ConstraintKind::node_key();
  } else if (requirement.is<R::RelationshipKey>()) {
    request.kind = store::ConstraintKind::relationship_key();
  } else {
    // What remains is a property type constraint, possibly with alternatives: INTEGER | STRING
    // becomes two terms, in the order written. One refused term fails the whole constraint, so no
    // partial type reaches the store.
    store::StoredPropertyType type;
    for (const auto& term : requirement.get_if<R::PropertyType>()->terms) {
      auto lowered = lower_property_type_term(term);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      type.terms.push_back(std::move(*lowered));
    }
    request.kind = store::ConstraintKind::property_type(std::move(type));
  }
  request.label = command.label_or_type;
  request.properties = command.properties;
  request.entity = static_cast<store::StoredIndexEntity>(command.entity);
  return request;
}

// Changes `graph` in place, with one branch for each of the four commands. Each branch resolves
// its input first, calls the graph once and maps that call's own error type. The IF EXISTS and IF
// NOT EXISTS flags are passed on for the store to decide; a success looks the same to the caller
// whichever way it was reached.
Result<std::vector<executor::Row>> execute_schema_command(const ast::Document& document,
                                                         const ParamMap& params,
                                                         store::InMemoryGraph& graph) {
  if (const auto* create = document.get_if<ast::CreateIndexCommand>()) {
    auto request = build_index_request(*create, params);
    if (!request) return std::unexpected(std::move(request.error()));
    // The request is moved out here, so it must not be read afterwards, not even to word an error;
    // the message comes from the store's error instead.
    auto registered = graph.register_index_with_recording(std::move(*request), create->if_not_exists, true);
    if (!registered) return std::unexpected(map_create_index_error(registered.error()));
    return std::vector<executor::Row>{};
  }
  if (const auto* drop = document.get_if<ast::DropIndexCommand>()) {
    auto name = resolve_name(drop->name, params);
    if (!name) return std::unexpected(std::move(name.error()));
    auto dropped = graph.drop_named_index_inner(*name, drop->if_exists, true);
    if (!dropped) return std::unexpected(map_drop_index_error(dropped.error()));
    return std::vector<executor::Row>{};
  }
  if (const auto* create = document.get_if<ast::CreateConstraintCommand>()) {
    auto request = build_constraint_request(*create, params);
    if (!request) return std::unexpected(std::move(request.error()));
    auto registered = graph.register_constraint(std::move(*request), create->if_not_exists);
    if (!registered) return std::unexpected(map_create_constraint_error(registered.error()));
    return std::vector<executor::Row>{};
  }
  if (const auto* drop = document.get_if<ast::DropConstraintCommand>()) {
    auto name = resolve_name(drop->name, params);
    if (!name) return std::unexpected(std::move(name.error()));
    auto dropped = graph.drop_named_constraint(*name, drop->if_exists);
    if (!dropped) return std::unexpected(map_drop_constraint_error(dropped.error()));
    return std::vector<executor::Row>{};
  }
  // A document that matches none of the four commands ends here as an error, before any call on
  // the graph.
  return std::unexpected(validation("SHOW is not a mutation"));
}

}  // namespace zelk::database
