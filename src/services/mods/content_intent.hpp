// Content changes that place or delete files in a game folder, made so that a killed run leaves a state the
// next read repairs. An install and an uninstall first write what they are about to do
// (tolvar_content_intent.json in the game folder) and remove it when done; a toggle writes none, since each
// record's flag follows where its file lies. A change that would write an intent while a left one cannot be
// settled fails with that error instead of replacing it. Each function takes the game-folder lock; throw
// CommandError.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"

namespace tolvar::mods {

// <game_dir>/tolvar_content_intent.json.
std::filesystem::path content_intent_path(const std::filesystem::path& game_dir);

// For the readers of installed_content, under the game-folder lock. A change a killed run left is settled
// first: an install whose file reached its place is recorded (the replaced record's file removed), else its
// staged file goes; an uninstall is finished. Then a record whose file lies only in the other folder of the
// two (on: its content folder, off: ".disabled" below it) takes the flag of where the file is, and a
// resource pack joins or leaves the options.txt order with it (the order first, so a kill in between
// leaves the flag for the next read to settle again). No file but a staged one or one the change
// itself named (same device, inode, size and modification time) is removed. What changed is written; a
// failure is logged and the list answered as settled.
void settle_installed_content(const instance::MinecraftInstance& instance, StoredMods& stored);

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
