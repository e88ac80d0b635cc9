// Forge and NeoForge installation through ForgeWrapper: fetch the installer, keep it in the libraries
// folder, fetch its profile's libraries, and write a version file that starts ForgeWrapper with the kept
// installer, the libraries folder and the game client. Called by the Forge and NeoForge providers on their
// caller's pool thread; blocking, one download at a time, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/instance/minecraft_instance.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::loaders {

// True for the installer a Forge or NeoForge install downloads into <data>/downloads/temp: "<uuid>.jar"
// (removed once read; a kill leaves it).
bool is_unfinished_installer_name(std::string_view file_name);

// A loader installed through ForgeWrapper.
struct ForgeInstallerSpec {
  std::string loader_name;     // "forge" / "neoforge", also inside user messages
  std::string maven_group;     // "net.minecraftforge" / "net.neoforged"
  std::string maven_base_url;  // ends with "/"; Maven paths are appended as they are
  std::string maven_artifact;  // "forge" / "neoforge"
  bool add_fml_arguments = false;
};

// The ForgeWrapper build named by written version files.
struct ForgeWrapperBuild {
  std::string name;  // Maven coordinate: the library's name and, by its Maven path, its place on disk
  std::string url;   // where the jar is served
  std::string sha1;
  std::uint64_t size = 0;
};

inline constexpr const char* kForgeWrapperMainClass = "io.github.zekerzhayard.forgewrapper.installer.Main";

// The build this program was built for (name, address path, digest and size are build settings), served
// at `origin` followed by the address path.
ForgeWrapperBuild compiled_forgewrapper_build(const std::string& origin);

// Installs `loader_version` (`installer_version` in the installer's coordinate) for the instance's game
// version and answers "<loader>-loader-<loader version>-<game version>". A version already on disk with its
// parents answers at once. Throws CommandError.
std::string install_with_forgewrapper(const ForgeInstallerSpec& loader, const std::string& installer_version,
                                      const std::string& loader_version,
                                      const instance::MinecraftInstance& instance,
                                      const minecraft::MinecraftService& services,
                                      const ForgeWrapperBuild& forgewrapper);

struct ForgeWrapperVersionInputs {
  const ForgeInstallerSpec& loader;
  const ForgeWrapperBuild& forgewrapper;
  std::string loader_version;
  std::string minecraft_version;
  std::string version_id;
  const minecraft::VersionDetail& installer_version;
  std::filesystem::path libraries_dir;
  std::filesystem::path installer_file;
  std::filesystem::path client_jar;
};

// The version file that starts ForgeWrapper, as a record (pure).
minecraft::VersionDetail forgewrapper_version(const ForgeWrapperVersionInputs& in);
// Builds that record and stores it as the version file of `in.version_id`. Throws CommandError.
void build_forgewrapper_version(const ForgeWrapperVersionInputs& in,
                                const minecraft::MinecraftService& services);

}  // namespace tolvar::loaders
