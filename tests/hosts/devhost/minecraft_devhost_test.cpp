// The game-metadata commands through the real tolvar-devhost process, against a loopback fake of Mojang.
#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// The second listing comes after the fake is stopped, so it can be answered just from what the
// first one left behind.
TEST(MinecraftThroughDevhost, ListsFromTheFakeThenFromTheCache) {
  test::FakeMojang fake;
  fake.add_fixture_version("1.20.1", "2023-06-12T13:25:51+00:00");
  fake.add_fixture_version("1.8.9", "2015-12-03T09:24:39+00:00");
  fake.publish_manifest();
  test::TempDir home;
  const Endpoints e = fake.endpoints();
  test::DevhostProcess devhost(
      home.path(), Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}});
  ASSERT_TRUE(devhost.ready());

  const Json listed = devhost.invoke("list_minecraft_versions");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 2u);
  // The version dated 2015 stands before the one dated 2023, so the list is not sorted newest
  // first.
  EXPECT_EQ(listed["value"][0]["id"], "1.8.9");
  EXPECT_EQ(fake.count_prefix("/mc/game/version_manifest_v2.json"), 1u);

  fake.server().stop();
  EXPECT_EQ(devhost.invoke("list_minecraft_versions"), listed);
  // Still one: the manifest request counted above was the whole traffic, start of the devhost
  // included.
  EXPECT_EQ(fake.server().total_requests(), 1u);
}

}  // namespace
}  // namespace tolvar
