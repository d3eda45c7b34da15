// CREATE INDEX into an IndexRequest: the name, the OPTIONS literals and
// their checks. Every key must be one the index kind reads or lists, and
// every value of the kind and range that kind takes: the store, which fills
// the index, falls back silently to a default for anything else (so that
// definitions stored earlier keep loading), and a setting refused here is
// one the user would otherwise believe made. The option values are stored
// as written ("COSINE" stays "COSINE"); the store applies the defaults of
// absent options when it fills the index.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ast/debug_text.hpp"
#include "ast/index_command.hpp"
#include "database/error.hpp"
#include "database/expression_depth.hpp"
#include "database/schema/schema_request.hpp"
#include "util/option_names.hpp"

namespace zelk::database::schema {

namespace {

using store::IndexConfigValue;
using store::IndexOptions;
using store::StoredIndexKind;
using util::OptionName;

// The keys each index kind reads or lists, written flat in OPTIONS or
// inside `indexConfig` (the language's `indexProvider` among them, a
// string naming one of the kind's providers), followed by the one key
// OPTIONS itself takes: the map `indexConfig`. Keys are matched exactly,
// as the store reads them.
constexpr OptionName kVectorKeys[] = {
    {"vector.dimensions", "vector.dimensions"},
    {"vector.similarity_function", "vector.similarity_function"},
    {"vector.indexProvider", "vector.indexProvider"},
    {"vector.hnsw.m", "vector.hnsw.m"},
    {"vector.hnsw.ef_construction", "vector.hnsw.ef_construction"},
    {"vector.hnsw.ef_search", "vector.hnsw.ef_search"},
    {"vector.hnsw.quantization", "vector.hnsw.quantization"},
    {"vector.populate.async", "vector.populate.async"},
    {"indexProvider", "indexProvider"},
    {"indexConfig", "indexConfig"}};
constexpr OptionName kFulltextKeys[] = {{"fulltext.analyzer", "fulltext.analyzer"},
                                        {"fulltext.eventually_consistent", "fulltext.eventually_consistent"},
                                        {"indexProvider", "indexProvider"},
                                        {"indexConfig", "indexConfig"}};
constexpr OptionName kPointKeys[] = {
    {"cellSize", "cellSize"}, {"indexProvider", "indexProvider"}, {"indexConfig", "indexConfig"}};
constexpr OptionName kOtherKeys[] = {{"indexProvider", "indexProvider"}, {"indexConfig", "indexConfig"}};
// How many keys at the end of each table belong to OPTIONS alone. check_option_keys cuts them off
// to get the keys allowed inside `indexConfig`: of the three point keys the first two remain. A
// new key must therefore go before `indexConfig`, which has to stay last in every table.
constexpr std::size_t kOptionsOwnKeys = 1;

// The keys OPTIONS takes for an index kind; the keys `indexConfig` takes
// are the same without the last.
std::span<const OptionName> option_keys(StoredIndexKind kind) {
  // The spans refer to the constexpr tables above, which live as long as the program, so callers
  // may keep them.
  switch (kind) {
    case StoredIndexKind::Vector: return kVectorKeys;
    case StoredIndexKind::Fulltext: return kFulltextKeys;
    case StoredIndexKind::Point: return kPointKeys;
    case StoredIndexKind::Range:
    case StoredIndexKind::Text:
    case StoredIndexKind::Lookup: break;
  }
  return kOtherKeys;
}

// The providers `indexProvider` may name for an index kind, the current
// one first. Each kind has one implementation here, which answers to
// every name the language gives that kind's providers; the backend of a
// vector index is chosen by `vector.indexProvider` instead.
std::span<const std::string_view> index_providers(StoredIndexKind kind) {
  // The arrays are static because the returned span only points at them; as plain locals they
  // would be gone when the function returns. The names must be written in lower case, since
  // check_provider lowers the user's text but not these.
  static constexpr std::string_view kRange[] = {"range-1.0"};
  static constexpr std::string_view kText[] = {"text-2.0", "text-1.0"};
  static constexpr std::string_view kPoint[] = {"point-1.0"};
  static constexpr std::string_view kLookup[] = {"token-lookup-1.0"};
  static constexpr std::string_view kVector[] = {"vector-2.0", "vector-1.0"};
  static constexpr std::string_view kFulltext[] = {"fulltext-1.0"};
  switch (kind) {
    case StoredIndexKind::Range: return kRange;
    case StoredIndexKind::Text: return kText;
    case StoredIndexKind::Point: return kPoint;
    case StoredIndexKind::Lookup: return kLookup;
    case StoredIndexKind::Vector: return kVector;
    case StoredIndexKind::Fulltext: return kFulltext;
  }
  return kRange;
}

util::AnyError invalid(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::Validation, std::move(text)});
}

// Changes the bytes A to Z only and ignores the locale, so other bytes, including those of
// multi-byte characters, pass through as they are. The result serves comparisons; the option
// itself keeps its written case.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Answers a pointer into `options`, not a copy: it holds only while that entry stays in the map.
const IndexConfigValue* find(const IndexOptions& options, std::string_view key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

// `key` must be a String when present; answers it (or null when absent).
SchemaResult<const std::string*> optional_string(const IndexOptions& options, std::string_view key) {
  // There are three outcomes, which callers tell apart in two steps: first whether the result is
  // an error, then whether the pointer is null. A value of another type is an error and is not
  // treated as an absent option.
  const IndexConfigValue* value = find(options, key);
  if (value == nullptr) return nullptr;
  if (const std::string* text = value->as_string()) return text;
  return std::unexpected(
      invalid("`" + std::string(key) + "` must be a string, got " + value->debug()));
}

SchemaResult<void> optional_bool(const IndexOptions& options, std::string_view key) {
  // Only the type is checked and no value is handed back; the boolean stays in the options for the
  // store to read.
  const IndexConfigValue* value = find(options, key);
  if (value == nullptr || value->as_bool() != nullptr) return {};
  return std::unexpected(
      invalid("`" + std::string(key) + "` must be a boolean, got " + value->debug()));
}

// Runs for every vector index, even one written without OPTIONS, because the dimensions and the
// similarity function are required. The options must already be flat: a key still inside
// `indexConfig` would count as missing here.
SchemaResult<void> check_vector_options(const IndexOptions& options) {
  const IndexConfigValue* dimensions = find(options, "vector.dimensions");
  if (dimensions == nullptr) {
    return std::unexpected(invalid(
        "CREATE VECTOR INDEX requires OPTIONS { indexConfig: { `vector.dimensions`: N, "
        "`vector.similarity_function`: '...' } }"));
  }
  // A wrong type and a wrong range get separate messages, so the null test has to come before `*n`
  // is read.
  const std::int64_t* n = dimensions->as_integer();
  if (n == nullptr) {
    return std::unexpected(
        invalid("`vector.dimensions` must be a positive integer, got " + dimensions->debug()));
  }
  // Both ends are allowed: 1 and 4096 pass, 0 and 4097 are refused.
  if (*n < 1 || *n > 4096) {
    return std::unexpected(invalid("`vector.dimensions` must be in 1..=4096, got " + std::to_string(*n)));
  }
  const IndexConfigValue* similarity = find(options, "vector.similarity_function");
  if (similarity == nullptr) {
    return std::unexpected(invalid("`vector.similarity_function` is required"));
  }
  const std::string* function = similarity->as_string();
  if (function == nullptr) {
    return std::unexpected(
        invalid("`vector.similarity_function` must be a string, got " + similarity->debug()));
  }
  // The lowered name is kept beyond this test because the quantization check further down compares
  // it with "cosine" again. Messages quote the text as the user wrote it.
  const std::string lowered = ascii_lower(*function);
  if (lowered != "cosine" && lowered != "euclidean" && lowered != "dot" && lowered != "manhattan" &&
      lowered != "dot_product") {
    return std::unexpected(invalid(
        "`vector.similarity_function` must be one of 'cosine', 'euclidean', 'dot', 'manhattan', "
        "'dot_product', got '" + *function + "'"));
  }
  // The error is moved into a new unexpected because this function returns a result of another
  // type than optional_string does. The checks below that return SchemaResult<void> can pass
  // theirs on directly.
  auto provider = optional_string(options, "vector.indexProvider");
  if (!provider) return std::unexpected(std::move(provider.error()));
  if (*provider != nullptr) {
    const std::string p = ascii_lower(**provider);
    if (p != "hnsw" && p != "flat") {
      return std::unexpected(
          invalid("`vector.indexProvider` must be 'flat' or 'hnsw', got '" + **provider + "'"));
    }
  }
  // Each of these settings may be absent. The first one out of range ends the checks, so the user
  // is told of one bad setting at a time.
  if (auto ok = validate_hnsw_int(options, "vector.hnsw.m", 4, 128); !ok) return ok;
  if (auto ok = validate_hnsw_int(options, "vector.hnsw.ef_construction", 16, 2000); !ok) return ok;
  if (auto ok = validate_hnsw_int(options, "vector.hnsw.ef_search", 16, 2000); !ok) return ok;
  if (auto ok = optional_bool(options, "vector.populate.async"); !ok) return ok;
  auto quantization = optional_string(options, "vector.hnsw.quantization");
  if (!quantization) return std::unexpected(std::move(quantization.error()));
  if (*quantization != nullptr) {
    const std::string q = ascii_lower(**quantization);
    if (q != "none" && q != "int8") {
      return std::unexpected(invalid("`vector.hnsw.quantization` must be 'none' or 'int8', got '" +
                                     **quantization + "'"));
    }
    // The one rule that joins two options. Both sides are compared in lower case, so 'INT8' with
    // 'COSINE' passes, while 'int8' with 'dot' is refused although each is valid by itself.
    if (q == "int8" && lowered != "cosine") {
      return std::unexpected(invalid(
          "`vector.hnsw.quantization` = 'int8' currently requires `vector.similarity_function` = "
          "'cosine'"));
    }
  }
  return {};
}

// Both options may be absent, so an empty map passes. That is why build_index_request can leave
// this check out when the statement has no OPTIONS.
SchemaResult<void> check_fulltext_options(const IndexOptions& options) {
  auto analyzer = optional_string(options, "fulltext.analyzer");
  if (!analyzer) return std::unexpected(std::move(analyzer.error()));
  if (*analyzer != nullptr) {
    const std::string a = ascii_lower(**analyzer);
    if (a != "standard" && a != "simple") {
      return std::unexpected(invalid("fulltext analyzer `" + **analyzer +
                                     "` is not supported; only `standard` and `simple` are "
                                     "currently available"));
    }
  }
  return optional_bool(options, "fulltext.eventually_consistent");
}

// "cellSize": an Integer or a finite Number, above 0.
SchemaResult<void> check_point_options(const IndexOptions& options) {
  const IndexConfigValue* value = find(options, "cellSize");
  if (value == nullptr) return {};
  // Integer and Number are separate kinds of value, so both are asked for and either may satisfy
  // the test: 5 and 0.5 pass, 0 and -1 do not. Infinity is above 0 and is stopped by isfinite; a
  // value of any other type leaves both pointers null and is refused.
  const std::int64_t* i = value->as_integer();
  const double* d = value->as_number();
  if ((i != nullptr && *i > 0) || (d != nullptr && std::isfinite(*d) && *d > 0)) return {};
  return std::unexpected(invalid("`cellSize` must be a finite number above 0, got " + value->debug()));
}

// "indexProvider": a String naming one of the kind's providers, in any
// ASCII letter case.
SchemaResult<void> check_provider(StoredIndexKind kind, const IndexOptions& options) {
  auto provider = optional_string(options, "indexProvider");
  if (!provider) return std::unexpected(std::move(provider.error()));
  if (*provider == nullptr) return {};
  const std::span<const std::string_view> providers = index_providers(kind);
  // Only the user's text is lowered: 'TEXT-1.0' becomes "text-1.0" and matches the second provider
  // of a text index.
  const std::string written = ascii_lower(**provider);
  for (std::string_view name : providers) {
    if (written == name) return {};
  }
  // Joins the quoted names with commas and puts "or" before the last. For the two text providers,
  // i = 1 gives i + 1 == 2, the size, so the text reads 'text-2.0' or 'text-1.0'; with three names
  // the second would follow a comma. A single name gets no separator.
  std::string valid;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    if (i != 0) valid += i + 1 == providers.size() ? " or " : ", ";
    valid += "'" + std::string(providers[i]) + "'";
  }
  std::string text = "`indexProvider` of a " + std::string(store::display_name(kind)) + " index must be " +
                     valid + ", got '" + **provider + "'";
  // The two keys differ only by a prefix, so a user who meant the backend is pointed to the other
  // one.
  if (kind == StoredIndexKind::Vector) text += "; the vector backend is chosen by `vector.indexProvider`";
  return std::unexpected(invalid(std::move(text)));
}

// "indexconfig" in any ASCII letter case, as the parser unwraps it.
bool is_index_config_key(std::string_view key) { return ascii_lower(key) == "indexconfig"; }

util::AnyError unknown_key(std::string_view key, std::span<const OptionName> known, StoredIndexKind kind,
                           std::string_view within) {
  // `within` names the map the key was found in, spelled as the user wrote it, and is empty for a
  // key standing directly in OPTIONS. `known` must be the list that applies at that place, since
  // the message is built from it.
  const std::string index = "a " + std::string(store::display_name(kind)) + " index";
  if (known.empty()) {
    return invalid("unknown option `" + std::string(key) + "` in `" + std::string(within) + "`; " + index +
                   " takes no options there");
  }
  const std::string plural = "options of " + index;
  return invalid(util::unknown_option_message(key, known, within, util::OptionNoun{"option", plural}));
}

// Refuses a key the index kind does not take, flat or inside `indexConfig`,
// naming the nearest known key; then reads a map `indexConfig` standing
// beside other keys as if its entries were written flat, as the parser
// already does for an `indexConfig` written alone, so that what it holds is
// checked and read. A key written both inside and beside it is refused.
// `unwrapped_from` is the key of the `indexConfig` the parser unwrapped,
// when it did.
SchemaResult<void> check_option_keys(StoredIndexKind kind, IndexOptions& options, std::string_view unwrapped_from) {
  // `known` applies to keys standing in OPTIONS and `inner` to keys inside the map. Because
  // `inner` lacks `indexConfig`, a map nested in another one is refused as an unknown key.
  const std::span<const OptionName> known = option_keys(kind);
  const std::span<const OptionName> inner = known.first(known.size() - kOptionsOwnKeys);
  // Here the entries are already those of the map, and nothing stood beside it. So they are held
  // to the inner keys, and there is nothing to lift or to compare for duplicates.
  if (!unwrapped_from.empty()) {
    for (const auto& entry : options) {
      if (!util::is_known_option(entry.first, inner)) {
        return std::unexpected(unknown_key(entry.first, inner, kind, unwrapped_from));
      }
    }
    return {};
  }
  // end() stands for "no config map met yet". The loop only records the entry and goes on, so
  // every flat key is checked before the map is opened.
  auto config = options.end();
  for (auto it = options.begin(); it != options.end(); ++it) {
    // Tested before the table lookup, which is exact and would refuse a spelling such as
    // `INDEXCONFIG`. Since the options are keyed by exact text, two spellings can stand side by
    // side; the second one met is refused, as neither has a claim to win.
    if (is_index_config_key(it->first)) {
      if (config != options.end()) {
        return std::unexpected(invalid("OPTIONS give both `" + config->first + "` and `" + it->first +
                                       "`; give one of them"));
      }
      config = it;
    } else if (!util::is_known_option(it->first, known)) {
      return std::unexpected(unknown_key(it->first, known, kind, {}));
    }
  }
  if (config == options.end()) return {};
  const IndexOptions* entries = config->second.as_map();
  if (entries == nullptr) {
    return std::unexpected(invalid("`" + config->first + "` must be a map, got " + config->second.debug()));
  }
  for (const auto& [key, value] : *entries) {
    // The whole map is checked before `options` is changed, so a refusal leaves the options as
    // they were. The messages also need `config->first`, which is gone after the erase below.
    if (!util::is_known_option(key, inner)) return std::unexpected(unknown_key(key, inner, kind, config->first));
    // merge skips a key that is already present, so without this test the value inside the map
    // would be dropped silently.
    if (options.contains(key)) {
      return std::unexpected(invalid("option `" + key + "` is given both inside `" + config->first +
                                     "` and beside it; give it once"));
    }
  }
  // The copy must come before the erase: `entries` points into the very entry that erase destroys.
  // For example, { indexProvider: 'vector-2.0', indexConfig: { `vector.dimensions`: 3 } } ends as
  // the two flat keys `indexProvider` and `vector.dimensions`.
  IndexOptions lifted = *entries;
  options.erase(config);
  options.merge(lifted);
  return {};
}

SchemaResult<IndexConfigValue> evaluate_literal(const ast::Expr& expr, std::size_t depth) {
  // `depth` is passed by value, so it counts the levels above this expression and not its
  // siblings. In [[1]] the outer list is at 1, the inner at 2 and the integer at 3. The test
  // precedes any recursion, which keeps deeply nested input from using up the stack.
  if (!evaluator_depth_allowed(++depth)) return std::unexpected(expression_too_deep());
  using E = ast::Expr;
  if (const auto* v = expr.get_if<E::Integer>()) return IndexConfigValue::integer(v->value);
  if (const auto* v = expr.get_if<E::Float>()) return IndexConfigValue::number(v->value);
  if (const auto* v = expr.get_if<E::String>()) return IndexConfigValue::string(v->value);
  if (const auto* v = expr.get_if<E::Bool>()) return IndexConfigValue::boolean(v->value);
  // A written null becomes an empty value under its key. The key still counts as present, so later
  // checks meet a value there and do not take the option for absent.
  if (expr.is<E::Null>()) return IndexConfigValue();
  if (const auto* list = expr.get_if<E::List>()) {
    IndexConfigValue::List items;
    items.reserve(list->size());
    // A constant list holds plain values instead of expressions, so its items are converted
    // directly, with no recursion and no further depth to count.
    if (list->constant) {
      for (const ast::ConstantList::Item item : *list->constant) {
        std::visit(
            [&](const auto& v) {
              using T = std::remove_cvref_t<decltype(v)>;
              // The type tests are exact, so a bool cannot slip into the integer branch by
              // conversion. The last branch takes the remaining text type and copies it into a
              // string of its own; a new item type would also land there unless it gets a branch.
              if constexpr (std::is_same_v<T, std::monostate>) {
                items.emplace_back();
              } else if constexpr (std::is_same_v<T, bool>) {
                items.push_back(IndexConfigValue::boolean(v));
              } else if constexpr (std::is_same_v<T, std::int64_t>) {
                items.push_back(IndexConfigValue::integer(v));
              } else if constexpr (std::is_same_v<T, double>) {
                items.push_back(IndexConfigValue::number(v));
              } else {
                items.push_back(IndexConfigValue::string(std::string(v)));
              }
            },
            item);
      }
      return IndexConfigValue::list(std::move(items));
    }
    // The first item that is not a literal fails the whole list with that item's error.
    for (const E& item : list->items) {
      auto value = evaluate_literal(item, depth);
      if (!value) return value;
      items.push_back(std::move(*value));
    }
    return IndexConfigValue::list(std::move(items));
  }
  if (const auto* map = expr.get_if<E::Map>()) {
    IndexConfigValue::Map entries;
    for (const auto& [key, item] : map->entries) {
      auto value = evaluate_literal(item, depth);
      if (!value) return value;
      // If a key occurs more than once among the entries, the last one written wins.
      entries.insert_or_assign(key, std::move(*value));
    }
    return IndexConfigValue::map(std::move(entries));
  }
  if (const auto* unary = expr.get_if<E::Unary>(); unary != nullptr && unary->op == ast::UnaryOp::Neg) {
    // The operand is evaluated first, so nested signs work: -(-5) turns -5 into 5. A negative
    // number is a valid literal here and is left to the range checks, so dimensions of -1 are
    // refused there with the number in the message.
    auto operand = evaluate_literal(*unary->expr, depth);
    if (!operand) return operand;
    if (const std::int64_t* i = operand->as_integer()) {
      // Two's-complement wrap-around: the negation of the smallest integer
      // is itself.
      return IndexConfigValue::integer(
          static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(*i)));
    }
    if (const double* d = operand->as_number()) return IndexConfigValue::number(-*d);
    return std::unexpected(
        invalid("unary minus only valid on numbers in OPTIONS, found " + operand->debug()));
  }
  return std::unexpected(invalid(
      "OPTIONS values must be literals; encountered non-literal expression: " + ast::debug_text(expr)));
}

}  // namespace

SchemaResult<std::string> resolve_string_param(std::string_view name, const executor::ValueMap& params,
                                               NameOwner owner) {
  const std::string_view what = owner == NameOwner::Index ? "index" : "constraint";
  // A parameter that was not supplied and one that holds something other than a string get
  // different messages. `name` is looked up as given; the `$` is added for the message only.
  const executor::ZelkValue* value = params.find(name);
  if (value == nullptr) {
    return std::unexpected(invalid("parameter `$" + std::string(name) + "` was not supplied for " +
                                   std::string(what) + " name"));
  }
  if (!value->is_string()) {
    return std::unexpected(invalid("parameter `$" + std::string(name) + "` for " +
                                   (owner == NameOwner::Index ? "an index" : "a constraint") +
                                   " name must be a string, got " + value->debug()));
  }
  return value->as_string();
}

SchemaResult<std::string> resolve_name(const ast::NameSpec& spec, const executor::ValueMap& params,
                                       NameOwner owner) {
  // `params` is consulted only for a name written as a parameter. The dereference below relies on
  // a NameSpec being either a literal name or a parameter.
  if (const auto* literal = spec.get_if<ast::NameSpec::Name>()) return literal->name;
  return resolve_string_param(spec.get_if<ast::NameSpec::Parameter>()->name, params, owner);
}

SchemaResult<IndexConfigValue> evaluate_literal_expr(const ast::Expr& expr) {
  // Each option value starts again at 0, so the depth limit applies to each value alone and not to
  // the OPTIONS as a whole.
  return evaluate_literal(expr, 0);
}

SchemaResult<void> validate_hnsw_int(const IndexOptions& options, std::string_view key,
                                     std::int64_t minimum, std::int64_t maximum) {
  // An absent setting passes, leaving the default to the store. Both bounds are inclusive: with 4
  // and 128, as for `vector.hnsw.m`, 4 and 128 pass while 3 and 129 are refused.
  const IndexConfigValue* value = find(options, key);
  if (value == nullptr) return {};
  const std::string k(key);
  if (const std::int64_t* i = value->as_integer()) {
    if (*i >= minimum && *i <= maximum) return {};
    return std::unexpected(invalid("`" + k + "` must be in " + std::to_string(minimum) +
                                   "..=" + std::to_string(maximum) + ", got " + std::to_string(*i)));
  }
  return std::unexpected(invalid("`" + k + "` must be a positive integer, got " + value->debug()));
}

SchemaResult<store::IndexRequest> build_index_request(const ast::CreateIndexCommand& command,
                                                      const executor::ValueMap& params) {
  store::IndexRequest request;
  // Unlike in a constraint command, the name may be left out; `request.name` then keeps its
  // initial state.
  if (command.name) {
    auto name = resolve_name(*command.name, params, NameOwner::Index);
    if (!name) return std::unexpected(std::move(name.error()));
    request.name = std::move(*name);
  }
  if (command.options) {
    // Every value is evaluated before any key is checked, so a value that is no literal is
    // reported ahead of an unknown key.
    for (const auto& [key, expr] : command.options->entries) {
      auto value = evaluate_literal_expr(expr);
      if (!value) return std::unexpected(std::move(value.error()));
      request.options.insert_or_assign(key, std::move(*value));
    }
  }
  // The cast goes by number, not by name: the kinds of the command and StoredIndexKind must keep
  // equal values. A kind added or moved in one enum alone would silently select another kind's
  // keys and checks.
  request.kind = static_cast<StoredIndexKind>(command.kind);
  if (request.kind == StoredIndexKind::Vector && command.properties.size() != 1) {
    return std::unexpected(invalid("VECTOR indexes are single-property; got " +
                                   std::to_string(command.properties.size()) + " properties"));
  }
  // Must run before the other checks, because it lifts a map `indexConfig` into `request.options`
  // and they look up flat keys only. Without OPTIONS the empty view says that the parser unwrapped
  // nothing.
  SchemaResult<void> checked = check_option_keys(
      request.kind, request.options, command.options ? command.options->index_config_key : std::string_view{});
  // Each check runs only if the one before it passed, so `checked` ends up holding the first
  // error.
  if (checked) checked = check_provider(request.kind, request.options);
  if (checked) {
    // Vector and point indexes are checked even without OPTIONS: the first then fails for want of
    // its dimensions, the second passes because `cellSize` is optional. Range, text and lookup
    // indexes have no settings beyond the provider checked above.
    if (request.kind == StoredIndexKind::Vector) {
      checked = check_vector_options(request.options);
    } else if (request.kind == StoredIndexKind::Fulltext && command.options) {
      checked = check_fulltext_options(request.options);
    } else if (request.kind == StoredIndexKind::Point) {
      checked = check_point_options(request.options);
    }
  }
  if (!checked) return std::unexpected(std::move(checked.error()));
  request.entity = command.entity == ast::IndexEntity::Node ? store::StoredIndexEntity::Node
                                                            : store::StoredIndexEntity::Relationship;
  // `label` takes the command's main label or type and `labels` only the extra ones, so the full
  // set is the two together.
  request.label = command.label_or_type;
  request.labels = command.extra_labels;
  request.properties = command.properties;
  return request;
}

}  // namespace zelk::database::schema
