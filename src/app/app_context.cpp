/*
 * Fills in version, identifier and the one link scheme; product name and window settings keep
 * their declared defaults.
 */
#include "app/app_context.hpp"

#include "app/deep_links.hpp"
#include "base/paths.hpp"

namespace tolvar {

AppContext create_app_context() {
  AppContext context;
  context.version = TOLVAR_VERSION;
  context.identifier = kAppIdentifier;
  context.deep_link_schemes = {std::string(kDeepLinkScheme)};
  return context;
}

}  // namespace tolvar
