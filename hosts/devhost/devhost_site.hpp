// Serves the embedded site through the devhost.
#pragma once

#include "devhost_server.hpp"

namespace tolvar {

SiteHandler devhost_site_handler();

}  // namespace tolvar
