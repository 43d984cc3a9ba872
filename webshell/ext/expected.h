#pragma once

#include <string>
#include <utility>
#include <variant>

namespace webshell::ext {

// A value or the sentence that says why there is none; the extensions answer failures as values.
template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Expected failure(std::string text) { return Expected(Failed{std::move(text)}); }

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  struct Failed {
    std::string text;
  };
  explicit Expected(Failed failed) : state_(std::in_place_index<1>, std::move(failed)) {}
  std::variant<T, Failed> state_;
};

// Success without a value.
struct Done {};

}  // namespace webshell::ext
