/*
 * Builds one entry for each declared dependency of a Modrinth version, in declared order, and
 * turns the entries into JSON. The version itself comes through the provider's cache; then each
 * dependency's project and, for required and optional ones, a version are read one after the
 * other. read_or_none wraps these reads, so a CommandError empties one field and the loop goes on.
 * The offline switch is sampled once and decides between cached and direct reads for the whole
 * call.
 */
#include "services/providers/modrinth/modrinth_dependencies.hpp"

#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"

namespace tolvar::providers {

namespace {

// The value of one dependency read, or none with a log line for the dropped failure.
template <typename Read>
auto read_or_none(std::string_view what, Read&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const CommandError& e) {
    // Cancellation must leave the loop. Swallowed, it would let the remaining dependencies be
    // tried and return a list with gaps as if it were complete.
    if (e.kind == ErrorKind::cancelled) throw;
    log::debug("modrinth", "dependency " + std::string(what) + " left empty: " + describe_failure(e));
    return std::nullopt;
  }
}

}  // namespace

std::vector<ResolvedDependency> resolve_dependencies(const ModrinthProvider& provider,
                                                     content::ContentSource source,
                                                     std::string_view version_id, const std::string& loader,
                                                     const std::string& game_version, std::stop_token stop) {
  std::vector<ResolvedDependency> out;
  // Returns before the version read, so a CurseForge id is never looked up at Modrinth.
  if (source == content::ContentSource::curseforge) return out;
  const content::ModVersion version = get_version_cached(provider, version_id, stop);
  const ModrinthClient& client = provider.client();
  // Always offline no request may leave: each read is answered from the response cache, or left empty.
  const bool from_cache = requests_refused();
  for (const auto& declared : version.dependencies) {
    ResolvedDependency entry{declared, std::nullopt, std::nullopt};
    // Without a project id nothing is read, even if a version id is declared. The entry is still
    // added, which keeps one result per declaration.
    if (!declared.project_id) {
      out.push_back(std::move(entry));
      continue;
    }
    const std::string& project_id = *declared.project_id;
    entry.project = read_or_none("project", [&] {
      return from_cache ? get_project_cached(provider, project_id, stop)
                        : fetch_project(client, project_id, stop);
    });
    // Assigned in both cases, so a failed project read also clears a name that came with the
    // declaration.
    entry.dependency.project_name = entry.project ? std::optional(entry.project->name) : std::nullopt;
    using content::DependencyType;
    // Dependencies of other kinds keep a null compatible_version although their project is read.
    if (declared.dependency_type == DependencyType::required ||
        declared.dependency_type == DependencyType::optional) {
      // A declared version is taken as it is, with no check against the loader and game version;
      // those two go only into the list request below.
      if (declared.version_id) {
        entry.compatible_version = read_or_none("version", [&] {
          return from_cache ? get_version_cached(provider, *declared.version_id, stop)
                            : fetch_version(client, *declared.version_id, stop);
        });
      } else {
        auto listed = read_or_none("version list", [&] {
          return from_cache ? list_versions_cached(provider, project_id, loader, game_version,
                                                   content::ProjectType::mod, stop)
                            : fetch_project_versions(client, project_id, loader, game_version,
                                                     content::ProjectType::mod, stop);
        });
        // No value means the read failed, an empty list means no version was found; both leave
        // compatible_version null.
        if (listed && !listed->empty()) {
          // Sorting makes front() the newest version whatever order the answer had. The list is
          // local, so its first element can be moved out.
          content::sort_versions_newest_first(*listed);
          entry.compatible_version = std::move(listed->front());
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json serialize_resolved_dependencies(const std::vector<ResolvedDependency>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json item = Json::object();
    item["dependency"] = content::serialize_mod_dependency(e.dependency);
    // The keys are written even when their value is empty, so a reader of the JSON finds null, not
    // a missing key.
    item["project"] = e.project ? content::serialize_mod_project(*e.project) : Json(nullptr);
    item["compatible_version"] =
        e.compatible_version ? content::serialize_mod_version(*e.compatible_version) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tolvar::providers
