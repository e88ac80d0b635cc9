/*
 * Runs list_minecraft_versions against a fake Mojang server, checking the order and shape of the
 * list and that a repeated call needs no server.
 */
#include <gtest/gtest.h>

#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// A manifest with two versions, the older one without a digest.
void publish_two_versions(test::FakeMojang& fake) {
  fake.add_version(Json{{"id", "1.20.1"}, {"mainClass", "M"}, {"libraries", Json::array()}},
                   "2023-06-12T13:25:51+00:00");
  fake.add_version(
      Json{{"id", "1.21"}, {"type", "snapshot"}, {"mainClass", "M"}, {"libraries", Json::array()}},
      "2024-06-13T08:24:03+00:00");
  fake.publish_manifest();
}

TEST(ListMinecraftVersions, ListsThenAnswersFromTheCache) {
  test::FakeMojang fake;
  publish_two_versions(fake);
  test::TestApp app(fake.endpoints());
  const Json listed = app.call("list_minecraft_versions");
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  const Json& versions = listed["value"];
  ASSERT_EQ(versions.size(), 2u);
  // The snapshot was added last but comes first: the list runs from the newest release time to the
  // oldest.
  EXPECT_EQ(versions[0]["id"], "1.21");
  EXPECT_EQ(versions[0]["type"], "snapshot");
  EXPECT_EQ(versions[1]["releaseTime"], "2023-06-12T13:25:51+00:00");
  std::vector<std::string> keys;
  for (const auto& [k, v] : versions[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "url", "time", "releaseTime", "sha1"}));

  // With the server stopped, the second answer can come only from what the first call kept, and it
  // must equal the first in full.
  fake.server().stop();
  EXPECT_EQ(app.call("list_minecraft_versions"), listed);
}

}  // namespace
}  // namespace tolvar
