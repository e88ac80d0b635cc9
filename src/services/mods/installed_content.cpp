/*
 * Keeps the records of installed content in tolvar_mods.json and works out where each record's
 * file belongs. Reads go through read_mods_file, and loads and changes also settle the records
 * before use; writes end in write_mods_file, which keeps a damaged file aside before replacing it.
 * A change to the records has to read, settle, edit and write under one hold of the game-folder
 * lock, as modify_installed_mods does. Paths are built from project type, world and flag, and a
 * file name is joined only through a guarded folder.
 */
#include "services/mods/installed_content.hpp"

#include <array>
#include <system_error>

#include "base/stored_files.hpp"
#include "services/mods/content_intent.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;

namespace {

// Positions matter: read_installed_mod refers to these keys by index and passes its fields in the
// same order, so a key added or moved here must be added or moved there too. write_installed_mod
// spells the names out again.
constexpr std::array<std::string_view, 19> kInstalledModKeys{"id",
                                                             "project_id",
                                                             "version_id",
                                                             "source",
                                                             "project_type",
                                                             "name",
                                                             "version_number",
                                                             "loader",
                                                             "minecraft_version",
                                                             "author",
                                                             "description",
                                                             "icon_url",
                                                             "file_name",
                                                             "enabled",
                                                             "installed_at",
                                                             "dependencies",
                                                             "sha1",
                                                             "world",
                                                             "from_modpack"};

constexpr std::string_view kModsFileName = "tolvar_mods.json";

std::vector<InstalledMod> parse_mod_list(std::string_view text) {
  return json::read_text(text, [](json::Cursor& c) { return json::read_list(c, read_installed_mod); });
}

// Returns the state beside the list, so that a caller can tell a file that was read whole from one
// that was not. `quiet` is for the second look that write_mods_file takes.
StoredMods read_mods_file(const stdfs::path& path, bool quiet = false) {
  StoredMods out;
  out.state = read_record_file(path, "installed-content", quiet,
                               [&](std::string_view text) { out.mods = parse_mod_list(text); });
  return out;
}

}  // namespace

namespace {

// One record's fields, in stored order, through a json::TextWriter or a json::TreeWriter.
template <class Writer>
void write_installed_mod(Writer& w, const InstalledMod& mod) {
  // One template serves both the file text and the Json sent elsewhere, so names and order cannot
  // drift apart. What is written here must be readable by read_installed_mod, or the next load
  // fails on it.
  w.begin_object();
  w.key("id");
  w.string(mod.id);
  w.key("project_id");
  w.string(mod.project_id);
  w.key("version_id");
  w.string(mod.version_id);
  w.key("source");
  w.string(content::to_word(mod.source));
  w.key("project_type");
  w.string(content::to_word(mod.project_type));
  w.key("name");
  w.string(mod.name);
  w.key("version_number");
  w.string(mod.version_number);
  w.key("loader");
  w.string(mod.loader);
  w.key("minecraft_version");
  w.string(mod.minecraft_version);
  w.key("author");
  w.string(mod.author);
  w.key("description");
  w.string(mod.description);
  w.key("icon_url");
  w.optional_string(mod.icon_url);
  w.key("file_name");
  w.string(mod.file_name);
  w.key("enabled");
  w.boolean(mod.enabled);
  w.key("installed_at");
  w.number(mod.installed_at);
  w.key("dependencies");
  w.begin_array();
  for (const auto& d : mod.dependencies) content::write_mod_dependency(w, d);
  w.end_array();
  w.key("sha1");
  w.optional_string(mod.sha1);
  w.key("world");
  w.optional_string(mod.world);
  w.key("from_modpack");
  w.boolean(mod.from_modpack);
  w.end_object();
}

}  // namespace

Json serialize_installed_mod(const InstalledMod& mod) {
  json::TreeWriter w;
  write_installed_mod(w, mod);
  return w.take();
}

Json serialize_installed_mod_list(const std::vector<InstalledMod>& mods) {
  Json out = Json::array();
  for (const auto& mod : mods) out.push_back(serialize_installed_mod(mod));
  return out;
}

// Streams the records as text without building a Json tree first. write_mods_file asks for the
// pretty form.
std::string render_installed_mod_list(const std::vector<InstalledMod>& mods, bool pretty) {
  json::TextWriter w(pretty);
  w.begin_array();
  for (const auto& mod : mods) write_installed_mod(w, mod);
  w.end_array();
  return w.take();
}

InstalledMod read_installed_mod(json::Cursor& c) {
  InstalledMod m;
  // The index list leaves out 4, 11, 16, 17 and 18: project_type, icon_url, sha1, world and
  // from_modpack. The arguments after it follow kInstalledModKeys one for one, 19 keys and 19
  // fields.
  json::read_record(c, kInstalledModKeys, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}, m.id, m.project_id,
                    m.version_id, json::with(m.source, content::read_content_source),
                    json::with(m.project_type, content::read_project_type), m.name, m.version_number,
                    m.loader, m.minecraft_version, m.author, m.description, m.icon_url, m.file_name,
                    m.enabled, m.installed_at, json::with(m.dependencies, content::read_mod_dependency_list),
                    m.sha1, m.world, m.from_modpack);
  return m;
}

InstalledMod installed_mod_from_json(const Json& value) {
  return content::read_json_value(value, read_installed_mod);
}

std::string new_record_id() {
  return random_uuid_v4();
}

// `project` may be null: the name then comes from the version, and author, description and icon
// keep their defaults. Loader and game version are the instance's, not those the version lists.
// `world` and `from_modpack` are not set here, so a caller that needs them fills them in before
// recording.
InstalledMod build_installed_mod(const instance::MinecraftInstance& instance,
                                 const content::ModVersion& version, const content::ModProject* project,
                                 content::ProjectType type, std::string file_name, std::string sha1,
                                 bool enabled) {
  InstalledMod m;
  m.id = new_record_id();
  m.project_id = version.project_id;
  m.version_id = version.id;
  // Fixed and not taken from an argument; content of another source needs this field set after the
  // call.
  m.source = content::ContentSource::modrinth;
  m.project_type = type;
  m.name = project ? project->name : version.name;
  m.version_number = version.version_number;
  m.loader = std::string(instance::loader_name(instance.loader));
  m.minecraft_version = instance.minecraft_version;
  if (project) {
    m.author = project->author;
    m.description = project->summary;
    m.icon_url = project->icon_url;
  }
  m.file_name = std::move(file_name);
  m.enabled = enabled;
  m.installed_at = unix_seconds_now();
  m.dependencies = version.dependencies;
  m.sha1 = std::move(sha1);
  return m;
}

stdfs::path installed_mods_path(const stdfs::path& game_dir) {
  return game_dir / kModsFileName;
}

std::vector<InstalledMod> load_installed_mods(const instance::MinecraftInstance& instance) {
  // Held from the read until the settled list is returned. The caller gets its own list, which can
  // be out of date as soon as the lock is released.
  auto lock = lock_game_dir(instance.game_dir);
  StoredMods stored = read_stored_mods(instance.game_dir);
  settle_installed_content(instance, stored);
  return std::move(stored.mods);
}

// Takes no lock and does not settle. The callers in this code hold the game-folder lock around it
// and settle afterwards.
StoredMods read_stored_mods(const stdfs::path& game_dir) {
  return read_mods_file(installed_mods_path(game_dir));
}

namespace {

// `read_ok`: the caller read the file whole under the lock it still holds, so it is not read again to see
// whether it must be kept aside.
void write_mods_file(const stdfs::path& path, const std::vector<InstalledMod>& mods, bool read_ok) {
  // Rendered before the file is touched, so a failure while rendering leaves the stored file as it
  // was.
  const std::string text = render_installed_mod_list(mods, true);
  replace_keeping_damaged(
      path, text, [&] { return !read_ok && read_mods_file(path, true).state == RecordFileState::damaged; },
      "installed-content");
}

}  // namespace

// The state must come from a read under the lock that is still held: ok skips the damage check. It
// is set to ok after the write, so a second write of the same StoredMods does not read the file
// again.
void write_stored_mods(const stdfs::path& game_dir, StoredMods& stored) {
  write_mods_file(installed_mods_path(game_dir), stored.mods, stored.state == RecordFileState::ok);
  stored.state = RecordFileState::ok;
}

// Replaces the whole list without settling or merging, so records added since the caller loaded
// its list are lost; modify_installed_mods avoids that by editing the current list. Nothing is
// known here about the stored file, hence false.
void save_installed_mods(const instance::MinecraftInstance& instance, const std::vector<InstalledMod>& mods) {
  auto lock = lock_game_dir(instance.game_dir);
  write_mods_file(installed_mods_path(instance.game_dir), mods, false);
}

void record_installed_mod(const instance::MinecraftInstance& instance, InstalledMod mod) {
  std::vector<InstalledMod> added;
  added.push_back(std::move(mod));
  record_installed_mods(instance, std::move(added));
}

void record_installed_mods(const instance::MinecraftInstance& instance, std::vector<InstalledMod> added) {
  // Returns before the file is read, so an empty list causes no write.
  if (added.empty()) return;
  modify_installed_mods(instance, [&](std::vector<InstalledMod>& mods) {
    for (InstalledMod& mod : added) {
      // Project and world together identify a record: a data pack installed in worlds A and B has
      // two records, and installing it again in A replaces only the first. A project that occurs
      // twice in `added` for one world ends with the later one. The erase has to come before the
      // push, which moves `mod` away.
      std::erase_if(mods, [&](const InstalledMod& m) {
        return m.project_id == mod.project_id && m.world == mod.world;
      });
      // The new record goes to the end even when it replaces one, so list order follows the latest
      // install.
      mods.push_back(std::move(mod));
    }
    return true;
  });
}

std::vector<InstalledMod> modify_installed_mods(
    const instance::MinecraftInstance& instance,
    const std::function<bool(std::vector<InstalledMod>&)>& change) {
  auto lock = lock_game_dir(instance.game_dir);
  StoredMods stored = read_stored_mods(instance.game_dir);
  settle_installed_content(instance, stored);
  // A false answer skips only the write; edits that `change` made to the list are still in the
  // returned one. If `change` throws, this write is not reached and the exception goes to the
  // caller.
  if (change(stored.mods)) write_stored_mods(instance.game_dir, stored);
  return std::move(stored.mods);
}

stdfs::path content_folder(const stdfs::path& game_dir, content::ProjectType type,
                           const std::optional<std::string>& world) {
  // Mods and modpacks share one folder, and only data packs use `world`. The return after the
  // switch covers a value outside the listed cases.
  switch (type) {
    case content::ProjectType::mod:
    case content::ProjectType::modpack:
      return game_dir / "mods";
    case content::ProjectType::resourcepack:
      return game_dir / "resourcepacks";
    case content::ProjectType::shader:
      return game_dir / "shaderpacks";
    case content::ProjectType::datapack:
      // The world name is sanitised before it becomes a path part, so the folder can differ from
      // the name stored in the record.
      return game_dir / "saves" / sanitize_file_name(world ? *world : std::string()) / "datapacks";
  }
  return game_dir / "mods";
}

stdfs::path disabled_content_folder(const stdfs::path& game_dir, content::ProjectType type,
                                    const std::optional<std::string>& world) {
  // Nested in the content folder, so each world's data packs have a .disabled folder of their own.
  return content_folder(game_dir, type, world) / ".disabled";
}

namespace {

// A joined name is the folder itself only when no part was added to its text.
std::optional<stdfs::path> content_file_in(const GuardedBase& folder, std::string_view file_name) {
  auto joined = folder.join(file_name);
  // Refused because callers rename or write what they get back; a name that adds nothing would
  // hand them the whole folder.
  if (!joined || joined->native() == folder.path().native()) return std::nullopt;
  return joined;
}

}  // namespace

std::optional<stdfs::path> join_content_file(const stdfs::path& folder, std::string_view file_name) {
  return content_file_in(GuardedBase(folder), file_name);
}

ContentFiles::ContentFiles(stdfs::path game_dir) : game_dir_(std::move(game_dir)) {}

// Gives the path where the file would lie for the flag passed in, not for mod.enabled, and does
// not look whether it is there. toggle_one asks for both states to get source and target.
std::optional<stdfs::path> ContentFiles::file(const InstalledMod& mod, bool enabled) {
  stdfs::path folder = content_folder(game_dir_, mod.project_type, mod.world);
  if (!enabled) folder /= ".disabled";
  // Keyed by the folder's text, with .disabled included: toggling 40 mods builds two guarded
  // folders, not 80.
  auto it = folders_.find(folder.native());
  if (it == folders_.end()) it = folders_.emplace(folder.native(), GuardedBase(folder)).first;
  return content_file_in(it->second, mod.file_name);
}

// For names that join_content_file or ContentFiles::file answer with nothing; toggle_one throws it
// before moving anything.
CommandError invalid_file_name_error() {
  return make_command_error(ErrorKind::invalid_input, "Invalid file name.", "path traversal blocked");
}

CommandError modpack_not_content_error(std::string technical) {
  // The owned variant, because the technical text is built at run time and has to be moved into
  // the error.
  return make_command_error_owned(
      ErrorKind::unsupported,
      "Modpacks create their own instance \xE2\x80\x94 install them from the Modpacks tab.",
      std::move(technical));
}

}  // namespace tolvar::mods
