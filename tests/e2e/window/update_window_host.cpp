// The window app as the install-on-close test runs it:
//   update_window_host --endpoints FILE --update-public-key KEY --hold FILE [--game-running] [ARG]...
// After start-up it checks the feed and downloads the offered update through the command table, reports a
// started game when asked, then holds the updater lock until FILE exists (so close requests can arrive while
// the install on close waits for it) and prints "update ready" (or "update failed: <answer>") on standard
// output. Everything else is the `tolvar` executable's window host.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "window_app.hpp"

namespace {

using namespace tolvar;

Json call(AppState& state, const std::string& name, const Json& args = Json::object()) {
  const CommandBody* body = command_table().find(name);
  if (!body) return Json{{"ok", false}, {"error", name + " is no command"}};
  return json::parse_strict(envelope(Dispatcher::run(*body, &state, name, args)));
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  WindowHostOptions options;
  std::filesystem::path hold;
  bool game_running = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--endpoints") && i + 1 < argc) {
      options.endpoints = Endpoints::from_file(argv[++i]);
    } else if (!std::strcmp(argv[i], "--update-public-key") && i + 1 < argc) {
      options.update_public_key = argv[++i];
    } else if (!std::strcmp(argv[i], "--hold") && i + 1 < argc) {
      hold = argv[++i];
    } else if (!std::strcmp(argv[i], "--game-running")) {
      game_running = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  options.after_setup = [hold, game_running](AppState& state) {
    std::thread([&state, hold, game_running] {
      const Json checked = call(state, "updater_check", {{"manual", true}});
      const Json downloaded = call(state, "updater_download");
      if (downloaded["ok"] != true) return say("update failed: " + checked.dump() + " " + downloaded.dump());
      if (game_running) state.events->emit("launch://started", Json{{"instance_id", "stand-in"}});
      std::unique_lock lock(state.updater->mutex);
      say("update ready");
      while (!std::filesystem::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }).detach();
  };
  rest.push_back(nullptr);
  return run_window_host(static_cast<int>(rest.size()) - 1, rest.data(), std::move(options));
}
