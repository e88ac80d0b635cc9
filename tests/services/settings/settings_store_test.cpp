/*
 * Exercises the settings file from reading to saving, with a fresh temporary directory for each
 * scenario. Loading yields either the values in the text or the file defaults plus a flag saying
 * that the old file must be kept aside, and it leaves the disk untouched. The store holds the
 * loaded settings in memory, applies a change there first and then saves it, so a failed save
 * still leaves the change visible to readers. The serializer's pretty text is the form found on
 * disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/settings/settings_store.hpp"
#include "support/sandbox.hpp"

namespace tolvar::settings {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Goes through a real file instead of parsing the string, so the fallback to defaults applies here
// too: a text that fails to parse would come back as file defaults, not as an exception.
LauncherSettings load_text(const TempDir& dir, const std::string& text) {
  write_text(dir / "settings.json", text);
  return load_settings(dir / "settings.json").settings;
}

TEST(LoadSettings, MissingFileGivesFileDefaultsAndWritesNothing) {
  TempDir dir;
  LoadedSettings loaded = load_settings(dir / "settings.json");
  EXPECT_EQ(loaded.settings, settings_file_defaults());
  // A missing file has nothing worth keeping, unlike an invalid one, which also gives the defaults
  // but sets this flag.
  EXPECT_FALSE(loaded.keep_aside_before_save);
  EXPECT_TRUE(loaded.settings.discord_rpc_enabled);
  EXPECT_TRUE(loaded.settings.auto_install_required_dependencies);
  EXPECT_EQ(loaded.settings.background_overlay_opacity, 70);
  EXPECT_EQ(loaded.settings.updates, UpdatePreferences{});
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(LoadSettings, EmptyObjectGivesKeyDefaults) {
  TempDir dir;
  // An existing but empty object is not the same as no file: absent keys take per-key defaults, so
  // the overlay opacity is 0 here and 70 when the file is missing.
  LauncherSettings s = load_text(dir, "{}");
  EXPECT_FALSE(s.discord_rpc_enabled);
  EXPECT_FALSE(s.auto_install_required_dependencies);
  EXPECT_EQ(s.background_overlay_opacity, 0);
  EXPECT_EQ(s.offline_mode, OfflineMode::automatic);
  EXPECT_EQ(s.discord_join_mode, JoinMode::ask);
  EXPECT_EQ(s.gpu_preference, GpuPreference::automatic);
  EXPECT_EQ(s.updates.check_interval_minutes, 30u);
  EXPECT_TRUE(s.updates.install_on_close);
  EXPECT_TRUE(s.updates.show_whats_new);
}

TEST(LoadSettings, ReadsValuesAndSkipsUnknownKeys) {
  TempDir dir;
  // "interval_minutes" is one of the unknown keys: its 60 is ignored and the 5 from
  // "check_interval_minutes" counts. Null and an empty string stay distinct for optional texts,
  // the first giving no value and the second a present empty one.
  LauncherSettings s = load_text(dir, R"({
    "offline_mode": "alwaysoffline", "curseforge_api_key": null, "microsoft_client_id": "",
    "background_overlay_opacity": 255, "gpu_preference": "power_saving", "unknown": {"a": [1, 2]},
    "updates": {"mode": "off", "interval_minutes": 60, "check_interval_minutes": 5, "extra": null},
    "selected_instance_id": "abc"
  })");
  EXPECT_EQ(s.offline_mode, OfflineMode::alwaysoffline);
  EXPECT_FALSE(s.curseforge_api_key.has_value());
  EXPECT_EQ(s.microsoft_client_id, std::optional<std::string>(""));
  EXPECT_EQ(s.background_overlay_opacity, 255);
  EXPECT_EQ(s.gpu_preference, GpuPreference::power_saving);
  EXPECT_EQ(s.updates.mode, UpdateMode::off);
  EXPECT_EQ(s.updates.check_interval_minutes, 5u);
  EXPECT_EQ(s.updates.channel, UpdateChannel::stable);
  EXPECT_TRUE(s.updates.install_on_close);
  EXPECT_EQ(s.selected_instance_id, std::optional<std::string>("abc"));
  // 4294967295 is the largest unsigned 32-bit value; the next number up is among the rejected
  // cases of the following test.
  EXPECT_EQ(
      load_text(dir, R"({"updates": {"check_interval_minutes": 4294967295}})").updates.check_interval_minutes,
      4294967295u);
}

TEST(LoadSettings, AnyInvalidValueDiscardsTheWholeFile) {
  // Several cases pair a bad value with a valid "alwaysoffline", so a reader that kept the good
  // keys would be caught by the comparison with the defaults. Numbers must be written as integers:
  // 70.0 and 1e1 are refused although their values are whole. Duplicate keys count as faults both
  // at the top level and inside "updates".
  const char* cases[] = {
      "",
      "   \n",
      "\xEF\xBB\xBF{}",
      "\"text\"",
      "42",
      "{} x",
      R"({"discord_rpc_enabled": null, "offline_mode": "alwaysoffline"})",
      R"({"offline_mode": "AlwaysOffline"})",
      R"({"background_overlay_opacity": 256})",
      R"({"background_overlay_opacity": -1})",
      R"({"background_overlay_opacity": 50.5})",
      R"({"background_overlay_opacity": 70.0})",
      R"({"background_overlay_opacity": 1e1})",
      R"({"background_overlay_opacity": "70"})",
      R"({"updates": null})",
      R"({"updates": {"check_interval_minutes": 4294967296}})",
      R"({"updates": {"mode": "off", "mode": "ask"}})",
      R"({"gpu_preference": "turbo", "offline_mode": "alwaysoffline"})",
      R"({"discord_rpc_enabled": "true"})",
      R"({"offline_mode": "alwaysoffline", "offline_mode": "automatic"})",
  };
  for (const char* text : cases) {
    TempDir dir;
    // The comma operator runs the write before the load, and the value of the load initialises the
    // variable.
    LoadedSettings loaded = (write_text(dir / "settings.json", text), load_settings(dir / "settings.json"));
    EXPECT_EQ(loaded.settings, settings_file_defaults()) << text;
    EXPECT_TRUE(loaded.keep_aside_before_save) << text;
    EXPECT_EQ(read_text(dir / "settings.json"), text) << "loading never writes";
  }
}

TEST(SerializeSettings, PrettyTextIsExactAndReadsBack) {
  LauncherSettings s = settings_file_defaults();
  // Holds a quote, a backslash and a non-ASCII letter: the first two must come out escaped, while
  // the letter stays as plain UTF-8.
  s.curseforge_api_key = "k\"ey\\ é";
  // An empty text is written as "" and not as null, so it reads back as a present value.
  s.updates.skipped_version = "";
  const std::string expected = R"({
  "offline_mode": "automatic",
  "curseforge_api_key": "k\"ey\\ é",
  "microsoft_client_id": null,
  "default_java_path": null,
  "auto_install_required_dependencies": true,
  "selected_instance_id": null,
  "discord_rpc_enabled": true,
  "discord_client_id": null,
  "discord_join_mode": "ask",
  "background_disabled": false,
  "background_overlay_opacity": 70,
  "full_assets_before_launch": false,
  "updates": {
    "mode": "automatic",
    "channel": "stable",
    "skipped_version": "",
    "check_interval_minutes": 30,
    "install_on_close": true,
    "show_whats_new": true
  },
  "gpu_preference": "auto"
})";
  EXPECT_EQ(serialize_settings_pretty(s), expected);
  EXPECT_EQ(parse_settings(expected), s);
  const std::string compact = serialize_settings(s);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the compact text begins with this prefix.
  EXPECT_EQ(compact.rfind(R"({"offline_mode":"automatic","curseforge_api_key":"k\"ey\\ é",)", 0), 0u);
}

TEST(SettingsStore, UpdateWritesThePrettyTextPrivatelyAndCopiesAreIndependent) {
  TempDir dir;
  SettingsStore store = SettingsStore::open(dir / "settings.json");
  // Taken before the update and checked after it, so a reader that handed out shared state would
  // show 12 here instead of 70.
  LauncherSettings before = read_settings(store);
  LauncherSettings after =
      update_settings(store, [](LauncherSettings& s) { s.background_overlay_opacity = 12; });
  EXPECT_EQ(before.background_overlay_opacity, 70);
  EXPECT_EQ(after.background_overlay_opacity, 12);
  EXPECT_EQ(read_text(dir / "settings.json"), serialize_settings_pretty(after));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_settings(dir / "settings.json").settings, after);
}

TEST(SettingsStore, FailedSaveKeepsTheChangeInMemory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "settings.json");  // nothing can be written there
  SettingsStore store = SettingsStore::open(dir / "settings.json");
  // The lambda runs before the save is tried, so the exception reports a failed write and not a
  // rejected change. Callers must not take it as a rollback.
  EXPECT_THROW(update_settings(store, [](LauncherSettings& s) { s.full_assets_before_launch = true; }),
               std::filesystem::filesystem_error);
  EXPECT_TRUE(read_settings(store).full_assets_before_launch);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
}

TEST(SettingsStore, InvalidFileIsKeptAsideByTheFirstSaveOnly) {
  TempDir dir;
  // Apart from the leading byte order mark this is valid JSON with a non-default value, so the
  // defaults read below show that the whole text was refused.
  const std::string broken = "\xEF\xBB\xBF{\"offline_mode\": \"alwaysoffline\"}";
  write_text(dir / "settings.json", broken);
  SettingsStore store = SettingsStore::open(dir / "settings.json");
  EXPECT_EQ(read_settings(store), settings_file_defaults());
  update_settings(store, [](LauncherSettings& s) { s.discord_rpc_enabled = false; });
  // By now the first save has replaced the broken file with valid text; a second copy set aside
  // would make the count below 2.
  update_settings(store, [](LauncherSettings& s) { s.discord_rpc_enabled = true; });

  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // Matches by prefix because the rest of the name is not fixed for this test.
    if (e.path().filename().string().rfind("settings.json.invalid-", 0) == 0) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), broken);
  EXPECT_EQ(read_text(dir / "settings.json"), serialize_settings_pretty(read_settings(store)));
}

}  // namespace
}  // namespace tolvar::settings
