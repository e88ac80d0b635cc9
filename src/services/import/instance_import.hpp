// The import of a discovered instance: a new instance from a copy of its game folder, then a "local:" record
// for each mod jar the copy brought along. Blocking; run on a pool thread.
#pragma once

#include <string_view>

#include "services/import/discovered_instance.hpp"
#include "services/instance/instance_store.hpp"
#include "services/instance/minecraft_instance.hpp"

namespace tolvar::import {

// clone_external of the discovered game folder, then record_local_jars. Throws CommandError.
instance::MinecraftInstance import_instance(instance::InstanceStore& store,
                                            const DiscoveredInstance& discovered,
                                            std::string_view featured_server);

// Records every "*.jar" entry of <game_dir>/mods (files and folders, not mods/.disabled) that
// tolvar_mods.json does not list yet by file name. Best effort: stops at the first record that cannot be
// written, logged.
void record_local_jars(const instance::MinecraftInstance& instance);

}  // namespace tolvar::import
