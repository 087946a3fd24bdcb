#pragma once
// Checked arithmetic for sizes read from files: an overflow is reported as an
// empty result so the caller can answer with its own error sentence.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace quillory {

template <class T>
requires std::is_integral_v<T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
requires std::is_integral_v<T>
constexpr std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T>
requires std::is_integral_v<T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Product of several factors; empty on the first overflow.
template <class T>
requires std::is_integral_v<T>
constexpr std::optional<T> checked_product(std::initializer_list<T> factors) {
  T acc = 1;
  for (T f : factors) {
    if (__builtin_mul_overflow(acc, f, &acc)) return std::nullopt;
  }
  return acc;
}

}  // namespace quillory
