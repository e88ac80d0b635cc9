// Random version-4 UUIDs from the system's secure random source. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

// 36 characters, hyphenated, lower case ("0f8fad5b-d9cb-469f-a165-70867728950e").
std::string random_uuid_v4();

// True for exactly the form random_uuid_v4 writes: 8-4-4-4-12 lower-case hex digits, version 4, variant 1.
bool is_uuid_v4_text(std::string_view text);

}  // namespace tolvar
