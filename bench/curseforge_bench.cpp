// CurseForge figure: decoding and mapping one search page of 50 mods with their latest files (~1 MB), only
// the fields the reader keeps, against nlohmann::json::parse building the whole DOM of the same bytes; both
// sides' items checked every run. Prints the figures and whether the target is met; judges no figure, exits
// 1 when a side's result is wrong. Usage: bench_curseforge [--runs N]
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "harness/bench_harness.hpp"
#include "services/providers/curseforge/curseforge_mods.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;

// A page shaped like the service's: every mod with its categories, authors, logo, links, screenshots and
// latest files (hashes, game versions, dependencies, modules), and the members the readers skip.
std::string search_page(int mods, int files_per_mod) {
  // The fixed seed gives every run of the bench the same page, so figures from separate runs
  // compare the same bytes. The hex strings and the numbers below draw from this one engine, and
  // braced lists evaluate left to right, so adding or moving a draw changes the values after it.
  std::mt19937_64 random(11);
  auto hex = [&](int digits) { return bench::hex_digits(random, digits); };
  // Arrays are made explicitly because a default Json is null: with zero mods or zero files the
  // member would be written as null instead of [].
  Json data = Json::array();
  for (int m = 0; m < mods; ++m) {
    const auto id = 200000 + m;
    Json files = Json::array();
    for (int f = 0; f < files_per_mod; ++f) {
      // Each mod has a block of 100 file ids, so ids stay unique while files_per_mod is at most
      // 100. Mod 49 with file 15 gets 4000000 + 4900 + 15 = 4004915.
      const auto file_id = 4000000 + m * 100 + f;
      Json modules = Json::array();
      for (const char* name : {"META-INF", "assets", "data", "mezz", "pack.mcmeta"}) {
        // The remainder stays below 2^32 but can exceed a signed 32-bit integer, so a reader that
        // keeps this value needs an unsigned or wider type.
        modules.push_back({{"name", name}, {"fingerprint", random() % 4000000000u}});
      }
      // Brace depth decides the JSON shape: a list made up only of pairs that start with a string
      // becomes an object, so the one-element lists (sortableGameVersions, dependencies) need the
      // extra pair of braces to stay arrays of objects. The download path splits the file id
      // without zero padding: 4004915 gives 4004/915, and 4000005 gives 4000/5.
      files.push_back({{"id", file_id},
                       {"gameId", 432},
                       {"modId", id},
                       {"isAvailable", true},
                       {"displayName", "example-mod-1.20.1-forge-15.2." + std::to_string(f) + ".jar"},
                       {"fileName", "example-mod-1.20.1-forge-15.2." + std::to_string(f) + ".jar"},
                       {"releaseType", 1},
                       {"fileStatus", 4},
                       {"hashes", {{{"value", hex(40)}, {"algo", 1}}, {{"value", hex(32)}, {"algo", 2}}}},
                       {"fileDate", "2023-08-19T21:53:48.3Z"},
                       {"fileLength", random() % 10000000},
                       {"downloadCount", random() % 1000000},
                       {"downloadUrl", "https://edge.forgecdn.net/files/" + std::to_string(file_id / 1000) +
                                           "/" + std::to_string(file_id % 1000) + "/example.jar"},
                       {"gameVersions", {"1.20.1", "Forge", "NeoForge", "Client", "Server", "Java 17"}},
                       {"sortableGameVersions",
                        {{{"gameVersionName", "1.20.1"},
                          {"gameVersionPadded", "0000000001.0000000020.0000000001"},
                          {"gameVersion", "1.20.1"},
                          {"gameVersionReleaseDate", "2023-06-12T00:00:00Z"},
                          {"gameVersionTypeId", 75125}}}},
                       {"dependencies", {{{"modId", 306612}, {"relationType", 3}}}},
                       {"alternateFileId", 0},
                       {"isServerPack", false},
                       {"fileFingerprint", random() % 4000000000u},
                       {"modules", modules}});
    }
    Json screenshots = Json::array();
    for (int s = 0; s < 3; ++s) {
      screenshots.push_back(
          {{"id", random() % 1000000},
           {"modId", id},
           {"title", "Screenshot " + std::to_string(s)},
           {"description", "A long description of what this screenshot shows in the game"},
           {"thumbnailUrl", "https://media.forgecdn.net/attachments/thumbnails/" + hex(12) + ".png"},
           {"url", "https://media.forgecdn.net/attachments/" + hex(12) + ".png"}});
    }
    // The name and slug end in the mod's index, which lets main recognise the last mod. mainFileId
    // repeats the id formula with f = 0, so it names the first entry of latestFiles whenever the
    // mod has files.
    data.push_back(
        {{"id", id},
         {"gameId", 432},
         {"name", "Example Mod " + std::to_string(m)},
         {"slug", "example-mod-" + std::to_string(m)},
         {"links",
          {{"websiteUrl", "https://www.curseforge.com/minecraft/mc-mods/example-mod-" + std::to_string(m)},
           {"wikiUrl", ""},
           {"issuesUrl", "https://github.com/example/example-mod/issues"},
           {"sourceUrl", "https://github.com/example/example-mod"}}},
         {"summary", "Adds examples of everything to the game, with recipes and a guide book."},
         {"status", 4},
         {"downloadCount", random() % 100000000},
         {"isFeatured", false},
         {"primaryCategoryId", 423},
         {"categories",
          {{{"id", 423}, {"gameId", 432}, {"name", "Map and Information"}, {"slug", "map-information"}},
           {{"id", 421}, {"gameId", 432}, {"name", "API and Library"}, {"slug", "library-api"}}}},
         {"classId", 6},
         {"authors", {{{"id", random() % 1000000}, {"name", "author" + std::to_string(m)}, {"url", "u"}}}},
         {"logo",
          {{"id", random() % 1000000},
           {"modId", id},
           {"thumbnailUrl", "https://media.forgecdn.net/avatars/thumbnails/" + hex(10) + ".png"},
           {"url", "https://media.forgecdn.net/avatars/" + hex(10) + ".png"}}},
         {"screenshots", screenshots},
         {"mainFileId", 4000000 + m * 100},
         {"latestFiles", files},
         {"dateCreated", "2015-11-23T17:50:38.66Z"},
         {"dateModified", "2023-08-20T01:02:03.4Z"},
         {"dateReleased", "2023-08-19T21:53:48.3Z"},
         {"allowModDistribution", true},
         {"gamePopularityRank", m + 1}});
  }
  // resultCount follows the number of mods generated, while totalCount is fixed and larger, as for
  // one page of a longer search.
  const Json page{
      {"data", data},
      {"pagination", {{"index", 0}, {"pageSize", mods}, {"resultCount", mods}, {"totalCount", 82638}}}};
  // dump() without an indent writes compact JSON, so neither side spends time on whitespace
  // between tokens.
  return page.dump();
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--runs"}, {}, "bench_curseforge [--runs N]");
  // Zero or a negative --runs is raised to 1, so there is at least one run to take a figure from.
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 10));
  // Built once and shared by reference, so generating it is no part of the decoding callback. It
  // holds 50 * 16 = 800 file records. The mod count is tied to the expected 50 and to the "49"
  // strings below; change them together.
  const std::string text = search_page(50, 16);
  return bench::guard_main([&] {
    bench::print_decode_figure("50-mod search page", 2, text, runs, 50, "/data", [&] {
      // Decoded afresh on each call, which is what allows the loop below to move the mods out of
      // it.
      providers::CfSearchResponse page = json::read_text(text, providers::read_cf_search_response);
      std::vector<content::ModProject> hits;
      // Reserving up front keeps vector regrowth out of the work being measured.
      hits.reserve(page.data.size());
      for (auto& mod : page.data)
        hits.push_back(providers::curseforge_mod_to_project(std::move(mod), content::ProjectType::mod));
      // The last hit's fields, as generated, or no items.
      if (hits.empty() || hits.back().slug != "example-mod-49" || hits.back().name != "Example Mod 49")
        return std::size_t{0};
      // A complete page gives 50, the count passed to print_decode_figure above; the 0 returned
      // for a wrong last hit can't be mistaken for it.
      return hits.size();
    });
    return 0;
  });
}
