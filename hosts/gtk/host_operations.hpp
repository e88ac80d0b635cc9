// The window host's own operations the pages call ("plugin:<area>|<command>"): window control for the custom
// title bar, file dialogs, shell open, application and system facts. Checked against the grant table first.
// Main thread; `reply` is called exactly once (later for dialogs).
#pragma once

#include <functional>
#include <string>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "app/local_access.hpp"
#include "web_views.hpp"

namespace tolvar {

struct HostOperationsEnv {
  const AppContext* context = nullptr;
  std::function<LocalAccessRoots()> roots;
  // Process control: end the program with a code; restart it (answers only with the failure's text).
  std::function<void(int)> exit_app;
  std::function<std::string()> restart_app;
};

void run_host_operation(const std::string& operation, const Json& args, const ViewEntry& caller,
                        const HostOperationsEnv& env, std::function<void(const CallAnswer&)> reply);

}  // namespace tolvar
