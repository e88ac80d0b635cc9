/*
 * Calls the settings commands by name through TestApp and compares the answers with settings.json
 * and with process-wide state. A successful answer holds the settings record in value. A failed
 * one holds error: a plain string when the arguments are refused, an object with message and
 * retryable when the save fails. The install_on_close flag lives in process_flags, outside
 * TestApp, so the tests that check it first set it to a known value. Later tests cover what
 * follows a save: the presence hooks and the rewriting of stored GPU preferences.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/process_flags.hpp"
#include "platform/gpu_preference_store.hpp"
#include "services/gpu/gpu_preference.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::read_text;
using test::TestApp;
using test::write_text;

std::filesystem::path settings_path(const TestApp& app) {
  return app.state->data_dir / "settings.json";
}

TEST(SettingsCommands, GetSettingsAnswersTheFileDefaults) {
  TestApp app;
  Json answer = app.call("get_settings");
  ASSERT_TRUE(answer["ok"]);
  EXPECT_EQ(json::dump_compact(answer["value"]),
            settings::serialize_settings(settings::settings_file_defaults()));
  // A read leaves the disk alone: the defaults are answered although settings.json does not exist.
  EXPECT_FALSE(std::filesystem::exists(settings_path(app)));
}

TEST(SettingsCommands, EachSetterStoresItsFieldAndAnswersTheWholeRecord) {
  // key is the stored field, which may differ from the argument in name and in sense: enabled
  // false is stored as background_disabled true.
  struct Case {
    const char* command;
    Json args;
    const char* key;
    Json stored;
  };
  // An enum word may come as a string or as an object with that word as its one key and null as
  // its value. Blank text is kept untrimmed, and a missing apiKey is stored as null. Opacity from
  // 101 to 255 is accepted and lowered to 100.
  const Case cases[] = {
      {"set_offline_mode", {{"preference", "alwaysoffline"}}, "offline_mode", "alwaysoffline"},
      {"set_offline_mode", {{"preference", {{"alwaysoffline", nullptr}}}}, "offline_mode", "alwaysoffline"},
      {"set_curseforge_api_key", {{"apiKey", " key "}}, "curseforge_api_key", " key "},
      {"set_curseforge_api_key", {{"apiKey", ""}}, "curseforge_api_key", ""},
      {"set_curseforge_api_key", {{"apiKey", nullptr}}, "curseforge_api_key", nullptr},
      {"set_curseforge_api_key", Json::object(), "curseforge_api_key", nullptr},
      {"set_microsoft_client_id", {{"clientId", "abc"}}, "microsoft_client_id", "abc"},
      // A blank path is stored as given; any other must run (java_commands_test).
      {"set_default_java_path", {{"path", " "}}, "default_java_path", " "},
      {"set_discord_client_id", {{"clientId", "   "}}, "discord_client_id", "   "},
      {"set_auto_install_dependencies", {{"enabled", false}}, "auto_install_required_dependencies", false},
      {"set_full_assets_before_launch", {{"enabled", true}}, "full_assets_before_launch", true},
      {"set_background_enabled", {{"enabled", false}}, "background_disabled", true},
      {"set_background_enabled", {{"enabled", true}}, "background_disabled", false},
      {"set_background_overlay_opacity", {{"opacity", 0}}, "background_overlay_opacity", 0},
      {"set_background_overlay_opacity", {{"opacity", 100}}, "background_overlay_opacity", 100},
      {"set_background_overlay_opacity", {{"opacity", 101}}, "background_overlay_opacity", 100},
      {"set_background_overlay_opacity", {{"opacity", 255}}, "background_overlay_opacity", 100},
      {"set_discord_rpc_enabled", {{"enabled", false}}, "discord_rpc_enabled", false},
      {"set_discord_join_mode", {{"mode", "button"}}, "discord_join_mode", "button"},
      {"set_gpu_preference", {{"preference", "high_performance"}}, "gpu_preference", "high_performance"},
      {"set_gpu_preference", {{"preference", {{"power_saving", nullptr}}}}, "gpu_preference", "power_saving"},
  };
  for (const auto& c : cases) {
    // A new app for each row starts from the defaults, so no row can pass on a value stored by the
    // one before.
    TestApp app;
    Json answer = app.call(c.command, c.args);
    ASSERT_TRUE(answer["ok"]) << c.command << " " << answer.dump();
    const Json& value = answer["value"];
    // Counts the top-level members of the record; a new settings field has to raise this number.
    EXPECT_EQ(value.size(), 14u);
    EXPECT_EQ(value[c.key], c.stored) << c.command << " " << c.args.dump();
    const std::string file = read_text(settings_path(app));
    EXPECT_EQ(file, json::dump_pretty(value)) << "settings.json is the pretty text of the answer";
    EXPECT_EQ(app.call("get_settings")["value"], value);
  }
}

TEST(SettingsCommands, ArgumentErrorsChangeNothing) {
  // Enum words are case-sensitive, and their object form needs exactly one key with a null value.
  // Opacity 256 is refused, not lowered as 101 to 255 are. Booleans are not read from strings or
  // from 1. The record may be an array by position, but seven elements are one more than its six
  // fields.
  const std::pair<const char*, Json> cases[] = {
      {"set_offline_mode", {{"preference", "AlwaysOffline"}}},
      {"set_offline_mode", Json::object()},
      {"set_background_overlay_opacity", {{"opacity", 256}}},
      {"set_background_overlay_opacity", {{"opacity", -1}}},
      {"set_background_overlay_opacity", {{"opacity", 12.5}}},
      {"set_background_overlay_opacity", {{"opacity", "50"}}},
      {"set_auto_install_dependencies", {{"enabled", "true"}}},
      {"set_full_assets_before_launch", {{"enabled", 1}}},
      {"set_background_enabled", Json::object()},
      {"set_gpu_preference", {{"preference", "turbo"}}},
      {"set_gpu_preference", {{"preference", "Auto"}}},
      {"set_gpu_preference", {{"preference", {{"auto", 1}}}}},
      {"set_gpu_preference", {{"preference", {{"auto", nullptr}, {"power_saving", nullptr}}}}},
      {"set_discord_join_mode", {{"mode", "Ask"}}},
      {"set_update_preferences", {{"preferences", nullptr}}},
      {"set_update_preferences",
       {{"preferences", Json::array({"off", "stable", nullptr, 30, true, true, 1})}}},
      {"set_update_preferences", {{"preferences", {{"check_interval_minutes", -1}}}}},
      {"set_update_preferences", {{"preferences", {{"check_interval_minutes", 2.5}}}}},
      {"set_update_preferences", {{"preferences", {{"check_interval_minutes", "30"}}}}},
      {"set_update_preferences", {{"preferences", {{"mode", ""}}}}},
      {"set_update_preferences", {{"preferences", {{"channel", "nightly"}}}}},
  };
  for (const auto& [command, args] : cases) {
    TestApp app;
    // install_on_close defaults to true, so a set_update_preferences that ran its body on these
    // arguments would turn the flag on and be noticed.
    process_flags().install_on_close_flag = false;
    Json answer = app.call(command, args);
    EXPECT_FALSE(answer["ok"]) << command << " " << args.dump();
    EXPECT_TRUE(answer["error"].is_string()) << "rejected before the body runs";
    EXPECT_FALSE(std::filesystem::exists(settings_path(app)));
    EXPECT_FALSE(process_flags().install_on_close_flag);
  }
  TestApp app;
  std::string text = app.call("set_gpu_preference", {{"preference", "turbo"}})["error"];
  EXPECT_NE(text.find("turbo"), std::string::npos);
  EXPECT_NE(text.find("power_saving"), std::string::npos);
  // The record is named as the pages know it, without the namespace.
  text = app.call("set_update_preferences", {{"preferences", nullptr}})["error"];
  EXPECT_NE(text.find("invalid type: null, expected struct UpdatePreferences"), std::string::npos) << text;
  EXPECT_EQ(text.find("::"), std::string::npos) << text;
}

TEST(SettingsCommands, UpdatePreferencesAreReadBoundedAndSetTheCloseFlag) {
  struct Case {
    Json preferences;
    Json expected;  // members of the stored `updates` that must match
  };
  // An interval of 0 is kept, 1 to 14 rise to 15, and anything above 1440 drops to 1440, up to
  // 4294967295, the largest 32-bit unsigned value. Unknown members are ignored, so
  // interval_minutes 60 leaves the default 30. An array fills the fields in order, and those it
  // does not reach get their defaults.
  const Case cases[] = {
      {Json::object(),
       {{"mode", "automatic"},
        {"channel", "stable"},
        {"skipped_version", nullptr},
        {"check_interval_minutes", 30},
        {"install_on_close", true},
        {"show_whats_new", true}}},
      {{{"check_interval_minutes", 0}}, {{"check_interval_minutes", 0}}},
      {{{"check_interval_minutes", 1}}, {{"check_interval_minutes", 15}}},
      {{{"check_interval_minutes", 14}}, {{"check_interval_minutes", 15}}},
      {{{"check_interval_minutes", 16}}, {{"check_interval_minutes", 16}}},
      {{{"check_interval_minutes", 1440}}, {{"check_interval_minutes", 1440}}},
      {{{"check_interval_minutes", 1441}}, {{"check_interval_minutes", 1440}}},
      {{{"check_interval_minutes", 4294967295u}}, {{"check_interval_minutes", 1440}}},
      {{{"interval_minutes", 60}}, {{"check_interval_minutes", 30}}},
      {{{"mode", "off"}, {"extra", {1, 2}}}, {{"mode", "off"}, {"channel", "stable"}}},
      {{{"mode", {{"notify", nullptr}}}, {"skipped_version", ""}},
       {{"mode", "notify"}, {"skipped_version", ""}}},
      {Json::array({"notify", "beta"}),
       {{"mode", "notify"},
        {"channel", "beta"},
        {"skipped_version", nullptr},
        {"check_interval_minutes", 30}}},
      {{{"install_on_close", false}}, {{"install_on_close", false}}},
  };
  for (const auto& c : cases) {
    TestApp app;
    // Starts the flag at the opposite of the expected result, so the check below passes only when
    // the command wrote it. Rows that do not name install_on_close expect true and start from
    // false.
    process_flags().install_on_close_flag = !c.expected.value("install_on_close", true);
    Json answer = app.call("set_update_preferences", {{"preferences", c.preferences}});
    ASSERT_TRUE(answer["ok"]) << c.preferences.dump() << answer.dump();
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(answer["value"]["updates"][key], value) << c.preferences.dump() << " " << key;
    }
    EXPECT_EQ(process_flags().install_on_close_flag.load(),
              answer["value"]["updates"]["install_on_close"].get<bool>());
  }
  // The flag outlives each TestApp, so it is put back to true for tests that run later in the same
  // process.
  process_flags().install_on_close_flag = true;
}

TEST(SettingsCommands, FailedSaveAnswersFileErrorAndKeepsTheChangeInMemory) {
  TestApp app;
  // A directory standing at the path of settings.json makes the save fail, since a regular file
  // cannot be written there.
  std::filesystem::create_directories(settings_path(app));
  process_flags().install_on_close_flag = true;
  Json answer = app.call("set_update_preferences", {{"preferences", {{"install_on_close", false}}}});
  ASSERT_FALSE(answer["ok"]);
  EXPECT_EQ(answer["error"]["message"], "A file operation failed.");
  EXPECT_EQ(answer["error"]["retryable"], false);
  // The flag and the record in memory keep the new value although the save failed, so they are
  // ahead of the disk.
  EXPECT_FALSE(process_flags().install_on_close_flag);
  EXPECT_EQ(app.call("get_settings")["value"]["updates"]["install_on_close"], false);
  process_flags().install_on_close_flag = true;

  int hook_calls = 0;
  app.state->presence_hooks.start_presence = [&] { ++hook_calls; };
  EXPECT_FALSE(app.call("set_discord_rpc_enabled", {{"enabled", true}})["ok"]);
  EXPECT_EQ(hook_calls, 0) << "no presence step after a failed save";
}

TEST(SettingsCommands, DiscordSettersRunThePresenceStepAfterTheSave) {
  TestApp app;
  std::vector<std::string> calls;
  // Builds a hook that notes its name and the join mode it reads back from the store, for example
  // start:ask.
  auto record = [&](const char* name) {
    return [&calls, name, &store = app.state->settings_store] {
      // The settings lock is free again: reading must not block.
      calls.push_back(std::string(name) + ":" +
                      std::string(to_word(settings::read_settings(store).discord_join_mode)));
    };
  };
  app.state->presence_hooks = {record("start"), record("clear"), record("refresh")};
  app.call("set_discord_rpc_enabled", {{"enabled", true}});
  app.call("set_discord_rpc_enabled", {{"enabled", false}});
  app.call("set_discord_join_mode", {{"mode", "button"}});
  app.call("set_discord_client_id", {{"clientId", "123"}});
  // Enabling runs start, disabling runs clear and a new join mode runs refresh, which already
  // reads button because the change is stored first. Setting the client id runs no hook, so four
  // calls leave three entries.
  EXPECT_EQ(calls, (std::vector<std::string>{"start:ask", "clear:ask", "refresh:button"}));

  app.state->presence_hooks.start_presence = [] { throw std::runtime_error("presence down"); };
  const Json answer = app.call("set_discord_rpc_enabled", {{"enabled", true}});
  ASSERT_TRUE(answer["ok"]) << "a presence failure never reaches the answer";
  EXPECT_EQ(answer["value"]["discord_rpc_enabled"], true);
}

TEST(SettingsCommands, GpuPreferenceIsReappliedToRecordedExecutables) {
  TestApp app;
  const auto& dir = app.state->data_dir;
  const std::vector<std::string> javas = {"/opt/a/bin/java", "/opt/b/bin/java", "/opt/c/bin/java"};
  // The marker lists the executables whose stored preference set_gpu_preference has to rewrite.
  gpu::write_gpu_preference_marker(dir, javas);
  // An unrelated part of a stored value survives every change; value names match without regard to case.
  write_text(dir / kGpuPreferenceStoreFile,
             R"({"/OPT/A/bin/java": "SwapEffectUpgradeEnable=1; GpuPreference=1;"})");

  // high_performance is stored as 2 and power_saving as 1. In the first value the GpuPreference
  // part changes from 1 to 2, the other part stays, and the space after the semicolon goes.
  ASSERT_TRUE(app.call("set_gpu_preference", {{"preference", "high_performance"}})["ok"]);
  for (const auto& j : javas) EXPECT_EQ(gpu_preference_in_value(*read_gpu_preference_value(dir, j)), 2) << j;
  EXPECT_EQ(*read_gpu_preference_value(dir, javas[0]), "SwapEffectUpgradeEnable=1;GpuPreference=2;");

  ASSERT_TRUE(app.call("set_gpu_preference", {{"preference", "power_saving"}})["ok"]);
  for (const auto& j : javas) EXPECT_EQ(gpu_preference_in_value(*read_gpu_preference_value(dir, j)), 1) << j;
  EXPECT_EQ(gpu::read_gpu_preference_marker(dir), javas);

  // auto takes the GpuPreference part out. The first value keeps its other part; the second held
  // nothing else, so its entry disappears. The marker is emptied to [] rather than deleted.
  ASSERT_TRUE(app.call("set_gpu_preference", {{"preference", "auto"}})["ok"]);
  EXPECT_EQ(*read_gpu_preference_value(dir, javas[0]), "SwapEffectUpgradeEnable=1;");
  EXPECT_FALSE(read_gpu_preference_value(dir, javas[1]).has_value());
  EXPECT_EQ(read_text(dir / gpu::kGpuPreferenceMarkerFile), "[]");
}

// With no marker there is nothing to reapply, so neither the marker nor the preference store may
// be created, while the setting itself is still saved.
TEST(SettingsCommands, GpuPreferenceAutoWithoutMarkerTouchesOnlySettings) {
  TestApp app;
  ASSERT_TRUE(app.call("set_gpu_preference", {{"preference", "auto"}})["ok"]);
  EXPECT_FALSE(std::filesystem::exists(app.state->data_dir / gpu::kGpuPreferenceMarkerFile));
  EXPECT_FALSE(std::filesystem::exists(app.state->data_dir / kGpuPreferenceStoreFile));
  EXPECT_TRUE(std::filesystem::exists(settings_path(app)));
}

}  // namespace
}  // namespace tolvar
