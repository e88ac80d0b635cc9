// The instance operations behind the instance commands: create, update, duplicate, export, delete, folder
// naming and the folder tree, the default memory, and the "install://stage" event.
// Called on pool threads; every store change goes through the InstanceStore's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/endpoints.hpp"
#include "services/instance/instance_store.hpp"
#include "services/instance/minecraft_instance.hpp"

namespace tolvar {
class EventSink;
}  // namespace tolvar

namespace tolvar::instance {

// <data>/instances/<sanitized name>, then "<name> (2)", "<name> (3)", ... while an entry of that path exists.
// A name too long for one folder name (255 bytes) is cut at a character boundary, the suffix included.
// Creates nothing and never fails.
std::filesystem::path unique_instance_dir(const std::filesystem::path& data_dir, std::string_view name);

// The content folders every managed instance folder gets.
void create_instance_folders(const std::filesystem::path& game_dir);

// A quarter of the physical memory in MiB (total bytes / 2^22), clamped to 1024..8192; 1024 when unknown.
std::uint32_t default_memory_mb();
std::uint32_t default_memory_mb_for(std::uint64_t total_bytes);
// MemTotal of /proc/meminfo text in bytes, or 0 when it is not there.
std::uint64_t parse_meminfo_total(std::string_view meminfo);

// Sends "install://stage" {instance_id, stage}; a failure to send is dropped.
void emit_install_stage(EventSink& events, std::string_view instance_id, std::string_view stage);

// Largest memory an instance may ask for: the machine's memory in MiB, or 65536 when it is unknown.
std::uint32_t max_instance_memory_mb();

// Throws CommandError (invalid_input) when a Java path is unusable; update_instance calls it with each
// non-blank Java path that changes (java::require_runnable_java in the product).
using JavaCheck = std::function<void(const std::string& path)>;

// A new folder's server list is seeded with the featured server at `featured_server` ("host:port").
// `complete` (when given) fills in more of the record before its one store, so a kill never leaves it stored
// without them.
MinecraftInstance add_instance(InstanceStore& store, const CreateInstanceRequest& request,
                               std::string_view featured_server = Endpoints{}.featured_server,
                               const std::function<void(MinecraftInstance&)>& complete = {});
// Replaces the stored record with `incoming`, keeping the members pages cannot edit (game_dir, created_at,
// imported, last_played, total_playtime_secs) from the stored record. Refuses, storing nothing: an id that
// no record has (not found: "This instance"), a blank name, memory outside 512..max_instance_memory_mb(), a
// window width or height of 0, and a changed Java path that `check_java` refuses. The name is stored trimmed.
MinecraftInstance update_instance(InstanceStore& store, MinecraftInstance incoming,
                                  const JavaCheck& check_java = {});
// Copies the game folder (once start-up's work on it is done) into an UnfinishedCopy, moves it to a folder
// of `new_name` and stores the copy's record; a failure or a kill leaves nothing of it.
MinecraftInstance duplicate_instance(InstanceStore& store, std::string_view id, std::string_view new_name);
// Copies a game folder into `destination` (an empty folder made for it); `vanilla_layout` when the source
// is a game folder that a launcher's profiles share. Throws CommandError.
using FolderCopy = std::function<void(const std::filesystem::path& source,
                                      const std::filesystem::path& destination, bool vanilla_layout)>;

// What a new instance made from a foreign game folder is given.
struct ExternalClone {
  std::string name;  // stored unchanged; the folder name is its sanitised form
  std::string minecraft_version;
  LoaderKind loader = LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::optional<std::string> java_path;
  std::optional<std::string> java_args;
  std::optional<std::uint32_t> memory_mb;  // none: default_memory_mb()
  std::filesystem::path source;
};

// Work on the new instance's files before it is stored: `instance` is the record to be stored, its game_dir
// still the unfinished copy. What it throws fails the import.
using CopyFinish = std::function<void(const MinecraftInstance& instance)>;

// A new instance from a copy of `request.source`, made in an UnfinishedCopy: the copy, the content folders,
// the featured server at `featured_server` and `finish`, then the whole folder moved to its own name under
// instances/ and the record stored (not marked imported). Refuses a blank name, a source that is not a
// folder and a source that holds the new folder. A failure, or a kill, before the record is stored leaves
// nothing of it. Throws CommandError.
MinecraftInstance clone_external(InstanceStore& store, const ExternalClone& request, const FolderCopy& copy,
                                 std::string_view featured_server, const CopyFinish& finish = {});
// Makes a new, empty folder for `name` under instances/ (unique_instance_dir; an existing one is never
// taken). Throws std::filesystem::filesystem_error.
std::filesystem::path claim_instance_dir(const std::filesystem::path& data_dir, std::string_view name);

// Removes the record; with `delete_files` also removes the game folder, but only a folder the launcher made
// under its instances folder that no other instance uses, and never an imported instance's folder, and then
// the instance's evolution folder (its snapshots and history). Each folder goes under its lock, after the
// record, so work still running on the instance fails instead of writing there again. A game folder is first
// moved to `deleted_instance_folder` (under its lock, before the record goes), so a kill leaves the whole
// folder in one of two places for the next start to settle.
void delete_instance(InstanceStore& store, std::string_view id, bool delete_files);
// Writes the whole game folder as a ZIP at `dest` (through a temporary file beside it). Refused
// ("Couldn't export this instance.", invalid_input): a relative `dest`, one inside the data folder but
// outside every game folder, and a game folder's top-level tolvar_*.json.
void export_instance(const InstanceStore& store, std::string_view id, const std::filesystem::path& dest);

}  // namespace tolvar::instance
