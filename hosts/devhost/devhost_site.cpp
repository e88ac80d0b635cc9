#include "devhost_site.hpp"

#include <httplib.h>

#include <memory>

#include "app/site_assets.hpp"

namespace tolvar {

SiteHandler devhost_site_handler() {
  return [](const std::string& target, httplib::Response& response) {
    SiteResponse site = site_response(target);
    response.status = site.status;
    for (auto& [name, value] : site.headers) response.set_header(name, value);
    // A sized content provider, not set_content(): the server would otherwise Brotli-compress every text file
    // again at its default (slowest) quality on each request, which costs seconds per page on loopback.
    auto body = std::make_shared<std::string>(std::move(site.body));
    response.set_content_provider(body->size(), site.content_type,
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return sink.write(body->data() + offset, length);
                                  });
    return true;
  };
}

}  // namespace tolvar
