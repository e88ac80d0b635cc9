// The CurseForge provider: the ContentProvider answers for CurseForge through its own client. Usable once the
// user has stored an API key; nothing is cached and nothing retried. Built once with the application state;
// safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "services/content/content_provider.hpp"
#include "services/providers/curseforge/curseforge_client.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::providers {

class CurseForgeProvider : public content::ContentProvider {
 public:
  explicit CurseForgeProvider(CurseForgeClient client) : client_(std::move(client)) {}

  const CurseForgeClient& client() const { return client_; }

  std::string_view provider_name() const override { return "curseforge"; }
  bool is_configured() const override { return client_.is_configured(); }
  // get_projects never fails: ids whose read fails are left out.
  TOLVAR_CONTENT_PROVIDER_ANSWERS;

 private:
  CurseForgeClient client_;
};

// The provider of the application state: its own client from the CurseForge HTTP profile on `base`, the key
// read from `settings` for every request.
std::shared_ptr<CurseForgeProvider> make_curseforge_provider(std::string_view base,
                                                             settings::SettingsStore settings);

}  // namespace tolvar::providers
