// The RFC 3339 date-and-time check of release dates (2025-05-01T10:00:00Z, 2025-05-01T15:30:00.5+05:30).
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// nullopt when `text` is one RFC 3339 date and time; otherwise why it is not.
std::optional<std::string> rfc3339_fault(std::string_view text);

}  // namespace tolvar
