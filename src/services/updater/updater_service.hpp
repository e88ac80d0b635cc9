// The self-update commands' work: the update check, the pending status and its discard, the download with
// progress events, the install (replace the executable, then restart into it) and the exit-time install.
// Safe from any pool thread; the updater-state lock is never held across a network request or a settings
// read or write.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/event_sink.hpp"
#include "base/process_flags.hpp"
#include "services/settings/settings_store.hpp"
#include "services/updater/updater_state.hpp"

namespace tolvar::updater {

struct UpdaterContext {
  UpdaterState& state;
  ProcessFlags& flags;
  const settings::SettingsStore& settings;
  EventSink& events;
};

inline constexpr const char* kProgressEvent = "updater://progress";
inline constexpr std::chrono::milliseconds kProgressInterval{150};
inline constexpr std::chrono::seconds kExitLockDeadline{180};

// The status of the pending update after the check, or null.
Json updater_check(UpdaterContext ctx, bool manual);
Json updater_pending(UpdaterContext ctx);
Json updater_discard(UpdaterContext ctx);
Json updater_download(UpdaterContext ctx);

struct DownloadedUpdate {
  self_update::UpdateRecord record;
  std::shared_ptr<const self_update::PackageFile> package;
};
// A copy of the pending record and a reference to its package, when one is downloaded. Waits at most
// `deadline` for the lock (nullopt on time-out).
std::optional<DownloadedUpdate> take_downloaded_update(
    UpdaterState& state, std::chrono::milliseconds deadline = std::chrono::hours(1));

// Replaces the executable with the downloaded package and restarts into it; answers only with a failure
// (thrown). When the restart fails the previous executable is put back.
[[noreturn]] void install_update(UpdaterContext ctx);

// The exit-time install: the package (waiting at most `lock_deadline` for the lock) replaces the executable.
// Every failure is logged; a failed install is also noted in the setup's failed-install record, for the next
// start to show. The caller then ends the program with code 0.
void update_on_exit(UpdaterState& state, std::chrono::milliseconds lock_deadline = kExitLockDeadline);

// The failed install on exit noted by an earlier run, {version, message}, or null; the note is removed, so
// it is answered once.
Json updater_take_failed_install(const UpdaterState& state);

}  // namespace tolvar::updater
