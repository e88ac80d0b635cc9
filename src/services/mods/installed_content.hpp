// The installed-content records of one instance (tolvar_mods.json in its game folder) and the content
// folders; every read-change-write of the files kept there holds the game-folder lock (lock_game_dir of
// base/folder_locks). Safe from any thread; file work runs on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_locks.hpp"
#include "base/stored_files.hpp"
#include "services/content/content_records.hpp"
#include "services/content/content_types.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"
#include "util/path_guard.hpp"

namespace tolvar::mods {

// One content item the launcher put into an instance. Members in declaration order = key order of every
// JSON form.
struct InstalledMod {
  std::string id;          // random UUID v4, lower-case hyphenated
  std::string project_id;  // "local:..." for content without a provider link
  std::string version_id;
  content::ContentSource source = content::ContentSource::modrinth;
  content::ProjectType project_type = content::ProjectType::mod;
  std::string name;
  std::string version_number;
  std::string loader;
  std::string minecraft_version;
  std::string author;
  std::string description;
  std::optional<std::string> icon_url;
  std::string file_name;
  bool enabled = true;
  std::uint64_t installed_at = 0;
  std::vector<content::ModDependency> dependencies;
  std::optional<std::string> sha1;
  std::optional<std::string> world;
  bool from_modpack = false;
  bool operator==(const InstalledMod&) const = default;
};

// The 19-key object (absent values as null); dump with json::dump_compact for answers.
Json serialize_installed_mod(const InstalledMod& mod);
Json serialize_installed_mod_list(const std::vector<InstalledMod>& mods);
// The text dump_compact (or, `pretty`, dump_pretty) makes of serialize_installed_mod_list, written directly.
std::string render_installed_mod_list(const std::vector<InstalledMod>& mods, bool pretty = false);
// Keys in any order, unknown keys skipped, a repeated key, a wrong type or a missing required key refused;
// throws JsonError.
InstalledMod read_installed_mod(json::Cursor& cursor);
InstalledMod installed_mod_from_json(const Json& value);

// A new random UUID v4 text (the `id` of a new record).
std::string new_record_id();

// A new record for a file identified by its hash (source modrinth, world none, not from a modpack).
InstalledMod build_installed_mod(const instance::MinecraftInstance& instance,
                                 const content::ModVersion& version, const content::ModProject* project,
                                 content::ProjectType type, std::string file_name, std::string sha1,
                                 bool enabled);

// <game_dir>/tolvar_mods.json.
std::filesystem::path installed_mods_path(const std::filesystem::path& game_dir);

// Under the game-folder lock: the records in file order, settled first (settle_installed_content: a change
// a killed run left half done is finished or undone, and each flag follows where its file lies); a missing,
// unreadable or unparsable file reads as an empty list.
std::vector<InstalledMod> load_installed_mods(const instance::MinecraftInstance& instance);
// Writes the whole list (two-space layout, "[]" when empty) with fs::write_atomic. A file that exists but
// does not read is first kept aside (keep_file_aside). Throws CommandError (file error).
void save_installed_mods(const instance::MinecraftInstance& instance, const std::vector<InstalledMod>& mods);
// Under the game-folder lock: load, drop every record with the same project_id and world, append, save.
void record_installed_mod(const instance::MinecraftInstance& instance, InstalledMod mod);
// The same for each of `added` in order, with one load and one save.
void record_installed_mods(const instance::MinecraftInstance& instance, std::vector<InstalledMod> added);
// Under the game-folder lock: load (settled), let `change` edit the list, save when it answers true; the file
// is read once. Answers the list as it stands afterwards. Throws what `change` or the save throws.
std::vector<InstalledMod> modify_installed_mods(
    const instance::MinecraftInstance& instance,
    const std::function<bool(std::vector<InstalledMod>&)>& change);

// The records as the file holds them, not settled: for the settling itself and the changes it guards. The
// caller holds the game-folder lock.
struct StoredMods {
  RecordFileState state = RecordFileState::missing;
  std::vector<InstalledMod> mods;
};
StoredMods read_stored_mods(const std::filesystem::path& game_dir);
// Writes stored.mods as save_installed_mods does (a file that did not read is kept aside first) and marks
// the file as read. Throws CommandError (file error).
void write_stored_mods(const std::filesystem::path& game_dir, StoredMods& stored);

// mods, resourcepacks, shaderpacks, mods (modpack), saves/<sanitized world or "_">/datapacks. Pure.
std::filesystem::path content_folder(const std::filesystem::path& game_dir, content::ProjectType type,
                                     const std::optional<std::string>& world);
// content_folder(...) / ".disabled".
std::filesystem::path disabled_content_folder(const std::filesystem::path& game_dir,
                                              content::ProjectType type,
                                              const std::optional<std::string>& world);

// join_within_base for a file inside a content folder: refuses (nothing) also when the result is the folder
// itself, so no caller removes or moves a whole folder.
std::optional<std::filesystem::path> join_content_file(const std::filesystem::path& folder,
                                                       std::string_view file_name);

// The content folders of one game folder, each resolved once when first used: file() answers what
// join_content_file answers, for the loops over the records of one read or change. One thread at a time.
class ContentFiles {
 public:
  explicit ContentFiles(std::filesystem::path game_dir);
  // The file of `mod` where `enabled` puts it: its content folder, or ".disabled" below it.
  std::optional<std::filesystem::path> file(const InstalledMod& mod, bool enabled);

 private:
  std::filesystem::path game_dir_;
  std::map<std::string, GuardedBase, std::less<>> folders_;
};

// The "Invalid file name." / "path traversal blocked" error (invalid_input).
CommandError invalid_file_name_error();
// A modpack is never content of an instance: "Modpacks create their own instance — install them from the
// Modpacks tab." (unsupported).
CommandError modpack_not_content_error(std::string technical);

}  // namespace tolvar::mods
