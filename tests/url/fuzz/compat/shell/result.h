/*
 * Gives Result and Status the has_value, operator bool, dereference and error surface the parser
 * code expects, with Result built on a std::variant and Status on a string plus a flag. A Failure
 * made by fail converts implicitly into either, so a function returning Result<T> can return a T
 * or fail(message). Callers test has_value or operator bool before dereferencing or reading error.
 */
#pragma once
// Stand-in for src/shell/result.h in the fuzz build only: clang 14 cannot compile libstdc++'s
// <expected>, so this gives the same names (Result, Status, fail) over std::variant.

#include <string>
#include <utility>
#include <variant>

namespace ombrin {

struct Failure {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // in_place_index picks the alternative by position, so this still works when T is itself
  // std::string; index 0 means a value, index 1 the message.
  Result(Failure failure) : value_(std::in_place_index<1>, std::move(failure.message)) {}
  template <class U = T>
  Result(U&& value) : value_(std::in_place_index<0>, std::forward<U>(value)) {}

  [[nodiscard]] bool has_value() const { return value_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // std::get throws std::bad_variant_access when the variant holds the other alternative, so
  // dereferencing a failed Result or calling error() on a good one throws.
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  [[nodiscard]] const std::string& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, std::string> value_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : error_(std::move(failure.message)), failed_(true) {}

  [[nodiscard]] bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

[[nodiscard]] inline Failure fail(std::string message) { return Failure{std::move(message)}; }

}  // namespace ombrin
