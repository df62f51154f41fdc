// How a call that may end the program ended: error_stop, normal_end and the
// break check throw ProgramEnd, which the runner would catch.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "screen/ending.hpp"

namespace jupiter::support {

// The ProgramEnd that `f` threw, or nullopt if it returned.
template <typename F>
std::optional<ProgramEnd> end_of(F&& f) {
  try {
    f();
  } catch (const ProgramEnd& e) {
    return e;
  }
  return std::nullopt;
}

// The ProgramEnd that `f` must throw; a test failure if it returns.
template <typename F>
ProgramEnd expect_end(F&& f) {
  std::optional<ProgramEnd> end = end_of(std::forward<F>(f));
  if (!end) {
    ADD_FAILURE() << "the program did not end";
    return ProgramEnd{};
  }
  return *end;
}

// True if `e` is an error end with error `number`.
inline bool is_error(const std::optional<ProgramEnd>& e, int number) {
  return e && e->kind == ProgramEnd::Kind::error && e->number == number;
}

}  // namespace jupiter::support
