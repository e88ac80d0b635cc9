/*
 * Answers the devhost's page requests by splitting each target at its query: one reserved path
 * leads to pictures on disk, any other target to the embedded site lookup. A picture request
 * passes the token comparison first, then the scope check on its path, and only then is the file
 * read. The returned handler owns its copy of the token and of the roots callback, and it answers
 * true in both branches because refusals are already written into the response with their own
 * status.
 */
#include "devhost_site.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <memory>

#include "app/site_assets.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

constexpr std::string_view kAssetPath = "/__tolvar/asset";

// A sized content provider, not set_content(): the server would otherwise Brotli-compress every text file
// again at its default (slowest) quality on each request, which costs seconds per page on loopback.
void send(httplib::Response& response, std::string body, const std::string& content_type) {
  // The provider runs after the handler has returned, so the lambda's shared pointer keeps the
  // bytes alive until the response is done; copies of the provider share one buffer.
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_content_provider(shared->size(), content_type,
                                [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                  return sink.write(shared->data() + offset, length);
                                });
}

void refuse(httplib::Response& response, int status) {
  response.status = status;
  response.set_content(status == 403 ? "forbidden" : "not found", "text/plain");
}

void serve_asset(const std::string& query, const std::string& token, const LocalAccessRoots& roots,
                 httplib::Response& response) {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  const auto given = params.find("token");
  // The lengths must match first, because CRYPTO_memcmp reads token.size() bytes from both sides
  // and would run past the end of a shorter value. Its running time does not depend on where the
  // bytes differ.
  if (given == params.end() || given->second.size() != token.size() ||
      CRYPTO_memcmp(given->second.data(), token.data(), token.size()) != 0) {
    return refuse(response, 403);
  }
  const auto path = params.find("path");
  // A missing path and one outside the scope both end as an empty optional, so the page gets the
  // same 404 for either.
  const auto file = path == params.end() ? std::nullopt : check_asset_path(path->second, roots);
  if (!file) return refuse(response, 404);
  std::string bytes;
  // The file can vanish or become unreadable between the check and the read.
  try {
    bytes = fs::read_file(*file);
  } catch (const std::filesystem::filesystem_error& e) {
    log::debug("devhost", std::string("asset not served: ") + e.what());
    return refuse(response, 404);
  }
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cache-Control", "no-cache");
  send(response, std::move(bytes), std::string(asset_content_type(*file)));
}

}  // namespace

SiteHandler devhost_site_handler(std::string token, std::function<LocalAccessRoots()> roots) {
  return [token = std::move(token), roots = std::move(roots)](const std::string& target,
                                                              httplib::Response& response) {
    const auto query_at = target.find('?');
    // Without a query, query_at is npos and the whole target is compared. With
    // "/__tolvar/asset?path=x" it is 15, so exactly the part before the question mark has to
    // match.
    if (target.compare(0, query_at, kAssetPath) == 0) {
      serve_asset(query_at == std::string::npos ? "" : target.substr(query_at + 1), token, roots(), response);
      return true;
    }
    SiteResponse site = site_response(target);
    response.status = site.status;
    for (auto& [name, value] : site.headers) response.set_header(name, value);
    send(response, std::move(site.body), site.content_type);
    return true;
  };
}

}  // namespace tolvar
