// The error-chaining facility: a type-erased error that keeps the typed error
// it was made from, a chain of causes, and context texts added on the way up.
// The facade classifies an AnyError by asking for the typed error inside it
// (downcast), whatever contexts were added around it.
//
// A type T can travel in an AnyError when it has `std::string display() const`.
// Optional members: `std::string debug() const` (developer form) and
// `std::vector<std::string> causes() const` (display texts of the errors it
// wraps, outermost first), used for the chain text, and `const IoError*
// memory_failure() const` (the failed allocation the error reports, or
// nullptr), through which every road tells running out of memory apart.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zelk::util {

struct IoError;

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const { return display(); }
  virtual std::vector<std::string> causes() const { return {}; }
  virtual const IoError* memory_failure() const { return nullptr; }
  virtual const std::type_info& type() const = 0;
  virtual const void* address() const = 0;
};

template <class T>
concept Displayable = requires(const T& t) {
  { t.display() } -> std::convertible_to<std::string>;
};

template <Displayable T>
class BoxedError final : public ErrorObject {
 public:
  explicit BoxedError(T value) : value_(std::move(value)) {}
  std::string display() const override { return value_.display(); }
  std::string debug() const override {
    if constexpr (requires { value_.debug(); }) {
      return value_.debug();
    } else {
      return value_.display();
    }
  }
  std::vector<std::string> causes() const override {
    if constexpr (requires { value_.causes(); }) {
      return value_.causes();
    } else {
      return {};
    }
  }
  const IoError* memory_failure() const override {
    if constexpr (requires { value_.memory_failure(); }) {
      return value_.memory_failure();
    } else {
      return nullptr;
    }
  }
  const std::type_info& type() const override { return typeid(T); }
  const void* address() const override { return &value_; }

 private:
  T value_;
};

// A plain message error, for failures that have no type of their own.
struct MessageError {
  std::string message;
  std::string display() const { return message; }
};

class AnyError {
 public:
  template <Displayable T>
  static AnyError from(T error) {
    AnyError e;
    e.inner_ = std::make_shared<const BoxedError<T>>(std::move(error));
    return e;
  }
  static AnyError msg(std::string message) { return from(MessageError{std::move(message)}); }

  // Wraps the error in one more context text; the context becomes the
  // display text, the previous display text its first cause.
  AnyError context(std::string text) && {
    contexts_.push_back(std::move(text));
    return std::move(*this);
  }
  AnyError context(std::string text) const& {
    AnyError copy = *this;
    copy.contexts_.push_back(std::move(text));
    return copy;
  }

  // The typed error inside, through any contexts, or nullptr.
  template <class T>
  const T* downcast() const {
    if (inner_ && inner_->type() == typeid(T)) return static_cast<const T*>(inner_->address());
    return nullptr;
  }
  template <class T>
  bool is() const {
    return downcast<T>() != nullptr;
  }

  // The outermost text: the last context, or the error's own display text.
  std::string display() const;
  // The inner error's own display text, without contexts.
  std::string inner_display() const;
  // The display text followed, for each cause, by ": " and its text.
  std::string chain() const;
  bool has_context() const { return !contexts_.empty(); }
  // The failed allocation the inner error reports, through any contexts,
  // or nullptr.
  const IoError* memory_failure() const { return inner_ ? inner_->memory_failure() : nullptr; }

 private:
  std::shared_ptr<const ErrorObject> inner_;
  std::vector<std::string> contexts_;  // innermost first
};

}  // namespace zelk::util
