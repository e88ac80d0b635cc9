// The HTTP side shared by the skin service: one new client per request (user agent "TolvarLauncher/0.1",
// IPv4 only), the capped fetch of a skin image from any http(s) address, multipart form building and the
// status texts of the public profile services. Blocking; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/command_error.hpp"
#include "util/http_client.hpp"

namespace tolvar::skins {

// The largest skin image taken in from a file, the page or an address.
inline constexpr std::size_t kMaxSkinBytes = 1024 * 1024;

// Minecraft services API, session server and user-name lookup: 30 s for the whole exchange.
HttpProfile skin_api_profile();
// Skin images at any address: http (any host) or https, 10 s to connect, 30 s in all.
HttpProfile skin_texture_profile();
// MineSkin upload: 120 s for the whole exchange, no separate connect limit.
HttpProfile mineskin_profile();

// "That file is too large for a skin.", naming the limit.
CommandError skin_too_large_error();

// GET `url` through a new texture client; the whole body of any reply, whatever its status. Throws HttpError,
// or the too-large CommandError past kMaxSkinBytes.
std::string fetch_skin_bytes(const std::string& url);

// Appends a text field (no file name, no content type) after the fields already present.
MultipartForm add_form_text(MultipartForm form, std::string name, std::string text);
// Appends a file part with its file name and content type.
MultipartForm add_form_file(MultipartForm form, std::string name, std::string bytes, std::string file_name,
                            std::string content_type);

// "<code> <reason phrase>" ("404 Not Found", "299 <unknown status code>").
std::string status_with_reason(long status);

}  // namespace tolvar::skins
