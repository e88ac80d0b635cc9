#include "platform/self_update.hpp"

#include <algorithm>

#include "platform/minisign.hpp"
#include "util/command_error.hpp"
#include "util/rfc3339.hpp"

namespace tolvar::self_update {

namespace {

// Largest Content-Length reserved up front; a larger package grows as it arrives.
constexpr std::uint64_t kMaxReserve = 1ull << 30;

[[noreturn]] void refuse(const std::string& text) {
  throw UpdaterError(UpdaterErrorKind::other, text);
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

std::string required_text(const Json& object, const char* key, const std::string& missing) {
  auto text = optional_text(object, key);
  if (!text) refuse(missing);
  return *text;
}

std::optional<std::uint64_t> content_length(const HttpResponse& response) {
  const auto value = response.header("Content-Length");
  if (!value || value->empty() || !std::all_of(value->begin(), value->end(), ::isdigit)) return std::nullopt;
  try {
    return std::stoull(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ReleaseRecord read_release_record(const Json& value) {
  if (!value.is_object()) refuse("the release record is not a JSON object");
  const bool has_version = value.contains("version");
  if (has_version && value.contains("name")) refuse("duplicate field `version`");
  const char* version_key = has_version ? "version" : "name";
  const std::string version_text =
      required_text(value, version_key, "missing field `version` in the release record");
  const std::size_t first = version_text.find_first_not_of('v');
  auto version = parse_semver(first == std::string::npos ? "" : std::string_view(version_text).substr(first));
  if (!version) refuse("invalid value for `version`: " + version_text + " is not a semantic version");

  ReleaseRecord record;
  record.version = std::move(*version);
  record.notes = optional_text(value, "notes");
  record.pub_date = optional_text(value, "pub_date");
  if (record.pub_date) {
    if (auto fault = rfc3339_fault(*record.pub_date)) refuse("invalid value for `pub_date`: " + *fault);
  }
  const auto platforms = value.find("platforms");
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) refuse("invalid type for `platforms`: expected an object");
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) refuse("invalid platform entry `" + key + "`: expected an object");
      required_text(entry, "url", "missing field `url` in platform entry `" + key + "`");
      required_text(entry, "signature", "missing field `signature` in platform entry `" + key + "`");
    }
    for (const char* key : {kPlatformKey, kPlatformFallbackKey}) {
      const auto entry = platforms->find(key);
      if (entry == platforms->end()) continue;
      record.has_entry = true;
      record.url = (*entry)["url"].get<std::string>();
      record.signature = (*entry)["signature"].get<std::string>();
      break;
    }
  } else {
    record.url = required_text(value, "url", "the `url` field was not set on the updater response");
    record.signature =
        required_text(value, "signature", "the `signature` field was not set on the updater response");
    record.has_entry = true;
  }
  return record;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

void Updater::set_endpoints(std::vector<std::string> endpoints) {
  for (const auto& address : endpoints) {
    if (!url_allowed(address)) refuse("the update address " + address + " does not use https");
  }
  endpoints_ = std::move(endpoints);
}

std::optional<UpdateRecord> Updater::check() const {
  const auto current = parse_semver(config_.current_version);
  if (!current) refuse("the running version " + config_.current_version + " is not a semantic version");
  if (endpoints_.empty()) refuse("no update address");
  HttpClient client(HttpProfile{.user_agent = config_.user_agent, .timeout = timeout_});
  HttpRequest request;
  request.url = endpoints_.front();
  request.headers = config_.headers;
  request.headers.emplace_back("Accept", "application/json");
  request.error_for_status = false;
  HttpResponse response;
  try {
    response = client.send(request);
  } catch (const HttpError& e) {
    throw UpdaterError(e);
  }
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299) {
    refuse("Could not fetch a valid release JSON from the remote");
  }
  Json body;
  try {
    body = json::parse_strict(response.body);
  } catch (const JsonError& e) {
    // A repeated member is a record fault; anything else means the body is not JSON.
    if (e.fault() == JsonFault::duplicate_field) refuse(e.what());
    throw UpdaterError(
        HttpError(HttpErrorKind::other, std::string("error decoding response body: ") + e.what()));
  }
  const ReleaseRecord record = read_release_record(body);
  const bool offer = rule_ ? rule_(*current, record) : (record.version <=> *current) > 0;
  if (!record.has_entry) {
    refuse(std::string("the platform `") + kPlatformKey +
           "` was not found in the response `platforms` object");
  }
  if (!offer) return std::nullopt;
  UpdateRecord update;
  update.version = record.version.text();
  update.current_version = current->text();
  update.notes = record.notes;
  update.pub_date = record.pub_date;
  update.download_url = record.url;
  update.signature = record.signature;
  update.raw_json = std::move(body);
  update.timeout = timeout_;
  update.headers = config_.headers;
  return update;
}

std::shared_ptr<const std::string> Updater::download(const UpdateRecord& record,
                                                     const ChunkCallback& on_chunk) const {
  const auto key = parse_minisign_public_key(config_.public_key);
  if (!key) refuse("the built-in update public key is not a minisign key");
  if (!url_allowed(record.download_url)) refuse("the package address does not use https");

  HttpClient client(HttpProfile{.user_agent = config_.user_agent, .timeout = record.timeout});
  HttpRequest request;
  request.url = record.download_url;
  request.headers = record.headers;
  const bool has_accept = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return h.first == "Accept" || h.first == "accept";
  });
  if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
  request.error_for_status = false;

  std::string package;
  std::optional<std::uint64_t> total;
  long refused_status = 0;
  HttpStreamHandlers handlers;
  handlers.on_response = [&](const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) {
      refused_status = response.status;
      return false;
    }
    total = content_length(response);
    if (total) package.reserve(static_cast<std::size_t>(std::min(*total, kMaxReserve)));
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (on_chunk) on_chunk(chunk.size(), total);
    package.append(chunk);
    return true;
  };
  try {
    client.stream(request, handlers);
  } catch (const HttpError& e) {
    if (refused_status == 0) throw UpdaterError(e);
  }
  if (refused_status != 0) {
    throw UpdaterError(UpdaterErrorKind::network,
                       "Download request failed with status: " + std::to_string(refused_status) + " " +
                           std::string(http_reason_phrase(refused_status)));
  }
  try {
    verify_minisign(package, record.signature, *key);
  } catch (const SignatureError& e) {
    const UpdaterErrorKind kind = e.fault == SignatureFault::not_base64 ? UpdaterErrorKind::base64
                                  : e.fault == SignatureFault::not_text ? UpdaterErrorKind::utf8
                                                                        : UpdaterErrorKind::signature;
    throw UpdaterError(kind, e.what());
  }
  return std::make_shared<const std::string>(std::move(package));
}

}  // namespace tolvar::self_update
