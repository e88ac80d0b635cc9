// The shared body of the Fabric and Quilt providers: both metadata services list loader versions per game
// version and serve a ready-made profile that inherits from the game's version file. Holds only its client
// and service base; calls block on the caller's pool thread. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "services/loaders/loader_provider.hpp"
#include "util/http_client.hpp"

namespace tolvar::loaders {

// What differs between the two services.
struct MetadataLoaderTexts {
  instance::LoaderKind kind;
  bool has_stable_flag;              // Fabric marks stable versions; Quilt has no such flag
  std::string list_refused;          // list answered with a failure status
  std::string empty_list;            // no loader version while a default is needed
  std::string empty_list_technical;  // followed by the game version
  std::string profile_refused;       // profile answered with a failure status
  std::vector<std::string> mod_loader_names;
};

struct LoaderEntry {
  std::string version;
  bool stable = false;  // always false for Quilt
};

class MetadataLoaderProvider : public LoaderProvider {
 public:
  // `base` is the service origin followed by its API root ("/v2" or "/v3").
  MetadataLoaderProvider(MetadataLoaderTexts texts, HttpClient client, std::string base);

  instance::LoaderKind kind() const override { return texts_.kind; }
  std::vector<std::string> list_versions(const std::string& minecraft_version) const override;
  std::vector<std::string> list_game_versions() const override;
  std::string install(const instance::MinecraftInstance& instance,
                      const minecraft::MinecraftService& services) const override;
  std::vector<std::string> mod_loader_names() const override { return texts_.mod_loader_names; }

  // The service's entries for a game version, in its order. Throws CommandError.
  std::vector<LoaderEntry> fetch_loaders(const std::string& minecraft_version) const;

 private:
  MetadataLoaderTexts texts_;
  HttpClient client_;
  std::string base_;
};

// Reads a loader list body; throws JsonError naming the fault.
std::vector<LoaderEntry> parse_loader_list(std::string_view body, bool has_stable_flag);
// The `version` of each record of a game list body (other keys ignored); throws JsonError naming the fault.
std::vector<std::string> parse_game_list(std::string_view body);

}  // namespace tolvar::loaders
