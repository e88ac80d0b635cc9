// The grant table of the window host's own operations ("plugin:<area>|<command>"): exactly what the pages
// use (process control: end or restart the program), for pages of the embedded site in the window "main".
// Everything else is refused. Read-only; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// True when the page of window `window_label`, showing the embedded site when `app_site`, may call
// `operation`.
bool host_operation_granted(std::string_view operation, std::string_view window_label, bool app_site);

// The refusal text a page's call rejects with.
std::string host_operation_refusal(std::string_view operation);

// Every granted operation, in table order.
const std::vector<std::string_view>& granted_host_operations();

}  // namespace tolvar
