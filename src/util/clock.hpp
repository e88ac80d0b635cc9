// The wall clock as the stored records keep it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvar {

// Whole seconds since 1970-01-01 UTC; 0 on a clock set before that.
inline std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace tolvar
