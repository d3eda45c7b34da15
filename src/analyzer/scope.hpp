// The scope stack: which variable names are visible at a point of the
// analysis, and the VarId each stands for.
//
// A stack of scopes, the base (outermost) first; each scope maps a name to a
// VarId, at most one binding per name. Names compare byte for byte (they are
// case-sensitive). No operation fails: duplicate checks are the callers'
// (Analyzer::declare_fresh_variable, pattern analysis).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/symbols.hpp"

namespace zelk::analyzer {

// Names to VarIds in byte order of the names; what visible_bindings yields
// and replace_scope takes.
using Bindings = std::map<std::string, VarId, std::less<>>;

class Scope {
 public:
  bool empty() const noexcept { return map_.empty(); }
  std::size_t size() const noexcept { return map_.size(); }
  std::optional<VarId> find(std::string_view name) const;
  // Binds `name`, replacing a binding of the same name.
  void bind(std::string name, VarId id);
  // Copies every binding into `out`, replacing entries of the same name.
  void copy_into(Bindings& out) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  std::unordered_map<std::string, VarId, Hash, std::equal_to<>> map_;
};

class ScopeStack {
 public:
  // Starts with one empty base scope.
  ScopeStack();

  // Binds `name` in the innermost scope (adding a base scope to an empty
  // stack first); replaces a binding of the name there, shadows outer ones.
  void declare(std::string name, VarId id);
  // The innermost binding of `name`, looking outwards; nothing if none.
  std::optional<VarId> resolve(std::string_view name) const;
  // As resolve, passing over the scope at `level` (0 is the base scope).
  std::optional<VarId> resolve_except(std::string_view name, std::size_t level) const;
  // Appends one empty scope.
  void push();
  // Removes the innermost scope; with only the base scope left, empties it
  // instead; with no scope, does nothing.
  void pop();
  // Drops every scope and leaves one empty base scope.
  void clear();
  // Every visible name with the VarId of its innermost binding, by name;
  // a copy that later changes of the stack do not affect.
  Bindings visible_bindings() const;
  // Moves every scope out and leaves one empty base scope (the declared
  // names stay); put_back makes the scopes taken the stack again.
  std::vector<Scope> take_scopes();
  void put_back(std::vector<Scope> scopes);

  std::size_t depth() const noexcept { return scopes_.size(); }
  // The name each VarId was first declared under, by VarId value (empty
  // for one never declared: anonymous pattern parts, hidden columns). It
  // outlives clear(): errors at run time name variables through it.
  const std::vector<std::string>& declared_names() const noexcept { return names_; }
  std::vector<std::string> take_declared_names() noexcept { return std::move(names_); }

 private:
  std::vector<Scope> scopes_;
  std::vector<std::string> names_;
};

}  // namespace zelk::analyzer
