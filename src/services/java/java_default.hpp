// The default Java runtime of the settings: kept while it still runs, else the first discovered runtime,
// else a provisioned Java 21. Called by the ensure_default_java command; blocks its thread.
#pragma once

#include "services/java/java_context.hpp"
#include "services/java/java_discovery.hpp"

namespace tolvar::java {

struct DefaultJava {
  JavaInstallation installation;
  // True only when no installed runtime served and one was provisioned for this call.
  bool downloaded = false;
};

// The default runtime with its version line; stores a newly chosen one as `default_java_path`.
// Throws CommandError (provisioning) or std::filesystem::filesystem_error (settings write).
DefaultJava ensure_default_java(JavaContext& ctx);

// The command's answer: the installation's `path` and `version`, then `downloaded`.
Json serialize_default_java(const DefaultJava& java);

}  // namespace tolvar::java
