/*
 * Runs the update commands around one shared pending slot: a check fills it, a download attaches a
 * package to it, and an install, at once or on exit, works from a copy taken out of it. The slow
 * work happens with the lock released, so a result that comes back is compared with the slot again
 * before it is stored or dropped. update_ready_flag follows the package: it goes up when one is
 * attached and down when the slot is replaced or emptied. The downloading flag stands apart from
 * the lock and admits one download at a time.
 */
#include "services/updater/updater_service.hpp"

#include "platform/self_install.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::updater {

namespace {

using Clock = std::chrono::steady_clock;

std::unique_lock<std::timed_mutex> lock_state(UpdaterState& state) {
  return std::unique_lock<std::timed_mutex>(state.mutex);
}

// The updated pending slot after a check (step 6), under the lock.
Json settle_check(UpdaterContext& ctx, std::optional<self_update::UpdateRecord> chosen,
                  settings::UpdateChannel channel) {
  auto lock = lock_state(ctx.state);
  auto& pending = ctx.state.pending;
  if (chosen) {
    // A repeated check that finds the same version keeps the slot as it is, so a package already
    // downloaded for it is not lost. A rollback to that version does not count as the same and is
    // replaced.
    if (pending && !pending->rollback && pending->record.version == chosen->version) {
      return update_status_to_json(make_update_status(*pending));
    }
    // The new slot starts without a package, so the ready flag of the old one must not stay up.
    ctx.flags.update_ready_flag.exchange(false);
    pending = PendingUpdate{std::move(*chosen), nullptr, false, channel};
    return update_status_to_json(make_update_status(*pending));
  }
  // A check that finds nothing leaves a prepared rollback in place but still answers null. An
  // ordinary pending update is dropped, for example when its version has been skipped since.
  if (pending && pending->rollback) return nullptr;
  pending.reset();
  ctx.flags.update_ready_flag.exchange(false);
  return nullptr;
}

// Clears the downloading flag when the download that set it ends.
struct DownloadingGuard {
  // The destructor runs on every way out of updater_download, thrown errors included. A flag left
  // set would refuse all later downloads with a conflict.
  std::atomic<bool>& flag;
  ~DownloadingGuard() { flag.store(false); }
};

// Called from the catch block of update_on_exit, so a failed write is only logged; throwing from
// here would break the exit path.
void note_failed_install(const UpdaterSetup& setup, const std::string& version, const std::string& message) {
  if (setup.failed_install_record.empty()) return;
  try {
    fs::write_atomic(setup.failed_install_record,
                     json::dump_compact(Json{{"version", version}, {"message", message}}));
  } catch (const std::exception& e) {
    log::warn("updater", "the failed install was not noted for the next start: " + describe_failure(e));
  }
}

}  // namespace

Json updater_check(UpdaterContext ctx, bool manual) {
  const auto prefs = settings::read_settings(ctx.settings).updates;
  // A manual check passes no skipped version, so a version the user skipped earlier can be offered
  // again.
  const std::optional<std::string> skipped = manual ? std::nullopt : prefs.skipped_version;
  const UpdaterSetup& setup = ctx.state.setup();

  std::optional<self_update::UpdateRecord> stable;
  std::optional<CommandError> stable_error;
  try {
    stable = check_feed(skipped, setup, stable_feed_address(setup));
  } catch (const CommandError& e) {
    // Kept rather than thrown, because the beta feed may still have an update to offer.
    stable_error = e;
  }
  std::optional<self_update::UpdateRecord> beta;
  if (prefs.channel == settings::UpdateChannel::beta) {
    try {
      beta = check_feed(skipped, setup, beta_feed_address(setup));
    } catch (const CommandError& e) {
      // A failing beta feed never fails the check; the stable answer stands alone.
      log::debug("updater", "beta feed check dropped: " + describe_failure(e));
    }
  }

  // Without a beta update the stable failure is the answer, even if the beta feed replied that
  // there is nothing new. The throw comes before settle_check, so the pending slot stays
  // untouched.
  if (stable_error && !beta) throw *stable_error;
  if (stable_error)
    log::debug("updater", "stable feed failed, beta offers an update: " + describe_failure(*stable_error));
  if (beta && stable) {
    const auto b = parse_semver(beta->version);
    const auto s = parse_semver(stable->version);
    // Beta wins only when both versions parse and it orders strictly higher. Beta 1.5.0-beta.1
    // beats stable 1.4.0, but 1.4.0-beta.1 loses to 1.4.0, since a pre-release orders below its
    // release.
    if (!(b && s && compare_precedence(*b, *s) > 0)) beta.reset();
  }
  if (beta) return settle_check(ctx, std::move(beta), settings::UpdateChannel::beta);
  return settle_check(ctx, std::move(stable), settings::UpdateChannel::stable);
}

Json updater_pending(UpdaterContext ctx) {
  auto lock = lock_state(ctx.state);
  if (!ctx.state.pending) return nullptr;
  return update_status_to_json(make_update_status(*ctx.state.pending));
}

Json updater_discard(UpdaterContext ctx) {
  {
    auto lock = lock_state(ctx.state);
    // This lets go of the slot's own reference only; an install that has already taken the package
    // keeps its file until it is done.
    ctx.state.pending.reset();
  }
  ctx.flags.update_ready_flag.exchange(false);
  return nullptr;
}

Json updater_download(UpdaterContext ctx) {
  // The exchange tests and sets in one step, so of two callers arriving together just one sees
  // false and goes on.
  if (ctx.state.downloading.exchange(true)) {
    throw make_command_error(ErrorKind::conflict, "The update is already downloading.",
                             "concurrent updater download");
  }
  // Built only after the exchange succeeded: a refused second call has already thrown and leaves
  // the flag of the running download alone.
  DownloadingGuard guard{ctx.state.downloading};

  self_update::UpdateRecord record;
  {
    auto lock = lock_state(ctx.state);
    if (!ctx.state.pending) {
      throw make_command_error(ErrorKind::conflict, "There's no update to download.",
                               "download without pending");
    }
    // A second request for a finished download answers from the slot and fetches nothing.
    if (ctx.state.pending->package) return update_status_to_json(make_update_status(*ctx.state.pending));
    // A copy, so the transfer can run without the lock while a check or a discard changes the
    // slot.
    record = ctx.state.pending->record;
  }

  const std::string version = record.version;
  std::uint64_t received = 0;
  // Set back by one interval, so the first chunk is reported at once.
  Clock::time_point last_event = Clock::now() - kProgressInterval;
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    received += length;
    const auto now = Clock::now();
    const auto since = now > last_event ? now - last_event : Clock::duration::zero();
    // Chunks at 0, 60 and 160 ms give events at 0 and 160. The chunk that completes a known total
    // is reported whatever the interval, so the progress ends at the full size; without a total
    // the last chunks may go unreported.
    if (since < kProgressInterval && !(total && received == *total)) return;
    last_event = now;
    // A listener that fails must not abort the transfer, so the event is dropped.
    try {
      ctx.events.emit(kProgressEvent,
                      Json{{"version", version}, {"downloaded", received}, {"total", json::or_null(total)}});
    } catch (const std::exception& e) {
      log::debug("updater", "progress event dropped: " + describe_failure(e));
    }
  };

  std::shared_ptr<const self_update::PackageFile> package;
  try {
    package = make_updater(ctx.state.setup(), record.download_url)
                  .download(record, ctx.state.setup().package_folder, on_chunk);
  } catch (const self_update::UpdaterError& e) {
    throw map_updater_error(e);
  }

  auto lock = lock_state(ctx.state);
  auto& pending = ctx.state.pending;
  // The slot may have been emptied or given another version during the transfer. The fresh package
  // is then released with the local pointer instead of being attached to the wrong record.
  if (!pending || pending->record.version != version) {
    CommandError replaced = make_command_error(ErrorKind::conflict, "A newer update replaced this one.",
                                               "pending changed during download");
    replaced.retryable = true;
    throw replaced;
  }
  pending->package = std::move(package);
  // Raised under the same lock that attaches the package, so a check cannot replace the slot
  // between the two steps.
  ctx.flags.update_ready_flag.store(true);
  return update_status_to_json(make_update_status(*pending));
}

std::optional<DownloadedUpdate> take_downloaded_update(UpdaterState& state,
                                                       std::chrono::milliseconds deadline) {
  std::unique_lock<std::timed_mutex> lock(state.mutex, std::defer_lock);
  if (!lock.try_lock_for(deadline)) return std::nullopt;
  if (!state.pending || !state.pending->package) return std::nullopt;
  // The shared pointer keeps the package file alive after the lock is released, even if the slot
  // is discarded meanwhile.
  return DownloadedUpdate{state.pending->record, state.pending->package};
}

void install_update(UpdaterContext ctx) {
  auto update = take_downloaded_update(ctx.state);
  if (!update) {
    throw make_command_error(ErrorKind::conflict, "The update isn't downloaded yet.",
                             "install without bytes");
  }
  const UpdaterSetup& setup = ctx.state.setup();
  try {
    self_update::install_executable(setup.executable, *update->package);
  } catch (const self_update::UpdaterError& e) {
    // Only a signature failure drops the package. After other failures it stays in the slot, so
    // the install can be tried again without a new download.
    if (e.kind == self_update::UpdaterErrorKind::signature) {
      // The file changed since its download: it is dropped, a new download fetches it again.
      auto lock = lock_state(ctx.state);
      // Compared by pointer, so a package that another download attached in the meantime is kept.
      if (ctx.state.pending && ctx.state.pending->package == update->package) {
        ctx.state.pending->package.reset();
        ctx.flags.update_ready_flag.store(false);
      }
    }
    throw map_updater_error(e);
  }
  log::info("updater", "installed " + update->record.version + "; restarting");
  // Control comes back from here only when the new program could not be started, so everything
  // below is the failure path.
  const std::string failure = self_update::restart_into(setup.executable, setup.restart_args);
  log::warn("updater", "the update could not be started: " + failure);
  try {
    self_update::restore_previous(setup.executable);
  } catch (const self_update::UpdaterError& e) {
    // Logged and not thrown, so the caller still learns of the failed start, which came first.
    log::error("updater", "the previous executable could not be put back: " + std::string(e.what()));
  }
  throw make_command_error(ErrorKind::other, "Something went wrong while updating.",
                           "the update could not be started: " + failure);
}

void update_on_exit(UpdaterState& state, std::chrono::milliseconds lock_deadline) {
  auto update = take_downloaded_update(state, lock_deadline);
  if (!update) {
    log::info("updater", "no downloaded update to install on exit");
    return;
  }
  try {
    self_update::install_executable(state.setup().executable, *update->package);
    log::info("updater", "installed " + update->record.version + " on exit");
  } catch (const std::exception& e) {
    log::warn("updater", "install on exit failed: " + describe_failure(e));
    std::string message = "Something went wrong while updating.";
    // The note carries the same wording a command would have answered with; other exceptions keep
    // the general sentence, and their details go to the log alone.
    if (const auto* updater_error = dynamic_cast<const self_update::UpdaterError*>(&e)) {
      message = map_updater_error(*updater_error).message;
    } else if (const auto* command_error = dynamic_cast<const CommandError*>(&e)) {
      message = command_error->message;
    }
    note_failed_install(state.setup(), update->record.version, message);
  }
}

Json updater_take_failed_install(const UpdaterState& state) {
  const auto& file = state.setup().failed_install_record;
  if (file.empty()) return nullptr;
  std::error_code ec;
  // An error while looking counts as no note.
  if (!std::filesystem::exists(file, ec)) return nullptr;
  Json answer = nullptr;
  try {
    const Json note = json::parse_strict(fs::read_file(file));
    // Both fields must be strings, and only these two are copied into the answer.
    if (note.is_object() && note.contains("version") && note["version"].is_string() &&
        note.contains("message") && note["message"].is_string())
      answer = Json{{"version", note["version"]}, {"message", note["message"]}};
    else
      log::warn("updater", "the failed-install note has another shape; dropped");
  } catch (const std::exception& e) {
    log::warn("updater", "the failed-install note was not read: " + describe_failure(e));
  }
  // Removed even when it was unreadable or misshapen, so a bad note does not come up at every
  // start. A file that is already gone sets no error and gives no warning.
  if (!std::filesystem::remove(file, ec) && ec)
    log::warn("updater", "the failed-install note was not removed: " + ec.message());
  return answer;
}

}  // namespace tolvar::updater
