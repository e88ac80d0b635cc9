/*
 * Lists loader and game versions from a metadata service and installs a loader by saving the
 * profile that service offers. Each request follows one path: build the address, fetch it with
 * get_any_status, turn a failure status into an error worded by texts_, then check the body as
 * JSON. install reuses fetch_loaders when the instance names no loader version. The members are
 * set in the constructor and only read afterwards.
 */
#include "services/loaders/metadata_loader.hpp"

#include "services/loaders/loader_http.hpp"
#include "services/minecraft/record_reader.hpp"
#include "services/minecraft/version_store.hpp"

namespace tolvar::loaders {

// The version sits one level down: [{"loader":{"version":"0.15.7"}}] gives one entry when
// has_stable_flag is false. An item without a required field fails the whole list instead of being
// skipped.
std::vector<LoaderEntry> parse_loader_list(std::string_view body, bool has_stable_flag) {
  const minecraft::RecordDocument doc(body);
  json::expect_array(doc.root());
  std::vector<LoaderEntry> out;
  out.reserve(doc.root().size());
  for (const Json& item : doc.root()) {
    const Json& entry = doc.record(item);
    const Json& info = doc.record(minecraft::required_field(entry, "loader"));
    LoaderEntry e;
    e.version = json::as_string(minecraft::required_field(info, "version"));
    // The key is required only for a service that has the flag; otherwise it is not looked at and
    // `stable` keeps its default of false.
    if (has_stable_flag) e.stable = json::as_bool(minecraft::required_field(info, "stable"));
    out.push_back(std::move(e));
  }
  return out;
}

// Here the version lies on the item itself, not under a nested record as in parse_loader_list. An
// empty array gives an empty list and no error.
std::vector<std::string> parse_game_list(std::string_view body) {
  const minecraft::RecordDocument doc(body);
  json::expect_array(doc.root());
  std::vector<std::string> out;
  out.reserve(doc.root().size());
  for (const Json& item : doc.root())
    out.push_back(json::as_string(minecraft::required_field(doc.record(item), "version")));
  return out;
}

MetadataLoaderProvider::MetadataLoaderProvider(MetadataLoaderTexts texts, HttpClient client, std::string base)
    : texts_(std::move(texts)), client_(std::move(client)), base_(std::move(base)) {}

std::vector<LoaderEntry> MetadataLoaderProvider::fetch_loaders(const std::string& minecraft_version) const {
  // list_versions also comes through here, with a game version that has had no plain-text check,
  // so the text is encoded before it joins the address.
  const std::string url = base_ + "/versions/loader/" + url_encode(minecraft_version);
  const HttpResponse reply = get_any_status(client_, url);
  if (!is_success(reply.status))
    throw http_status_error(reply.status, texts_.list_refused, status_from(reply.status, url));
  try {
    return parse_loader_list(reply.body, texts_.has_stable_flag);
  } catch (const JsonError& e) {
    throw decode_error(e.what());
  }
}

std::vector<std::string> MetadataLoaderProvider::list_versions(const std::string& minecraft_version) const {
  std::vector<std::string> out;
  for (auto& entry : fetch_loaders(minecraft_version)) out.push_back(std::move(entry.version));
  return out;
}

std::vector<std::string> MetadataLoaderProvider::list_game_versions() const {
  const std::string url = base_ + "/versions/game";
  const HttpResponse reply = get_any_status(client_, url);
  if (!is_success(reply.status))
    throw http_status_error(reply.status, texts_.list_refused, status_from(reply.status, url));
  try {
    return parse_game_list(reply.body);
  } catch (const JsonError& e) {
    throw decode_error(e.what());
  }
}

std::string MetadataLoaderProvider::install(const instance::MinecraftInstance& instance,
                                            const minecraft::MinecraftService& services) const {
  const std::string& game = instance.minecraft_version;
  // Both texts end up in the version file's folder name.
  require_plain_version_text(game);
  std::string loader_version;
  if (instance.loader_version) {
    loader_version = *instance.loader_version;
  } else {
    const auto entries = fetch_loaders(game);
    if (entries.empty())
      throw CommandError(ErrorKind::not_found, texts_.empty_list, texts_.empty_list_technical + game, false);
    // The first entry is the fallback. With 0.16.0 unstable, then 0.15.7 and 0.15.6 stable, the
    // loop stops at 0.15.7; if none is stable, or the service has no flag, 0.16.0 is taken.
    const LoaderEntry* chosen = &entries.front();
    if (texts_.has_stable_flag) {
      for (const auto& e : entries) {
        if (e.stable) {
          chosen = &e;
          break;
        }
      }
    }
    // Copied as text because `chosen` points into `entries`, which ends with this block.
    loader_version = chosen->version;
  }
  // Runs for a version pinned on the instance and for one the service listed, before either
  // reaches the address or the id.
  require_plain_version_text(loader_version);

  const std::string url =
      base_ + "/versions/loader/" + url_encode(game) + "/" + url_encode(loader_version) + "/profile/json";
  const HttpResponse reply = get_any_status(client_, url);
  if (!is_success(reply.status))
    throw http_status_error(reply.status, texts_.profile_refused, status_from(reply.status, url));
  try {
    // The parsed value is dropped on purpose: this call only stops a body that is not valid JSON
    // from being stored. Repeated keys are let through.
    json::parse_strict(reply.body, {.allow_duplicate_keys = true});
  } catch (const JsonError& e) {
    throw error_from_json(e);
  }
  // Stored under the id the launcher derives, whatever name the service gives the profile.
  const std::string id =
      std::string(instance::loader_name(texts_.kind)) + "-loader-" + loader_version + "-" + game;
  // The id must keep the form instance_version_id builds, or ensure_instance_loader would not find
  // this file next time and could not cut the loader version out of the id.
  minecraft::save_version_json(services.meta, id, reply.body);
  return id;
}

}  // namespace tolvar::loaders
