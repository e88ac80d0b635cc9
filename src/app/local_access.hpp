// What the pages may reach on this machine through the window host: the shell's open operation (web and mail
// addresses, folders of the launcher) and local pictures through the asset scheme. Paths are judged by their
// canonical form, so links cannot lead outside. Pure file-system checks; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

struct LocalAccessRoots {
  std::filesystem::path data_dir;
  // The game folders of the instances (they may lie outside the data folder).
  std::vector<std::filesystem::path> instance_dirs;
};

struct AppState;

// The roots as they are now: the data folder and the game folder of every instance.
LocalAccessRoots local_access_roots(const AppState& state);

struct ShellTarget {
  enum class Kind { address, folder };
  Kind kind = Kind::address;
  std::string value;  // the address as given, or the folder's canonical path
};

// An http, https or mailto address, or an existing folder inside the data folder or an instance folder; else
// nothing (the host refuses the call).
std::optional<ShellTarget> check_shell_open(std::string_view target, const LocalAccessRoots& roots);

// A picture (by extension) inside the data folder or an instance's screenshots folder: its canonical path;
// else nothing.
std::optional<std::filesystem::path> check_asset_path(std::string_view path, const LocalAccessRoots& roots);

// The content type of a picture the asset scope serves.
std::string_view asset_content_type(const std::filesystem::path& path);

}  // namespace tolvar
