/*
 * Installs the chosen projects of a collection one by one and reports the outcome as JSON. The
 * preview from fetch_collection supplies the ids and names; each item ends in the installed list
 * or, after a CommandError, in the skipped list with a reason.
 */
#include "services/modpack/collection.hpp"

#include <algorithm>

#include "services/modpack/modpack_context.hpp"
#include "services/mods/content_install.hpp"
#include "util/log.hpp"

namespace tolvar::modpack {

CollectionImportResult import_modrinth_collection(ModpackContext& ctx, const std::string& instance_id,
                                                  std::string_view text,
                                                  const std::optional<std::vector<std::string>>& selected) {
  // Read once before the loop, so a setting changed during a long import does not split its items.
  const bool with_dependencies =
      settings::read_settings(ctx.settings_store).auto_install_required_dependencies;
  // Outside the try below: a collection that can't be fetched fails the whole import before
  // anything is installed.
  CollectionPreview collection = fetch_collection(*ctx.modrinth, text);
  CollectionImportResult result{std::move(collection.name), {}, {}};
  for (const auto& item : collection.items) {
    // An absent list takes each item, a present but empty one takes none. Ids that are not in the
    // collection have no effect.
    if (selected && std::find(selected->begin(), selected->end(), item.project_id) == selected->end())
      continue;
    mods::InstallModRequest request;
    request.instance_id = instance_id;
    request.project_id = item.project_id;
    request.project_type = content::ProjectType::mod;
    request.source = content::ContentSource::modrinth;
    try {
      mods::InstallResult installed = mods::install_content(ctx.content, request, with_dependencies);
      result.installed.push_back(std::move(installed.installed));
      // Dependencies follow their item in the same list, so it can be longer than the selection.
      for (auto& dependency : installed.installed_dependencies)
        result.installed.push_back(std::move(dependency));
    } catch (const CommandError& e) {
      log::info("modpack", "collection item " + item.project_id + " skipped: " + describe_failure(e));
      // Only CommandError is turned into a skipped entry; another exception type ends the import.
      result.skipped.push_back({item.project_id, item.name, e.message});
    }
  }
  return result;
}

Json serialize_collection_import_result(const CollectionImportResult& result) {
  Json skipped = Json::array();
  for (const auto& item : result.skipped) {
    Json entry = Json::object();
    entry["project_id"] = item.project_id;
    entry["name"] = item.name;
    entry["reason"] = item.reason;
    skipped.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["collection_name"] = result.collection_name;
  out["installed"] = mods::serialize_installed_mod_list(result.installed);
  out["skipped"] = std::move(skipped);
  return out;
}

}  // namespace tolvar::modpack
