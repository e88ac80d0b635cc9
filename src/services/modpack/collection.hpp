// Modrinth collections: a collection read from the Modrinth API v3 with its projects' names and icons, and
// the import of its chosen projects into an instance one install after another. Blocking; throw CommandError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/modpack/modpack_context.hpp"
#include "services/mods/installed_content.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::modpack {

// The wire record of a v3 collection answer (id and name required, unknown keys skipped).
struct RawCollection {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> projects;
};
RawCollection read_raw_collection(json::Cursor& cursor);

struct CollectionPreviewItem {
  std::string project_id;
  std::string name;
  std::optional<std::string> icon_url;
};

struct CollectionPreview {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<CollectionPreviewItem> items;
};
Json serialize_collection_preview(const CollectionPreview& preview);

struct SkippedProject {
  std::string project_id;
  std::string name;
  std::string reason;
};

struct CollectionImportResult {
  std::string collection_name;
  std::vector<mods::InstalledMod> installed;
  std::vector<SkippedProject> skipped;
};
Json serialize_collection_import_result(const CollectionImportResult& result);

// The path segment of the collection a user's text names: trimmed, the part after "/collection/" up to "/",
// "?" or "#" (else the whole text), percent-encoded. Refuses nothing.
std::string collection_path_id(std::string_view text);

// GET <v3>/collection/{id} under one Modrinth permit (the client's retry rules), then the projects' details
// in one get_projects call whose failure only leaves the items named by their ids.
CollectionPreview fetch_collection(const providers::ModrinthProvider& modrinth, std::string_view text,
                                   std::stop_token stop = {});

// Fetches the collection, then installs each chosen item (all when `selected` is absent) as a mod from
// Modrinth, one after the other; a failed install is reported in `skipped` with its message.
CollectionImportResult import_modrinth_collection(ModpackContext& ctx, const std::string& instance_id,
                                                  std::string_view text,
                                                  const std::optional<std::vector<std::string>>& selected);

}  // namespace tolvar::modpack
