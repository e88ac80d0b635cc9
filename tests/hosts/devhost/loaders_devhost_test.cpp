// list_loader_versions through the real tolvar-devhost process, against a loopback Fabric metadata service.
#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(LoadersThroughDevhost, FabricVersionsInTheServicesOrder) {
  test::FakeHttpServer fabric;
  // The versions are deliberately in neither ascending nor descending order, and one is unstable.
  // Sorting them or dropping the beta would therefore change the answer.
  fabric.serve(
      "/v2/versions/loader/1.21.1",
      R"([{"loader":{"version":"0.16.9","stable":true}},{"loader":{"version":"0.17.0-beta.1","stable":false}},)"
      R"({"loader":{"version":"0.16.10","stable":true}},{"loader":{"version":"0.15.11","stable":true}}])",
      "application/json");
  test::TempDir home;
  test::DevhostProcess devhost(home.path(), Json{{"fabric_meta", fabric.base()}});
  ASSERT_TRUE(devhost.ready());

  EXPECT_EQ(devhost.invoke("list_loader_versions", {{"loader", "fabric"}, {"minecraftVersion", "1.21.1"}}),
            (Json{{"ok", true}, {"value", {"0.16.9", "0.17.0-beta.1", "0.16.10", "0.15.11"}}}));
  // One command may cost only one request, which also makes requests().at(0) the one whose header
  // is checked.
  EXPECT_EQ(fabric.count("/v2/versions/loader/1.21.1"), 1u);
  EXPECT_EQ(fabric.requests().at(0).header("User-Agent"), "TolvarLauncher/0.1");

  // Only Fabric's endpoint was replaced with the loopback service. A request for another loader
  // has to come back as an ordinary reply with ok false and a message fit for the user.
  const Json refused =
      devhost.invoke("list_loader_versions", {{"loader", "quilt"}, {"minecraftVersion", "1.21.1"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["message"], "Couldn't reach the server. Check your connection.");
}

}  // namespace
}  // namespace tolvar
