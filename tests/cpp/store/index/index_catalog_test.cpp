/*
 * Checks how an index catalogue names, lists, accepts and refuses index definitions, and that the
 * cell around it keeps graph copies apart. Most tests build a request with a small helper and pass
 * it to register_request, which either files a new definition or reports the one in the way. A
 * copy of the catalogue taken beforehand is compared afterwards to show that a refusal leaves no
 * trace. The last tests put the catalogue in a cell: writing through one copy must not show in
 * another, and a reader on another thread must not see a half-finished write.
 */
#include "store/index/index_catalog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/graph/catalog_cell.hpp"

namespace zelk::store {
namespace {

IndexRequest request(std::optional<std::string> name, StoredIndexKind kind,
                     std::optional<std::string> label, std::vector<std::string> properties,
                     StoredIndexEntity entity = StoredIndexEntity::Node) {
  IndexRequest r;
  r.name = std::move(name);
  r.kind = kind;
  r.entity = entity;
  r.label = std::move(label);
  r.properties = std::move(properties);
  return r;
}

// Registers and expects a new definition; returns its name.
std::string create(IndexCatalog& catalog, IndexRequest r) {
  // r is a copy, so the generated name that register_request writes back does not reach the
  // caller's request. The false makes a clash an error instead of returning the existing
  // definition.
  auto out = catalog.register_request(r, false);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
  if (!out) return {};
  EXPECT_TRUE(out->created);
  return out->definition.name;
}

std::vector<std::string> names(const IndexCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& d : catalog.list()) out.push_back(d.name);
  return out;
}

TEST(IndexCatalog, ListsByNameBytes) {
  IndexCatalog catalog;
  EXPECT_TRUE(catalog.list().empty());
  for (const char* n : {"b", "B", "a", "ab"}) {
    create(catalog, request(n, StoredIndexKind::Text, std::string(n), {"p"}));
  }
  // 'B' (66) sorts before 'a' (97) by byte value, and "a" before the longer "ab".
  EXPECT_EQ(names(catalog), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(IndexCatalog, Equivalence) {
  using K = StoredIndexKind;
  IndexDefinition range{"r", K::Range, StoredIndexEntity::Node, "Person", {}, {"name"}, {},
                        StoredIndexState::Online};
  IndexDefinition lookup{"l", K::Lookup, StoredIndexEntity::Node, std::nullopt, {}, {}, {},
                         StoredIndexState::Online};
  IndexDefinition fulltext{"f", K::Fulltext, StoredIndexEntity::Node, std::nullopt, {"A", "B"},
                           {"t"}, {}, StoredIndexState::Online};
  IndexRequest same_range = request("other", K::Range, "Person", {"name"});
  same_range.options = {{"x", IndexConfigValue::integer(1)}};
  IndexRequest fulltext_other_order = request(std::nullopt, K::Fulltext, std::nullopt, {"t"});
  fulltext_other_order.labels = {"B", "A"};
  IndexRequest fulltext_same = fulltext_other_order;
  fulltext_same.labels = {"A", "B"};
  // definition is a reference, so the definitions above must outlive the table. The rows show that
  // labels are case-sensitive, that Lookup compares kind and entity but not label or properties,
  // and that full-text labels count in their order.
  const struct {
    IndexRequest request;
    const IndexDefinition& definition;
    bool equivalent;
  } cases[] = {
      {same_range, range, true},  // name and options do not count
      {request(std::nullopt, K::Text, "Person", {"name"}), range, false},
      {request(std::nullopt, K::Range, "Person", {"name"}, StoredIndexEntity::Relationship),
       range, false},
      {request(std::nullopt, K::Range, "person", {"name"}), range, false},
      {request(std::nullopt, K::Range, std::nullopt, {"name"}), range, false},
      {request(std::nullopt, K::Range, "Person", {"name", "age"}), range, false},
      {request(std::nullopt, K::Lookup, "Anything", {"x"}), lookup, true},
      {request(std::nullopt, K::Lookup, std::nullopt, {}, StoredIndexEntity::Relationship),
       lookup, false},
      {fulltext_same, fulltext, true},
      {fulltext_other_order, fulltext, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_equivalent(c.request, c.definition), c.equivalent)
        << display_name(c.request.kind) << " " << c.request.label.value_or("-");
  }
  IndexCatalog catalog;
  create(catalog, request("ab", K::Range, "L", {"a", "b"}));
  // Property order counts too: {a, b} is filed, so {b, a} finds no equivalent.
  EXPECT_EQ(catalog.find_equivalent(request(std::nullopt, K::Range, "L", {"b", "a"})), nullptr);
}

TEST(IndexCatalog, GeneratedNamesAndTheSuffixCounter) {
  using K = StoredIndexKind;
  IndexCatalog catalog;
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Lookup, std::nullopt, {})),
            "index_lookup_node");
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Lookup, std::nullopt, {},
                                    StoredIndexEntity::Relationship)),
            "index_lookup_relationship");
  // The parts are joined with underscores: index, kind, entity, then the label and the properties.
  // The Lookup requests above have neither, so their names stop after the entity.
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Range, "Person", {"name", "age"})),
            "index_range_node_Person_name_age");
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Text, "Person", {})),
            "index_text_node_Person_");
  // The label here is in labels, not in label, and the generated name shows neither it nor the
  // property t.
  IndexRequest fulltext = request(std::nullopt, K::Fulltext, std::nullopt, {"t"});
  fulltext.labels = {"A"};
  EXPECT_EQ(create(catalog, fulltext), "index_fulltext_node");
  EXPECT_EQ(catalog.name_suffix_counter(), 0u);

  // A non-equivalent index already holds the name an unnamed request would
  // get: the counter is raised and becomes the suffix.
  create(catalog, request("index_range_node_Person_name", K::Text, "X", {"y"}));
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Range, "Person", {"name"})),
            "index_range_node_Person_name_1");
  // The counter is shared by every name and never lowered.
  create(catalog, request("index_point_node_P_loc", K::Text, "Z", {"z"}));
  create(catalog, request("index_point_node_P_loc_2", K::Text, "Z", {"w"}));
  // The counter stands at 1 from the Person index, so the first try is _2. That is taken, the
  // counter goes to 3, and _3 is free.
  EXPECT_EQ(create(catalog, request(std::nullopt, K::Point, "P", {"loc"})),
            "index_point_node_P_loc_3");
  EXPECT_EQ(catalog.name_suffix_counter(), 3u);
  ASSERT_TRUE(catalog.remove("index_point_node_P_loc_3"));
  EXPECT_EQ(catalog.name_suffix_counter(), 3u);
}

TEST(IndexCatalog, RegistrationRecordsTheNameItGave) {
  IndexCatalog catalog;
  create(catalog, request("index_range_node_Person_name", StoredIndexKind::Text, "T", {"t"}));
  IndexRequest unnamed = request(std::nullopt, StoredIndexKind::Range, "Person", {"name"});
  unnamed.options = {{"k", IndexConfigValue::string("v")}};
  auto out = catalog.register_request(unnamed, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(unnamed.name, "index_range_node_Person_name_1");
  const IndexDefinition* filed = catalog.get("index_range_node_Person_name_1");
  ASSERT_NE(filed, nullptr);
  EXPECT_EQ(*filed, out->definition);
  EXPECT_EQ(filed->options, unnamed.options);
  EXPECT_EQ(filed->state, StoredIndexState::Online);

  // Replaying the recorded request into a catalogue whose counter restarted
  // (a reload) files it under the same name, not a fresh one.
  IndexCatalog reloaded;
  reloaded.insert(*catalog.get("index_range_node_Person_name"));
  IndexRequest replayed = unnamed;
  ASSERT_TRUE(reloaded.register_request(replayed, false));
  EXPECT_EQ(names(reloaded),
            (std::vector<std::string>{"index_range_node_Person_name",
                                      "index_range_node_Person_name_1"}));
}

TEST(IndexCatalog, RefusalsChangeNothing) {
  using K = StoredIndexKind;
  IndexCatalog catalog;
  create(catalog, request("people", K::Range, "Person", {"name"}));
  const IndexCatalog before = catalog;

  struct Case {
    IndexRequest request;
    CreateIndexError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {request(std::nullopt, K::Range, "Person", {"name"}),
       CreateIndexError::Kind::EquivalentIndexExists,
       "equivalent index already exists: (:Person {name})"},
      {request("other", K::Range, "Person", {"name"}),
       CreateIndexError::Kind::EquivalentIndexExists,
       "equivalent index already exists: (:Person {name})"},
      // The name is checked first, so a clashing equivalent reports the name.
      {request("people", K::Range, "Person", {"name"}), CreateIndexError::Kind::NameExists,
       "an index with the same name already exists: people"},
      {request("people", K::Vector, "Doc", {"v"}), CreateIndexError::Kind::NameExists,
       "an index with the same name already exists: people"},
  };
  for (Case c : cases) {
    IndexRequest r = c.request;
    auto out = catalog.register_request(r, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_EQ(out.error().display(), c.text);
    EXPECT_EQ(out.error().existing()->name, "people");
    // A refused request must come back as it was; the unnamed first case in particular must not
    // gain a generated name.
    EXPECT_EQ(r, c.request);
    EXPECT_EQ(catalog, before);

    // IF NOT EXISTS: the existing definition, marked not created, whatever
    // its kind.
    auto kept = catalog.register_request(r, true);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->created);
    EXPECT_EQ(kept->definition, *before.get("people"));
    EXPECT_EQ(r, c.request);
    EXPECT_EQ(catalog, before);
  }
}

TEST(IndexCatalog, LookupIndexesPerEntity) {
  IndexCatalog catalog;
  create(catalog, request(std::nullopt, StoredIndexKind::Lookup, std::nullopt, {}));
  IndexRequest second = request("other", StoredIndexKind::Lookup, std::nullopt, {});
  // The name other is free, yet the request is refused, because a Lookup index for nodes is
  // already filed. The one for relationships below has a different entity and is accepted.
  auto refused = catalog.register_request(second, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "equivalent index already exists: (*)");
  create(catalog, request(std::nullopt, StoredIndexKind::Lookup, std::nullopt, {},
                          StoredIndexEntity::Relationship));
  EXPECT_EQ(catalog.size(), 2u);
}

TEST(IndexCatalog, DescriptionsStatesAndErrors) {
  IndexDefinition knows{"k", StoredIndexKind::Range, StoredIndexEntity::Relationship, "KNOWS",
                        {}, {"since"}, {}, StoredIndexState::Online};
  EXPECT_EQ(describe_index(knows), "(:KNOWS {since})");
  knows.properties = {"a", "b"};
  EXPECT_EQ(describe_index(knows), "(:KNOWS {a, b})");
  knows.properties.clear();
  EXPECT_EQ(describe_index(knows), "(:KNOWS)");
  knows.label.reset();
  EXPECT_EQ(describe_index(knows), "(*)");

  IndexCatalog catalog;
  create(catalog, request("v", StoredIndexKind::Vector, "Doc", {"e"}));
  IndexCatalog before = catalog;
  EXPECT_FALSE(catalog.set_state("missing", StoredIndexState::Populating));
  EXPECT_EQ(catalog, before);
  EXPECT_TRUE(catalog.set_state("v", StoredIndexState::Populating));
  EXPECT_EQ(catalog.get("v")->state, StoredIndexState::Populating);
  EXPECT_TRUE(catalog.set_state("v", StoredIndexState::Online));
  EXPECT_EQ(catalog, before);

  EXPECT_EQ(display_name(StoredIndexKind::Fulltext), "FULLTEXT");
  EXPECT_EQ(display_name(StoredIndexState::Populating), "POPULATING");
  EXPECT_EQ(CreateIndexError::unsupported("no such kind").display(), "no such kind");
  EXPECT_EQ(DropIndexError::not_found("i").display(), "no index named `i` exists in the catalog");
  EXPECT_EQ(DropIndexError::owned_by_constraint("i", "c").display(),
            "index `i` is owned by constraint `c` and cannot be dropped directly; use DROP "
            "CONSTRAINT instead");
  EXPECT_EQ(DropIndexError::other("m").display(), "m");

  // A definition re-registers as itself, its state set afresh.
  IndexCatalog reloaded;
  IndexRequest again_request = request_from_definition(*catalog.get("v"));
  // The source index is moved to Populating after the request was made. The reloaded catalogue
  // must still match the earlier copy, where v is Online, so registering sets the state itself.
  catalog.set_state("v", StoredIndexState::Populating);
  ASSERT_TRUE(reloaded.register_request(again_request, true));
  EXPECT_EQ(reloaded, before);
  catalog.set_state("v", StoredIndexState::Online);

  // insert refuses a taken name; remove hands the definition back.
  IndexDefinition again = *catalog.get("v");
  // The kind now differs, but the taken name is enough for a refusal. The Vector kind that remove
  // returns below shows that the stored definition was not overwritten.
  again.kind = StoredIndexKind::Text;
  EXPECT_FALSE(catalog.insert(again));
  EXPECT_EQ(catalog, before);
  auto removed = catalog.remove("v");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, StoredIndexKind::Vector);
  EXPECT_FALSE(catalog.remove("v"));
  EXPECT_TRUE(catalog.empty());
}

TEST(IndexConfigValue, DebugRenderings) {
  using V = IndexConfigValue;
  // A whole number held as Number keeps its ".0", which sets it apart from an Integer; 1e20 is
  // printed with an exponent; a quote inside a string is escaped.
  const std::pair<V, std::string> cases[] = {
      {V::number(0.5), "Number(0.5)"},
      {V::number(1.0), "Number(1.0)"},
      {V::number(1e20), "Number(1e20)"},
      {V::integer(16), "Integer(16)"},
      {V::string("co\"sine"), "String(\"co\\\"sine\")"},
      {V::boolean(true), "Bool(true)"},
      {V::list({V::integer(1), V::integer(2)}), "List([Integer(1), Integer(2)])"},
      {V::list({}), "List([])"},
      {V::map({{"a", V::integer(1)}, {"b", V()}}), "Map({\"a\": Integer(1), \"b\": Null})"},
      {V(), "Null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.debug(), text);

  // The pretty form puts the content on its own line, indented by four spaces per level and
  // followed by a comma. Null has no content and stays on one line, and an empty list keeps its
  // brackets together.
  EXPECT_EQ(V::integer(16).pretty_debug(), "Integer(\n    16,\n)");
  EXPECT_EQ(V().pretty_debug(), "Null");
  EXPECT_EQ(V::list({}).pretty_debug(), "List(\n    [],\n)");
  EXPECT_EQ(V::map({{"a", V::list({V::boolean(false), V()})}}).pretty_debug(),
            "Map(\n"
            "    {\n"
            "        \"a\": List(\n"
            "            [\n"
            "                Bool(\n"
            "                    false,\n"
            "                ),\n"
            "                Null,\n"
            "            ],\n"
            "        ),\n"
            "    },\n"
            ")");

}

TEST(CatalogCell, WritesStayInTheirOwnGraphCopy) {
  CatalogCell<IndexCatalog> cell;
  {
    auto w = cell.write();
    create(*w, request("a", StoredIndexKind::Range, "L", {"p"}));
  }
  CatalogCell<IndexCatalog> copy = cell;  // a cloned graph shares the catalogue
  // Copying the cell copies no definitions: both point at the same box until one of them is
  // written.
  EXPECT_TRUE(same_box(cell.share(), copy.share()));
  auto held = cell.share();  // a reader keeping the version it started on
  {
    // The box is shared by cell, copy and held, so this write must give copy a box of its own; b
    // then shows up in copy alone.
    auto w = copy.write();
    create(*w, request("b", StoredIndexKind::Range, "L", {"q"}));
  }
  EXPECT_EQ(names(*cell.read()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(*copy.read()), (std::vector<std::string>{"a", "b"}));
  {
    // copy has left the box, but held still shares it, so this write has to separate as well. That
    // is why held keeps seeing a as Online.
    auto w = cell.write();
    w->set_state("a", StoredIndexState::Populating);
  }
  EXPECT_EQ(held->get("a")->state, StoredIndexState::Online);
  EXPECT_EQ(cell.read()->get("a")->state, StoredIndexState::Populating);
  // Unshared, the catalogue is written in place.
  held.reset();
  // held was the last other owner, so cell is now alone. The address is kept for comparison and
  // not read through, as the guard it came from is gone at the end of this line.
  const IndexCatalog* before = &*cell.read();
  cell.write()->set_state("a", StoredIndexState::Online);
  EXPECT_EQ(&*cell.read(), before);
}

TEST(CatalogCell, ReadersOnOtherThreadsSeeWholeVersions) {
  CatalogCell<IndexCatalog> cell;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The reader counts odd sizes in an atomic, and the main thread checks the count after the join.
  // An odd size would mean it saw an "a" without its "b".
  std::thread reader([&] {
    while (!stop.load()) {
      auto r = cell.read();
      // Writers add "a<i>" and "b<i>" together.
      if (r->size() % 2 != 0) ++bad;
    }
  });
  for (int i = 0; i < 500; ++i) {
    // One guard covers both adds, so for readers the size goes from 2i to 2i + 2 in one step. With
    // a guard for each add, an odd size could be seen. Kind or property differs between the
    // requests, so none is refused as equivalent.
    auto w = cell.write();
    create(*w, request("a" + std::to_string(i), StoredIndexKind::Text, "L", {std::to_string(i)}));
    create(*w, request("b" + std::to_string(i), StoredIndexKind::Point, "L", {std::to_string(i)}));
  }
  // Must come before join, because the reader loops until stop is set. 500 rounds of two indexes
  // give the 1000 counted below.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(cell.read()->size(), 1000u);
}

}  // namespace
}  // namespace zelk::store
