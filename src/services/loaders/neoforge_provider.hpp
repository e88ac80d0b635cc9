// The NeoForge member of the loader interface: builds from the NeoForge repository's versions list, in
// version order, installed through ForgeWrapper. Holds its client and addresses only; calls block on the
// caller's pool thread. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/loaders/forgewrapper.hpp"
#include "services/loaders/loader_provider.hpp"
#include "util/http_client.hpp"

namespace tolvar::loaders {

// The leading text of the builds of a game version: "1.21.1" -> "21.1.", "1.21" -> "21.0.", "24w14a" ->
// "24w14a.".
std::string neoforge_build_prefix(std::string_view minecraft_version);
// The release a build belongs to, the inverse of neoforge_build_prefix: "21.1.77" -> "1.21.1", "21.0.3-beta"
// -> "1.21"; nothing for a build of another form.
std::optional<std::string> neoforge_game_version(std::string_view build);
// One number per dot-separated part; a part that is not a plain unsigned 32-bit decimal counts as 0.
std::vector<std::uint32_t> version_parts(std::string_view version);
// Stable sort, ascending by version_parts (a shorter key that is a prefix of a longer one comes first).
void sort_version_strings(std::vector<std::string>& versions);

// The builds of the versions list body that start with `prefix`, oldest first; throws JsonError naming the
// fault.
std::vector<std::string> parse_neoforge_versions(std::string_view body, std::string_view prefix);

class NeoForgeProvider final : public LoaderProvider {
 public:
  // `maven_origin`: the NeoForge Maven repository (versions API and "/releases/").
  NeoForgeProvider(HttpClient client, const std::string& maven_origin, ForgeWrapperBuild forgewrapper);

  instance::LoaderKind kind() const override { return instance::LoaderKind::neoforge; }
  std::vector<std::string> list_versions(const std::string& minecraft_version) const override;
  // The releases of the builds, oldest first.
  std::vector<std::string> list_game_versions() const override;
  std::string install(const instance::MinecraftInstance& instance,
                      const minecraft::MinecraftService& services) const override;
  std::vector<std::string> mod_loader_names() const override { return {"neoforge"}; }

  // The builds whose text starts with `prefix` (empty: every build), oldest first. Throws CommandError.
  std::vector<std::string> fetch_builds(std::string_view prefix) const;
  // The builds of a game version, oldest first. Throws CommandError.
  std::vector<std::string> fetch_versions(const std::string& minecraft_version) const;

 private:
  HttpClient client_;
  std::string versions_url_;
  ForgeInstallerSpec loader_;
  ForgeWrapperBuild forgewrapper_;
};

}  // namespace tolvar::loaders
