/*
 * Turns pending updates into the answer the commands give, and wraps the updater so that its
 * failures leave as CommandError. A feed check builds an updater for one address through
 * make_updater, adds the version rule and runs it; downloads use the same builder with the
 * package's address. Nothing here locks: the functions work on their arguments, so a caller
 * passing the shared pending slot must hold its lock.
 */
#include "services/updater/updater_state.hpp"

#include <curl/curl.h>

#include "util/http_client.hpp"
#include "util/utf8.hpp"

namespace tolvar::updater {

namespace {

// WHATWG-style absolute-address check; nullopt when it parses, else the parser's message.
std::optional<std::string> address_fault(const std::string& address) {
  // The handle is freed before the result is looked at, so neither way out leaks it. With no flags
  // set, an address without a scheme is refused rather than completed by a guess.
  CURLU* url = curl_url();
  if (!url) return "out of memory";
  const CURLUcode rc = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
  curl_url_cleanup(url);
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(rc));
}

}  // namespace

UpdateStatus make_update_status(const PendingUpdate& pending) {
  const auto& record = pending.record;
  UpdateStatus status;
  status.version = record.version;
  status.current_version = record.current_version;
  // Notes of blanks alone count as absent; other notes are passed on untrimmed.
  if (record.notes && !utf8::trim(*record.notes).empty()) status.notes = record.notes;
  if (record.raw_json.is_object()) {
    // Taken from the raw feed entry. A missing date or one that is not a string leaves the field
    // empty instead of failing the status.
    const auto it = record.raw_json.find("pub_date");
    if (it != record.raw_json.end() && it->is_string()) status.pub_date = it->get<std::string>();
  }
  status.channel = pending.channel;
  status.rollback = pending.rollback;
  // Derived from the package pointer, so the answer cannot disagree with what an install would
  // find.
  status.downloaded = pending.package != nullptr;
  return status;
}

Json update_status_to_json(const UpdateStatus& status) {
  Json out = Json::object();
  out["version"] = status.version;
  out["current_version"] = status.current_version;
  // Absent notes and dates go through or_null, so both keys are present in each answer.
  out["notes"] = json::or_null(status.notes);
  out["pub_date"] = json::or_null(status.pub_date);
  out["channel"] = settings::to_word(status.channel);
  out["rollback"] = status.rollback;
  out["downloaded"] = status.downloaded;
  return out;
}

std::string stable_feed_address(const UpdaterSetup& setup) {
  return setup.feed_base + "/latest.json";
}

std::string beta_feed_address(const UpdaterSetup& setup) {
  return setup.feed_base + "/beta/latest.json";
}

self_update::Updater make_updater(const UpdaterSetup& setup, const std::string& address) {
  // Checked before the updater is built, so a malformed address is reported as invalid input with
  // the parser's own reason.
  if (auto fault = address_fault(address)) {
    throw make_command_error(ErrorKind::invalid_input, "Invalid update address.", address + ": " + *fault);
  }
  self_update::Updater updater(self_update::UpdaterConfig{
      .public_key = setup.public_key,
      .current_version = setup.current_version,
      .user_agent = kUpdaterUserAgent,
      .headers = {},
  });
  try {
    // The updater may still refuse an address that parsed; that failure is mapped like the others.
    updater.set_endpoints({address});
  } catch (const self_update::UpdaterError& e) {
    throw map_updater_error(e);
  }
  updater.set_timeout(kFeedTimeout);
  return updater;
}

bool accept_newer_version(const std::optional<std::string>& skipped, const SemVer& current,
                          const self_update::ReleaseRecord& record) {
  // Build metadata carries no precedence: 0.2.2+b is the running 0.2.2.
  if (compare_precedence(record.version, current) <= 0) return false;
  // The skipped version is compared as text, not by precedence, so skipping 0.3.0 does not hide
  // 0.3.1. Without a skipped version every newer release passes.
  return !(skipped && record.version.text() == *skipped);
}

std::optional<self_update::UpdateRecord> check_feed(const std::optional<std::string>& skipped,
                                                    const UpdaterSetup& setup, const std::string& address) {
  auto updater = make_updater(setup, address);
  // The rule holds its own copy of the skipped version, so it does not depend on how long the
  // caller's string lives.
  updater.set_version_rule([skipped](const SemVer& current, const self_update::ReleaseRecord& record) {
    return accept_newer_version(skipped, current, record);
  });
  try {
    return updater.check();
  } catch (const self_update::UpdaterError& e) {
    throw map_updater_error(e);
  }
}

CommandError map_updater_error(const self_update::UpdaterError& error) {
  using self_update::UpdaterErrorKind;
  switch (error.kind) {
    // An undecodable signature or text proves as little as a wrong signature, so all three are
    // reported as a failed signature check.
    case UpdaterErrorKind::signature:
    case UpdaterErrorKind::base64:
    case UpdaterErrorKind::utf8:
      return make_command_error(ErrorKind::digest_mismatch,
                                "The downloaded update failed its signature check and was discarded.",
                                error.what());
    case UpdaterErrorKind::network:
      return CommandError(ErrorKind::network, "Couldn't reach the update server. Check your connection.",
                          error.what(), true);
    case UpdaterErrorKind::http:
      // The HTTP details are optional and tested before use. Offline and timeout keep their own
      // errors; other HTTP failures, or one without details, read as an unreachable server.
      if (error.http && error.http->kind == HttpErrorKind::offline) return error_from_http(*error.http);
      if (error.http && error.http->kind == HttpErrorKind::timeout) {
        return CommandError(ErrorKind::timeout, "The update server took too long to answer.", error.what(),
                            true);
      }
      return CommandError(ErrorKind::network, "Couldn't reach the update server. Check your connection.",
                          error.what(), true);
    case UpdaterErrorKind::other:
      // Leaves the switch for the general error below. With no default label, a compiler can warn
      // when a new kind is not handled.
      break;
  }
  return make_command_error(ErrorKind::other, "Something went wrong while updating.", error.what());
}

}  // namespace tolvar::updater
