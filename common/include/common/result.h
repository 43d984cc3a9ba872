#pragma once

// A value or the error that stopped it: how modules report failures to their callers without
// exceptions. A function answers either its value or `common::err(e)`:
//
//   common::Result<Config> load(const Path& path) {
//     if (!exists(path)) return common::err("no such file");
//     return Config{...};
//   }
//
// ZEMLY_TRY(expr) unwraps a Result inside a function that itself answers a Result: the value when
// there is one, else it returns the error to the caller.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
  return {std::forward<E>(error)};
}

// E is the error's type; by default the sentence that says why there is no value.
template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or the error.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : error_(E(std::move(e.error))) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace common

// A statement expression (GCC and Clang): the value of a successful Result, or an early return of
// its error from the enclosing function.
#define ZEMLY_TRY(...)                                          \
  ({                                                            \
    auto zemly_try_result_ = (__VA_ARGS__);                     \
    if (!zemly_try_result_.ok())                                \
      return ::common::err(std::move(zemly_try_result_).error()); \
    std::move(zemly_try_result_).value();                       \
  })
