// The launcher's identifier: the name of its per-user folders, sockets and link-handler files.
#pragma once

namespace tolvar {

inline constexpr const char* kAppIdentifier = "com.tolvarlauncher.app";

}  // namespace tolvar
