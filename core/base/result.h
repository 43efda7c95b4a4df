#pragma once
// Errors travel as values: a Result holds either the value or an Error (a code and its
// detail, error.h). (std::expected is not usable with clang 14 over libstdc++ 12.)

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/error.h"
#include "core/base/user_texts.h"

namespace tessary {

// A failure told in words that need no translation (a library's description, a
// message between programs).
inline Error fail(std::string text) { return Error{ErrorCode::Text, std::move(text)}; }
inline Error fail(ErrorCode code, std::string detail = {}) {
  return Error{code, std::move(detail)};
}
// A failure of `code` because of `cause`.
inline Error fail(ErrorCode code, Error cause) {
  return Error{code, {}, {}, std::make_shared<const Error>(std::move(cause))};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
           !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value, so that `for (auto& x : *make_result())` does not dangle.
  T value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error's text in Chinese, as the command line and the vault contract show it.
  std::string error() const { return error_text(std::get<1>(v_)); }
  ErrorCode error_code() const { return std::get<1>(v_).code; }
  // The error alone, to pass up as another Result's error.
  const Error& take_error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  std::string error() const { return error_text(error_); }
  ErrorCode error_code() const { return error_.code; }
  const Error& take_error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace tessary

// Evaluates a Result expression; on failure returns its error from the enclosing function.
#define TRY_VOID(expr)                                 \
  do {                                                 \
    auto&& try_result_ = (expr);                       \
    if (!try_result_) return try_result_.take_error(); \
  } while (0)

#define TRY_CONCAT_INNER(a, b) a##b
#define TRY_CONCAT(a, b) TRY_CONCAT_INNER(a, b)
// Declares `decl` from a Result's value, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(TRY_CONCAT(try_tmp_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                     \
  if (!tmp) return tmp.take_error();     \
  decl = std::move(tmp).value()
