/*
 * Carries out one fix and answers with a sentence saying what was done. apply_crash_fix turns away
 * a busy instance, reads its record and passes the action to the helper for its kind. The memory
 * and Java helpers change one field of the stored record, the mod helpers work on the installed
 * content or directly on the mods folder, and the repair helper leaves the work to the health
 * service and judges its report. A helper that cannot finish throws, so a returned sentence means
 * the step went through.
 */
#include "services/crash/crash_fix.hpp"

#include <algorithm>
#include <filesystem>

#include "services/crash/crash_context.hpp"
#include "services/crash/crash_explanations.hpp"
#include "services/health/health_rows.hpp"
#include "services/health/repair.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_provision.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/mods/content_install.hpp"
#include "services/mods/content_toggle.hpp"
#include "services/mods/installed_content.hpp"
#include "util/log.hpp"

namespace tolvar::crash {
namespace {

namespace stdfs = std::filesystem;

// A request for 100 MB is stored as 512, and the sentence names the stored value, not the
// requested one. Only the memory field of the stored record is written.
std::string set_memory(CrashContext& ctx, const instance::MinecraftInstance& instance, std::uint32_t mb) {
  const std::uint32_t value = std::clamp(mb, kFixMemoryMin, kFixMemoryMax);
  instance::update_stored_instance(*ctx.instance_store, instance.id,
                                   [&](instance::MinecraftInstance& stored) { stored.memory_mb = value; });
  return "Memory set to " + std::to_string(value) + " MB.";
}

std::string use_java(CrashContext& ctx, const instance::MinecraftInstance& instance, std::uint32_t major) {
  // The runtime is obtained before the record is touched: when this throws, the instance keeps the
  // Java path it had.
  const std::string java = java::provision_java_runtime(ctx.java, major);
  // The download takes minutes: only the Java field changes, on the record as stored now.
  instance::update_stored_instance(*ctx.instance_store, instance.id,
                                   [&](instance::MinecraftInstance& stored) { stored.java_path = java; });
  return "This instance now uses Java " + std::to_string(major) + ".";
}

// The repair does what it can; the errors the checks still find afterwards are answered as its failure. A
// Java that does not start is the Java fix's business, not the game files'.
std::string repair(CrashContext& ctx, const instance::MinecraftInstance& instance) {
  const auto report = health::fix_instance(ctx.health, instance.id);
  std::string left;
  std::string codes;
  for (const auto& issue : report.issues) {
    // Only issues of severity "error" make the repair a failure; anything milder is dropped here
    // and the answer can still be that the files are repaired.
    if (issue.severity != "error" || issue.code == "invalid_java") continue;
    left += " " + issue.message;
    codes += (codes.empty() ? "" : ", ") + issue.code;
  }
  if (codes.empty()) return "Game files repaired.";
  log::info("crash", "repair of " + instance.id + " left: " + codes);
  // The user reads the messages of the remaining issues one after another, while the technical
  // text and the log carry their codes, separated by commas.
  throw CommandError(ErrorKind::other, "Some game files couldn't be repaired." + left,
                     "repair left: " + codes);
}

std::string install_mod(CrashContext& ctx, const instance::MinecraftInstance& instance,
                        const content::InstallModFix& fix) {
  // Installed but turned off: the game missed it because it was off, so it is turned back on.
  const auto installed = mods::load_installed_mods(instance);
  // The source must match as well as the project id; a record from another source does not count
  // as this mod, and the normal install below runs instead.
  if (const auto* record = health::turned_off_record(installed, fix.project_id);
      record && record->source == fix.source) {
    // Held until the function returns, so the lock covers the whole toggle.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
    mods::set_content_enabled(instance, record->id, true);
    return "Turned on " + (record->name.empty() ? fix.name : record->name) + ".";
  }
  mods::InstallModRequest request;
  request.instance_id = instance.id;
  request.project_id = fix.project_id;
  request.project_type = content::ProjectType::mod;
  request.source = fix.source;
  mods::InstallResult result;
  try {
    result = mods::install_content(ctx.content, request, true);
  } catch (const CommandError& e) {
    // Other conflicts share this error kind, so the wording is compared too. The text has to stay
    // equal to the one the install throws, or the user gets that bare message instead of the one
    // naming the mod. Every other error passes on unchanged.
    if (e.kind != ErrorKind::conflict || e.message != "Already installed.") throw;
    CommandError newest(ErrorKind::conflict,
                        fix.name + " is already on its newest version for this Minecraft version.",
                        e.technical);
    throw newest;
  }
  // Dependencies that came along are named in the answer, so the user learns about jars that were
  // not asked for: "Installed A (plus B, C).".
  if (result.installed_dependencies.empty()) return "Installed " + result.installed.name + ".";
  std::string names;
  for (const auto& dependency : result.installed_dependencies) {
    if (!names.empty()) names += ", ";
    names += dependency.name;
  }
  return "Installed " + result.installed.name + " (plus " + names + ").";
}

std::string disable_mod(CrashContext& ctx, const instance::MinecraftInstance& instance,
                        const content::DisableModFix& fix) {
  // A deleted instance's folder is not made again by the move below.
  const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
  const auto installed = mods::load_installed_mods(instance);
  // A jar with a record is turned off through that record. Only a jar without one, such as a file
  // the user dropped in by hand, is moved directly below.
  if (const auto* record = installed_record_of(installed, fix.file_name)) {
    mods::set_content_enabled(instance, record->id, false);
    return "Turned off " + fix.name + ". You can turn it back on in the Mods tab.";
  }
  const stdfs::path game_dir(instance.game_dir);
  const auto source = mods::join_content_file(game_dir / "mods", fix.file_name);
  const stdfs::path disabled =
      mods::disabled_content_folder(game_dir, content::ProjectType::mod, std::nullopt);
  const auto target = mods::join_content_file(disabled, fix.file_name);
  // Both names are checked before anything on disk changes, so a refused file name leaves no new
  // folder behind.
  if (!source || !target) throw mods::invalid_file_name_error();
  std::error_code ec;
  // symlink_status does not follow links, so a link in the mods folder is answered like a missing
  // file and is not moved.
  if (!stdfs::is_regular_file(stdfs::symlink_status(*source, ec)))
    throw CommandError(ErrorKind::not_found, fix.file_name + " isn't in the mods folder anymore.",
                       "disable: file missing");
  // A folder that already exists is no error here, so turning off a second jar takes the same path
  // as the first.
  stdfs::create_directories(disabled, ec);
  if (ec) throw error_from_io(ec, disabled.string());
  stdfs::rename(*source, *target, ec);
  if (ec) throw error_from_io(ec, source->string());
  return "Turned off " + fix.name + " (moved to mods/.disabled).";
}

}  // namespace

std::string apply_crash_fix(CrashContext& ctx, std::string_view instance_id,
                            const content::FixAction& action) {
  // Checked before the record is read and before any helper runs, so a refusal leaves the instance
  // as it was.
  if (ctx.running_games->is_busy(std::string(instance_id)))
    throw CommandError(ErrorKind::conflict, "Close the game first.", "apply_crash_fix: instance is running");
  const auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  return std::visit(
      [&](const auto& fix) -> std::string {
        using T = std::decay_t<decltype(fix)>;
        if constexpr (std::is_same_v<T, content::SetMemoryFix>) {
          return set_memory(ctx, instance, fix.mb);
        } else if constexpr (std::is_same_v<T, content::InstallModFix>) {
          return install_mod(ctx, instance, fix);
        } else if constexpr (std::is_same_v<T, content::DisableModFix>) {
          return disable_mod(ctx, instance, fix);
        } else if constexpr (std::is_same_v<T, content::UseJavaFix>) {
          return use_java(ctx, instance, fix.major);
        } else if constexpr (std::is_same_v<T, content::RepairFix>) {
          return repair(ctx, instance);
        } else {
          // Each kind without a branch above ends up here, so a new kind of action is refused at
          // run time, not at compile time, until it gets its own branch.
          throw CommandError(ErrorKind::unsupported, "Open links from the launcher window.",
                             "OpenUrl is handled by the UI");
        }
      },
      action);
}

}  // namespace tolvar::crash
