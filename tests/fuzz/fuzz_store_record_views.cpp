// Fuzz entry: stored records and their views.
//
// The stored form is written only by this process and its readers trust it,
// so the input does not become record bytes directly: it is read as a
// script. Store codec values read off the input become the properties and
// labels of a node; the node is encoded, read back through the views, and
// then edited property by property. At every step the stored views must
// agree with an owned model of the same record, and every rewritten block
// must be byte-identical to encoding the model afresh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/codec.hpp"
#include "store/encoded.hpp"
#include "store/intern.hpp"
#include "store/types/view.hpp"

namespace {

using namespace zelk::store;

void require(bool condition) {
  if (!condition) std::abort();
}

// Keys from a small alphabet so that edits hit existing keys often; their
// order by bytes differs from the order in which the dictionary meets them.
std::string key_for(std::uint8_t b) {
  static const char* const kKeys[] = {"a", "b", "ab", "Z", "z", "\xC3\xA9", "", "key", "k2"};
  return kKeys[b % std::size(kKeys)];
}

// Same debug text: equality that also holds for NaN and friends.
bool same(const PropertyValue& a, const PropertyValue& b) { return a.debug() == b.debug(); }

// A label no input can hold: labels come from the input's string values,
// which the reader accepts only as valid UTF-8, and the byte 0xFF never
// occurs in UTF-8.
constexpr std::string_view kAbsentLabel = "absent-label\xFF";

void check_views(const Blob& blob, const PropertyMap& model, const Labels& labels,
                 const NamesContext& names) {
  NodeRecord owned{7, labels, model};
  NodeRef stored_ref(StoredNode(blob, names, 7));
  NodeRef owned_ref(owned);
  NodeRecord back = stored_ref.to_record();
  require(back.id == 7 && back.labels == labels && back.properties.size() == model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    require(back.properties.entries()[i].first == model.entries()[i].first);
    require(same(back.properties.entries()[i].second, model.entries()[i].second));
  }
  for (NodeRef ref : {stored_ref, owned_ref}) {
    PropsRef props = ref.properties();
    require(props.size() == model.size());
    for (const auto& [key, value] : model) {
      auto got = props.get(key.view());
      require(got.has_value());
      require(same(got->to_owned(), value));
      require((*got == value) == (value == value));
    }
    require(!props.get("absent-key"));
    for (Name label : labels) require(ref.has_label(label.view()));
    require(!ref.has_label(kAbsentLabel));
    require(ref.labels().to_owned() == labels);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  Reader reader(input.subspan(1));
  const std::size_t initial = input[0] % 8;

  NameDict label_names, type_names, key_names;
  NamesContext names{&label_names, &type_names, &key_names};
  PropertyMap model;
  Labels labels;
  std::vector<std::pair<std::string, std::optional<PropertyValue>>> edits;

  // Read (key byte, value) pairs until the input stops making sense; the
  // first `initial` go into the node, later ones become edits, a Null value
  // standing for a removal. String values also name labels.
  for (std::size_t i = 0; i < 64; ++i) {
    auto key_byte = reader.read_u8();
    if (!key_byte) break;
    auto value = reader.read_property_value();
    if (!value) break;
    if (const auto* s = value->get_if<std::string>(); s && !labels.contains(*s)) {
      labels.push_back(intern(*s));
    }
    std::string key = key_for(*key_byte);
    if (i < initial) {
      model.insert(intern(key), std::move(*value));
    } else if (value->is_null()) {
      edits.emplace_back(std::move(key), std::nullopt);
    } else {
      edits.emplace_back(std::move(key), std::move(*value));
    }
  }

  Blob blob = encode_node(labels, model, label_names, key_names);
  check_views(blob, model, labels, names);

  for (auto& [key, value] : edits) {
    const PropertyValue* before = model.get(key);
    auto edit = edit_property(blob, false, key_names, key, value ? &*value : nullptr);
    if (!value) {
      require(edit.has_value() == (before != nullptr));
      if (!edit) continue;
      require(same(*edit->previous, *before));
      PropertyMap next;
      for (const auto& [k, v] : model) {
        if (k.view() != key) next.insert(k, v);
      }
      model = std::move(next);
    } else {
      require(edit.has_value());
      require(edit->previous.has_value() == (before != nullptr));
      if (before) require(same(*edit->previous, *before));
      model.insert(intern(key), *value);
    }
    blob = std::move(edit->blob);
    Blob fresh = encode_node(labels, model, label_names, key_names);
    auto a = blob.bytes();
    auto b = fresh.bytes();
    require(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    check_views(blob, model, labels, names);
  }
  return 0;
}
