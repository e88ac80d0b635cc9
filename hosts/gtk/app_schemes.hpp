// The web context of the site's views: persistent website data under the data folder and the site's own
// scheme, which serves the embedded asset table and, at /__tolvar/asset, local pictures of the asset scope.
// Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/local_access.hpp"

namespace tolvar {

inline constexpr const char* kAppScheme = "tolvar-app";
inline constexpr std::string_view kAppOrigin = "tolvar-app://localhost";

// True for an address of the embedded site (scheme and host exactly ours).
bool is_app_uri(std::string_view uri);

// Answers the roots of the asset scope at the time of each request (the instances change while running).
using AccessRoots = std::function<LocalAccessRoots()>;

// Makes the context with its data manager and the site's scheme; picture requests ask `roots` each time.
WebKitWebContext* create_app_web_context(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& cache_dir, AccessRoots roots);

}  // namespace tolvar
