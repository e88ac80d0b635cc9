#include "app_schemes.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "app/site_assets.hpp"
#include "util/fs.hpp"

namespace tolvar {

namespace {

constexpr std::string_view kAssetOrigin = "tolvar-asset://localhost";

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  const auto size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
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

void serve_site(WebKitURISchemeRequest* request, gpointer) {
  const auto rest = below_origin(webkit_uri_scheme_request_get_uri(request), kAppOrigin);
  if (!rest) {
    finish(request, 404, "text/plain", "not found", {});
    return;
  }
  SiteResponse site = site_response(rest->empty() ? std::string_view("/") : *rest);
  finish(request, site.status, site.content_type, std::move(site.body), site.headers);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& roots = *static_cast<AccessRoots*>(data);
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  const auto rest = below_origin(webkit_uri_scheme_request_get_uri(request), kAssetOrigin);
  if (!rest || rest->empty() || rest->front() != '/') {
    finish(request, 404, "text/plain", "not found", cors);
    return;
  }
  std::string encoded(rest->substr(0, rest->find_first_of("?#")));
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  const std::string path = decoded ? decoded : "";
  g_free(decoded);
  const auto file = check_asset_path(path, roots());
  if (!file) {
    finish(request, 403, "text/plain", "forbidden", cors);
    return;
  }
  try {
    finish(request, 200, asset_content_type(*file), fs::read_file(*file), cors);
  } catch (const std::exception&) {
    finish(request, 404, "text/plain", "not found", cors);
  }
}

}  // namespace

bool is_app_uri(std::string_view uri) { return below_origin(uri, kAppOrigin).has_value(); }

WebKitWebContext* create_app_web_context(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& cache_dir, AccessRoots roots) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_site, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, new AccessRoots(std::move(roots)),
                                         [](gpointer p) { delete static_cast<AccessRoots*>(p); });
  return context;
}

}  // namespace tolvar
