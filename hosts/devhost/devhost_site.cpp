#include "devhost_site.hpp"

namespace tolvar {

// The embedded site arrives with the web interface; until then every site path is 404.
SiteHandler devhost_site_handler() { return {}; }

}  // namespace tolvar
