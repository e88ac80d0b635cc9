#include "devhost_site.hpp"

#include <httplib.h>

#include "app/site_assets.hpp"

namespace tolvar {

SiteHandler devhost_site_handler() {
  return [](const std::string& target, httplib::Response& response) {
    SiteResponse site = site_response(target);
    response.status = site.status;
    for (auto& [name, value] : site.headers) response.set_header(name, value);
    response.set_content(std::move(site.body), site.content_type);
    return true;
  };
}

}  // namespace tolvar
