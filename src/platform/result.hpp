#pragma once
// Failures are values: every fallible operation returns Result<T>, whose error is the exact
// display text that reaches the page or the log (or, inside the platform layer, a value such as
// OsError that the edge turns into that text). A result cannot be dropped unnoticed: where a
// caller means to ignore one it says so with a cast to void and a reason.
#include <expected>
#include <string>
#include <utility>

namespace vl {

template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;

  // Compared as the plain expected values: the standard's comparison with a value would take a
  // Result for one.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vl
