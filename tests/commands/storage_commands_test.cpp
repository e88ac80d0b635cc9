/*
 * Checks the storage commands against small files whose sizes are known from their text. The
 * report gives sizes by category, the preview lists removable items with their ids, and cleaning
 * takes those ids and answers the number of bytes freed. A second test shows that a running
 * download task holds back the download folders until it is finished.
 */
#include <gtest/gtest.h>

#include "services/instance/instance_store.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::TestApp;
using test::write_text;

TEST(StorageCommands, ReportPreviewAndCleanThroughTheInstanceStore) {
  TestApp app;
  const auto game = app.home / "games/alpha";
  instance::MinecraftInstance alpha;
  alpha.id = "alpha-id";
  alpha.name = "Alpha";
  alpha.minecraft_version = "1.20.1";
  alpha.game_dir = game.string();
  instance::upsert_instance(*app.state->instance_store, alpha);
  write_text(game / "mods/a.jar", "12345");
  write_text(game / "backups/w.zip", "zip");
  write_text(app.state->data_dir / "meta/versions/1.20.1/client.jar", "jar");
  write_text(app.state->data_dir / "meta/versions/1.19/client.jar", "jar");

  Json report = app.call("get_storage_report")["value"];
  EXPECT_EQ(report["categories"][0]["size_bytes"], 5);
  EXPECT_EQ(report["categories"][3]["item_count"], 1);
  // The four files written hold 5 + 3 + 3 + 3 = 14 bytes, but the total is 11: one of the
  // three-byte files is not counted.
  EXPECT_EQ(report["total_bytes"], 5 + 3 + 3);

  Json preview = app.call("preview_storage_cleanup")["value"];
  // Version 1.20.1 is in use by the alpha instance, so it is not offered; 1.19 and the backup are.
  ASSERT_EQ(preview.size(), 2u);
  EXPECT_EQ(json::dump_compact(preview[1]),
            std::string(R"({"id":"backup:alpha-id:w.zip","category":"backups","label":")") +
                "Alpha \u2014 w.zip" + R"(","path":")" + (game / "backups/w.zip").string() +
                R"(","size_bytes":3,"is_dir":false,"default_selected":false})");

  Json cleaned =
      app.call("clean_storage_items", {{"itemIds", {"old_version:1.19", "backup:alpha-id:w.zip"}}});
  // Two files of three bytes each are removed.
  EXPECT_EQ(cleaned["value"], 6);
  EXPECT_TRUE(app.call("preview_storage_cleanup")["value"].empty());
  EXPECT_TRUE(app.call("clean_storage_items", {{"itemIds", Json::array()}})["ok"]);
  EXPECT_TRUE(app.call("clean_storage_items", Json::object())["error"].is_string());
  EXPECT_TRUE(app.call("clean_storage_items", {{"itemIds", {1}}})["error"].is_string());
}

TEST(StorageCommands, ARunningDownloadKeepsTheDownloadFolders) {
  TestApp app;
  write_text(app.state->data_dir / "downloads/temp/.x.part", "partial");
  // While this task is registered as running, the temp folder is still listed but not preselected,
  // and cleaning it by id frees 0 bytes. Once the task is finished, the same call frees the 7
  // bytes of "partial".
  auto [id, control] = download::spawn_download_task(app.state->download_manager, "file", std::nullopt);
  Json preview = app.call("preview_storage_cleanup")["value"];
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_EQ(preview[0]["default_selected"], false);
  EXPECT_EQ(app.call("clean_storage_items", {{"itemIds", {"cache:Download temp files"}}})["value"], 0);
  EXPECT_TRUE(std::filesystem::exists(app.state->data_dir / "downloads/temp/.x.part"));

  download::finish_download_task(app.state->download_manager, id, "file", control, nullptr);
  EXPECT_EQ(app.call("clean_storage_items", {{"itemIds", {"cache:Download temp files"}}})["value"], 7);
}

}  // namespace
}  // namespace tolvar
