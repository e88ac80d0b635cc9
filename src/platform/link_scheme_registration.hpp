// Registers a URL scheme for the current user on a freedesktop desktop: a desktop entry that starts the
// launcher with the link as its one argument, made the default handler in mimeapps.list. Called once at
// start-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar {

struct DesktopDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config

  // From the environment; throws std::runtime_error when neither XDG variables nor HOME are absolute.
  static DesktopDirs from_environment();
};

// The desktop entry's name for the launcher's link handler.
inline constexpr std::string_view kLinkHandlerDesktopId = "com.tolvarlauncher.app-handler.desktop";

// The Exec value that runs `executable` with one link: the path quoted and escaped, then a single %u.
// Throws std::invalid_argument for a path holding control characters.
std::string desktop_exec_line(const std::filesystem::path& executable);

// Writes the desktop entry and the default-handler line when they differ from what is there (files are
// replaced atomically; other lines of mimeapps.list are kept). Throws on a file failure.
void register_link_scheme(std::string_view scheme, const std::filesystem::path& executable,
                          const DesktopDirs& dirs);

// The running executable's own path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace tolvar
