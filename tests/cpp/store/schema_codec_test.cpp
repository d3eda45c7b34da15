/*
 * Pins the byte format of the four schema records: index and constraint requests, and lists of
 * their definitions. Expected encodings are put together by hand from u64le, str and cat, then
 * compared with the encoder's output and fed to the decoder. Bad input goes through message, which
 * reduces the four decoders to one error text. Random records are checked against Layout, which
 * works out from the record alone where the encoding's counts stand and so which error each
 * shortened encoding must give. The last tests cover the nesting limit and counts far larger than
 * the data behind them.
 */
#include "store/schema_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "store/schema_records.hpp"

namespace zelk::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight bytes in the host's own order, so the expected tables hold on a little-endian machine:
// u64le(3) is 3 followed by seven zeros.
Bytes u64le(std::uint64_t v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// A string is its 8-byte length and then its bytes, with no terminator: str("idx") is 11 bytes.
Bytes str(std::string_view s) {
  Bytes b(8 + s.size());
  std::uint64_t n = s.size();
  std::memcpy(b.data(), &n, 8);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!s.empty()) std::memcpy(b.data() + 8, s.data(), s.size());
  return b;
}

// Taking a list of Bytes lets a braced run of numbers such as {5, 2, 1} stand between the helpers'
// results as raw bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class T>
Bytes ok(const CodecResult<T>& r) {
  // The streamed part runs only when the expectation fails, so error() is not asked of a result
  // that holds a value. The caller then gets empty bytes, and its own comparison fails as well.
  EXPECT_TRUE(r.has_value()) << r.error().debug();
  return r ? *r : Bytes{};
}

// The four records, as functions over bytes, for tables.
enum class Record { IndexRequest, IndexDefinitions, ConstraintRequest, ConstraintDefinitions };

// The four decoders return different result types, so the lambda keeps just the error, with
// nullopt meaning that the bytes decoded.
std::optional<StoreCodecError> decode_error(Record record, const Bytes& bytes) {
  auto error = [](const auto& r) -> std::optional<StoreCodecError> {
    if (r) return std::nullopt;
    return r.error();
  };
  switch (record) {
    case Record::IndexRequest: return error(decode_index_request(bytes));
    case Record::IndexDefinitions: return error(decode_index_definitions(bytes));
    case Record::ConstraintRequest: return error(decode_constraint_request(bytes));
    case Record::ConstraintDefinitions: return error(decode_constraint_definitions(bytes));
  }
  return std::nullopt;
}

std::string message(Record record, const Bytes& bytes) {
  auto e = decode_error(record, bytes);
  // A text that no expected error uses, so input that decodes by mistake shows up as a plain
  // mismatch in the tables.
  if (!e) return "decoded";
  EXPECT_EQ(e->kind, StoreCodecError::Kind::Decode);
  return e->message;
}

// ---- golden bytes -----------------------------------------------------------

TEST(SchemaCodec, IndexRequestBytes) {
  IndexRequest r;
  r.name = "idx";
  r.kind = StoredIndexKind::Vector;
  r.entity = StoredIndexEntity::Relationship;
  r.label = "KNOWS";
  r.properties = {"embedding"};
  r.options = {{"vector.dimensions", IndexConfigValue::integer(3)},
               {"a", IndexConfigValue::boolean(true)}};
  // After the name come kind 5, entity 2 and the 1 that says a label follows; then no labels, one
  // property and two options. The options are written in key order, so "a" comes first although it
  // was given last. Tag 4 is followed by one byte for the Bool, tag 2 by eight for the Integer.
  Bytes expected = cat({{1}, str("idx"), {5, 2, 1}, str("KNOWS"), u64le(0), u64le(1),
                        str("embedding"), u64le(2), str("a"), {4, 1}, str("vector.dimensions"),
                        {2}, u64le(3)});
  EXPECT_EQ(ok(encode_index_request(r)), expected);
  EXPECT_EQ(decode_index_request(expected).value(), r);

  // No name and no label: a 0 byte for each.
  IndexRequest lookup;
  lookup.kind = StoredIndexKind::Lookup;
  // No name, kind 4, entity 1 (the entity was left at its default), no label, then three zero
  // counts for labels, properties and options.
  Bytes lookup_bytes = cat({{0, 4, 1, 0}, u64le(0), u64le(0), u64le(0)});
  EXPECT_EQ(ok(encode_index_request(lookup)), lookup_bytes);
  EXPECT_EQ(decode_index_request(lookup_bytes).value(), lookup);
}

TEST(SchemaCodec, DefinitionListBytes) {
  EXPECT_EQ(ok(encode_index_definitions({})), u64le(0));
  EXPECT_TRUE(decode_index_definitions(u64le(0)).value().empty());
  EXPECT_EQ(ok(encode_constraint_definitions({})), u64le(0));
  EXPECT_TRUE(decode_constraint_definitions(u64le(0)).value().empty());

  IndexDefinition d;
  d.name = "n";
  d.kind = StoredIndexKind::Fulltext;
  d.labels = {"A", "B"};
  d.properties = {"p"};
  d.state = StoredIndexState::Populating;
  // A definition's name has no presence byte, unlike a request's. {6, 1, 0} is kind, entity and
  // the absent single label; the two labels follow as a counted list. The state is the last byte,
  // 2 for Populating.
  Bytes expected = cat({u64le(1), str("n"), {6, 1, 0}, u64le(2), str("A"), str("B"), u64le(1),
                        str("p"), u64le(0), {2}});
  EXPECT_EQ(ok(encode_index_definitions(std::vector{d})), expected);
  EXPECT_EQ(decode_index_definitions(expected).value(), std::vector{d});

  ConstraintDefinition c = definition_from_request(
      {"c", "L", {"a", "b"}, ConstraintKind::node_key(), StoredIndexEntity::Node});
  // {3, 1} is the node key kind and the node entity. The trailing 1 and "c" are the owned index,
  // which definition_from_request has named after the constraint.
  Bytes c_bytes = cat({u64le(1), str("c"), {3, 1}, str("L"), u64le(2), str("a"), str("b"), {1},
                       str("c")});
  EXPECT_EQ(ok(encode_constraint_definitions(std::vector{c})), c_bytes);
  EXPECT_EQ(decode_constraint_definitions(c_bytes).value(), std::vector{c});
}

TEST(SchemaCodec, ConstraintKindAndTermBytes) {
  using T = StoredPropertyTypeTerm;
  // Only the property type kind carries more than its tag: a count of alternatives, then the
  // terms. {2, 1, 1, 3} is a list, its NOT NULL flag, then the scalar term Integer; {3, 5, 128, 0,
  // 0, 0} is a vector, its coordinate type and a four-byte dimension; {1, 13} is the scalar Any.
  // Zero alternatives are allowed too.
  const std::pair<ConstraintKind, Bytes> cases[] = {
      {ConstraintKind::unique(), {1}},
      {ConstraintKind::exists(), {2}},
      {ConstraintKind::node_key(), {3}},
      {ConstraintKind::relationship_key(), {4}},
      {ConstraintKind::property_type({}), cat({{5}, u64le(0)})},
      // LIST<INTEGER NOT NULL>
      {ConstraintKind::property_type({{T::list(T::scalar(StoredScalarType::Integer), true)}}),
       cat({{5}, u64le(1), {2, 1, 1, 3}})},
      // VECTOR<FLOAT32>(128) | ANY
      {ConstraintKind::property_type({{T::vector(StoredVectorCoordType::Float32, 128),
                                       T::scalar(StoredScalarType::Any)}}),
       cat({{5}, u64le(2), {3, 5, 128, 0, 0, 0}, {1, 13}})},
  };
  for (const auto& [kind, bytes] : cases) {
    // The entity is Relationship for each kind, node_key included: the codec writes and reads the
    // pair without judging whether it makes sense.
    ConstraintRequest r{"c", "L", {"a"}, kind, StoredIndexEntity::Relationship};
    Bytes expected = cat({str("c"), bytes, {2}, str("L"), u64le(1), str("a")});
    EXPECT_EQ(ok(encode_constraint_request(r)), expected) << tag_name(kind.tag());
    auto back = decode_constraint_request(expected);
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(*back, r);
  }
}

TEST(SchemaCodec, LenientBytesDecodeToTheirMeaning) {
  // A Bool option byte other than 0 or 1 reads as true; so does a NOT NULL
  // flag; a repeated option key keeps the later value; keys out of order
  // are sorted.
  Bytes options = cat({u64le(3), str("b"), {4, 7}, str("a"), {7}, str("b"), {2}, u64le(9)});
  Bytes request = cat({{0, 1, 1, 0}, u64le(0), u64le(0), options});
  IndexRequest r = decode_index_request(request).value();
  // Three entries were announced and read; two are left because the second "b" replaced the first.
  ASSERT_EQ(r.options.size(), 2u);
  EXPECT_TRUE(r.options.at("a").is_null());
  EXPECT_EQ(r.options.at("b"), IndexConfigValue::integer(9));
  EXPECT_EQ(decode_index_request(cat({{0, 1, 1, 0}, u64le(0), u64le(0), u64le(1), str("x"),
                                      {4, 7}}))
                .value()
                .options.at("x"),
            IndexConfigValue::boolean(true));

  // {2, 9, 1, 2} is a list with flag 9 holding the scalar String, and the {1} after it is the
  // entity. The flag is read as true, so the term prints as NOT NULL.
  Bytes term = cat({str("c"), {5}, u64le(1), {2, 9, 1, 2}, {1}, str("L"), u64le(0)});
  ConstraintRequest c = decode_constraint_request(term).value();
  ASSERT_EQ(c.kind.type().terms.size(), 1u);
  EXPECT_EQ(c.kind.type().terms[0].text(), "LIST<STRING NOT NULL>");
}

TEST(SchemaCodec, NumbersKeepTheirBits) {
  // A NaN with payload bits of its own. NaN compares unequal to itself, and -0.0 equal to 0.0, so
  // the checks below look at the bits and the sign instead of the values.
  const double nan = std::bit_cast<double>(0x7FF8000000000123ull);
  IndexRequest r;
  r.options = {{"n", IndexConfigValue::number(nan)}, {"z", IndexConfigValue::number(-0.0)}};
  Bytes bytes = ok(encode_index_request(r));
  IndexRequest back = decode_index_request(bytes).value();
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.options.at("n").as_number()),
            0x7FF8000000000123ull);
  EXPECT_TRUE(std::signbit(*back.options.at("z").as_number()));
  EXPECT_EQ(ok(encode_index_request(back)), bytes);
}

// ---- decode errors ----------------------------------------------------------

TEST(SchemaCodec, DecodeErrorMessages) {
  const Bytes no_lists = cat({u64le(0), u64le(0)});  // labels, properties
  const Bytes no_options = u64le(0);
  // The tags go in as raw numbers, so that a case can pass ones no enumerator has. Options are the
  // last field, which lets a case end the input wherever it likes.
  auto index_request = [&](std::uint8_t kind, std::uint8_t entity, const Bytes& options) {
    return cat({{0, kind, entity, 0}, no_lists, options});
  };
  // The kind is passed as bytes because a property type is followed by its terms. Label and empty
  // property list come after the entity, so an error in kind or entity must be reported before
  // them.
  auto constraint_request = [&](const Bytes& kind, std::uint8_t entity) {
    return cat({str("c"), kind, {entity}, str("L"), u64le(0)});
  };
  // Many inputs stop right at the faulty byte, so a decoder that read on before checking would
  // report truncated input instead. A count is measured against the bytes after it: options
  // announcing 20 entries are followed by str("k") and one tag, 10 bytes, and are refused before
  // any entry is read.
  const struct {
    Record record;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {Record::IndexRequest, {2}, "invalid optional string tag 2"},
      {Record::IndexRequest, {0, 0}, "invalid index kind tag 0"},
      {Record::IndexRequest, {0, 7}, "invalid index kind tag 7"},
      {Record::IndexRequest, {0, 1, 0}, "invalid index entity tag 0"},
      {Record::IndexRequest, {0, 1, 3}, "invalid index entity tag 3"},
      {Record::IndexRequest, {0, 1, 1, 255}, "invalid optional string tag 255"},
      {Record::IndexRequest, index_request(1, 1, cat({u64le(1), str("k"), {0}})),
       "invalid index config value tag 0"},
      {Record::IndexRequest, index_request(1, 1, cat({u64le(1), str("k"), {8}})),
       "invalid index config value tag 8"},
      {Record::IndexRequest, index_request(1, 1, cat({u64le(1), str("k"), {5}, u64le(10), {7}})),
       "index config list value count 10 exceeds remaining input"},
      {Record::IndexRequest, index_request(1, 1, cat({u64le(20), str("k"), {7}})),
       "index config map entry count 20 exceeds remaining input"},
      {Record::IndexRequest, index_request(1, 1, cat({u64le(1), str("k"), {6}, u64le(9)})),
       "index config map entry count 9 exceeds remaining input"},
      {Record::IndexRequest, cat({{0, 1, 1, 0}, u64le(5), {0, 0, 0, 0}}),
       "string count 5 exceeds remaining input"},
      {Record::IndexRequest, cat({{0, 1, 1, 0}, u64le(~0ull)}),
       "string count 18446744073709551615 exceeds remaining input"},
      {Record::IndexRequest, cat({{1}, str("\xC3")}),
       "invalid UTF-8 string: incomplete sequence at byte offset 0"},
      {Record::IndexRequest, cat({index_request(1, 1, no_options), {0}}), "trailing bytes: 1"},
      {Record::IndexDefinitions, cat({u64le(0), {0}}), "trailing bytes: 1"},
      {Record::IndexDefinitions, u64le(1), "index definition count 1 exceeds remaining input"},
      {Record::IndexDefinitions, cat({u64le(1), str("n"), {1, 1, 0}, no_lists, no_options, {3}}),
       "invalid index state tag 3"},
      {Record::IndexDefinitions, cat({u64le(1), str("n"), {1, 1, 0}, no_lists, no_options, {0}}),
       "invalid index state tag 0"},
      {Record::ConstraintRequest, constraint_request({0}, 1), "invalid constraint kind tag 0"},
      {Record::ConstraintRequest, constraint_request({6}, 1), "invalid constraint kind tag 6"},
      {Record::ConstraintRequest, constraint_request({1}, 0), "invalid index entity tag 0"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {0}}), 1),
       "invalid property-type term tag 0"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {4}}), 1),
       "invalid property-type term tag 4"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {1, 0}}), 1),
       "invalid scalar type tag 0"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {2, 0, 1, 14}}), 1),
       "invalid scalar type tag 14"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {3, 7, 1, 0, 0, 0}}), 1),
       "invalid vector coord type tag 7"},
      {Record::ConstraintRequest, constraint_request(cat({{5}, u64le(1), {3, 0, 1, 0, 0, 0}}), 1),
       "invalid vector coord type tag 0"},
      {Record::ConstraintRequest, cat({str("c"), {5}, u64le(40)}),
       "property type alternative count 40 exceeds remaining input"},
      {Record::ConstraintDefinitions, cat({u64le(20), str("c")}),
       "constraint definition count 20 exceeds remaining input"},
      {Record::ConstraintDefinitions, cat({u64le(1), str("c"), {2, 1}, str("L"), u64le(0), {2}}),
       "invalid optional string tag 2"},
      {Record::ConstraintDefinitions, {}, "truncated input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(c.record, c.bytes), c.message);
    // Absent only if the bytes decoded, which the comparison above has already reported. The
    // display text is the message behind a fixed prefix.
    auto e = decode_error(c.record, c.bytes);
    if (e) {
      EXPECT_EQ(e->display(), "store value decode failed: " + c.message);
    }
  }
  // A count equal to the unread bytes passes the count check.
  EXPECT_EQ(message(Record::IndexRequest, cat({{0, 1, 1, 0}, u64le(1), {0}})), "truncated input");
}

// ---- prefixes ----------------------------------------------------------------

// Where the counts of an encoded record stand, walked from the record value
// as the format tables lay it out. A prefix of the encoding then fails with
// the count message of the first count whose field is complete but whose
// elements cannot all fit, and otherwise with "truncated input".
class Layout {
 public:
  // The length of the whole encoding once a record has been walked; check_record compares it with
  // the real one.
  std::size_t size() const { return pos_; }

  // The calls must follow the order in which the fields are written, since each one moves pos_
  // past its field and any count is recorded where pos_ then stands.
  void index_request(const IndexRequest& r) {
    optional_string(r.name);
    // One byte each for kind and entity.
    pos_ += 2;
    optional_string(r.label);
    strings(r.labels);
    strings(r.properties);
    options(r.options);
  }
  void index_definitions(const std::vector<IndexDefinition>& ds) {
    // The count of the outer list comes first, so in a short prefix it is the first one that can
    // fail.
    count(ds.size(), "index definition");
    for (const auto& d : ds) {
      string(d.name);
      pos_ += 2;
      optional_string(d.label);
      strings(d.labels);
      strings(d.properties);
      options(d.options);
      // The state byte.
      pos_ += 1;
    }
  }
  void constraint_request(const ConstraintRequest& r) {
    string(r.name);
    // Unlike an index kind this can take more than one byte, so it is walked separately and the
    // entity byte added after it.
    kind(r.kind);
    pos_ += 1;
    string(r.label);
    strings(r.properties);
  }
  void constraint_definitions(const std::vector<ConstraintDefinition>& ds) {
    count(ds.size(), "constraint definition");
    for (const auto& d : ds) {
      string(d.name);
      kind(d.kind);
      pos_ += 1;
      string(d.label);
      strings(d.properties);
      optional_string(d.owned_index);
    }
  }

  // The counts lie in the order they are read, so the first that cannot be met is the one
  // reported. With one definition in the list, a prefix of 5 bytes cuts the count itself and is
  // truncated input; at 8 bytes the count of 1 exceeds the 0 left; at 12 it passes and the input
  // runs out later.
  std::string expected_for_prefix(std::size_t length) const {
    for (const auto& c : counts_) {
      // The first test also keeps the unsigned subtraction from wrapping when the prefix ends
      // before the count does.
      if (c.end <= length && c.count > length - c.end) {
        return c.what + " count " + std::to_string(c.count) + " exceeds remaining input";
      }
    }
    return "truncated input";
  }

 private:
  // end is the offset just after the count's eight bytes, where the remaining input is measured;
  // what is the noun that opens the error message.
  struct Count {
    std::size_t end;
    std::size_t count;
    std::string what;
  };

  void count(std::size_t n, std::string what) {
    // Moved on first, so that the recorded position is the end of the count field.
    pos_ += 8;
    counts_.push_back({pos_, n, std::move(what)});
  }
  // A string's length is not recorded as a count: a prefix that cuts a string is expected to be
  // reported as truncated input.
  void string(const std::string& s) { pos_ += 8 + s.size(); }
  void optional_string(const std::optional<std::string>& s) {
    pos_ += 1;
    if (s) string(*s);
  }
  void strings(const std::vector<std::string>& v) {
    count(v.size(), "string");
    for (const auto& s : v) string(s);
  }
  // Serves both a record's options and a map value inside them, whose counts share the same
  // wording. The map is walked in its own order, which must be the order of the encoded keys.
  void options(const IndexOptions& m) {
    count(m.size(), "index config map entry");
    for (const auto& [k, v] : m) {
      string(k);
      value(v);
    }
  }
  void value(const IndexConfigValue& v) {
    // The tag byte. Null has nothing after it, a Bool one byte, both number kinds eight.
    pos_ += 1;
    switch (v.kind()) {
      case IndexConfigValue::Kind::Number:
      case IndexConfigValue::Kind::Integer: pos_ += 8; break;
      case IndexConfigValue::Kind::String: string(*v.as_string()); break;
      case IndexConfigValue::Kind::Bool: pos_ += 1; break;
      case IndexConfigValue::Kind::List:
        count(v.as_list()->size(), "index config list value");
        // Elements may be lists or maps themselves, so their counts are recorded after this one,
        // just as they are read.
        for (const auto& e : *v.as_list()) value(e);
        break;
      case IndexConfigValue::Kind::Map: options(*v.as_map()); break;
      case IndexConfigValue::Kind::Null: break;
    }
  }
  void kind(const ConstraintKind& k) {
    pos_ += 1;
    // The other kinds are their tag alone.
    if (k.tag() != ConstraintKind::Tag::PropertyType) return;
    count(k.type().terms.size(), "property type alternative");
    for (const auto& t : k.type().terms) term(t);
  }
  // A scalar is tag and type, 2 bytes; a vector is tag, coordinate type and a four-byte dimension,
  // 6; a list is tag and flag followed by its element. LIST<INTEGER NOT NULL> thus takes 2 + 2 = 4
  // bytes.
  void term(const StoredPropertyTypeTerm& t) {
    switch (t.kind()) {
      case StoredPropertyTypeTerm::Kind::Scalar: pos_ += 2; break;
      case StoredPropertyTypeTerm::Kind::Vector: pos_ += 6; break;
      case StoredPropertyTypeTerm::Kind::List:
        pos_ += 2;
        term(t.element());
        break;
    }
  }

  // Position and counts only ever grow, so each record needs a new Layout.
  std::size_t pos_ = 0;
  std::vector<Count> counts_;
};

struct Rng {
  std::mt19937_64 rng;
  // A number in [0, n), or 0 when n is 0, where the modulo would be undefined.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng() % n; }
};

// Every strict prefix fails with the message the layout predicts, and the
// whole encoding decodes back to the record and re-encodes to itself.
template <class T, class Encode, class Decode>
void check_record(const T& record, const Layout& layout, Encode encode, Decode decode,
                  const std::string& what) {
  auto encoded = encode(record);
  // A failed ASSERT ends this helper only; the calling loop goes on with its next record.
  ASSERT_TRUE(encoded) << encoded.error().debug();
  const Bytes& bytes = *encoded;
  // The prefix messages below are predicted from Layout's positions, so they mean something only
  // if it walked exactly the bytes written.
  ASSERT_EQ(layout.size(), bytes.size()) << what;
  auto back = decode(bytes);
  ASSERT_TRUE(back) << what << ": " << back.error().debug();
  EXPECT_TRUE(*back == record) << what;
  auto again = encode(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, bytes) << what;
  // Starts at the empty input and stops one byte short of the whole, which must decode. The span
  // views the encoding without copying it.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto cut = decode(std::span<const std::uint8_t>(bytes.data(), n));
    ASSERT_FALSE(cut) << what << " decoded from a prefix of " << n;
    EXPECT_EQ(cut.error().message, layout.expected_for_prefix(n)) << what << ", prefix " << n;
  }
}

TEST(SchemaCodec, RandomRecordsRoundTripAndEveryPrefixFails) {
  // The fixed seed makes a failure repeatable. gen and the list sizes below draw from the same
  // engine, so the order of the calls in the loop decides which records come out.
  Rng rng{std::mt19937_64(7)};
  testing::SchemaRecords<Rng> gen(rng);
  for (int i = 0; i < 150; ++i) {
    IndexRequest ir = gen.index_request();
    Layout l1;
    l1.index_request(ir);
    check_record(ir, l1, encode_index_request,
                 [](auto b) { return decode_index_request(b); }, "index request");

    // Zero to two definitions, so the empty list, which is a count and nothing else, is tried as
    // well.
    std::vector<IndexDefinition> ids(rng.below(3));
    for (auto& d : ids) d = gen.index_definition();
    Layout l2;
    l2.index_definitions(ids);
    check_record(ids, l2, [](const auto& v) { return encode_index_definitions(v); },
                 [](auto b) { return decode_index_definitions(b); }, "index definitions");

    ConstraintRequest cr = gen.constraint_request();
    Layout l3;
    l3.constraint_request(cr);
    check_record(cr, l3, encode_constraint_request,
                 [](auto b) { return decode_constraint_request(b); }, "constraint request");

    std::vector<ConstraintDefinition> cds(rng.below(3));
    for (auto& d : cds) d = gen.constraint_definition();
    Layout l4;
    l4.constraint_definitions(cds);
    check_record(cds, l4, [](const auto& v) { return encode_constraint_definitions(v); },
                 [](auto b) { return decode_constraint_definitions(b); }, "constraint definitions");
  }
}

// ---- nesting and hostile counts ---------------------------------------------

IndexConfigValue nested_list(std::size_t levels) {
  // The number in the middle is not a level: nested_list(0) is the bare 1, and nested_list(2) is a
  // list in a list.
  IndexConfigValue v = IndexConfigValue::integer(1);
  for (std::size_t i = 0; i < levels; ++i) v = IndexConfigValue::list({std::move(v)});
  return v;
}

StoredPropertyTypeTerm nested_term(std::size_t levels) {
  auto t = StoredPropertyTypeTerm::scalar(StoredScalarType::Integer);
  // i % 2 sets the NOT NULL flag on every second list, so both settings appear on the way down. As
  // above, the scalar does not count as a level.
  for (std::size_t i = 0; i < levels; ++i) t = StoredPropertyTypeTerm::list(std::move(t), i % 2);
  return t;
}

TEST(SchemaCodec, NestingIsBoundedOnBothSides) {
  // The limit is spelled out in the text, so this message and the one for terms must change
  // together with kMaxSchemaNesting.
  const std::string config_message = "index config value nesting exceeds 1000 levels";
  IndexRequest deepest;
  // Exactly the limit must still be written and read back; one level more is refused on either
  // side.
  deepest.options = {{"k", nested_list(kMaxSchemaNesting)}};
  Bytes bytes = ok(encode_index_request(deepest));
  EXPECT_EQ(decode_index_request(bytes).value(), deepest);

  IndexRequest too_deep;
  too_deep.options = {{"k", nested_list(kMaxSchemaNesting + 1)}};
  auto refused = encode_index_request(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreCodecError::encode(config_message));
  // A map holding the list counts as a level too.
  IndexRequest in_map;
  in_map.options = {{"k", IndexConfigValue::map({{"m", nested_list(kMaxSchemaNesting)}})}};
  EXPECT_FALSE(encode_index_request(in_map));
  // The map adds one to the lists in it, which puts the value one past the limit, while the lists
  // alone stand right at it.
  EXPECT_EQ(nesting_depth(in_map.options.at("k"), kMaxSchemaNesting), kMaxSchemaNesting + 1);
  EXPECT_EQ(nesting_depth(deepest.options.at("k"), kMaxSchemaNesting), kMaxSchemaNesting);

  // Hand-made bytes one level deeper: refused while reading, before the end.
  Bytes deep = cat({{0, 1, 1, 0}, u64le(0), u64le(0), u64le(1), str("k")});
  // The loop includes the limit itself and so writes one level too many. Each level is the list
  // tag 5 and a count of 1.
  for (std::size_t i = 0; i <= kMaxSchemaNesting; ++i) {
    Bytes level = cat({{5}, u64le(1)});
    deep.insert(deep.end(), level.begin(), level.end());
  }
  // A Null at the bottom, so each announced element is really there and only the depth can be at
  // fault.
  deep.push_back(7);
  EXPECT_EQ(message(Record::IndexRequest, deep), config_message);

  // Writing into a buffer that fails leaves it as it was.
  Bytes out{9, 9};
  EXPECT_FALSE(write_config_value(out, nested_list(kMaxSchemaNesting + 1)));
  EXPECT_EQ(out, (Bytes{9, 9}));

  const std::string term_message = "property type term nesting exceeds 1000 levels";
  ConstraintRequest deep_term{"c", "L", {"a"},
                              ConstraintKind::property_type({{nested_term(kMaxSchemaNesting)}}),
                              StoredIndexEntity::Node};
  Bytes term_bytes = ok(encode_constraint_request(deep_term));
  EXPECT_EQ(decode_constraint_request(term_bytes).value(), deep_term);
  ConstraintRequest deeper = deep_term;
  deeper.kind = ConstraintKind::property_type({{nested_term(kMaxSchemaNesting + 1)}});
  auto term_refused = encode_constraint_request(deeper);
  ASSERT_FALSE(term_refused);
  EXPECT_EQ(term_refused.error(), StoreCodecError::encode(term_message));
  Bytes deeper_bytes = cat({str("c"), {5}, u64le(1)});
  // Again one level more than allowed, each a list tag 2 with its flag set.
  for (std::size_t i = 0; i <= kMaxSchemaNesting; ++i) {
    deeper_bytes.push_back(2);
    deeper_bytes.push_back(1);
  }
  // The scalar Integer at the bottom and the entity byte. Label and properties are left out, so a
  // decoder that missed the depth would report truncated input instead.
  deeper_bytes.insert(deeper_bytes.end(), {1, 3, 1});
  EXPECT_EQ(message(Record::ConstraintRequest, deeper_bytes), term_message);
}

TEST(SchemaCodec, HostileCountsFailWithoutReservingForThem) {
  // Lists nested 1000 deep, each announcing a count just within the input
  // that follows it: every level passes its count check, and the input
  // runs out at the bottom. Reservations are capped, so this fails quickly
  // and in little memory instead of reserving the count at every level.
  const std::size_t levels = kMaxSchemaNesting;
  const std::size_t padding = 1 << 20;
  Bytes bytes = cat({{0, 1, 1, 0}, u64le(0), u64le(0), u64le(1), str("k")});
  for (std::size_t i = 0; i < levels; ++i) {
    // Exactly the bytes that follow this level's count: nine for each level still to come, plus
    // the padding. The outermost of 1000 announces 999 * 9 + 1048576 = 1057567 and the innermost
    // 1048576, the largest counts that still pass.
    std::size_t after = (levels - i - 1) * 9 + padding;
    Bytes level = cat({{5}, u64le(after)});
    bytes.insert(bytes.end(), level.begin(), level.end());
  }
  bytes.resize(bytes.size() + padding, 7);  // a million Nulls at the bottom
  // The innermost list takes up the whole padding as its Nulls; the list around it then needs more
  // elements and finds no input left.
  EXPECT_EQ(message(Record::IndexRequest, bytes), "truncated input");

  // A definition list announcing as many entries as there are bytes left.
  Bytes defs = cat({u64le(4096)});
  // The count equals the bytes left and passes. The first entry then reads eight zeros as an empty
  // name, and the next zero is its kind tag, where decoding stops.
  defs.resize(defs.size() + 4096, 0);
  EXPECT_EQ(message(Record::IndexDefinitions, defs), "invalid index kind tag 0");
}

}  // namespace
}  // namespace zelk::store
