// The settings commands through the real tolvar-devhost with a temporary HOME: defaults, every setter's whole
// record, the exact text of settings.json, and an unusable settings.json kept until the first save.
#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// Adjacent string literals join into one JSON text, so each piece but the last must end with its
// comma. Both tests compare whole records with it, so a new setting or a changed default has to be
// entered here as well as in the written-out file text below.
const char* kDefaults =
    R"({"offline_mode":"automatic","curseforge_api_key":null,"microsoft_client_id":null,)"
    R"("default_java_path":null,"auto_install_required_dependencies":true,"selected_instance_id":null,)"
    R"("discord_rpc_enabled":true,"discord_client_id":null,"discord_join_mode":"ask",)"
    R"("background_disabled":false,"background_overlay_opacity":70,"full_assets_before_launch":false,)"
    R"("updates":{"mode":"automatic","channel":"stable","skipped_version":null,"check_interval_minutes":30,)"
    R"("install_on_close":true,"show_whats_new":true},"gpu_preference":"auto"})";

// The host is empty until start() runs, so settings_file() may be called only after it. The home
// is declared before the host and is therefore destroyed after it, once the process no longer uses
// the folder.
struct SettingsDevhost : ::testing::Test {
  stdfs::path settings_file() const { return host->data_dir() / "settings.json"; }
  // The new process is made before the assignment drops the old one, so a test that restarts on
  // the same folder resets the host first. The assertion on readiness returns from this method
  // alone, not from the calling test.
  void start(const stdfs::path& at) {
    host = std::make_unique<test::DevhostProcess>(at);
    ASSERT_TRUE(host->ready());
  }
  test::TempDir home;
  std::unique_ptr<test::DevhostProcess> host;
};

TEST_F(SettingsDevhost, DefaultsThenEverySetterAnswersTheWholeRecord) {
  start(home.path());
  Json expected = json::parse_strict(kDefaults);
  EXPECT_EQ(host->value("get_settings"), expected);
  EXPECT_FALSE(stdfs::exists(settings_file())) << "reading writes nothing";

  // `field` points at the member of the record the command changes, and `stored` is what must be
  // found there, which need not be what was sent.
  struct Step {
    const char* command;
    Json args;
    Json::json_pointer field;
    Json stored;
  };
  // Some values change on the way: enabled=false becomes background_disabled=true, an opacity of
  // 180 is cut to 100, and an interval of 5 minutes is raised to 15. Update preferences sent with
  // two members come back with all six, the absent ones at their defaults.
  const Step steps[] = {
      {"set_offline_mode", {{"preference", "alwaysoffline"}}, "/offline_mode"_json_pointer, "alwaysoffline"},
      {"set_curseforge_api_key",
       {{"apiKey", " ключ \"q\"\\ "}},
       "/curseforge_api_key"_json_pointer,
       " ключ \"q\"\\ "},
      {"set_microsoft_client_id", {{"clientId", ""}}, "/microsoft_client_id"_json_pointer, ""},
      {"set_default_java_path", {{"path", ""}}, "/default_java_path"_json_pointer, ""},
      {"set_auto_install_dependencies",
       {{"enabled", false}},
       "/auto_install_required_dependencies"_json_pointer,
       false},
      {"set_full_assets_before_launch", {{"enabled", true}}, "/full_assets_before_launch"_json_pointer, true},
      {"set_background_enabled", {{"enabled", false}}, "/background_disabled"_json_pointer, true},
      {"set_background_overlay_opacity", {{"opacity", 180}}, "/background_overlay_opacity"_json_pointer, 100},
      {"set_discord_rpc_enabled", {{"enabled", false}}, "/discord_rpc_enabled"_json_pointer, false},
      {"set_discord_client_id", {{"clientId", "123"}}, "/discord_client_id"_json_pointer, "123"},
      {"set_discord_join_mode", {{"mode", "button"}}, "/discord_join_mode"_json_pointer, "button"},
      {"set_update_preferences",
       {{"preferences", {{"mode", "notify"}, {"check_interval_minutes", 5}}}},
       "/updates"_json_pointer,
       {{"mode", "notify"},
        {"channel", "stable"},
        {"skipped_version", nullptr},
        {"check_interval_minutes", 15},
        {"install_on_close", true},
        {"show_whats_new", true}}},
      {"set_gpu_preference",
       {{"preference", "power_saving"}},
       "/gpu_preference"_json_pointer,
       "power_saving"},
  };
  // The expectation grows with each step and is never reset, so a setter that disturbs a field set
  // earlier fails under its own command name.
  for (const auto& step : steps) {
    expected[step.field] = step.stored;
    const Json answer = host->value(step.command, step.args);
    EXPECT_EQ(answer, expected) << step.command;
    EXPECT_EQ(test::read_text(settings_file()), json::dump_pretty(answer)) << step.command;
  }
  EXPECT_EQ(host->value("get_settings"), expected);

  // The file as another reader would check it: two-space layout, UTF-8 unescaped, no final line feed.
  EXPECT_EQ(test::read_text(settings_file()), R"({
  "offline_mode": "alwaysoffline",
  "curseforge_api_key": " ключ \"q\"\\ ",
  "microsoft_client_id": "",
  "default_java_path": "",
  "auto_install_required_dependencies": false,
  "selected_instance_id": null,
  "discord_rpc_enabled": false,
  "discord_client_id": "123",
  "discord_join_mode": "button",
  "background_disabled": true,
  "background_overlay_opacity": 100,
  "full_assets_before_launch": true,
  "updates": {
    "mode": "notify",
    "channel": "stable",
    "skipped_version": null,
    "check_interval_minutes": 15,
    "install_on_close": true,
    "show_whats_new": true
  },
  "gpu_preference": "power_saving"
})");

  // A restart reads the same record back.
  host.reset();
  // The new process has nothing in memory from the old one, so an equal record must have come from
  // the file.
  start(home.path());
  EXPECT_EQ(host->value("get_settings"), expected);
}

TEST_F(SettingsDevhost, UnusableFileGivesDefaultsAndIsKeptAsideByTheFirstSave) {
  // A byte order mark, a repeated key and a number given as text. The first two carry values that
  // differ from the defaults, so taking them over would show.
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"offline_mode\": \"alwaysoffline\"}",
      R"({"discord_rpc_enabled": false, "discord_rpc_enabled": false})",
      R"({"background_overlay_opacity": "50"})",
  };
  for (const auto& text : cases) {
    test::TempDir case_home;
    test::write_text(case_home / ".local/share/com.tolvarlauncher.app/settings.json", text);
    start(case_home.path());
    EXPECT_EQ(host->value("get_settings"), json::parse_strict(kDefaults)) << text;
    EXPECT_EQ(test::read_text(settings_file()), text) << "kept untouched until a save";

    const Json saved = host->value("set_full_assets_before_launch", {{"enabled", true}});
    EXPECT_EQ(saved["full_assets_before_launch"], true);
    EXPECT_EQ(saved["discord_rpc_enabled"], true) << "nothing of the unusable file is taken";
    EXPECT_EQ(test::read_text(settings_file()), json::dump_pretty(saved));
    // One save must leave exactly one copy aside, holding the old text byte for byte.
    std::vector<stdfs::path> kept;
    for (const auto& e : stdfs::directory_iterator(host->data_dir())) {
      if (e.path().filename().string().rfind("settings.json.invalid-", 0) == 0) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u) << text;
    EXPECT_EQ(test::read_text(kept[0]), text);
    // Ends the process before case_home is destroyed at the end of this pass; the host belongs to
    // the fixture and would otherwise outlive its folder.
    host.reset();
  }
}

}  // namespace
}  // namespace tolvar
