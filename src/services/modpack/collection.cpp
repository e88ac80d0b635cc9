/*
 * Turns the text a user gives for a collection into a preview with names and icons, and into its
 * JSON. fetch_collection takes the path segment from collection_path_id, has the answer parsed by
 * read_raw_collection, then joins the project details to the ids by a map. The collection's own id
 * list drives the result, so details decide only what an item shows, not whether it appears.
 */
#include "services/modpack/collection.hpp"

#include <array>
#include <unordered_map>

#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::modpack {

RawCollection read_raw_collection(json::Cursor& cursor) {
  static constexpr std::array<std::string_view, 5> kKeys{"id", "name", "description", "icon_url", "projects"};
  json::RecordFields fields(kKeys);
  RawCollection raw;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    switch (fields.take(cursor, key)) {
      case 0:
        raw.id = cursor.read_string();
        break;
      case 1:
        raw.name = cursor.read_string();
        break;
      case 2:
        raw.description = json::read_optional_string(cursor);
        break;
      case 3:
        // Read only to move the cursor past the value; the record has no field for it.
        json::read_optional_string(cursor);
        break;
      case 4:
        raw.projects = json::read_string_list(cursor);
        break;
      default:
        cursor.skip();
    }
  }
  // The numbers are positions in kKeys, like the case labels above, so a reordered key list must
  // change both.
  fields.require(cursor, {0, 1});
  return raw;
}

std::string collection_path_id(std::string_view text) {
  std::string_view id = utf8::trim(text);
  constexpr std::string_view kMarker = "/collection/";
  // For example " /collection/Ab12?x=1 " is trimmed, loses the marker and ends at "?", which
  // leaves "Ab12".
  if (const std::size_t at = id.find(kMarker); at != std::string_view::npos) {
    id = id.substr(at + kMarker.size());
    id = id.substr(0, id.find_first_of("/?#"));
  }
  return url_encode(id);
}

CollectionPreview fetch_collection(const providers::ModrinthProvider& modrinth, std::string_view text,
                                   std::stop_token stop) {
  if (!modrinth.is_online()) throw offline_error();
  RawCollection raw =
      modrinth.client().get_json_v3("/collection/" + collection_path_id(text), read_raw_collection, stop);

  std::unordered_map<std::string, content::ModProject> projects;
  try {
    for (auto& project : modrinth.get_projects(raw.projects, stop)) {
      // Copied first, since the next line moves the whole project, id included, into the map.
      std::string id = project.id;
      projects.emplace(std::move(id), std::move(project));
    }
  } catch (const CommandError& e) {
    // A cancelled fetch must end here, or the caller would get a finished preview with ids for
    // names.
    if (e.kind == ErrorKind::cancelled) throw;
    log::warn("modpack", "collection projects not fetched: " + describe_failure(e));
  }

  CollectionPreview preview{std::move(raw.id), std::move(raw.name), std::move(raw.description), {}};
  preview.items.reserve(raw.projects.size());
  // Walking the ids keeps the collection's order. Name and icon are copied from the map, so a
  // repeated id finds them again.
  for (auto& project_id : raw.projects) {
    const auto it = projects.find(project_id);
    if (it != projects.end()) {
      preview.items.push_back({std::move(project_id), it->second.name, it->second.icon_url});
    } else {
      // Copied before project_id is moved: braces evaluate left to right, so the name could not be
      // taken from it afterwards.
      std::string name = project_id;
      preview.items.push_back({std::move(project_id), std::move(name), std::nullopt});
    }
  }
  return preview;
}

Json serialize_collection_preview(const CollectionPreview& preview) {
  Json items = Json::array();
  for (const auto& item : preview.items) {
    Json entry = Json::object();
    entry["project_id"] = item.project_id;
    entry["name"] = item.name;
    entry["icon_url"] = json::or_null(item.icon_url);
    items.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["id"] = preview.id;
  out["name"] = preview.name;
  out["description"] = json::or_null(preview.description);
  out["items"] = std::move(items);
  return out;
}

}  // namespace tolvar::modpack
