// The mod-loader services' answers and the Forge installer's files; the first byte picks the reader: the
// Fabric or Quilt loader list, Forge's promotions, NeoForge's versions list, the installer's
// install_profile.json or its version file. Each either answers or throws its error (JsonError for the
// lists, CommandError for the installer files); every library file an answer names stays inside the
// libraries folder, and the version file written from an installer's version reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/loaders/forge_provider.hpp"
#include "services/loaders/forgewrapper.hpp"
#include "services/loaders/installer_archive.hpp"
#include "services/loaders/metadata_loader.hpp"
#include "services/loaders/neoforge_provider.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_detail.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"

namespace {

namespace loaders = tolvar::loaders;
namespace minecraft = tolvar::minecraft;

const fuzz::stdfs::path kLibraries = "/fuzz/libraries";

void check_artifact(const std::optional<minecraft::ResolvedArtifact>& artifact) {
  if (!artifact) return;
  if (artifact->path.empty() || !fuzz::lexically_inside(kLibraries, artifact->path)) __builtin_trap();
  if (fuzz::stdfs::path(artifact->path).is_absolute()) __builtin_trap();
}

void check_libraries(const minecraft::VersionDetail& version) {
  for (const auto& lib : version.libraries) {
    check_artifact(minecraft::resolve_library_artifact(lib));
    check_artifact(minecraft::natives_classifier(lib));
  }
  for (const auto& path : minecraft::library_paths(version, kLibraries))
    if (!fuzz::lexically_inside(kLibraries, path)) __builtin_trap();
  for (const auto& path : minecraft::natives_paths(version, kLibraries))
    if (!fuzz::lexically_inside(kLibraries, path)) __builtin_trap();
}

void install_profile(std::string_view text) {
  loaders::InstallProfile profile;
  try {
    profile = loaders::parse_install_profile(text);
  } catch (const tolvar::CommandError&) {
    return;
  }
  (void)loaders::installer_version_entry_name(profile);
  for (const auto& lib : profile.libraries) {
    check_artifact(minecraft::resolve_library_artifact(lib));
    check_artifact(minecraft::natives_classifier(lib));
  }
}

void installer_version(std::string_view text) {
  minecraft::VersionDetail version;
  try {
    version = loaders::parse_installer_version(text);
  } catch (const tolvar::CommandError&) {
    return;
  }
  check_libraries(version);
  const loaders::ForgeInstallerSpec spec{"forge", "net.minecraftforge", "http://127.0.0.1/maven/", "forge",
                                         true};
  const loaders::ForgeWrapperBuild wrapper{"io.github.zekerzhayard:ForgeWrapper:1.6.0",
                                           "http://127.0.0.1/ForgeWrapper-1.6.0.jar", "", 0};
  const minecraft::VersionDetail written = loaders::forgewrapper_version(
      {spec, wrapper, "47.2.0", "1.20.1", "forge-loader-47.2.0-1.20.1", version, kLibraries,
       kLibraries / "installer.jar", "/fuzz/versions/1.20.1/1.20.1.jar"});
  check_libraries(written);
  std::string stored;
  try {
    stored = loaders::serialize_version_detail(written);
  } catch (const tolvar::JsonError&) {
    return;  // text that is not UTF-8 is refused before anything is stored
  }
  try {
    (void)minecraft::deserialize_version_detail(stored);
  } catch (const tolvar::JsonError&) {
    __builtin_trap();  // a version file this system wrote must read back
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0:
      case 1:
        (void)loaders::parse_loader_list(text, data[0] % 6 == 0);
        break;
      case 2:
        (void)loaders::parse_promotions(text);
        break;
      case 3: {
        const auto builds = loaders::parse_neoforge_versions(text, (data[0] & 0x80) ? "" : "20.4.");
        for (std::size_t i = 1; i < builds.size(); ++i)
          if (loaders::version_parts(builds[i]) < loaders::version_parts(builds[i - 1])) __builtin_trap();
        break;
      }
      case 4:
        install_profile(text);
        break;
      default:
        installer_version(text);
        break;
    }
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
  }
  return 0;
}
