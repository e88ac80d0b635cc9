// Catching the CommandError a call under test must throw.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "util/command_error.hpp"

namespace tolvar::test {

// The CommandError thrown by `f`, or a test failure.
template <typename F>
CommandError command_error_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return CommandError("", "");
}

}  // namespace tolvar::test
