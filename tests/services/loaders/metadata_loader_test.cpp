// Fabric and Quilt against a loopback metadata service: lists, default choices, stored profiles, errors.
#include "loaders_fixture.hpp"
#include "services/minecraft/version_store.hpp"

namespace tolvar::loaders {
namespace {

// Builds one entry of the Fabric list. `version` and `stable` are the two values that vary, so
// lists made from it differ just in order and stability; the other fields are fixed filler around
// them.
Json fabric_entry(const std::string& version, bool stable) {
  return Json{{"loader",
               {{"separator", "."}, {"build", 1}, {"maven", "x"}, {"version", version}, {"stable", stable}}},
              {"intermediary", {{"version", "1.20.1"}}}};
}

// Keeps the pairs in the order given, since the default choice depends on position. Starting from
// an array value makes an empty input dump as `[]` and not as `null`.
std::string fabric_list(std::vector<std::pair<std::string, bool>> entries) {
  Json list = Json::array();
  for (auto& [v, s] : entries) list.push_back(fabric_entry(v, s));
  return list.dump();
}

// The line break, the space after it and the trailing newline are deliberate: parsing this text
// and dumping it again would change the bytes, so the comparison with the stored file would fail
// if the profile were rewritten on its way to disk.
const std::string kProfile = "{\"id\": \"fabric-loader-0.15.11-1.20.1\",\n \"inheritsFrom\": \"1.20.1\"}\n";

using LoaderLists = LoadersFixture;

TEST_F(LoaderLists, FabricListsEveryVersionInServiceOrderAndPicksTheFirstStable) {
  serve("/v2/versions/loader/1.20.1",
        fabric_list({{"0.16.0-beta", false}, {"0.15.11", true}, {"0.15.10", true}}), "application/json");
  // The beta stays in front although it is unstable: listing neither sorts nor filters, and
  // stability matters just for the default choice.
  EXPECT_EQ(fabric().list_versions("1.20.1"),
            (std::vector<std::string>{"0.16.0-beta", "0.15.11", "0.15.10"}));

  // No loader version is passed to `install`, so it reads the list first. It skips 0.16.0-beta,
  // takes 0.15.11 as the first stable entry and then asks for this profile.
  serve("/v2/versions/loader/1.20.1/0.15.11/profile/json", kProfile, "application/json");
  EXPECT_EQ(fabric().install(instance(instance::LoaderKind::fabric, "1.20.1"), service),
            "fabric-loader-0.15.11-1.20.1");
  // Stored byte for byte.
  EXPECT_EQ(test::read_text(data() / "meta/versions/fabric-loader-0.15.11-1.20.1/version.json"), kProfile);
}

TEST_F(LoaderLists, DefaultChoiceTable) {
  struct Case {
    std::string list;
    std::string chosen;
  };
  // Fabric: first stable, else the first; Quilt: always the first.
  const Case fabric_cases[] = {
      {fabric_list({{"0.2", false}, {"0.1", false}}), "0.2"},
      {fabric_list({{"0.3", false}, {"0.2", true}, {"0.1", true}}), "0.2"},
  };
  // With no stable entry, 0.2 wins by being first in its list. In the second list 0.3 is passed
  // over as unstable and 0.2 wins over 0.1, which is stable too but comes later.
  for (const auto& c : fabric_cases) {
    loaders.clear_log();
    serve("/v2/versions/loader/1.20.1", c.list, "application/json");
    // The profile is a bare object without an `id`. The returned id can therefore come just from
    // the loader name, the chosen version and the game version.
    serve("/v2/versions/loader/1.20.1/" + c.chosen + "/profile/json", "{}", "application/json");
    EXPECT_EQ(fabric().install(instance(instance::LoaderKind::fabric, "1.20.1"), service),
              "fabric-loader-" + c.chosen + "-1.20.1");
  }
  // Quilt entries here have no `stable` key, so the Quilt reader must not demand one, unlike the
  // Fabric reader. The beta is chosen because it stands first. The second entry also shows that
  // `maven` may be absent.
  serve("/v3/versions/loader/1.20.1",
        R"([{"loader":{"version":"0.26.0-beta.1","maven":"m"}},{"loader":{"version":"0.25.0"}}])",
        "application/json");
  // An `id` that is a number would break a reader expecting text. The install still succeeds,
  // names the version itself and stores this body unchanged.
  serve("/v3/versions/loader/1.20.1/0.26.0-beta.1/profile/json", R"({"id":7})", "application/json");
  EXPECT_EQ(quilt().list_versions("1.20.1"), (std::vector<std::string>{"0.26.0-beta.1", "0.25.0"}));
  EXPECT_EQ(quilt().install(instance(instance::LoaderKind::quilt, "1.20.1"), service),
            "quilt-loader-0.26.0-beta.1-1.20.1");
  EXPECT_EQ(test::read_text(data() / "meta/versions/quilt-loader-0.26.0-beta.1-1.20.1/version.json"),
            R"({"id":7})");
}

TEST_F(LoaderLists, ProfileIsStoredOnlyUnderTheExpectedId) {
  // The body names itself with a path that climbs out of the versions folder. The folder name must
  // come from the requested loader and game versions, never from this field.
  serve("/v2/versions/loader/1.20.1/0.15.11/profile/json", R"({"id":"../../evil"})", "application/json");
  EXPECT_EQ(fabric().install(instance(instance::LoaderKind::fabric, "1.20.1", "0.15.11"), service),
            "fabric-loader-0.15.11-1.20.1");
  // The odd `id` is kept inside the stored file: it is not corrected, it just has no say in where
  // the file goes.
  EXPECT_EQ(test::read_text(data() / "meta/versions/fabric-loader-0.15.11-1.20.1/version.json"),
            R"({"id":"../../evil"})");
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/evil"));
  // A given loader version is used as it is: no list request.
  EXPECT_EQ(loaders.count("/v2/versions/loader/1.20.1"), 0u);
}

TEST_F(LoaderLists, EmptyListIsNoErrorButInstallNeedsADefault) {
  serve("/v2/versions/loader/9.9", "[]", "application/json");
  serve("/v3/versions/loader/9.9", "[]", "application/json");
  EXPECT_TRUE(fabric().list_versions("9.9").empty());
  // With no loader version given, the install has to take a default from the list, and an empty
  // list offers none. The same answer is a valid, empty result for `list_versions`.
  auto e =
      command_error_of([&] { fabric().install(instance(instance::LoaderKind::fabric, "9.9"), service); });
  EXPECT_EQ(e.message, "No Fabric loader is available for this Minecraft version.");
  EXPECT_EQ(e.technical, "empty fabric loader list for 9.9");
  EXPECT_FALSE(e.retryable);
  e = command_error_of([&] { quilt().install(instance(instance::LoaderKind::quilt, "9.9"), service); });
  EXPECT_EQ(e.message, "No Quilt loader is available for this Minecraft version.");
  EXPECT_EQ(e.technical, "empty quilt loader list for 9.9");
}

TEST_F(LoaderLists, FailureRows) {
  serve_status("/v2/versions/loader/1.20.1", 404);
  // 599 has no standard reason phrase, so this row covers the placeholder text that stands in for
  // it in the technical message.
  serve_status("/v3/versions/loader/1.20.1", 599);
  auto e = command_error_of([&] { fabric().list_versions("1.20.1"); });
  EXPECT_EQ(e.message, "Couldn't reach the Fabric loader metadata service.");
  EXPECT_EQ(e.technical, "404 Not Found from " + loaders.url("/v2/versions/loader/1.20.1"));
  EXPECT_FALSE(e.retryable);
  // The Quilt failure goes through `install` instead of the listing. Without a given version the
  // install fetches the list first, so it reports the list's failure in the same form.
  e = command_error_of([&] { quilt().install(instance(instance::LoaderKind::quilt, "1.20.1"), service); });
  EXPECT_EQ(e.message, "Couldn't reach the Quilt loader metadata service.");
  EXPECT_EQ(e.technical, "599 <unknown status code> from " + loaders.url("/v3/versions/loader/1.20.1"));

  // An entry without `stable` makes the whole list unreadable, for the list and the install alike.
  serve("/v2/versions/loader/1.20.2",
        R"([{"loader":{"version":"0.1","stable":true}},{"loader":{"version":"0.2"}}])", "application/json");
  // The first pass lists and the second installs. In the second, 0.1 is already a stable first
  // choice, yet the incomplete entry after it still fails the call: the list is read as a whole
  // before a version is chosen.
  for (int install = 0; install < 2; ++install) {
    e = command_error_of([&] {
      if (install)
        fabric().install(instance(instance::LoaderKind::fabric, "1.20.2"), service);
      else
        fabric().list_versions("1.20.2");
    });
    EXPECT_EQ(e.message, "A network error occurred.");
    EXPECT_TRUE(e.retryable);
    // Just the name of the absent field is checked, so the wording around it may change without
    // breaking this test.
    EXPECT_NE(e.technical.find("stable"), std::string::npos) << e.technical;
  }

  // The list address for 1.20.1 still answers 404 from above. Getting the message about the
  // version, and not the one about the metadata service, shows that a given version goes straight
  // to its profile.
  serve_status("/v2/versions/loader/1.20.1/0.0.1/profile/json", 404);
  e = command_error_of(
      [&] { fabric().install(instance(instance::LoaderKind::fabric, "1.20.1", "0.0.1"), service); });
  EXPECT_EQ(e.message, "This Fabric version isn't available for this Minecraft version.");
  EXPECT_EQ(e.technical,
            "404 Not Found from " + loaders.url("/v2/versions/loader/1.20.1/0.0.1/profile/json"));
  // A server error on the profile gives the same kind of message as a 404: both statuses count as
  // this version not being available.
  serve_status("/v3/versions/loader/1.20.1/0.0.1/profile/json", 500);
  e = command_error_of(
      [&] { quilt().install(instance(instance::LoaderKind::quilt, "1.20.1", "0.0.1"), service); });
  EXPECT_EQ(e.message, "This Quilt version isn't available for this Minecraft version.");

  // The request succeeds with status 200, but the body is not JSON. It has to be checked before it
  // is stored, so no version folder may be left behind.
  serve("/v2/versions/loader/1.20.1/0.0.2/profile/json", "<html>", "text/html");
  e = command_error_of(
      [&] { fabric().install(instance(instance::LoaderKind::fabric, "1.20.1", "0.0.2"), service); });
  EXPECT_EQ(e.message, "Received unexpected data.");
  EXPECT_FALSE(e.retryable);
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/versions/fabric-loader-0.0.2-1.20.1"));

  // This comes last because the rows above need the shared server. Without a server there is no
  // HTTP status to report, so the failure gets the connection message and may be retried.
  loaders.stop();
  e = command_error_of([&] { fabric().list_versions("1.20.1"); });
  EXPECT_EQ(e.message, "Couldn't reach the server. Check your connection.");
  EXPECT_TRUE(e.retryable);
}

TEST_F(LoaderLists, VersionTextsAreEncodedInAddressesAndRefusedInPaths) {
  // The path is registered in plain form. A raw space can't stand in an HTTP request line, so the
  // answer is reached just when the version text was encoded on the way out.
  serve("/v2/versions/loader/1.20 pre/1", "[]", "application/json");
  EXPECT_TRUE(fabric().list_versions("1.20 pre/1").empty());
  ASSERT_EQ(loaders.requests().size(), 1u);

  // The listing above counts as one request, so the log is cleared to let the final count speak
  // for the refused installs alone.
  loaders.clear_log();
  // The climbing part sits once in the loader version and once in the game version, because both
  // become part of the stored version's folder name.
  for (auto [game, loader] :
       {std::pair<std::string, std::string>{"1.20.1", "../../x"}, {"1.20.1/..", "0.15.11"}}) {
    auto e = command_error_of(
        [&] { fabric().install(instance(instance::LoaderKind::fabric, game, loader), service); });
    EXPECT_EQ(e.message, "This version name can't be used.");
  }
  // Zero requests means the names are checked before the profile is fetched, not just before it is
  // written.
  EXPECT_EQ(loaders.total_requests(), 0u);
}

}  // namespace
}  // namespace tolvar::loaders
