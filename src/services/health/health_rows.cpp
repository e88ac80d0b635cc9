/*
 * Turns figures that callers have already gathered into check rows, and unmet dependencies into
 * instance-check warnings. Where a row has several possible verdicts, the first test that matches
 * returns, so moving a test changes what the user is told. unmet_dependencies feeds both
 * dependency_issues and the dependency row of content_items, which keeps the two in agreement
 * about what is unmet. Nothing is kept between calls; outside answers come only through the
 * callbacks handed in, and these run on the caller's thread.
 */
#include "services/health/health_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

namespace tolvar::health {
namespace {

using content::FixSuggestion;
using content::SetMemoryFix;
using content::UseJavaFix;

std::string mb(std::uint64_t value) {
  return std::to_string(value) + " MB";
}

// The separator is added only once out holds text, so empty parts at the front leave no stray one:
// {"", "a", "b"} with ", " gives "a, b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Folds only A to Z, byte by byte and without the locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

FixSuggestion use_java_fix(std::uint32_t major) {
  return {"Use Java " + std::to_string(major), UseJavaFix{major}};
}

// Splits by text alone: the disk is not read and symbolic links are not resolved. A trailing slash
// yields an empty last part, which is dropped, so "/mnt/data/" and "/mnt/data" compare equal. An
// empty path gives an empty list.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(text).lexically_normal()) {
    std::string name = part.string();
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

HealthCheckItem installation_item(const std::vector<launch::ValidationIssue>& issues) {
  std::vector<std::string> messages;
  for (const auto& issue : issues) {
    // Issues with other codes are passed over, so a list holding only those still gives an ok row.
    if (issue.code == "missing_game_dir" || issue.code == "missing_client" ||
        issue.code == "missing_version_metadata" || issue.code == "missing_libraries" ||
        issue.code == "missing_assets")
      messages.push_back(issue.message);
  }
  if (messages.empty())
    return make_item(kInstallationCheck, HealthStatus::ok, "Client, libraries, and assets are all present.");
  return make_item(kInstallationCheck, HealthStatus::error, join(messages, " "), true);
}

// Tries the Java sources in order: the instance's own path, the default, a managed runtime, an
// installed one, then a download. A usable answer stops the search, so later lookups are not made.
// probe_major and managed_runtime_present must be set, as they are called without a check.
HealthCheckItem java_item(std::optional<std::uint32_t> required, const instance::MinecraftInstance& instance,
                          const std::optional<std::string>& default_java_path, const JavaLookups& lookups) {
  if (!required)
    return make_item(kJavaCheck, HealthStatus::skipped,
                     "Couldn't tell which Java this version needs yet — it's checked again once the game "
                     "files are downloaded.");
  const std::string major = std::to_string(*required);
  auto blank = [](const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
  };
  // A path of nothing but whitespace counts as unset. Any other custom path settles the row here:
  // a mismatch warns even if the default Java would fit.
  if (instance.java_path && !blank(*instance.java_path)) {
    auto found = lookups.probe_major(*instance.java_path);
    // Both sides are optionals and required holds a value by now, so a probe without an answer
    // can't match and falls to the "can't be started" text.
    if (found == required)
      return make_item(kJavaCheck, HealthStatus::ok, "Java " + major + " (this instance's own) — matches.");
    HealthCheckItem item = found ? make_item(kJavaCheck, HealthStatus::warning,
                                             "Minecraft " + instance.minecraft_version + " needs Java " +
                                                 major + ", but this instance is set to Java " +
                                                 std::to_string(*found) + " — it may crash on start.",
                                             true)
                                 : make_item(kJavaCheck, HealthStatus::warning,
                                             "This instance's custom Java can't be started, so Java " +
                                                 major + " will be used instead.",
                                             true);
    item.fix = use_java_fix(*required);
    return item;
  }
  if (default_java_path && lookups.probe_major(*default_java_path) == required)
    return make_item(kJavaCheck, HealthStatus::ok, "Java " + major + " (your default) — matches.");
  if (lookups.managed_runtime_present(*required))
    return make_item(kJavaCheck, HealthStatus::ok, "Java " + major + ", managed by Tolvar — matches.");
  if (lookups.installed_java) {
    // installed_java may be left unset, and calling an empty std::function throws, hence the test
    // around this call.
    if (auto path = lookups.installed_java(*required))
      return make_item(kJavaCheck, HealthStatus::ok,
                       "Java " + major + " (installed at " + *path + ") — matches.");
  }
  // Having no matching Java yet is still ok rather than a warning, because the launch fetches one
  // itself.
  return make_item(kJavaCheck, HealthStatus::ok,
                   "Java " + major + " will be downloaded automatically on this launch (about 45 MB).");
}

HealthCheckItem memory_item(std::optional<std::uint32_t> memory_mb, const SystemMemory& memory) {
  // Without a setting, a quarter of the RAM is assumed: shifting bytes by 22 gives megabytes
  // divided by 4. 16 GiB gives 4096 MB, while 64 GiB gives 16384 and is clamped to 8192.
  const std::uint64_t allocated =
      memory_mb ? *memory_mb : std::clamp<std::uint64_t>(memory.total_bytes >> 22, 1024, 8192);
  const std::uint64_t total = memory.total_bytes >> 20;
  const std::uint64_t free = memory.available_bytes >> 20;
  // Keeps 512 MB back for everything else. The test comes first because these are unsigned, and
  // subtracting from a smaller value would wrap to a huge headroom.
  const std::uint64_t headroom = free >= 512 ? free - 512 : 0;
  // Rounds down to a multiple of 512, so a suggestion never exceeds the headroom: 5000 MB free
  // leaves 4488, which becomes 4096.
  const std::uint64_t headroom_steps = headroom / 512 * 512;
  auto set_memory = [](const std::string& label, std::uint64_t amount) {
    return FixSuggestion{label + " " + mb(amount), SetMemoryFix{static_cast<std::uint32_t>(amount)}};
  };

  // Must come before the ratio below: with a total of 0 any non-zero allocation divides to
  // infinity, and an unreadable figure would be shown as an error.
  if (total == 0)
    return make_item(kRamCheck, HealthStatus::skipped,
                     mb(allocated) + " allocated (couldn't read system memory).");
  // Tested before the free-memory check, so the more serious verdict wins. With 8192 MB in total,
  // 7372 MB passes and 7373 MB is an error.
  if (static_cast<double>(allocated) / static_cast<double>(total) > 0.9) {
    HealthCheckItem item = make_item(kRamCheck, HealthStatus::error,
                                     mb(allocated) + " allocated of " + mb(total) +
                                         " total system RAM — this leaves almost nothing for the system and "
                                         "other apps.");
    // Suggests half the RAM, counting whole GiB only: 16 GiB gives 8192 MB, and 7.8 GiB counts as
    // 7 and gives 3584 MB. Total memory is used here, not what happens to be free.
    item.fix = set_memory("Use", std::clamp<std::uint64_t>((memory.total_bytes >> 30) * 512, 1024, 8192));
    return item;
  }
  if (allocated > free) {
    HealthCheckItem item = make_item(
        kRamCheck, HealthStatus::warning,
        mb(allocated) + " allocated, but only " + mb(free) +
            " is free right now — close other apps (browsers, Discord, other games) or lower it, or "
            "the game may stutter.");
    // With less than 2048 MB of headroom the warning stands without a button. With 8192 MB
    // allocated and 6000 MB free, the headroom of 5488 becomes "Lower to 5120 MB".
    if (headroom >= 2048 && headroom_steps < allocated) item.fix = set_memory("Lower to", headroom_steps);
    return item;
  }
  if (allocated < 1536) {
    HealthCheckItem item = make_item(kRamCheck, HealthStatus::warning,
                                     "Only " + mb(allocated) +
                                         " allocated — modern or modded Minecraft may run "
                                         "poorly.");
    // The headroom test keeps the result between 2048 and 4096, so it is always above the current
    // allocation: 3000 MB free gives 2048, and 10000 MB free is capped at 4096.
    if (headroom >= 2048) item.fix = set_memory("Raise to", std::min<std::uint64_t>(headroom_steps, 4096));
    return item;
  }
  return make_item(kRamCheck, HealthStatus::ok,
                   mb(allocated) + " allocated · " + mb(free) + " free of " + mb(total) + ".");
}

// Comparing whole components keeps "/home/al" from claiming "/home/alice", which a plain string
// prefix test would allow.
bool mount_holds(const std::string& mount_point, const std::string& path) {
  const auto mount = components(mount_point);
  const auto target = components(path);
  // An empty mount would otherwise match every path, and the size test keeps std::equal from
  // reading past the end of target.
  if (mount.empty() || mount.size() > target.size()) return false;
  return std::equal(mount.begin(), mount.end(), target.begin());
}

std::optional<HealthCheckItem> disk_item(const std::string& game_dir, const std::vector<DiskInfo>& disks) {
  const DiskInfo* chosen = nullptr;
  for (const auto& disk : disks) {
    if (!mount_holds(disk.mount_point, game_dir)) continue;
    // Several mounts can hold one folder: for "/home/a/game" both "/" and "/home" match, and the
    // longer "/home" is the disk that is really written to.
    if (!chosen || disk.mount_point.size() >= chosen->mount_point.size()) chosen = &disk;
  }
  if (!chosen) return std::nullopt;
  const std::uint64_t bytes = chosen->available_bytes;
  const std::uint64_t megabytes = bytes >> 20;
  // The limits are 500 MiB and 2 GiB, tested on bytes so that rounding to megabytes can't shift
  // them. What lies between falls through to the warning at the end.
  if (bytes < 524'288'000ull)
    return make_item(kDiskCheck, HealthStatus::error,
                     "Only " + std::to_string(megabytes) + "MB free — downloads and world saves may fail.");
  if (bytes >= 2'147'483'648ull) {
    char text[64];
    // Works from whole megabytes: 3,000,000,000 bytes is 2861 MB and prints as "2.8GB free."
    std::snprintf(text, sizeof text, "%.1fGB free.", static_cast<double>(megabytes) / 1024.0);
    return make_item(kDiskCheck, HealthStatus::ok, text);
  }
  return make_item(kDiskCheck, HealthStatus::warning, std::to_string(megabytes) + "MB free — running low.");
}

HealthCheckItem gpu_item(const std::optional<std::string>& name) {
  if (!name) return make_item(kGpuCheck, HealthStatus::warning, "Couldn't detect your GPU.");
  return make_item(kGpuCheck, HealthStatus::ok, "Detected: " + *name);
}

// A known update outranks a failed check: one outdated and one unchecked entry give "1 mod
// outdated." With none outdated, a single unchecked entry is enough for skipped, since "up to
// date" can't be claimed. An empty list is ok.
HealthCheckItem outdated_item(const std::vector<mods::UpdateCheckEntry>& entries) {
  std::size_t outdated = 0;
  bool unchecked = false;
  for (const auto& entry : entries) {
    if (entry.checked && entry.latest) ++outdated;
    if (!entry.checked) unchecked = true;
  }
  if (outdated > 0)
    return make_item(kOutdatedCheck, HealthStatus::warning,
                     std::to_string(outdated) + (outdated == 1 ? " mod" : " mods") + " outdated.", true);
  if (unchecked)
    return make_item(kOutdatedCheck, HealthStatus::skipped,
                     "Couldn't check for updates (offline or provider unreachable).");
  return make_item(kOutdatedCheck, HealthStatus::ok, "Everything is up to date.");
}

// One turned-on record anywhere in the list rules the project out, even after a turned-off one was
// found, so the scan can't stop early at the first match. The result points into installed and
// lives only as long as that vector is left unchanged.
const mods::InstalledMod* turned_off_record(const std::vector<mods::InstalledMod>& installed,
                                            std::string_view project_id) {
  const mods::InstalledMod* off = nullptr;
  for (const auto& mod : installed) {
    if (mod.project_id != project_id) continue;
    if (mod.enabled) return nullptr;
    if (!off) off = &mod;
  }
  return off;
}

std::vector<UnmetDependency> unmet_dependencies(const std::vector<mods::InstalledMod>& installed,
                                                const CachedProjectName& cached_name) {
  std::unordered_set<std::string> projects;
  std::unordered_set<std::string> turned_on;
  // Collects the projects in a pass of their own, because an item may need one that is listed
  // after it.
  for (const auto& mod : installed) {
    projects.insert(mod.project_id);
    if (mod.enabled) turned_on.insert(mod.project_id);
  }
  std::vector<UnmetDependency> out;
  for (const auto& mod : installed) {
    if (!mod.enabled) continue;
    for (const auto& dependency : mod.dependencies) {
      // A dependency without a project id can't be matched against the records, so it is not
      // reported.
      if (!dependency.project_id || dependency.dependency_type != content::DependencyType::required) continue;
      const std::string& project = *dependency.project_id;
      if (turned_on.contains(project)) continue;
      // The project is known not to be turned on here, so having any record at all means that all
      // its records are turned off.
      UnmetDependency unmet{project, {}, mod.name, projects.contains(project)};
      if (unmet.turned_off) {
        const mods::InstalledMod* record = turned_off_record(installed, project);
        unmet.name =
            record && !record->name.empty() ? record->name : dependency.project_name.value_or(project);
      } else if (dependency.project_name) {
        unmet.name = *dependency.project_name;
      } else {
        // cached_name may be an empty function. It is asked with the source of the mod that has
        // the need, and the bare id is the last resort.
        unmet.name = (cached_name ? cached_name(mod.source, project) : std::nullopt).value_or(project);
      }
      out.push_back(std::move(unmet));
    }
  }
  return out;
}

std::vector<launch::ValidationIssue> dependency_issues(const std::vector<UnmetDependency>& unmet) {
  std::vector<launch::ValidationIssue> issues;
  std::unordered_set<std::string> seen;
  for (const auto& need : unmet) {
    // insert reports false for a project already seen, so if A and B both need C, only "A needs C"
    // is listed.
    if (!seen.insert(need.project_id).second) continue;
    if (need.turned_off)
      issues.push_back({"turned_off_dependency",
                        need.required_by + " needs " + need.name + ", which is turned off.", "warning"});
    else
      issues.push_back({"missing_dependency",
                        need.required_by + " needs " + need.name + ", which isn't installed.", "warning"});
  }
  return issues;
}

std::vector<HealthCheckItem> content_items(const std::vector<mods::InstalledMod>& installed,
                                           const CachedProjectName& cached_name) {
  std::vector<std::string> missing;
  std::vector<std::string> turned_off;
  std::unordered_set<std::string> turned_off_seen;
  // Names are moved out of the temporary list, which is not used again. A missing project needed
  // by two mods is named twice, a turned-off one once.
  for (auto& need : unmet_dependencies(installed, cached_name)) {
    if (!need.turned_off)
      missing.push_back(std::move(need.name));
    else if (turned_off_seen.insert(need.project_id).second)
      turned_off.push_back(std::move(need.name));
  }
  std::unordered_set<std::string> turned_on;
  for (const auto& mod : installed)
    if (mod.enabled) turned_on.insert(mod.project_id);
  std::vector<std::string> conflicts;
  for (const auto& mod : installed) {
    if (!mod.enabled) continue;
    // Adds one entry for each declaration, so two mods that each name the other appear as two
    // pairs.
    for (const auto& dependency : mod.dependencies)
      if (dependency.project_id && dependency.dependency_type == content::DependencyType::incompatible &&
          turned_on.contains(*dependency.project_id))
        conflicts.push_back(mod.name + " and " + dependency.project_name.value_or(*dependency.project_id));
  }
  bool shader_pack = false;
  bool shader_loader = false;
  for (const auto& mod : installed) {
    shader_pack = shader_pack || mod.project_type == content::ProjectType::shader;
    const std::string name = ascii_lower(mod.name);
    // The loader is recognised by a piece of the lower-cased name, so "Iris Shaders" matches
    // "iris".
    for (const char* loader : {"iris", "oculus", "optifine"})
      shader_loader = shader_loader || name.find(loader) != std::string::npos;
  }
  std::vector<HealthCheckItem> items;
  std::vector<std::string> unmet;
  if (!missing.empty()) unmet.push_back("Missing: " + join(missing, ", ") + ".");
  if (!turned_off.empty()) unmet.push_back("Turned off: " + join(turned_off, ", ") + ".");
  // The dependency row is added in either case, so the result is never empty and always starts
  // with it.
  if (unmet.empty())
    items.push_back(make_item(kDependenciesCheck, HealthStatus::ok, "All dependencies satisfied."));
  else
    items.push_back(make_item(kDependenciesCheck, HealthStatus::warning, join(unmet, " "), true));
  if (!conflicts.empty())
    items.push_back(
        make_item(kConflictsCheck, HealthStatus::error, "Conflicting: " + join(conflicts, ", ") + "."));
  if (shader_pack) {
    items.push_back(
        shader_loader
            ? make_item(kShaderCheck, HealthStatus::ok,
                        "A shader loader (Iris/Oculus/OptiFine) is installed.")
            : make_item(kShaderCheck, HealthStatus::warning,
                        "Shader packs are installed but no shader loader (Iris/Oculus/OptiFine) was "
                        "found."));
  }
  return items;
}

}  // namespace tolvar::health
