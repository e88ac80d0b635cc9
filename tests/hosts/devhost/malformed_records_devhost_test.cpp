// Malformed tokens through the real tolvar-devhost: a Modrinth answer, a pack's manifest and a planted
// tolvar_mods.json each answer their error (or no records) and the devhost keeps serving.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

TEST(MalformedRecordsDevhost, EachCommandAnswersAndTheDevhostStaysUp) {
  test::FakeHttpServer api;
  test::FakeHttpServer cdn;
  test::TempDir home;
  api.serve("/v2/tag/category", "[]", "application/json");
  // Starts with a comma so that it can follow any "id" value. The two project answers thus differ
  // only in their first field, and BAD is malformed there alone.
  const std::string project_tail =
      R"(,"slug":"s","title":"T","description":"d","downloads":0,"followers":0})";
  api.serve("/v2/project/BAD", R"({"id":tru)" + project_tail, "application/json");
  api.serve("/v2/project/PACK", R"({"id":"PACK")" + project_tail, "application/json");

  // A pack whose manifest lists `"files":tru`, published as the primary file of version V1.
  test::write_zip(home / "V1.mrpack",
                  {{"modrinth.index.json",
                    R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":tru,)"
                    R"("dependencies":{"minecraft":"1.20.1"}})"}});
  // The archive's bytes are read back so that the hashes and the size in the version match what
  // the CDN fake serves. The download then passes its checks, and the manifest is the only thing
  // left to fail.
  const std::string pack = test::read_text(home / "V1.mrpack");
  cdn.serve("/packs/V1.mrpack", pack);
  const Json version = {{"id", "V1"},
                        {"project_id", "PACK"},
                        {"name", "V1"},
                        {"version_number", "1"},
                        {"version_type", "release"},
                        {"downloads", 0},
                        {"date_published", "2024-01-01T00:00:00Z"},
                        {"loaders", {"fabric"}},
                        {"game_versions", {"1.20.1"}},
                        {"dependencies", Json::array()},
                        {"files",
                         {{{"hashes", {{"sha1", sha1_hex(pack)}, {"sha512", sha512_hex(pack)}}},
                           {"url", cdn.url("/packs/V1.mrpack")},
                           {"filename", "V1.mrpack"},
                           {"primary", true},
                           {"size", pack.size()}}}}};
  api.serve("/v2/version/V1", version.dump(), "application/json");

  test::DevhostProcess host(home.path(), Json{{"modrinth", api.base()}, {"modrinth_cdn", cdn.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  // Signal 0 delivers nothing and only tests that the process exists. It would also succeed for
  // one that has exited but was not yet reaped, so a real command has to be answered as well.
  const auto still_up = [&] {
    EXPECT_EQ(::kill(host.pid(), 0), 0);
    EXPECT_EQ(host.invoke("list_instances")["ok"], true);
  };

  const Json project = host.error("get_mod_project", {{"source", "modrinth"}, {"projectId", "BAD"}});
  EXPECT_EQ(project["message"], "Received unexpected data from Modrinth.");
  // In `{"id":tru` the broken token starts at the seventh character, the column reported here.
  EXPECT_NE(project["technical"].get<std::string>().find("expected ident at line 1 column 7"),
            std::string::npos)
      << project.dump();
  still_up();

  const Json install =
      host.error("install_modpack", {{"source", "modrinth"}, {"projectId", "PACK"}, {"versionId", "V1"}});
  EXPECT_EQ(install["message"], "This modpack's manifest could not be read.");
  // Counted the same way, the `tru` after "files": starts at character 74 of the manifest. The
  // position shows that the error comes from the manifest itself and not from the download.
  EXPECT_NE(install["technical"].get<std::string>().find("expected ident at line 1 column 74"),
            std::string::npos)
      << install.dump();
  still_up();
  // The failed install may not leave a half-made instance in the list.
  EXPECT_EQ(host.value("list_instances"), Json::array());

  const Json inst = host.value("create_instance", {{"request",
                                                    {{"name", "Planted"},
                                                     {"minecraft_version", "1.20.1"},
                                                     {"loader", "vanilla"},
                                                     {"loader_version", nullptr},
                                                     {"java_path", nullptr},
                                                     {"existing_game_dir", nullptr}}}});
  const stdfs::path game = inst["game_dir"].get<std::string>();
  // The record is well formed up to its last value, so a reader that kept whatever it had parsed
  // so far would list a mod here.
  const std::string planted = R"([{"id":"i","project_id":"P","enabled":tru}])";
  test::write_text(game / "tolvar_mods.json", planted);
  // Unlike the two cases above, an unreadable record file is no error for the caller: the command
  // succeeds with an empty list.
  EXPECT_EQ(host.value("list_installed_mods", {{"instanceId", inst["id"]}}), Json::array());
  still_up();
  // The listing must not write its empty result back, which would destroy the records the file
  // still holds.
  EXPECT_EQ(test::read_text(game / "tolvar_mods.json"), planted);
}

}  // namespace
}  // namespace tolvar
