/*
 * Works out which performance mods from a fixed table suit an instance and what can be done about
 * each. The presets that fit the loader are looked up at the provider in parallel, each result
 * landing in its own slot; then one thread walks the slots in table order, lets decide weigh local
 * evidence against the lookup, and settles which preset speaks for an exclusive group. Lookup
 * errors become outcomes instead of exceptions, so one failing project does not cost the others
 * their rows. The finished items can then be serialized to JSON in the same order.
 */
#include "services/health/performance.hpp"

#include <algorithm>
#include <memory>

#include "services/minecraft/branches.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::health {
namespace {

using instance::LoaderKind;
constexpr std::string_view kRenderer = "renderer";

std::string_view status_word(PerformanceItemStatus status) {
  switch (status) {
    case PerformanceItemStatus::available:
      return "available";
    case PerformanceItemStatus::installed:
      return "installed";
    case PerformanceItemStatus::blocked:
      return "blocked";
    case PerformanceItemStatus::unavailable:
      break;
  }
  return "unavailable";
}

// Goes by the lower-cased file name, not by declared mod ids; a jar named after OptiFabric counts
// as well.
bool optifine_present(const std::vector<mods::JarModIds>& jars) {
  for (const auto& jar : jars) {
    std::string name = jar.file_name;
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.find("optifine") != std::string::npos || name.find("optifabric") != std::string::npos)
      return true;
  }
  return false;
}

struct Verdict {
  PerformanceItemStatus status;
  std::optional<std::string> note;
  bool lookup_failed = false;
};

// Why a lookup failed, by the error's kind: no answer, no such project, or an answer that was an error.
LookupOutcome failed_outcome(const std::exception& error) {
  // An exception that is not a CommandError carries no kind to judge by, so it is treated as
  // refused.
  const auto* command = dynamic_cast<const CommandError*>(&error);
  if (!command) return LookupOutcome::refused;
  switch (command->kind) {
    case ErrorKind::network:
    case ErrorKind::timeout:
    case ErrorKind::offline:
    // A cancelled request also brought no answer, so it is grouped with the network failures.
    case ErrorKind::cancelled:
      return LookupOutcome::failed;
    case ErrorKind::not_found:
      return LookupOutcome::missing;
    case ErrorKind::http_status:
      // 404 and 410 both say the project isn't there; any other status is an error answer.
      return command->http_status == 404 || command->http_status == 410 ? LookupOutcome::missing
                                                                        : LookupOutcome::refused;
    default:
      return LookupOutcome::refused;
  }
}

// Looks at what is installed before the lookup's outcome, so a mod that is already there shows as
// installed even when the provider can't be reached. The order is record, jar ids, OptiFine, then
// outcome.
Verdict decide(const PerformancePreset& preset, const PresetLookup& lookup,
               const instance::MinecraftInstance& instance, const std::vector<mods::JarModIds>& jars,
               const std::vector<mods::InstalledMod>& records, bool optifine) {
  // The project can be known even though listing its versions failed, so a record can still match
  // by id here.
  if (lookup.project) {
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return r.project_id == lookup.project->id; });
    if (record != records.end())
      return {PerformanceItemStatus::installed,
              record->enabled ? std::nullopt
                              : std::optional<std::string>("Installed but turned off in the Mods tab.")};
  }
  // Catches jars that have no matching record, and also works when the lookup gave no project id
  // to compare.
  for (auto id : preset.mod_ids)
    if (mods::find_entry_by_mod_id(jars, id)) return {PerformanceItemStatus::installed, std::nullopt};
  // Comes after the installed tests, so a renderer that is already present beside OptiFine is
  // reported as installed, not blocked. A preset without a group never equals kRenderer.
  if (preset.exclusive_group == kRenderer && optifine)
    return {PerformanceItemStatus::blocked, "OptiFine is installed and conflicts with it."};
  switch (lookup.outcome) {
    case LookupOutcome::has_release:
      return {PerformanceItemStatus::available, std::nullopt};
    case LookupOutcome::failed:
      // The trailing true sets lookup_failed, which separates a failed lookup from the plain "No
      // release" case at the end.
      return {PerformanceItemStatus::unavailable, "Couldn't reach Modrinth.", true};
    case LookupOutcome::missing:
      return {PerformanceItemStatus::unavailable, "Modrinth doesn't have this project.", true};
    case LookupOutcome::refused:
      return {PerformanceItemStatus::unavailable, "Modrinth answered with an error. Try again later.", true};
    case LookupOutcome::no_release:
      break;
  }
  return {PerformanceItemStatus::unavailable, "No release for " +
                                                  std::string(instance::loader_name(instance.loader)) + " " +
                                                  instance.minecraft_version + " yet."};
}

// Both preview overloads call this: the first so that nothing is scanned for a vanilla instance,
// the second for callers that bring their own lists.
void require_mod_loader(const instance::MinecraftInstance& instance) {
  if (instance.loader == LoaderKind::vanilla)
    throw make_command_error(ErrorKind::unsupported,
                             "Performance mods need a mod loader. Switch this instance to Fabric with Change "
                             "version, or create a Fabric instance.",
                             "performance preview: vanilla instance");
}

}  // namespace

// The table is built once, on first use, and is never changed, so pointers to its entries stay
// valid. Order matters within an exclusive group: on NeoForge both renderers fit and sodium is
// judged first. Since its ids include "embeddium", an Embeddium jar marks the sodium row
// installed, and the embeddium row is then left out.
const std::vector<PerformancePreset>& performance_presets() {
  using enum LoaderKind;
  static const std::vector<PerformancePreset> presets = {
      {"sodium",
       "Rewrites the renderer: often double the FPS or more.",
       {fabric, quilt, neoforge},
       {"sodium", "embeddium", "rubidium"},
       kRenderer},
      {"embeddium",
       "Sodium's renderer for Forge: often double the FPS or more.",
       {forge, neoforge},
       {"embeddium", "rubidium", "sodium"},
       kRenderer},
      {"lithium",
       "Faster game logic: mobs, redstone, chunk ticking.",
       {fabric, quilt, neoforge},
       {"lithium", "canary", "radium"},
       std::nullopt},
      {"ferrite-core",
       "Cuts the game's RAM use a lot.",
       {fabric, quilt, forge, neoforge},
       {"ferritecore"},
       std::nullopt},
      {"modernfix",
       "Faster startup and lower RAM use.",
       {fabric, forge, neoforge},
       {"modernfix"},
       std::nullopt},
      {"immediatelyfast",
       "Faster HUD, text and entity drawing.",
       {fabric, quilt, forge, neoforge},
       {"immediatelyfast"},
       std::nullopt},
      {"entityculling",
       "Skips drawing mobs and chests you can't see.",
       {fabric, quilt, forge, neoforge},
       {"entityculling"},
       std::nullopt},
      {"dynamic-fps",
       "Lowers FPS while the game is in the background, saving power.",
       {fabric, quilt, forge, neoforge},
       {"dynamic_fps", "dynamicfps"},
       std::nullopt},
  };
  return presets;
}

PresetLookup lookup_preset(const content::ContentProvider& provider, const PerformancePreset& preset,
                           const instance::MinecraftInstance& instance) {
  PresetLookup lookup;
  // Two separate try blocks, so that a failure while listing versions keeps the project already
  // found, and the row still has its name, id and icon.
  try {
    lookup.project = provider.get_project(preset.slug);
  } catch (const std::exception& e) {
    log::debug("performance", "preset lookup failed: " + describe_failure(e));
    lookup.outcome = failed_outcome(e);
    // Without a project there is no id to list versions for.
    return lookup;
  }
  try {
    auto versions = provider.list_project_versions(lookup.project->id,
                                                   std::string(instance::loader_name(instance.loader)),
                                                   instance.minecraft_version, content::ProjectType::mod);
    lookup.outcome = versions.empty() ? LookupOutcome::no_release : LookupOutcome::has_release;
  } catch (const std::exception& e) {
    log::debug("performance", "preset versions lookup failed: " + describe_failure(e));
    lookup.outcome = failed_outcome(e);
  }
  return lookup;
}

Json serialize_performance_items(const std::vector<PerformanceItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json row = Json::object();
    row["slug"] = item.slug;
    row["project_id"] = json::or_null(item.project_id);
    row["name"] = item.name;
    row["why"] = item.why;
    row["icon_url"] = json::or_null(item.icon_url);
    row["status"] = status_word(item.status);
    row["note"] = json::or_null(item.note);
    row["lookup_failed"] = item.lookup_failed;
    out.push_back(std::move(row));
  }
  return out;
}

// Reads the mods folder and the records itself, then hands over to the overload below.
std::vector<PerformanceItem> build_performance_preview(const instance::MinecraftInstance& instance,
                                                       const content::ContentProvider& provider) {
  require_mod_loader(instance);
  return build_performance_preview(instance, provider, mods::scan_mod_jar_ids(instance),
                                   mods::load_installed_mods(instance));
}

std::vector<PerformanceItem> build_performance_preview(const instance::MinecraftInstance& instance,
                                                       const content::ContentProvider& provider,
                                                       const std::vector<mods::JarModIds>& jars,
                                                       const std::vector<mods::InstalledMod>& records) {
  require_mod_loader(instance);
  const bool optifine = optifine_present(jars);
  std::vector<const PerformancePreset*> candidates;
  for (const auto& preset : performance_presets())
    if (std::find(preset.loaders.begin(), preset.loaders.end(), instance.loader) != preset.loaders.end())
      candidates.push_back(&preset);

  // Every lookup at once; the Modrinth client's permits bound what is really in flight. lookup_preset never
  // throws, so every branch has ended when run_branches returns.
  auto lookups = std::make_shared<std::vector<PresetLookup>>(candidates.size());
  std::vector<std::function<void()>> branches;
  // Each branch writes only its own index of a vector sized beforehand, so no lock is needed. The
  // instance is copied into each branch and the preset pointer leads into the static table, but
  // the provider is held by reference and must outlive the branches.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    branches.push_back([lookups, i, preset = candidates[i], &provider, instance] {
      (*lookups)[i] = lookup_preset(provider, *preset, instance);
    });
  minecraft::run_branches(std::move(branches));

  std::vector<PerformanceItem> result;
  std::vector<std::string_view> claimed;
  // Holds the first unavailable preset of each exclusive group until it is clear whether another
  // member claims the group.
  std::vector<std::pair<std::string_view, PerformanceItem>> held_back;
  auto is_claimed = [&](std::string_view group) {
    return std::find(claimed.begin(), claimed.end(), group) != claimed.end();
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const PerformancePreset& preset = *candidates[i];
    const PresetLookup& lookup = (*lookups)[i];
    // Once a group is claimed its later presets get no row at all, so the user is never offered
    // two renderers.
    if (preset.exclusive_group && is_claimed(*preset.exclusive_group)) continue;
    Verdict verdict = decide(preset, lookup, instance, jars, records, optifine);
    PerformanceItem item;
    item.slug = preset.slug;
    item.why = preset.why;
    // Falls back to the slug, so a row has a name even when the project lookup failed.
    item.name = lookup.project ? lookup.project->name : std::string(preset.slug);
    if (lookup.project) {
      item.project_id = lookup.project->id;
      item.icon_url = lookup.project->icon_url;
    }
    item.status = verdict.status;
    item.note = std::move(verdict.note);
    item.lookup_failed = verdict.lookup_failed;
    if (!preset.exclusive_group) {
      result.push_back(std::move(item));
    } else if (item.status != PerformanceItemStatus::unavailable) {
      claimed.push_back(*preset.exclusive_group);
      result.push_back(std::move(item));
    } else if (std::none_of(held_back.begin(), held_back.end(),
                            [&](const auto& held) { return held.first == *preset.exclusive_group; })) {
      held_back.emplace_back(*preset.exclusive_group, std::move(item));
    }
  }
  // Runs after the loop because a later preset may still claim the group. On NeoForge, if sodium
  // is unavailable and embeddium available, only embeddium appears; if both are unavailable,
  // sodium's row goes in at the front, where the renderers stand in the table.
  for (auto& [group, item] : held_back)
    if (!is_claimed(group)) result.insert(result.begin(), std::move(item));
  return result;
}

}  // namespace tolvar::health
