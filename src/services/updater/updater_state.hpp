// What every self-update command shares: the UpdaterState with its pending update, the UpdateStatus answer,
// the feed check with the program's version rule, and the mapping of updater failures to CommandError.
// UpdaterState is safe from any thread: its lock is held only for short reads and swaps.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/self_update.hpp"
#include "services/settings/launcher_settings.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"

namespace tolvar::updater {

// The running version and the user agent of the release list and rollback checks.
inline constexpr const char* kRunningVersion = TOLVAR_VERSION;
inline constexpr const char* kUpdaterUserAgent = "TolvarLauncher/" TOLVAR_VERSION;
inline constexpr std::chrono::seconds kFeedTimeout{20};
inline constexpr std::chrono::seconds kReleaseListTimeout{15};

// Fixed for the run when the state is built.
struct UpdaterSetup {
  std::string feed_base;   // the update server's base address, no trailing slash
  std::string public_key;  // the minisign key line packages are verified against
  std::string current_version = kRunningVersion;
  // The executable an install replaces and the arguments it restarts with; empty: no install possible.
  std::filesystem::path executable;
  std::vector<std::string> restart_args;
  // Where a failed install on exit is noted for the next start; empty: not noted.
  std::filesystem::path failed_install_record;
  // Where a downloaded package waits for its install; empty: the system's temporary folder.
  std::filesystem::path package_folder;
};

struct PendingUpdate {
  self_update::UpdateRecord record;
  // The verified package's file, once downloaded; shared, removed when the last holder lets go.
  std::shared_ptr<const self_update::PackageFile> package;
  bool rollback = false;
  settings::UpdateChannel channel = settings::UpdateChannel::stable;
};

class UpdaterState {
 public:
  explicit UpdaterState(UpdaterSetup setup) : setup_(std::move(setup)) {}
  const UpdaterSetup& setup() const { return setup_; }

  // The updater-state lock and what it guards.
  std::timed_mutex mutex;
  std::optional<PendingUpdate> pending;
  // True while a download runs; exchanged without the lock.
  std::atomic<bool> downloading{false};

 private:
  UpdaterSetup setup_;
};

struct UpdateStatus {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  settings::UpdateChannel channel = settings::UpdateChannel::stable;
  bool rollback = false;
  bool downloaded = false;
};

UpdateStatus make_update_status(const PendingUpdate& pending);
Json update_status_to_json(const UpdateStatus& status);

// The feed addresses below the base.
std::string stable_feed_address(const UpdaterSetup& setup);
std::string beta_feed_address(const UpdaterSetup& setup);

// An updater configured for one address; throws CommandError ("Invalid update address." or mapped).
self_update::Updater make_updater(const UpdaterSetup& setup, const std::string& address);

// The version rule of update checks: strictly newer than the running version and not the skipped one.
bool accept_newer_version(const std::optional<std::string>& skipped, const SemVer& current,
                          const self_update::ReleaseRecord& record);

// Checks one feed address; nothing means no update. Throws CommandError. Touches no state.
std::optional<self_update::UpdateRecord> check_feed(const std::optional<std::string>& skipped,
                                                    const UpdaterSetup& setup, const std::string& address);

CommandError map_updater_error(const self_update::UpdaterError& error);

}  // namespace tolvar::updater
