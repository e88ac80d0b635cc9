// Content changes that place or delete files in a game folder, made so that a killed run leaves a state the
// next read repairs. An install, an uninstall and each run of a pack's placed files first write what they
// are about to do (tolvar_content_intent.json in the game folder) and remove it when done; a toggle writes
// none, since each record's flag follows where its file lies. A change that would write an intent while a
// left one cannot be settled fails with that error instead of replacing it. Work that stages files outside
// the lock names the folders it stages in (tolvar_staging.json) while it runs. Each function takes the
// game-folder lock; throw CommandError.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_locks.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"

namespace tolvar::mods {

// <game_dir>/tolvar_content_intent.json.
std::filesystem::path content_intent_path(const std::filesystem::path& game_dir);

// <game_dir>/tolvar_staging.json.
std::filesystem::path staging_journal_path(const std::filesystem::path& game_dir);

// For the readers of installed_content, under the game-folder lock. A change a killed run left is settled
// first: an install whose file reached its place is recorded (the replaced record's file removed), else its
// staged file goes; an uninstall is finished; of a pack's run, each file is recorded likewise or its staged
// file goes. Then the files a killed StagingRun left are removed. Then a record whose file lies only in the
// other folder of the two (on: its content folder, off: ".disabled" below it) takes the flag of where the
// file is, and a resource pack joins or leaves the options.txt order with it (the order first, so a kill in
// between leaves the flag for the next read to settle again). No file but a staged one or one the change
// itself named (same device, inode, size and modification time) is removed. What changed is written; a
// failure is logged and the list answered as settled.
void settle_installed_content(const instance::MinecraftInstance& instance, StoredMods& stored);

// Long work that stages files under new_staging_name names in folders of a game folder outside its lock (a
// pack's downloads and overrides, each beside its target) names those folders and the moment it began in
// <game_dir>/tolvar_staging.json while it runs, so that a read after a killed run removes from them the
// files of that form made since then and before this run started: nothing this run, or the user before
// the work, made. Several runs in one game folder share the file, which goes with the last of them.
class StagingRun {
 public:
  // `folders` inside the game folder (lexically); the journal is written under `hold`, whose refusal is
  // thrown, as is the file error when it cannot be written.
  StagingRun(const instance::MinecraftInstance& instance, const std::vector<std::filesystem::path>& folders,
             const FolderHold& hold);
  ~StagingRun();
  StagingRun(const StagingRun&) = delete;
  StagingRun& operator=(const StagingRun&) = delete;

 private:
  std::filesystem::path game_dir_;
};

// One file of a pack placed by place_pack_files: `staged` (a staging name in the folder of `target`, inside
// the game folder) renamed onto `target`, and `record`, when set, recorded in place of every record of its
// project and world.
struct PackFile {
  std::filesystem::path staged;
  std::filesystem::path target;
  std::optional<InstalledMod> record;
};

// Whether the file (at `path`, where its flag puts it) of a record that a pack file's record replaces goes.
using SupersededFilter = std::function<bool(const InstalledMod& replaced, const std::filesystem::path& path)>;

struct PackPlacement {
  std::size_t placed = 0;             // files moved into place, from the first
  std::optional<CommandError> error;  // the failed move that stopped the run
};

// Under one intent: moves the files into place in order, stopping at the first that fails, records those
// placed in one save, then removes the files (regular files only) of the records they replaced that
// `superseded` lets go. A failed save is logged and leaves the intent, so the next read records the placed
// files. Throws when the intent cannot be written or a left one cannot be settled (nothing moved then).
PackPlacement place_pack_files(const instance::MinecraftInstance& instance, std::span<const PackFile> files,
                               const SupersededFilter& superseded);

// A name for a new file staged in a content folder before place_content moves it into place:
// ".<uuid>.part", which start-up removes when a run leaves one.
std::string new_staging_name();

// Moves `staged` (a new_staging_name file in the content folder of `record`, which stays turned on) onto
// `record`'s file, replacing a file of that name, and records it in place of every record of its project
// and world, taking the first one's id. The replaced record's file goes when it lies elsewhere; a resource
// pack joins the order and a replaced pack of another name leaves it. Answers the replaced record. A failed
// move removes the staged file; a failed save leaves the intent, so the next read records the placed file.
std::optional<InstalledMod> place_content(const instance::MinecraftInstance& instance,
                                          const std::filesystem::path& staged, InstalledMod& record);

// Removes the first record with that id ("This mod" not found otherwise), deletes its file where its flag
// puts it (a refused name or a failed deletion is only logged), takes a resource pack out of the order and
// saves the list. A failed save leaves the intent, so the next read finishes the removal.
void uninstall_content(const instance::MinecraftInstance& instance, std::string_view mod_id);

}  // namespace tolvar::mods
