// Playing an instance from end to end: installation before launch with "install://stage" events, the
// session, the Java runtime, the graphics preference, then the start, the time of play and the presence.
// Called by the launch commands on their pool task; blocks that task until the game has started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/accounts/auth_session.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/launch_context.hpp"

namespace tolvar::launch {

// "Fabric", "Forge", "NeoForge", "Quilt"; empty for vanilla.
std::string loader_display_name(instance::LoaderKind kind);

// Makes the loader's and the game version's version files present, with the stage events; answers the
// version id to launch. May store a derived `loader_version` into `instance`. Throws CommandError.
std::string install_for_launch(LaunchContext& ctx, instance::MinecraftInstance& instance);

// True when the settings ask for the optional assets to be left for later.
bool should_defer_assets(const LaunchContext& ctx);

// Installs everything the instance needs to be played, without starting it. Throws CommandError.
void ensure_instance_installed(LaunchContext& ctx, const std::string& instance_id);

// The instance's own Java, else the settings' default when its major version is exactly the required one,
// else an installed runtime of that version (`find_installed_java`), else a provisioned one. A configured
// (non-blank) Java that does not run throws CommandError (invalid_input) naming which one and why, before
// anything is provisioned.
std::string select_launch_java(LaunchContext& ctx, const instance::MinecraftInstance& instance,
                               std::uint32_t required_java_major);

// The whole launch; returns once the game has started. Throws CommandError.
void prepare_launch(LaunchContext& ctx, const std::string& instance_id,
                    const std::optional<std::string>& target_server);

// The player-head key of a session's avatar: the Microsoft profile id, or the texture id of an offline
// profile's active MineSkin upload, else "MHF_Steve"; dashes removed.
std::string avatar_key(const std::filesystem::path& data_dir, const accounts::AuthSession& session);

}  // namespace tolvar::launch
