/*
 * Builds the loader providers, picks one by loader kind and makes sure an instance has a version
 * file to launch. These steps meet in ensure_instance_loader, which answers vanilla at once,
 * reuses a version that loads from disk and otherwise runs the provider's install. When the loader
 * version was unset, it is cut out of the id that install returned and put first on the caller's
 * record, then in the store.
 */
#include "services/loaders/loader_provider.hpp"

#include "base/http_profiles.hpp"
#include "services/loaders/fabric_provider.hpp"
#include "services/loaders/forge_provider.hpp"
#include "services/loaders/neoforge_provider.hpp"
#include "services/minecraft/inheritance.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

LoaderProviders make_loader_providers(const Endpoints& endpoints) {
  // Worked out once and given to both Forge and NeoForge, so the two install with the same wrapper
  // build.
  const auto forgewrapper = loaders::compiled_forgewrapper_build(endpoints.forgewrapper);
  LoaderProviders out;
  out.fabric =
      std::make_shared<loaders::FabricProvider>(HttpClient(loader_http_profile()), endpoints.fabric_meta);
  out.forge = std::make_shared<loaders::ForgeProvider>(
      HttpClient(loader_http_profile()), endpoints.forge_files, endpoints.forge_maven, forgewrapper);
  out.neoforge = std::make_shared<loaders::NeoForgeProvider>(HttpClient(loader_http_profile()),
                                                             endpoints.neoforge_maven, forgewrapper);
  out.quilt =
      std::make_shared<loaders::QuiltProvider>(HttpClient(loader_http_profile()), endpoints.quilt_meta);
  return out;
}

// Null stands for vanilla as well as for a provider that was not set. ensure_instance_loader
// returns for vanilla before it calls this, so there null can only mean that no provider is
// available.
std::shared_ptr<const LoaderProvider> provider_for_kind(const LoaderProviders& loaders,
                                                        instance::LoaderKind kind) {
  switch (kind) {
    case instance::LoaderKind::fabric:
      return loaders.fabric;
    case instance::LoaderKind::forge:
      return loaders.forge;
    case instance::LoaderKind::neoforge:
      return loaders.neoforge;
    case instance::LoaderKind::quilt:
      return loaders.quilt;
    case instance::LoaderKind::vanilla:
      break;
  }
  return nullptr;
}

std::optional<std::string> instance_version_id(const instance::MinecraftInstance& instance) {
  if (instance.loader == instance::LoaderKind::vanilla) return instance.minecraft_version;
  if (!instance.loader_version) return std::nullopt;
  return std::string(instance::loader_name(instance.loader)) + "-loader-" + *instance.loader_version + "-" +
         instance.minecraft_version;
}

std::string ensure_instance_loader(const LoaderProviders& loaders,
                                   const minecraft::MinecraftService& services,
                                   const std::shared_ptr<instance::InstanceStore>& instances,
                                   instance::MinecraftInstance& instance) {
  if (instance.loader == instance::LoaderKind::vanilla) return instance.minecraft_version;
  const auto provider = provider_for_kind(loaders, instance.loader);
  if (!provider) {
    throw make_command_error(ErrorKind::unsupported,
                             "This mod loader can't be installed by this build of the launcher.",
                             instance::loader_name(instance.loader));
  }

  // Without a loader version there is no id to look up, so the disk is not searched and the
  // provider has to choose, even if an earlier install left a usable file.
  if (auto id = instance_version_id(instance)) {
    if (minecraft::load_local_version(services.meta, *id)) return *id;
  }
  std::string id = provider->install(instance, services);
  if (instance.loader_version) return id;

  const std::string prefix = std::string(instance::loader_name(instance.loader)) + "-loader-";
  const std::string suffix = "-" + instance.minecraft_version;
  // The length test keeps prefix and suffix from overlapping in a short id, which would make the
  // count below wrap around. For "fabric-loader-0.15.7-1.20.4", 27 characters less 14 and 7 leave
  // the 6 of "0.15.7". An id of another form is still returned, but the loader version stays
  // unset.
  if (id.size() >= prefix.size() + suffix.size() && id.starts_with(prefix) && id.ends_with(suffix)) {
    instance.loader_version = id.substr(prefix.size(), id.size() - prefix.size() - suffix.size());
    // The caller's record already has the version at this point, so a null store or a failed save
    // costs only the stored copy.
    if (instances) {
      // Only the loader version goes onto the record as stored now: a rename or other change made during
      // the install stays, and a record whose loader or game version changed meanwhile is left alone.
      try {
        // The test for an unset loader version keeps one that was stored during the install from
        // being overwritten.
        instance::update_stored_instance(*instances, instance.id, [&](instance::MinecraftInstance& stored) {
          if (stored.loader == instance.loader && stored.minecraft_version == instance.minecraft_version &&
              !stored.loader_version)
            stored.loader_version = instance.loader_version;
        });
      } catch (...) {
        // The id is still good; the loader version is derived again next time.
        log::warn("loaders", "the chosen loader version was not stored: " + describe_current_failure());
      }
    }
  }
  return id;
}

}  // namespace tolvar
