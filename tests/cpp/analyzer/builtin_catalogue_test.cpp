/*
 * Tests the catalogue of built-in functions, its aliases and the lookup from a written name to a
 * function id. The first two tests sweep the tables for rules that entries must keep, and the
 * others resolve names through resolve_function and compare the canonical name, arity, aggregate
 * kind or debug text. The exact table sizes are pinned, so adding or removing an entry means
 * updating the counts here.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"

namespace zelk::analyzer::builtins_meta {
namespace {

std::string resolved_name(std::string_view written) {
  auto id = resolve_function(written);
  return id ? std::string(id->name()) : std::string("<none>");
}

// Walks the catalogue first to collect its names, because the alias loop then checks against that
// set.
TEST(BuiltinCatalogue, TablesHoldWhatTheyName) {
  const auto catalogue = builtin_catalogue();
  const auto aliases = builtin_aliases();
  ASSERT_EQ(catalogue.size(), 256u);
  ASSERT_EQ(aliases.size(), 89u);
  std::set<std::string_view> names;
  std::set<std::string_view> namespaces;
  for (const BuiltinSpec& spec : catalogue) {
    // insert reports false for a name already present, which is how duplicates show up.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    const std::size_t dot = spec.name.find('.');
    // Has to stop the test: without a dot, the dot + 1 below would wrap to 0 and substr would take
    // the whole name as a namespace.
    ASSERT_NE(dot, std::string_view::npos) << spec.name;
    EXPECT_GT(dot, 0u);
    // Requires something after the dot: "a.b" gives 2 < 3 and passes, "a." gives 2 < 2 and fails.
    EXPECT_LT(dot + 1, spec.name.size()) << spec.name;
    namespaces.insert(spec.name.substr(0, dot));
    for (char c : spec.name) {
      EXPECT_TRUE(c == '.' || c == '_' || std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)))
          << spec.name;
    }
    // An arity without a maximum is unbounded, so there is nothing to compare.
    if (spec.arity.max) {
      EXPECT_LE(spec.arity.min, *spec.arity.max) << spec.name;
    }
    // Slots count from 0, so slot 2 exists only in a call with 3 arguments. vector.distance, with
    // slot 2 and exactly 3 arguments, just meets this.
    for (std::size_t slot : spec.enum_arg_slots) EXPECT_TRUE(spec.arity.accepts(slot + 1));
    for (std::size_t slot : spec.type_arg_slots) EXPECT_TRUE(spec.arity.accepts(slot + 1));
  }
  EXPECT_EQ(namespaces.size(), 21u);
  std::set<std::string_view> seen;
  for (const BuiltinAlias& alias : aliases) {
    EXPECT_TRUE(seen.insert(alias.alias).second) << alias.alias;
    // An alias may not repeat a catalogue name, and its target must be a catalogue name itself, so
    // one step from alias to target is enough.
    EXPECT_EQ(names.count(alias.alias), 0u) << alias.alias;
    EXPECT_EQ(names.count(alias.target), 1u) << alias.target;
    for (char c : alias.alias) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
    // Looking up the alias must give the record of its target, not one of its own.
    const BuiltinSpec* spec = builtin_spec(alias.alias);
    ASSERT_NE(spec, nullptr) << alias.alias;
    EXPECT_EQ(spec->name, alias.target);
  }
  // The targets that the call lowering and the planner depend on.
  for (std::string_view needed : {"cast.to", "cast.try", "temporal.now", "temporal.truncate",
                                  "node.has_label", "string.prefix_end", "index.fulltext_nodes",
                                  "index.fulltext_relationships", "index.vector_nodes",
                                  "index.vector_relationships"}) {
    EXPECT_NE(builtin_spec(needed), nullptr) << needed;
  }
}

TEST(BuiltinCatalogue, SlotsOfTheSevenRecords) {
  struct Row {
    std::string_view name;
    std::set<std::size_t> enums;
    std::set<std::size_t> types;
  };
  const Row rows[] = {{"vector.distance", {2}, {}}, {"vector.norm", {1}, {}},
                      {"vector.coordinates", {1}, {}}, {"type.is", {}, {1}},
                      {"cast.to", {}, {1}},         {"cast.try", {}, {1}},
                      {"cast.can", {}, {1}}};
  // The sweep counts the records that have slots, and the rows below check what the slots are.
  // Together they catch a record that gains slots without being listed here.
  std::size_t with_slots = 0;
  for (const BuiltinSpec& spec : builtin_catalogue()) {
    if (!spec.enum_arg_slots.empty() || !spec.type_arg_slots.empty()) ++with_slots;
  }
  EXPECT_EQ(with_slots, 7u);
  for (const Row& row : rows) {
    const BuiltinSpec* spec = builtin_spec(row.name);
    ASSERT_NE(spec, nullptr);
    // Compared as sets, so the order of the slots in the record does not matter.
    EXPECT_EQ(std::set<std::size_t>(spec->enum_arg_slots.begin(), spec->enum_arg_slots.end()),
              row.enums);
    EXPECT_EQ(std::set<std::size_t>(spec->type_arg_slots.begin(), spec->type_arg_slots.end()),
              row.types);
  }
}

TEST(BuiltinCatalogue, ResolutionFoldsAsciiCase) {
  struct Case {
    std::string_view written;
    std::string_view name;
  };
  // Several rows look alike but must stay apart: "log" is an alias of math.ln while "math.log" is
  // its own function, and "min" is an aggregate while "math.min" is not. The literal with \x9F is
  // split before its "e" because a hex escape would otherwise take that letter as another digit.
  const Case cases[] = {
      {"toLower", "string.lower"},   {"TOLOWER", "string.lower"},    {"tolower", "string.lower"},
      {"STRING.UPPER", "string.upper"}, {"log", "math.ln"},          {"LOG", "math.ln"},
      {"math.log", "math.log"},      {"e", "math.e"},                {"rand", "math.random"},
      {"type", "edge.type"},         {"id", "value.id"},             {"size", "value.size"},
      {"length", "path.length"},     {"Count", "count"},             {"COUNT", "count"},
      {"count", "count"},            {"percentileCont", "percentilecont"},
      {"min", "min"},                {"math.min", "math.min"},       {"stddev", "<none>"},
      {"", "<none>"},                {"Stra\xC3\x9F" "e", "<none>"}, {"tointeger", "cast.to"},
      {"date", "temporal.now"},      {"relationships", "path.edges"},
      // The language's own replace and split search literally; their
      // namespaced neighbours read /.../ as an expression.
      {"REPLACE", "string.replace_literal"}, {"split", "string.split_literal"},
      {"string.replace", "string.replace"},  {"string.split", "string.split"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved_name(c.written), c.name) << c.written;

  const auto count = resolve_function("Count");
  // Stops the test on a miss, since the lines below dereference the result.
  ASSERT_TRUE(count && count->is_aggregate());
  EXPECT_EQ(count->aggregate_kind(), AggregateKind::Count);
  // The parentheses around the braces keep the macro from splitting its argument at the comma.
  EXPECT_EQ(count->arity(), (Arity{0, 1}));
  const auto pc = resolve_function("percentileCont");
  ASSERT_TRUE(pc && pc->is_aggregate());
  EXPECT_EQ(pc->aggregate_kind(), AggregateKind::PercentileCont);
  EXPECT_EQ(resolve_function("percentileDisc")->arity(), (Arity{2, 2}));
  EXPECT_EQ(resolve_function("min")->aggregate_kind(), AggregateKind::Min);
  EXPECT_EQ(resolve_function("math.min")->arity(), (Arity{1, std::nullopt}));
  // builtin_spec is narrower than resolve_function: it does not fold case, and it does not find
  // aggregates, so both lookups give null although resolve_function accepts "count".
  EXPECT_EQ(builtin_spec("String.upper"), nullptr);
  EXPECT_EQ(builtin_spec("count"), nullptr);
}

TEST(BuiltinCatalogue, FunctionIdOperations) {
  const auto id = resolve_function("id");
  ASSERT_TRUE(id && id->is_builtin());
  // The comparison is with the canonical name, not the one written: the id came from the alias
  // "id" but is value.id, so "VALUE.ID" matches, "id" does not, and neither does the shorter
  // "value.i".
  EXPECT_TRUE(id->eq_ignore_ascii_case("VALUE.ID"));
  EXPECT_FALSE(id->eq_ignore_ascii_case("value.i"));
  EXPECT_FALSE(id->eq_ignore_ascii_case("id"));
  EXPECT_EQ(id->namespace_name(), "value");
  EXPECT_EQ(id->local_name(), "id");
  // Compares addresses, so spec() has to point at the catalogue's own element and
  // catalogue_index() has to be that element's place.
  EXPECT_EQ(&builtin_catalogue()[id->catalogue_index()], id->spec());
  EXPECT_EQ(*id, *resolve_function("VALUE.ID"));
  // The same local name in another namespace is a different function.
  EXPECT_FALSE(*id == *resolve_function("node.id"));
  EXPECT_EQ(*resolve_function("sum"), FunctionId::aggregate(AggregateKind::Sum));
  EXPECT_FALSE(*resolve_function("sum") == FunctionId::aggregate(AggregateKind::Avg));
  EXPECT_TRUE(resolve_function("COLLECT")->eq_ignore_ascii_case("collect"));
}

// Pins the debug text character by character, so a change in spacing, field order or quoting fails
// here. The two built-ins cover both forms of the maximum, Some(3) for a bounded arity and None
// for an open one, as well as filled and empty slot lists.
TEST(BuiltinCatalogue, DebugForms) {
  EXPECT_EQ(debug_text(*resolve_function("vector.distance")),
            "Builtin(BuiltinSpec { name: \"vector.distance\", arity: Arity { min: 3, max: Some(3) }, "
            "enum_arg_slots: [2], type_arg_slots: [] })");
  EXPECT_EQ(debug_text(*resolve_function("list.concat")),
            "Builtin(BuiltinSpec { name: \"list.concat\", arity: Arity { min: 2, max: None }, "
            "enum_arg_slots: [], type_arg_slots: [] })");
  // Aggregates print only their kind, in the enumerator's spelling whatever the case of the
  // written name.
  EXPECT_EQ(debug_text(*resolve_function("count")), "Aggregate(Count)");
  EXPECT_EQ(debug_text(*resolve_function("percentiledisc")), "Aggregate(PercentileDisc)");
  EXPECT_EQ(debug_text(*resolve_function("stdevp")), "Aggregate(Stdevp)");
}

}  // namespace
}  // namespace zelk::analyzer::builtins_meta
