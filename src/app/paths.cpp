/*
 * Picks the data folder's path from the environment without creating it.
 */
#include "app/paths.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tolvar {

std::filesystem::path resolve_data_dir() {
  // An unset, empty or relative value falls through to the next variable.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
  throw std::runtime_error("app data dir must be resolvable: neither XDG_DATA_HOME nor HOME is an absolute path");
}

}  // namespace tolvar
