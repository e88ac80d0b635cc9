/*
 * Covers the road from a stored instance to a running game: installing the version and its loader,
 * choosing a Java, applying the graphics preference, deriving the avatar key and publishing
 * presence. Outside services are replaced by a fake on loopback or by a closed port, so a test
 * that expects a download to fail gets that failure locally. Most steps are called on their own
 * through the Prepare fixture or plain data folders. The last test runs them together through the
 * launch_instance command and compares what the game, its exit hook, the store and the presence
 * sender received.
 */
#include "services/launch/prepare_launch.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "platform/gpu_preference_store.hpp"
#include "services/accounts/session_store.hpp"
#include "services/gpu/gpu_preference.hpp"
#include "services/instance/instance_service.hpp"
#include "services/launch/game_session.hpp"
#include "services/minecraft/install.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"

namespace tolvar::launch {
namespace {

namespace stdfs = std::filesystem;

// Every outside service on loopback: Mojang's hosts on the fake, everything else on a closed port.
Endpoints loopback(const test::FakeMojang& fake) {
  Endpoints e;
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // Every listed address is first pointed at a port nobody listens on, so an unexpected call fails
  // at once instead of leaving the machine. A new endpoint has to be added here or it keeps its
  // default.
  for (auto* field : {&e.minecraft_services, &e.session_server, &e.mojang_api, &e.microsoft_login,
                      &e.xbox_user_auth, &e.xbox_xsts, &e.modrinth, &e.modrinth_cdn, &e.curseforge,
                      &e.fabric_meta, &e.quilt_meta, &e.adoptium, &e.mineskin, &e.connectivity_check})
    *field = closed;
  e.mojang_meta = fake.endpoints().mojang_meta;
  e.mojang_resources = fake.endpoints().mojang_resources;
  // Not a server: this host only appears in the avatar address that the last test compares as
  // text.
  e.player_heads = "http://heads.test";
  return e;
}

// A stand-in `java` that only answers -version, as the given major version.
std::string fake_java(const stdfs::path& home, int major) {
  const auto path = home / "bin" / "java";
  test::write_text(
      path, "#!/bin/sh\necho 'openjdk version \"" + std::to_string(major) + ".0.1\" 2024-01-01' >&2\n");
  // The script needs the execute permission, or it would be treated as a Java that cannot run.
  stdfs::permissions(path, stdfs::perms::owner_all);
  return path.string();
}

// A loader that offers one version and installs nothing on disk: install just returns the id that
// a profile for that game version would have. Setting fail makes it throw instead, which shows
// what happens after a loader error.
class FakeFabric : public LoaderProvider {
 public:
  bool fail = false;
  instance::LoaderKind kind() const override { return instance::LoaderKind::fabric; }
  std::vector<std::string> list_versions(const std::string&) const override { return {"0.16.0"}; }
  std::vector<std::string> list_game_versions() const override { return {}; }
  std::string install(const instance::MinecraftInstance& instance,
                      const minecraft::MinecraftService&) const override {
    if (fail) throw CommandError("Fabric couldn't be installed.", "fake", true);
    return "fabric-loader-0.16.0-" + instance.minecraft_version;
  }
  std::vector<std::string> mod_loader_names() const override { return {"fabric"}; }
};

struct Prepare : ::testing::Test {
  test::FakeMojang fake;
  std::unique_ptr<test::TestApp> app;
  // Shared with the app, so a test can still flip fail after the loader has been handed over.
  std::shared_ptr<FakeFabric> fabric = std::make_shared<FakeFabric>();

  void SetUp() override {
    fake.add_fixture_version("1.8.9", "2015-12-03T09:24:39+00:00");
    // The version must be added and published before the app is created with the fake's addresses,
    // so that the manifest is ready for its first request.
    fake.publish_manifest();
    app = std::make_unique<test::TestApp>(loopback(fake));
    app->state->loaders.fabric = fabric;
  }
  instance::MinecraftInstance make(instance::LoaderKind loader = instance::LoaderKind::vanilla,
                                   const std::string& version = "1.8.9") {
    instance::CreateInstanceRequest request;
    request.name = "Inst";
    request.minecraft_version = version;
    request.loader = loader;
    // The instance goes through the real store, so commands can find it by id and later changes to
    // it can be read back.
    return add_instance(*app->state->instance_store, request);
  }
  // The stage texts in the order they were sent; clear the events between installs to see one
  // install alone.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app->events->named("install://stage")) out.push_back(e.payload["stage"]);
    return out;
  }
};

TEST_F(Prepare, InstallStagesPerLoaderAndFailure) {
  auto vanilla = make();
  // The returned id names the version to start: the plain game version here, the loader's profile
  // id for a modded instance.
  EXPECT_EQ(launch::install_for_launch(app->state->launch, vanilla), "1.8.9");
  EXPECT_EQ(stages(), (std::vector<std::string>{"Getting Minecraft 1.8.9 info...", "Starting downloads..."}));

  app->events->clear();
  auto modded = make(instance::LoaderKind::fabric);
  EXPECT_EQ(launch::install_for_launch(app->state->launch, modded), "fabric-loader-0.16.0-1.8.9");
  EXPECT_EQ(stages(), (std::vector<std::string>{"Setting up Fabric...", "Getting Minecraft 1.8.9 info...",
                                                "Starting downloads..."}));
  // The instance had no loader version, so the single one on offer was chosen. It is written both
  // to the caller's object and to the store, which keeps later launches on the same loader.
  EXPECT_EQ(modded.loader_version, "0.16.0");
  EXPECT_EQ(instance::find_instance(*app->state->instance_store, modded.id).loader_version, "0.16.0");

  app->events->clear();
  fabric->fail = true;
  auto broken = make(instance::LoaderKind::fabric);
  EXPECT_THROW(launch::install_for_launch(app->state->launch, broken), CommandError);
  // The loader is set up first, so its failure ends the install before anything about Minecraft is
  // announced.
  EXPECT_EQ(stages(), std::vector<std::string>{"Setting up Fabric..."});

  // Offline with the game version's file missing: the second stage is sent, the third is not.
  app->events->clear();
  settings::update_settings(app->state->settings_store, [](settings::LauncherSettings& s) {
    s.offline_mode = settings::OfflineMode::alwaysoffline;
  });
  // 1.20.1 is neither on the fake nor on disk, so offline mode has nothing to fall back on.
  auto missing = make(instance::LoaderKind::vanilla, "1.20.1");
  try {
    launch::install_for_launch(app->state->launch, missing);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This Minecraft version needs to be downloaded first.");
  }
  EXPECT_EQ(stages(), std::vector<std::string>{"Getting Minecraft 1.20.1 info..."});
}

TEST_F(Prepare, NoAccountNothingInstalledOrStarted) {
  auto inst = make();
  auto answer = app->call("launch_instance", {{"instanceId", inst.id}});
  EXPECT_EQ(answer["error"]["message"], "Sign in (or play offline) before launching.") << answer.dump();
  EXPECT_EQ(answer["error"]["technical"], "no active session");
  EXPECT_TRUE(app->events->named("install://stage").empty());
  // The account is checked before any network use, so a launch without one costs no request.
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_EQ(app->call("launch_instance", {{"instanceId", "nope"}})["error"]["message"],
            "This instance could not be found.");
}

TEST_F(Prepare, EnsureInstanceInstalledFetchesEverythingWithoutStarting) {
  auto inst = make();
  // Turns off deferred assets, so the install has to fetch everything before it returns and the
  // second run has nothing left to request.
  settings::update_settings(app->state->settings_store,
                            [](settings::LauncherSettings& s) { s.full_assets_before_launch = true; });
  EXPECT_FALSE(launch::should_defer_assets(app->state->launch));
  EXPECT_EQ(app->call("ensure_instance_installed", {{"instanceId", inst.id}})["value"], nullptr);
  const auto data = app->state->data_dir;
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(data, "1.8.9")));
  EXPECT_TRUE(app->events->named("launch://started").empty());
  // Everything present: the stages are still sent and nothing is fetched again.
  const auto requests = fake.server().total_requests();
  app->events->clear();
  EXPECT_EQ(app->call("ensure_instance_installed", {{"instanceId", inst.id}})["value"], nullptr);
  EXPECT_EQ(stages().size(), 2u);
  EXPECT_EQ(fake.server().total_requests(), requests);
  EXPECT_EQ(app->call("ensure_instance_installed", {{"instanceId", "nope"}})["error"]["message"],
            "This instance could not be found.");
}

TEST_F(Prepare, JavaChoiceTable) {
  test::TempDir dir;
  // These three lie outside the searched folders, so they can only be chosen when a setting names
  // them.
  const auto j8 = fake_java(dir / "j8", 8);
  const auto j17 = fake_java(dir / "j17", 17);
  const auto j21 = fake_java(dir / "j21", 21);
  // Runtimes provisioned earlier are reused; a Java 16 was never provisioned and cannot be fetched here.
  const auto data = app->state->data_dir;
  const auto provisioned17 = fake_java(data / "java" / "17", 17);
  const auto provisioned21 = fake_java(data / "java" / "21", 21);
  // The machine's runtimes: a Java 11 and a Java 17 in a JDK folder, and the provisioned ones.
  const auto machine11 = fake_java(dir / "jvm" / "jdk-11", 11);
  // Its path is not kept because no case may return it: a provisioned Java 17 is there as well and
  // has to win.
  fake_java(dir / "jvm" / "jdk-17", 17);
  // Restricts the search to the test's own folders, so a Java installed on the machine cannot
  // change the results.
  app->state->java_search = {std::string(), {dir / "jvm"}, data / "java"};
  auto inst = make();
  // The instance's own Java comes first and is used whatever its version. Next is the default from
  // the settings, if its major is exactly the required one, then a provisioned runtime, then one
  // found on the machine. A configured path that cannot run ends the search with an error.
  struct Case {
    std::optional<std::string> instance_java;
    std::optional<std::string> default_java;
    std::uint32_t required;
    std::string expected;
  } cases[] = {
      {j8, j17, 17, j8},                    // the instance's own Java, whatever its version
      {"   ", j17, 17, j17},                // a blank instance Java is none: the default of the right major
      {"/nowhere/java", j17, 17, "error"},  // a configured Java that does not run is reported, not replaced
      {std::nullopt, "/nowhere/java", 21, "error"},
      {std::nullopt, j17, 21, provisioned21},  // an older default does not count
      {std::nullopt, j21, 17, provisioned17},  // nor does a newer one
      {std::nullopt, std::nullopt, 21, provisioned21},
      {std::nullopt, std::nullopt, 17, provisioned17},  // the provisioned one before the machine's
      {std::nullopt, j17, 11, machine11},               // an installed runtime of the major, no download
      {std::nullopt, std::nullopt, 16, "error"},
  };
  for (const auto& c : cases) {
    // Both settings are overwritten each round, so no case depends on the one before it.
    inst.java_path = c.instance_java;
    settings::update_settings(app->state->settings_store,
                              [&](settings::LauncherSettings& s) { s.default_java_path = c.default_java; });
    std::string got;
    try {
      got = launch::select_launch_java(app->state->launch, inst, c.required);
    } catch (const CommandError&) {
      // Errors are folded into the text "error", which lets failures share the table with paths;
      // the messages are checked separately below.
      got = "error";
    }
    EXPECT_EQ(got, c.expected) << c.required;
  }

  // The answer names the Java that does not run and why (Java 16 cannot be provisioned here).
  inst.java_path = "/nowhere/java";
  try {
    // Asking for 16 leaves no other runtime to fall back on, and the message must still be about
    // the configured path and not about a failed download.
    launch::select_launch_java(app->state->launch, inst, 16);
    ADD_FAILURE() << "a Java that does not run was accepted";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message,
              "The Java set for this instance can't be run: No such file or directory: /nowhere/java.");
    EXPECT_EQ(e.kind, ErrorKind::invalid_input);
  }
  // The instance's path takes precedence, so it has to be removed before the default one is looked
  // at.
  inst.java_path.reset();
  settings::update_settings(app->state->settings_store,
                            [](settings::LauncherSettings& s) { s.default_java_path = "/nowhere/java"; });
  try {
    launch::select_launch_java(app->state->launch, inst, 16);
    ADD_FAILURE() << "a default Java that does not run was accepted";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message,
              "The Java chosen in the settings can't be run: No such file or directory: /nowhere/java.");
  }
}

TEST(AvatarKey, SessionsAndSavedSkins) {
  test::TempDir data;
  accounts::AuthSession ms;
  ms.session_type = accounts::SessionType::microsoft;
  ms.profile = {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Alex"};
  // A Microsoft profile is keyed by its id with the dashes removed.
  EXPECT_EQ(launch::avatar_key(data.path(), ms), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");

  accounts::AuthSession offline;
  offline.profile = {"off-1", "Steve"};
  // There is no saved skin yet, so the key falls back to "MHF_" and the player name.
  EXPECT_EQ(launch::avatar_key(data.path(), offline), "MHF_Steve");
  // Saved skins are kept in a folder named after the profile id, so this file belongs to the
  // offline player above.
  const auto manifest = data.path() / "skins" / "off-1" / "manifest.json";
  struct Case {
    std::string text;
    std::string key;
  } cases[] = {
      {R"({"skins":[{"id":"a","mineskin":{"url":"http://t/texture/ABCdef0123"}}],"active_id":"a"})",
       "ABCdef0123"},
      {R"({"skins":[{"id":"a","mineskin":{"url":"http://t/texture/not-hex"}}],"active_id":"a"})",
       "MHF_Steve"},
      {R"({"skins":[{"id":"a","mineskin":{"url":"http://t/texture/"}}],"active_id":"a"})", "MHF_Steve"},
      {R"({"skins":[{"id":"a"}],"active_id":"a"})", "MHF_Steve"},
      {R"({"skins":[{"id":"a","mineskin":{"url":"http://t/texture/abc"}}],"active_id":"A"})", "MHF_Steve"},
      {"not json", "MHF_Steve"},
  };
  for (const auto& c : cases) {
    test::write_text(manifest, c.text);
    EXPECT_EQ(launch::avatar_key(data.path(), offline), c.key) << c.text;
  }
}

TEST(GpuLaunchStep, MarkerAndStoreFollowThePreference) {
  test::TempDir data;
  const std::string java = "/opt/Java/bin/java";
  // auto for a path the marker does not list: nothing is written at all.
  gpu::apply_gpu_preference_for_launch(data.path(), java, settings::GpuPreference::automatic);
  EXPECT_FALSE(stdfs::exists(data.path() / gpu::kGpuPreferenceMarkerFile));
  EXPECT_FALSE(stdfs::exists(data.path() / kGpuPreferenceStoreFile));

  // The marker lists the paths that the launcher has set, while the store holds the value for
  // each, so both must change together.
  gpu::apply_gpu_preference_for_launch(data.path(), java, settings::GpuPreference::high_performance);
  EXPECT_EQ(gpu::read_gpu_preference_marker(data.path()), std::vector<std::string>{java});
  EXPECT_EQ(read_gpu_preference_value(data.path(), java), "GpuPreference=2;");
  // Listed in other letter case: the value changes, the marker gains no second entry.
  gpu::apply_gpu_preference_for_launch(data.path(), "/OPT/java/bin/java",
                                       settings::GpuPreference::power_saving);
  EXPECT_EQ(gpu::read_gpu_preference_marker(data.path()), std::vector<std::string>{java});
  EXPECT_EQ(read_gpu_preference_value(data.path(), java), "GpuPreference=1;");
  // Going back to automatic for a listed path removes the marker entry and the stored value,
  // leaving no trace of the earlier choice.
  gpu::apply_gpu_preference_for_launch(data.path(), java, settings::GpuPreference::automatic);
  EXPECT_TRUE(gpu::read_gpu_preference_marker(data.path()).empty());
  EXPECT_EQ(read_gpu_preference_value(data.path(), java), std::nullopt);
  EXPECT_TRUE(gpu::gpu_launch_environment(data.path(), java).empty());
  // On a machine with a choice, the stored preference becomes the game's environment.
  test::TempDir drm;
  // Imitates the kernel's folder of graphics devices with two cards. boot_vga is 1 for card0, the
  // one the machine started on, and 0 for card1.
  for (auto [card, vendor, boot] : {std::tuple{"card0", "0x8086", "1"}, std::tuple{"card1", "0x10de", "0"}}) {
    test::write_text(drm / (std::string(card) + "/device/vendor"), std::string(vendor) + "\n");
    test::write_text(drm / (std::string(card) + "/device/device"), "0x0001\n");
    test::write_text(drm / (std::string(card) + "/device/boot_vga"), std::string(boot) + "\n");
  }
  // Two cards alone change nothing: the stored value was removed above, and without one the
  // environment stays empty.
  EXPECT_TRUE(gpu::gpu_launch_environment(data.path(), java, drm.path()).empty());
  gpu::apply_gpu_preference_for_launch(data.path(), java, settings::GpuPreference::high_performance);
  // High performance leads to the offload variable for the second card. Power saving below yields
  // DRI_PRIME=0 and nothing else, so the offload variable does not linger.
  EXPECT_EQ(gpu::gpu_launch_environment(data.path(), java, drm.path()).at("__NV_PRIME_RENDER_OFFLOAD"), "1");
  gpu::apply_gpu_preference_for_launch(data.path(), java, settings::GpuPreference::power_saving);
  EXPECT_EQ(gpu::gpu_launch_environment(data.path(), java, drm.path()),
            (std::map<std::string, std::string>{{"DRI_PRIME", "0"}}));
  // A relative path is stored absolute.
  EXPECT_EQ(gpu::gpu_preference_path("bin/../java"), (stdfs::current_path() / "java").string());
}

// An old-style version file (minecraftArguments, no JVM arguments, no javaVersion) played with a Microsoft
// account whose refresh fails, a target server and a presence sender.
TEST(PrepareLaunch, OldStyleVersionStoredMicrosoftSessionAndPresence) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang fake;
  fake.set_content("/client/1.12.2.jar", fs::read_file(game->client_jar));
  fake.set_content("/maven/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.set_content("/libraries/org/tolvar/natives/1.0/natives-1.0-natives-linux.jar",
                   fs::read_file(game->natives_zip));
  // The double space before --accessToken must not produce an empty argument, and ${no_such_key}
  // has to reach the game as written. The first library goes on the class path, the second is
  // there only for its natives.
  fake.add_version(Json::parse(R"({
    "id": "1.12.2", "type": "release", "mainClass": "Game", "assets": "legacy-test",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "minecraftArguments": "--username ${auth_player_name}  --accessToken ${auth_access_token} --userType ${user_type} --unknown ${no_such_key}",
    "libraries": [
      {"name": "org.tolvar:greeting:1.0", "url": "x"},
      {"name": "org.tolvar:natives:1.0", "natives": {"linux": "natives-linux"},
       "downloads": {"classifiers": {"natives-linux": {"path": "org/tolvar/natives/1.0/natives-1.0-natives-linux.jar", "url": "x", "sha1": "", "size": 0}}}}
    ]})"));
  fake.publish_manifest();
  test::TestApp app(loopback(fake));
  auto& state = *app.state;

  // No javaVersion asks for Java 21: a runtime provisioned earlier, here a wrapper around the machine's Java.
  const auto wrapper = state.data_dir / "java" / "21" / "bin" / "java";
  // Answers the version question itself, so the runtime counts as Java 21 whatever the machine
  // has. Anything else is passed to the real java with exec, which replaces the shell, so the exit
  // code and the process are Java's own.
  test::write_text(
      wrapper,
      "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'openjdk version \"21.0.1\"' >&2; exit 0; fi\n"
      "exec java \"$@\"\n");
  stdfs::permissions(wrapper, stdfs::perms::owner_all);

  accounts::AuthSession ms;
  ms.session_type = accounts::SessionType::microsoft;
  ms.profile = {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Alex"};
  ms.access_token = "tok-secret-42";
  ms.refresh_token = "refresh";
  ms.expires_at = 1;  // long expired: the refresh is tried and fails (its service is unreachable)
  // The launch takes its account from the session store, so it must be active there. When the
  // refresh fails, the stored token is still used, as the expected arguments show.
  store_and_activate(*state.session_store, ms);

  // Presence is sent from the launch and from a pool task, so the list is guarded wherever it is
  // touched.
  std::mutex sent_mutex;
  std::vector<discord_rpc::GameActivity> sent;
  state.presence_hooks.send_game_presence = [&](const discord_rpc::GameActivity& a) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(a);
  };
  // Connects the game's output to presence: each line may change the activity, and a change is
  // sent through the hook set above.
  state.presence_hooks.observe_game_line = [&](const std::string& id, std::string_view line) {
    discord_rpc::update_presence_from_log_line(*state.game_activity, id, line,
                                               state.presence_hooks.send_game_presence);
  };

  instance::CreateInstanceRequest request;
  request.name = "Old";
  request.minecraft_version = "1.12.2";
  auto inst = instance::add_instance(*state.instance_store, request);
  const auto hook_file = app.home / "hook.txt";
  instance::update_stored_instance(*state.instance_store, inst.id, [&](instance::MinecraftInstance& i) {
    // Without a memory setting there are no -Xmx or -Xms flags, so the expected command line below
    // can be written in full.
    i.memory_mb = std::nullopt;
    i.post_exit_command = "printf '%s' \"$INST_JAVA_ARGS\" > '" + hook_file.string() + "'";
  });
  test::write_text(stdfs::path(inst.game_dir) / "say.txt",
                   "[Server thread/INFO]: Starting integrated minecraft server\n");

  // The address has a leading space on purpose. It is trimmed for --server and --port, but
  // presence keeps the text as it was passed.
  EXPECT_EQ(app.call("launch_instance",
                     {{"instanceId", inst.id}, {"targetServer", " mc.example.org:25566"}})["value"],
            nullptr);
  ASSERT_TRUE(app.events->wait_for("launch://exit", 1, std::chrono::seconds(60)));
  const auto exit = app.events->named("launch://exit")[0].payload;
  EXPECT_EQ(exit["code"], 0);
  EXPECT_EQ(exit["crashed"], false);

  const auto data = state.data_dir.string();
  const std::string natives = inst.game_dir + "/.natives-1.12.2";
  // The library comes first and the client jar last; the natives archive is not on the class path.
  const std::string classpath = data + "/meta/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar:" + data +
                                "/meta/versions/1.12.2/client.jar";
  const std::string game_args =
      "--username Alex --accessToken tok-secret-42 --userType msa --unknown ${no_such_key} "
      "--server mc.example.org --port 25566";
  std::string args_line, jvm_line;
  for (const auto& e : app.events->named("launch://log")) {
    const std::string line = e.payload["line"];
    // rfind with position 0 tests for a prefix. The game reports its arguments behind "args " and
    // its JVM options behind "jvm ", and the rest of the log is ignored.
    if (line.rfind("args ", 0) == 0) args_line = line.substr(5);
    if (line.rfind("jvm ", 0) == 0) jvm_line = line.substr(4);
  }
  // The game's output reaches the pages with the session's token masked.
  EXPECT_EQ(args_line, launch::mask_texts(game_args, {"tok-secret-42"}));
  // The class path does not show up in this line; the hook's text below has it, as it holds the
  // full list of arguments behind the program.
  EXPECT_EQ(jvm_line, "-Djava.library.path=" + natives);
  // The hook receives the token masked, while the placeholder that nobody could fill stays
  // readable.
  EXPECT_EQ(test::read_text(hook_file),
            "-Djava.library.path=" + natives + " -cp " + classpath +
                " Game --username Alex --accessToken ******** --userType msa --unknown "
                "${no_such_key} --server mc.example.org --port 25566");

  const auto stored = instance::find_instance(*state.instance_store, inst.id);
  EXPECT_TRUE(stored.last_played.has_value());
  {
    // The inner block ends this lock before the wait below, because a presence update still in
    // progress may need the same mutex.
    std::lock_guard lock(state.game_activity->mutex);
    ASSERT_TRUE(state.game_activity->activity);
    // Built from the configured heads address, the avatar key without dashes, and 128.
    EXPECT_EQ(state.game_activity->activity->avatar_url,
              "http://heads.test/avatar/0f1e2d3c4b5a69788796a5b4c3d2e1f0/128");
    EXPECT_EQ(state.game_activity->activity->player_name, "Alex");
  }
  // The launch's own send, then the reader's change to singleplayer (sent from a pool task).
  for (int i = 0; i < 200; ++i) {
    {
      // Polls for up to two seconds, 200 rounds of 10 ms. The lock is released before each sleep,
      // or the sender could never add its entry.
      std::lock_guard lock(sent_mutex);
      if (sent.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(sent_mutex);
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent.front().activity_state.kind, discord_rpc::ActivityState::Kind::Multiplayer);
  EXPECT_EQ(sent.front().activity_state.address, " mc.example.org:25566");
  // Exactly two: the launch announces the server, the log line changes it to singleplayer, and no
  // other output may cause a further send.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back().activity_state.kind, discord_rpc::ActivityState::Kind::Singleplayer);
}

}  // namespace
}  // namespace tolvar::launch
