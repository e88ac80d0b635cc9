/*
 * Turns one recognised crash finding into a title, a plain explanation and the fixes that can be
 * offered for it. describe_crash_finding picks the wording by the finding's type and looks mods up
 * in the ModsContext: first the jar by mod id, then the installed record by the jar's file name. A
 * lookup that fails gives an empty fix, and build_crash_issue drops it, so an issue may end up
 * with advice only. The memory texts compare the instance's amount with limits worked out from the
 * PC's memory. Nothing is kept between calls.
 */
#include "services/crash/crash_explanations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "services/instance/instance_service.hpp"

namespace tolvar::crash {
namespace {

using content::FixSuggestion;
using Fix = std::optional<FixSuggestion>;

// Puts the separator only between parts, so one part comes back unchanged and an empty list gives
// an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Rounds the needed version up to the next one on offer: 16 gives 17, 18 gives 21 and 22 gives 25.
// The result is never below the need, and from 26 on the need itself is used.
std::uint32_t java_offer(std::uint32_t major) {
  if (major < 9) return 8;
  if (major < 12) return 11;
  if (major < 18) return 17;
  if (major < 22) return 21;
  if (major < 26) return 25;
  return major;
}

// An instance without an amount of its own counts as having the default for this PC.
std::uint32_t current_memory(const instance::MinecraftInstance& instance, std::uint64_t total_bytes) {
  return instance.memory_mb ? *instance.memory_mb : instance::default_memory_mb_for(total_bytes);
}

// Offers more memory only if the PC has room for it. An instance with 4096 MB on a 16 GB PC is
// offered 6 GB; one with 6144 MB on an 8 GB PC is already at the cap and gets advice without a
// fix.
CrashIssue out_of_memory(const instance::MinecraftInstance& instance, std::uint64_t total_bytes) {
  const std::uint32_t current = current_memory(instance, total_bytes);
  const std::uint64_t suggested = suggested_memory_mb(current, total_bytes);
  if (suggested > current) {
    // Clamps before the cast, so a huge amount ends at the 32-bit maximum instead of wrapping
    // round to a small one.
    const auto mb = static_cast<std::uint32_t>(std::min<std::uint64_t>(suggested, UINT32_MAX));
    return build_crash_issue("Minecraft ran out of memory",
                             "It was given " + format_memory_gb(current) +
                                 " of RAM, which wasn't enough for this game and its mods.",
                             {FixSuggestion{"Give it " + format_memory_gb(mb), content::SetMemoryFix{mb}}});
  }
  return build_crash_issue("Minecraft ran out of memory",
                           "It already has " + format_memory_gb(current) + " of your PC's " +
                               format_memory_gb(total_bytes / 1048576) +
                               ". Remove some heavy mods or shaders, or close other programs while playing.",
                           {});
}

CrashIssue reservation_failed(const instance::MinecraftInstance& instance, std::uint64_t total_bytes) {
  const std::uint32_t current = current_memory(instance, total_bytes);
  const std::uint32_t fallback = instance::default_memory_mb_for(total_bytes);
  // Strictly greater, so an instance that already runs on the default, or below it, gets no offer.
  // The same flag decides the extra words in the text, which keeps text and fix in step.
  const bool lower = current > fallback;
  Fix fix;
  if (lower)
    fix = FixSuggestion{"Lower it to " + format_memory_gb(fallback), content::SetMemoryFix{fallback}};
  return build_crash_issue(
      "Your PC couldn't give Minecraft enough memory",
      "Minecraft asked for " + format_memory_gb(current) +
          " of RAM but your system couldn't provide it. Close other programs (browsers use a "
          "lot)" +
          (lower ? " or lower the amount" : "") + ".",
      {fix});
}

// Without a known vendor there is no driver page to open, so the issue has no fix. maker ends in a
// space when set and is empty otherwise, so the sentence reads well both ways.
CrashIssue gpu_issue(const GpuDriverCrash& finding) {
  std::string maker;
  Fix fix;
  if (finding.vendor) {
    maker = *finding.vendor == GpuVendor::amd      ? "AMD "
            : *finding.vendor == GpuVendor::nvidia ? "NVIDIA "
                                                   : "Intel ";
    fix = FixSuggestion{"Get the latest driver",
                        content::OpenUrlFix{std::string(driver_page(*finding.vendor))}};
  }
  return build_crash_issue(
      "Your graphics driver crashed",
      "Updating the " + maker +
          "graphics driver usually fixes this. If you use shaders, try without them first.",
      {fix});
}

CrashIssue corrupt_issue(const CorruptFiles& finding, const ModsContext& context) {
  // Blames a single mod only when the jar scan lists the named file, since only then is there
  // something to turn off. Otherwise the general repair offer below applies.
  if (finding.jar) {
    const auto jar = std::find_if(context.jars.begin(), context.jars.end(),
                                  [&](const mods::JarModIds& j) { return j.file_name == *finding.jar; });
    if (jar != context.jars.end()) {
      const auto* record = installed_record_of(context.installed, jar->file_name);
      // The record's name is friendlier but may be missing, for example for a jar without an
      // installed record. The fix itself always targets the file name.
      const std::string name = record ? record->name : *finding.jar;
      return build_crash_issue(
          name + " is damaged",
          "The file didn't download completely. Turn it off, then install it again from the Mods tab.",
          {FixSuggestion{"Turn off " + name, content::DisableModFix{jar->file_name, name}}});
    }
  }
  return build_crash_issue(
      "Some game files are damaged",
      "A download was probably interrupted. Repairing re-downloads anything missing or broken.",
      {FixSuggestion{"Repair game files", content::RepairFix{}}});
}

}  // namespace

Json serialize_crash_issue(const CrashIssue& issue) {
  Json fixes = Json::array();
  for (const auto& fix : issue.fixes) fixes.push_back(content::serialize_fix_suggestion(fix));
  Json out = Json::object();
  out["title"] = issue.title;
  out["detail"] = issue.detail;
  out["fixes"] = std::move(fixes);
  return out;
}

// Only an enabled mod record counts, so a turned-off record with the same file name is passed
// over. The pointer refers into the given vector and is valid only as long as that vector is
// unchanged.
const mods::InstalledMod* installed_record_of(const std::vector<mods::InstalledMod>& installed,
                                              std::string_view file_name) {
  for (const auto& mod : installed) {
    if (mod.enabled && mod.project_type == content::ProjectType::mod && mod.file_name == file_name)
      return &mod;
  }
  return nullptr;
}

// Prefers the name that came with the finding, then the installed record's name, and falls back to
// the bare id, so a mod can be named even if its jar isn't there.
std::string mod_display_name(const ModsContext& context, const ModRef& mod) {
  if (mod.name) return *mod.name;
  if (const auto* jar = mods::find_entry_by_mod_id(context.jars, mod.id)) {
    if (const auto* record = installed_record_of(context.installed, jar->file_name)) return record->name;
  }
  return mod.id;
}

// An update is an install fix for the same project. It needs the installed record, because the
// source and project id come from there; a jar without an enabled record gets no offer.
std::optional<FixSuggestion> update_suggestion(const ModsContext& context, std::string_view mod_id) {
  const auto* jar = mods::find_entry_by_mod_id(context.jars, mod_id);
  if (!jar) return std::nullopt;
  const auto* record = installed_record_of(context.installed, jar->file_name);
  if (!record) return std::nullopt;
  return FixSuggestion{"Update " + record->name,
                       content::InstallModFix{record->source, record->project_id, record->name}};
}

// Needs only the jar, unlike update_suggestion, so a mod without an installed record can still be
// turned off.
std::optional<FixSuggestion> turn_off_suggestion(const ModsContext& context, const ModRef& mod) {
  const auto* jar = mods::find_entry_by_mod_id(context.jars, mod.id);
  if (!jar) return std::nullopt;
  const std::string display = mod_display_name(context, mod);
  return FixSuggestion{"Turn off " + display, content::DisableModFix{jar->file_name, display}};
}

// Keeps the given order and skips empty fixes, so callers can list each suggestion that might
// apply without checking it first.
CrashIssue build_crash_issue(std::string title, std::string detail, std::vector<Fix> fixes) {
  CrashIssue issue{std::move(title), std::move(detail), {}};
  for (auto& fix : fixes) {
    if (fix) issue.fixes.push_back(std::move(*fix));
  }
  return issue;
}

// Shows whole gigabytes when the amount is within 0.05 of one, otherwise one decimal: 6144 gives
// "6 GB", 4050 (about 3.96) gives "4 GB" and 2560 gives "2.5 GB".
std::string format_memory_gb(std::uint64_t mb) {
  const float x = static_cast<float>(mb) / 1024.0f;
  const float r = std::round(x);
  char text[64];
  if (std::fabs(x - r) < 0.05f) {
    std::snprintf(text, sizeof text, "%.0f GB", static_cast<double>(r));
  } else {
    // printf rounds the exact value, an exact half to the even digit.
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(x));
  }
  return text;
}

std::uint64_t suggested_memory_mb(std::uint64_t current_mb, std::uint64_t total_memory_bytes) {
  // Adds 1 GB or half of the current amount, whichever is more. The two meet at 2048 MB: 1500
  // becomes 2524 by the first rule, 4096 becomes 6144 by the second.
  std::uint64_t want = std::max(current_mb + 1024, current_mb * 3 / 2);
  // Rounds up to a multiple of 512, so 2524 becomes 2560.
  want = (want + 511) / 512 * 512;
  // Caps the amount at three quarters of the physical memory, rounded down to a multiple of 512:
  // 16384 MB gives 12288, and 8000 MB gives 5632.
  const std::uint64_t cap = (total_memory_bytes / 1048576) * 3 / 4 / 512 * 512;
  // The cap can lie below the current amount, so the result isn't always a raise; out_of_memory
  // compares the two before it offers anything.
  return std::min(want, cap);
}

std::string_view driver_page(GpuVendor vendor) {
  switch (vendor) {
    case GpuVendor::amd:
      return "https://www.amd.com/en/support/download/drivers.html";
    case GpuVendor::nvidia:
      return "https://www.nvidia.com/en-us/drivers/";
    case GpuVendor::intel:
      return "https://www.intel.com/content/www/us/en/download-center/home.html";
  }
  // Reached only by a value that has no case above.
  return {};
}

std::optional<CrashIssue> describe_crash_finding(const CrashFinding& finding,
                                                 const instance::MinecraftInstance& instance,
                                                 const ModsContext& context,
                                                 std::uint64_t total_memory_bytes) {
  // Shortens the name lookup for the branches below, which all name mods from the same context.
  const auto name = [&](const ModRef& mod) { return mod_display_name(context, mod); };
  return std::visit(
      [&](const auto& f) -> std::optional<CrashIssue> {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, OutOfMemory>) {
          return out_of_memory(instance, total_memory_bytes);
        } else if constexpr (std::is_same_v<T, MemoryReservationFailed>) {
          return reservation_failed(instance, total_memory_bytes);
        } else if constexpr (std::is_same_v<T, NeedsJava>) {
          // The title and the fix use the offered version, while the detail keeps the real need: a
          // mod built for Java 16 is offered 17.
          const std::string offer = std::to_string(java_offer(f.major));
          return build_crash_issue(
              "This needs Java " + offer,
              "The game or one of its mods was built for Java " + std::to_string(f.major) +
                  " or newer, but an older Java ran it.",
              {FixSuggestion{"Switch to Java " + offer, content::UseJavaFix{java_offer(f.major)}}});
        } else if constexpr (std::is_same_v<T, OldForgeNeedsJava8>) {
          return build_crash_issue("This Forge version needs Java 8",
                                   "Older Forge (Minecraft 1.16 and earlier) can't start on newer Java.",
                                   {FixSuggestion{"Switch to Java 8", content::UseJavaFix{8}}});
        } else if constexpr (std::is_same_v<T, MissingDependency>) {
          // analyze_crash_log reports these itself, grouped by missing mod, so an issue from here
          // would be a duplicate.
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, DependencyVersionMismatch>) {
          // Offers to update the dependency first, then the mod that needs it, and last to turn
          // that mod off.
          const std::string a = name(f.mod);
          const std::string b = name(f.dependency);
          return build_crash_issue(
              a + " needs a different version of " + b,
              "The installed " + b + " doesn't match what " + a +
                  " expects. Updating one of them usually fixes it.",
              {update_suggestion(context, f.dependency.id), update_suggestion(context, f.mod.id),
               turn_off_suggestion(context, f.mod)});
        } else if constexpr (std::is_same_v<T, WrongMinecraftVersion>) {
          auto update = update_suggestion(context, f.mod.id);
          // Changes only the button's text; the action is still the install fix for the same
          // project.
          if (update) update->label = "Get the " + instance.minecraft_version + " version";
          return build_crash_issue(name(f.mod) + " is made for a different Minecraft version",
                                   "This instance runs Minecraft " + instance.minecraft_version +
                                       ". Get the version of the mod made for it, or turn the mod off.",
                                   {update, turn_off_suggestion(context, f.mod)});
        } else if constexpr (std::is_same_v<T, NeedsLoader>) {
          // No fix action can change the loader version, so the text explains where to do it and
          // the only button turns the mod off.
          return build_crash_issue(name(f.mod) + " needs a newer " + f.loader,
                                   "Pick a newer " + f.loader +
                                       " version with Change version on the instance, or turn this mod off.",
                                   {turn_off_suggestion(context, f.mod)});
        } else if constexpr (std::is_same_v<T, IncompatibleMods>) {
          return build_crash_issue(
              name(f.mod) + " and " + name(f.other) + " don't work together",
              "Their developers marked them as incompatible. Turn one of them off.",
              {turn_off_suggestion(context, f.mod), turn_off_suggestion(context, f.other)});
        } else if constexpr (std::is_same_v<T, ModFailed>) {
          return build_crash_issue(
              name(f.mod) + " crashed while loading",
              "It may be broken on this version or clash with another mod. Update it, or turn "
              "it off to get playing again.",
              {update_suggestion(context, f.mod.id), turn_off_suggestion(context, f.mod)});
        } else if constexpr (std::is_same_v<T, DuplicateMod>) {
          // Copies share one mod id, so the file name serves as both label and target to tell them
          // apart. Files that the jar scan doesn't list get no button.
          std::vector<Fix> fixes;
          for (const auto& file : f.files) {
            const bool present = std::any_of(context.jars.begin(), context.jars.end(),
                                             [&](const mods::JarModIds& j) { return j.file_name == file; });
            if (present)
              fixes.push_back(FixSuggestion{"Turn off " + file, content::DisableModFix{file, file}});
          }
          return build_crash_issue(f.id + " is installed more than once",
                                   "Two copies of the same mod can't load together. Turn off the older one.",
                                   std::move(fixes));
        } else if constexpr (std::is_same_v<T, SuspectedMods>) {
          // Every suspect is named in the title, but only those whose jar is found get a button.
          std::vector<std::string> names;
          std::vector<Fix> fixes;
          for (const auto& mod : f.mods) {
            names.push_back(name(mod));
            fixes.push_back(turn_off_suggestion(context, mod));
          }
          return build_crash_issue(
              "The crash points at " + join(names, ", "),
              "Minecraft's crash report suspects this. It's a strong hint, not a certainty "
              "\u2014 try turning it off first.",
              std::move(fixes));
        } else if constexpr (std::is_same_v<T, GpuDriverCrash>) {
          return gpu_issue(f);
        } else {
          // Takes the one remaining type, CorruptFiles. A new finding type needs its own branch
          // above, as corrupt_issue accepts only that one.
          return corrupt_issue(f, context);
        }
      },
      finding);
}

}  // namespace tolvar::crash
