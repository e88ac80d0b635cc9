// Hands an address or a folder to the desktop's default handler (browser, mail program, file manager) through
// GIO. Main thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

// Answers the error text, or an empty text on success.
std::string open_with_system(const std::string& uri);

// True for an http or https address.
bool is_web_address(std::string_view uri);

}  // namespace tolvar
