// The game's command line: JVM part, main class and game part from an instance, its merged version file
// and the session. Called by the launch preparation; pure computation apart from the client-jar check,
// safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/accounts/auth_session.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::launch {

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
};

using PlaceholderTable = std::map<std::string, std::string, std::less<>>;

struct LaunchInputs {
  const instance::MinecraftInstance& instance;
  const minecraft::VersionDetail& version;  // merged with its parents
  const accounts::AuthSession& session;
  std::string java_path;
  std::filesystem::path natives_dir;
  std::filesystem::path data_dir;
  std::optional<std::string> target_server{};
  // The folder of the version's assets by name (`${game_assets}`); the virtual folder of its index when
  // unset.
  std::optional<std::filesystem::path> game_assets_dir{};
};

// Throws CommandError "The Minecraft client is missing. ..." when the client jar is absent.
LaunchCommand build_launch_arguments(const LaunchInputs& in);

// A target server as the older "--server" and "--port" arguments take it: "host", "host:port", "[v6]",
// "[v6]:port" or a bare IPv6 literal; the port is "25565" when none is given.
struct ServerAddress {
  std::string host;
  std::string port;
  bool operator==(const ServerAddress&) const = default;
};
ServerAddress split_server_address(std::string_view text);
// True when the game joins a server through "--quickPlayMultiplayer": its merged version file offers that
// argument, or the game version is 1.20 or later.
bool joins_by_quick_play(const minecraft::VersionDetail& version, std::string_view minecraft_version);
// True when an argument of the version file names `${key}`.
bool version_uses_placeholder(const minecraft::VersionDetail& version, std::string_view key);

// Splits at runs of Unicode white space; quotes have no meaning.
std::vector<std::string> split_whitespace(std::string_view text);
// "-Xmx<mb>M" then "-Xms<initial>M": initial is half, at least 512, never above the maximum.
std::vector<std::string> memory_flags(std::optional<std::uint32_t> memory_mb);
std::string substitute_placeholders(std::string text, const PlaceholderTable& table);
std::vector<std::string> evaluate_argument_list(const std::vector<minecraft::ArgumentValue>& list,
                                                const PlaceholderTable& table);
std::vector<std::string> library_classpath_entries(const std::vector<minecraft::Library>& libraries,
                                                   const std::filesystem::path& data_dir);

// The argument list with the access token's value replaced by a mask (for logs and hook variables).
std::vector<std::string> mask_access_token(const std::vector<std::string>& args,
                                           const accounts::AuthSession& session);

}  // namespace tolvar::launch
