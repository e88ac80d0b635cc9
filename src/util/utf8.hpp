// UTF-8 text helpers: lossy decoding of bytes from outside (process output, archive names), trimming of
// Unicode white space, ASCII case-insensitive comparison. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvar::utf8 {

// The bytes as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string lossy(std::string_view bytes);

// The text without Unicode white space at either end (the text must be valid UTF-8).
std::string_view trim(std::string_view text);

// Equal when only the case of ASCII letters differs (Windows-style names and paths).
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tolvar::utf8
