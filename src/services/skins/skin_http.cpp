/*
 * Holds the HTTP settings and request helpers of the skin code. The texture and MineSkin profiles
 * start from skin_api_profile and override single fields, so a change there reaches both. The form
 * helpers take a form by value and return it, so callers pass it on with std::move to avoid
 * copying the image bytes.
 */
#include "services/skins/skin_http.hpp"

#include "base/http_profiles.hpp"

namespace tolvar::skins {

using std::chrono::seconds;

HttpProfile skin_api_profile() {
  HttpProfile p;
  p.user_agent = kLauncherUserAgent;
  p.timeout = seconds(30);
  p.connect_timeout = seconds(30);
  p.ipv4_only = true;
  return p;
}

HttpProfile skin_texture_profile() {
  // The 30 seconds for the whole exchange are inherited; only the connect limit is shortened.
  HttpProfile p = skin_api_profile();
  p.connect_timeout = seconds(10);
  // Texture addresses in profile records are plain http.
  p.allow_plain_http = true;
  return p;
}

HttpProfile mineskin_profile() {
  HttpProfile p = skin_api_profile();
  p.timeout = seconds(120);
  p.connect_timeout = seconds(120);
  return p;
}

CommandError skin_too_large_error() {
  return make_command_error(ErrorKind::invalid_input, "That file is too large for a skin.",
                            "larger than the limit of " + std::to_string(kMaxSkinBytes) + " bytes");
}

std::string fetch_skin_bytes(const std::string& url) {
  const HttpClient client(skin_texture_profile());
  HttpRequest request;
  request.url = url;
  request.error_for_status = false;
  std::string body;
  bool too_large = false;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    // Tested before appending, so `body` stays within the limit: 1000000 bytes plus a chunk of
    // 48576 is exactly 1048576 and is kept, and one byte more stops the transfer.
    if (body.size() + chunk.size() > kMaxSkinBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  try {
    client.stream(request, handlers);
  } catch (const HttpError&) {
    // Stopping from the handler surfaces as an HttpError like a network fault does. The flag tells
    // the two apart.
    if (too_large) throw skin_too_large_error();
    throw;
  }
  return body;
}

MultipartForm add_form_text(MultipartForm form, std::string name, std::string text) {
  form.parts.push_back(FormPart{std::move(name), std::move(text), std::nullopt, std::nullopt});
  return form;
}

MultipartForm add_form_file(MultipartForm form, std::string name, std::string bytes, std::string file_name,
                            std::string content_type) {
  form.parts.push_back(
      FormPart{std::move(name), std::move(bytes), std::move(file_name), std::move(content_type)});
  return form;
}

std::string status_with_reason(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

}  // namespace tolvar::skins
