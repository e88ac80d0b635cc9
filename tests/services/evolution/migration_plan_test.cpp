/*
 * Checks the reader and writer of migration plans in JSON, and the helper that makes a plan item
 * from an installed entry. The refusal test starts from one valid plan, applies a single change
 * per case and compares the JsonError text, so the wording of the faults is part of what is held
 * fixed. The reader takes more forms than the writer produces: structs may come as arrays and enum
 * values as one-key objects, while the writer gives objects and plain strings.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/evolution/migration_plan.hpp"

namespace tolvar::evolution {
namespace {

// A complete, valid item that the cases below damage one field at a time.
Json content_object() {
  return Json::parse(R"({"installed_id":"i","project_id":"p","source":"modrinth","project_type":"mod",
      "name":"Sodium","current_version_number":"1.0","current_version_id":"v1","status":"updateavailable",
      "resolved_version_id":"v2","resolved_version_number":"2.0","reason":null})");
}

// Valid but not in the form the writer gives: target_loader is a one-key object, and
// target_loader_version and the warning's last_version are left out.
Json plan_object() {
  return Json{
      {"source_version", "1.20.1"},
      {"target_version", "1.21"},
      {"source_loader", "fabric"},
      {"target_loader", {{"quilt", nullptr}}},
      {"mods", Json::array({content_object()})},
      {"resourcepacks", Json::array()},
      {"shaders", Json::array()},
      {"world_warnings", Json::parse(R"([{"folder_name":"w","display_name":"W","target_is_older":true}])")}};
}

// Catches JsonError only, so a refusal with another type of exception fails the test instead of
// passing as a message.
std::string error_of(const Json& plan) {
  try {
    migration_plan_from_json(plan);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(MigrationPlanReader, RefusesWithTheFaultItNames) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string fragment;  // empty: accepted
  };
  // An empty fragment means that the changed plan must still be read; otherwise the fragment has
  // to occur somewhere in the error text.
  const std::vector<Case> cases = {
      {"as written", [](Json&) {}, ""},
      {"optional texts absent",
       [](Json& p) {
         for (const char* k : {"resolved_version_id", "resolved_version_number", "reason"})
           p["mods"][0].erase(k);
         p.erase("target_loader_version");
       },
       ""},
      {"extra keys",
       [](Json& p) {
         // Unknown keys are ignored both in a nested item and in the plan itself.
         p["mods"][0]["selected"] = true;
         p["x"] = 1;
       },
       ""},
      {"null required text", [](Json& p) { p["mods"][0]["current_version_id"] = nullptr; },
       "expected a string"},
      {"missing status", [](Json& p) { p["mods"][0].erase("status"); }, "missing field `status`"},
      {"first missing in table order",
       [](Json& p) {
         // Both fields are missing, but "name" is reported because it comes first in the struct,
         // whatever the order of the erasures.
         p["mods"][0].erase("status");
         p["mods"][0].erase("name");
       },
       "missing field `name`"},
      {"status case", [](Json& p) { p["mods"][0]["status"] = "Compatible"; },
       "unknown variant `Compatible`, expected one of `compatible`, `updateavailable`, `downgradeavailable`, "
       "`incompatible` or `unknown`"},
      {"status unit object",
       [](Json& p) {
         // An enum value may be written as an object with one key, as long as the value under it
         // is null.
         p["mods"][0]["status"] = Json{{"unknown", nullptr}};
       },
       ""},
      {"status empty object", [](Json& p) { p["mods"][0]["status"] = Json::object(); },
       "map with a single key"},
      {"status two keys",
       [](Json& p) {
         p["mods"][0]["status"] = Json{{"unknown", nullptr}, {"compatible", nullptr}};
       },
       "map with a single key"},
      {"status object with value",
       [](Json& p) {
         p["mods"][0]["status"] = Json{{"unknown", 1}};
       },
       "invalid type"},
      {"status number", [](Json& p) { p["mods"][0]["status"] = 3; }, "string or map"},
      {"source", [](Json& p) { p["mods"][0]["source"] = "github"; }, "`modrinth` or `curseforge`"},
      {"project type", [](Json& p) { p["mods"][0]["project_type"] = "plugin"; },
       "`mod`, `resourcepack`, `shader`, `modpack` or `datapack`"},
      {"loader", [](Json& p) { p["target_loader"] = "liteloader"; }, "unknown variant `liteloader`"},
      {"content array of 11",
       [](Json& p) {
         // An item may be an array of its values in field order. Every position must then be
         // there, even the last one, which is only null.
         p["mods"][0] =
             Json::array({"i", "p", "modrinth", "mod", "n", "1", "v", "compatible", "v", "1", nullptr});
       },
       ""},
      {"content array of 10",
       [](Json& p) {
         p["mods"][0] = Json::array({"i", "p", "modrinth", "mod", "n", "1", "v", "compatible", "v", "1"});
       },
       "invalid length 10, expected struct ContentMigration with 11 elements"},
      {"content array of 12",
       [](Json& p) {
         // Too many values give another message than too few: the surplus is noticed once the 11
         // fields are filled.
         p["mods"][0] =
             Json::array({"i", "p", "modrinth", "mod", "n", "1", "v", "compatible", "v", "1", nullptr, 0});
       },
       "invalid length 12, expected fewer elements in array"},
      {"content as text", [](Json& p) { p["mods"][0] = "x"; }, "expected struct ContentMigration"},
      {"mods as object", [](Json& p) { p["mods"] = Json::object(); }, "expected a sequence"},
      {"mods empty", [](Json& p) { p["mods"] = Json::array(); }, ""},
      {"target_is_older text", [](Json& p) { p["world_warnings"][0]["target_is_older"] = "true"; },
       "expected a boolean"},
      {"warning array of 3",
       [](Json& p) {
         // In array form an optional value cannot be left out, so three of the four positions are
         // refused, although the object form above may omit last_version.
         p["world_warnings"][0] = Json::array({"w", "W", nullptr});
       },
       "invalid length 3, expected struct WorldWarning with 4 elements"},
      {"plan as array of 8",
       [](Json& p) {
         p = Json::array(
             {"a", "b", "vanilla", "vanilla", nullptr, Json::array(), Json::array(), Json::array()});
       },
       "invalid length 8, expected struct MigrationPlan with 9 elements"},
      {"plan as text", [](Json& p) { p = "plan"; }, "expected struct MigrationPlan"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so no change carries over into the next.
    Json plan = plan_object();
    c.change(plan);
    const std::string got = error_of(plan);
    if (c.fragment.empty()) {
      EXPECT_EQ(got, "accepted") << c.what;
    } else {
      EXPECT_NE(got.find(c.fragment), std::string::npos) << c.what << ": " << got;
    }
  }
}

TEST(MigrationPlanReader, ReadsBackWhatItWrites) {
  const MigrationPlan plan = migration_plan_from_json(plan_object());
  // The one-key object reads as the plain loader value, and is written back below as a plain
  // string.
  EXPECT_EQ(plan.target_loader, instance::LoaderKind::quilt);
  EXPECT_EQ(plan.target_loader_version, std::nullopt);
  EXPECT_EQ(plan.mods[0].status, MigrationStatus::updateavailable);
  const Json written = serialize_migration_plan(plan);
  EXPECT_EQ(written["target_loader"], "quilt");
  EXPECT_TRUE(written["target_loader_version"].is_null());
  // The written JSON differs from the input, so the comparison is between the two plans read and
  // not between texts.
  EXPECT_EQ(migration_plan_from_json(written), plan);
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  // Keys must come out in this order, which is not alphabetical; a Json type that sorted its keys
  // would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_version", "target_version", "source_loader",
                                            "target_loader", "target_loader_version", "mods", "resourcepacks",
                                            "shaders", "world_warnings"}));
}

TEST(MigrationPlanReader, MadeItemsCarryTheEntryAndNoResolvedVersion) {
  mods::InstalledMod mod;
  mod.id = "i";
  // A local project id is carried over as it is; the helper looks nothing up.
  mod.project_id = "local:abc";
  mod.version_id = "v";
  mod.source = content::ContentSource::curseforge;
  mod.project_type = content::ProjectType::shader;
  mod.name = "Shady";
  mod.version_number = "1.2";
  const auto item = make_content_migration(mod, MigrationStatus::unknown, "why");
  // The current version comes from the installed entry, while both resolved fields stay null until
  // a version has been chosen.
  EXPECT_EQ(json::dump_compact(serialize_content_migration(item)),
            R"({"installed_id":"i","project_id":"local:abc","source":"curseforge","project_type":"shader",)"
            R"("name":"Shady","current_version_number":"1.2","current_version_id":"v","status":"unknown",)"
            R"("resolved_version_id":null,"resolved_version_number":null,"reason":"why"})");
}

}  // namespace
}  // namespace tolvar::evolution
