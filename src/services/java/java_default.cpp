#include "services/java/java_default.hpp"

#include "services/java/java_context.hpp"
#include "services/java/java_probe.hpp"
#include "services/java/java_provision.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::java {

namespace {

// Java asked for when nothing usable is installed, whatever a game version needs.
constexpr std::uint32_t kDefaultProvisionedMajor = 21;

void store_default(JavaContext& ctx, const std::string& path) {
  settings::update_settings(ctx.settings_store,
                            [&](settings::LauncherSettings& settings) { settings.default_java_path = path; });
}

}  // namespace

DefaultJava ensure_default_java(JavaContext& ctx) {
  const settings::LauncherSettings settings = read_settings(ctx.settings_store);
  if (settings.default_java_path && check_java_runs(*settings.default_java_path)) {
    const std::string& path = *settings.default_java_path;
    return {{path, run_java_version(path).value_or("")}};
  }

  auto found = discover_java_installations(ctx.java_search);
  if (!found.empty()) {
    store_default(ctx, found.front().path);
    return {std::move(found.front())};
  }

  // Discovery also lists the runtimes provisioned earlier, so reaching here means one is fetched now.
  const std::string path = provision_java_runtime(ctx, kDefaultProvisionedMajor);
  DefaultJava provisioned{{path, run_java_version(path).value_or("")}, true};
  store_default(ctx, path);
  return provisioned;
}

Json serialize_default_java(const DefaultJava& java) {
  Json out = serialize_java_installation(java.installation);
  out["downloaded"] = java.downloaded;
  return out;
}

}  // namespace tolvar::java
