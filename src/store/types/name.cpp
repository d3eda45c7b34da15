/*
 * Implements the label list, which keeps a single name inside the object and more in a heap array.
 * The capacity alone tells which union member is live, so growing, moving and destroying must keep
 * it in step with the storage.
 */
#include "store/types/name.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <ostream>
#include <type_traits>

#include "util/debug_text.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

static_assert(detail::name_dict_hash("") == 0xaf64724c8602eb6eULL);
// Name shares a union with a raw pointer in Labels, which runs no destructor for it.
static_assert(std::is_trivially_copyable_v<Name> && std::is_trivially_destructible_v<Name>);

std::ostream& operator<<(std::ostream& out, const Name& name) {
  return out << util::debug_quote(name.view());
}

Labels::Labels(std::initializer_list<Name> names) : one_() {
  reserve(names.size());
  for (Name n : names) push_back(n);
}

// Room is made for the names in use, not for the other list's capacity, so a heap list cut down to
// one name copies into the inline slot.
Labels::Labels(const Labels& other) : one_() {
  reserve(other.size_);
  std::copy(other.begin(), other.end(), mutable_data());
  size_ = other.size_;
}

Labels::Labels(Labels&& other) noexcept : size_(other.size_), capacity_(other.capacity_) {
  if (other.on_heap()) {
    heap_ = other.heap_;
  } else {
    one_ = other.one_;
  }
  // The source goes back to an empty inline list, so its destructor does not free the array taken
  // over here.
  other.size_ = 0;
  other.capacity_ = 1;
  other.one_ = Name();
}

Labels& Labels::operator=(const Labels& other) {
  if (this != &other) {
    // The copy is made first, so a failed allocation leaves this list as it was.
    Labels copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Labels& Labels::operator=(Labels&& other) noexcept {
  if (this != &other) {
    this->~Labels();
    new (this) Labels(std::move(other));
  }
  return *this;
}

Labels::~Labels() {
  if (on_heap()) delete[] heap_;
}

void Labels::reserve(std::size_t n) {
  if (n <= capacity_) return;
  check_invariant(n <= std::numeric_limits<std::uint32_t>::max(), "label list too long");
  Name* grown = new Name[n];
  // The names are copied out before heap_ is written, because heap_ overlays the inline name.
  std::copy(begin(), end(), grown);
  if (on_heap()) delete[] heap_;
  heap_ = grown;
  capacity_ = static_cast<std::uint32_t>(n);
}

void Labels::push_back(Name name) {
  // An inline list grows to 4, then 8, then 16, which keeps repeated appends cheap.
  if (size_ == capacity_) reserve(capacity_ < 4 ? 4 : std::size_t{capacity_} * 2);
  mutable_data()[size_++] = name;
}

bool Labels::contains(Name name) const noexcept {
  return std::find(begin(), end(), name) != end();
}

bool Labels::contains(std::string_view text) const noexcept {
  return std::any_of(begin(), end(), [&](Name n) { return n == text; });
}

bool Labels::remove(Name name) noexcept {
  Name* first = mutable_data();
  Name* last = first + size_;
  Name* it = std::find(first, last, name);
  if (it == last) return false;
  std::copy(it + 1, last, it);
  --size_;
  return true;
}

std::vector<std::string> Labels::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (Name n : *this) out.emplace_back(n.view());
  return out;
}

bool operator==(const Labels& a, const Labels& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zelk::store
