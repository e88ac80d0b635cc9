/*
 * Lists older releases from the update feed and prepares a return to one of them. The list request
 * downloads releases.json, keeps the entries below the running version and asks the server in
 * parallel whether each has its own record. Preparing a rollback fetches the record of one
 * version, accepts only that exact version, stores the running version as skipped and then leaves
 * the result as the pending update in the shared state. Feed and updater failures are converted to
 * command errors on the way out.
 */
#include "services/updater/releases.hpp"

#include <future>

#include "util/log.hpp"

namespace tolvar::updater {

namespace {

HttpClient release_client() {
  return HttpClient(
      HttpProfile{.user_agent = kUpdaterUserAgent,
                  .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReleaseListTimeout)});
}

ReleaseNote read_release_note(const Json& value) {
  json::expect_object(value);
  ReleaseNote note;
  note.version = json::as_string(json::require(value, "version"));
  // Missing notes are empty; null notes are refused.
  if (const auto notes = value.find("notes"); notes != value.end()) note.notes = json::as_string(*notes);
  // A missing date and a null date both leave pub_date empty.
  if (const Json* date = json::optional_field(value, "pub_date"); date && !date->is_null()) {
    note.pub_date = json::as_string(*date);
  }
  return note;
}

// Asks for headers only, as the status is all that matters. A failed request answers false instead
// of throwing, so one bad address cannot fail the whole list.
bool check_installable(const HttpClient& client, const std::string& address) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = address;
  // Lets a status such as 404 come back as a response and be judged by the range test below.
  request.error_for_status = false;
  try {
    const HttpResponse response = client.send(request);
    return response.status >= 200 && response.status <= 299;
  } catch (const HttpError& e) {
    log::debug("updater", "release record check failed: " + describe_failure(e));
    return false;
  }
}

// The argument as a quoted literal: backslash before quote and backslash, control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Strict as a whole: one malformed entry throws JsonError and no list is returned.
std::vector<ReleaseNote> read_release_list(const std::string& body) {
  const Json list = json::parse_strict(body);
  json::expect_array(list);
  std::vector<ReleaseNote> notes;
  notes.reserve(list.size());
  for (const auto& item : list) notes.push_back(read_release_note(item));
  return notes;
}

std::vector<ReleaseNote> fetch_release_notes(const UpdaterSetup& setup) {
  const HttpClient client = release_client();
  HttpResponse response;
  try {
    response = client.get(setup.feed_base + "/releases.json");
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  try {
    return read_release_list(response.body);
  } catch (const JsonError& e) {
    // A body that does not parse is reported through the same conversion as a failed request, so
    // callers handle one form of error.
    throw error_from_http(
        HttpError(HttpErrorKind::other, std::string("error decoding response body: ") + e.what()));
  }
}

Json release_notes_to_json(const std::vector<ReleaseNote>& notes) {
  Json out = Json::array();
  for (const auto& n : notes) {
    out.push_back(Json{{"version", n.version}, {"notes", n.notes}, {"pub_date", json::or_null(n.pub_date)}});
  }
  return out;
}

// True only when both texts parse and the candidate ranks lower: running 1.4.0 accepts 1.3.9 but
// not 1.4.0 or 1.5.0. Unparsable versions are left out, not reported.
bool is_older_version(const std::string& running, const std::string& candidate) {
  const auto r = parse_semver(running);
  const auto c = parse_semver(candidate);
  return r && c && compare_precedence(*c, *r) < 0;
}

Json updater_rollback_targets(UpdaterContext ctx) {
  const UpdaterSetup& setup = ctx.state.setup();
  const HttpClient client = release_client();
  std::vector<ReleaseNote> older;
  for (auto& note : fetch_release_notes(setup)) {
    if (is_older_version(setup.current_version, note.version)) older.push_back(std::move(note));
  }
  // Every check starts at once; the answers go back in list order.
  std::vector<std::future<bool>> checks;
  checks.reserve(older.size());
  for (const auto& note : older) {
    const std::string address = setup.feed_base + "/versions/" + note.version + ".json";
    // The client is shared by reference and outlives the tasks: `checks` is declared later, so its
    // futures are destroyed first, and a future from std::async waits for its task. The address is
    // copied because it ends with the loop pass.
    checks.push_back(
        std::async(std::launch::async, [&client, address] { return check_installable(client, address); }));
  }
  Json out = Json::array();
  // checks[i] belongs to older[i], as both were filled in the same order. get() waits for that
  // answer, so the total wait is about the slowest check, not the sum.
  for (std::size_t i = 0; i < older.size(); ++i) {
    out.push_back(Json{{"version", older[i].version},
                       {"notes", older[i].notes},
                       {"pub_date", json::or_null(older[i].pub_date)},
                       {"installable", checks[i].get()}});
  }
  return out;
}

Json updater_prepare_rollback(UpdaterContext ctx, const std::string& version) {
  // Must come before the text is put into the record's address, so only something that parses as a
  // version gets there.
  if (!parse_semver(version)) {
    throw make_command_error(ErrorKind::invalid_input, "That isn't a valid version.",
                             "rollback to " + quoted(version));
  }
  const UpdaterSetup& setup = ctx.state.setup();
  auto updater = make_updater(setup, setup.feed_base + "/versions/" + version + ".json");
  // Replaces the choice by rank with an exact text match, which lets an older release through and
  // refuses a record that names another version.
  updater.set_version_rule([&version](const SemVer&, const self_update::ReleaseRecord& record) {
    return record.version.text() == version;
  });
  std::optional<self_update::UpdateRecord> record;
  try {
    record = updater.check();
  } catch (const self_update::UpdaterError& e) {
    throw map_updater_error(e);
  }
  if (!record) {
    throw make_command_error(ErrorKind::not_found, "Version " + version + " can't be installed from here.",
                             "versions/" + version + ".json did not offer " + version);
  }

  // Copied now because the record is moved into the pending update below.
  const std::string running = record->current_version;
  try {
    // Saved before the pending update is set, so a settings failure throws with the shared state
    // unchanged.
    settings::update_settings(ctx.settings,
                              [&](settings::LauncherSettings& s) { s.updates.skipped_version = running; });
  } catch (const std::exception& e) {
    throw make_command_error(ErrorKind::file, "Couldn't save settings.", e.what());
  }

  // Held to the end of the function, so the status returned is built from the update just stored.
  auto lock = std::unique_lock<std::timed_mutex>(ctx.state.mutex);
  ctx.flags.update_ready_flag.exchange(false);
  ctx.state.pending = PendingUpdate{std::move(*record), nullptr, true, settings::UpdateChannel::stable};
  return update_status_to_json(make_update_status(*ctx.state.pending));
}

}  // namespace tolvar::updater
