// tolvar-devhost: the launcher's core behind a loopback transport, for browser tests and page work.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/process_flags.hpp"
#include "devhost_server.hpp"
#include "devhost_site.hpp"
#include "platform/self_install.hpp"
#include "util/thread_pool.hpp"

namespace {

int usage() {
  std::cerr << "usage: tolvar-devhost [--port N] [--endpoints FILE] [--update-public-key KEY] [LINK]... | "
               "--list-commands\n";
  return 2;
}

// The window host's part in the setup hook, without windows.
struct NoWindowHost : tolvar::WindowHost {
  void apply_memory_level(tolvar::MemoryLevel) override {}
  void hide_webview_windows() override {}
  void spawn_update_on_exit() override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvar;
  int port = 0;
  std::string endpoints_file;
  std::string update_public_key;
  // Read before anything could replace the file.
  const std::filesystem::path executable = self_update::running_executable();
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--endpoints" && i + 1 < argc) {
      endpoints_file = argv[++i];
    } else if (arg == "--update-public-key" && i + 1 < argc) {
      // Tests sign their packages with keys of their own.
      update_public_key = argv[++i];
    } else if (arg == "--list-commands" && argc == 2) {
      // The command table's names, one a line: the page bridge's tests check its method table against them.
      for (const auto& name : command_table().names()) std::cout << name << "\n";
      return 0;
    } else if (arg.rfind("--", 0) != 0) {
      links.push_back(arg);
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts so only the waiter below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    AppOptions options;
    if (!endpoints_file.empty()) options.endpoints = Endpoints::from_file(endpoints_file);
    auto events = std::make_shared<EventBroadcaster>();
    options.update_public_key = update_public_key;
    options.update_executable = executable;
    options.restart_args.assign(argv, argv + argc);
    DeepLinks deep_links(DeepLinks::StartLinks{links});
    NoWindowHost host;
    SetupEnv env;
    env.deep_links = &deep_links;
    env.events = std::make_shared<EventBus>(events);
    env.window_host = &host;
    env.flags = &process_flags();
    env.options = std::move(options);
    auto state = setup_hook(std::move(env));
    Dispatcher dispatcher(command_table(), state.get(), ThreadPool::shared());
    const std::string token = DevhostServer::make_token();
    // Pictures are served from the data folder (instance folders inside it included).
    auto roots = [&state] { return local_access_roots(*state); };
    DevhostServer server(dispatcher, *events, token, devhost_site_handler(token, roots));
    const int bound = server.bind(port);
    if (bound < 0) {
      std::cerr << "tolvar-devhost: cannot listen on 127.0.0.1:" << port << "\n";
      return 101;
    }
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      server.stop();
    });
    std::cout << "listening http://127.0.0.1:" << bound << "/?token=" << server.token() << std::endl;
    server.run();
    // A waiter still waiting for a signal gets one; the server outlives its stop().
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tolvar-devhost: " << e.what() << "\n";
    return 101;
  }
}
