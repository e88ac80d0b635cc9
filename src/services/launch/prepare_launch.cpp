/*
 * Takes an instance from its stored record to a started game. prepare_launch claims the instance,
 * picks a session, makes the version files present and reads the needed Java major from the
 * version chain; only then can files_and_java install the game files and choose a Java side by
 * side. The results go into a PreparedLaunch, which is started while the instance's stored game
 * folder is locked. The last-played time and the presence follow once the start has succeeded.
 * ensure_instance_installed takes the same installation path without a claim, a session or a Java.
 */
#include "services/launch/prepare_launch.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "services/accounts/session_store.hpp"
#include "services/accounts/sign_in.hpp"
#include "services/gpu/gpu_preference.hpp"
#include "services/instance/instance_service.hpp"
#include "services/java/java_discovery.hpp"
#include "services/java/java_probe.hpp"
#include "services/java/java_provision.hpp"
#include "services/launch/launch_game.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::launch {
namespace {

// A version file chain without javaVersion: current game versions need Java 21.
constexpr std::uint32_t kFallbackJavaMajor = 21;

CommandError sign_in_first() {
  return CommandError(ErrorKind::auth, "Sign in (or play offline) before launching.", "no active session",
                      false);
}

accounts::AuthSession launch_session(LaunchContext& ctx) {
  try {
    // An empty answer and a failed refresh both lead on to the stored session; when that is absent
    // too, the launch stops with sign_in_first.
    if (auto session = accounts::ensure_fresh_session(ctx.accounts)) return *session;
  } catch (const std::exception& e) {
    // A refresh that failed (offline, refused) still lets the stored session play.
    log::warn("launch", "sign-in not refreshed, launching with the stored session: " + describe_failure(e));
  }
  auto session = accounts::get_active_session(ctx.accounts);
  if (!session) throw sign_in_first();
  return *session;
}

// Releases the instance's launch claim however the preparation ends.
struct LaunchClaim {
  // Create the claim only after begin_launch has succeeded, otherwise its destructor would end the
  // claim of another launch. The registry is borrowed and must outlive it.
  RunningGames& registry;
  std::string id;
  ~LaunchClaim() { registry.end_launch(id); }
};

// Decides what avatar_key may put into the avatar URL: "0aF3" passes, while an empty text,
// "ab.png" or anything with a dash fails.
bool is_hex_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The texture id of the profile's active skin uploaded to MineSkin, if any.
std::optional<std::string> active_mineskin_texture(const std::filesystem::path& data_dir,
                                                   const std::string& profile_id) {
  // The skin only decorates the presence, so no failure leaves this block: it is logged, and the
  // nullopt at the end makes avatar_key keep its default.
  try {
    const Json manifest = json::parse_strict(
        fs::read_file(data_dir / "skins" / sanitize_file_name(profile_id) / "manifest.json"));
    const auto active = manifest.find("active_id");
    const auto skins = manifest.find("skins");
    if (active == manifest.end() || !active->is_string() || skins == manifest.end() || !skins->is_array())
      return std::nullopt;
    for (const auto& skin : *skins) {
      // The first skin whose id equals active_id decides, even when it has no usable upload. A
      // skin without an id compares as null against a string and is passed over.
      if (!skin.is_object() || skin.value("id", Json()) != *active) continue;
      const auto mineskin = skin.find("mineskin");
      if (mineskin == skin.end() || !mineskin->is_object()) return std::nullopt;
      const auto url = mineskin->find("url");
      if (url == mineskin->end() || !url->is_string()) return std::nullopt;
      const std::string text = url->get<std::string>();
      // Keeps what follows the last slash: "texture/ab12" gives "ab12", a text without a slash is
      // kept whole, and a trailing slash gives an empty text that is_hex_key turns down.
      return text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
    }
  } catch (const std::filesystem::filesystem_error& e) {
    // Most players have no uploaded skin: no manifest is the usual case.
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "launch",
               std::string("cannot read the skin manifest: ") + e.what());
  } catch (...) {
    log::warn("launch", "the skin manifest is unusable: " + describe_current_failure());
  }
  return std::nullopt;
}

// Runs the game files' installation and the Java choice side by side; the first failure is thrown once both
// have ended (the work of the other cannot be called back halfway).
std::pair<minecraft::VersionDetail, std::string> files_and_java(LaunchContext& ctx,
                                                                const instance::MinecraftInstance& instance,
                                                                const std::string& version_id, bool defer,
                                                                std::uint32_t required_major) {
  std::mutex mutex;
  std::condition_variable cv;
  int done = 0;
  std::exception_ptr first_error;
  // Called once by each side, with null for success. Notifying under the lock keeps the waiter
  // from returning, and so destroying cv, before notify_all is done with it.
  auto finish = [&](std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (error && !first_error) first_error = error;
    ++done;
    cv.notify_all();
  };
  std::string java;
  // The job writes to this function's locals by reference, so nothing may leave the function
  // before the job has ended; that is why the installation below catches everything instead of
  // unwinding. The caller already occupies a pool task while it waits, so the job needs another
  // worker.
  ctx.pool->submit([&] {
    try {
      java = select_launch_java(ctx, instance, required_major);
      finish(nullptr);
    } catch (...) {
      finish(std::current_exception());
    }
  });
  std::optional<minecraft::VersionDetail> version;
  try {
    version = install_minecraft_version(ctx.minecraft_service, instance.id, instance.minecraft_version,
                                        version_id, defer, instance.game_dir);
    finish(nullptr);
  } catch (...) {
    finish(std::current_exception());
  }
  std::unique_lock lock(mutex);
  // If the installation fails first, done is 1 and first_error is set, yet the wait goes on until
  // the Java job makes it 2, and then the installation's error is thrown. Without an error both
  // results have been set, so version can be dereferenced.
  cv.wait(lock, [&] { return done == 2; });
  if (first_error) std::rethrow_exception(first_error);
  return {std::move(*version), std::move(java)};
}

GameHooks game_hooks(LaunchContext& ctx) {
  GameHooks hooks;
  // Holds its own shared pointer to the store instead of ctx, because the hook can run long after
  // prepare_launch has returned.
  hooks.add_playtime = [store = ctx.instance_store](const std::string& id, std::uint64_t seconds) {
    try {
      instance::update_stored_instance(
          *store, id, [&](instance::MinecraftInstance& i) { i.total_playtime_secs += seconds; });
    } catch (...) {
      // A deleted instance or an unwritable instances.json loses this session's time; the pages are not told.
      log::warn("launch", "play time of " + id + " not stored: " + describe_current_failure());
    }
  };
  if (ctx.presence_hooks.observe_game_line) {
    hooks.on_stdout_line = [observe = ctx.presence_hooks.observe_game_line](
                               const std::string& id, const std::string& line) { observe(id, line); };
  }
  return hooks;
}

void start_presence(LaunchContext& ctx, const instance::MinecraftInstance& instance,
                    const accounts::AuthSession& session, const std::optional<std::string>& target_server) {
  discord_rpc::GameActivity activity;
  activity.instance_id = instance.id;
  activity.instance_name = instance.name;
  activity.minecraft_version = instance.minecraft_version;
  activity.game_dir = instance.game_dir;
  activity.player_name = session.profile.name;
  activity.avatar_url = ctx.endpoints.player_heads + "/avatar/" + avatar_key(ctx.data_dir, session) + "/128";
  if (target_server)
    activity.activity_state = {discord_rpc::ActivityState::Kind::Multiplayer, *target_server};
  activity.started_at = unix_seconds_now();
  activity.loader = instance.loader;
  {
    // The lock covers just the assignment. The hook below runs without it, so a slow hook does not
    // hold up other users of the slot.
    std::lock_guard lock(ctx.game_activity->mutex);
    ctx.game_activity->activity = activity;
  }
  if (ctx.presence_hooks.send_game_presence) {
    // The game has already started here, so a failing hook is logged and must not turn the launch
    // into an error.
    try {
      ctx.presence_hooks.send_game_presence(activity);
    } catch (...) {
      log::warn("launch", "game presence not sent: " + describe_current_failure());
    }
  }
}

}  // namespace

std::string loader_display_name(instance::LoaderKind kind) {
  switch (kind) {
    case instance::LoaderKind::fabric:
      return "Fabric";
    case instance::LoaderKind::forge:
      return "Forge";
    case instance::LoaderKind::neoforge:
      return "NeoForge";
    case instance::LoaderKind::quilt:
      return "Quilt";
    case instance::LoaderKind::vanilla:
      break;
  }
  return {};
}

// For Fabric and 1.20.1 the stages read "Setting up Fabric...", "Getting Minecraft 1.20.1 info..."
// and "Starting downloads..."; vanilla begins with the second.
std::string install_for_launch(LaunchContext& ctx, instance::MinecraftInstance& instance) {
  if (instance.loader != instance::LoaderKind::vanilla)
    instance::emit_install_stage(*ctx.events, instance.id,
                                 "Setting up " + loader_display_name(instance.loader) + "...");
  std::string version_id =
      ensure_instance_loader(ctx.loaders, ctx.minecraft_service, ctx.instance_store, instance);
  instance::emit_install_stage(*ctx.events, instance.id,
                               "Getting Minecraft " + instance.minecraft_version + " info...");
  // Must come before the callers go on, as they resolve or install the version id right after this
  // and need the game version's file in place.
  ensure_version_json(ctx.minecraft_service.meta, instance.minecraft_version);
  instance::emit_install_stage(*ctx.events, instance.id, "Starting downloads...");
  return version_id;
}

bool should_defer_assets(const LaunchContext& ctx) {
  return !settings::read_settings(ctx.settings_store).full_assets_before_launch;
}

void ensure_instance_installed(LaunchContext& ctx, const std::string& instance_id) {
  auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  const auto version_id = install_for_launch(ctx, instance);
  const bool defer = should_defer_assets(ctx);
  install_minecraft_version(ctx.minecraft_service, instance.id, instance.minecraft_version, version_id, defer,
                            instance.game_dir);
}

std::string select_launch_java(LaunchContext& ctx, const instance::MinecraftInstance& instance,
                               std::uint32_t required_java_major) {
  // A configured Java that does not run is reported as such, not replaced by a download.
  auto require_runs = [](const std::string& path, const std::string& whose) {
    auto probe = java::probe_java(path);
    if (probe.line) return probe;
    throw CommandError(ErrorKind::invalid_input,
                       "The Java " + whose + " can't be run: " + probe.failure + ".",
                       "configured java does not run: " + path + ": " + probe.failure);
  };
  // The instance's own choice wins whatever its major version is: it is probed to see that it
  // runs, but not compared with required_java_major.
  if (instance.java_path && !java::is_blank(*instance.java_path)) {
    require_runs(*instance.java_path, "set for this instance");
    return *instance.java_path;
  }
  const auto settings = settings::read_settings(ctx.settings_store);
  if (settings.default_java_path && !java::is_blank(*settings.default_java_path)) {
    auto probe = require_runs(*settings.default_java_path, "chosen in the settings");
    // A settings default of another major is no error: with 21 required and a default that reports
    // 17, the search goes on below. One that does not run has already thrown.
    if (java::parse_java_major(*probe.line) == required_java_major) return *settings.default_java_path;
  }
  // A runtime of the right major already on the machine is used before anything is downloaded.
  if (auto installed = java::find_installed_java(ctx.java_search, required_java_major)) {
    log::info("launch",
              "using the installed Java " + std::to_string(required_java_major) + " at " + installed->path);
    return installed->path;
  }
  return java::provision_java_runtime(ctx.java, required_java_major);
}

std::string avatar_key(const std::filesystem::path& data_dir, const accounts::AuthSession& session) {
  std::string key = "MHF_Steve";
  if (session.session_type == accounts::SessionType::microsoft) {
    key = session.profile.id;
  } else if (auto texture = active_mineskin_texture(data_dir, session.profile.id);
             texture && is_hex_key(*texture)) {
    key = *texture;
  }
  // Matters for the Microsoft id alone, since a hex texture id and "MHF_Steve" hold no dash:
  // "12ab-34cd" becomes "12ab34cd".
  std::erase(key, '-');
  return key;
}

void prepare_launch(LaunchContext& ctx, const std::string& instance_id,
                    const std::optional<std::string>& target_server) {
  auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  // Claimed before any download, so that a second request for the same instance is turned away
  // while this one is still preparing.
  if (!ctx.running_games->begin_launch(instance.id))
    throw CommandError(ErrorKind::conflict, kAlreadyRunning,
                       "launch refused: " + instance.id + " is running or starting", false);
  LaunchClaim claim{*ctx.running_games, instance.id};

  // Comes before the installation so that a player without a session is told at once, not after
  // the downloads.
  const accounts::AuthSession session = launch_session(ctx);
  const std::string version_id = install_for_launch(ctx, instance);
  const bool defer = should_defer_assets(ctx);
  // Resolved ahead of the installation for its javaVersion alone: the Java choice runs beside the
  // downloads and can't wait for the merged version they answer.
  const minecraft::VersionDetail chain = resolve_version_chain(ctx.minecraft_service.meta, version_id);
  const std::uint32_t required_major =
      chain.java_version ? chain.java_version->major_version : kFallbackJavaMajor;

  auto [version, java] = files_and_java(ctx, instance, version_id, defer, required_major);

  // The Java path is copied, not moved, because the graphics calls below still need it.
  PreparedLaunch launch{instance, std::move(version), session, java};
  const auto settings = settings::read_settings(ctx.settings_store);
  gpu::apply_gpu_preference_for_launch(ctx.data_dir, java, settings.gpu_preference);
  launch.game_env = gpu::gpu_launch_environment(ctx.data_dir, java);
  launch.target_server = target_server;
  {
    // The natives and the game's working folder are made only while the instance is stored.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
    start_prepared_launch(ctx, launch, game_hooks(ctx));
  }

  // The stored record, not the launch-time copy: edits made while the launch ran survive.
  instance::update_stored_instance(
      *ctx.instance_store, instance.id,
      [now = unix_seconds_now()](instance::MinecraftInstance& i) { i.last_played = now; });
  start_presence(ctx, instance, session, target_server);
}

}  // namespace tolvar::launch
