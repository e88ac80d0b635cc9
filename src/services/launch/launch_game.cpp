/*
 * Turns a prepared launch into a started game: it unpacks the natives, builds the command line
 * around them and hands the process start over with its hooks. The real arguments go into the
 * command and a masked copy goes to the hooks. A CommandError from any of these steps has the
 * access token removed from its texts before it travels on.
 */
#include "services/launch/launch_game.hpp"

#include "services/launch/natives.hpp"
#include "services/minecraft/assets.hpp"
#include "util/command_error.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::launch {
namespace {

std::string without_token(std::string text, const accounts::AuthSession& session) {
  // An empty token would match at every position, so it is ruled out first.
  if (!session.access_token || session.access_token->empty()) return text;
  const auto& token = *session.access_token;
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
    text.replace(at, token.size(), "********");
  return text;
}

}  // namespace

void start_prepared_launch(LaunchContext& ctx, const PreparedLaunch& launch, GameHooks hooks) {
  const auto& instance = launch.instance;
  // Comes before any file work, because extract_natives deletes and refills the natives folder
  // that a running game of this instance may still use.
  if (ctx.running_games->get_running_game(instance.id))
    throw CommandError(ErrorKind::conflict, kAlreadyRunning, "launch refused: " + instance.id + " is running",
                       false);
  try {
    GameStart start;
    start.instance = instance;
    start.game_env = launch.game_env;
    const auto natives = extract_natives(instance, launch.version, ctx.data_dir);
    LaunchInputs inputs{instance, launch.version, launch.session,      launch.java_path,
                        natives,  ctx.data_dir,   launch.target_server};
    // Only the oldest versions name their assets folder; the others need no look at the asset index.
    if (version_uses_placeholder(launch.version, "game_assets"))
      inputs.game_assets_dir = minecraft::game_assets_dir(ctx.data_dir, instance.game_dir, launch.version);
    start.command = build_launch_arguments(inputs);
    start.hook_args = mask_access_token(start.command.args, launch.session);
    if (launch.session.session_type != accounts::SessionType::offline && launch.session.access_token)
      start.masked_texts.push_back(*launch.session.access_token);
    start_game_process(start, ctx.running_games, ctx.events, *ctx.pool, std::move(hooks));
  } catch (CommandError& e) {
    // Caught by reference so that both texts are edited in the exception itself; the bare throw
    // then passes on that same object.
    e.message = without_token(std::move(e.message), launch.session);
    e.technical = without_token(std::move(e.technical), launch.session);
    throw;
  }
}

}  // namespace tolvar::launch
