// The mod-loader interface, its dispatch, and the step that makes an instance's loader version file present.
// Providers hold only their HTTP client; calls are blocking and run on pool tasks. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/endpoints.hpp"
#include "services/instance/instance_store.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/minecraft/minecraft_service.hpp"

namespace tolvar {

class LoaderProvider {
 public:
  virtual ~LoaderProvider() = default;
  virtual instance::LoaderKind kind() const = 0;
  virtual bool supports_install() const { return true; }
  // Loader versions for a game version, in the provider's order. Throws CommandError.
  virtual std::vector<std::string> list_versions(const std::string& minecraft_version) const = 0;
  // The game versions the loader's metadata names (each has at least one loader version), in its order.
  // Throws CommandError.
  virtual std::vector<std::string> list_game_versions() const = 0;
  // Installs the instance's loader; answers the id of the stored version file. Throws CommandError.
  virtual std::string install(const instance::MinecraftInstance& instance,
                              const minecraft::MinecraftService& services) const = 0;
  virtual std::vector<std::string> mod_loader_names() const = 0;
};

// The four providers of the application state (Fabric, Forge, NeoForge, Quilt); any may be null until built.
struct LoaderProviders {
  std::shared_ptr<const LoaderProvider> fabric;
  std::shared_ptr<const LoaderProvider> forge;
  std::shared_ptr<const LoaderProvider> neoforge;
  std::shared_ptr<const LoaderProvider> quilt;
};

// Creates the four providers in the order Fabric, Forge, NeoForge, Quilt, each with its own client
// ("TolvarLauncher/0.1", 10 s per request), on the endpoints' base addresses.
LoaderProviders make_loader_providers(const Endpoints& endpoints);

// The provider for a loader; none for vanilla (or a provider not available in this build).
std::shared_ptr<const LoaderProvider> provider_for_kind(const LoaderProviders& loaders,
                                                        instance::LoaderKind kind);

// "<loader>-loader-<loader version>-<game version>", the game version for vanilla, none for a loader
// instance without a loader version. Reads nothing.
std::optional<std::string> instance_version_id(const instance::MinecraftInstance& instance);

// The version id to install or launch next: vanilla at once; a loader version file already on disk (with its
// parents) as is; otherwise the provider's install, deriving and saving `loader_version` when it was unset.
// Throws the provider's CommandError unchanged.
std::string ensure_instance_loader(const LoaderProviders& loaders,
                                   const minecraft::MinecraftService& services,
                                   const std::shared_ptr<instance::InstanceStore>& instances,
                                   instance::MinecraftInstance& instance);

}  // namespace tolvar
