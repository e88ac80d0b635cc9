#include "services/providers/curseforge/curseforge_client.hpp"

#include "util/utf8.hpp"

namespace tolvar::providers {

namespace {

// A header value may hold tabs but no other control character and no DEL: the HTTP library would otherwise
// put a CR/LF key into the request as extra header lines.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

CommandError missing_api_key_error() {
  return make_command_error(ErrorKind::auth, "Add a CurseForge API key in Settings to enable CurseForge.",
                            "curseforge api key not configured");
}

bool api_key_configured(const std::optional<std::string>& key) {
  // A stored key that is not valid UTF-8 is not blank; it is sent as it is.
  return key && !utf8::trim(utf8::lossy(*key)).empty();
}

CurseForgeClient::CurseForgeClient(HttpClient http, std::string_view base, ApiKeySource key)
    : http_(std::move(http)), base_(without_trailing_slash(base)), key_(std::move(key)) {}

std::string CurseForgeClient::require_curseforge_api_key() const {
  std::optional<std::string> key = key_();
  if (!api_key_configured(key)) throw missing_api_key_error();
  return std::move(*key);
}

std::string CurseForgeClient::send(const char* method, const std::string& url, const Json* body,
                                   std::stop_token stop) const {
  std::string key = require_curseforge_api_key();
  if (!valid_header_value(key)) {
    throw error_from_http(
        HttpError(HttpErrorKind::other, "the CurseForge API key is not a valid header value"));
  }
  HttpHeaders headers{{"x-api-key", std::move(key)}, {"Accept", "application/json"}};
  HttpResponse response = send_request(http_, json_request(method, url, std::move(headers), body), stop);
  const long status = response.status;
  if (status == 401 || status == 403) {
    throw http_status_error(status, "CurseForge rejected the configured API key.",
                            status_text(status) + " from " + url);
  }
  if (status == 404) throw not_found_error("This CurseForge resource");
  if (status < 200 || status > 299) throw unexpected_response("CurseForge", status, url);
  return std::move(response.body);
}

}  // namespace tolvar::providers
