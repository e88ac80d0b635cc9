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

// A project answer: the members that carry over read straight into `project` (title as name, description as
// summary, body as description, the license's name or else its id, gallery image addresses, published and
// updated as the dates), and the members the mapping reads.
struct RawProject {
  content::ModProject project;
  std::string project_type;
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
