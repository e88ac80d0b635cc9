// Installing content with its dependencies, the compatibility check of a version against an instance, and
// the update check / update-all of an instance's installed content. Blocking; throw CommandError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_provider.hpp"
#include "services/content/content_records.hpp"
#include "services/content/content_types.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/content_context.hpp"
#include "services/mods/installed_content.hpp"
#include "util/json.hpp"

namespace tolvar::mods {

// The context's provider that `source` names.
const content::ContentProvider& content_provider(const ContentContext& ctx, content::ContentSource source);

struct InstallModRequest {
  std::string instance_id;
  std::string project_id;
  std::optional<std::string> version_id;
  content::ProjectType project_type = content::ProjectType::mod;
  std::optional<std::string> world;
  content::ContentSource source = content::ContentSource::modrinth;
};
// The page's `request` object; throws JsonError.
InstallModRequest install_request_from_json(const Json& value);

struct InstallResult {
  InstalledMod installed;
  std::vector<InstalledMod> installed_dependencies;  // depth first, in install order
  std::vector<content::ModDependency> skipped_optional;
};
Json serialize_install_result(const InstallResult& result);

// Guards, then the install of the request and (with `install_dependencies`) its required dependencies.
InstallResult install_content(ContentContext& ctx, const InstallModRequest& request,
                              bool install_dependencies, std::stop_token stop = {});

struct CompatibilityReport {
  bool compatible = true;
  std::optional<std::string> reason;
  std::vector<content::ModDependency> missing_dependencies;
  std::vector<std::string> incompatible_with;
};
Json serialize_compatibility_report(const CompatibilityReport& report);
CompatibilityReport check_version_compatibility(const content::ModVersion& version,
                                                const instance::MinecraftInstance& instance,
                                                const std::vector<InstalledMod>& installed);
// The provider's version `version_id` (typed by its project when that reads) against the instance and its
// installed list.
CompatibilityReport check_provider_version(ContentContext& ctx, std::string_view instance_id,
                                           content::ContentSource source, std::string_view version_id);

struct UpdateCheckEntry {
  InstalledMod installed;
  std::optional<content::ModVersion> latest;
  bool checked = false;
  std::optional<std::string> error;
};
Json serialize_update_check_entries(const std::vector<UpdateCheckEntry>& entries);
// The entry of one item, its provider asked once; a failed question is the entry's error. Any thread.
UpdateCheckEntry check_content_update(const ContentContext& ctx, const instance::MinecraftInstance& instance,
                                      const InstalledMod& mod);
std::vector<UpdateCheckEntry> check_content_updates(ContentContext& ctx,
                                                    const instance::MinecraftInstance& instance,
                                                    const std::vector<InstalledMod>& installed);

struct UpdateAllResult {
  std::vector<std::string> updated;
  std::vector<std::string> failed;
};
Json serialize_update_all_result(const UpdateAllResult& result);
// Installs the newest version that fits the instance in place of the installed item `mod_id`; an installed
// version newer than everything listed is kept ("Already installed.").
InstallResult update_installed_item(ContentContext& ctx, std::string_view instance_id,
                                    std::string_view mod_id, bool install_dependencies);

UpdateAllResult update_all_content(ContentContext& ctx, const instance::MinecraftInstance& instance,
                                   const std::vector<InstalledMod>& installed, bool install_dependencies);

}  // namespace tolvar::mods
