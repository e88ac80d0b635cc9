// Random version-4 UUIDs from the system's secure random source. Safe from any thread.
#pragma once

#include <string>

namespace tolvar {

// 36 characters, hyphenated, lower case ("0f8fad5b-d9cb-469f-a165-70867728950e").
std::string random_uuid_v4();

}  // namespace tolvar
