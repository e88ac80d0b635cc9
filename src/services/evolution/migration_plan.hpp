// The migration plan the scan answers and the execution takes back from the page, with its JSON writers and
// its readers (each record as an object or as an array in key order). Plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/content/content_types.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "util/json.hpp"

namespace tolvar::evolution {

enum class MigrationStatus : std::uint8_t {
  compatible,
  updateavailable,
  downgradeavailable,
  incompatible,
  unknown
};

struct ContentMigration {
  std::string installed_id;
  std::string project_id;
  content::ContentSource source = content::ContentSource::modrinth;
  content::ProjectType project_type = content::ProjectType::mod;
  std::string name;
  std::string current_version_number;
  std::string current_version_id;
  MigrationStatus status = MigrationStatus::unknown;
  std::optional<std::string> resolved_version_id;
  std::optional<std::string> resolved_version_number;
  std::optional<std::string> reason;
  bool operator==(const ContentMigration&) const = default;
};

struct WorldWarning {
  std::string folder_name;
  std::string display_name;
  std::optional<std::string> last_version;
  bool target_is_older = false;
  bool operator==(const WorldWarning&) const = default;
};

struct MigrationPlan {
  std::string source_version;
  std::string target_version;
  instance::LoaderKind source_loader = instance::LoaderKind::vanilla;
  instance::LoaderKind target_loader = instance::LoaderKind::vanilla;
  std::optional<std::string> target_loader_version;
  std::vector<ContentMigration> mods;
  std::vector<ContentMigration> resourcepacks;
  std::vector<ContentMigration> shaders;
  std::vector<WorldWarning> world_warnings;
  bool operator==(const MigrationPlan&) const = default;
};

std::string_view to_word(MigrationStatus status);

// The entry's identity and current version with `status` and `reason`; no resolved version.
ContentMigration make_content_migration(const mods::InstalledMod& mod, MigrationStatus status,
                                        std::optional<std::string> reason);

Json serialize_migration_plan(const MigrationPlan& plan);
Json serialize_content_migration(const ContentMigration& item);
Json serialize_world_warning(const WorldWarning& warning);

// Readers; each fault throws JsonError naming the field, the expectation or the accepted words.
MigrationPlan migration_plan_from_json(const Json& value);
std::vector<ContentMigration> read_content_migration_list(const Json& value);
std::vector<WorldWarning> read_world_warning_list(const Json& value);
content::ContentSource source_from_json_value(const Json& value);
content::ProjectType project_type_from_json_value(const Json& value);
MigrationStatus migration_status_from_json_value(const Json& value);

}  // namespace tolvar::evolution
