// The skin and cape commands through the real tolvar-devhost, against one loopback fake standing in for the
// Minecraft services API, the session server, the user-name lookup, MineSkin and texture addresses. auth.json
// holds a Microsoft session valid far ahead (no refresh) and an offline one; no token ever reaches an
// answer, an event or the log.
#include <gtest/gtest.h>

#include <thread>

#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/skin_png.hpp"
#include "util/base64.hpp"

namespace tolvar {
namespace {

// The ids serve both as account ids in auth.json and as the names of the library folders below
// skins/. The first belongs to the Microsoft session, the second to the offline one.
const char* kNotchId = "069a79f444e94726a5befca90e38aaf5";
const char* kSteveId = "5627dd98e6be3c21b8a8e92344183641";
// The token and the key are distinctive texts, so finding either in an answer, an event or the log
// can only mean that it leaked.
const char* kGameToken = "secret-game-token-7f3a";
const char* kMineSkinKey = "msk_secret-mineskin-key-9c1d";

// Captures by copy because the handler is kept by the server and runs after this call has
// returned, when references to the parameters would be dangling.
httplib::Server::Handler reply(int status, std::string body = "", std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

// The bytes are read as unsigned so that those above 0x7F become 128 to 255 and not negative
// numbers: the first byte of a PNG, 0x89, is sent as 137.
Json byte_array(const std::string& bytes) {
  Json out = Json::array();
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// A session-server profile reply whose "textures" property holds `payload` (base64, padded).
std::string profile_reply(const Json& payload) {
  // The extra pair of braces makes "properties" an array holding one object; with one pair fewer
  // it would be an object itself.
  return Json{{"id", kNotchId},
              {"name", "Notch"},
              {"properties", {{{"name", "textures"}, {"value", base64_encode(payload.dump())}}}}}
      .dump();
}

// Tests go through value() and error(), which append each reply to `answers`, and TearDown()
// searches that text for secrets. A call made straight on the host escapes the search of answers.
// The home and the fake server are declared before the host, so the process is ended before either
// of them goes away.
class SkinsThroughDevhost : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }

  // Writes auth.json before the process is made, so the accounts are there from its first read.
  // The Microsoft session is the active one, and tests that need the other call
  // use_offline_account().
  void start(bool with_key) {
    test::write_text(
        home.path() / ".local/share/com.tolvarlauncher.app/auth.json",
        json::dump_pretty(
            Json{{"accounts",
                  {{{"session_type", "microsoft"},
                    {"profile", {{"id", kNotchId}, {"name", "Notch"}}},
                    {"access_token", kGameToken},
                    {"refresh_token", "secret-refresh-token"},
                    {"expires_at", 4102444800LL}},
                   {{"session_type", "offline"}, {"profile", {{"id", kSteveId}, {"name", "Steve"}}}}}},
                 {"active_profile_id", kNotchId}}));
    // All four services share one address, so only the path tells them apart, and total_requests()
    // counts the calls to every one of them. That is what lets a test show that a command sent
    // nothing at all.
    const Json endpoints{{"minecraft_services", fake.base()},
                         {"session_server", fake.base()},
                         {"mojang_api", fake.base()},
                         {"mineskin", fake.base()}};
    test::DevhostOptions options;
    // The key is handed over in the environment of the process, not in a command or a file.
    if (with_key) options.extra_env.push_back(std::string("TOLVAR_MINESKIN_API_KEY=") + kMineSkinKey);
    host = std::make_unique<test::DevhostProcess>(home.path(), endpoints, options);
    ASSERT_TRUE(host->ready());
    // Recording begins before the test sends its first command, so the events of all its commands
    // are in the text TearDown() searches.
    host->record_events();
  }

  // Runs after each test of the fixture, so a new test gets the secrecy check without asking for
  // it. A log that does not exist counts as empty text and passes.
  void TearDown() override {
    const std::string log = std::filesystem::exists(data() / "logs/launcher.log")
                                ? test::read_text(data() / "logs/launcher.log")
                                : std::string();
    for (const std::string& secret : {std::string(kGameToken), std::string(kMineSkinKey)}) {
      EXPECT_EQ(answers.find(secret), std::string::npos) << answers;
      EXPECT_EQ(host->event_stream_text().find(secret), std::string::npos);
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
  }

  std::filesystem::path data() const { return host->data_dir(); }
  std::filesystem::path profile_dir(const char* profile) const { return data() / "skins" / profile; }

  // Appends to a plain string without a lock, so it must not be called from several threads at
  // once; the same holds for error().
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json v = host->value(cmd, args);
    answers += v.dump();
    return v;
  }
  Json error(const std::string& cmd, const Json& args = Json::object()) {
    Json e = host->error(cmd, args);
    answers += e.dump();
    return e;
  }
  // Leaving out the name sends an explicit JSON null, not a request without the member.
  Json add_bytes(const char* profile, const std::string& png, const std::string& variant = "classic",
                 const Json& name = nullptr) {
    return value("add_saved_skin_bytes",
                 {{"profileId", profile}, {"bytes", byte_array(png)}, {"variant", variant}, {"name", name}});
  }
  Json library(const char* profile) { return value("list_saved_skins", {{"profileId", profile}}); }
  // Changes which account is active, not which library a command works on: the library is still
  // chosen by the profileId of each call.
  void use_offline_account() { value("switch_account", {{"profileId", kSteveId}}); }

  test::TempDir home;
  test::FakeHttpServer fake;
  std::unique_ptr<test::DevhostProcess> host;
  std::string answers;
};

// Fills the library by each of the three ways in, then tries inputs that must be refused, and only
// then counts the entries. The edits, the export and the deletions work on the four records made
// at the start, so their order matters to the later checks.
TEST_F(SkinsThroughDevhost, LibraryAddsListsEditsExportsAndDeletes) {
  const std::string png64 = test::make_png(64, 64, 1);
  const std::string png32 = test::make_png(64, 32, 2);
  const std::string remote = test::make_png(64, 64, 3);
  test::write_text(home / "legacy.png", png32);
  test::write_text(home / "photo.jpg", test::kJpegBytes);
  fake.serve("/skins/remote.png", remote, "image/png");
  fake.serve("/skins/remote32.png", png32, "image/png");
  // Page text served with status 404, used below to see how a failed download is reported.
  fake.serve("/skins/missing.png", test::kHtmlBytes, "text/html", 404);

  EXPECT_EQ(library(kNotchId), (Json{{"skins", Json::array()}, {"active_id", nullptr}}));
  const Json a = add_bytes(kNotchId, png64, "slim", " Ocean ");
  // "Slim" with a capital is not recognised and is stored as "classic", as is the "x" further
  // down. This picture is 64x32, the legacy size, and is accepted.
  const Json b =
      value("add_saved_skin",
            {{"profileId", kNotchId}, {"filePath", (home / "legacy.png").string()}, {"variant", "Slim"}});
  const Json c =
      value("add_skin_from_url",
            {{"profileId", kNotchId}, {"url", fake.url("/skins/remote.png")}, {"variant", "classic"}});
  const Json d = value("add_skin_from_url",
                       {{"profileId", kNotchId}, {"url", fake.url("/skins/remote32.png")}, {"variant", "x"}});
  // A name with text in it keeps its outer spaces; the one added without a name answers null.
  EXPECT_EQ(a["name"], " Ocean ");
  EXPECT_EQ(a["variant"], "slim");
  EXPECT_EQ(b["name"], nullptr);
  EXPECT_EQ(b["variant"], "classic");
  EXPECT_EQ(a.size(), 6u);
  // The last request so far is the download of remote32.png, so this checks the header sent to a
  // texture address.
  EXPECT_EQ(fake.requests().back().header("User-Agent"), "TolvarLauncher/0.1");

  const std::string size_text = "Skins must be a 64\u00d764 (or legacy 64\u00d732) PNG.";
  const std::string invalid = "That doesn't look like a valid PNG image.";
  // The width of 64 is right and the height of 48 is neither 64 nor 32. The picture is sent twice
  // because each call checks one member of the error: the measured size here, the text for the
  // user next.
  EXPECT_EQ(error("add_saved_skin_bytes", {{"profileId", kNotchId},
                                           {"bytes", byte_array(test::make_png(64, 48))},
                                           {"variant", "classic"}})["technical"],
            "got 64x48");
  EXPECT_EQ(error("add_saved_skin_bytes", {{"profileId", kNotchId},
                                           {"bytes", byte_array(test::make_png(64, 48))},
                                           {"variant", "c"}})["message"],
            size_text);
  EXPECT_EQ(error("add_saved_skin", {{"profileId", kNotchId},
                                     {"filePath", (home / "photo.jpg").string()},
                                     {"variant", "classic"}})["message"],
            invalid);
  // The 404 is not reported as a network fault: the user gets the same text as for any file that
  // is not a PNG.
  EXPECT_EQ(error("add_skin_from_url", {{"profileId", kNotchId},
                                        {"url", fake.url("/skins/missing.png")},
                                        {"variant", "classic"}})["message"],
            invalid);
  // The system's own error text and the full path go into the technical part, while the message
  // stays general.
  const Json missing_file =
      error("add_saved_skin",
            {{"profileId", kNotchId}, {"filePath", (home / "nope.png").string()}, {"variant", "classic"}});
  EXPECT_EQ(missing_file["message"], "Couldn't read that image file.");
  EXPECT_EQ(missing_file["technical"],
            "No such file or directory (os error 2) (" + (home / "nope.png").string() + ")");
  // A good PNG followed by 1 MiB of zero bytes, so the total is over 1,048,576 bytes while the
  // start is still that of an accepted picture. The refusal must therefore come from the size.
  const std::string huge = png64 + std::string(1024 * 1024, '\0');
  test::write_text(home / "huge.png", huge);
  fake.serve("/skins/huge.png", huge, "image/png");
  // The same file goes through bytes, path and download, since a limit kept in one way in would
  // leave the other two open to it.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"add_saved_skin_bytes", {{"profileId", kNotchId}, {"bytes", byte_array(huge)}, {"variant", "c"}}},
           {"add_saved_skin",
            {{"profileId", kNotchId}, {"filePath", (home / "huge.png").string()}, {"variant", "c"}}},
           {"add_skin_from_url",
            {{"profileId", kNotchId}, {"url", fake.url("/skins/huge.png")}, {"variant", "c"}}}}) {
    EXPECT_EQ(error(cmd, args)["message"], "That file is too large for a skin.") << cmd;
  }
  // Two schemes that are not fetched and a text that is no address all give the same message, so a
  // local file cannot be read through this command.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/skin.png", "not a url"}) {
    const Json e =
        error("add_skin_from_url", {{"profileId", kNotchId}, {"url", url}, {"variant", "classic"}});
    EXPECT_EQ(e["message"], "A network error occurred.") << url;
  }

  Json listed = library(kNotchId);
  // Four entries, one for each add that succeeded: none of the refused inputs above left a record
  // behind.
  ASSERT_EQ(listed["skins"].size(), 4u);
  // In the order of the adds. The second and fourth are the same picture, and both are listed, so
  // equal pictures are not merged into one entry.
  const std::string files[] = {png64, png32, remote, png32};
  const Json records[] = {a, b, c, d};
  for (std::size_t i = 0; i < 4; ++i) {
    Json view = listed["skins"][i];
    EXPECT_EQ(view["data_url"], "data:image/png;base64," + base64_encode(files[i])) << i;
    // The listing is the stored record plus the picture; once data_url is taken out, the rest must
    // equal what the add answered.
    view.erase("data_url");
    EXPECT_EQ(view, records[i]) << i;
  }
  const std::string id_a = a["id"], id_b = b["id"], id_c = c["id"], id_d = d["id"];

  EXPECT_EQ(value("rename_saved_skin", {{"profileId", kNotchId}, {"skinId", id_b}, {"name", "Legacy"}}),
            nullptr);
  EXPECT_EQ(value("set_skin_favorite", {{"profileId", kNotchId}, {"skinId", id_b}, {"favorite", true}}),
            nullptr);
  // A name of nothing but spaces is stored as no name, which the listing further down shows as
  // null.
  EXPECT_EQ(value("rename_saved_skin", {{"profileId", kNotchId}, {"skinId", id_a}, {"name", "  "}}), nullptr);
  // Taken after the last successful edit, so that any write caused by the unknown ids below shows
  // up as a difference in the text.
  const std::string manifest = test::read_text(profile_dir(kNotchId) / "manifest.json");
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"rename_saved_skin", {{"profileId", kNotchId}, {"skinId", "nope"}, {"name", "x"}}},
           {"set_skin_favorite", {{"profileId", kNotchId}, {"skinId", "nope"}, {"favorite", true}}},
           {"export_saved_skin",
            {{"profileId", kNotchId}, {"skinId", "nope"}, {"destPath", (home / "x.png").string()}}}}) {
    const Json e = error(cmd, args);
    EXPECT_EQ(e, (Json{{"message", "This skin could not be found."},
                       {"retryable", false},
                       {"technical", "404: This skin"}}))
        << cmd;
  }
  EXPECT_EQ(test::read_text(profile_dir(kNotchId) / "manifest.json"), manifest)
      << "unknown ids write nothing";

  // The target already exists, so the check that follows shows that an export replaces an older
  // file.
  test::write_text(home / "out.png", "old");
  EXPECT_EQ(value("export_saved_skin",
                  {{"profileId", kNotchId}, {"skinId", id_c}, {"destPath", (home / "out.png").string()}}),
            nullptr);
  EXPECT_EQ(test::read_text(home / "out.png"), remote);
  // The folders on the way to the target do not exist and are not made for the export, so it
  // fails.
  EXPECT_EQ(error("export_saved_skin", {{"profileId", kNotchId},
                                        {"skinId", id_c},
                                        {"destPath", (home / "no/dir/out.png").string()}})["message"],
            "Couldn't save that file.");

  EXPECT_EQ(value("delete_saved_skin", {{"profileId", kNotchId}, {"skinId", id_d}}), nullptr);
  // Deleting an id that was never there succeeds, unlike renaming, marking or exporting one, which
  // answer with an error.
  EXPECT_EQ(value("delete_saved_skin", {{"profileId", kNotchId}, {"skinId", "never-there"}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(profile_dir(kNotchId) / (id_d + ".png")));
  std::filesystem::remove(profile_dir(kNotchId) /
                          (id_c + ".png"));  // removed by hand: left out, still stored
  listed = library(kNotchId);
  // Of the four entries one was deleted and one has lost its picture, which leaves the first two
  // in their old order.
  ASSERT_EQ(listed["skins"].size(), 2u);
  EXPECT_EQ(listed["skins"][0]["id"], id_a);
  EXPECT_EQ(listed["skins"][0]["name"], nullptr);
  EXPECT_EQ(listed["skins"][1]["name"], "Legacy");
  EXPECT_EQ(listed["skins"][1]["favorite"], true);
  EXPECT_NE(test::read_text(profile_dir(kNotchId) / "manifest.json").find(id_c), std::string::npos);
}

// Guards the manifest against two ways of losing records: saving over a file that could not be
// read, and several adds that each write back a list read before the others had saved.
TEST_F(SkinsThroughDevhost, UnreadableManifestAndParallelAddsKeepEveryRecord) {
  // Well-formed JSON whose one record is not accepted. The library then reads as empty, and the
  // next add must not simply write over the old text.
  const std::string broken =
      R"({"skins": [{"id": "old", "variant": "classic", "added_at": "1"}], "active_id": null})";
  test::write_text(profile_dir(kSteveId) / "manifest.json", broken);
  EXPECT_EQ(library(kSteveId)["skins"], Json::array());
  add_bytes(kSteveId, test::make_png(64, 64));
  // Exactly one copy is expected after one listing and one add, and it must hold the old text
  // unchanged.
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile_dir(kSteveId))) {
    if (entry.path().filename().string().rfind("manifest.json.invalid-", 0) == 0) {
      ++kept;
      EXPECT_EQ(test::read_text(entry.path()), broken);
    }
  }
  EXPECT_EQ(kept, 1u);

  std::vector<std::thread> adders;
  // Sized before the threads start, so each writes its own element and the vector never moves its
  // storage meanwhile.
  std::vector<Json> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    adders.emplace_back([&, i] {
      // Calls the host directly because value() would have four threads appending to `answers`
      // together. The replies are checked once all the threads have been joined.
      results[i] = host->invoke("add_saved_skin_bytes", {{"profileId", kSteveId},
                                                         {"bytes", byte_array(test::make_png(64, 64, i))},
                                                         {"variant", "classic"}});
    });
  }
  for (auto& t : adders) t.join();
  for (const auto& r : results) EXPECT_EQ(r["ok"], true) << r.dump();
  // The one add before the threads and the four from them. A record lost to an overlapping save
  // would make the count smaller.
  EXPECT_EQ(library(kSteveId)["skins"].size(), 5u);
}

// The active skin in the library may change only after the service has accepted the request. The
// test therefore pairs each answer of the service with a look at active_id, then repeats the
// commands with the offline account, where there is no service to ask.
TEST_F(SkinsThroughDevhost, SelectingAndClearingTheAccountSkin) {
  const std::string png = test::make_png(64, 64);
  // Two entries with the same picture but different ids, so active_id alone tells which is
  // selected. The second asks for "SLIM" and is stored as classic.
  const std::string slim_id = add_bytes(kNotchId, png, "slim", "Some name")["id"];
  const std::string other_id = add_bytes(kNotchId, png, "SLIM")["id"];

  fake.on("POST", "/minecraft/profile/skins", reply(200, "{}"));
  EXPECT_EQ(value("select_saved_skin", {{"profileId", kNotchId}, {"skinId", slim_id}}), nullptr);
  auto upload = fake.requests().back();
  EXPECT_EQ(upload.path, "/minecraft/profile/skins");
  EXPECT_EQ(upload.header("Authorization"), std::string("Bearer ") + kGameToken);
  EXPECT_EQ(upload.header("User-Agent"), "TolvarLauncher/0.1");
  // The upload is a form of exactly two parts, the variant as a plain field without a file name
  // and the picture as a file. The user's name for the skin is not among them.
  ASSERT_EQ(upload.parts.size(), 2u);
  EXPECT_EQ(upload.parts[0].name, "variant");
  EXPECT_EQ(upload.parts[0].data, "slim");
  EXPECT_EQ(upload.parts[0].filename, "");
  EXPECT_EQ(upload.parts[1].name, "file");
  EXPECT_EQ(upload.parts[1].filename, "skin.png");
  EXPECT_EQ(upload.parts[1].content_type, "image/png");
  EXPECT_EQ(upload.parts[1].data, png);
  EXPECT_EQ(library(kNotchId)["active_id"], slim_id);

  struct Failure {
    int status;
    std::string message;
    bool retryable;
  };
  // Only the 429 is marked as worth trying again. Each attempt selects the other entry while the
  // first is active, so a change made before the service answered would be seen in active_id.
  for (const auto& f : {Failure{401, "Your session has expired. Sign in again to continue.", false},
                        Failure{429, "Mojang is rate-limiting requests. Wait a minute and try again.", true},
                        Failure{500, "Couldn't update your skin.", false}}) {
    fake.on("POST", "/minecraft/profile/skins", reply(f.status, "nope"));
    const Json e = error("select_saved_skin", {{"profileId", kNotchId}, {"skinId", other_id}});
    EXPECT_EQ(e["message"], f.message) << f.status;
    EXPECT_EQ(e["retryable"], f.retryable) << f.status;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // technical text begins with the status and a space, such as "401 ".
    EXPECT_EQ(e["technical"].get<std::string>().rfind(std::to_string(f.status) + " ", 0), 0u) << e.dump();
    EXPECT_EQ(library(kNotchId)["active_id"], slim_id) << "kept on failure";
  }
  // Success is judged by the status: this reply has an empty body and the selection still goes
  // through.
  fake.on("POST", "/minecraft/profile/skins", reply(200));
  EXPECT_EQ(value("select_saved_skin", {{"profileId", kNotchId}, {"skinId", other_id}}), nullptr);
  EXPECT_EQ(fake.requests().back().parts[0].data, "classic") << "only exactly \"slim\" is slim";
  EXPECT_EQ(error("select_saved_skin", {{"profileId", kNotchId}, {"skinId", "nope"}})["message"],
            "This skin could not be found.");

  // Clearing follows the same rule as selecting: a 500 leaves the active entry as it was, and only
  // the 200 sets it to null.
  fake.on("DELETE", "/minecraft/profile/skins/active", reply(500, "down"));
  EXPECT_EQ(error("clear_active_skin", {{"profileId", kNotchId}})["message"], "Couldn't reset your skin.");
  EXPECT_EQ(library(kNotchId)["active_id"], other_id);
  fake.on("DELETE", "/minecraft/profile/skins/active", reply(200));
  EXPECT_EQ(value("clear_active_skin", {{"profileId", kNotchId}}), nullptr);
  EXPECT_EQ(fake.requests().back().header("Authorization"), std::string("Bearer ") + kGameToken);
  EXPECT_EQ(library(kNotchId)["active_id"], nullptr);

  // Offline: no request, the PNG is not read, only the library's record changes.
  use_offline_account();
  std::filesystem::remove(profile_dir(kNotchId) / (slim_id + ".png"));
  // Counted after the switch of account, so only the selecting and clearing that follow are
  // measured.
  const std::size_t before = fake.total_requests();
  EXPECT_EQ(value("select_saved_skin", {{"profileId", kNotchId}, {"skinId", slim_id}}), nullptr);
  // The library is that of the Microsoft profile, yet nothing was uploaded: the active account
  // decides that, not the profileId. The entry stays selected although its picture is gone.
  EXPECT_EQ(library(kNotchId)["active_id"], slim_id);
  EXPECT_EQ(value("clear_active_skin", {{"profileId", kSteveId}}), nullptr);
  // This profile had no library until now; clearing writes an empty one, and its exact layout is
  // checked, without a final line feed.
  EXPECT_EQ(test::read_text(profile_dir(kSteveId) / "manifest.json"),
            "{\n  \"skins\": [],\n  \"active_id\": null\n}");
  EXPECT_EQ(fake.total_requests(), before);
}

// Both lists are read from the same profile address, so each reply is tried with both commands.
// The cape changes follow, and last the refusals without a Microsoft session.
TEST_F(SkinsThroughDevhost, AccountSkinsAndCapesFromTheProfileReply) {
  // When `fails` is set, both Json members hold the expected message as a JSON string, so one
  // comparison serves values and errors alike.
  struct Case {
    int status;
    std::string body;
    Json skins;  // the answer, or the error message when `fails`
    Json capes;
    bool fails = false;
    bool retryable = false;
  };
  // The second reply sets the matching rules: only "ACTIVE" in capitals is active; "SLIM" counts
  // as slim here, but "slim " with a space does not; a blank or absent alias becomes "Cape", while
  // " Migrator " keeps its spaces. A skin without a url or a repeated key spoils the whole reply,
  // so capes fail along with skins.
  const Case cases[] = {
      {200, R"({"id": "x", "capes": []})", Json::array(), Json::array()},
      {200,
       R"({"skins": [{"id": "s1", "state": "ACTIVE", "url": "u1", "variant": "SLIM"},
                     {"id": "s2", "state": "active", "url": "u2", "variant": "slim "},
                     {"id": "s3", "state": "ACTIVE", "url": "u3"}],
           "capes": [{"id": "c1", "state": "ACTIVE", "url": "cu1", "alias": "  "},
                     {"id": "c2", "state": "active", "url": "cu2", "alias": " Migrator "},
                     {"id": "c3", "state": "ACTIVE", "url": "cu3"}]})",
       Json::parse(R"([{"id":"s1","url":"u1","variant":"slim","active":true},
                       {"id":"s2","url":"u2","variant":"classic","active":false},
                       {"id":"s3","url":"u3","variant":"classic","active":true}])"),
       Json::parse(R"([{"id":"c1","alias":"Cape","url":"cu1","active":true},
                       {"id":"c2","alias":" Migrator ","url":"cu2","active":false},
                       {"id":"c3","alias":"Cape","url":"cu3","active":true}])")},
      {200, R"({"skins": [{"id": "s1", "state": "ACTIVE"}]})", "A network error occurred.",
       "A network error occurred.", true, true},
      {200, R"({"capes": [], "capes": []})", "A network error occurred.", "A network error occurred.", true,
       true},
      {200, "", "A network error occurred.", "A network error occurred.", true, true},
      {401, "", "Your session has expired. Sign in again to continue.",
       "Your session has expired. Sign in again to continue.", true, false},
      {429, "", "Mojang is rate-limiting requests. Wait a minute and try again.",
       "Mojang is rate-limiting requests. Wait a minute and try again.", true, true},
      {503, "", "Couldn't load your account's skins.", "Couldn't load your capes.", true, false},
  };
  // The handler for the path is set anew on each pass, so every case meets its own reply.
  for (const auto& c : cases) {
    fake.on("GET", "/minecraft/profile", reply(c.status, c.body));
    if (c.fails) {
      const Json skins_error = error("list_account_skins");
      const Json capes_error = error("list_owned_capes");
      EXPECT_EQ(skins_error["message"], c.skins) << c.status << c.body;
      EXPECT_EQ(capes_error["message"], c.capes) << c.status << c.body;
      EXPECT_EQ(capes_error["retryable"], c.retryable) << c.status << c.body;
    } else {
      EXPECT_EQ(value("list_account_skins"), c.skins) << c.body;
      EXPECT_EQ(value("list_owned_capes"), c.capes) << c.body;
    }
    EXPECT_EQ(fake.requests().back().header("Authorization"), std::string("Bearer ") + kGameToken);
  }

  fake.on("PUT", "/minecraft/profile/capes/active", reply(204));
  // The id goes into the JSON body as given, space included, and a 204 without a body counts as
  // success.
  EXPECT_EQ(value("set_active_cape", {{"capeId", "c 1"}}), nullptr);
  EXPECT_EQ(fake.requests().back().body, R"({"capeId":"c 1"})");
  EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");
  fake.on("PUT", "/minecraft/profile/capes/active", reply(404, "missing"));
  const Json e = error("set_active_cape", {{"capeId", ""}});
  EXPECT_EQ(e["message"], "Couldn't equip that cape.");
  // The technical text is put together from the status, its standard phrase, the action tried and
  // the body of the reply.
  EXPECT_EQ(e["technical"], "404 Not Found from equip that cape: missing");
  fake.on("DELETE", "/minecraft/profile/capes/active", reply(200));
  EXPECT_EQ(value("clear_active_cape"), nullptr);
  EXPECT_EQ(fake.requests().back().method, "DELETE");

  // From here on nothing may reach the server: the commands must be refused on the state of the
  // session alone.
  const std::size_t before = fake.total_requests();
  use_offline_account();
  for (const char* cmd : {"list_account_skins", "list_owned_capes", "clear_active_cape"}) {
    EXPECT_EQ(error(cmd), (Json{{"message", "Sign in with a Microsoft account to manage your skin."},
                                {"retryable", false},
                                {"technical", "no minecraft access token on session"}}))
        << cmd;
  }
  value("logout");
  // With nobody signed in the message differs from the one above, where a session exists but has
  // no game token.
  EXPECT_EQ(error("set_active_cape", {{"capeId", "c1"}})["message"],
            "Sign in with a Microsoft account to use this.");
  EXPECT_EQ(fake.total_requests(), before);
}

// First reads the skin of a public profile from many shapes of reply, then imports by user name,
// which builds on it: name to id, id to profile, profile to texture address, and the picture into
// the library.
TEST_F(SkinsThroughDevhost, PublicProfileSkinAndImportByUsername) {
  const std::string texture = test::make_png(64, 64, 9);
  fake.serve("/texture/ab12", texture, "image/png");
  const Json slim_payload = {
      {"textures", {{"SKIN", {{"url", fake.url("/texture/ab12")}, {"metadata", {{"model", "slim"}}}}}}}};
  // Each case has its own path and its handler stays in place after the loop. The imports below
  // rely on this: they lead to p1, which has no skin, and p2, which has one.
  auto profile_path = [](const std::string& id) { return "/session/minecraft/profile/" + id; };
  struct Case {
    std::string id;
    int status;
    std::string body;
    Json answer;  // the value, or the error's message
    bool fails = false;
  };
  // Puts the value in as it stands, without encoding it, for replies whose text is deliberately
  // not what profile_reply() would make.
  auto textures_value = [](const std::string& value) {
    return Json{{"properties", {{{"name", "textures"}, {"value", value}}}}}.dump();
  };
  // Sixteen bytes encode to 24 characters, the last two being "=="; cutting them leaves 22. The
  // data itself is untouched, so the refusal in p6 comes from the absent padding.
  std::string unpadded = base64_encode(R"({"textures": {}})");  // 16 bytes: two pad characters
  ASSERT_EQ(unpadded.substr(unpadded.size() - 2), "==");
  unpadded.resize(unpadded.size() - 2);
  // In p2 the first textures property wins and the broken second one does no harm. In p3 the name
  // has a capital, so it does not match and its bad value is never an error. In p4 the model
  // "Slim" is not "slim" and gives classic. Text that cannot be decoded (p6) and decoded data
  // without textures (p7) have different messages.
  const Case cases[] = {
      {"p1", 200, R"({"id": "p1"})", {{"url", nullptr}, {"variant", "classic"}}},
      {"p2",
       200,
       R"({"properties": [{"name": "textures", "value": ")" + base64_encode(slim_payload.dump()) +
           R"("}, {"name": "textures", "value": "%%%"}]})",
       {{"url", fake.url("/texture/ab12")}, {"variant", "slim"}}},
      {"p3",
       200,
       R"({"properties": [{"name": "Textures", "value": "%%%"}]})",
       {{"url", nullptr}, {"variant", "classic"}}},
      {"p4",
       200,
       profile_reply({{"textures", {{"SKIN", {{"url", "u"}, {"metadata", {{"model", "Slim"}}}}}}}}),
       {{"url", "u"}, {"variant", "classic"}}},
      {"p5",
       200,
       profile_reply({{"textures", {{"CAPE", {{"url", "c"}}}}}}),
       {{"url", nullptr}, {"variant", "classic"}}},
      {"p6", 200, textures_value(unpadded), "Couldn't read this profile's skin data.", true},
      {"p11", 200, textures_value(""), "Received unexpected data.", true},
      {"p7", 200, profile_reply({{"timestamp", 1}}), "Received unexpected data.", true},
      {"p8", 204, "", "A network error occurred.", true},
      // The answer arrived: a textures property that is not text is unreadable data, not a network fault.
      {"p9", 200, R"({"properties": [{"name": "textures"}]})", "Couldn't read this profile's skin data.",
       true},
      {"p12", 200, R"({"properties": [{"name": "textures", "value": ["x"]}]})",
       "Couldn't read this profile's skin data.", true},
      // Other properties of any shape are skipped.
      {"p13",
       200,
       R"({"properties": [{"name": "extra", "value": ["x"]}, 7, {"name": 3}, {"name": "textures", "value": ")" +
           base64_encode(slim_payload.dump()) + R"("}]})",
       {{"url", fake.url("/texture/ab12")}, {"variant", "slim"}}},
      {"p10", 404, "", "Couldn't load this profile's skin.", true},
  };
  for (const auto& c : cases) {
    fake.on("GET", profile_path(c.id), reply(c.status, c.body));
    if (c.fails) {
      const Json e = error("get_skin", {{"profileId", c.id}});
      EXPECT_EQ(e["message"], c.answer) << c.id;
      // Asking again would bring the same unreadable data, so these errors must not be offered for
      // another try.
      if (c.id == "p9" || c.id == "p12") EXPECT_FALSE(e["retryable"]) << c.id;
      if (c.status == 404) {
        EXPECT_EQ(e["technical"], "404 Not Found from " + fake.url(profile_path(c.id)));
      }
    } else {
      EXPECT_EQ(value("get_skin", {{"profileId", c.id}}), c.answer) << c.id;
    }
  }

  // The lookup spells the name "JEB_", but the entry is named as the user typed it. The id p2
  // leads to the slim skin set up in the loop above.
  fake.on("GET", "/users/profiles/minecraft/jeb_", reply(200, R"({"id": "p2", "name": "JEB_"})"));
  const Json imported = value("import_skin_by_username", {{"profileId", kSteveId}, {"username", "jeb_"}});
  EXPECT_EQ(imported["name"], "jeb_");
  EXPECT_EQ(imported["variant"], "slim");
  // The file in the library is the downloaded picture, byte for byte.
  EXPECT_EQ(test::read_text(profile_dir(kSteveId) / (imported["id"].get<std::string>() + ".png")), texture);

  // Four ways for an import to fail: a player without a skin, a name the service does not know, a
  // success without a body, and a fault of the service. Only the 404 may be told to the user as a
  // player who does not exist.
  fake.on("GET", "/users/profiles/minecraft/steve", reply(200, R"({"id": "p1"})"));
  fake.on("GET", "/users/profiles/minecraft/ghost", reply(404));
  fake.on("GET", "/users/profiles/minecraft/empty", reply(204));
  fake.on("GET", "/users/profiles/minecraft/busy", reply(500));
  const Json no_skin = error("import_skin_by_username", {{"profileId", kSteveId}, {"username", "steve"}});
  EXPECT_EQ(no_skin["message"], "\"steve\" doesn't have a custom skin.");
  EXPECT_EQ(no_skin["technical"], "no SKIN texture on profile");
  const Json ghost = error("import_skin_by_username", {{"profileId", kSteveId}, {"username", "ghost"}});
  EXPECT_EQ(ghost["message"], "No player named \"ghost\" exists.");
  EXPECT_EQ(ghost["technical"], "404 from " + fake.url("/users/profiles/minecraft/ghost"));
  const Json empty = error("import_skin_by_username", {{"profileId", kSteveId}, {"username", "empty"}});
  EXPECT_EQ(empty["message"], "A network error occurred.");
  EXPECT_EQ(empty["retryable"], true);
  const Json busy = error("import_skin_by_username", {{"profileId", kSteveId}, {"username", "busy"}});
  EXPECT_EQ(busy["message"], "Couldn't look up that username.");
  EXPECT_EQ(busy["technical"],
            "500 Internal Server Error from " + fake.url("/users/profiles/minecraft/busy"));
  // The one entry is the import that worked.
  EXPECT_EQ(library(kSteveId)["skins"].size(), 1u) << "failed imports store nothing";
}

// Follows one entry from its first upload through the stored reference, a forced renewal that
// fails and one that succeeds. A second entry then covers the name that is left out of the form.
TEST_F(SkinsThroughDevhost, MineSkinUploadForOfflineProfiles) {
  const std::string png = test::make_png(64, 64);
  // The name has 25 characters and is sent cut to its first 20, "Twenty-five characte". The name
  // of the next entry is 20 spaces and then "tail", so the same cut leaves only blanks.
  const std::string named = add_bytes(kSteveId, png, "slim", "Twenty-five characters!!!")["id"];
  const std::string blank = add_bytes(kSteveId, png, "Slim", std::string(20, ' ') + "tail")["id"];
  const Json args{{"profileId", kSteveId}, {"skinId", named}};
  // The Microsoft account is still active here, and that alone causes the refusal: the same
  // arguments succeed after the switch.
  EXPECT_EQ(error("sync_skin_to_mineskin", args)["message"],
            "Uploading to MineSkin is only for offline accounts.");
  use_offline_account();

  // Builds the reply of the upload service. The texture address is made from the uuid, so each
  // generated skin can be recognised by either.
  auto generated = [&](const std::string& uuid, const std::string& variant) {
    return Json{
        {"skin",
         {{"uuid", uuid}, {"variant", variant}, {"texture", {{"url", {{"skin", "http://t/" + uuid}}}}}}}}
        .dump();
  };
  fake.on("POST", "/v2/generate", reply(200, generated("first", "")));
  const Json first = value("sync_skin_to_mineskin", args);
  EXPECT_EQ(first["uuid"], "first");
  EXPECT_EQ(first["url"], "http://t/first");
  EXPECT_EQ(first["variant"], "slim");
  EXPECT_EQ(first.size(), 4u);
  const auto upload = fake.requests().back();
  EXPECT_EQ(upload.header("Authorization"), std::string("Bearer ") + kMineSkinKey);
  EXPECT_EQ(upload.header("User-Agent"), "TolvarLauncher/0.1");
  ASSERT_EQ(upload.parts.size(), 4u);
  // Listed in the order the parts are sent; the loop compares by position, so a reordered form
  // fails too.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"variant", "slim"}, {"visibility", "unlisted"}, {"file", png}, {"name", "Twenty-five characte"}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(upload.parts[i].name, fields[i].first);
    EXPECT_EQ(upload.parts[i].data, fields[i].second) << fields[i].first;
  }
  EXPECT_EQ(upload.parts[2].filename, "skin.png");
  EXPECT_EQ(upload.parts[2].content_type, "image/png");
  // The entry is the first in the list because it was added first. What the command answered and
  // what the library keeps must be the same object.
  const Json stored = library(kSteveId)["skins"][0]["mineskin"];
  EXPECT_EQ(stored, first);

  // The stored reference is answered without a request, even once the PNG is gone.
  std::filesystem::copy_file(profile_dir(kSteveId) / (named + ".png"), home / "kept.png");
  std::filesystem::remove(profile_dir(kSteveId) / (named + ".png"));
  const std::size_t before = fake.total_requests();
  EXPECT_EQ(value("sync_skin_to_mineskin", args), first);
  // A null for "force" counts as not forced, the same as leaving it out.
  EXPECT_EQ(value("sync_skin_to_mineskin", {{"profileId", kSteveId}, {"skinId", named}, {"force", nullptr}}),
            first);
  EXPECT_EQ(fake.total_requests(), before);
  // The forced uploads that follow need the picture again.
  std::filesystem::copy_file(home / "kept.png", profile_dir(kSteveId) / (named + ".png"));

  Json forced_args = args;
  forced_args["force"] = true;
  struct Failure {
    int status;
    std::string body;
    std::string message;
    bool retryable;
  };
  // Unlike at the Minecraft service, a 500 is marked as worth another try here. For the 400 the
  // service's own message is taken from the errors list and shown to the user.
  for (const auto& f :
       {Failure{429, "", "MineSkin is rate-limiting uploads. Wait a minute and try again.", true},
        Failure{400, R"({"errors": [{"message": "Bad image"}]})",
                "MineSkin couldn't use that skin: Bad image", false},
        Failure{403, "", "MineSkin rejected the launcher's API key.", false},
        Failure{500, "", "Couldn't upload that skin to MineSkin.", true}}) {
    fake.on("POST", "/v2/generate", reply(f.status, f.body));
    const Json e = error("sync_skin_to_mineskin", forced_args);
    EXPECT_EQ(e["message"], f.message) << f.status;
    EXPECT_EQ(e["retryable"], f.retryable) << f.status;
    // A forced upload may replace the reference only once it has succeeded, so the old one has to
    // survive each failure.
    EXPECT_EQ(library(kSteveId)["skins"][0]["mineskin"], first) << "kept on failure";
  }
  fake.on("POST", "/v2/generate", reply(200, generated("second", "classic")));
  const Json second = value("sync_skin_to_mineskin", forced_args);
  EXPECT_EQ(second["variant"], "classic");
  // The forced success replaces the stored reference as a whole, including the variant, now
  // "classic" although the entry itself is slim.
  EXPECT_EQ(library(kSteveId)["skins"][0]["mineskin"], second);

  // "SLIM" in the reply of this service is recorded as classic, unlike in the account's profile,
  // where capitals are accepted.
  fake.on("POST", "/v2/generate", reply(200, generated("third", "SLIM")));
  EXPECT_EQ(value("sync_skin_to_mineskin", {{"profileId", kSteveId}, {"skinId", blank}})["variant"],
            "classic");
  const auto blank_upload = fake.requests().back();
  ASSERT_EQ(blank_upload.parts.size(), 3u) << "a name blank in its first 20 characters is not sent";
  EXPECT_EQ(blank_upload.parts[0].data, "classic");
  EXPECT_EQ(error("sync_skin_to_mineskin", {{"profileId", kSteveId}, {"skinId", "nope"}})["message"],
            "This skin could not be found.");
}

// Stands outside the fixture, whose SetUp() always hands over a key. There is no fake server
// either, since the command has to be refused before any upload.
TEST(SkinsWithoutMineSkinKey, UploadIsNotSetUp) {
  test::TempDir home;
  test::write_text(
      home / ".local/share/com.tolvarlauncher.app/auth.json",
      json::dump_pretty(Json{
          {"accounts", {{{"session_type", "offline"}, {"profile", {{"id", kSteveId}, {"name", "Steve"}}}}}},
          {"active_profile_id", kSteveId}}));
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const std::string id = host.value(
      "add_saved_skin_bytes",
      {{"profileId", kSteveId}, {"bytes", byte_array(test::make_png(64, 64))}, {"variant", "classic"}})["id"];
  // The offline account is active and the skin exists, so the absent key is the only reason left
  // for the refusal.
  EXPECT_EQ(host.error("sync_skin_to_mineskin", {{"profileId", kSteveId}, {"skinId", id}}),
            (Json{{"message", "Uploading to MineSkin isn't set up in this build of the launcher."},
                  {"retryable", false},
                  {"technical", "mineskin api key not configured"}}));
}

}  // namespace
}  // namespace tolvar
