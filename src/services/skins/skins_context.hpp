// What the account skins, the capes and the MineSkin uploads use. Bound once to the run's own members; every
// member is borrowed.
#pragma once

#include <filesystem>
#include <string>

#include "base/endpoints.hpp"
#include "services/accounts/accounts_context.hpp"

namespace tolvar::skins {

struct SkinsContext {
  accounts::AccountsContext accounts;  // the signed-in account whose skins change
  const std::filesystem::path& data_dir;
  const Endpoints& endpoints;
  const std::string& mineskin_api_key;  // empty: uploads are not set up; never logged or answered
};

}  // namespace tolvar::skins
