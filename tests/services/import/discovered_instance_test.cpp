// The discovered-instance record: its written form and every form the import's argument may take.
#include <gtest/gtest.h>

#include "services/import/discovered_instance.hpp"

namespace tolvar::import {
namespace {

using instance::LoaderKind;

// Each call builds a fresh object, so a test may change its copy without touching another case.
// Both paths are "/g" here, so only the records with different paths, such as "/m" and "/m#1.8.9"
// in the array test, can show the two fields swapped.
Json record_object() {
  return Json{{"source", "curseforge"},
              {"name", "Pack"},
              {"minecraft_version", "1.20.1"},
              {"loader", "forge"},
              {"loader_version", "47.2.0"},
              {"game_dir", "/g"},
              {"root_path", "/g"}};
}

TEST(DiscoveredInstance, WrittenWithSevenKeysInOrderAndNullLoaderVersion) {
  DiscoveredInstance d{
      DiscoveredInstanceSource::modrinthapp, "A", "1.21", LoaderKind::vanilla, std::nullopt, "/x", "/x#1.21"};
  // The text is compared rather than a parsed object, because key order and the explicit null are
  // part of the written form. A writer that dropped `loader_version` when it is empty would fail
  // here.
  EXPECT_EQ(json::dump_compact(serialize_discovered_instance(d)),
            R"({"source":"modrinthapp","name":"A","minecraft_version":"1.21","loader":"vanilla",)"
            R"("loader_version":null,"game_dir":"/x","root_path":"/x#1.21"})");
  // What is written reads back as the same record.
  EXPECT_EQ(read_discovered_instance(serialize_discovered_instance(d)), d);
}

TEST(DiscoveredInstance, SourceFollowsTheEnumerationRule) {
  EXPECT_EQ(discovered_source_from_json_value("sklauncher"), DiscoveredInstanceSource::sklauncher);
  // A map with one key and a null value counts as the same variant as the bare string, so both
  // spellings must reach the same enumerator.
  EXPECT_EQ(discovered_source_from_json_value(Json{{"curseforge", nullptr}}),
            DiscoveredInstanceSource::curseforge);
  struct Case {
    Json value;
    std::string error;
  };
  // The name is matched with its exact case, so "Prismlauncher" is as unknown as "vanilla", which
  // is a loader and no source. A map must have just one key, and that key must hold null: zero or
  // two keys fail on the count, a payload of 1 fails on the type. The first two texts list the
  // accepted sources, so a new source changes them.
  const Case refused[] = {
      {"Prismlauncher",
       "unknown variant `Prismlauncher`, expected one of `prismlauncher`, `curseforge`, `tlauncher`, "
       "`sklauncher` or `modrinthapp`"},
      {"vanilla",
       "unknown variant `vanilla`, expected one of `prismlauncher`, `curseforge`, `tlauncher`, "
       "`sklauncher` or `modrinthapp`"},
      {Json{{"curseforge", 1}}, "invalid type: integer `1`, expected unit variant"},
      {Json{{"curseforge", nullptr}, {"tlauncher", nullptr}},
       "invalid value: map, expected map with a single key"},
      {Json::object(), "invalid value: map, expected map with a single key"},
      {Json(3), "invalid type: integer `3`, expected string or map"},
      {Json(nullptr), "invalid type: null, expected string or map"},
      {Json::array({"curseforge"}), "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : refused) {
    try {
      discovered_source_from_json_value(c.value);
      // Reached only when the call returned without throwing. It records the failure and lets the
      // loop go on to the remaining cases.
      ADD_FAILURE() << c.value.dump();
    } catch (const JsonError& e) {
      EXPECT_EQ(e.description(), c.error) << c.value.dump();
    }
  }
}

TEST(DiscoveredInstance, ReadsObjectsAndSevenValueArrays) {
  DiscoveredInstance full = read_discovered_instance(record_object());
  EXPECT_EQ(full, (DiscoveredInstance{DiscoveredInstanceSource::curseforge, "Pack", "1.20.1",
                                      LoaderKind::forge, "47.2.0", "/g", "/g"}));

  Json no_version = record_object();
  no_version.erase("loader_version");
  // An unknown key is ignored whatever its value, and the missing `loader_version` in the same
  // record still reads as none.
  no_version["extra"] = Json::array({1, 2});
  EXPECT_EQ(read_discovered_instance(no_version).loader_version, std::nullopt);
  Json null_version = record_object();
  null_version["loader_version"] = nullptr;
  EXPECT_EQ(read_discovered_instance(null_version).loader_version, std::nullopt);

  // Array values go by position, in the same order as the written keys. The loader at index 3 uses
  // the map spelling, which shows that the enumeration rule also holds inside a record.
  Json array = Json::array({"tlauncher", "Name", "1.8.9", {{"fabric", nullptr}}, nullptr, "/m", "/m#1.8.9"});
  EXPECT_EQ(read_discovered_instance(array),
            (DiscoveredInstance{DiscoveredInstanceSource::tlauncher, "Name", "1.8.9", LoaderKind::fabric,
                                std::nullopt, "/m", "/m#1.8.9"}));
}

TEST(DiscoveredInstance, RefusesIncompleteOrMistypedRecords) {
  auto without = [](const char* key) {
    Json v = record_object();
    v.erase(key);
    return v;
  };
  auto with = [](const char* key, Json value) {
    Json v = record_object();
    v[key] = std::move(value);
    return v;
  };
  // Seven values are the accepted length. The next two arrays differ from this one by a single
  // element at the end, so the length is the reason they are refused.
  Json seven = Json::array({"tlauncher", "Name", "1.8.9", "vanilla", nullptr, "/m", "/m"});
  Json six = seven;
  six.erase(6);
  Json eight = seven;
  eight.push_back("x");
  struct Case {
    Json value;
    std::string error;
  };
  const Case refused[] = {
      {without("root_path"), "missing field `root_path`"},
      {without("source"), "missing field `source`"},
      {with("name", 5), "invalid type: integer `5`, expected a string"},
      {with("loader_version", false), "invalid type: boolean `false`, expected a string"},
      {with("loader", "Fabric"), ""},
      {with("source", "PrismLauncher"), ""},
      {six, "invalid length 6, expected struct DiscoveredInstance with 7 elements"},
      {eight, "invalid length 8, expected fewer elements in array"},
      {Json("x"), "invalid type: string \"x\", expected struct DiscoveredInstance"},
  };
  for (const auto& c : refused) {
    try {
      read_discovered_instance(c.value);
      ADD_FAILURE() << c.value.dump();
    } catch (const JsonError& e) {
      // An empty `error` means that only the refusal counts. The wrongly cased loader and source
      // use it; the text for a bad source is already checked in the enumeration test.
      if (!c.error.empty()) {
        EXPECT_EQ(e.description(), c.error) << c.value.dump();
      }
    }
  }
}

}  // namespace
}  // namespace tolvar::import
