// The CurseForge wire records: strict reading of answers and their mapping into the content records.
#include <gtest/gtest.h>

#include "services/providers/curseforge/curseforge_mods.hpp"
#include "support/sandbox.hpp"

namespace tolvar::providers {
namespace {

using content::ProjectType;

// The directory comes from the TOLVAR_FIXTURES_DIR macro, so the build has to define it for this
// test; `name` is a plain file name inside its curseforge folder.
std::string fixture(const std::string& name) {
  return test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "curseforge" / name);
}

// Turns a read into one comparable string: "read" when the reader accepts the text, else the
// description of the JsonError. The value read is dropped, and an exception of another type passes
// through and fails the test.
template <typename Read>
std::string outcome(const std::string& text, Read read) {
  try {
    json::read_text(text, read);
    return "read";
  } catch (const JsonError& e) {
    return e.description();
  }
}

// ModReaderRefusals shows that slug, name, summary and downloadCount cannot be left out, so this
// stays close to the smallest mod the reader accepts. The text has to end in its closing brace,
// because mod_with cuts exactly one character off.
const std::string kMod = R"({"id":42,"name":"N","slug":"s","summary":"S","downloadCount":7})";

// kMod with `members` (raw JSON text) added at its end.
std::string mod_with(const std::string& members) {
  // `{..."downloadCount":7}` with `"classId":null` becomes
  // `{..."downloadCount":7,"classId":null}`. `members` must not be empty, or a comma is left
  // before the brace. Naming a key that kMod already has yields a duplicate field, which one
  // refusal case relies on.
  return kMod.substr(0, kMod.size() - 1) + "," + members + "}";
}

// authors and classId may be absent but not null, while ModMapping shows that logo and
// dateModified do accept null. Field names match by exact case, so `Data` does not count as
// `data`, and text after the closing brace is refused as well.
TEST(CurseForgeRecords, ModReaderRefusals) {
  auto response = [](const std::string& mod) { return R"({"data":)" + mod + "}"; };
  const std::vector<std::pair<std::string, std::string>> cases{
      {response(kMod), "read"},
      {response(mod_with(R"("slug":"t")")), "duplicate field `slug`"},
      {response(R"({"id":1,"name":"N","summary":"S","downloadCount":7})"), "missing field `slug`"},
      {response(R"({"id":1,"slug":"s","summary":"S","downloadCount":7})"), "missing field `name`"},
      {response(R"({"id":1,"slug":"s","name":"N","downloadCount":7})"), "missing field `summary`"},
      {response(R"({"id":1,"slug":"s","name":"N","summary":"S"})"), "missing field `downloadCount`"},
      {response(mod_with(R"("authors":null)")), "invalid type: null, expected a sequence"},
      {response(mod_with(R"("classId":null)")), "invalid type: null, expected u32"},
      {response(mod_with(R"("authors":[{"id":1}])")), "missing field `name`"},
      {response(mod_with(R"("latestFiles":[{"id":1}])")), "missing field `modId`"},
      {response(kMod) + " x", "trailing characters"},
      {R"({"Data":{}})", "missing field `data`"},
  };
  for (const auto& [text, expected] : cases) {
    // The raw JSON is printed on failure because the cases have no names of their own.
    EXPECT_EQ(outcome(text, read_cf_mod_response), expected) << text;
  }
}

// The service writes download counts as whole-number fractions (1052019.0); those read as their integer, any
// other number that is no u64 stays refused, in mods and in files alike.
TEST(CurseForgeRecords, DownloadCountForms) {
  // The spelling decides first: a fraction with a nonzero digit or an exponent is an invalid type,
  // even 1.2e3, which equals 1200. A fraction of zeros is then checked for range, so -3.0 and
  // 18446744073709551616.0 are invalid values. The largest u64, 18446744073709551615, still passes
  // with `.0`, which a detour through a double would not keep exact.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1234", "1234"},
      {"1234.0", "1234"},
      {"0.00", "0"},
      {"18446744073709551615.0", "18446744073709551615"},
      {"1234.5", "invalid type: floating point `1234.5`, expected u64"},
      {"1234.01", "invalid type: floating point `1234.01`, expected u64"},
      {"1.2e3", "invalid type: floating point `1.2e3`, expected u64"},
      {"-3.0", "invalid value: floating point `-3.0`, expected u64"},
      {"18446744073709551616.0", "invalid value: floating point `18446744073709551616.0`, expected u64"},
      {"\"12\"", "invalid type: string \"12\", expected u64"},
  };
  // Left open right after the last key, so that each count is spliced in as raw text and reaches
  // the reader in exactly the spelling of the table.
  const std::string file_start = R"({"id":7,"modId":9,"displayName":"d","fileName":"f.jar","fileLength":5,)"
                                 R"("fileDate":"2024","downloadCount":)";
  for (const auto& [count, expected] : cases) {
    const std::string mod = R"({"id":1,"slug":"s","name":"N","summary":"S","downloadCount":)" + count + "}";
    const std::string file = file_start + count + "}";
    // Generic over the reader, since mods and files both carry download_count. An accepted count
    // is turned back into text, so that accepted and refused cases share one expected column.
    auto read_count = [](const std::string& text, auto read) {
      try {
        return std::to_string(json::read_text(text, read).download_count);
      } catch (const JsonError& e) {
        return e.description();
      }
    };
    EXPECT_EQ(read_count(mod, read_cf_mod), expected) << count;
    EXPECT_EQ(read_count(file, read_cf_file), expected) << count;
  }
}

TEST(CurseForgeRecords, ModMapping) {
  // Runs both stages, strict reading and then mapping, so a JsonError here means the test's own
  // text is wrong and not the mapping.
  auto mapped = [](const std::string& text, ProjectType fallback) {
    return curseforge_mod_to_project(json::read_text(text, read_cf_mod), fallback);
  };
  const content::ModProject bare = mapped(kMod, ProjectType::resourcepack);
  EXPECT_EQ(bare.project_type, ProjectType::resourcepack);  // no classId: the fallback
  EXPECT_EQ(bare.id, "42");
  EXPECT_EQ(bare.source, content::ContentSource::curseforge);
  EXPECT_EQ(bare.author, "");
  // Joined with ||, so a single optional that is set fails the check. kMod has a summary, yet the
  // description stays unset.
  EXPECT_FALSE(bare.icon_url || bare.source_url || bare.date_created || bare.date_updated ||
               bare.description);
  EXPECT_TRUE(bare.loaders.empty() && bare.game_versions.empty() && bare.gallery.empty());
  EXPECT_EQ(bare.followers, 0u);

  // Ends after the gameVersions key; each use appends its own array and the closing brace.
  const std::string file =
      R"({"id":1,"modId":42,"displayName":"d","fileName":"f","fileLength":1,"fileDate":"t",)"
      R"("downloadCount":0,"gameVersions":)";
  const content::ModProject full = mapped(
      mod_with(
          R"("classId":6552,"authors":[{"name":"first"},{"name":"second"}],"categories":[{"name":"Tech"}],)"
          R"("logo":{"url":"big"},"links":{"websiteUrl":"site"},"dateCreated":"c","dateModified":null,)"
          R"("latestFiles":[)" +
          file + R"(["1.20.1","Forge","FORGE","Forge ",""]},)" + file +
          R"(["1.20.1","NeoForge","Client"]}])"),
      ProjectType::mod);
  // 6552 selects shader although the fallback passed in is mod, so a known class outranks the
  // fallback.
  EXPECT_EQ(full.project_type, ProjectType::shader);
  // Of several authors the first one is kept.
  EXPECT_EQ(full.author, "first");
  EXPECT_EQ(full.categories, std::vector<std::string>{"Tech"});
  EXPECT_EQ(full.icon_url, "big");
  EXPECT_EQ(full.source_url, "site");
  EXPECT_EQ(full.date_created, "c");
  // A null dateModified is read like an absent one.
  EXPECT_FALSE(full.date_updated);
  // Loader names are picked out of the gameVersions of all latestFiles, ignoring case but keeping
  // their spelling, so Forge and FORGE both stay. `Forge ` with its trailing space, the empty
  // string and Client match neither a loader nor a game version and are dropped.
  EXPECT_EQ(full.loaders, (std::vector<std::string>{"Forge", "FORGE", "NeoForge"}));
  // One entry from each of the two files: equal versions are not merged.
  EXPECT_EQ(full.game_versions, (std::vector<std::string>{"1.20.1", "1.20.1"}));
  // The thumbnail wins over the full logo whatever their order in the text; the full one is used
  // when no thumbnail is given, as in the case above.
  EXPECT_EQ(mapped(mod_with(R"("logo":{"thumbnailUrl":"small","url":"big"})"), ProjectType::mod).icon_url,
            "small");
  EXPECT_EQ(mapped(mod_with(R"("logo":null)"), ProjectType::mod).icon_url, std::nullopt);
  // The data-pack class is no class of its own: the fallback decides.
  EXPECT_EQ(mapped(mod_with(R"("classId":6945)"), ProjectType::mod).project_type, ProjectType::mod);
  // Run with a second fallback, because a result of mod alone could also come from a fixed
  // default.
  EXPECT_EQ(mapped(mod_with(R"("classId":6945)"), ProjectType::datapack).project_type, ProjectType::datapack);
  EXPECT_EQ(mapped(mod_with(R"("classId":4471)"), ProjectType::mod).project_type, ProjectType::modpack);
}

TEST(CurseForgeRecords, RealAnswers) {
  // The real mod answer writes the mod's downloadCount as 1052019.0 and its files' as integers.
  CfMod mod = json::read_text(fixture("mod_426926.json"), read_cf_mod_response);
  // Has to be checked before the mapping below, which moves the mod away.
  EXPECT_EQ(mod.download_count, 1052019u);
  const content::ModProject project = curseforge_mod_to_project(std::move(mod), ProjectType::mod);
  EXPECT_EQ(project.project_type, ProjectType::modpack);
  EXPECT_EQ(project.downloads, 1052019u);

  // The real search page writes counts both as integers and as fractions (43.0, 0.0).
  const CfSearchResponse page = json::read_text(fixture("search_page.json"), read_cf_search_response);
  ASSERT_EQ(page.data.size(), 50u);
  // The total counts the matches of the whole search, not the 50 entries of this page.
  EXPECT_EQ(page.pagination.total_count, 82638u);

  // Not const, because the first file is moved into the mapping.
  std::vector<CfFile> files =
      json::read_text(fixture("files_238222_1.20.1_forge.json"), read_cf_files_response);
  // ASSERT rather than EXPECT, since files[0] below needs at least one element.
  ASSERT_EQ(files.size(), 16u);
  const content::ModVersion v = curseforge_file_to_version(std::move(files[0]), ProjectType::mod);
  EXPECT_EQ(v.id, "4712868");
  EXPECT_EQ(v.project_id, "238222");
  EXPECT_EQ(v.name, "jei-1.20.1-forge-15.2.0.27.jar");
  EXPECT_EQ(v.version_number, "jei-1.20.1-forge-15.2.0.27.jar");
  // A version has its loaders in lower case, unlike a project, which keeps the spelling of the
  // service.
  EXPECT_EQ(v.loaders, std::vector<std::string>{"forge"});
  EXPECT_EQ(v.game_versions, std::vector<std::string>{"1.20.1"});
  EXPECT_EQ(v.date_published, "2023-08-19T21:53:48.3Z");
  ASSERT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files[0],
            (content::ModFile{"jei-1.20.1-forge-15.2.0.27.jar",
                              "https://edge.forgecdn.net/files/4712/868/jei-1.20.1-forge-15.2.0.27.jar", true,
                              1112891, "a565f2e31fc2bbe6f297a4ca25241cbfd704ef6b", std::nullopt}));
}

TEST(CurseForgeRecords, FileReadingAndMapping) {
  const std::string base = R"({"id":7,"modId":9,"displayName":"d","fileName":"f.jar","fileLength":5,)"
                           R"("fileDate":"2024","downloadCount":3)";
  // The comma is added only when there are members, so file("") is the bare object. Members follow
  // those of `base`, which makes `"id":8` a duplicate.
  auto file = [&](const std::string& members) { return base + (members.empty() ? "" : ",") + members + "}"; };
  const content::ModVersion v = curseforge_file_to_version(
      json::read_text(
          file(R"("gameVersions":["1.20.1","Forge","NeoForge","Client","Java 17","1.20",""],)"
               R"("hashes":[{"value":"md5","algo":2},{"value":"sha","algo":1},{"value":"x","algo":1}],)"
               R"("dependencies":[{"modId":1,"relationType":3}],"downloadUrl":null)"),
          read_cf_file),
      ProjectType::resourcepack);
  // Client, Java 17 and the empty string land in neither list; the remaining entries keep their
  // order.
  EXPECT_EQ(v.game_versions, (std::vector<std::string>{"1.20.1", "1.20"}));
  EXPECT_EQ(v.loaders, (std::vector<std::string>{"forge", "neoforge"}));
  // The text does hold a dependency, and it is read, but the mapping does not carry it over.
  EXPECT_TRUE(v.dependencies.empty());
  EXPECT_EQ(v.project_type, ProjectType::resourcepack);
  EXPECT_EQ(v.version_type, "release");
  EXPECT_FALSE(v.changelog);
  // The hash is taken from the first entry with algo 1: the md5 entry (algo 2) is skipped although
  // it comes first, and the later `x` does not replace `sha`. A null downloadUrl becomes an empty
  // address, not an error.
  EXPECT_EQ(v.files.at(0), (content::ModFile{"f.jar", "", true, 5, "sha", std::nullopt}));
  EXPECT_EQ(
      curseforge_file_to_version(json::read_text(file(""), read_cf_file), ProjectType::mod).files.at(0).sha1,
      std::nullopt);

  // The strict rules hold inside nested lists too. A number of the right kind but out of range,
  // such as -1 for a u32, is an invalid value, whereas null is an invalid type.
  const std::vector<std::pair<std::string, std::string>> refused{
      {file(R"("hashes":[{"value":"v"}])"), "missing field `algo`"},
      {file(R"("dependencies":[{"modId":1}])"), "missing field `relationType`"},
      {file(R"("gameVersions":null)"), "invalid type: null, expected a sequence"},
      {file(R"("dependencies":[{"modId":-1,"relationType":1}])"),
       "invalid value: integer `-1`, expected u32"},
      {file(R"("id":8)"), "duplicate field `id`"},
  };
  for (const auto& [text, expected] : refused) {
    EXPECT_EQ(outcome(text, read_cf_file), expected) << text;
  }
}

TEST(CurseForgeRecords, LoaderNumbers) {
  // The lookup ignores case; an unknown name and an empty one both give no number instead of an
  // error.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {"forge", 1},      {"Fabric", 4}, {"QUILT", 5}, {"neoforge", 6}, {"liteloader", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [loader, number] : cases) EXPECT_EQ(curseforge_mod_loader_type(loader), number) << loader;
}

}  // namespace
}  // namespace tolvar::providers
