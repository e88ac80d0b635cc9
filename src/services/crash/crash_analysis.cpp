/*
 * Builds the explanation of an instance's last run from its exit record, its logs and its mods.
 * analyze_crash_log joins the log texts, matches them against the crash patterns and turns the
 * findings into issues. Missing dependencies take a separate path: they are grouped by mod,
 * checked against turned-off jars, then looked up on Modrinth, while the other findings go to
 * describe_crash_finding. The mod scan and the installed records are loaded once per analysis and
 * shared by both paths. analyze_crash wraps this for the command and returns JSON.
 */
#include "services/crash/crash_analysis.hpp"

#include <algorithm>

#include "services/crash/crash_context.hpp"
#include "services/crash/crash_files.hpp"
#include "services/health/health_rows.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::crash {
namespace {

// One missing mod with the mods that need it. group_key is the first candidate slug of the missing
// id, missing comes from the first finding of the group, and requirers holds no two equal
// normalised ids and may be empty.
struct MissingModGroup {
  std::string group_key;
  ModRef missing;
  std::vector<ModRef> requirers;
};

// Drops the given characters and lowercases ASCII letters, so that spellings can be compared.
// "Fabric API" without " -_" gives "fabricapi". Other bytes pass through unchanged.
std::string compact(std::string_view text, std::string_view dropped) {
  std::string out;
  for (char c : text) {
    if (dropped.find(c) != std::string_view::npos) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Guards against a project that has the right slug but can't help this instance. Quilt also
// accepts projects listed for Fabric, as it can load Fabric mods. A project that lists no loaders
// is refused.
bool acceptable(const content::ModProject& project, instance::LoaderKind loader) {
  if (project.project_type != content::ProjectType::mod) return false;
  const std::string_view name = instance::loader_name(loader);
  return std::any_of(project.loaders.begin(), project.loaders.end(), [&](const std::string& l) {
    return l == name || (loader == instance::LoaderKind::quilt && l == "fabric");
  });
}

// A reply that says something about the mod (not offline, not a failed connection).
bool modrinth_answered(const CommandError& error) {
  return !error.retryable && error.kind != ErrorKind::offline;
}

// Merges findings about the same mod, so that three mods lacking one library give one issue
// instead of three. Groups keep the order in which the findings first name them.
std::vector<MissingModGroup> group_missing_mods(const std::vector<CrashFinding>& findings) {
  std::vector<MissingModGroup> groups;
  for (const auto& finding : findings) {
    const auto* missing = std::get_if<MissingDependency>(&finding);
    if (!missing) continue;
    const std::string key = mod_candidate_slugs(missing->missing.id).front();
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.group_key == key; });
    // insert returns an iterator to the new group, so group stays valid below even when the vector
    // has moved its elements.
    if (group == groups.end())
      group = groups.insert(groups.end(), MissingModGroup{key, missing->missing, {}});
    // A finding that doesn't say who needs the mod still creates the group; it just adds no
    // requirer.
    if (!missing->required_by) continue;
    const std::string requirer = mods::normalize_mod_id(missing->required_by->id);
    const bool known = std::any_of(group->requirers.begin(), group->requirers.end(),
                                   [&](const ModRef& r) { return mods::normalize_mod_id(r.id) == requirer; });
    if (!known) group->requirers.push_back(*missing->required_by);
  }
  return groups;
}

// The turned-off mod record whose jar (in mods/.disabled) declares the missing id or one of its candidate
// slugs, when no record of that project is turned on.
const mods::InstalledMod* turned_off_by_jar(const MissingModGroup& group,
                                            const instance::MinecraftInstance& instance,
                                            const ModsContext& context) {
  // Jar ids are normalised before the comparison, so the normalised form of the missing id has to
  // be in the list beside the candidate slugs.
  auto wanted = mod_candidate_slugs(group.missing.id);
  wanted.push_back(mods::normalize_mod_id(group.missing.id));
  const auto disabled =
      mods::disabled_content_folder(instance.game_dir, content::ProjectType::mod, std::nullopt);
  for (const auto& mod : context.installed) {
    if (mod.enabled || mod.project_type != content::ProjectType::mod) continue;
    const auto jar = mods::join_content_file(disabled, mod.file_name);
    if (!jar) continue;
    for (const auto& id : mods::read_jar_mod_ids(*jar)) {
      if (std::find(wanted.begin(), wanted.end(), mods::normalize_mod_id(id)) == wanted.end()) continue;
      // A null record doesn't end the search: the loop goes on with the next id or the next
      // turned-off mod.
      if (const auto* record = health::turned_off_record(context.installed, mod.project_id)) return record;
    }
  }
  return nullptr;
}

// The detail and the first fix: a turned-off project is offered to be turned back on (an install fix, which
// turns on what is installed but off), a project Modrinth knows to be installed.
void describe_missing_mod(CrashIssue& issue, const std::string& shown, const mods::InstalledMod* off,
                          const ModResolution& resolution, const MissingModGroup& group,
                          instance::LoaderKind loader) {
  // A turned-off copy wins over the lookup result, which may still be the default not_found
  // because no lookup was made. The fix carries the record's own source, so it also works for a
  // project that isn't from Modrinth.
  if (off) {
    issue.detail = shown + " is turned off in this instance.";
    issue.fixes.push_back({"Turn on " + shown, content::InstallModFix{off->source, off->project_id, shown}});
    return;
  }
  switch (resolution.outcome) {
    // Reads resolution.project unchecked, so found must come with a project, as both found returns
    // of resolve_missing_mod do.
    case ModResolution::Outcome::found:
      issue.detail = shown + " isn't installed in this instance.";
      issue.fixes.push_back(
          {"Install " + shown, content::InstallModFix{content::ContentSource::modrinth,
                                                      resolution.project->id, resolution.project->name}});
      break;
    case ModResolution::Outcome::unreachable:
      issue.detail =
          shown +
          " isn't installed, and Tolvar couldn't reach Modrinth to find it. Check your connection, then "
          "open this again.";
      break;
    case ModResolution::Outcome::not_found:
      issue.detail = shown + " isn't installed, and Tolvar couldn't find it on Modrinth for " +
                     std::string(instance::loader_name(loader)) + ". Look for \"" + group.missing.id +
                     "\" on the mod's own page or CurseForge.";
      break;
  }
}

CrashIssue missing_mod_issue(const MissingModGroup& group, const instance::MinecraftInstance& instance,
                             const ModsContext& context, const content::ContentProvider& modrinth) {
  const mods::InstalledMod* off = turned_off_by_jar(group, instance, context);
  ModResolution resolution;
  // A match among the turned-off jars makes the Modrinth lookup needless, which also lets this
  // case work offline.
  if (!off) {
    resolution = resolve_missing_mod(group.group_key, instance.loader, modrinth);
    if (resolution.outcome == ModResolution::Outcome::found) {
      off = health::turned_off_record(context.installed, resolution.project->id);
      // The project id came from Modrinth, so the same id on a record from another source would
      // mean a different project.
      if (off && off->source != content::ContentSource::modrinth) off = nullptr;
    }
  }
  // Picks the best name at hand: the turned-off record's, then the Modrinth project's, then the
  // group key if it differs from the normalised id, and last the name or id from the finding.
  std::string shown;
  if (off && !off->name.empty()) {
    shown = off->name;
  } else if (resolution.outcome == ModResolution::Outcome::found) {
    shown = resolution.project->name;
  } else if (mods::normalize_mod_id(group.missing.id) != group.group_key) {
    shown = group.group_key;
  } else {
    shown = group.missing.name.value_or(group.missing.id);
  }
  std::vector<std::string> requirers;
  for (const auto& r : group.requirers) requirers.push_back(mod_display_name(context, r));

  CrashIssue issue;
  describe_missing_mod(issue, shown, off, resolution, group, instance.loader);
  // Turning off the requirer only helps when there is a single one; with more, the others would
  // still lack the mod. It comes after the fix that supplies the mod.
  if (group.requirers.size() == 1) {
    if (auto fix = turn_off_suggestion(context, group.requirers.front()))
      issue.fixes.push_back(std::move(*fix));
  }
  switch (requirers.size()) {
    case 0:
      issue.title = shown + " is missing";
      break;
    case 1:
      issue.title = requirers[0] + " needs " + shown;
      break;
    case 2:
      issue.title = requirers[0] + " and " + requirers[1] + " need " + shown;
      break;
    default:
      // Names the first two and counts the rest: five requirers give "A, B and 3 more need X".
      issue.title = requirers[0] + ", " + requirers[1] + " and " + std::to_string(requirers.size() - 2) +
                    " more need " + shown;
  }
  return issue;
}

}  // namespace

Json serialize_crash_analysis(const CrashAnalysis& analysis) {
  Json issues = Json::array();
  for (const auto& issue : analysis.issues) issues.push_back(serialize_crash_issue(issue));
  Json out = Json::object();
  out["crashed"] = analysis.crashed;
  out["exit_code"] = json::or_null(analysis.exit_code);
  out["issues"] = std::move(issues);
  out["summary"] = json::or_null(analysis.summary);
  out["crash_report_path"] = json::or_null(analysis.crash_report_path);
  out["has_log"] = analysis.has_log;
  return out;
}

ModResolution resolve_missing_mod(std::string_view group_key, instance::LoaderKind loader,
                                  const content::ContentProvider& modrinth) {
  // Remembers whether Modrinth gave any reply, even a refusal or an unsuitable project. It decides
  // at the end between not_found and unreachable.
  bool answered = false;
  for (const auto& candidate : mod_candidate_slugs(group_key)) {
    try {
      auto project = modrinth.get_project(candidate);
      answered = true;
      // An unsuitable project doesn't stop the lookup; the next candidate slug is tried.
      if (acceptable(project, loader)) return {ModResolution::Outcome::found, std::move(project)};
    } catch (const CommandError& e) {
      log::info("crash", "Modrinth lookup of " + candidate + " failed: " + describe_failure(e));
      if (modrinth_answered(e)) answered = true;
    }
  }
  content::SearchQuery query;
  query.query = std::string(group_key);
  query.loader = std::string(instance::loader_name(loader));
  query.project_type = content::ProjectType::mod;
  query.sort = content::SearchSort::relevance;
  query.limit = 5;
  query.source = content::ContentSource::modrinth;
  try {
    const auto result = modrinth.search_projects(query);
    // A search returns loosely related projects, so a hit counts only if its slug or name equals
    // the key once separators and case are removed. The slug "fabric-api" and the name "Fabric
    // API" both become "fabricapi".
    const std::string key = compact(mods::normalize_mod_id(group_key), "-");
    for (const auto& hit : result.hits) {
      if (!acceptable(hit, loader)) continue;
      if (compact(hit.slug, "-_") == key || compact(hit.name, " -_") == key)
        return {ModResolution::Outcome::found, hit};
    }
    // The search itself got through, so this is not_found even if every slug lookup before it
    // failed to connect.
    return {ModResolution::Outcome::not_found, std::nullopt};
  } catch (const CommandError& e) {
    log::info("crash", "Modrinth search for " + std::string(group_key) + " failed: " + describe_failure(e));
    // Only when no slug lookup and not even the search got an answer is the user told to check the
    // connection.
    const bool unreachable = !answered && !modrinth_answered(e);
    return {unreachable ? ModResolution::Outcome::unreachable : ModResolution::Outcome::not_found,
            std::nullopt};
  }
}

std::optional<std::string> crash_summary(std::string_view report) {
  std::optional<std::string> description;
  // Walks the report line by line, accepting both line endings. "Description: Ticking entity", a
  // blank line and "java.lang.NullPointerException" give "Ticking entity", a line break and the
  // exception. If nothing but blank lines follows, the description is returned alone.
  std::size_t pos = 0;
  while (pos < report.size()) {
    std::size_t end = report.find('\n', pos);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = end + 1;
    if (!description) {
      if (line.starts_with("Description:")) description = std::string(utf8::trim(line.substr(12)));
    } else if (const auto trimmed = utf8::trim(line); !trimmed.empty()) {
      return *description + "\n" + std::string(trimmed);
    }
  }
  return description;
}

CrashAnalysis analyze_crash_log(const instance::MinecraftInstance& instance,
                                const launch::RunningGames& games, const content::ContentProvider& modrinth,
                                std::uint64_t total_memory_bytes) {
  const auto last_exit = games.get_last_exit(instance.id);
  CrashFiles files = find_crash_files(instance, games, last_exit);
  std::vector<CrashFinding> findings;
  {
    // One text lets a single matching pass cover all three sources. The line breaks keep the end
    // of one source from running into the start of the next.
    std::string joined = files.log;
    if (files.crash_report) joined += "\n" + files.crash_report->text;
    if (files.jvm_error_log) joined += "\n" + *files.jvm_error_log;
    findings = match_crash_patterns(joined);
  }
  const ModsContext context{mods::scan_mod_jar_ids(instance), mods::load_installed_mods(instance)};

  CrashAnalysis analysis;
  // Without a recorded exit the run doesn't count as crashed and the exit code stays empty, but
  // the logs are still analysed.
  analysis.crashed = last_exit && last_exit->crashed;
  if (last_exit) analysis.exit_code = last_exit->code;
  // Missing mods come first in the list. The loop after this one skips them, because
  // describe_crash_finding returns nothing for MissingDependency.
  for (const auto& group : group_missing_mods(findings))
    analysis.issues.push_back(missing_mod_issue(group, instance, context, modrinth));
  for (const auto& finding : findings) {
    if (auto issue = describe_crash_finding(finding, instance, context, total_memory_bytes))
      analysis.issues.push_back(std::move(*issue));
  }
  // The general message appears only after a recorded crash; a normal exit without findings leaves
  // the list empty.
  if (analysis.issues.empty() && analysis.crashed) {
    analysis.issues.push_back(
        {"Minecraft crashed",
         "Tolvar couldn't pin down the cause from the log. Share the log in the Tolvar Discord "
         "and someone can take a look.",
         {}});
  }
  if (files.crash_report) {
    analysis.summary = crash_summary(files.crash_report->text);
    analysis.crash_report_path = utf8::lossy(files.crash_report->path.string());
  }
  // Looks at the log alone, so a crash report without a log gives false, as does a log of nothing
  // but whitespace.
  analysis.has_log = !utf8::trim(files.log).empty();
  return analysis;
}

Json analyze_crash(CrashContext& ctx, std::string_view instance_id) {
  const auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  // The instance store, the running games and the provider are dereferenced here, so all three
  // pointers must be set before the command runs.
  return serialize_crash_analysis(
      analyze_crash_log(instance, *ctx.running_games, *ctx.modrinth, physical_memory_bytes()));
}

std::uint64_t physical_memory_bytes() {
  // A failed read must not stop the analysis. With 0 the cap in suggested_memory_mb is 0 too, so
  // no larger memory amount is offered.
  try {
    return instance::parse_meminfo_total(fs::read_file("/proc/meminfo"));
  } catch (const std::exception& e) {
    log::warn("crash", "physical memory unknown: " + describe_failure(e));
    return 0;
  }
}

}  // namespace tolvar::crash
