// The embedded web site: the Brotli-compressed asset table packed at build time, the request lookup rule and
// the response both hosts send (the GTK scheme handler and the devhost). The table is read-only; every
// function here is safe from any thread and decompresses anew on each call.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

// One packed file. `path` begins with "/" ("/instances/index.html"); `csp` is set on page documents only.
struct SiteAsset {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // decompressed
  std::string_view csp;
};

// Every packed file, sorted by path (empty when the site was not built into this executable).
std::span<const SiteAsset> site_assets();

// Exact-path lookup in the table; null when absent.
const SiteAsset* find_site_asset(std::string_view path);

// Step 1 and 2 of the lookup rule: drops query and fragment and one trailing "/", decodes percent escapes,
// and answers "/index.html" for an empty path. The answer always begins with "/".
std::string normalize_site_path(std::string_view request_path);

// The full lookup rule: the normalized path exactly, then with ".html", then with "/index.html", else
// "/index.html". Null only when the table holds no home document.
const SiteAsset* resolve_site_asset(std::string_view request_path);

// Content type by file name: documents as HTML, route payloads (.txt) as text/plain, scripts, stylesheets,
// fonts, pictures and video by their kind; anything else application/octet-stream.
std::string_view site_content_type(std::string_view path);

// The file's bytes; throws std::runtime_error when the packed bytes do not decode to the recorded size.
std::string decompress_site_asset(const SiteAsset& asset);

struct SiteResponse {
  int status = 200;
  std::string path;  // the table entry served ("" when none)
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// What a host answers for a GET of `request_path` (query string included, as requested): 200 with the file,
// its content type, and on documents the Content-Security-Policy; 404 only when no site is packed; 500 when a
// packed file fails to decode.
SiteResponse site_response(std::string_view request_path);

}  // namespace tolvar
