/*
 * Maps variable names to VarIds through a stack of hash maps searched from the innermost scope
 * outwards. Declaring writes to the last scope and also records the id's first name in a separate
 * table, which popping, clearing or taking scopes leaves alone. After take_scopes, put_back
 * discards the bindings made in between.
 */
#include "analyzer/scope.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "store/random_hash.hpp"

namespace zelk::analyzer {

std::size_t Scope::Hash::operator()(std::string_view s) const noexcept {
  // Seeded per process, so names chosen in a query cannot be made to collide.
  return static_cast<std::size_t>(store::seeded_hash_bytes(s, store::process_hash_seed()));
}

std::optional<VarId> Scope::find(std::string_view name) const {
  const auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Scope::bind(std::string name, VarId id) { map_.insert_or_assign(std::move(name), id); }

void Scope::copy_into(Bindings& out) const {
  for (const auto& [name, id] : map_) out.insert_or_assign(name, id);
}

ScopeStack::ScopeStack() { scopes_.emplace_back(); }

void ScopeStack::declare(std::string name, VarId id) {
  if (scopes_.empty()) scopes_.emplace_back();
  // Ids may arrive with gaps: id 5 on a table of 3 grows it to 6, leaving 3 and 4 empty.
  if (id.value >= names_.size()) names_.resize(std::size_t{id.value} + 1);
  // Must copy the name before the bind below moves it away.
  if (names_[id.value].empty()) names_[id.value] = name;
  scopes_.back().bind(std::move(name), id);
}

std::optional<VarId> ScopeStack::resolve(std::string_view name) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    if (it->empty()) continue;
    if (auto id = it->find(name)) return id;
  }
  return std::nullopt;
}

std::optional<VarId> ScopeStack::resolve_except(std::string_view name, std::size_t level) const {
  // Testing before decrementing visits size-1 down to 0, and an empty stack never wraps the
  // unsigned index.
  for (std::size_t i = scopes_.size(); i-- > 0;) {
    if (i == level || scopes_[i].empty()) continue;
    if (auto id = scopes_[i].find(name)) return id;
  }
  return std::nullopt;
}

void ScopeStack::push() { scopes_.emplace_back(); }

void ScopeStack::pop() {
  if (scopes_.size() >= 2) {
    scopes_.pop_back();
  } else if (scopes_.size() == 1) {
    scopes_.back() = Scope();
  }
}

void ScopeStack::clear() {
  scopes_.clear();
  scopes_.emplace_back();
}

std::vector<Scope> ScopeStack::take_scopes() {
  std::vector<Scope> taken = std::move(scopes_);
  scopes_.clear();
  scopes_.emplace_back();
  return taken;
}

void ScopeStack::put_back(std::vector<Scope> scopes) {
  scopes_ = std::move(scopes);
  if (scopes_.empty()) scopes_.emplace_back();
}

Bindings ScopeStack::visible_bindings() const {
  Bindings out;
  // Base scope first, so inner bindings overwrite outer ones: x as 1, then as 4, yields 4.
  for (const Scope& scope : scopes_) scope.copy_into(out);
  return out;
}

}  // namespace zelk::analyzer
