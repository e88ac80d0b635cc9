// The Forge member of the loader interface: builds from Forge's promotions file, installed through
// ForgeWrapper. Holds its client and addresses only; calls block on the caller's pool thread. Thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/loaders/forgewrapper.hpp"
#include "services/loaders/loader_provider.hpp"
#include "util/http_client.hpp"

namespace tolvar::loaders {

struct PromotionsResponse {
  std::map<std::string, std::string> promos;  // "<game>-recommended" / "<game>-latest" -> build
};

// Reads promotions_slim.json; throws JsonError naming the fault.
PromotionsResponse parse_promotions(std::string_view body);
// The game version of each "<game>-<kind>" key, once each.
std::vector<std::string> promoted_game_versions(const PromotionsResponse& promotions);

class ForgeProvider final : public LoaderProvider {
 public:
  // `files_origin`: Forge's files service; `maven_origin`: Forge's Maven repository root.
  ForgeProvider(HttpClient client, const std::string& files_origin, const std::string& maven_origin,
                ForgeWrapperBuild forgewrapper);

  instance::LoaderKind kind() const override { return instance::LoaderKind::forge; }
  std::vector<std::string> list_versions(const std::string& minecraft_version) const override;
  // The game versions the promotions name, in the file's key order.
  std::vector<std::string> list_game_versions() const override;
  std::string install(const instance::MinecraftInstance& instance,
                      const minecraft::MinecraftService& services) const override;
  std::vector<std::string> mod_loader_names() const override { return {"forge"}; }

  PromotionsResponse fetch_promotions() const;

 private:
  HttpClient client_;
  std::string promotions_url_;
  ForgeInstallerSpec loader_;
  ForgeWrapperBuild forgewrapper_;
};

}  // namespace tolvar::loaders
