/*
 * Checks the rules of the constraint catalogue: which constraints may stand beside those already
 * stored, how an equivalent or same-schema entry is found, how a new constraint meets existing
 * indexes, and what listing, dropping and the texts give. Small helpers build requests, which pass
 * check_creation and then, turned into definitions, go into insert. No catalogue is shared between
 * tests, so a test that needs one fills its own. Where a check or a refused drop must leave the
 * catalogue alone, the whole of it is compared with a copy taken before.
 */
#include "store/constraint/constraint_catalog.hpp"

#include <gtest/gtest.h>

namespace zelk::store {
namespace {

using T = StoredPropertyTypeTerm;
using Tag = ConstraintKind::Tag;

// Turns a bare tag into a full kind, so that tests can loop over tags. A property type needs a
// payload, so its tag leaves the switch and gets a fixed single INTEGER term. The switch has no
// default, so a tag without a case would end up there too.
ConstraintKind kind_of(Tag tag) {
  switch (tag) {
    case Tag::Unique: return ConstraintKind::unique();
    case Tag::Exists: return ConstraintKind::exists();
    case Tag::NodeKey: return ConstraintKind::node_key();
    case Tag::RelationshipKey: return ConstraintKind::relationship_key();
    case Tag::PropertyType: break;
  }
  return ConstraintKind::property_type({{T::scalar(StoredScalarType::Integer)}});
}

ConstraintKind typed(std::vector<StoredScalarType> scalars) {
  StoredPropertyType type;
  for (auto s : scalars) type.terms.push_back(T::scalar(s));
  return ConstraintKind::property_type(std::move(type));
}

// The parameters put the kind and the properties before the label, while the braces below fill the
// request as name, label, properties, kind, entity. The defaults give label L on nodes, so two
// calls that pass only the same properties describe the same schema.
ConstraintRequest req(std::string name, ConstraintKind kind, std::vector<std::string> properties,
                      std::string label = "L",
                      StoredIndexEntity entity = StoredIndexEntity::Node) {
  return ConstraintRequest{std::move(name), std::move(label), std::move(properties),
                           std::move(kind), entity};
}

// Adds a constraint that is expected to meet no clash. It returns void because the ASSERT macros
// leave a function with a bare return; a failure therefore ends only this helper, and the calling
// test runs on.
void add(ConstraintCatalog& catalog, ConstraintRequest r) {
  auto check = catalog.check_creation(r, false);
  ASSERT_TRUE(check) << check.error().display();
  ASSERT_FALSE(check->has_value());
  ASSERT_TRUE(catalog.insert(definition_from_request(std::move(r))));
}

// Folds the three outcomes of check_creation into one string for the tables: a refusal gives its
// error text, a definition found gives its name, and an empty result gives "proceed".
std::string creation_error(const ConstraintCatalog& catalog, const ConstraintRequest& r,
                           bool if_not_exists) {
  auto check = catalog.check_creation(r, if_not_exists);
  if (!check) return check.error().display();
  return *check ? "already exists: " + (*check)->name : "proceed";
}

TEST(ConstraintCatalog, KindsThatConflict) {
  // The order of the tags sets the rows and columns of the table below, so both must change
  // together. Row 0, column 2 is an existing Unique against a requested NodeKey, which conflicts.
  // Two Unique constraints do not: that pair is an equivalence, which check_creation reports in
  // its own way.
  const Tag tags[] = {Tag::Unique, Tag::Exists, Tag::NodeKey, Tag::RelationshipKey};
  // existing (row) against requested (column), same schema.
  const bool expected[4][4] = {
      {false, false, true, true},
      {false, false, false, false},
      {true, false, false, false},
      {true, false, false, false},
  };
  for (int e = 0; e < 4; ++e) {
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(kinds_conflict_for_validation(kind_of(tags[e]), kind_of(tags[r])), expected[e][r])
          << tag_name(tags[e]) << " vs " << tag_name(tags[r]);
    }
    EXPECT_FALSE(kinds_conflict_for_validation(kind_of(tags[e]), kind_of(Tag::PropertyType)));
    EXPECT_FALSE(kinds_conflict_for_validation(kind_of(Tag::PropertyType), kind_of(tags[e])));
  }
  using S = StoredScalarType;
  // Two property types conflict only when they differ; the same type twice is a matter for the
  // equivalence check.
  EXPECT_FALSE(kinds_conflict_for_validation(typed({S::Integer}), typed({S::Integer})));
  EXPECT_TRUE(kinds_conflict_for_validation(typed({S::Integer}), typed({S::String})));
  // The order of the alternatives counts.
  EXPECT_TRUE(kinds_conflict_for_validation(typed({S::Integer, S::String}),
                                            typed({S::String, S::Integer})));
  EXPECT_TRUE(kinds_conflict_for_validation(typed({S::Integer}), typed({S::Integer, S::Float})));
}

// Compares the two lookups. find_equivalent needs the kind and the schema (entity, label,
// properties in order) to match, find_same_schema only the schema. The requests are named "x",
// which no stored entry bears, so a hit cannot come from the name.
TEST(ConstraintCatalog, EquivalenceAndSchema) {
  ConstraintCatalog catalog;
  add(catalog, req("u", ConstraintKind::unique(), {"a", "b"}));
  add(catalog, req("t", typed({StoredScalarType::Integer}), {"p"}));

  EXPECT_EQ(catalog.find_equivalent(req("x", ConstraintKind::unique(), {"a", "b"}))->name, "u");
  // Property order, label bytes and entity all count.
  EXPECT_EQ(catalog.find_equivalent(req("x", ConstraintKind::unique(), {"b", "a"})), nullptr);
  EXPECT_EQ(catalog.find_same_schema(req("x", ConstraintKind::unique(), {"b", "a"})), nullptr);
  EXPECT_EQ(catalog.find_equivalent(req("x", ConstraintKind::unique(), {"a", "b"}, "l")), nullptr);
  EXPECT_EQ(catalog.find_equivalent(req("x", ConstraintKind::unique(), {"a", "b"}, "L",
                                        StoredIndexEntity::Relationship)),
            nullptr);
  EXPECT_EQ(catalog.find_same_schema(req("x", ConstraintKind::exists(), {"a", "b"}))->name, "u");
  EXPECT_EQ(catalog.find_equivalent(req("x", ConstraintKind::exists(), {"a", "b"})), nullptr);

  // Property types compare term by term, element chains included.
  auto list_of = [](bool not_null) {
    // The flag belongs to the element, not to the list: true gives LIST<INTEGER NOT NULL>, false
    // gives LIST<INTEGER>.
    return ConstraintKind::property_type(
        {{T::list(T::scalar(StoredScalarType::Integer), not_null)}});
  };
  add(catalog, req("lt", list_of(true), {"q"}));
  EXPECT_EQ(catalog.find_equivalent(req("x", list_of(true), {"q"}))->name, "lt");
  EXPECT_EQ(catalog.find_equivalent(req("x", list_of(false), {"q"})), nullptr);
  EXPECT_EQ(catalog.find_equivalent(req("x", typed({StoredScalarType::Integer}), {"p"}))->name,
            "t");
}

// Runs each request against one fixed catalogue, without and with IF NOT EXISTS. The flag changes
// the answer only for an equivalent constraint, where it turns the refusal into the definition
// found; name clashes and conflicts stay errors.
TEST(ConstraintCatalog, CreationChecks) {
  using S = StoredScalarType;
  ConstraintCatalog catalog;
  // The names matter: exists_a sorts before type_a and unique_a, so a check that looked only at
  // the first entry on the schema would miss the conflicts with the other two.
  add(catalog, req("exists_a", ConstraintKind::exists(), {"a"}));
  add(catalog, req("unique_a", ConstraintKind::unique(), {"a"}));  // coexists with Exists
  add(catalog, req("type_a", typed({S::Integer}), {"a"}));
  const ConstraintCatalog before = catalog;

  const struct {
    // The request that reuses exists_a has label M and the one that reuses unique_a has property
    // b, so in those rows only the name can clash.
    ConstraintRequest request;
    std::string plain;          // without IF NOT EXISTS
    std::string if_not_exists;  // with it
  } cases[] = {
      // An equivalent constraint under another name.
      {req("again", ConstraintKind::unique(), {"a"}),
       "equivalent constraint already exists: unique_a", "already exists: unique_a"},
      {req("again", typed({S::Integer}), {"a"}), "equivalent constraint already exists: type_a",
       "already exists: type_a"},
      // The name taken by a different constraint: refused either way.
      {req("unique_a", ConstraintKind::unique(), {"b"}),
       "a constraint with the same name already exists: unique_a",
       "a constraint with the same name already exists: unique_a"},
      {req("exists_a", ConstraintKind::node_key(), {"a"}, "M"),
       "a constraint with the same name already exists: exists_a",
       "a constraint with the same name already exists: exists_a"},
      // A conflicting kind on the schema: refused either way, even though
      // the first definition in name order on that schema (exists_a) does
      // not conflict.
      {req("key_a", ConstraintKind::node_key(), {"a"}),
       "conflicting constraint already exists: unique_a",
       "conflicting constraint already exists: unique_a"},
      {req("str_a", typed({S::String}), {"a"}), "conflicting constraint already exists: type_a",
       "conflicting constraint already exists: type_a"},
      // Kinds that coexist.
      {req("rel_key_a", ConstraintKind::relationship_key(), {"b"}), "proceed", "proceed"},
      {req("unique_ab", ConstraintKind::unique(), {"a", "b"}), "proceed", "proceed"},
      {req("exists_b", ConstraintKind::exists(), {"a"}, "L", StoredIndexEntity::Relationship),
       "proceed", "proceed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(creation_error(catalog, c.request, false), c.plain) << c.request.name;
    EXPECT_EQ(creation_error(catalog, c.request, true), c.if_not_exists) << c.request.name;
    EXPECT_EQ(catalog, before);
  }
  auto kinds = catalog.check_creation(req("key", ConstraintKind::node_key(), {"a"}), false);
  ASSERT_FALSE(kinds);
  EXPECT_EQ(kinds.error().kind(), CreateConstraintError::Kind::ConflictingExists);
  EXPECT_EQ(kinds.error().payload(), "unique_a");

  // NodeKey and RelationshipKey do not conflict with each other.
  ConstraintCatalog keys;
  add(keys, req("nk", ConstraintKind::node_key(), {"a"}));
  EXPECT_EQ(creation_error(keys, req("rk", ConstraintKind::relationship_key(), {"a"}), false),
            "proceed");
  // IF NOT EXISTS is on here, yet nk is of another kind and so not equivalent; the conflict is
  // still an error.
  EXPECT_EQ(creation_error(keys, req("u", ConstraintKind::unique(), {"a"}), true),
            "conflicting constraint already exists: nk");
}

TEST(ConstraintCatalog, IndexCatalogChecks) {
  IndexCatalog indexes;
  auto add_index = [&](std::string name, StoredIndexKind kind, std::optional<std::string> label,
                       std::vector<std::string> properties,
                       StoredIndexEntity entity = StoredIndexEntity::Node) {
    IndexRequest r;
    r.name = std::move(name);
    r.kind = kind;
    r.entity = entity;
    r.label = std::move(label);
    r.properties = std::move(properties);
    ASSERT_TRUE(indexes.register_request(r, false));
  };
  add_index("idx", StoredIndexKind::Range, "L", {"a"});
  add_index("text_b", StoredIndexKind::Text, "L", {"b"});
  add_index("rel_idx", StoredIndexKind::Range, "R", {"x", "y"}, StoredIndexEntity::Relationship);

  auto check = [&](const ConstraintRequest& r) -> std::string {
    auto e = check_index_catalog_for_constraint(indexes, r);
    return e ? e->display() : "none";
  };
  EXPECT_EQ(check(req("c", ConstraintKind::unique(), {"a"})),
            "constraint conflicts with existing index: (:L {a}) already covered by index `idx`");
  EXPECT_EQ(check(req("c", ConstraintKind::relationship_key(), {"x", "y"}, "R",
                      StoredIndexEntity::Relationship)),
            "constraint conflicts with existing index: (:R {x, y}) already covered by index "
            "`rel_idx`");
  // Other kinds of index, another entity, another property order: no clash.
  EXPECT_EQ(check(req("c", ConstraintKind::unique(), {"b"})), "none");
  EXPECT_EQ(check(req("c", ConstraintKind::unique(), {"a"}, "L",
                      StoredIndexEntity::Relationship)),
            "none");
  EXPECT_EQ(check(req("c", ConstraintKind::unique(), {"y", "x"}, "R",
                      StoredIndexEntity::Relationship)),
            "none");
  // An index of any kind named like a uniqueness constraint.
  EXPECT_EQ(check(req("text_b", ConstraintKind::node_key(), {"z"})),
            "an index with the same name already exists: text_b");
  // Both rules apply here, since idx also covers (:L {a}). The name clash is the one reported.
  EXPECT_EQ(check(req("idx", ConstraintKind::unique(), {"a"})),
            "an index with the same name already exists: idx");
  // Kinds that own no index are not checked against the index catalogue.
  EXPECT_EQ(check(req("idx", ConstraintKind::exists(), {"a"})), "none");
  EXPECT_EQ(check(req("text_b", typed({StoredScalarType::String}), {"b"})), "none");
}

// Follows a request into a definition and back, and then to the index behind it. Unique and
// RelationshipKey constraints own an index named after themselves; Exists and property types own
// none.
TEST(ConstraintCatalog, DefinitionsAndOwnedIndexes) {
  ConstraintDefinition unique =
      definition_from_request(req("u", ConstraintKind::unique(), {"a", "b"}, "Person"));
  EXPECT_EQ(unique.owned_index, "u");
  EXPECT_EQ(definition_from_request(req("k", ConstraintKind::relationship_key(), {"a"}))
                .owned_index,
            "k");
  EXPECT_EQ(definition_from_request(req("e", ConstraintKind::exists(), {"a"})).owned_index,
            std::nullopt);
  EXPECT_EQ(definition_from_request(req("t", typed({StoredScalarType::Date}), {"a"})).owned_index,
            std::nullopt);
  EXPECT_EQ(request_from_definition(unique),
            req("u", ConstraintKind::unique(), {"a", "b"}, "Person"));

  EXPECT_EQ(owned_index_name(unique), "u");
  ConstraintDefinition without_field = unique;
  // With the field cleared, the name still comes out as "u", taken from the constraint's own name.
  // The fallback depends on the kind: the Exists definition below gives no name at all.
  without_field.owned_index.reset();
  EXPECT_EQ(owned_index_name(without_field), "u");
  EXPECT_EQ(owned_index_name(definition_from_request(req("e", ConstraintKind::exists(), {"a"}))),
            std::nullopt);

  IndexRequest owned = owned_index_request(unique);
  EXPECT_EQ(owned.name, "u");
  EXPECT_EQ(owned.kind, StoredIndexKind::Range);
  EXPECT_EQ(owned.entity, StoredIndexEntity::Node);
  EXPECT_EQ(owned.label, "Person");
  EXPECT_TRUE(owned.labels.empty());
  EXPECT_EQ(owned.properties, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(owned.options.empty());
}

TEST(ConstraintCatalog, ListAndDrop) {
  ConstraintCatalog catalog;
  for (const char* n : {"b", "B", "a", "ab"}) {
    add(catalog, req(n, ConstraintKind::exists(), {n}));
  }
  std::vector<std::string> names;
  for (const auto& d : catalog.list()) names.push_back(d.name);
  // The order is by bytes: "B" comes before the lower-case names, and "ab" follows its prefix "a".
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_FALSE(catalog.insert(definition_from_request(req("a", ConstraintKind::unique(), {"z"}))));

  const ConstraintCatalog before = catalog;
  // Names match by case, so "A" is not the stored "a". The flag decides what a missing name means:
  // an error when false, the outcome Absent when true.
  auto missing = catalog.try_drop("A", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no constraint named `A` exists in the catalog");
  auto absent = catalog.try_drop("A", true);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->kind, DropConstraintOutcome::Kind::Absent);
  EXPECT_EQ(catalog, before);

  auto dropped = catalog.try_drop("ab", false);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->kind, DropConstraintOutcome::Kind::Dropped);
  EXPECT_EQ(*dropped->definition, *before.get("ab"));
  EXPECT_EQ(catalog.size(), 3u);
  EXPECT_EQ(catalog.get("ab"), nullptr);
}

TEST(ConstraintCatalog, Texts) {
  using S = StoredScalarType;
  // In a list, NOT NULL is written after the element it applies to. In the nested case the inner
  // flag is true and the outer one false, so INTEGER gets the NOT NULL and the inner list does
  // not.
  const std::pair<StoredPropertyTypeTerm, std::string> terms[] = {
      {T::scalar(S::Boolean), "BOOLEAN"},
      {T::scalar(S::LocalTime), "LOCAL TIME"},
      {T::scalar(S::ZonedTime), "ZONED TIME"},
      {T::scalar(S::LocalDateTime), "LOCAL DATETIME"},
      {T::scalar(S::ZonedDateTime), "ZONED DATETIME"},
      {T::scalar(S::Any), "ANY"},
      {T::list(T::scalar(S::String), false), "LIST<STRING>"},
      {T::list(T::list(T::scalar(S::Integer), true), false), "LIST<LIST<INTEGER NOT NULL>>"},
      {T::vector(StoredVectorCoordType::Float32, 128), "VECTOR<FLOAT32>(128)"},
      {T::vector(StoredVectorCoordType::Int8, 0), "VECTOR<INT8>(0)"},
  };
  for (const auto& [term, text] : terms) EXPECT_EQ(term.text(), text);
  EXPECT_EQ((StoredPropertyType{{T::scalar(S::Integer), T::scalar(S::Float)}}).text(),
            "INTEGER | FLOAT");
  EXPECT_EQ(StoredPropertyType{}.text(), "");

  using K = CreateConstraintError::Kind;
  // The payload p follows the words that belong to the kind. Unsupported has no words of its own
  // and gives the payload alone.
  const std::pair<K, std::string> errors[] = {
      {K::EquivalentExists, "equivalent constraint already exists: p"},
      {K::ConflictingExists, "conflicting constraint already exists: p"},
      {K::NameInUse, "a constraint with the same name already exists: p"},
      {K::IndexNameInUse, "an index with the same name already exists: p"},
      {K::ConflictsWithIndex, "constraint conflicts with existing index: p"},
      {K::UnsupportedPropertyType, "property type unsupported in constraint: p"},
      {K::CreationFailed, "[50N11] constraint creation failed. p"},
      {K::Unsupported, "p"},
  };
  for (const auto& [kind, text] : errors) {
    EXPECT_EQ(CreateConstraintError(kind, "p").display(), text);
  }
  EXPECT_EQ(DropConstraintError::other("m").display(), "m");

  // A copy of a definition owns its own element chain.
  ConstraintDefinition d = definition_from_request(
      req("t", ConstraintKind::property_type({{T::list(T::scalar(S::Integer), true)}}), {"a"}));
  ConstraintDefinition copy = d;
  // Replacing d throws away its list type. If the copy had only borrowed the element chain, the
  // text below would be read from a chain that is gone.
  d = definition_from_request(req("t", ConstraintKind::exists(), {"a"}));
  EXPECT_EQ(copy.kind.type().terms.at(0).text(), "LIST<INTEGER NOT NULL>");
}

}  // namespace
}  // namespace zelk::store
