// The one interface of both content providers (Modrinth, CurseForge). Held by the application state for the
// whole run and called from any pool task at once; failures are thrown as CommandError. A stop request
// abandons the call (a request in flight is dropped, a held request permit returned).
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/content/content_types.hpp"

namespace tolvar::content {

class ContentProvider {
 public:
  virtual ~ContentProvider() = default;

  virtual std::string_view provider_name() const = 0;
  virtual bool is_configured() const = 0;
  virtual SearchResult search_projects(const SearchQuery& query, std::stop_token stop = {}) const = 0;
  virtual ModProject get_project(std::string_view id, std::stop_token stop = {}) const = 0;
  // An absent, empty or "all" loader or game version narrows nothing.
  virtual std::vector<ModVersion> list_project_versions(std::string_view id,
                                                        const std::optional<std::string>& loader,
                                                        const std::optional<std::string>& game_version,
                                                        ProjectType type,
                                                        std::stop_token stop = {}) const = 0;
  virtual ModVersion get_version(std::string_view id, std::stop_token stop = {}) const = 0;
  virtual std::vector<ModProject> get_projects(std::span<const std::string> ids,
                                               std::stop_token stop = {}) const = 0;
};

}  // namespace tolvar::content

// Declares, inside a provider class, the five ContentProvider answers each provider defines in its own
// source.
#define TOLVAR_CONTENT_PROVIDER_ANSWERS                                                                     \
  ::tolvar::content::SearchResult search_projects(const ::tolvar::content::SearchQuery& query,              \
                                                  std::stop_token stop = {}) const override;                \
  ::tolvar::content::ModProject get_project(std::string_view id, std::stop_token stop = {}) const override; \
  std::vector<::tolvar::content::ModVersion> list_project_versions(                                         \
      std::string_view id, const std::optional<std::string>& loader,                                        \
      const std::optional<std::string>& game_version, ::tolvar::content::ProjectType type,                  \
      std::stop_token stop = {}) const override;                                                            \
  ::tolvar::content::ModVersion get_version(std::string_view id, std::stop_token stop = {}) const override; \
  std::vector<::tolvar::content::ModProject> get_projects(std::span<const std::string> ids,                 \
                                                          std::stop_token stop = {}) const override
