// What the crash analysis, its fixes and the log sharing use. Bound once to the run's own members; every
// member is borrowed.
#pragma once

#include <memory>

#include "base/endpoints.hpp"
#include "services/health/health_context.hpp"
#include "services/java/java_context.hpp"
#include "services/mods/content_context.hpp"

namespace tolvar::crash {

struct CrashContext {
  java::JavaContext java;        // the "use Java N" fix
  health::HealthContext health;  // the repair fix
  mods::ContentContext content;  // the "install this mod" fix
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  const std::shared_ptr<launch::RunningGames>& running_games;    // the captured logs
  const std::shared_ptr<accounts::SessionStore>& session_store;  // tokens scrubbed from a shared log
  const std::shared_ptr<providers::ModrinthProvider>& modrinth;
  const Endpoints& endpoints;
};

}  // namespace tolvar::crash
