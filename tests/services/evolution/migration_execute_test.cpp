/*
 * Checks how a migration plan's content items are carried out and counted. apply_content_migration
 * gets its install and disable steps as callbacks, so the test records the calls and makes chosen
 * ones throw without touching an instance. An item whose install fails is treated like one with no
 * usable version.
 */
#include <gtest/gtest.h>

#include "services/evolution/migration_execute.hpp"

namespace tolvar::evolution {
namespace {

// The id is copied, not moved, because the project id is still built from it.
ContentMigration item(std::string id, MigrationStatus status, std::optional<std::string> resolved) {
  ContentMigration c;
  c.installed_id = id;
  c.project_id = "p-" + id;
  c.source = content::ContentSource::curseforge;
  c.project_type = content::ProjectType::resourcepack;
  c.status = status;
  c.resolved_version_id = std::move(resolved);
  return c;
}

TEST(ContentPass, CountsEachItemOnceAndTurnsOffOnlyWhenAsked) {
  using S = MigrationStatus;
  const std::vector<ContentMigration> items = {
      item("same", S::compatible, "v"),
      item("up", S::updateavailable, "v2"),
      item("down", S::downgradeavailable, "v0"),
      item("fails", S::updateavailable, "bad"),
      item("unresolved", S::updateavailable, {}),
      item("incompat", S::incompatible, {}),
      item("unknown", S::unknown, {}),
      item("stuck", S::unknown, {}),
  };
  for (const bool leftovers : {true, false}) {
    std::vector<mods::InstallModRequest> installs;
    std::vector<std::string> disabled;
    // An exception from either callback concerns only its own item; the pass has to go on with the
    // rest.
    const ContentPassActions actions{
        [&](const mods::InstallModRequest& r) {
          installs.push_back(r);
          if (r.version_id == "bad") throw CommandError("Download failed.", "x");
        },
        [&](const std::string& id) {
          if (id == "stuck") throw CommandError("This mod could not be found.", "404: This mod");
          disabled.push_back(id);
        },
    };
    const auto counts = apply_content_migration("inst", items, leftovers, actions);
    // Only "up", "down" and "fails" are tried: "same" already fits, and "unresolved" has an update
    // status but no version to install.
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_EQ(installs[0].instance_id, "inst");
    EXPECT_EQ(installs[0].project_id, "p-up");
    EXPECT_EQ(installs[0].version_id, std::optional<std::string>("v2"));
    EXPECT_EQ(installs[0].source, content::ContentSource::curseforge);
    EXPECT_EQ(installs[0].project_type, content::ProjectType::resourcepack);
    EXPECT_EQ(installs[0].world, std::nullopt);
    EXPECT_EQ(installs[1].version_id, std::optional<std::string>("v0"));
    if (leftovers) {
      // One unchanged, two installed, five leftovers. With leftovers off, the same five move to
      // the last counter.
      EXPECT_EQ(counts, (ContentPassCounts{1, 2, 5, 0}));  // "stuck" could not be turned off: still counted
      EXPECT_EQ(disabled, (std::vector<std::string>{"fails", "unresolved", "incompat", "unknown"}));
    } else {
      EXPECT_EQ(counts, (ContentPassCounts{1, 2, 0, 5}));
      EXPECT_TRUE(disabled.empty());
    }
  }
}

TEST(ContentPass, SnapshotReasonNamesTheMove) {
  MigrationPlan plan;
  plan.source_version = "1.20.1";
  plan.target_version = "1.21";
  // The escaped bytes are an arrow in UTF-8, and the space after them ends the hex escape.
  EXPECT_EQ(migration_snapshot_reason(plan), "Before migrating 1.20.1 \xE2\x86\x92 1.21");
}

}  // namespace
}  // namespace tolvar::evolution
