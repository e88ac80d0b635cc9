// The Modrinth wire records: strict reading of answers and their mapping into the content records.
#include <gtest/gtest.h>

#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_search.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"
#include "support/sandbox.hpp"

namespace tolvar::providers {
namespace {

using content::ProjectType;

std::string fixture(const std::string& name) {
  return test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "modrinth" / name);
}

// `base` with the member `key` replaced by the raw JSON `value` ("" removes it).
std::string with_member(const std::string& base, const std::string& key, const std::string& value) {
  // The member goes back in as raw text rather than as a Json value, so callers can pass spellings
  // a value could not hold, such as `1e3` or a second copy of the same key. The new member ends up
  // last: {"a":1,"b":2} with `a` set to 3 becomes {"b":2,"a":3}.
  Json copy = json::parse_strict(base);
  copy.erase(key);
  std::string text = json::dump_compact(copy);
  if (value.empty()) return text;
  // Drops the closing brace so the member can be appended before a new one. The comma is left out
  // when the erased key was the sole member, since `{,"k":1}` would not parse.
  text.pop_back();
  return text + (copy.empty() ? "" : ",") + "\"" + key + "\":" + value + "}";
}

// Turns a read into a string, so good and refused texts can sit in one table. The record that was
// read is thrown away, and only JsonError is caught: another exception type escapes and fails the
// test.
template <typename Read>
std::string outcome(const std::string& text, Read read) {
  try {
    json::read_text(text, read);
    return "read";
  } catch (const JsonError& e) {
    return e.description();
  }
}

TEST(ModrinthRecords, RealProjectsMapFieldByField) {
  // read_list calls read_raw_project for each array element, so one bad project would make the
  // whole batch throw.
  auto raws = json::read_text(fixture("projects_batch.json"),
                              [](json::Cursor& c) { return json::read_list(c, read_raw_project); });
  ASSERT_EQ(raws.size(), 6u);
  const content::ModProject sodium = raw_project_to_mod_project(std::move(raws[1]));
  EXPECT_EQ(sodium.source, content::ContentSource::modrinth);
  EXPECT_EQ(sodium.project_type, ProjectType::mod);
  EXPECT_EQ(sodium.id, "AANobbMI");
  EXPECT_EQ(sodium.slug, "sodium");
  EXPECT_EQ(sodium.name, "Sodium");
  EXPECT_EQ(sodium.summary, "A modern rendering engine for Minecraft which greatly improves performance");
  EXPECT_TRUE(sodium.description->starts_with("<center>"));
  // The raw project yields no author, so the field is present but empty. A search hit does carry
  // one, as the last test shows.
  EXPECT_EQ(sodium.author, "");
  EXPECT_EQ(sodium.downloads, 5627827u);
  EXPECT_EQ(sodium.followers, 10714u);
  EXPECT_EQ(sodium.loaders, (std::vector<std::string>{"fabric", "quilt"}));
  EXPECT_EQ(sodium.license, "GNU Lesser General Public License v3.0 only");
  ASSERT_EQ(sodium.gallery.size(), 6u);
  EXPECT_EQ(sodium.gallery[0],
            "https://cdn.modrinth.com/data/AANobbMI/images/d84313e6f57dc9e7896961dbd2dfc2689d482758.webp");
  EXPECT_EQ(sodium.source_url, "https://github.com/CaffeineMC/sodium-fabric");
  EXPECT_EQ(sodium.date_created, "2021-01-03T00:53:34.185936Z");
  EXPECT_EQ(sodium.date_updated, "2023-12-09T04:07:18.979405Z");
}

TEST(ModrinthRecords, ProjectReadingAndMappingRules) {
  // These six members are enough for a successful read. The table rows below mostly change one of
  // them or add one, so a failure points at a single member.
  const std::string base =
      R"({"id":"p","slug":"s","title":"T","description":"d","downloads":0,"followers":1})";
  // Runs both stages, strict reading and then mapping. An expectation on the result therefore
  // covers defaults set in either stage.
  auto mapped = [](const std::string& text) {
    return raw_project_to_mod_project(json::read_text(text, read_raw_project));
  };
  // Without the defaulted members: a mod with empty lists and no licence.
  const content::ModProject bare = mapped(base);
  EXPECT_EQ(bare.project_type, ProjectType::mod);
  EXPECT_TRUE(bare.categories.empty() && bare.loaders.empty() && bare.gallery.empty());
  EXPECT_FALSE(bare.license || bare.description);

  // `plugin` and `Mod` are accepted and come out as mod, the same result as leaving the member
  // out. An unfamiliar type does not refuse the project, unlike an unfamiliar dependency type in a
  // version.
  const std::vector<std::tuple<std::string, std::string, ProjectType>> types{
      {"plugin", "", ProjectType::mod},
      {"Mod", "", ProjectType::mod},
      {"shader", "", ProjectType::shader},
      {"datapack", "", ProjectType::datapack},
      {"resourcepack", "", ProjectType::resourcepack},
      {"modpack", "", ProjectType::modpack}};
  for (const auto& [text, unused, expected] : types) {
    // with_member takes raw JSON, so the quotes have to be added here; a bare word would not
    // parse.
    EXPECT_EQ(mapped(with_member(base, "project_type", "\"" + text + "\"")).project_type, expected) << text;
  }
  // The name wins, then the id, then nothing. A null name counts as absent, so
  // {"name":null,"id":"X"} gives X, and an empty object gives the same result as null.
  const std::vector<std::pair<std::string, std::optional<std::string>>> licenses{
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {R"({"id":"MIT"})", "MIT"},
      {R"({"id":"MIT","name":"MIT License"})", "MIT License"},
      {R"({"name":null,"id":"X"})", "X"}};
  for (const auto& [value, expected] : licenses) {
    EXPECT_EQ(mapped(with_member(base, "license", value)).license, expected) << value;
  }
  // A null body and an empty body stay distinct: the first gives no description, the second a
  // description of length zero.
  EXPECT_EQ(mapped(with_member(base, "body", "null")).description, std::nullopt);
  EXPECT_EQ(mapped(with_member(base, "body", "\"\"")).description, "");
  // Gallery objects are reduced to their urls in the order sent, and the extra member `x` is
  // ignored.
  EXPECT_EQ(mapped(with_member(base, "gallery", R"([{"url":"a","x":1},{"url":"b"}])")).gallery,
            (std::vector<std::string>{"a", "b"}));

  // A list must not be null even though it may be missing, and an optional string such as `team`
  // is still type-checked when present. -1 is an integer outside u64, hence "invalid value", while
  // 1.5 is the wrong kind of number, hence "invalid type". With `slug` and `followers` both gone,
  // just `slug` is named. The text with two ids also lacks other required members, yet the
  // duplicate is reported, because it is met while members are still being read.
  const std::vector<std::pair<std::string, std::string>> refused{
      {with_member(base, "gallery", R"([{"title":"no url"}])"), "missing field `url`"},
      {with_member(base, "gallery", "null"), "invalid type: null, expected a sequence"},
      {with_member(base, "downloads", "-1"), "invalid value: integer `-1`, expected u64"},
      {with_member(base, "downloads", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {with_member(base, "team", "null"), "invalid type: null, expected a string"},
      {with_member(with_member(base, "slug", ""), "followers", ""), "missing field `slug`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
  };
  for (const auto& [text, expected] : refused) {
    EXPECT_EQ(outcome(text, read_raw_project), expected) << text;
  }
}

TEST(ModrinthRecords, RealVersionListMaps) {
  auto raws = json::read_text(fixture("project_versions_lithium.json"),
                              [](json::Cursor& c) { return json::read_list(c, read_raw_version); });
  ASSERT_EQ(raws.size(), 43u);
  // Moves the first record out of the list, so raws[0] must not be read again after this line.
  const content::ModVersion v = into_mod_version(std::move(raws[0]));
  EXPECT_EQ(v.id, "nMhjKWVE");
  EXPECT_EQ(v.project_id, "gvQqBUqZ");
  EXPECT_EQ(v.name, "Lithium 0.12.1");
  EXPECT_EQ(v.version_number, "mc1.20.4-0.12.1");
  EXPECT_EQ(v.project_type, ProjectType::mod);
  EXPECT_EQ(v.loaders, (std::vector<std::string>{"fabric", "quilt"}));
  EXPECT_EQ(v.date_published, "2023-12-20T22:19:35.442632Z");
  EXPECT_EQ(v.downloads, 44087u);
  ASSERT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files[0].sha1, "4a0744beb2246d93cb475d21a5a53faa556956e0");
  EXPECT_TRUE(v.files[0].sha512->starts_with("70bea154"));
  EXPECT_EQ(v.files[0].size, 716022u);
  EXPECT_TRUE(v.files[0].primary);
}

TEST(ModrinthRecords, VersionReadingAndMappingRules) {
  // The required members of a version without its lists or changelog. The checks on `bare` pin
  // down what their absence means: empty lists and no changelog.
  const std::string base =
      R"({"id":"v","project_id":"p","name":"n","version_number":"1","version_type":"beta","downloads":0,)"
      R"("date_published":"2024"})";
  const content::ModVersion bare = into_mod_version(json::read_text(base, read_raw_version));
  EXPECT_FALSE(bare.changelog);
  EXPECT_TRUE(bare.files.empty() && bare.dependencies.empty() && bare.loaders.empty());
  // The version type passes through as text, whereas a dependency type is turned into an enum.
  EXPECT_EQ(bare.version_type, "beta");

  // The hashes stand in reverse order with an unknown `md5` between them, so they must be matched
  // by key and not by position. The size is 2^64 - 1, the largest u64; reading it through a double
  // or a signed integer would change it.
  const std::string file = R"({"hashes":{"sha512":"b","md5":"x","sha1":"a"},"url":"u","filename":"f",)"
                           R"("primary":false,"size":18446744073709551615})";
  // The inner call adds `files` and the outer one parses that text again to add `dependencies`.
  // The huge size therefore also has to survive a parse and a dump inside with_member before the
  // reader sees it.
  const content::ModVersion full = into_mod_version(json::read_text(
      with_member(
          with_member(base, "files", "[" + file + "," + file + "]"), "dependencies",
          R"([{"project_id":"P","dependency_type":"optional"},{"file_name":"x.jar","dependency_type":"embedded"}])"),
      read_raw_version));
  ASSERT_EQ(full.files.size(), 2u);
  // The same file was listed twice and both copies are kept. The last two values are sha1 and then
  // sha512, the opposite of their order in the input.
  EXPECT_EQ(full.files[1], (content::ModFile{"f", "u", false, 18446744073709551615u, "a", "b"}));
  // An absent project id or file name becomes nullopt rather than an empty string, so a consumer
  // can tell an embedded jar from a dependency on a project.
  EXPECT_EQ(full.dependencies,
            (std::vector<content::ModDependency>{
                {"P", std::nullopt, content::DependencyType::optional, std::nullopt, std::nullopt},
                {std::nullopt, std::nullopt, content::DependencyType::embedded, std::nullopt, "x.jar"}}));

  // An empty `hashes` object is accepted but a missing one is not: each hash is optional, the
  // object around them is required. Dependency types match by exact case, so `Required` is
  // refused. 1e3 is a whole number in value, yet its exponent form counts as floating point and is
  // refused for u64.
  const std::vector<std::pair<std::string, std::string>> cases{
      {with_member(base, "changelog", "null"), "read"},
      {with_member(base, "files", R"([{"hashes":{},"url":"u","filename":"f","primary":true,"size":0}])"),
       "read"},
      {with_member(base, "date_published", ""), "missing field `date_published`"},
      {with_member(base, "downloads", "null"), "invalid type: null, expected u64"},
      {with_member(base, "files", "null"), "invalid type: null, expected a sequence"},
      {with_member(base, "dependencies", "null"), "invalid type: null, expected a sequence"},
      {with_member(base, "files", R"([{"url":"u","filename":"f","primary":true,"size":0}])"),
       "missing field `hashes`"},
      {with_member(base, "files", R"([{"hashes":{},"url":"u","filename":"f","size":0}])"),
       "missing field `primary`"},
      {with_member(base, "dependencies", R"([{"dependency_type":"Required"}])"),
       "unknown variant `Required`, expected one of `required`, `optional`, `incompatible` or `embedded`"},
      {with_member(base, "dependencies", R"([{"dependency_type":null}])"),
       "invalid type: null, expected a string"},
      {with_member(base, "downloads", "1e3"), "invalid type: floating point `1e3`, expected u64"},
      {R"({"id":"v","id":"w"})", "duplicate field `id`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(text, read_raw_version), expected) << text;
  }
}

TEST(ModrinthRecords, SearchAnswerReadingAndHitMapping) {
  const std::string hit =
      R"({"project_id":"p","slug":"s","title":"T","description":"d","author":"a","downloads":1,"follows":2})";
  // Wraps the hits in a complete answer. The argument is spliced between the brackets, so several
  // hits can be passed joined by commas.
  auto page = [](const std::string& hits) {
    return R"({"hits":[)" + hits + R"(],"offset":0,"limit":10,"total_hits":99})";
  };
  // The slug row smuggles a second `slug` in through the raw value, giving
  // `"slug":"a","slug":"b"`. With two counts missing, `downloads` is the one named. A gallery item
  // without a url is fine in a hit, though it is refused in a project. Keys match by exact case,
  // so `Hits` leaves `hits` missing. The offset 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<std::pair<std::string, std::string>> cases{
      {page(with_member(hit, "project_type", "null")), "invalid type: null, expected a string"},
      {page(with_member(hit, "categories", "null")), "invalid type: null, expected a sequence"},
      {page(with_member(hit, "follows", "")), "missing field `follows`"},
      {page(with_member(with_member(hit, "follows", ""), "downloads", "")), "missing field `downloads`"},
      {page(with_member(hit, "downloads", "12.0")), "invalid type: floating point `12.0`, expected u64"},
      {page(with_member(hit, "slug", "\"a\",\"slug\":\"b\"")), "duplicate field `slug`"},
      {page(with_member(hit, "gallery", R"([{"x":null}])") + "," + hit), "read"},
      {R"({"Hits":[],"offset":0,"limit":1,"total_hits":0})", "missing field `hits`"},
      {R"({"hits":[],"offset":4294967296,"limit":1,"total_hits":0})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(text, read_search_response), expected) << text;
  }

  // Each call re-parses the text of the one inside it, so the three members pile up on the same
  // hit.
  const std::string rich = with_member(
      with_member(with_member(hit, "display_categories", R"(["fabric"])"), "versions", R"(["1.20.1"])"),
      "project_type", "\"plugin\"");
  RawSearchResponse r = json::read_text(page(rich), read_search_response);
  EXPECT_EQ(r.limit, 10u);
  EXPECT_EQ(r.total_hits, 99u);
  // A copy of the hit is handed over, which leaves r.hits[0] intact for the second mapping below.
  const content::ModProject as_mod = map_search_hit(RawSearchHit(r.hits[0]), ProjectType::mod);
  EXPECT_EQ(as_mod.project_type, ProjectType::mod);
  // The hit has no `categories` member, so the loader comes from `display_categories`.
  EXPECT_EQ(as_mod.loaders, (std::vector<std::string>{"fabric"}));
  EXPECT_EQ(as_mod.game_versions, (std::vector<std::string>{"1.20.1"}));
  EXPECT_EQ(as_mod.followers, 2u);
  EXPECT_EQ(as_mod.author, "a");
  EXPECT_FALSE(as_mod.description || as_mod.source_url || as_mod.icon_url);
  // The type passed by the caller decides: the same hit, which calls itself a plugin, becomes a
  // datapack here.
  EXPECT_EQ(map_search_hit(RawSearchHit(r.hits[0]), ProjectType::datapack).project_type,
            ProjectType::datapack);
}

}  // namespace
}  // namespace tolvar::providers
