// Serves the embedded site through the devhost by the same lookup and headers as the window.
#pragma once

#include "devhost_server.hpp"

namespace tolvar {

// Takes the request target as sent (path with its query string, still percent-encoded).
SiteHandler devhost_site_handler();

}  // namespace tolvar
