// The Modrinth provider: the ContentProvider answers for Modrinth, each live answer kept in the response
// cache (data folder cache/modrinth) and served from it only while offline or after a failed request. Built
// once with the application state; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "services/cache/response_cache.hpp"
#include "services/content/content_provider.hpp"
#include "services/providers/modrinth/modrinth_client.hpp"
#include "util/log.hpp"

namespace tolvar::providers {

// Whether the launcher counts as online (the always-offline setting, else the last connectivity check).
using OnlineCheck = std::function<bool()>;

// Largest ages of cached answers served after a failed request, in seconds.
inline constexpr std::uint64_t kProjectMaxAge = 360000;
inline constexpr std::uint64_t kVersionMaxAge = 180000;
inline constexpr std::uint64_t kVersionListMaxAge = 180000;

class ModrinthProvider : public content::ContentProvider {
 public:
  ModrinthProvider(std::filesystem::path cache_dir, ModrinthClient client, OnlineCheck is_online,
                   cache::CacheClock clock = cache::system_cache_clock);

  const ModrinthClient& client() const { return client_; }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  bool is_online() const { return is_online_(); }

  std::string_view provider_name() const override { return "modrinth"; }
  bool is_configured() const override { return true; }
  // get_projects offline: the offline error (also for no ids); no cache.
  TOLVAR_CONTENT_PROVIDER_ANSWERS;
  // Offline: the offline error (also for no hashes); otherwise the versions Modrinth knows, by SHA-1.
  std::unordered_map<std::string, content::ModVersion> fetch_versions_by_hashes(
      std::span<const std::string> hashes, std::stop_token stop = {}) const;

  // The cache rule of every cached answer: offline, the entry of any age or the offline error; online, the
  // live answer (stored) or, when it fails, an entry of at most `max_age` seconds or the failure itself.
  template <typename Fetch, typename Write, typename Read>
  auto cached(const std::string& key, std::uint64_t max_age, Fetch&& fetch, Write&& write, Read&& read) const
      -> decltype(fetch()) {
    auto from_cache = [&](std::uint64_t age) {
      return cache::read_cache_entry(
          cache_dir_, key, age, [&](const Json& data) { return content::read_json_value(data, read); },
          clock_);
    };
    if (!is_online()) {
      if (auto hit = from_cache(cache::kNoMaxAge)) return std::move(*hit);
      throw offline_error();
    }
    try {
      auto value = fetch();
      cache::write_cache_entry(cache_dir_, key, write(value), clock_);
      return value;
    } catch (const CommandError& e) {
      if (e.kind == ErrorKind::cancelled) throw;
      auto hit = from_cache(max_age);
      if (!hit) throw;
      log::info("modrinth", "answered from the cache after: " + describe_failure(e));
      return std::move(*hit);
    }
  }

 private:
  std::filesystem::path cache_dir_;
  ModrinthClient client_;
  OnlineCheck is_online_;
  cache::CacheClock clock_;
};

// get_project / get_version / list_project_versions with the cache rule (keys "project|<id>",
// "version|<id>", "versions|<id>|<loader>|<game version>").
content::ModProject get_project_cached(const ModrinthProvider& provider, std::string_view id,
                                       std::stop_token stop = {});
content::ModVersion get_version_cached(const ModrinthProvider& provider, std::string_view id,
                                       std::stop_token stop = {});
std::vector<content::ModVersion> list_versions_cached(const ModrinthProvider& provider, std::string_view id,
                                                      const std::optional<std::string>& loader,
                                                      const std::optional<std::string>& game_version,
                                                      content::ProjectType type, std::stop_token stop = {});

// The project as the cache last kept it, of any age, without a request; nothing when none is kept.
std::optional<content::ModProject> cached_project(const ModrinthProvider& provider, std::string_view id);

// The provider of the application state: client from the Modrinth HTTP profile on `origin`, cache folder
// <data>/cache/modrinth (made here too, a failure only logged).
std::shared_ptr<ModrinthProvider> make_modrinth_provider(const std::filesystem::path& data_dir,
                                                         std::string_view origin, OnlineCheck is_online);

}  // namespace tolvar::providers
