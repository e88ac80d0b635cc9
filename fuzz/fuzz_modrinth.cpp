// The Modrinth answers on arbitrary text, the reader picked by the first byte: a project, a project list, a
// version, a version list, the versions by hash, a search page, a collection. Each reads or throws JsonError;
// what reads maps to the content records, which the launcher's own writer and reader carry unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "services/modpack/collection.hpp"
#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_search.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"

namespace {

namespace content = tolvar::content;
namespace json = tolvar::json;
namespace providers = tolvar::providers;

// Single projects and the elements of a project list both end here, so they meet the same writer
// and reader pair.
void project(const content::ModProject& p) {
  fuzz::check_round_trip(p, content::serialize_mod_project, content::deserialize_mod_project);
}

// Takes a lone version and each version found by hash; a version list goes through the list writer
// and reader instead.
void version(const content::ModVersion& v) {
  fuzz::check_round_trip(v, content::serialize_mod_version, content::deserialize_mod_version);
}

// The remainder by 7 picks the reader. Nothing is caught here, so a JsonError from a reader leaves
// through the caller.
void read_answer(std::uint8_t selector, std::string_view text) {
  switch (selector % 7) {
    case 0:
      project(providers::raw_project_to_mod_project(json::read_text(text, providers::read_raw_project)));
      break;
    case 1: {
      auto raws = json::read_text(
          text, [](json::Cursor& c) { return json::read_list(c, providers::read_raw_project); });
      // The whole list has been read by now, so one bad element means no project is checked. An
      // empty list checks nothing.
      for (auto& raw : raws) project(providers::raw_project_to_mod_project(std::move(raw)));
      break;
    }
    case 2:
      version(providers::into_mod_version(json::read_text(text, providers::read_raw_version)));
      break;
    case 3: {
      auto raws = json::read_text(
          text, [](json::Cursor& c) { return json::read_list(c, providers::read_raw_version); });
      // Gathered first because the list is checked as one value, which puts an empty list through
      // the round trip too.
      std::vector<content::ModVersion> versions;
      for (auto& raw : raws) versions.push_back(providers::into_mod_version(std::move(raw)));
      fuzz::check_round_trip(versions, content::serialize_mod_version_list,
                             content::deserialize_mod_version_list);
      break;
    }
    case 4:
      // The hash only completes the binding; the check sees the version alone.
      for (auto& [hash, raw] : json::read_text(text, providers::read_version_files_response)) {
        version(providers::into_mod_version(std::move(raw)));
      }
      break;
    case 5: {
      // The quotient picks the type, independent of the remainder that led here: selector 19 gives
      // 19 % 7 = 5 and 19 / 7 = 2, so type 2; selector 40 wraps to type 0.
      const auto type = static_cast<content::ProjectType>((selector / 7) % 5);
      fuzz::check_round_trip(
          providers::map_search_response(json::read_text(text, providers::read_search_response), type),
          content::serialize_search_result, content::deserialize_search_result);
      break;
    }
    default: {
      const auto raw = json::read_text(text, tolvar::modpack::read_raw_collection);
      tolvar::modpack::CollectionPreview preview{raw.id, raw.name, raw.description, {}};
      // The project id fills the first two fields and the third stays empty. The preview is only
      // written, not read back.
      for (const auto& id : raw.projects) preview.items.push_back({id, id, std::nullopt});
      (void)json::dump_compact(tolvar::modpack::serialize_collection_preview(preview));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::read_input(data, size, read_answer);
}
