/*
 * Assembles the service from the data folder, the endpoints and the moved-in download manager,
 * making the cache folder on the way.
 */
#include "services/minecraft/minecraft_service.hpp"

#include <system_error>

#include "base/http_profiles.hpp"
#include "base/paths.hpp"

namespace tolvar::minecraft {

MinecraftService make_minecraft_service(const std::filesystem::path& data_dir, const Endpoints& endpoints,
                                        download::DownloadManager downloads,
                                        std::function<bool()> always_offline) {
  MinecraftService service;
  service.meta.cache_dir = mojang_cache_dir(data_dir);
  // The overload with an error code reports a failure here instead of throwing, so the service is
  // built even without the folder.
  std::error_code ignored;
  std::filesystem::create_directories(service.meta.cache_dir, ignored);
  service.meta.data_dir = data_dir;
  service.meta.client = std::make_shared<const HttpClient>(metadata_http_profile());
  service.meta.meta_base = endpoints.mojang_meta;
  service.meta.always_offline = std::move(always_offline);
  service.downloads = std::move(downloads);
  // The folder is held twice because version-file functions receive only the meta part.
  service.data_dir = data_dir;
  service.resources_base = endpoints.mojang_resources;
  return service;
}

}  // namespace tolvar::minecraft
