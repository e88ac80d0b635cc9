// The release list (releases.json) and the rollback to an earlier release: the list of older releases with
// their installability, and the preparation that makes one of them the pending update. Each call builds its
// own HTTP client; safe from any pool thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/updater/updater_service.hpp"

namespace tolvar::updater {

struct ReleaseNote {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
};

// The text of releases.json: an array of {version, notes?, pub_date?}. Throws JsonError.
std::vector<ReleaseNote> read_release_list(const std::string& body);
// GET <base>/releases.json; failures through error_from_http.
std::vector<ReleaseNote> fetch_release_notes(const UpdaterSetup& setup);
Json release_notes_to_json(const std::vector<ReleaseNote>& notes);

// True when both read as versions and `candidate` orders strictly below `running`.
bool is_older_version(const std::string& running, const std::string& candidate);

// The releases older than the running one, each with whether versions/<version>.json answers HEAD with 2xx.
Json updater_rollback_targets(UpdaterContext ctx);

// Makes `version` the pending update (a rollback, channel stable, not downloaded) and stores the running
// version as the skipped version.
Json updater_prepare_rollback(UpdaterContext ctx, const std::string& version);

}  // namespace tolvar::updater
