/*
 * Pins how content records turn into JSON text and back: writers are compared with literal text,
 * and readers must either rebuild an equal record or fail with an exact message. Two filled-in
 * sample records feed most of the checks, which dump them, swap one member in the text and read
 * the result again. The remaining tests cover the dependency list reader, the newest-first
 * ordering of versions and the parsing of a search argument.
 */
#include "services/content/content_records.hpp"

#include <gtest/gtest.h>

namespace tolvar::content {
namespace {

// The sample mixes values that are easy to lose on a round trip: quotes, a line break, non-ASCII
// bytes, an empty list and an empty text. Other tests edit its serialized form and compare the
// result with a fresh copy.
ModProject full_project() {
  ModProject p;
  p.source = ContentSource::curseforge;
  p.project_type = ProjectType::shader;
  p.id = "238222";
  p.slug = "jei";
  p.name = "Just \"Enough\" Items";
  p.summary = "View items\nand recipes";
  p.description = "<p>body</p>";
  // Empty but present: the reader refuses null for this member, so an empty text has to survive as
  // it is.
  p.author = "";
  p.icon_url = "https://example.invalid/i.png";
  // The largest 64-bit unsigned value; a detour through a signed integer or a double would change
  // it.
  p.downloads = 18446744073709551615u;
  p.followers = 0;
  p.categories = {"technology", "caf\xC3\xA9"};
  p.loaders = {"forge"};
  p.game_versions = {"1.20.1"};
  p.license = "MIT";
  p.gallery = {};
  p.source_url = "https://example.invalid/src";
  p.date_created = "2023-01-01T00:00:00Z";
  p.date_updated = "2024-01-01T00:00:00Z";
  return p;
}

// `source` is left at its default, which the expected text below shows as "modrinth".
ModVersion full_version() {
  ModVersion v;
  v.project_type = ProjectType::datapack;
  v.id = "IZskON6d";
  v.project_id = "AANobbMI";
  v.name = "Sodium 0.5";
  v.version_number = "mc1.20.1-0.5.0";
  v.changelog = "notes";
  v.loaders = {"fabric", "quilt"};
  v.game_versions = {"1.20.1"};
  // The order is project id, version id, type, project name, file name. Between them the two
  // entries show project id, project name and file name both present and absent.
  v.dependencies = {{"P7dR8mSH", std::nullopt, DependencyType::required, "Fabric API", std::nullopt},
                    {std::nullopt, std::nullopt, DependencyType::embedded, std::nullopt, "lib.jar"}};
  // Both files are marked primary and each has only one of the two hashes, so the codec has to
  // carry such records through without choosing or completing anything.
  v.files = {{"sodium.jar", "https://cdn.invalid/sodium.jar", true, 12, "aa", std::nullopt},
             {"sources.jar", "https://cdn.invalid/src.jar", true, 0, std::nullopt, "bb"}};
  v.date_published = "2023-06-01T00:00:00Z";
  v.downloads = 7;
  v.version_type = "beta";
  return v;
}

// Returns the message of the refusal without its place in the text. A successful read returns
// "read", so an unexpected acceptance shows up as a plain mismatch in the comparison.
template <typename Read>
std::string read_error(std::string_view text, Read read) {
  try {
    json::read_text(text, read);
  } catch (const JsonError& e) {
    return e.description();
  }
  return "read";
}

// `base` with the member `key` replaced by the raw JSON `value` ("" removes it).
std::string with_member(const Json& base, const std::string& key, const std::string& value) {
  // Works on text after the erase because a raw value may be something a Json object cannot hold,
  // such as a repeated member or the exact spelling `1e3`.
  Json copy = base;
  copy.erase(key);
  std::string text = json::dump_compact(copy);
  if (value.empty()) return text;
  // Drops the closing brace so that the member can be appended: {"a":1,"b":2} with key b and value
  // 3 becomes {"a":1} and then {"a":1,"b":3}. At least one other member must remain, or the text
  // would begin with a stray comma.
  text.pop_back();
  return text + ",\"" + key + "\":" + value + "}";
}

TEST(ContentRecords, WriteAndReadBackByteForByte) {
  const ModProject project = full_project();
  const std::string project_text = json::dump_compact(serialize_mod_project(project));
  EXPECT_EQ(json::read_text(project_text, deserialize_mod_project), project);
  // Comparing the text as well catches a writer whose output changes after a round trip even
  // though the records compare equal.
  EXPECT_EQ(json::dump_compact(serialize_mod_project(json::read_text(project_text, deserialize_mod_project))),
            project_text);

  // A default record still writes each member: absent optional texts become null and empty lists
  // become [], so nothing is left out of the text.
  ModProject bare;
  EXPECT_EQ(json::dump_compact(serialize_mod_project(bare)),
            R"({"source":"modrinth","project_type":"mod","id":"","slug":"","name":"","summary":"",)"
            R"("description":null,"author":"","icon_url":null,"downloads":0,"followers":0,"categories":[],)"
            R"("loaders":[],"game_versions":[],"license":null,"gallery":[],"source_url":null,)"
            R"("date_created":null,"date_updated":null})");

  const ModVersion version = full_version();
  const std::string version_text = json::dump_compact(serialize_mod_version(version));
  EXPECT_EQ(version_text,
            R"({"source":"modrinth","project_type":"datapack","id":"IZskON6d","project_id":"AANobbMI",)"
            R"("name":"Sodium 0.5","version_number":"mc1.20.1-0.5.0","changelog":"notes",)"
            R"("loaders":["fabric","quilt"],"game_versions":["1.20.1"],"dependencies":[)"
            R"({"project_id":"P7dR8mSH","version_id":null,"dependency_type":"required",)"
            R"("project_name":"Fabric API","file_name":null},{"project_id":null,"version_id":null,)"
            R"("dependency_type":"embedded","project_name":null,"file_name":"lib.jar"}],"files":[)"
            R"({"filename":"sodium.jar","url":"https://cdn.invalid/sodium.jar","primary":true,"size":12,)"
            R"("sha1":"aa","sha512":null},{"filename":"sources.jar","url":"https://cdn.invalid/src.jar",)"
            R"("primary":true,"size":0,"sha1":null,"sha512":"bb"}],"date_published":"2023-06-01T00:00:00Z",)"
            R"("downloads":7,"version_type":"beta"})");
  EXPECT_EQ(json::read_text(version_text, deserialize_mod_version), version);

  const std::vector<ModVersion> list{version, ModVersion{}};
  const std::string list_text = json::dump_compact(serialize_mod_version_list(list));
  EXPECT_EQ(json::read_text(list_text, deserialize_mod_version_list), list);
  EXPECT_EQ(json::dump_compact(serialize_mod_version_list({})), "[]");

  // The total is the largest 32-bit unsigned value, the upper end of what the reader below
  // accepts.
  const SearchResult page{{project, bare}, 40, 20, 4294967295u};
  const std::string page_text = json::dump_compact(serialize_search_result(page));
  EXPECT_EQ(json::read_text(page_text, deserialize_search_result), page);
  EXPECT_EQ(json::dump_compact(serialize_search_result({})),
            R"({"hits":[],"offset":0,"limit":0,"total_hits":0})");
}

TEST(ContentRecords, ProjectReaderRefusals) {
  const Json base = serialize_mod_project(full_project());
  // Each case is a member, its raw replacement and the exact message. Counts must be written as
  // integers, so `2.0` and `1e3` are refused although they are whole, and the message quotes them
  // as spelled. 18446744073709551616 is one above the 64-bit maximum and is still reported as an
  // integer. A list has no default: a missing gallery and a null one are both refused, with
  // different messages.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"downloads", "-1", "invalid value: integer `-1`, expected u64"},
      {"downloads", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"downloads", "2.0", "invalid type: floating point `2.0`, expected u64"},
      {"downloads", "1e3", "invalid type: floating point `1e3`, expected u64"},
      {"followers", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {"gallery", "", "missing field `gallery`"},
      {"gallery", "null", "invalid type: null, expected a sequence"},
      {"author", "null", "invalid type: null, expected a string"},
      {"categories", "[\"a\",null]", "invalid type: null, expected a string"},
      {"project_type", "\"shaderpack\"",
       "unknown variant `shaderpack`, expected one of `mod`, `resourcepack`, `shader`, `modpack` or "
       "`datapack`"},
      {"source", "\"Modrinth\"", "unknown variant `Modrinth`, expected one of `modrinth` or `curseforge`"},
      {"icon_url", "3", "invalid type: integer `3`, expected a string"},
      {"slug", "\"a\",\"slug\":\"b\"", "duplicate field `slug`"},
  };
  // The slug case slips a second member in through the raw value: the text ends in
  // "slug":"a","slug":"b"}, which is how a duplicate reaches the reader.
  for (const auto& [key, value, expected] : cases) {
    SCOPED_TRACE(key + "=" + value);
    EXPECT_EQ(read_error(with_member(base, key, value), deserialize_mod_project), expected);
  }
  // The first missing member in declaration order is named.
  Json two_missing = base;
  // `id` is erased last but declared first, so the expected message cannot come from the order of
  // erasing.
  two_missing.erase("followers");
  two_missing.erase("id");
  EXPECT_EQ(read_error(json::dump_compact(two_missing), deserialize_mod_project), "missing field `id`");
}

TEST(ContentRecords, ReadersSkipUnknownMembersAndFillOnlyTheNamedDefaults) {
  const Json base = serialize_mod_project(full_project());
  // One value of each JSON kind, some nested, because skipping an unknown member means consuming
  // its whole value before the next member can be read.
  for (const std::string extra : {R"({"r":1})", "[1,[2]]", "null", "\"x\"", "-2.5e-3", "true"}) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(json::read_text(with_member(base, "color", extra), deserialize_mod_project), full_project());
  }
  // Optional texts: missing and null are both absent; an empty text stays a text.
  ModProject sparse = full_project();
  sparse.description.reset();
  sparse.icon_url.reset();
  Json sparse_json = base;
  // One optional text is removed and the other set to null; both must read as the same absent
  // value.
  sparse_json.erase("description");
  sparse_json["icon_url"] = nullptr;
  EXPECT_EQ(json::read_text(json::dump_compact(sparse_json), deserialize_mod_project), sparse);

  // A stored version without `project_type` is a mod; null there is refused; `source` has no default.
  Json version = serialize_mod_version(full_version());
  // The sample is a datapack, so reading back a mod proves that the default was used. The later
  // version cases build on this copy and also lack the member, yet their messages name something
  // else.
  version.erase("project_type");
  EXPECT_EQ(json::read_text(json::dump_compact(version), deserialize_mod_version).project_type,
            ProjectType::mod);
  // The default covers only a missing member. A null counts as present and is read as a value of
  // the wrong type.
  EXPECT_EQ(read_error(with_member(version, "project_type", "null"), deserialize_mod_version),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_error(with_member(version, "source", ""), deserialize_mod_version),
            "missing field `source`");
  // The file also lacks both hashes, but those are optional, so `size` is the one reported.
  EXPECT_EQ(read_error(with_member(version, "files", "[{\"filename\":\"a\",\"url\":\"u\",\"primary\":true}]"),
                       deserialize_mod_version),
            "missing field `size`");

  const Json page = serialize_search_result({{full_project()}, 1, 2, 3});
  EXPECT_EQ(read_error(with_member(page, "total_hits", ""), deserialize_search_result),
            "missing field `total_hits`");
  // 4294967296 is one above the 32-bit maximum; it has to be refused rather than wrapped to 0.
  EXPECT_EQ(read_error(with_member(page, "offset", "4294967296"), deserialize_search_result),
            "invalid value: integer `4294967296`, expected u32");
}

TEST(ContentRecords, DependencyReader) {
  auto read = [](std::string_view text) { return json::read_text(text, read_mod_dependency_list); };
  // Only the type is required: the other four members come back absent, and the unknown nested
  // member is skipped.
  EXPECT_EQ(read(R"([{"dependency_type":"optional","x":{"y":[]}}])"),
            (std::vector<ModDependency>{
                {std::nullopt, std::nullopt, DependencyType::optional, std::nullopt, std::nullopt}}));
  EXPECT_EQ(read(R"([{"file_name":"a.jar","project_id":null,"dependency_type":"embedded"}])").at(0).file_name,
            "a.jar");
  // The type is refused when it is missing, wrongly capitalised, empty or null. The last case
  // repeats the member with equal values, which is still an error.
  for (const std::string bad : {R"([{"project_id":"a"}])", R"([{"dependency_type":"Required"}])",
                                R"([{"dependency_type":""}])", R"([{"dependency_type":null}])",
                                R"([{"dependency_type":"optional","dependency_type":"optional"}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read(bad), JsonError);
  }
  EXPECT_EQ(parse_dependency_type("incompatible"), DependencyType::incompatible);
  EXPECT_THROW(parse_dependency_type(""), JsonError);
}

TEST(ContentRecords, NewestFirstIsByteWiseStableAndPutsUndatedLast) {
  // The id serves only as a label, so that the resulting order can be spelled out as one string.
  auto dated = [](std::string id, std::optional<std::string> date) {
    ModVersion v;
    v.id = std::move(id);
    v.date_published = std::move(date);
    return v;
  };
  // Each list is paired with its ids in the expected order. In the first, C (May) comes before A
  // (March), and the undated B and D follow in the order they were given.
  const std::vector<std::pair<std::vector<ModVersion>, std::string>> cases{
      {{dated("A", "2024-03-01T00:00:00Z"), dated("B", std::nullopt), dated("C", "2024-05-01T00:00:00Z"),
        dated("D", std::nullopt)},
       "CABD"},
      // 'Z' (0x5A) is greater than '.' (0x2E): the text that ends first here is the newer.
      {{dated("F", "2024-03-01T00:00:00.5Z"), dated("Z", "2024-03-01T00:00:00Z")}, "ZF"},
      // A prefix is older than its extension; equal texts keep their order.
      {{dated("P", "2024"), dated("E1", "2024-01"), dated("E2", "2024-01")}, "E1E2P"},
      {{dated("U1", std::nullopt), dated("U2", std::nullopt)}, "U1U2"},
      {{}, ""},
      // Non-ASCII bytes sort above ASCII ones (unsigned comparison).
      {{dated("a", "2024"), dated("n", "\xC3\xA9")}, "na"},
  };
  // Taken by value because the sort works in place and the table is const.
  for (auto [versions, expected] : cases) {
    sort_versions_newest_first(versions);
    std::string order;
    for (const auto& v : versions) order += v.id;
    EXPECT_EQ(order, expected);
  }
  // Longer lists take the same order.
  std::vector<ModVersion> many;
  // Multiples of 3 get no date, which makes 20 dated and 10 undated versions. Common sort
  // implementations handle short lists with an insertion sort that happens to keep equal items in
  // order, so it takes a longer list to expose an unstable sort.
  for (int i = 0; i < 30; ++i)
    many.push_back(dated(std::to_string(i), i % 3 ? std::optional("d") : std::nullopt));
  sort_versions_newest_first(many);
  // The dated ones fill places 0 to 19 as 1, 2, 4 and so on up to 29; the undated ones follow from
  // place 20 as 0, 3 and so on up to 27.
  EXPECT_EQ(many.front().id, "1");
  EXPECT_EQ(many[19].id, "29");
  EXPECT_EQ(many[20].id, "0");
  EXPECT_EQ(many.back().id, "27");
}

TEST(ContentRecords, SearchQueryArgument) {
  // Accepted input at its loosest: `loader` is null, `game_version` is missing, and an unknown
  // member is present.
  const Json full{
      {"query", " é "},      {"project_type", "shader"}, {"loader", nullptr}, {"categories", Json::array()},
      {"sort", "followers"}, {"offset", 100000},         {"limit", 0},        {"source", "curseforge"},
      {"extra", {1, 2}}};
  const SearchQuery q = search_query_from_json(full);
  // The blanks around the query must survive; the reader does not trim it.
  EXPECT_EQ(q.query, " é ");
  EXPECT_EQ(q.project_type, ProjectType::shader);
  EXPECT_FALSE(q.loader);
  EXPECT_FALSE(q.game_version);
  EXPECT_EQ(q.sort, SearchSort::followers);
  // A large offset passes through unchanged instead of being capped.
  EXPECT_EQ(q.offset, 100000u);
  EXPECT_EQ(q.source, ContentSource::curseforge);
  // A null in this table mostly means "remove the member", so the first two cases test that
  // `source` and `categories` are required. 20.0 is refused for being a floating point number, and
  // 4294967296 for exceeding 32 bits.
  const std::vector<std::pair<std::string, Json>> bad{
      {"source", nullptr},     {"categories", nullptr},  {"sort", "follows"},
      {"sort", "Newest"},      {"limit", 20.0},          {"limit", -1},
      {"offset", 4294967296u}, {"project_type", "mods"}, {"query", nullptr},
  };
  for (const auto& [key, value] : bad) {
    SCOPED_TRACE(key + "=" + value.dump());
    Json broken = full;
    // `query` is the exception: its null is really stored, which tests a null value instead of a
    // missing member.
    if (value.is_null() && key != "query") {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_THROW(search_query_from_json(broken), JsonError);
  }
}

}  // namespace
}  // namespace tolvar::content
