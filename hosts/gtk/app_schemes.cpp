#include "app_schemes.hpp"

#include <libsoup/soup.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/site_assets.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

constexpr std::string_view kAssetPath = "/__tolvar/asset";
constexpr guint kWebProcessMemoryLimitMb = 256;
// A settled page is polled every 10 s; above the conservative share of the limit the web process drops its
// caches and unused decoded data, which a freshly loaded site always holds.
constexpr double kConservativeShare = 0.15;
constexpr double kStrictShare = 0.5;
constexpr double kPressurePollSeconds = 10;
// Quiet time after the last site answer before the freed answer buffers go back to the system.
constexpr guint kTrimDelayMs = 2000;

// The packed bytes of a served file are read once per request: their pages of the executable are dropped
// from this process at once (a later request maps them in again from the page cache).
void release_packed_pages(const SiteAsset& asset) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(asset.compressed.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + asset.compressed.size()) & ~(page - 1);
  if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
    log::debug("gtk", "packed site pages kept: madvise failed");
  }
}

// The answers of a page load are large buffers freed once WebKit has read them; the heap keeps them unless
// trimmed. One trim runs when the site has been quiet for a moment.
void trim_heap_later() {
  static guint pending = 0;
  if (pending != 0) g_source_remove(pending);
  pending = g_timeout_add(
      kTrimDelayMs,
      [](gpointer) {
        pending = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  const auto size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // WebKit takes the bare media type here; the charset travels in the Content-Type header.
  const std::string media_type(content_type.substr(0, content_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The part of `uri` after "<origin>", or nothing when the address is not on that origin.
std::optional<std::string_view> below_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

// The picture behind "/__tolvar/asset?path=<encoded absolute path>", when the asset scope admits it.
void serve_asset(WebKitURISchemeRequest* request, std::string_view target, const AccessRoots& roots) {
  std::string path;
  const auto query = target.find('?');
  std::string_view params = query == std::string_view::npos ? std::string_view() : target.substr(query + 1);
  params = params.substr(0, params.find('#'));
  while (!params.empty()) {
    const std::string_view pair = params.substr(0, params.find('&'));
    if (pair.rfind("path=", 0) == 0) {
      const std::string encoded(pair.substr(5));
      if (gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr)) {
        path = decoded;
        g_free(decoded);
      }
      break;
    }
    params = pair.size() < params.size() ? params.substr(pair.size() + 1) : std::string_view();
  }
  const auto file = check_asset_path(path, roots());
  if (!file) {
    finish(request, 403, "text/plain", "forbidden", {});
    return;
  }
  try {
    finish(request, 200, asset_content_type(*file), fs::read_file(*file), {{"Cache-Control", "no-store"}});
  } catch (const std::exception& e) {
    log::debug("gtk", "asset not served: " + describe_failure(e));
    finish(request, 404, "text/plain", "not found", {});
  }
}

void serve_site(WebKitURISchemeRequest* request, gpointer data) {
  const auto rest = below_origin(webkit_uri_scheme_request_get_uri(request), kAppOrigin);
  if (!rest) {
    finish(request, 404, "text/plain", "not found", {});
    return;
  }
  const std::string_view target = rest->empty() ? std::string_view("/") : *rest;
  if (target.substr(0, target.find_first_of("?#")) == kAssetPath) {
    serve_asset(request, target, *static_cast<AccessRoots*>(data));
    return;
  }
  SiteResponse site = site_response(target);
  finish(request, site.status, site.content_type, std::move(site.body), site.headers);
  if (const SiteAsset* asset = find_site_asset(site.path)) release_packed_pages(*asset);
  trim_heap_later();
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  return below_origin(uri, kAppOrigin).has_value();
}

WebKitWebContext* create_app_web_context(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& cache_dir, AccessRoots roots) {
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data_dir / "webview").c_str(),
                                      "base-cache-directory", cache_dir.c_str(), nullptr);
  // The site comes from memory: no web cache or page cache is worth its memory, and the web process drops
  // its caches early as it grows.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPressurePollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_site, new AccessRoots(std::move(roots)),
                                         [](gpointer p) { delete static_cast<AccessRoots*>(p); });
  return context;
}

}  // namespace tolvar
