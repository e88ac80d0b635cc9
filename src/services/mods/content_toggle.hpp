// Turning installed content on and off, and the resource-pack order of options.txt. Each read-change-write
// runs under the game-folder lock of installed_content.hpp. Throw CommandError.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"

namespace tolvar::mods {

// Moves the record's file between its content folder and the ".disabled" sub-folder and saves the flag
// (renaming back when the save fails); resource packs also join or leave the options.txt order, before the
// flag is saved (a killed run leaves a file whose flag and order the next read settles). The records are
// settled first, so a file already where the wanted state puts it only changes the record.
void set_content_enabled(const instance::MinecraftInstance& instance, std::string_view mod_id, bool enabled);

struct ContentToggle {
  std::string mod_id;
  bool enabled = true;
};
// One change's outcome: no error on success (also when the item already was in that state), else that
// item's error; `changed` only when its file moved and its flag was saved.
struct ToggleOutcome {
  std::optional<CommandError> error;
  bool changed = false;
};
// The same for many items, in order, under one hold of the game-folder lock: tolvar_mods.json is read once
// and written once (not at all when nothing moved), options.txt likewise. One outcome per change; a failed
// item leaves the others' moves and flags in place. When the write fails the order is put back, every moved
// file is moved back and each moved item answers the write's error.
std::vector<ToggleOutcome> set_contents_enabled(const instance::MinecraftInstance& instance,
                                                std::span<const ContentToggle> changes);
// A list of {mod_id, enabled} objects; throws JsonError.
std::vector<ContentToggle> content_toggles_from_json(const Json& value);
// [{mod_id, error, changed}], error the CommandError object or null.
Json serialize_toggle_outcomes(std::span<const ContentToggle> changes,
                               const std::vector<ToggleOutcome>& outcomes);

// The `resourcePacks` entries of options.txt ("vanilla", "file/<name>", ...); empty when unreadable.
std::vector<std::string> read_resourcepack_order(const instance::MinecraftInstance& instance);
void write_resourcepack_order(const instance::MinecraftInstance& instance,
                              const std::vector<std::string>& entries);
void add_resourcepack_to_order(const instance::MinecraftInstance& instance, std::string_view file_name);
void remove_resourcepack_from_order(const instance::MinecraftInstance& instance, std::string_view file_name);

// The file names the pages show as the order: tracked, turned-on resource packs that the order lacks first
// (the last recorded first), then those of the order in its order.
std::vector<std::string> resourcepack_order_for_page(const instance::MinecraftInstance& instance);
// Keeps the entries that are not "file/..." in their order and appends "file/<name>" for each name.
void set_resourcepack_file_order(const instance::MinecraftInstance& instance,
                                 const std::vector<std::string>& files);

}  // namespace tolvar::mods
