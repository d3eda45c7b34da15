/*
 * Checks that nodes and relationships read the same through NodeRef and RelRef whether they sit in
 * an encoded block or in an owned record. The fixture encodes one record and keeps both forms, and
 * the tests loop over the two with the same assertions. Further tests cover where string views
 * point, and how a view compares with an owned value, including when a stored value has to be
 * decoded. The name dictionaries filled during encoding are the ones the stored view reads with,
 * so the two must stay together.
 */
#include "store/types/view.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/codec.hpp"
#include "store/intern.hpp"
#include "store/random_values.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

PropertyMap props(std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(intern(k), v);
  return m;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One node, read both ways: stored in a block and as the owned record.
class Views : public ::testing::Test {
 protected:
  // The properties mix kinds on purpose: "none" is present with a null value, which must stay
  // distinct from a missing key, and "nan" is unequal even to itself.
  void SetUp() override {
    owned_.id = 3;
    owned_.labels = Labels{intern("Person"), intern("Admin")};
    owned_.properties = props({{"name", "Ann"},
                               {"age", 41},
                               {"score", 2.5},
                               {"nan", kNaN},
                               {"ok", true},
                               {"none", PropertyValue()},
                               {"tags", PropertyValue::List{"a", 1}},
                               {"born", ZelkDate{1983, 4, 5}}});
    // Encoding comes last because the block captures the record as it is now; later changes to
    // owned_ would not reach it.
    blob_ = encode_node(owned_, labels_, keys_);
  }
  // Valid only after SetUp has filled blob_. The id is passed in by hand and must match owned_.id
  // for both readings to agree.
  StoredNode stored() const { return StoredNode(*blob_, {&labels_, &types_, &keys_}, 3); }

  NameDict labels_, types_, keys_;
  NodeRecord owned_;
  std::optional<Blob> blob_;
};

TEST_F(Views, StoredAndOwnedReadTheSame) {
  for (NodeRef node : {NodeRef(stored()), NodeRef(owned_)}) {
    EXPECT_EQ(node.id(), 3u);
    PropsRef p = node.properties();
    EXPECT_EQ(p.size(), 8u);
    EXPECT_EQ(p.get("name")->as_string(), "Ann");
    EXPECT_EQ(p.get("age")->as_int(), 41);
    EXPECT_EQ(p.get("score")->as_float(), 2.5);
    EXPECT_TRUE(p.get("ok")->as_bool());
    EXPECT_TRUE(p.get("none")->is_null());
    // Lists have no direct accessor like the scalars above; they appear as Other, and as_other
    // gives the precise kind.
    EXPECT_EQ(p.get("tags")->kind(), ValueRef::Kind::Other);
    EXPECT_EQ(p.get("tags")->as_other().kind(), PropertyValue::Kind::List);
    EXPECT_FALSE(p.get("missing"));
    EXPECT_FALSE(p.get("Name"));

    std::vector<std::string> keys;
    for (Name k : p.keys()) keys.push_back(k.str());
    // Keys come back sorted by name and not in the order inserted, in both forms. Labels, checked
    // further down, keep their given order.
    EXPECT_EQ(keys, (std::vector<std::string>{"age", "born", "name", "nan", "none", "ok", "score",
                                              "tags"}));
    PropsIter it = p.iter();
    std::size_t n = 0;
    while (auto e = it.next_shared()) {
      EXPECT_EQ(e->first.str(), keys[n]);
      // Debug text is compared because the NaN property would fail an equality check.
      EXPECT_EQ(e->second.to_owned().debug(), owned_.properties.get(keys[n])->debug());
      ++n;
    }
    EXPECT_EQ(n, 8u);

    EXPECT_TRUE(node.has_label("Admin"));
    EXPECT_FALSE(node.has_label("admin"));
    EXPECT_FALSE(node.has_label("NeverSeen"));
    EXPECT_EQ(node.labels().to_strings(), (std::vector<std::string>{"Person", "Admin"}));
    EXPECT_EQ(node.labels().to_owned(), owned_.labels);

    NodeRecord record = node.to_record();
    EXPECT_EQ(record.id, 3u);
    EXPECT_EQ(record.labels, owned_.labels);
    // For the same reason the record is checked piece by piece: its NaN would make a comparison of
    // whole records fail.
    EXPECT_EQ(record.properties.size(), 8u);
    EXPECT_EQ(record.properties.get("tags")->debug(), owned_.properties.get("tags")->debug());
    EXPECT_EQ(*record.properties.get("born"), PropertyValue(ZelkDate{1983, 4, 5}));
  }
}

TEST_F(Views, StringViewsPointIntoTheirStorage) {
  // The address is what matters here. A copy would have the same text but lie outside the block,
  // so these checks prove the view borrows from blob_ and is good only while those bytes live.
  std::string_view in_block = *stored().props().get("name").transform(&ValueRef::as_string);
  auto bytes = blob_->bytes();
  EXPECT_GE(reinterpret_cast<const std::uint8_t*>(in_block.data()), bytes.data());
  EXPECT_LT(reinterpret_cast<const std::uint8_t*>(in_block.data()), bytes.data() + bytes.size());
  std::string_view in_map = PropsRef(owned_.properties).get("name")->as_string();
  EXPECT_EQ(in_map.data(), std::get<std::string>(owned_.properties.get("name")->storage()).data());
  EXPECT_TRUE(*stored().props().get("name") == PropertyValue("Ann"));
  EXPECT_TRUE(*PropsRef(owned_.properties).get("name") == PropertyValue("Ann"));
}

TEST_F(Views, EqualityWithOwnedValues) {
  for (PropsRef p : {PropsRef(stored().props()), PropsRef(owned_.properties)}) {
    // Equality is strict about kind: 41 is not 41.0, true is not 1 and null is not false. The rule
    // also holds inside lists, where 1 and 1.0 differ.
    EXPECT_FALSE(*p.get("nan") == PropertyValue(kNaN));
    EXPECT_FALSE(*p.get("age") == PropertyValue(41.0));
    EXPECT_TRUE(*p.get("age") == PropertyValue(41));
    EXPECT_FALSE(*p.get("ok") == PropertyValue(1));
    EXPECT_TRUE(*p.get("none") == PropertyValue());
    EXPECT_FALSE(*p.get("none") == PropertyValue(false));
    EXPECT_TRUE(*p.get("tags") == PropertyValue(PropertyValue::List{"a", 1}));
    EXPECT_FALSE(*p.get("tags") == PropertyValue(PropertyValue::List{"a", 1.0}));
    EXPECT_FALSE(*p.get("tags") == PropertyValue("a"));
    EXPECT_FALSE(*p.get("tags") == PropertyValue(ZelkDate{1983, 4, 5}));
    EXPECT_TRUE(*p.get("born") == PropertyValue(ZelkDate{1983, 4, 5}));
  }
  // A stored list compared with a string is answered without decoding:
  // even bytes that would not decode are not read.
  std::vector<std::uint8_t> junk{codec_tag::kList, 0xFF};
  ValueRef broken = ValueRef::of_other(OtherValue::stored(junk));
  EXPECT_FALSE(broken == PropertyValue("x"));
  EXPECT_FALSE(broken == PropertyValue(ZelkDate{}));
  // Only a list on the other side requires the contents, and then the bad byte raises an error
  // instead of giving false.
  EXPECT_THROW((void)(broken == PropertyValue(PropertyValue::List{})), InternalError);
}

TEST_F(Views, EqualityAgreesWithOwnedEquality) {
  testing::RandomValues gen(11);
  NameDict keys;
  for (int i = 0; i < 2000; ++i) {
    PropertyValue a = gen.any(2);
    // Some pairs are copies, so equal values do occur; the rest share a kind, so the kind alone
    // cannot settle the comparison.
    PropertyValue b = gen.below(3) == 0 ? a : gen.of_kind(a.kind(), 2);
    std::vector<std::uint8_t> bytes;
    write_value(bytes, a);
    // The first byte is the tag, which is passed separately, so reading starts just after it.
    std::size_t pos = 1;
    ValueRef ref = read_value(bytes, bytes[0], pos);
    // The two answers are compared with each other and not with true, since even a copy is unequal
    // when it contains NaN.
    EXPECT_EQ(ref == b, ref.to_owned() == b) << a.debug() << " vs " << b.debug();
    EXPECT_EQ(ValueRef::of(a) == b, a == b) << a.debug() << " vs " << b.debug();
  }
}

TEST(ViewsEmpty, NoLabelsNoProperties) {
  NameDict labels, types, keys;
  NodeRecord owned;
  Blob blob = encode_node(owned, labels, keys);
  // The id 0 given to the stored view has to equal the default id of the record, or the final
  // comparison would fail.
  for (NodeRef node : {NodeRef(StoredNode(blob, {&labels, &types, &keys}, 0)), NodeRef(owned)}) {
    EXPECT_TRUE(node.labels().to_strings().empty());
    EXPECT_TRUE(node.labels().empty());
    EXPECT_EQ(node.properties().size(), 0u);
    EXPECT_FALSE(node.properties().get("x"));
    EXPECT_FALSE(node.properties().iter().next_shared());
    EXPECT_EQ(node.to_record(), owned);
  }
}

TEST(RelViews, StoredAndOwned) {
  NameDict labels, types, keys;
  RelationshipRecord owned{12, 1, 2, intern("KNOWS"), props({{"since", 2001}, {"w", 0.5}})};
  Blob blob =
      encode_relationship(owned.src, owned.dst, owned.rel_type, owned.properties, types, keys);
  // encode_relationship receives no id, so the view is told 12 directly, while the endpoints and
  // type come out of the block. Without a NaN among the properties, whole records can be compared.
  for (RelRef rel : {RelRef(StoredRel(blob, {&labels, &types, &keys}, 12)), RelRef(owned)}) {
    EXPECT_EQ(rel.id(), 12u);
    EXPECT_EQ(rel.src(), 1u);
    EXPECT_EQ(rel.dst(), 2u);
    EXPECT_EQ(rel.rel_type(), intern("KNOWS"));
    EXPECT_EQ(rel.properties().get("since")->as_int(), 2001);
    EXPECT_EQ(rel.to_record(), owned);
  }
}

}  // namespace
}  // namespace zelk::store
