// Registers a URL scheme for the current user on a freedesktop desktop: a desktop entry that starts the
// launcher with the link as its one argument, made the default handler in mimeapps.list, and the launcher's
// icon in the user's icon theme folder. Called once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_identity.hpp"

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

// The icon name the desktop entry gives (Icon=) and the installed icon's file name (without ".png").
inline constexpr std::string_view kDesktopIconName = kAppIdentifier;

// The size folder ("256x256") a square PNG belongs in below hicolor/, or nullopt for anything else.
std::optional<std::string> png_icon_size_folder(std::string_view png);

// Writes the desktop entry and the default-handler line when they differ from what is there (files are
// replaced atomically; other lines of mimeapps.list are kept), and installs `icon_png` (a square PNG) as
// <data_home>/icons/hicolor/<size>/apps/<icon name>.png. Throws on a file failure.
void register_link_scheme(std::string_view scheme, const std::filesystem::path& executable,
                          const DesktopDirs& dirs, std::string_view icon_png = {});

// The running executable's own path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace tolvar
