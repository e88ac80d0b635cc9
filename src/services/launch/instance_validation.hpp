// Instance checks: whether an instance can be launched as it is (its folder, version files, client,
// libraries, assets, loader, recorded content files and Java). Called by the health check, the validation
// and the repair of services/health on pool threads; the checks only read files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "services/launch/launch_context.hpp"
#include "services/loaders/loader_provider.hpp"
#include "util/json.hpp"

namespace tolvar {
namespace minecraft {
struct MinecraftService;
}
}  // namespace tolvar

namespace tolvar::launch {

struct ValidationIssue {
  std::string code;
  std::string message;
  std::string severity;  // "error" or "warning"

  bool operator==(const ValidationIssue&) const = default;
};

struct ValidationReport {
  bool ready = true;  // no issue of severity "error"
  std::vector<ValidationIssue> issues;
};

// {ready, issues: [{code, message, severity}]}.
Json serialize_validation_report(const ValidationReport& report);
ValidationReport make_validation_report(std::vector<ValidationIssue> issues);

// Every problem found, in a fixed order: folder, version metadata, client, libraries, assets, loader,
// recorded content files, Java. An imported instance with a loader has its loader and game files left to the
// launcher it came from (one "unmanaged_loader" warning instead). Never fails and changes nothing.
// `default_java_path` is the settings' default.
std::vector<ValidationIssue> validate_instance_files(const instance::MinecraftInstance& instance,
                                                     const std::optional<std::string>& default_java_path,
                                                     const minecraft::MinecraftService& service);

// Removes empty files where the client and the libraries of `version_id` belong: the installation trusts
// files that are there, and an empty one would never be fetched again.
void remove_empty_game_files(const instance::MinecraftInstance& instance, const std::string& version_id,
                             const minecraft::MinecraftService& service);

}  // namespace tolvar::launch
