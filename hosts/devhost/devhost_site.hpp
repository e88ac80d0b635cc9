// Serves the embedded site through the devhost by the same lookup and headers as the window, and local
// pictures under /__tolvar/asset?path=<path>&token=<token> within the asset scope. Handlers run on server
// threads.
#pragma once

#include <functional>
#include <string>

#include "app/local_access.hpp"
#include "devhost_server.hpp"

namespace tolvar {

// Takes the request target as sent (path with its query string, still percent-encoded). `roots` is asked on
// every picture request, so folders that appear later count.
SiteHandler devhost_site_handler(std::string token, std::function<LocalAccessRoots()> roots);

}  // namespace tolvar
