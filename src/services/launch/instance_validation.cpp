/*
 * Compares an instance with what a launch needs on disk and collects the differences as issues
 * with a code, a message and a severity. validate_instance_files passes one issue list through the
 * checks, so the order of its calls is the order of the report. make_validation_report then
 * derives readiness from the severities, where only "error" counts against it. The tests ask
 * whether files exist and have content; no hash is compared. Reading the content records is all or
 * nothing: one record that breaks the rules leaves the whole list empty and only a log line
 * behind.
 */
#include "services/launch/instance_validation.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "services/java/java_probe.hpp"
#include "services/launch/launch_context.hpp"
#include "services/launch/prepare_launch.hpp"
#include "services/minecraft/assets.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::launch {

namespace {

namespace stdfs = std::filesystem;

// make_validation_report compares this severity word, so a single issue built here makes the
// report not ready.
ValidationIssue error(std::string code, std::string message) {
  return {std::move(code), std::move(message), "error"};
}

// For findings that are shown but leave the report's ready flag as it is.
ValidationIssue warning(std::string code, std::string message) {
  return {std::move(code), std::move(message), "warning"};
}

// A file counts as present when it is a regular file (links followed) with content.
bool present(const stdfs::path& path) {
  std::error_code ec;
  // On failure file_size returns the largest possible number, which passes the "> 0" test, so ec
  // has to be read last, after file_size has set it.
  return stdfs::is_regular_file(path, ec) && stdfs::file_size(path, ec) > 0 && !ec;
}

// Adding the negated bool adds 1 for each absent or empty file. Natives go into the same sum: two
// absent libraries and one absent native give 3.
std::size_t missing_libraries(const minecraft::VersionDetail& version, const stdfs::path& data_dir) {
  const stdfs::path dir = libraries_dir(data_dir);
  std::size_t missing = 0;
  for (const auto& path : minecraft::library_paths(version, dir)) missing += !present(path);
  for (const auto& path : minecraft::natives_paths(version, dir)) missing += !present(path);
  return missing;
}

// The index and every object the game needs to start (held-back music and languages are fetched later).
bool assets_present(const minecraft::VersionDetail& version, const stdfs::path& data_dir) {
  // A version that names no asset index has nothing to check, so its assets count as present.
  if (!version.asset_index) return true;
  auto index_path = minecraft::asset_index_path(data_dir, version.asset_index->id);
  // An absent or empty index is answered here, before the read, so that only an index that exists
  // but can't be parsed reaches the log line below.
  if (!index_path || !present(*index_path)) return false;
  try {
    minecraft::AssetIndex index = minecraft::read_asset_index(*index_path);
    for (const auto& [name, object] : index.objects) {
      if (minecraft::is_deferred_asset(name)) continue;
      // An object recorded with size 0 has a rightly empty file, which present() would reject; the
      // size test keeps it from being reported for good. The first missing object ends the search,
      // as the issue carries no count.
      if (!present(minecraft::asset_object_path(data_dir, object.hash)) && object.size > 0) return false;
    }
  } catch (const std::exception& e) {
    // Counted as missing assets: the repair fetches the index again.
    log::debug("launch", "asset index unreadable: " + describe_failure(e));
    return false;
  }
  return true;
}

// File system errors end in ec and are dropped, so a file that can't be removed just stays. The
// tests follow links, but remove() deletes the link itself and not its target.
void remove_if_empty(const stdfs::path& path) {
  std::error_code ec;
  if (stdfs::is_regular_file(path, ec) && stdfs::file_size(path, ec) == 0 && !ec) stdfs::remove(path, ec);
}

// An imported instance keeps the loader installation of the launcher it came from.
bool loader_managed_outside(const instance::MinecraftInstance& instance) {
  // An imported vanilla instance has no foreign loader and still gets the full check of its game
  // files.
  return instance.imported && instance.loader != instance::LoaderKind::vanilla;
}

// One record of the instance's installed-content file, as far as finding its file needs.
struct RecordedContent {
  std::string name;
  std::string file_name;
  // Stays 0, a mod, when the record names no type.
  std::size_t project_type = 0;  // index into kProjectTypes
  bool enabled = true;
  // Used only for data packs, whose folder lies inside a world.
  std::optional<std::string> world;
};

// The order matters: the position of a word is the number recorded_content_path switches on (1
// "resourcepack", 2 "shader", 4 "datapack"). A word inserted in the middle would send the later
// types to the wrong folder.
constexpr std::string_view kProjectTypes[] = {"mod", "resourcepack", "shader", "modpack", "datapack"};
constexpr std::string_view kContentSources[] = {"modrinth", "curseforge"};
constexpr std::string_view kDependencyTypes[] = {"required", "optional", "incompatible", "embedded"};

// The value is read for its type check alone and then dropped; an absent key passes.
void expect_optional_string(const Json& record, std::string_view key) {
  if (const Json* value = json::optional_field(record, key)) json::as_string(*value);
}

// Reads one record by the record's rules (required keys, types, enumeration words); throws JsonError.
RecordedContent read_recorded_content(const Json& record) {
  json::expect_object(record);
  // These values are not kept. They are checked because a record that breaks the rules must throw,
  // which makes recorded_content give up the whole list.
  for (std::string_view key : {"id", "project_id", "version_id", "version_number", "loader",
                               "minecraft_version", "author", "description"})
    json::as_string(json::require(record, key));
  json::read_word(json::require(record, "source"), kContentSources);
  json::as_u64(json::require(record, "installed_at"));
  const Json& dependencies = json::require(record, "dependencies");
  json::expect_array(dependencies);
  for (const Json& dependency : dependencies) {
    json::expect_object(dependency);
    json::read_word(json::require(dependency, "dependency_type"), kDependencyTypes);
    for (std::string_view key : {"project_id", "version_id", "project_name", "file_name"})
      expect_optional_string(dependency, key);
  }
  expect_optional_string(record, "icon_url");
  expect_optional_string(record, "sha1");
  if (const Json* from_modpack = json::optional_field(record, "from_modpack")) json::as_bool(*from_modpack);

  RecordedContent content;
  content.name = json::as_string(json::require(record, "name"));
  content.file_name = json::as_string(json::require(record, "file_name"));
  if (const Json* type = json::optional_field(record, "project_type"))
    content.project_type = json::read_word(*type, kProjectTypes);
  content.enabled = json::as_bool(json::require(record, "enabled"));
  content.world = json::optional_string(record, "world");
  return content;
}

// The installed-content file (tolvar_mods.json in the game folder); a missing or unreadable file, or one
// unreadable record, reads as no records.
std::vector<RecordedContent> recorded_content(const stdfs::path& game_dir) {
  const stdfs::path file = game_dir / "tolvar_mods.json";
  std::error_code ec;
  // Returns before the try block, so an instance that never recorded content leaves no warning in
  // the log.
  if (!stdfs::exists(file, ec)) return {};
  try {
    const Json list = json::parse_strict(fs::read_file(file));
    json::expect_array(list);
    std::vector<RecordedContent> out;
    for (const Json& record : list) out.push_back(read_recorded_content(record));
    return out;
  } catch (const std::exception& e) {
    log::warn("launch", "installed-content records unreadable: " + describe_failure(e));
    return {};
  }
}

// Where a record's file lies: its content folder (a data pack's below its world), ".disabled" when off.
std::optional<stdfs::path> recorded_content_path(const stdfs::path& game_dir,
                                                 const RecordedContent& content) {
  stdfs::path folder;
  // "mod" (0) and "modpack" (3) share the default branch and are looked for in the mods folder.
  switch (content.project_type) {
    case 1:
      folder = game_dir / "resourcepacks";
      break;
    case 2:
      folder = game_dir / "shaderpacks";
      break;
    case 4:
      // The world's name comes from the record, so it passes through sanitize_file_name before it
      // becomes part of a path.
      folder = game_dir / "saves" / sanitize_file_name(content.world.value_or("")) / "datapacks";
      break;
    default:
      folder = game_dir / "mods";
  }
  // Applied after the switch and so for every type: a disabled shader "a.zip" is expected at
  // shaderpacks/.disabled/a.zip.
  if (!content.enabled) folder /= ".disabled";
  // The file name also comes from the record; when the join yields no path, missing_content_files
  // passes over the record.
  return join_within_base(folder, content.file_name);
}

// Disabled records are checked too, in their ".disabled" folder. The findings are warnings, so a
// lost mod file alone doesn't make the report not ready.
std::vector<ValidationIssue> missing_content_files(const instance::MinecraftInstance& instance) {
  std::vector<ValidationIssue> issues;
  const stdfs::path game_dir(instance.game_dir);
  for (const auto& content : recorded_content(game_dir)) {
    auto path = recorded_content_path(game_dir, content);
    std::error_code ec;
    // Being a regular file is enough here; unlike the client and the libraries, an empty content
    // file is not reported.
    if (!path || stdfs::is_regular_file(*path, ec)) continue;
    issues.push_back(warning("missing_mod_file", content.name + " is registered but its file is missing."));
  }
  return issues;
}

// The instance's own path wins over the default. A blank path counts as not set and falls through,
// so blank in both places gives no value and leads to the "no_java" warning.
std::optional<std::string> configured_java(const instance::MinecraftInstance& instance,
                                           const std::optional<std::string>& default_java_path) {
  if (instance.java_path && !java::is_blank(*instance.java_path)) return instance.java_path;
  if (default_java_path && !java::is_blank(*default_java_path)) return default_java_path;
  return std::nullopt;
}

// The version metadata, client, libraries and assets the launcher installed.
void check_game_files(const instance::MinecraftInstance& instance, const minecraft::MinecraftService& service,
                      std::vector<ValidationIssue>& issues) {
  // The loader's version file inherits from the game's; without a loader version only the game's is checked.
  std::optional<std::string> version_id = instance_version_id(instance);
  std::optional<minecraft::VersionDetail> version;
  if (version_id) version = minecraft::load_local_version(service.meta, *version_id);
  if (!version) {
    // No version file of the instance's own at all: it was never downloaded, nothing broke.
    std::error_code ec;
    // exists() also gives false when the lookup itself fails, so a path that can't be examined
    // reads as never downloaded. The other message is left for a version file that is there but
    // didn't load.
    const bool never_downloaded =
        !version_id || !stdfs::exists(minecraft::version_json_path(service.data_dir, *version_id), ec);
    issues.push_back(error("missing_version_metadata",
                           never_downloaded ? "This instance hasn't been downloaded yet."
                                            : "Version metadata is missing. Connect to the internet to "
                                              "repair this installation."));
    // With a loader the check goes on with the game's own version, so missing libraries and assets
    // are still reported beside the metadata error. The count then covers that version's libraries
    // only.
    if (instance.loader != instance::LoaderKind::vanilla)
      version = minecraft::load_local_version(service.meta, instance.minecraft_version);
  }
  // The client's path follows from the game version alone, so this check also works when no
  // version file could be loaded.
  if (!present(minecraft::client_jar_path(service.data_dir, instance.minecraft_version)))
    issues.push_back(error("missing_client", "The Minecraft client hasn't been downloaded yet."));
  if (version) {
    // A count of zero is false here and adds no issue.
    if (std::size_t n = missing_libraries(*version, service.data_dir))
      issues.push_back(
          error("missing_libraries", std::to_string(n) + " required library file(s) are missing."));
    if (!assets_present(*version, service.data_dir))
      issues.push_back(warning("missing_assets", "Game assets haven't been downloaded yet."));
  }
}

}  // namespace

// Copies ready as it stands instead of working it out from the issues, so the report should come
// from make_validation_report.
Json serialize_validation_report(const ValidationReport& report) {
  Json issues = Json::array();
  for (const auto& i : report.issues) {
    Json item = Json::object();
    item["code"] = i.code;
    item["message"] = i.message;
    item["severity"] = i.severity;
    issues.push_back(std::move(item));
  }
  Json out = Json::object();
  out["ready"] = report.ready;
  out["issues"] = std::move(issues);
  return out;
}

ValidationReport make_validation_report(std::vector<ValidationIssue> issues) {
  ValidationReport report;
  // Once false, ready stays false: warning, error, warning gives true, false, false. An empty list
  // keeps the default true. The loop has to run before the issues are moved into the report.
  for (const auto& i : issues) report.ready = report.ready && i.severity != "error";
  report.issues = std::move(issues);
  return report;
}

std::vector<ValidationIssue> validate_instance_files(const instance::MinecraftInstance& instance,
                                                     const std::optional<std::string>& default_java_path,
                                                     const minecraft::MinecraftService& service) {
  std::vector<ValidationIssue> issues;
  std::error_code ec;
  // A missing folder doesn't end the checks; the later ones still run, and the content records
  // then read as none.
  if (!stdfs::is_directory(instance.game_dir, ec))
    issues.push_back(error("missing_game_dir", "This instance's folder no longer exists."));

  if (loader_managed_outside(instance)) {
    issues.push_back(warning("unmanaged_loader", loader_display_name(instance.loader) +
                                                     " installation is managed outside Tolvar Launcher; only "
                                                     "Java and mod files are checked."));
  } else {
    check_game_files(instance, service, issues);
  }
  for (auto& issue : missing_content_files(instance)) issues.push_back(std::move(issue));

  if (auto java = configured_java(instance, default_java_path)) {
    if (!java::check_java_runs(*java))
      issues.push_back(error("invalid_java", "The configured Java runtime couldn't be started."));
  } else {
    // Only a warning, so an instance without a configured Java can still be ready, while a
    // configured one that doesn't run is an error.
    issues.push_back(warning("no_java", "No Java runtime is configured for this instance."));
  }
  return issues;
}

void remove_empty_game_files(const instance::MinecraftInstance& instance, const std::string& version_id,
                             const minecraft::MinecraftService& service) {
  // The client comes first because its path needs no version file; when the version can't be
  // loaded, the libraries below are left as they are.
  remove_if_empty(minecraft::client_jar_path(service.data_dir, instance.minecraft_version));
  auto version = minecraft::load_local_version(service.meta, version_id);
  if (!version) return;
  const stdfs::path dir = libraries_dir(service.data_dir);
  for (const auto& path : minecraft::library_paths(*version, dir)) remove_if_empty(path);
  for (const auto& path : minecraft::natives_paths(*version, dir)) remove_if_empty(path);
}

}  // namespace tolvar::launch
