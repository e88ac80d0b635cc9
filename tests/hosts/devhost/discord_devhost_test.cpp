// The Discord presence through the real tolvar-devhost and a fake Discord client in its runtime folder: the
// idle presence and the worker's subscriptions, page changes, join requests and joins, the start-up link, and
// the presence of a really launched stand-in game following its output.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "services/discord_rpc/game_presence.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_discord.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A devhost whose runtime folder holds the fake client, with the presence switched on through its command.
struct DiscordDevhost {
  // The order of these members matters: the fake client needs the folder, and the devhost,
  // declared last, is destroyed first, while the fake and the folder still exist.
  test::TempDir home;
  test::FakeDiscord discord{home / "run"};
  std::unique_ptr<test::DevhostProcess> host;

  // Links are passed on as extra command line arguments. If the devhost does not come up, the
  // constructor returns early, so a test must check ready() before it relies on the presence.
  explicit DiscordDevhost(const Json& endpoints = Json::object(), std::vector<std::string> links = {}) {
    host = std::make_unique<test::DevhostProcess>(
        home.path(), endpoints,
        test::DevhostOptions{.executable = {},
                             .extra_args = std::move(links),
                             .extra_env = {"XDG_RUNTIME_DIR=" + (home / "run").string(),
                                           "TMPDIR=" + (home / "none").string()}});
    if (!host->ready()) return;
    // Recording starts before the presence is switched on, so events that follow from enabling it
    // are not missed.
    host->record_events();
    host->value("set_discord_rpc_enabled", {{"enabled", true}});
  }

  // Gives a null value while nothing has been set, so callers that wait have to check for an
  // object first.
  Json last_activity() const {
    const auto sets = discord.commands("SET_ACTIVITY");
    return sets.empty() ? Json() : sets.back().message["args"]["activity"];
  }
  // Waits until the last activity shows `details`.
  bool wait_details(const std::string& details, std::chrono::seconds limit = 20s) const {
    // Polls every 20 ms and compares the whole text. The activity itself may be something other
    // than an object, which counts as no match yet.
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      const Json a = last_activity();
      if (a.is_object() && a.value("details", "") == details) return true;
    }
    return false;
  }
  // The payloads of the events named `name` received so far.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    const std::string text = host->event_stream_text();
    // Matches an event line followed by its data line. The final newline is required, so a block
    // that has arrived only in part is left for a later call.
    static const std::regex block("event: (\\S+)\ndata: (.*)\n");
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it)
      if ((*it)[1] == name) out.push_back(Json::parse((*it)[2].str()));
    return out;
  }
  // `count` is the total since recording began, not the number of new events, so waiting for a
  // second event means passing 2. The wait ends after about 20 seconds.
  bool wait_event(const std::string& name, std::size_t count = 1) const {
    for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(20ms))
      if (events(name).size() >= count) return true;
    return false;
  }
};

TEST(DiscordThroughDevhost, IdlePresencePagesJoinRequestsAndJoins) {
  const std::string link = "tolvar://join?server=play.example.net:25565&mc=1.20.1&loader=fabric";
  DiscordDevhost d(Json::object(), {link});
  ASSERT_TRUE(d.host->ready());

  // The start-up link waits for the pages once.
  EXPECT_EQ(d.host->value("take_pending_join"), (Json{{"server", "play.example.net:25565"},
                                                      {"minecraft_version", "1.20.1"},
                                                      {"loader", "fabric"},
                                                      {"via_link", true}}));
  // The first call took the link away, so asking again gives null.
  EXPECT_EQ(d.host->value("take_pending_join"), nullptr);

  ASSERT_TRUE(d.wait_details("In the launcher"));
  EXPECT_EQ(d.last_activity()["state"], "Getting ready to play");
  EXPECT_EQ(d.last_activity()["buttons"].size(), 1u);
  ASSERT_TRUE(d.discord.wait_for("SUBSCRIBE", 2));
  const auto subscriptions = d.discord.commands("SUBSCRIBE");
  EXPECT_EQ(subscriptions[0].message["evt"], "ACTIVITY_JOIN_REQUEST");
  EXPECT_EQ(subscriptions[1].message["evt"], "ACTIVITY_JOIN");
  // Two connections: the presence's and the worker's.
  EXPECT_NE(subscriptions[0].connection, d.discord.commands("SET_ACTIVITY")[0].connection);

  // A burst of page changes becomes one activity after the debounce.
  const std::size_t before = d.discord.commands("SET_ACTIVITY").size();
  for (const char* page : {"Home", "Mods", "Settings"}) d.host->value("set_discord_page", {{"page", page}});
  ASSERT_TRUE(d.discord.wait_for("SET_ACTIVITY", before + 1));
  // That no further activity follows can only be seen by waiting. Three page changes must add one
  // activity, and it carries the last page, Settings.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(d.discord.commands("SET_ACTIVITY").size(), before + 1);
  EXPECT_EQ(d.last_activity()["state"], "Settings");

  // Join requests: accepted, then declined.
  d.discord.dispatch("ACTIVITY_JOIN_REQUEST",
                     Json{{"user", {{"id", "7"}, {"username", "Eve"}, {"avatar", "ab"}}}});
  ASSERT_TRUE(d.wait_event("discord://join_request"));
  EXPECT_EQ(d.events("discord://join_request")[0],
            (Json{{"user_id", "7"}, {"username", "Eve"}, {"avatar", "ab"}}));
  d.host->value("respond_discord_join_request", {{"accept", true}});
  ASSERT_TRUE(d.discord.wait_for("SEND_ACTIVITY_JOIN_INVITE"));
  EXPECT_EQ(d.discord.commands("SEND_ACTIVITY_JOIN_INVITE")[0].message["args"], (Json{{"user_id", "7"}}));
  // This request has an id but no name or picture, and it must still reach the pages as an event.
  d.discord.dispatch("ACTIVITY_JOIN_REQUEST", Json{{"user", {{"id", "8"}}}});
  ASSERT_TRUE(d.wait_event("discord://join_request", 2));
  d.host->value("respond_discord_join_request", {{"accept", false}});
  ASSERT_TRUE(d.discord.wait_for("CLOSE_ACTIVITY_REQUEST"));
  // The accepted request was resolved first, so the declined one is the second event, at index 1.
  ASSERT_TRUE(d.wait_event("discord://join_request_resolved", 2));
  EXPECT_EQ(d.events("discord://join_request_resolved")[1], (Json{{"accepted", false}}));

  // A friend's join becomes the pages' join event.
  d.discord.dispatch(
      "ACTIVITY_JOIN",
      Json{{"secret", discord_rpc::join_secret("play.example.net:25570", "1.21.1", "NeoForge")}});
  ASSERT_TRUE(d.wait_event("discord://join"));
  // The loader went in as `NeoForge` and comes out in lower case. `via_link` is false here and
  // true for the start-up link, which tells the two sources apart.
  EXPECT_EQ(d.events("discord://join")[0], (Json{{"server", "play.example.net:25570"},
                                                 {"minecraft_version", "1.21.1"},
                                                 {"loader", "neoforge"},
                                                 {"via_link", false}}));
}

// A version whose client is the stand-in game, with the one library it calls.
Json stand_in_version() {
  return Json::parse(R"({
    "id": "1.20.6", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-cp", "${classpath}"], "game": ["--username", "${auth_player_name}"]},
    "libraries": [{"name": "org.tolvar:greeting:1.0", "downloads": {"artifact": {
      "path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}]
  })");
}

TEST(DiscordThroughDevhost, ALaunchedGameMovesThePresence) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.add_version(stand_in_version());
  fake.publish_manifest();
  const Endpoints e = fake.endpoints();
  // Both endpoints point at the fake server, which holds the version, client and library set up
  // above.
  DiscordDevhost d(Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}});
  ASSERT_TRUE(d.host->ready());
  ASSERT_TRUE(d.wait_details("In the launcher"));

  // The player name matters later: it appears as the small text of the activity and starts the
  // advancement line that is taken as real.
  d.host->value("login_offline", {{"username", "Steve"}});
  d.host->value("ensure_default_java");
  Json instance = d.host->value(
      "create_instance",
      {{"request", {{"name", "My Pack"}, {"minecraft_version", "1.20.6"}, {"loader", "vanilla"}}}});
  instance["java_args"] = "-Dtolvar.mode=follow";
  d.host->value("update_instance", {{"instance", instance}});
  const stdfs::path game_dir = instance["game_dir"].get<std::string>();
  // say() reads the file before it writes, so it has to exist from the start.
  test::write_text(game_dir / "say.txt", "");
  // Each line reaches the game's output as the game would print it.
  auto say = [&](const std::string& line) {
    // The file is rewritten with the new line at its end, so the earlier lines keep their places.
    const std::string text = test::read_text(game_dir / "say.txt") + line + "\n";
    test::write_text(game_dir / "say.txt", text);
  };

  ASSERT_EQ(d.host->invoke("launch_instance", {{"instanceId", instance["id"]}})["ok"], true);
  // A launch has to prepare files and start a Java process, so it gets a longer limit than the
  // other waits.
  ASSERT_TRUE(d.wait_details("Starting the game", 60s));
  // Kept for later comparisons: the state returns to this text in a world and changes when an
  // advancement is made.
  const std::string pack = d.last_activity()["state"];
  EXPECT_EQ(pack, "My Pack \xC2\xB7 Minecraft 1.20.6");
  EXPECT_EQ(d.last_activity()["assets"]["small_text"], "Steve");

  say("[Render thread/INFO]: Sound engine started");
  ASSERT_TRUE(d.wait_details("In the main menu"));

  // The world is put in place before the line that announces the integrated server, so that it can
  // be found when that line is handled. The folder is called `w1` but the presence shows `world`,
  // so the title is not the folder's name.
  stdfs::create_directories(game_dir / "saves" / "w1");
  test::write_text(game_dir / "saves" / "w1" / "session.lock", "x");
  stdfs::copy_file(stdfs::path(TOLVAR_FIXTURES_DIR) / "worlds" / "real_old_1.8.dat",
                   game_dir / "saves" / "w1" / "level.dat");
  say("[Server thread/INFO]: Starting integrated minecraft server");
  ASSERT_TRUE(d.wait_details("Singleplayer: world"));
  EXPECT_EQ(d.last_activity()["state"], pack);

  say("[Render thread/INFO]: [CHAT] Steve has made the advancement [Stone Age]");
  // The advancement replaces the state and leaves the details alone, so wait_details cannot be
  // used. This loop waits up to about 10 seconds for the state to change.
  for (int i = 0; i < 500 && d.last_activity()["state"] == pack; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(d.last_activity()["state"], "\xF0\x9F\x8F\x86 Just got: Stone Age");

  // Chat faking the game's own lines changes nothing.
  const std::size_t sent = d.discord.commands("SET_ACTIVITY").size();
  // The real advancement was a chat line too, but there the player's name came directly after the
  // chat mark. In these lines a speaker comes first, so the rest is what someone said.
  say("[Render thread/INFO]: [CHAT] <Eve> Connecting to evil.host, 25565");
  say("[Render thread/INFO]: [CHAT] <Eve> Steve has made the advancement [Fake]");
  say("[Render thread/INFO]: [CHAT] Eve: Stopping singleplayer server as player logged out");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(d.discord.commands("SET_ACTIVITY").size(), sent);

  say("[Render thread/INFO]: Connecting to 192.168.1.5, 25565");
  // For a local network address the activity names no server and carries neither party nor
  // secrets, so there is nothing in it by which a friend could join.
  ASSERT_TRUE(d.wait_details("Playing on a private server"));
  EXPECT_FALSE(d.last_activity().contains("party"));
  EXPECT_FALSE(d.last_activity().contains("secrets"));

  say("exit");
  ASSERT_TRUE(d.wait_details("In the launcher", 30s));
  EXPECT_EQ(d.last_activity()["state"], "Getting ready to play");
}

}  // namespace
}  // namespace tolvar
