// Turning installed content on and off, and the resource-pack order of options.txt. Each read-change-write
// runs under the game-folder lock of installed_content.hpp. Throw CommandError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"

namespace tolvar::instance {

// Moves the record's file between its content folder and the ".disabled" sub-folder and saves the flag
// (renaming back when the save fails); resource packs also join or leave the options.txt order.
void set_content_enabled(const MinecraftInstance& instance, std::string_view mod_id, bool enabled);

// The `resourcePacks` entries of options.txt ("vanilla", "file/<name>", ...); empty when unreadable.
std::vector<std::string> read_resourcepack_order(const MinecraftInstance& instance);
void write_resourcepack_order(const MinecraftInstance& instance, const std::vector<std::string>& entries);
void add_resourcepack_to_order(const MinecraftInstance& instance, std::string_view file_name);
void remove_resourcepack_from_order(const MinecraftInstance& instance, std::string_view file_name);

// The file names the pages show as the order: tracked, turned-on resource packs that the order lacks first
// (the last recorded first), then those of the order in its order.
std::vector<std::string> resourcepack_order_for_page(const MinecraftInstance& instance);
// Keeps the entries that are not "file/..." in their order and appends "file/<name>" for each name.
void set_resourcepack_file_order(const MinecraftInstance& instance, const std::vector<std::string>& files);

}  // namespace tolvar::instance
