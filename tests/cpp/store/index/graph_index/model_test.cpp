// Randomized model tests (fixed seeds): thousands of random writes on graphs
// with indexes of every family, on nodes and relationships, with copies
// taken along the way and written independently. At checkpoints every
// family's answers are compared with a brute-force scan of the records
// (exact where the answer is exact, a superset where it is a candidate set)
// and with the same indexes built afresh from the data, which must answer
// identically to the ones kept current write by write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "store/index/graph_index/graph_index_util.hpp"

namespace zelk::store {
namespace {

using testing::fulltext_request;
using testing::Ids;
using testing::index_request;
using testing::props;
using testing::with_options;
using K = StoredIndexKind;
using E = StoredIndexEntity;

const std::vector<std::string> kLabels = {"A", "B", "C"};
const std::vector<std::string> kTypes = {"R", "S"};
// These go with the queries in check_family: car* takes in both car and cart, and renee is asked
// for against the stored renée.
const std::vector<std::string> kWords = {"red", "fox", "blue", "sky", "renée", "car", "cart"};

// One generator feeds both the writes and the probes of the checks, so adding or removing a single
// draw changes the rest of the run. A seed repeats a run within one build; the standard leaves the
// algorithm of uniform_int_distribution open, so another library may produce other values.
class Model {
 public:
  explicit Model(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because a distribution from 0 to -1 is not valid; step
  // guards its id ranges for this reason.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Yields zero to three words, so empty texts occur. About one separator in three is a comma and
  // a space, which makes the tokenizer deal with punctuation too.
  std::string word_text() {
    std::string out;
    const int words = pick(4);
    for (int i = 0; i < words; ++i) {
      if (i > 0) out += pick(3) == 0 ? ", " : " ";
      out += kWords[pick(static_cast<int>(kWords.size()))];
    }
    return out;
  }
  // Two letters and a length of 0 to 6 make chance matches with three-letter patterns frequent,
  // and also give strings shorter than any such pattern.
  std::string short_string() {
    std::string out;
    const int n = pick(7);
    for (int i = 0; i < n; ++i) out += static_cast<char>('a' + pick(2));
    return out;
  }

  // A value for one of the indexed keys, of a kind that key mostly holds,
  // now and then of another kind.
  PropertyValue value_for(const std::string& key) {
    if (chance(10)) return any_value();
    if (key == "n") return number();
    if (key == "s") return PropertyValue(short_string());
    // Coordinates are multiples of 50 from 0 to 250, while the index uses cells of 70. So 0 and 50
    // share cell 0, 100 is in cell 1, and 150 and 200 share cell 2.
    if (key == "at") return PropertyValue(ZelkPoint{pick(6) * 50.0, pick(6) * 50.0, {}, kSridCartesian});
    if (key == "v") return vector();
    // What is left is the key t. One value in five is a list that mixes text with a number, and
    // entity_terms must count the text and pass over the number.
    if (chance(20)) return PropertyValue(PropertyValue::List{PropertyValue(word_text()), PropertyValue(3)});
    return PropertyValue(word_text());
  }
  // Half of the draws are integers 0 to 9. The whole-valued doubles equal them in a range but not
  // in an equality lookup, and -0.0 has to meet the probe 0.0.
  PropertyValue number() {
    switch (pick(6)) {
      case 0: return PropertyValue(pick(10) + 0.5);
      case 1: return PropertyValue(static_cast<double>(pick(10)));
      case 2: return PropertyValue(-0.0);
      default: return PropertyValue(pick(10));
    }
  }
  PropertyValue vector() {
    // One vector in five has three components instead of two and so does not fit the query's
    // dimension. Components run from -2 to 2, so a vector of zeros can occur as well.
    std::vector<float> xs(pick(5) == 0 ? 3 : 2);
    for (float& x : xs) x = static_cast<float>(pick(5) - 2);
    // The size is read before the vector is moved from, because the elements of a braced list are
    // evaluated from left to right.
    return PropertyValue(ZelkVector{xs.size(), VectorValues(std::move(xs))});
  }
  // Values that fit badly: NaN equals nothing, a duration is no range bound, and the WGS 84 point
  // has another reference system than the usual ones. The list can come out as 1, 2, which
  // check_equality probes for.
  PropertyValue any_value() {
    switch (pick(7)) {
      case 0: return PropertyValue(std::numeric_limits<double>::quiet_NaN());
      case 1: return PropertyValue(ZelkDuration{0, pick(3), 0, 0});
      case 2: return PropertyValue(PropertyValue::List{pick(3), 2});
      case 3: return PropertyValue(short_string());
      case 4: return vector();
      case 5: return PropertyValue(ZelkPoint{pick(6) * 50.0, 10, {}, kSridWgs84});
      default: return number();
    }
  }
  std::string key() {
    static const std::vector<std::string> keys = {"n", "s", "at", "v", "t"};
    return keys[pick(static_cast<int>(keys.size()))];
  }
  PropertyMap properties() {
    PropertyMap out;
    for (const std::string k : {"n", "s", "at", "v", "t"}) {
      if (chance(60)) out.insert(intern(k), value_for(k));
    }
    return out;
  }
  // All three labels are left out with a chance of 0.6 cubed, about 22 percent, which supplies the
  // unlabelled nodes that check_equality looks at.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const std::string& l : kLabels) {
      if (chance(40)) out.push_back(l);
    }
    return out;
  }

  // One random write on the graph.
  void step(InMemoryGraph& g) {
    // The next id is an upper limit on ids handed out, deleted ones included. Some writes
    // therefore aim at records that are gone; their results are ignored, and the checks then show
    // that they left the indexes in agreement with the records.
    const std::uint64_t nodes = g.next_node_id();
    const std::uint64_t rels = g.next_relationship_id();
    // One draw picks the operation by range: 70, for example, falls between 68 and 79 and creates
    // a relationship. While no relationship id has been handed out, draws from 80 up do nothing.
    const int op = pick(100);
    // An empty graph must get a node first, since the other branches pick from the node ids and
    // need at least one.
    if (op < 16 || nodes == 0) {
      g.try_create_node(labels(), properties());
    } else if (op < 40) {
      const std::string k = key();
      g.set_node_property(pick(static_cast<int>(nodes)), k, value_for(k));
    } else if (op < 48) {
      g.remove_node_property(pick(static_cast<int>(nodes)), key());
    } else if (op < 56) {
      g.add_node_label(pick(static_cast<int>(nodes)), kLabels[pick(3)]);
    } else if (op < 64) {
      g.remove_node_label(pick(static_cast<int>(nodes)), kLabels[pick(3)]);
    } else if (op < 68) {
      g.detach_delete_node(pick(static_cast<int>(nodes)));
    } else if (op < 80) {
      // Both ends are drawn independently, so a relationship may start and end at the same node,
      // or name a deleted one.
      g.create_relationship(pick(static_cast<int>(nodes)), pick(static_cast<int>(nodes)), kTypes[pick(2)],
                            properties());
    } else if (op < 92 && rels > 0) {
      const std::string k = key();
      g.set_relationship_property(pick(static_cast<int>(rels)), k, value_for(k));
    } else if (op < 96 && rels > 0) {
      g.remove_relationship_property(pick(static_cast<int>(rels)), key());
    } else if (rels > 0) {
      g.delete_relationship(pick(static_cast<int>(rels)));
    }
  }

 private:
  std::mt19937 rng_;
};

// Nodes and relationships get the same set, with A and B matching R and S. check_family depends on
// these names, labels and keys, so a change here has to be made there too.
void create_indexes(InMemoryGraph& g) {
  auto add = [&](IndexRequest r) {
    // Unlike create_index, this accepts an outcome that reports nothing new.
    auto outcome = g.register_index_with_recording(std::move(r), false, true);
    if (!outcome) throw std::runtime_error(outcome.error().display());
  };
  IndexOptions hnsw;
  hnsw.emplace("vector.indexProvider", IndexConfigValue::string("hnsw"));
  // With so few links allowed per node the neighbour lists fill up at small sizes, so inserts have
  // to choose which links to keep.
  hnsw.emplace("vector.hnsw.m", IndexConfigValue::integer(4));
  hnsw.emplace("vector.hnsw.ef_construction", IndexConfigValue::integer(16));
  IndexOptions cells;
  // 70 is no multiple of the 50 between points, so cell borders fall between the grid lines and
  // cells hold different numbers of them.
  cells.emplace("cellSize", IndexConfigValue::integer(70));
  for (E entity : {E::Node, E::Relationship}) {
    const bool node = entity == E::Node;
    const std::string first = node ? "A" : "R";
    const std::string second = node ? "B" : "S";
    add(index_request(K::Range, first, {"n"}, std::nullopt, entity));
    add(index_request(K::Range, first, {"n", "s"}, std::nullopt, entity));  // shares (first, n)
    add(index_request(K::Range, second, {"n"}, std::nullopt, entity));
    add(index_request(K::Text, first, {"s"}, std::nullopt, entity));
    add(index_request(K::Text, second, {"s", "t"}, std::nullopt, entity));
    add(with_options(index_request(K::Point, first, {"at"}, std::nullopt, entity), cells));
    add(index_request(K::Vector, first, {"v"}, node ? "vec_flat" : "rvec_flat", entity));
    add(with_options(index_request(K::Vector, second, {"v"}, node ? "vec_hnsw" : "rvec_hnsw", entity), hnsw));
    add(fulltext_request(node ? "ft_ab" : "rft", first, {second}, {"t", "s"}, entity));
  }
  // The third full-text index, after the one added for each entity kind in the loop; check expects
  // exactly this count.
  add(fulltext_request("ft_c", "C", {}, {"t"}));
}

// ---- brute force over the records ----------------------------------------------

struct Entity {
  std::uint64_t id;
  std::vector<std::string> scopes;  // labels, or the type
  PropertyMap properties;
};

// Brings nodes and relationships into one shape so that the same checks run on both. The checks
// compare lists built in this order with ascending index answers, so the iteration has to go by
// ascending id.
std::vector<Entity> entities(const InMemoryGraph& g, E entity) {
  std::vector<Entity> out;
  if (entity == E::Node) {
    for (auto [id, node] : g.iter_nodes()) {
      NodeRecord r = node.to_record();
      out.push_back({id, r.labels.to_strings(), std::move(r.properties)});
    }
  } else {
    for (auto [id, rel] : g.iter_rels()) {
      RelationshipRecord r = rel.to_record();
      // A relationship has exactly one scope, its type, where a node may have none or several.
      out.push_back({id, {r.rel_type.str()}, std::move(r.properties)});
    }
  }
  return out;
}

bool in_scope(const Entity& e, std::string_view scope) {
  return std::find(e.scopes.begin(), e.scopes.end(), scope) != e.scopes.end();
}

// Integers are widened to double so that both number kinds compare in one range. NaN is returned
// as a number but fails both bound comparisons, so it is not counted as a match.
std::optional<double> numeric(const PropertyValue& v) {
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* f = v.get_if<double>()) return *f;
  return std::nullopt;
}

// std::includes needs both lists sorted the same way; the id lists here are ascending.
bool is_subset(const Ids& small, const Ids& big) {
  return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

// The term counts of one entity for a full-text index, computed here from
// the analysis primitives alone.
TermCounts entity_terms(const Entity& e, const std::vector<std::string>& keys) {
  // Counts add up over the keys. A list contributes its text elements one level deep, so a list of
  // red fox and 3 gives red once and fox once.
  TermCounts out;
  for (const std::string& key : keys) {
    const PropertyValue* v = e.properties.get(key);
    if (v == nullptr) continue;
    if (const auto* s = v->get_if<std::string>()) merge_term_counts(out, tokenize_to_term_counts(*s));
    if (const auto* list = v->get_if<PropertyValue::List>()) {
      for (const PropertyValue& element : *list) {
        if (const auto* s = element.get_if<std::string>()) merge_term_counts(out, tokenize_to_term_counts(*s));
      }
    }
  }
  return out;
}

// ---- the checks ---------------------------------------------------------------------

// A copy of the graph whose indexes are dropped and registered again, so
// that each is filled by the population scan instead of write by write.
InMemoryGraph rebuilt(const InMemoryGraph& g) {
  InMemoryGraph fresh = g.clone();
  // The definitions are taken before the first drop, since dropping removes them from the
  // catalogue that is listed here.
  const std::vector<IndexDefinition> definitions = fresh.list_indexes();
  for (const IndexDefinition& d : definitions) {
    if (!fresh.drop_named_index_inner(d.name, false, false)) throw std::runtime_error("drop");
  }
  for (const IndexDefinition& d : definitions) {
    // The request made from a definition must bring back the same name and options, because
    // check_family looks up vector and full-text indexes by name and compares their answers with
    // the kept ones.
    if (!fresh.register_index_with_recording(request_from_definition(d), false, false)) {
      throw std::runtime_error("register");
    }
  }
  return fresh;
}

void check_equality(const InMemoryGraph& g, Model& m) {
  const std::vector<Entity> nodes = entities(g, E::Node);
  // The fixed probes cover the edge cases: 0.0 must find a stored -0.0, the list matches one that
  // any_value can make, and NaN must find nothing.
  std::vector<PropertyValue> probes = {PropertyValue(0.0), PropertyValue("a"),
                                       PropertyValue(PropertyValue::List{1, 2}),
                                       PropertyValue(std::numeric_limits<double>::quiet_NaN())};
  for (int i = 0; i < 6; ++i) probes.push_back(m.number());
  for (const PropertyValue& probe : probes) {
    for (std::optional<std::string> label : {std::optional<std::string>(), std::optional<std::string>("A"),
                                             std::optional<std::string>("C")}) {
      Ids expected;
      for (const Entity& e : nodes) {
        const PropertyValue* v = e.properties.get("n");
        // The expectation uses equality of the stored values and not the index key, so a key that
        // merges or splits values wrongly would show up here.
        if (v != nullptr && *v == probe && (!label || in_scope(e, *label))) expected.push_back(e.id);
      }
      EXPECT_EQ(g.find_node_ids_by_property(label, "n", probe), expected)
          << probe.debug() << " " << label.value_or("*");
    }
    // The unlabelled scope holds exactly the unlabelled nodes.
    if (auto key = PropertyIndexKey::from_value(probe)) {
      Ids expected;
      for (const Entity& e : nodes) {
        const PropertyValue* v = e.properties.get("n");
        // A stored value without a key gives an empty optional, which cannot equal the probe's
        // filled one, so it is not expected in the table.
        if (e.scopes.empty() && v != nullptr && PropertyIndexKey::from_value(*v) == key) expected.push_back(e.id);
      }
      auto states = g.property_indexes().read();
      Ids held;
      // The table, the property or the value may each be absent. held then stays empty, which is
      // right when no unlabelled node has the value.
      if (const PropertyTable* table = states->first.scope("")) {
        auto it = table->find("n");
        if (it != table->end()) {
          if (const IdSet* ids = it->second.lookup(*key)) held = ids->to_vec();
        }
      }
      EXPECT_EQ(held, expected) << "unlabelled " << probe.debug();
    }
  }
  // Relationships: the equality half of the RANGE indexes.
  const std::vector<Entity> rels = entities(g, E::Relationship);
  for (int i = 0; i < 5; ++i) {
    const PropertyValue probe = m.number();
    const auto key = PropertyIndexKey::from_value(probe);
    for (const std::string type : {"R", "S"}) {
      Ids expected;
      for (const Entity& e : rels) {
        const PropertyValue* v = e.properties.get("n");
        if (v != nullptr && in_scope(e, type) && PropertyIndexKey::from_value(*v) == key) expected.push_back(e.id);
      }
      auto states = g.property_indexes().read();
      // The pointer refers into the data behind states, so states has to stay in scope until the
      // comparison is done. A null pointer stands for no ids.
      const IdSet* ids = states->second.scoped_ids_for(type, "n", probe);
      EXPECT_EQ(ids ? ids->to_vec() : Ids{}, expected) << type << " " << probe.debug();
    }
  }
}

// Each answer is tested twice: against the freshly built graph, which catches drift from
// incremental updates, and against a scan of the records, which catches mistakes that both builds
// share.
void check_family(const InMemoryGraph& g, const InMemoryGraph& fresh, E entity, Model& m) {
  const bool node = entity == E::Node;
  const std::vector<Entity> all = entities(g, entity);
  const std::string first = node ? "A" : "R";
  const std::string second = node ? "B" : "S";

  // RANGE over numbers and strings.
  auto range = [&](const InMemoryGraph& graph, const std::string& scope, const PropertyValue* lo,
                   const PropertyValue* hi) {
    return node ? graph.node_range_candidates(scope, "n", lo, hi) : graph.relationship_range_candidates(scope, "n", lo, hi);
  };
  for (int i = 0; i < 8; ++i) {
    // The bounds are drawn independently and may be reversed. The scan then finds no match, and
    // what is still tested is agreement with the fresh build and the limit set by holders.
    const PropertyValue lo = m.number();
    const PropertyValue hi = m.number();
    for (const std::string& scope : {first, second}) {
      const auto kept = range(g, scope, &lo, &hi);
      // Both scopes have a RANGE index on n, so an absent answer would mean that the index was
      // lost.
      ASSERT_TRUE(kept) << scope;
      EXPECT_EQ(kept, range(fresh, scope, &lo, &hi));
      Ids matches;
      Ids holders;
      for (const Entity& e : all) {
        if (!in_scope(e, scope)) continue;
        const PropertyValue* v = e.properties.get("n");
        if (v == nullptr) continue;
        // holders is the outer limit: candidates may include entities outside the bounds, but none
        // without the property or the scope.
        holders.push_back(e.id);
        auto x = numeric(*v);
        // Reading numeric(lo) and numeric(hi) without a check relies on number() giving just
        // integers and doubles.
        if (x && *x >= *numeric(lo) && *x <= *numeric(hi)) matches.push_back(e.id);
      }
      EXPECT_TRUE(is_subset(matches, *kept)) << scope << " " << lo.debug() << ".." << hi.debug();
      EXPECT_TRUE(is_subset(*kept, holders));
    }
  }

  // TEXT.
  for (int i = 0; i < 6; ++i) {
    // Short patterns are padded with a, so b becomes baa, because the text index gives no answer
    // below three characters and nothing would be tested.
    std::string pattern = m.short_string();
    while (pattern.size() < 3) pattern += 'a';
    for (const std::string& scope : {first, second}) {
      const auto kept = node ? g.node_text_candidates(scope, "s", pattern) : g.relationship_text_candidates(scope, "s", pattern);
      const auto again = node ? fresh.node_text_candidates(scope, "s", pattern) : fresh.relationship_text_candidates(scope, "s", pattern);
      EXPECT_EQ(kept, again) << scope << " " << pattern;
      Ids matches;
      for (const Entity& e : all) {
        const PropertyValue* v = e.properties.get("s");
        const std::string* s = v ? v->get_if<std::string>() : nullptr;
        // Plain strings alone count as matches; a list that contains the pattern in one of its
        // elements does not.
        if (in_scope(e, scope) && s != nullptr && s->find(pattern) != std::string::npos) matches.push_back(e.id);
      }
      if (kept) {
        EXPECT_TRUE(is_subset(matches, *kept)) << pattern;
      } else {
        // The text index may decline here, but then the scan must not find a match either, or the
        // caller would miss one.
        EXPECT_TRUE(matches.empty()) << pattern;
      }
    }
  }

  // POINT.
  for (int i = 0; i < 6; ++i) {
    // Corners are drawn in any order. The scan sorts them with min and max, so the index has to
    // accept swapped corners as well.
    const double x1 = m.pick(300);
    const double y1 = m.pick(300);
    const double x2 = m.pick(300);
    const double y2 = m.pick(300);
    const auto kept = node ? g.node_point_within_bbox(first, "at", x1, y1, x2, y2)
                           : g.relationship_point_within_bbox(first, "at", x1, y1, x2, y2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept, node ? fresh.node_point_within_bbox(first, "at", x1, y1, x2, y2)
                         : fresh.relationship_point_within_bbox(first, "at", x1, y1, x2, y2));
    Ids matches;
    for (const Entity& e : all) {
      const PropertyValue* v = e.properties.get("at");
      // The scan compares coordinates without looking at the reference system, so the index must
      // offer WGS 84 points as candidates too.
      const ZelkPoint* p = v ? v->get_if<ZelkPoint>() : nullptr;
      if (in_scope(e, first) && p != nullptr && p->x >= std::min(x1, x2) && p->x <= std::max(x1, x2) &&
          p->y >= std::min(y1, y2) && p->y <= std::max(y1, y2)) {
        matches.push_back(e.id);
      }
    }
    // A superset is all that can be asked, because the index answers with whole cells.
    EXPECT_TRUE(is_subset(matches, *kept));
  }

  // VECTOR: the flat index answers exactly; the HNSW index holds exactly the
  // entities with a vector.
  const ZelkVector q{2, VectorValues(std::vector<float>{1, 0.5f})};
  std::vector<VectorHit> expected_hits;
  std::set<std::uint64_t> with_vector;
  for (const Entity& e : all) {
    const PropertyValue* v = e.properties.get("v");
    const ZelkVector* vec = v ? v->get_if<ZelkVector>() : nullptr;
    if (vec == nullptr) continue;
    if (in_scope(e, first)) {
      // A vector that yields no score against q is left out of the expected hits, although it
      // still counts as a vector for the HNSW check below.
      if (auto score = VectorSimilarity(VectorSimilarity::Cosine).score(*vec, q)) expected_hits.push_back({e.id, *score});
    }
    if (in_scope(e, second)) with_vector.insert(e.id);
  }
  // The limit of 3 has no effect on the flat index: the scored entities are all expected, in id
  // order.
  EXPECT_EQ(g.vector_search(node ? "vec_flat" : "rvec_flat", q, 3, nullptr), expected_hits);
  std::set<std::uint64_t> in_hnsw;
  // The snapshots cover both vector indexes of the entity kind. The flat one must add no HNSW
  // nodes, as the set is compared with the second scope alone.
  for (const VectorIndexSnapshot& s : g.vector_indexes(entity).read()->to_snapshots(entity)) {
    for (const auto& n : s.data.hnsw.nodes) in_hnsw.insert(n.id);
  }
  EXPECT_EQ(in_hnsw, with_vector);
  // An HNSW search is approximate, so the hits are tested for belonging to the index and not for
  // being the nearest.
  for (const VectorHit& hit : g.vector_search(node ? "vec_hnsw" : "rvec_hnsw", q, 5, nullptr)) {
    EXPECT_TRUE(with_vector.contains(hit.id));
  }

  // FULLTEXT: exact hits, scores and order.
  struct Ft {
    // Labels and keys repeat what create_indexes registered and must be kept in step with it.
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> keys;
  };
  std::vector<Ft> fts = {{node ? "ft_ab" : "rft", {first, second}, {"t", "s"}}};
  if (node) fts.push_back({"ft_c", {"C"}, {"t"}});
  for (const Ft& ft : fts) {
    // The query ab* aims at the short strings in s, which ft_ab and rft cover but ft_c does not;
    // blue sky needs both words in the same entity.
    for (const std::string& query : {std::string("red"), std::string("car*"), std::string("blue sky"),
                                     std::string("renee"), std::string("ab*")}) {
      const std::vector<FulltextHit> kept = g.fulltext_search(ft.name, query);
      EXPECT_EQ(kept, fresh.fulltext_search(ft.name, query)) << ft.name << " " << query;
      std::vector<FulltextHit> expected;
      const std::vector<AnalyzedTerm> terms = analyze(query, true);
      for (const Entity& e : all) {
        if (std::none_of(ft.labels.begin(), ft.labels.end(), [&](const std::string& l) { return in_scope(e, l); })) continue;
        const TermCounts counts = entity_terms(e, ft.keys);
        std::uint64_t score = 0;
        bool all_terms = !terms.empty();
        for (const AnalyzedTerm& t : terms) {
          std::uint64_t c = 0;
          for (const auto& entry : counts) {
            // A prefix term adds up the counts of all terms that begin with it: for car cart car,
            // the query car* scores 2 + 1 = 3.
            if (entry.term == t.term || (t.prefix && entry.term.starts_with(t.term))) c += entry.count;
          }
          // All query terms have to occur. One without a count rules the entity out, whatever the
          // others score.
          if (c == 0) all_terms = false;
          score += c;
        }
        if (all_terms) expected.push_back({e.id, static_cast<double>(score)});
      }
      // The sort has to be stable: entities were added by ascending id, and equal scores must keep
      // that order to match the index.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const FulltextHit& a, const FulltextHit& b) { return a.score > b.score; });
      EXPECT_EQ(kept, expected) << ft.name << " " << query;
    }
  }
}

// The probes draw from the same generator as the writes, so running a check also changes which
// writes follow it.
void check(const InMemoryGraph& g, Model& m) {
  SCOPED_TRACE("nodes " + std::to_string(g.node_count()) + " rels " + std::to_string(g.relationship_count()));
  const InMemoryGraph fresh = rebuilt(g);
  check_equality(g, m);
  check_family(g, fresh, E::Node, m);
  check_family(g, fresh, E::Relationship, m);
  // Two full-text indexes on nodes and one on relationships. Copies must report the same number as
  // the graph they came from.
  EXPECT_EQ(g.active_fulltext_index_count(), 3u);
}

void run_model(std::uint32_t seed, int steps) {
  Model m(seed);
  std::vector<InMemoryGraph> graphs;
  graphs.emplace_back();
  // This reference holds until the first push_back in the loop, which may move the graphs, so it
  // is used before the loop only.
  InMemoryGraph& first = graphs.front();
  // These writes come before the indexes, so that creation has to fill them from existing records;
  // the later writes then test upkeep.
  for (int i = 0; i < 40; ++i) m.step(first);
  create_indexes(first);
  // Activate the equality index of n, labelled and all-scope.
  first.find_node_ids_by_property(std::nullopt, "n", PropertyValue(1));
  // steps must be at least 6, or the division below gives 0 and the remainder is undefined. With
  // 9000 steps, copies are made at 3000 and 6000, and checks run every 1500.
  for (int i = 1; i <= steps; ++i) {
    InMemoryGraph& g = graphs[m.pick(static_cast<int>(graphs.size()))];
    m.step(g);
    if (i % (steps / 3) == 0 && graphs.size() < 3) {
      // The clone is complete before push_back can move the graphs, so copying an element of the
      // same vector is fine.
      graphs.push_back(graphs[m.pick(static_cast<int>(graphs.size()))].clone());
    }
    if (i % (steps / 6) == 0) {
      for (const InMemoryGraph& each : graphs) check(each, m);
      // A failed ASSERT leaves just the helper it stands in, so the failure is looked up here.
      // Going on would report the same divergence at each later checkpoint.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(IndexModel, EveryFamilyAgreesWithAScanAndAFreshBuild) { run_model(20240611, 9000); }

TEST(IndexModel, SecondSeed) { run_model(77, 9000); }

}  // namespace
}  // namespace zelk::store
