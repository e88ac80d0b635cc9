// The CurseForge answers on arbitrary text, the reader picked by the first byte: a mod answer, a files
// answer, a search page, a bare mod, a bare file. Each reads or throws JsonError; what reads maps to the
// content records, which the launcher's own writer and reader carry unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "services/providers/curseforge/curseforge_mods.hpp"

namespace {

namespace content = tolvar::content;
namespace json = tolvar::json;
namespace providers = tolvar::providers;

void project(providers::CfMod&& mod, content::ProjectType fallback) {
  fuzz::check_round_trip(providers::curseforge_mod_to_project(std::move(mod), fallback),
                         content::serialize_mod_project, content::deserialize_mod_project);
}

void version(providers::CfFile&& file, content::ProjectType type) {
  fuzz::check_round_trip(providers::curseforge_file_to_version(std::move(file), type),
                         content::serialize_mod_version, content::deserialize_mod_version);
}

void read_answer(std::uint8_t selector, std::string_view text) {
  const auto type = static_cast<content::ProjectType>((selector / 5) % 5);
  switch (selector % 5) {
    case 0:
      project(json::read_text(text, providers::read_cf_mod_response), type);
      break;
    case 1:
      for (auto& file : json::read_text(text, providers::read_cf_files_response))
        version(std::move(file), type);
      break;
    case 2:
      fuzz::check_round_trip(providers::curseforge_search_result(
                                 json::read_text(text, providers::read_cf_search_response), type),
                             content::serialize_search_result, content::deserialize_search_result);
      break;
    case 3:
      project(json::read_text(text, providers::read_cf_mod), type);
      break;
    default:
      version(json::read_text(text, providers::read_cf_file), type);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::read_input(data, size, read_answer);
}
