// The per-user data folder and its fixed layout.
#pragma once

#include <filesystem>

namespace tolvar {

inline constexpr const char* kAppIdentifier = "com.tolvarlauncher.app";

// $XDG_DATA_HOME/com.tolvarlauncher.app, else $HOME/.local/share/com.tolvarlauncher.app.
// Throws std::runtime_error("app data dir must be resolvable: ...") when neither variable gives an absolute path.
std::filesystem::path resolve_data_dir();

}  // namespace tolvar
