// Modrinth projects: the wire record of a project answer, its mapping to ModProject, and the plain project
// fetches (one by id, several in one request). No cache and no connectivity check here; callers decide.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/providers/modrinth/modrinth_client.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

struct RawProjectLicense {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct RawGalleryImage {
  std::string url;
};

struct RawProject {
  std::string id;
  std::string project_type;
  std::string slug;
  std::string title;
  std::string description;
  std::optional<std::string> body;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::optional<RawProjectLicense> license;
  std::vector<RawGalleryImage> gallery;
  std::optional<std::string> source_url;
  std::optional<std::string> published;
  std::optional<std::string> updated;
  std::string team;
};

RawProject read_raw_project(json::Cursor& cursor);
content::ModProject raw_project_to_mod_project(RawProject&& raw);
// The project type a Modrinth type text names; every text outside the four other kinds is a mod.
content::ProjectType modrinth_project_type(std::string_view text);

// GET /project/{id}.
content::ModProject fetch_project(const ModrinthClient& client, std::string_view id,
                                  std::stop_token stop = {});
// GET /projects?ids=[...] (at most 100 ids per request, answers joined in order); none for an empty list.
std::vector<content::ModProject> fetch_projects(const ModrinthClient& client,
                                                std::span<const std::string> ids, std::stop_token stop = {});

}  // namespace tolvar::providers
