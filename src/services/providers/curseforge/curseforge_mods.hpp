// CurseForge mods and files: the wire records of the API's answers, their mapping to the content records, and
// the requests for one mod, a mod's files, files by id and the search. Every request goes through
// CurseForgeClient (key, headers, answer errors).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/providers/curseforge/curseforge_client.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

struct CfLogo {
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> url;
};

struct CfLinks {
  std::optional<std::string> website_url;
};

struct CfFileDependency {
  std::uint32_t mod_id = 0;
  std::uint32_t relation_type = 0;
};

struct CfHash {
  std::string value;
  std::uint32_t algo = 0;
};

struct CfFile {
  std::uint32_t id = 0;
  std::uint32_t mod_id = 0;
  std::string display_name;
  std::string file_name;
  std::optional<std::string> download_url;
  std::vector<std::string> game_versions;
  std::vector<CfFileDependency> dependencies;
  std::vector<CfHash> hashes;
  std::uint64_t file_length = 0;
  std::string file_date;
  std::uint64_t download_count = 0;
};

struct CfMod {
  std::uint32_t id = 0;
  std::uint32_t class_id = 0;  // 0 when the answer has none
  std::string name;
  std::string slug;
  std::string summary;
  std::uint64_t download_count = 0;
  std::optional<CfLogo> logo;
  std::vector<std::string> authors;     // the authors' names
  std::vector<std::string> categories;  // the categories' names
  std::optional<CfLinks> links;
  std::vector<CfFile> latest_files;
  std::optional<std::string> date_created;
  std::optional<std::string> date_modified;
};

struct CfPagination {
  std::uint32_t index = 0;
  std::uint32_t page_size = 0;
  std::uint32_t result_count = 0;
  std::uint32_t total_count = 0;
};

struct CfSearchResponse {
  std::vector<CfMod> data;
  CfPagination pagination;
};

// Readers of the answers' records (strict: a repeated declared key, a missing required key or a wrong type
// throws JsonError; undeclared keys are skipped).
CfMod read_cf_mod(json::Cursor& cursor);
CfFile read_cf_file(json::Cursor& cursor);
CfMod read_cf_mod_response(json::Cursor& cursor);                  // {"data": CfMod}
std::vector<CfFile> read_cf_files_response(json::Cursor& cursor);  // {"data": [CfFile]}
CfSearchResponse read_cf_search_response(json::Cursor& cursor);

// The project of a mod; `fallback` is its type when its class is none of mod, resource pack, shader, modpack.
content::ModProject curseforge_mod_to_project(CfMod&& mod, content::ProjectType fallback);
// The version of a file: one primary ModFile, loaders and game versions picked from `gameVersions`.
content::ModVersion curseforge_file_to_version(CfFile&& file, content::ProjectType type);
// The page of a search of `query_type`: every mod mapped, offset, limit and total from the pagination.
content::SearchResult curseforge_search_result(CfSearchResponse&& response, content::ProjectType query_type);
// forge 1, fabric 4, quilt 5, neoforge 6 (ASCII case ignored); none for other loaders.
std::optional<std::uint32_t> curseforge_mod_loader_type(std::string_view loader);

// GET /v1/mods/{id}.
content::ModProject fetch_curseforge_mod(const CurseForgeClient& client, std::string_view id,
                                         std::stop_token stop = {});
// The ids one after the other; a failed one is left out (logged).
std::vector<content::ModProject> curseforge_get_projects(const CurseForgeClient& client,
                                                         std::span<const std::string> ids,
                                                         std::stop_token stop = {});
// POST /v1/mods/files {"fileIds":[id]}; the id must read as an unsigned 32-bit decimal ("+" allowed).
content::ModVersion fetch_curseforge_files_by_ids(const CurseForgeClient& client, std::string_view version_id,
                                                  std::stop_token stop = {});
// GET /v1/mods/{id}/files?pageSize=50[&modLoaderType=n][&gameVersion=v]; the first page only.
std::vector<content::ModVersion> fetch_curseforge_mod_files(const CurseForgeClient& client,
                                                            std::string_view project_id,
                                                            const std::optional<std::string>& game_version,
                                                            const std::optional<std::string>& loader,
                                                            content::ProjectType type,
                                                            std::stop_token stop = {});
// /v1/mods/search?gameId=432&classId=..&sortField=..&sortOrder=desc&index=..&pageSize=..[&searchFilter=..]
// [&modLoaderType=..][&gameVersion=..]
std::string curseforge_search_path(const content::SearchQuery& query);
// The missing-key error before anything is sent; otherwise one search request.
content::SearchResult search_curseforge_mods(const CurseForgeClient& client,
                                             const content::SearchQuery& query, std::stop_token stop = {});

}  // namespace tolvar::providers
