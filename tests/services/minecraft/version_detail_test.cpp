/*
 * Checks the reader that turns a version's JSON text into a VersionDetail or throws a JsonError.
 * Small texts made with with() settle which fields may be absent or null, how repeated and unknown
 * keys are treated, and how faults are worded. Complete version files from the fixture folder then
 * go through the same reader, and their libraries on through the rule, natives and class path
 * functions for Linux and Windows identities.
 */
#include "services/minecraft/version_detail.hpp"

#include <gtest/gtest.h>

#include "services/minecraft/libraries.hpp"
#include "support/sandbox.hpp"

namespace tolvar::minecraft {
namespace {

// Has no braces, so that with() can append members after these three. A key given again in the
// extra text is therefore the second occurrence, which is how the repeated "libraries" row comes
// about.
const std::string kMin = R"("id": "v", "mainClass": "M", "libraries": [])";

// An empty extra must not leave a trailing comma, which would be a syntax fault of its own.
std::string with(const std::string& extra) {
  return "{" + kMin + (extra.empty() ? "" : ", " + extra) + "}";
}

// Returns the fault's description, or a marker that no expected fragment matches in a useful way:
// rows with an empty fragment depend on the marker to tell acceptance from refusal.
std::string detail_error_of(const std::string& text) {
  try {
    deserialize_version_detail(text);
  } catch (const JsonError& e) {
    return e.description();
  }
  return "<accepted>";
}

TEST(VersionDetailReader, SmallestFileHasEveryOptionalFieldAbsent) {
  // The empty mainClass is a value, not an absence, so it passes where a null one is refused.
  auto v = deserialize_version_detail(R"({"id": "x", "mainClass": "", "libraries": []})");
  EXPECT_EQ(v.id, "x");
  EXPECT_EQ(v.main_class, "");
  EXPECT_TRUE(v.libraries.empty());
  // One optional that holds a value is enough to make the whole expression true and fail the
  // check.
  EXPECT_FALSE(v.arguments || v.minecraft_arguments || v.downloads || v.asset_index || v.assets ||
               v.java_version || v.inherits_from || v.type);
}

TEST(VersionDetailReader, NullAbsentAndEmpty) {
  // Null counts as absent, while an empty object gives a present value with two empty lists.
  // Callers that test the optional see a difference between the two.
  EXPECT_FALSE(deserialize_version_detail(with(R"("arguments": null)")).arguments);
  auto empty = deserialize_version_detail(with(R"("arguments": {})"));
  ASSERT_TRUE(empty.arguments);
  EXPECT_TRUE(empty.arguments->game.empty() && empty.arguments->jvm.empty());
  auto jvm_only = deserialize_version_detail(with(R"("arguments": {"jvm": ["-Xss1M"]})"));
  EXPECT_TRUE(jvm_only.arguments->game.empty());
  EXPECT_EQ(std::get<std::string>(jvm_only.arguments->jvm.at(0)), "-Xss1M");
  EXPECT_FALSE(deserialize_version_detail(with(R"("inheritsFrom": null, "type": null)")).inherits_from);
  // The size is 2^64 - 1, the largest u64. Passing it through a signed integer or a double would
  // change it, so the exact comparison shows that it stays unsigned throughout.
  auto server_absent = deserialize_version_detail(
      with(R"("downloads": {"client": {"url": "u", "sha1": "s", "size": 18446744073709551615}})"));
  EXPECT_EQ(server_absent.downloads->client.size, 18446744073709551615ull);
  EXPECT_FALSE(server_absent.downloads->server);
  auto java = deserialize_version_detail(with(R"("javaVersion": {"component": "x", "majorVersion": 17})"));
  EXPECT_EQ(java.java_version->major_version, 17u);
  // 2^32 - 1 is the largest major version accepted; one more is refused in the fault table below.
  // The component is left out here, and that is no fault.
  EXPECT_EQ(deserialize_version_detail(with(R"("javaVersion": {"majorVersion": 4294967295})"))
                .java_version->major_version,
            4294967295u);
}

TEST(VersionDetailReader, Conditionals) {
  // Covers the shapes an entry may take: a bare string, or an object with rules whose value is one
  // string or a list, even an empty one. The unknown key "extra" in the last object is skipped.
  auto v = deserialize_version_detail(with(R"("arguments": {"game": [
      "--a", {"rules": [{"action": "allow"}], "value": "--b"},
      {"rules": [], "value": []}, {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["c", "d"],
       "extra": 1}]})"));
  const auto& game = v.arguments->game;
  // Four entries in and four out, although the last one is for osx alone: the reader keeps the
  // rules with the argument and leaves applying them to its callers.
  ASSERT_EQ(game.size(), 4u);
  EXPECT_EQ(std::get<std::string>(game[0]), "--a");
  // std::get throws when the variant holds another alternative, so these lines check the shape of
  // each entry along with its text.
  EXPECT_EQ(std::get<std::string>(std::get<ConditionalArgument>(game[1]).value), "--b");
  EXPECT_TRUE(std::get<std::vector<std::string>>(std::get<ConditionalArgument>(game[2]).value).empty());
  EXPECT_EQ(std::get<ConditionalArgument>(game[3]).rules.at(0).os->name, "osx");
}

TEST(VersionDetailReader, RejectsWithNamedFault) {
  // A fault inside an argument entry loses its own wording. A missing action or a repeated "rules"
  // key there gives this one message, whereas a null "game" list, which is outside the entries,
  // still names its type.
  const std::string untagged = "data did not match any variant of untagged enum ArgumentValue";
  // Each pair is a text and a fragment its error must contain. The number rows sit on the edges of
  // the ranges: 18446744073709551616 is 2^64, one too many for u64, and is reported as a floating
  // point number, while 4294967296 is 2^32 and is reported as an integer outside u32.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id": "a", "id": "b", "mainClass": "M", "libraries": []})", "duplicate field `id`"},
      {R"({"mainClass": "M", "libraries": []})", "missing field `id`"},
      {R"({"id": "v", "mainClass": "M"})", "missing field `libraries`"},
      {R"({"id": "v", "mainClass": null, "libraries": []})", "invalid type: null, expected a string"},
      {R"({"id": "v", "mainClass": "M", "libraries": null})", "invalid type: null, expected a sequence"},
      {with(R"("arguments": {"game": null})"), "invalid type: null, expected a sequence"},
      {with(R"("arguments": {"game": [{"rules": [], "value": 3}]})"), untagged},
      {with(R"("arguments": {"game": [{"value": "x"}]})"), untagged},
      {with(R"("arguments": {"game": [5]})"), untagged},
      {with(R"("arguments": {"jvm": [{"rules": [{"os": {}}], "value": "x"}]})"), untagged},
      {with(R"("arguments": {"jvm": [{"rules": [], "rules": [], "value": "x"}]})"), untagged},
      {with(R"("downloads": {"server": {"url": "u", "sha1": "s", "size": 1}})"), "missing field `client`"},
      {with(R"("downloads": {"client": {"url": "u", "sha1": "s", "size": -1}})"),
       "invalid value: integer `-1`, expected u64"},
      {with(R"("downloads": {"client": {"url": "u", "sha1": "s", "size": 1.5}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {with(R"("downloads": {"client": {"url": "u", "sha1": "s", "size": 18446744073709551616}})"),
       "invalid type: floating point"},
      {with(R"("javaVersion": {"majorVersion": 4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with(R"("javaVersion": {"majorVersion": -1})"), "invalid value: integer `-1`, expected u32"},
      {with(R"("assetIndex": {"id": "1", "sha1": "s", "size": 1, "url": "u", "id": "2"})"),
       "duplicate field `id`"},
      {with(R"("libraries2": 1, "libraries": [])"), "duplicate field `libraries`"},
      {R"({"id": "v", "mainClass": "M", "libraries": [{"name": "a:b:1", "rules": [{"action": 1}]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id": "v", "mainClass": "M", "libraries": [{"name": "a:b:1", "natives": {"linux": 3}}]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id": "v", "mainClass": "M", "libraries": [{"downloads": {}}]})", "missing field `name`"},
      {with("") + " x", ""},
      {with("") + "{}", ""},
      {"\xEF\xBB\xBF" + with(""), "byte-order mark"},
      {with(
           R"("logging": {"client": {"file": {"id": "c.xml", "sha1": "s", "size": 1, "url": "u"}, "type": "t"}})"),
       "missing field `argument`"},
      {with(R"("logging": {"client": {"argument": "a", "file": {"id": "c.xml", "sha1": "s", "url": "u"},
                                      "type": "t"}})"),
       "missing field `size`"},
      {with(R"("logging": {"client": {"argument": "a", "file": {"id": 1, "sha1": "s", "size": 1, "url": "u"},
                                      "type": "t"}})"),
       "invalid type: integer `1`, expected a string"},
      {with(R"("logging": {"client": {"argument": "a", "argument": "b"}})"), "duplicate field `argument`"},
      {with(R"("logging": [])"), "invalid type"},
      {R"({"id": "v", "mainClass": "M", "libraries": [{"name": "a:b:1", "url": "u", "size": -2}]})",
       "invalid value: integer `-2`, expected u64"},
  };
  for (const auto& [text, fragment] : cases) {
    SCOPED_TRACE(text);
    const std::string error = detail_error_of(text);
    // An empty fragment is found in any string, so for the two rows with trailing text this line
    // alone proves the refusal.
    EXPECT_NE(error, "<accepted>");
    EXPECT_NE(error.find(fragment), std::string::npos) << error;
  }
}

TEST(VersionDetailReader, UnknownKeysAreSkippedAndMapsKeepTheLaterEntry) {
  // The repeated keys inside "extra" and "arr" do no harm, because skipped values are not read as
  // records. The maps "natives" and "classifiers" take repeats as well, unlike the record fields
  // around them.
  auto v = deserialize_version_detail(
      R"({"id": "v", "extra": {"a": 1, "a": 2}, "n": null, "arr": [1, {"x": [], "x": 0}],
    "mainClass": "M", "num": 3.5, "libraries": [
      {"name": "a:b:1", "natives": {"linux": "n1", "linux": "n2"},
       "downloads": {"classifiers": {"n2": {"url": "first"}, "n2": {"url": "second", "path": "p.jar"}}},
       "rules": [{"action": "allow", "features": null}]}]})");
  const Library& lib = v.libraries.at(0);
  // The later entries lead to each other: natives gives n2 for linux, and the second n2 classifier
  // has the path p.jar. Keeping the first of either would lose that path.
  EXPECT_EQ(lib.natives->at("linux"), "n2");
  EXPECT_EQ(lib.downloads->classifiers->at("n2").url, "second");
  EXPECT_FALSE(lib.rules->at(0).features);
  // No identity is passed and the natives map has just a linux key, so the default has to be a
  // Linux one.
  EXPECT_EQ(natives_classifier(lib)->path, "p.jar");
}

// The name includes the extension, which the callers add.
std::string fixture(const std::string& name) {
  return test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "minecraft/versions" / name);
}

TEST(VersionDetailReader, RealVersionFilesOfEveryEra) {
  for (const char* name :
       {"rd-132211", "b1.7.3", "1.8.9", "1.12.2", "1.16.5", "1.20.1", "1.21.1", "24w14a"}) {
    SCOPED_TRACE(name);
    auto v = deserialize_version_detail(fixture(std::string(name) + ".json"));
    // The id has to equal the file's own name, which would expose a fixture saved under the wrong
    // one.
    EXPECT_EQ(v.id, name);
    EXPECT_FALSE(v.main_class.empty());
    EXPECT_FALSE(v.libraries.empty());
    EXPECT_TRUE(v.downloads && v.asset_index && v.java_version);
    // Two unequal booleans mean that exactly one is true: a file has either the structured
    // arguments or the single old string, not both and not neither.
    EXPECT_NE(v.arguments.has_value(), v.minecraft_arguments.has_value());
    // Every version that ships an affected log4j names its configuration; the oldest ones ship none.
    EXPECT_EQ(v.logging_client.has_value(),
              std::string(name) != "rd-132211" && std::string(name) != "b1.7.3");
  }
  const auto v = deserialize_version_detail(fixture("1.8.9.json"));
  // The reader leaves ${path} as it stands; filling it in is up to whoever builds the command
  // line.
  EXPECT_EQ(v.logging_client->argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(v.logging_client->file.id, "client-1.7.xml");
  EXPECT_EQ(v.logging_client->file.sha1, "50c9cc4af6d853d9fc137c84bcd153e2bd3a9a82");
  EXPECT_EQ(v.logging_client->file.size, 966u);
  EXPECT_EQ(v.logging_client->type, "log4j2-xml");
  // A "logging" object without "client" gives no configuration and no error, but a client that
  // lacks one of its fields is refused, as the fault table shows.
  EXPECT_FALSE(deserialize_version_detail(with(R"("logging": {})")).logging_client);
}

TEST(VersionDetailReader, OldStyleFileWithNativesMaps) {
  auto v = deserialize_version_detail(fixture("1.8.9.json"));
  // The old argument string also keeps its placeholders unfilled.
  EXPECT_NE(v.minecraft_arguments->find("${auth_player_name}"), std::string::npos);
  EXPECT_EQ(v.asset_index->id, "1.8");
  EXPECT_EQ(v.java_version->major_version, 8u);
  const auto libs = std::filesystem::path("/L");
  // The Windows identity takes the twitch natives through ${arch}; Linux skips twitch by its rules.
  std::vector<std::string> windows, linux;
  // The rules are asked before the classifier, since a library can be ruled out for a system as a
  // whole, whatever its natives map says.
  for (const auto& lib : v.libraries) {
    if (library_applies(lib, kWindowsX64)) {
      if (auto n = natives_classifier(lib, kWindowsX64)) windows.push_back(n->path);
    }
    if (library_applies(lib, kLinuxX64)) {
      if (auto n = natives_classifier(lib, kLinuxX64)) linux.push_back(n->path);
    }
  }
  EXPECT_NE(std::find(windows.begin(), windows.end(),
                      "tv/twitch/twitch-platform/6.5/twitch-platform-6.5-natives-windows-64.jar"),
            windows.end());
  // The whole list is compared, so an extra, missing or reordered natives jar fails. On the
  // Windows side just one jar is looked for.
  EXPECT_EQ(linux, (std::vector<std::string>{
                       "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                       "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                       "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"}));
  // Called without an identity, this finds as many files as the explicit Linux list above.
  EXPECT_EQ(natives_paths(v, libs).size(), 2u);
}

TEST(VersionDetailReader, NewStyleFileWithRulesAndFeatures) {
  auto v = deserialize_version_detail(fixture("1.20.1.json"));
  ASSERT_TRUE(v.arguments);
  std::size_t with_features = 0, usable_on_linux = 0;
  for (const auto& entry : v.arguments->game) {
    // Plain strings give a null pointer here and are not counted.
    if (const auto* c = std::get_if<ConditionalArgument>(&entry)) {
      // The bool adds 0 or 1. Only the first rule is looked at, and at(0) throws if an entry has
      // no rules.
      with_features += c->rules.at(0).features.has_value();
      usable_on_linux += library_rules_allow(c->rules);
    }
  }
  EXPECT_EQ(with_features, 6u);
  // The six entries that ask for a feature don't pass library_rules_allow, so on Linux no
  // conditional game argument is used.
  EXPECT_EQ(usable_on_linux, 0u);
  // The class path takes the Linux natives libraries and none for other systems.
  const auto cp = library_paths(v, "/L");
  auto has = [&](const std::string& p) { return std::find(cp.begin(), cp.end(), "/L/" + p) != cp.end(); };
  EXPECT_TRUE(has("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
  EXPECT_FALSE(has("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"));
  EXPECT_FALSE(has("ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar"));
  const auto windows_cp = library_paths(v, "/L", kWindowsX64);
  EXPECT_NE(std::find(windows_cp.begin(), windows_cp.end(),
                      "/L/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"),
            windows_cp.end());
  // In this file the natives are ordinary libraries chosen by their rules. They therefore stand on
  // the class path checked above, and there is nothing to list separately.
  EXPECT_TRUE(natives_paths(v, "/L").empty());
}

}  // namespace
}  // namespace tolvar::minecraft
