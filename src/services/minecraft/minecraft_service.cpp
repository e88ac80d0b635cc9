#include "services/minecraft/minecraft_service.hpp"

#include <system_error>

namespace tolvar::minecraft {

HttpProfile metadata_client_profile() {
  HttpProfile profile;
  profile.user_agent = "TolvarLauncher/0.1";
  profile.timeout = std::chrono::seconds(10);
  profile.ipv4_only = true;
  return profile;
}

MinecraftService make_minecraft_service(const std::filesystem::path& data_dir, const Endpoints& endpoints,
                                        download::DownloadManager downloads, std::function<bool()> always_offline) {
  MinecraftService service;
  service.meta.cache_dir = data_dir / "cache" / "mojang";
  std::error_code ignored;
  std::filesystem::create_directories(service.meta.cache_dir, ignored);
  service.meta.data_dir = data_dir;
  service.meta.client = std::make_shared<const HttpClient>(metadata_client_profile());
  service.meta.meta_base = endpoints.mojang_meta;
  service.meta.always_offline = std::move(always_offline);
  service.downloads = std::move(downloads);
  service.data_dir = data_dir;
  service.resources_base = endpoints.mojang_resources;
  return service;
}

}  // namespace tolvar::minecraft
