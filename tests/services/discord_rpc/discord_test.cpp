/*
 * Runs the Discord presence code against a fake client that listens on a socket in a temporary
 * runtime folder. The tests climb from single frames and activity JSON, through the worker that
 * subscribes and answers join requests, to the presence object that turns page changes and game
 * log lines into activities; tables at the end cover the address, join link and naming helpers.
 * The usual pattern is to trigger something, wait until the fake has recorded the Nth command of a
 * kind, then read the latest one. Those counts are cumulative, so the number given to wait_for
 * grows as a test goes on.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "services/discord_rpc/discord_worker.hpp"
#include "services/discord_rpc/game_presence.hpp"
#include "services/discord_rpc/naming.hpp"
#include "services/discord_rpc/presence.hpp"
#include "services/join_link/join_link.hpp"
#include "services/join_link/server_address.hpp"
#include "services/servers/server_list_file.hpp"
#include "support/fake_discord.hpp"
#include "support/level_dat_builder.hpp"
#include "support/sandbox.hpp"

namespace tolvar::discord_rpc {
namespace {

using namespace std::chrono_literals;
using Kind = ActivityState::Kind;

// Shrinks the waits so that each timer fires within a test. The values are tied to the sleeps
// further down: a test proving that nothing more is sent has to sleep longer than the timer
// concerned.
DiscordTimings quick() {
  DiscordTimings t;
  t.exchange_limit = 2s;
  t.settings_poll = t.connect_backoff = t.broken_backoff = 100ms;
  // Leaves a test time to answer a request once its event has arrived, yet runs out soon enough
  // for the unanswered request of user 9 to be closed while the test waits.
  t.join_request_wait = 400ms;
  t.page_debounce = 300ms;
  t.world_lookup_pause = 20ms;
  t.advancement_shown = 300ms;
  // The one value that is long on purpose: a refresh must not come due during a test, or the exact
  // counts of pings and activities would be off.
  t.server_refresh = 1h;
  return t;
}

// A runtime folder of its own with the fake client in it, and presence switched on.
struct DiscordEnv {
  // Members are built from the top down and destroyed in reverse, so the folder exists before the
  // paths derived from it are used, and the fake client is gone before the environment is restored
  // and the folder removed.
  test::TempDir dir;
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").string()};
  // Nothing here creates this folder, so a socket search that also looks in TMPDIR finds no client
  // there.
  test::ScopedEnv tmpdir{"TMPDIR", (dir / "none").string()};
  settings::SettingsStore store{dir / "settings.json", [] {
                                  settings::LauncherSettings s;
                                  s.discord_rpc_enabled = true;
                                  return s;
                                }()};
  std::shared_ptr<DiscordState> state = std::make_shared<DiscordState>();
  std::unique_ptr<test::FakeDiscord> discord = std::make_unique<test::FakeDiscord>(dir / "run");

  // A test that does not care about servers passes no ping and gets one that returns an empty
  // result at once, without any network.
  std::shared_ptr<Presence> presence(std::function<servers::PingResult(std::string_view)> ping = {}) {
    return Presence::create({.settings = store,
                             .state = state,
                             .launcher_site = "https://site.test",
                             .featured_server_host = "play.tolvar.test",
                             .built_in_client_id = "42",
                             .timings = quick(),
                             .ping = ping ? ping : [](std::string_view) { return servers::PingResult{}; }});
  }
  // Gives null both when no SET_ACTIVITY has arrived and when the last one carried no activity, as
  // after a clear. A caller that needs to tell these apart has to wait for the command first.
  Json last_activity() const {
    auto sets = discord->commands("SET_ACTIVITY");
    return sets.empty() ? Json() : sets.back().message["args"]["activity"];
  }
};

// Takes one stored connection through its life: no client, first connect, refused activity, lost
// connection, reconnect and clear. The same state object goes into each call, so every step starts
// from what the previous one left behind.
TEST(DiscordChannel, ActivitiesReconnectAndErrors) {
  DiscordEnv env;
  // With the fake destroyed nothing listens on the socket, so the first call has to report failure
  // and store no connection.
  env.discord.reset();
  // The start time is a fixed small number rather than the clock, so the activity can be compared
  // as a whole further down.
  PresencePayload idle{.details = "In the launcher", .state = "Getting ready to play", .start = 7};
  EXPECT_FALSE(apply_presence("42", idle, "https://site.test", env.state->presence, 1s));
  EXPECT_FALSE(env.state->presence.connection);

  env.discord = std::make_unique<test::FakeDiscord>(env.dir / "run");
  env.discord->ping_before_reply = true;  // a ping in the middle is answered and passed over
  EXPECT_TRUE(apply_presence("42", idle, "https://site.test", env.state->presence, 1s));
  // The fake records a frame on its own thread; the answer can reach us first.
  ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY"));
  auto frames = env.discord->frames();
  // Frame 0 is the handshake and frame 1 the activity. The exact count also shows that one
  // connection and one command were enough.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].message, (Json{{"v", 1}, {"client_id", "42"}}));
  const Json& set = frames[1].message;
  // The fake lives in the test's own process, so the expected pid is simply ours. The nonce is not
  // supplied by the test, so only its length can be checked.
  EXPECT_EQ(set["args"]["pid"], ::getpid());
  EXPECT_EQ(set["nonce"].get<std::string>().size(), 36u);
  // The whole object is compared, so an unexpected extra key fails as well. With no party, secret
  // or join address in the payload, the launcher button is the only one.
  EXPECT_EQ(
      set["args"]["activity"],
      Json::parse(R"({"details":"In the launcher","state":"Getting ready to play","timestamps":{"start":7},
              "assets":{"large_image":"https://site.test/logo.png","large_text":"Tolvar Launcher v0.2.2",
              "large_url":"https://site.test"},
              "buttons":[{"label":"Get Tolvar Launcher","url":"https://site.test"}]})"));

  env.discord->ping_before_reply = false;
  env.discord->refuse_activities = true;
  EXPECT_FALSE(apply_presence("42", idle, "https://site.test", env.state->presence, 1s));
  EXPECT_TRUE(env.state->presence.connection);  // an ERROR reply keeps the connection
  env.discord->refuse_activities = false;

  // The loss is noticed only when the next call uses the connection: that call fails and discards
  // it without trying again, and the call after it connects anew. The fake has then seen two
  // connections, since the refused activity in between did not cost one.
  env.discord->drop_connections();
  EXPECT_FALSE(apply_presence("42", idle, "https://site.test", env.state->presence, 1s));
  EXPECT_FALSE(env.state->presence.connection);
  EXPECT_TRUE(apply_presence("42", idle, "https://site.test", env.state->presence, 1s));
  EXPECT_EQ(env.discord->connections(), 2);

  clear_presence(env.state->presence, 1s);
  // The fake records on its own thread, so the cleared activity may show up a little later; this
  // polls for at most 100 times 10 ms, one second.
  for (int i = 0; i < 100 && !env.last_activity().is_null(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(env.last_activity().is_null());
}

// A client answering the handshake with a frame too long, nested too deep, with a repeated key or not JSON at
// all: the connection is refused, never taken as READY.
TEST(DiscordChannel, BadReadyFramesDropTheConnection) {
  // 600 opening and 600 closing brackets are well-formed JSON, so this body can be refused only
  // for its depth.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The first body is one byte over 64 KiB. The next three all contain a READY that a lenient
  // parser would accept: one is nested 600 deep, one repeats "evt", and one has a second value
  // after the object. The last breaks off inside the literal true.
  const std::vector<std::string> bodies{
      std::string(64 * 1024 + 1, ' '),
      R"({"cmd":"DISPATCH","evt":"READY","data":)" + deep + "}",
      R"({"cmd":"DISPATCH","evt":"READY","evt":"READY"})",
      R"({"cmd":"DISPATCH","evt":"READY"} {})",
      R"({"cmd":"DISPATCH","evt":tru})",
  };
  // Each body gets its own folder, socket and server thread, so a connection left over from one
  // case can't influence the next.
  for (const auto& body : bodies) {
    // Cut to 60 characters because the first body would otherwise print more than 64,000 spaces on
    // a failure.
    SCOPED_TRACE(body.substr(0, 60));
    test::TempDir dir;
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    const auto path = dir / "discord-ipc-0";
    // A bare socket stands in for the fake client here, as the reply has to be malformed. It must
    // be bound and listening before the client connects, which is why this happens ahead of the
    // thread.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated even when it
    // fills the field.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::listen(server, 1);
    // The Connection constructor waits for the reply, so the server side needs a thread of its
    // own. That thread refers to locals of this loop and has to be joined before they go; an
    // ASSERT between here and the join could return early and destroy a joinable thread, which
    // ends the process.
    std::thread peer([&] {
      const int fd = ::accept(server, nullptr, nullptr);
      char header[8];
      ::recv(fd, header, 8, MSG_WAITALL);
      // The length follows the four opcode bytes, lowest byte first. Only its two low bytes are
      // read, enough for a handshake below 64 KiB: bytes 42 and 1 give 42 + 256 = 298. The casts
      // keep bytes above 127 from turning negative.
      std::string handshake(
          static_cast<unsigned char>(header[4]) | (static_cast<unsigned char>(header[5]) << 8), '\0');
      ::recv(fd, handshake.data(), handshake.size(), MSG_WAITALL);
      try {
        discord_ipc::write_frame(fd, discord_ipc::Opcode::frame, body);
      } catch (const discord_ipc::DiscordIpcError&) {
        // The client hung up after the header of the long frame: what the test wants.
      }
      // Until the client hangs up.
      char rest[64];
      // Keeping the socket open until the other side closes means the client's error comes from
      // the frame it was given and not from a connection that vanished.
      while (::recv(fd, rest, sizeof rest, 0) > 0) {
      }
      ::close(fd);
    });
    EXPECT_THROW(discord_ipc::Connection("42", 3s), discord_ipc::DiscordIpcError);
    peer.join();
    ::close(server);
  }
}

// A join secret and buttons exclude each other in one activity. The payload has both a secret and
// a join address at first, and the secret wins; once it is reset, the address turns into a button.
TEST(DiscordActivity, SecretsReplaceButtons) {
  PresencePayload p{.details = "d", .state = "s", .join_secret = "c2VjcmV0", .join_url = "https://j"};
  auto a = activity_json(p, "https://site.test");
  EXPECT_EQ(a["secrets"], (Json{{"join", "c2VjcmV0"}}));
  EXPECT_FALSE(a.contains("buttons"));
  EXPECT_FALSE(a.contains("party"));
  p.join_secret.reset();
  // The party's two numbers become a "size" array, current first and maximum second, so 5 and 20
  // give [5, 20].
  p.party = PresenceParty{"tolvar:x", 5, 20};
  a = activity_json(p, "https://site.test");
  EXPECT_EQ(a["party"], (Json{{"id", "tolvar:x"}, {"size", {5, 20}}}));
  // The join button comes first, ahead of the launcher's own button.
  ASSERT_EQ(a["buttons"].size(), 2u);
  EXPECT_EQ(a["buttons"][0], (Json{{"label", "Join server"}, {"url", "https://j"}}));
}

// A running worker connected to the fake client. The worker is declared last and so destroyed
// first, while the state, the events and the client it works with still exist.
struct WorkerRun {
  DiscordEnv env;
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  DiscordWorker worker{{env.store, env.state, events, "42", quick()}};
  // Waits for both subscriptions, since an event dispatched before the worker has connected would
  // have nobody to receive it. EXPECT is used because an ASSERT, which returns, can't stand in a
  // constructor.
  WorkerRun() { EXPECT_TRUE(env.discord->wait_for("SUBSCRIBE", 2)); }
  void request(const Json& user) { env.discord->dispatch("ACTIVITY_JOIN_REQUEST", Json{{"user", user}}); }
};

// Sends three requests through the three possible endings: accepted, declined and timed out. Each
// answer is given only after the request's event was seen, because an answer with no request
// waiting has no effect.
TEST(DiscordWorker, SubscribesAndAnswersJoinRequests) {
  WorkerRun run;
  auto subs = run.env.discord->commands("SUBSCRIBE");
  EXPECT_EQ(subs[0].message["evt"], "ACTIVITY_JOIN_REQUEST");
  EXPECT_EQ(subs[1].message["evt"], "ACTIVITY_JOIN");

  // Accepted.
  run.request({{"id", "7"}, {"username", "Eve"}, {"avatar", "ab12"}});
  ASSERT_TRUE(run.events->wait_for("discord://join_request"));
  EXPECT_EQ(run.events->named("discord://join_request")[0].payload,
            (Json{{"user_id", "7"}, {"username", "Eve"}, {"avatar", "ab12"}}));
  respond_discord_join_request(*run.env.state, true);
  ASSERT_TRUE(run.env.discord->wait_for("SEND_ACTIVITY_JOIN_INVITE"));
  EXPECT_EQ(run.env.discord->commands("SEND_ACTIVITY_JOIN_INVITE")[0].message["args"],
            (Json{{"user_id", "7"}}));

  // Declined, then timed out with a late answer.
  run.request({{"id", "8"}});
  ASSERT_TRUE(run.events->wait_for("discord://join_request", 2));
  // A missing name is replaced by "A friend" and a missing avatar becomes null. A name that is
  // present but empty stays empty, as the request of user 9 shows at the end.
  EXPECT_EQ(run.events->named("discord://join_request")[1].payload,
            (Json{{"user_id", "8"}, {"username", "A friend"}, {"avatar", nullptr}}));
  respond_discord_join_request(*run.env.state, false);
  ASSERT_TRUE(run.env.discord->wait_for("CLOSE_ACTIVITY_REQUEST"));
  run.request({{"id", "9"}, {"username", ""}});
  // Nobody answers user 9, so after the 400 ms wait the worker closes the request by itself; that
  // is the second close after the one for user 8.
  ASSERT_TRUE(run.env.discord->wait_for("CLOSE_ACTIVITY_REQUEST", 2));
  respond_discord_join_request(*run.env.state, true);  // too late: nothing waits
  std::vector<bool> resolved;
  for (auto& e : run.events->named("discord://join_request_resolved"))
    resolved.push_back(e.payload["accepted"]);
  // One entry for each request: true for user 7, false for user 8, and false for user 9 by
  // timeout. The late yes must add neither a fourth entry nor a second invite.
  EXPECT_EQ(resolved, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(run.events->named("discord://join_request")[2].payload["username"], "");
  EXPECT_EQ(run.env.discord->commands("SEND_ACTIVITY_JOIN_INVITE").size(), 1u);
}

// Builds expected and hand-made secrets independently of join_secret, so the tests do not check
// that function against itself.
std::string base64(const std::string& text) {
  // The length macro counts the terminating zero too: 3 bytes of text need 4 characters plus 1.
  // The resize below cuts the string back to the 4 that belong to it.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Sends five bad secrets and then a good one over the same connection. As the good one comes last,
// its event shows that the worker got past the others.
TEST(DiscordWorker, JoinsFromSecretsThatPassTheChecks) {
  WorkerRun run;
  // In order, these fail for not being base64, not being JSON, lacking the game version, naming an
  // unknown loader, and having an underscore in the host name.
  for (const std::string& secret :
       {std::string("not base64!"), base64("not json"), base64(R"({"server":"a.net","loader":"fabric"})"),
        base64(R"({"server":"a.net","mc":"1.21","loader":"spigot"})"),
        base64(R"({"server":"a_b.net","mc":"1.21","loader":"fabric"})")})
    run.env.discord->dispatch("ACTIVITY_JOIN", Json{{"secret", secret}});
  run.env.discord->dispatch("ACTIVITY_JOIN",
                            Json{{"secret", join_secret("192.168.1.4:25570", "1.21.1", "NeoForge")}});
  ASSERT_TRUE(run.events->wait_for("discord://join"));
  // Gives a wrongly accepted secret time to show up as a second event before the count is taken.
  std::this_thread::sleep_for(200ms);
  const auto joins = run.events->named("discord://join");
  ASSERT_EQ(joins.size(), 1u);
  // Comparing the dumped text pins the order of the keys as well as their values. The loader comes
  // out in lower case, and a private address is accepted from a secret although a join link with
  // one is refused.
  EXPECT_EQ(
      joins[0].payload.dump(),
      R"({"server":"192.168.1.4:25570","minecraft_version":"1.21.1","loader":"neoforge","via_link":false})");

  // A client that quits is reconnected and subscribed again.
  run.env.discord->drop_connections();
  // Four in total: two from the first connection and two more after the reconnect.
  EXPECT_TRUE(run.env.discord->wait_for("SUBSCRIBE", 4));
}

// The first activity goes out at the start; after that, page changes are gathered and only the
// page that is current when the debounce ends is sent.
TEST(IdlePresence, APageBurstSendsOneActivityAfterTheDebounce) {
  DiscordEnv env;
  auto presence = env.presence();
  presence->start_presence();
  ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY"));
  EXPECT_EQ(env.last_activity()["state"], "Getting ready to play");
  // All of these calls fall within the 300 ms debounce, so "Home" and "Mods" are replaced before
  // they can be sent.
  for (const char* page : {"Home", "Mods", "Settings"}) presence->set_discord_page(std::string(page));
  presence->set_discord_page(std::string("Settings"));  // unchanged: nothing
  ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY", 2));
  // Longer than the debounce, so a second activity from the burst would have arrived before the
  // count.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(env.discord->commands("SET_ACTIVITY").size(), 2u);
  EXPECT_EQ(env.last_activity()["state"], "Settings");
  EXPECT_EQ(env.last_activity()["details"], "In the launcher");

  // A page name is cut to 64 characters, and one made of spaces alone counts as no page and brings
  // back the idle text.
  presence->set_discord_page(std::string(100, 'x'));
  ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY", 3));
  EXPECT_EQ(env.last_activity()["state"], std::string(64, 'x'));
  presence->set_discord_page(std::string("   "));
  ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY", 4));
  EXPECT_EQ(env.last_activity()["state"], "Getting ready to play");
  presence->stop();
}

// Plays one session in order: launch, main menu, a world, an advancement, faked chat, a private
// server, a public server and exit. Each step builds on the state left by the one before, so they
// can't be reordered freely.
TEST(GamePresence, FollowsTheGameLinesAndIgnoresChat) {
  DiscordEnv env;
  std::vector<std::string> pinged;
  // Keeps the addresses it is asked for, so the test can tell which servers were contacted. Its 5
  // and 20 come back later as the size of the party.
  auto presence = env.presence([&](std::string_view a) {
    pinged.emplace_back(a);
    servers::PingResult r;
    r.players_online = 5;
    r.players_max = 20;
    return r;
  });
  const auto game_dir = env.dir / "game";
  GameActivity game{.instance_id = "i1",
                    .instance_name = "My Pack",
                    .minecraft_version = "1.21.1",
                    .game_dir = game_dir.string(),
                    .player_name = "Steve",
                    .avatar_url = "https://heads.test/avatar/abc/128",
                    .started_at = static_cast<std::uint64_t>(std::time(nullptr)),
                    .loader = instance::LoaderKind::fabric};
  std::size_t sent = 0;
  // Each call expects one more activity than the last, so a step that sends nothing fails at the
  // wait. A null line feeds nothing in and waits for an activity caused by something else, such as
  // a timer or the exit.
  auto expect = [&](const char* line, const char* details, const char* state) {
    if (line) presence->observe_game_line("i1", line);
    ASSERT_TRUE(env.discord->wait_for("SET_ACTIVITY", ++sent)) << (line ? line : "launch");
    EXPECT_EQ(env.last_activity()["details"], details) << line;
    EXPECT_EQ(env.last_activity()["state"], state) << line;
  };
  presence->record_game(game);
  expect(nullptr, "Starting the game", "My Pack \xC2\xB7 Fabric 1.21.1");
  EXPECT_EQ(env.last_activity()["assets"]["small_text"], "Steve");
  expect("[Render thread/INFO]: Sound engine started", "In the main menu", "My Pack \xC2\xB7 Fabric 1.21.1");

  // The world has to be on disk with a fresh session.lock before the server line is fed in, as
  // that file is how the world in use is found. The title then comes from level.dat, hence "world"
  // and not the folder name "w1".
  std::filesystem::create_directories(game_dir / "saves" / "w1");
  test::write_text(game_dir / "saves" / "w1" / "session.lock", "x");
  std::filesystem::copy_file(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "worlds" / "real_old_1.8.dat",
                             game_dir / "saves" / "w1" / "level.dat");
  expect("[Server thread/INFO]: Starting integrated minecraft server", "Singleplayer: world",
         "My Pack \xC2\xB7 Fabric 1.21.1");
  // The advancement takes over the state line for a while and leaves the details alone. This is a
  // genuine chat line about the recorded player, with no sender before the name.
  expect("[Render thread/INFO]: [CHAT] Steve has made the advancement [Stone Age]", "Singleplayer: world",
         "\xF0\x9F\x8F\x86 Just got: Stone Age");
  expect(nullptr, "Singleplayer: world", "My Pack \xC2\xB7 Fabric 1.21.1");  // the advancement expires

  // Chat faking the game's own lines changes nothing.
  for (const char* fake :
       {"[CHAT] <Eve> Connecting to evil.host, 25565", "[CHAT] <Eve> Steve has made the advancement [Fake]",
        "[CHAT] Eve: Stopping singleplayer server as player logged out"})
    presence->observe_game_line("i1", fake);
  presence->observe_game_line("other", "Connecting to play.example.net, 25565");  // not the recorded game
  // None of the lines above may send anything, so the count must still equal the activities asked
  // for so far. No ping either: a world needs none, and the faked connection was not believed.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(env.discord->commands("SET_ACTIVITY").size(), sent);
  EXPECT_TRUE(pinged.empty());

  // For a private address the activity names no host and offers no party, secret or join button;
  // only the launcher button is left. The ping list checked below shows that this server was not
  // contacted either.
  expect("Connecting to 192.168.1.5, 25565", "Playing on a private server", "My Pack \xC2\xB7 Fabric 1.21.1");
  EXPECT_FALSE(env.last_activity().contains("party"));
  EXPECT_FALSE(env.last_activity().contains("secrets"));
  EXPECT_EQ(env.last_activity()["buttons"].size(), 1u);
  // A public server is named in the details, while the state line and the party id carry the port
  // as well. The ping gets the same host and port.
  expect("Connecting to play.example.net, 25570", "Playing on play.example.net", "play.example.net:25570");
  EXPECT_EQ(env.last_activity()["party"], (Json{{"id", "tolvar:play.example.net:25570"}, {"size", {5, 20}}}));
  EXPECT_TRUE(env.last_activity()["secrets"].contains("join"));
  EXPECT_EQ(pinged, (std::vector<std::string>{"play.example.net:25570"}));

  // The exit is reported for the same instance id, which ends the game's activity and brings the
  // idle one back.
  presence->on_game_exit_presence(Json{{"instance_id", "i1"}, {"code", 0}, {"crashed", false}});
  expect(nullptr, "In the launcher", "Getting ready to play");
  // The ping function refers to a local vector, so presence is stopped while that vector and the
  // environment still exist.
  presence->stop();
}

// Checks the text and number rules directly, without a client or any waiting.
TEST(GamePresence, LinesPartiesAndJoinForms) {
  GameActivity a{
      .instance_name = "Fabric", .minecraft_version = "1.21.1", .loader = instance::LoaderKind::fabric};
  struct Name {
    const char* name;
    const char* line;
  };
  // The loader and version are appended after a middle dot unless the name already contains them.
  // A name that is blank or just the loader's own is dropped, so "Fabric" gives "Fabric 1.21.1"
  // and not the loader twice.
  for (auto [name, line] :
       {Name{"Fabric", "Fabric 1.21.1"}, Name{"Fabric 1.21.1 Survival", "Fabric 1.21.1 Survival"},
        Name{"My Pack", "My Pack \xC2\xB7 Fabric 1.21.1"}, Name{"  ", "Fabric 1.21.1"},
        Name{"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9 \xC2\xB7 Fabric 1.21.1"}}) {
    a.instance_name = name;
    EXPECT_EQ(state_line(a), line) << name;
  }
  // The featured host is recognised whatever its letter case and port, and its fixed text takes
  // precedence over the saved server name. With another address the saved name is used.
  a.activity_state = {Kind::Multiplayer, "PLAY.Tolvar.test:2504"};
  a.server_name = "Our server";
  EXPECT_EQ(details_line(a, "play.tolvar.test"), "Playing Tolvar World");
  a.activity_state.address = "mc.example.net";
  EXPECT_EQ(details_line(a, "play.tolvar.test"), "Playing on Our server");

  // One row of the table: what the ping reported, the join mode, and the party expected from them,
  // with no size meaning no party.
  struct Party {
    std::optional<std::uint32_t> online, max;
    settings::JoinMode mode;
    std::optional<std::pair<int, int>> size;
  };
  // The current count is at least 1 and the maximum at least the current count: 0 of 0 becomes 1
  // of 1, and 30 of 20 becomes 30 of 30. Without an online count the reported maximum is not used,
  // so ask mode gives 1 of 1; in button mode an empty ping gives no party.
  for (const auto& c :
       {Party{0, 0, settings::JoinMode::ask, {{1, 1}}}, Party{5, 20, settings::JoinMode::button, {{5, 20}}},
        Party{30, 20, settings::JoinMode::ask, {{30, 30}}},
        Party{std::nullopt, 20, settings::JoinMode::ask, {{1, 1}}},
        Party{std::nullopt, std::nullopt, settings::JoinMode::button, std::nullopt}}) {
    servers::PingResult ping;
    ping.players_online = c.online;
    ping.players_max = c.max;
    auto party = server_party("s", ping, c.mode);
    ASSERT_EQ(party.has_value(), c.size.has_value());
    if (party) EXPECT_EQ(std::make_pair(party->current, party->max), *c.size);
  }

  // The secret is base64 of compact JSON with its keys in alphabetical order. In the join address
  // below, the colon becomes %3A and a space becomes %20.
  const auto secret = join_secret("play.example.net", "1.21.1", "fabric");
  EXPECT_EQ(secret, base64(R"({"loader":"fabric","mc":"1.21.1","server":"play.example.net"})"));
  EXPECT_EQ(join_url("https://site.test", "play.example.net:25570", "1.21 Pre 1", "fabric"),
            "https://site.test/join?server=play.example.net%3A25570&mc=1.21%20Pre%201&loader=fabric");
}

TEST(PrivateAddresses, Table) {
  for (const char* address : {"localhost:25565",
                              "LOCALHOST",
                              "localhost.",
                              "192.168.1.20",
                              "[::1]:25565",
                              "10.0.0.5:25570",
                              "myhost.lan",
                              "box.local:25565",
                              "box.local.:1",
                              "127.1",
                              "2130706433",
                              "0x7f.0.0.1:25565",
                              "172.16.0.1",
                              "169.254.3.3",
                              "0.0.0.0",
                              "[fd00::1]:25565",
                              "[fe80::1]:1",
                              "foo.localhost",
                              "Play.Foo.LOCALHOST:25565",
                              "a.localhost."})
    EXPECT_TRUE(join_link::is_private_server_address(address)) << address;
  for (const char* address :
       {"play.example.net", "8.8.8.8:25565", "MyHost.LAN", "::1", "172.32.0.1", "1e100.net", "192.169.0.1",
        "localhost.example.net", "mylocalhost:25565", "localhost.net"})
    EXPECT_FALSE(join_link::is_private_server_address(address)) << address;
}

// A link is accepted as a whole or refused: one bad or missing field gives no target at all.
TEST(JoinLinks, ParseTable) {
  // 249 letters plus ".net" make 253 characters, the longest host accepted; the row that adds one
  // more letter expects a refusal.
  const std::string host253 = std::string(249, 'a') + ".net";
  // A row with only an address expects a refusal. The scheme may be in any case but "join" may
  // not, and the first of two servers counts. Ports run from 1 to 65535, so 0 and 65536 fail. A
  // version may have 32 characters but not 33, and a plus in it is read as a space. The loader
  // "minecraft" comes out as "vanilla".
  struct Case {
    std::string url;
    std::optional<std::string> server, mc, loader;
  } cases[] = {
      {"tolvar://join?server=play.example.net&mc=1.21.1&loader=NeoForge", "play.example.net", "1.21.1",
       "neoforge"},
      {"TOLVAR://join/?server=a.net:%2B25570&mc=1.21&loader=minecraft", "a.net:+25570", "1.21", "vanilla"},
      {"tolvar://join?server=a.net&server=b.net&mc=1.21&loader=quilt", "a.net", "1.21", "quilt"},
      {"tolvar://join?server=" + host253 + "&mc=1&loader=fabric", host253, "1", "fabric"},
      {"tolvar://join?server=" + host253 + "a&mc=1&loader=fabric"},
      {"tolvar://JOIN?server=a.net&mc=1.21&loader=fabric"},
      {"tolvar://%6Aoin?server=a.net&mc=1.21&loader=fabric"},
      {"other://join?server=a.net&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a.net:&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a.net:0&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a.net:65536&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a.net:65535&mc=1.21&loader=fabric", "a.net:65535", "1.21", "fabric"},
      {"tolvar://join?server=-a.net&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a_b.net&mc=1.21&loader=fabric"},
      {"tolvar://join?server=[::1]:25565&mc=1.21&loader=fabric"},
      {"tolvar://join?server=a.net&mc=1.21&loader=spigot"},
      {"tolvar://join?server=a.net&mc=1.21&loader=%20fabric"},
      {"tolvar://join?server=a.net&mc=1.21"},
      {"tolvar://join?server=a.net&mc=" + std::string(32, '1') + "&loader=forge", "a.net",
       std::string(32, '1'), "forge"},
      {"tolvar://join?server=a.net&mc=" + std::string(33, '1') + "&loader=forge"},
      {"tolvar://join?server=a.net&mc=1.21+Pre-Release+1&loader=forge", "a.net", "1.21 Pre-Release 1",
       "forge"},
      {"tolvar://join?server=a.net&mc=1.21%2B1&loader=forge"},
      {"tolvar://join?server=a.net&mc=1/21&loader=forge"},
      {"tolvar://join?server=localhost&mc=1.21&loader=forge"},
      {"tolvar://join?server=mc.localhost:25565&mc=1.21&loader=forge"},
      {"tolvar://join?server=10.0.0.5:25570&mc=1.21&loader=forge"},
      {"tolvar://join?server=2130706433&mc=1.21&loader=forge"},
      {"tolvar://join?server=myhost.lan&mc=1.21&loader=forge"},
      // The link's own port must be a number.
      {"tolvar://join:abc?server=a.net&mc=1.21&loader=fabric"},
      {"tolvar://join:1x?server=a.net&mc=1.21&loader=fabric"},
  };
  for (const auto& c : cases) {
    const auto target = join_link::parse_join_link(c.url);
    // Has to stop the test on a mismatch, because the comparison below reads all three expected
    // values; a row that names a server must therefore fill in the version and loader too.
    ASSERT_EQ(target.has_value(), c.server.has_value()) << c.url;
    if (!target) continue;
    EXPECT_EQ(*target, (join_link::JoinTarget{*c.server, *c.mc, *c.loader, true})) << c.url;
  }
}

// Covers finding the open world by the age of its session.lock, cleaning its title, and looking up
// a server's saved name by address.
TEST(Naming, WorldsAndServers) {
  test::TempDir dir;
  const auto saves = dir / "saves";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Times in whole seconds from `now`, so no second boundary passed meanwhile changes an age.
  auto world = [&](const char* name, std::int64_t age) {
    std::filesystem::create_directories(saves / name);
    test::write_text(saves / name / "session.lock", "x");
    const std::chrono::sys_seconds at{std::chrono::seconds(now - age)};
    // Set after the write, which would itself stamp the file with the current time. The conversion
    // is needed because file times have their own clock.
    std::filesystem::last_write_time(saves / name / "session.lock",
                                     std::filesystem::file_time_type::clock::from_sys(at));
  };
  // There is no saves folder yet, and that counts as no world rather than an error.
  EXPECT_EQ(detect_world_in_use(dir.path(), now), std::nullopt);
  // A lock three seconds old no longer counts as in use, while one second old does. The old world
  // stays in place, so the next check also shows that the fresh one is picked.
  world("old", 3);
  EXPECT_EQ(detect_world_in_use(dir.path(), now), std::nullopt);
  world("recent", 1);
  EXPECT_EQ(detect_world_in_use(dir.path(), now), "recent");  // no level.dat: the folder name
  std::filesystem::copy_file(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "worlds" / "real_old_1.8.dat",
                             saves / "recent" / "level.dat");
  EXPECT_EQ(detect_world_in_use(dir.path(), now), "world");
  // Formatting codes are not shown; a name made of codes alone falls back to the folder name.
  test::write_text(saves / "recent" / "level.dat", test::level_dat_with_version("\xC2\xA7"
                                                                                "6\xC2\xA7"
                                                                                "lGold \xC2\xA7"
                                                                                "rWorld\xC2\xA7",
                                                                                std::nullopt));
  // Each section sign goes together with the character after it, and the one at the very end goes
  // alone, which leaves "Gold World".
  EXPECT_EQ(detect_world_in_use(dir.path(), now), "Gold World");
  // Both codes go, the second with a two-byte letter, and only a space is left, which counts as no
  // name. The literal is split because an "a" directly after the escape would be read as another
  // hex digit.
  test::write_text(saves / "recent" / "level.dat", test::level_dat_with_version("\xC2\xA7"
                                                                                "a \xC2\xA7\xC3\xA9",
                                                                                std::nullopt));
  EXPECT_EQ(detect_world_in_use(dir.path(), now), "recent");

  // The first entry for an address decides: dup.net has a blank name there, so the lookup gives
  // nothing although a later entry is called "Dup". The third entry is found despite its capitals
  // and its port.
  servers::write_server_list(dir.path(), {{.name = "  ", .ip = "dup.net"},
                                          {.name = "Dup", .ip = "dup.net"},
                                          {.name = "Example", .ip = "Play.Example.NET:25565"}});
  EXPECT_EQ(find_server_name(dir.path(), "play.example.net"), "Example");
  EXPECT_EQ(find_server_name(dir.path(), "dup.net"), std::nullopt);
  EXPECT_EQ(find_server_name(dir.path(), "none.net"), std::nullopt);
  // Spaces around the address, capitals and the default port are removed. The port must match in
  // full, so 255650 stays although it begins with the same digits.
  EXPECT_EQ(normalize_server_address("  A.Net:25565 "), "a.net");
  EXPECT_EQ(normalize_server_address("a.net:255650"), "a.net:255650");
}

}  // namespace
}  // namespace tolvar::discord_rpc
