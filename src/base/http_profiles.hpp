// The settings of the long-lived HTTP clients, one profile per owner; each owner builds its own HttpClient
// from its profile when the application state is built. Pure values.
#pragma once

#include "util/http_client.hpp"

namespace tolvar {

// The User-Agent of the launcher's own requests; some profiles add a comment after it.
inline constexpr const char* kLauncherUserAgent = "TolvarLauncher/0.1";

// Connectivity probes: no user agent, 4 s per request.
HttpProfile connectivity_http_profile();
// Modrinth API: user agent with a contact address, 15 s per request, connections kept for its 6 permits.
HttpProfile modrinth_http_profile();
// CurseForge API: no user agent, 15 s per request.
HttpProfile curseforge_http_profile();
// The download manager's profile is download_http_profile() in services/download/download_manager.hpp.
// Game metadata (version manifest, version files): 10 s per request, IPv4 only.
HttpProfile metadata_http_profile();
// The log paste service: a client per upload, user agent "TolvarLauncher/0.2.2", 30 s per request.
HttpProfile paste_http_profile();
// Each mod-loader provider (Fabric, Forge, NeoForge, Quilt) builds its own client from this: 10 s per
// request.
HttpProfile loader_http_profile();

}  // namespace tolvar
